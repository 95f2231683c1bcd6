// Private parts of the window-framework layer's Windows backend, shared by its source files.
// <windows.h> comes first, and its A/W macros that share a name with the framework's functions
// are taken back, so that CWnd::SetWindowText is that and not SetWindowTextW.
#ifndef VARNOK_UI_WIN32_INTERNAL_H
#define VARNOK_UI_WIN32_INTERNAL_H

#ifndef UNICODE
#define UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#undef AppendMenu
#undef GetWindowText
#undef GetWindowTextLength
#undef LoadIcon
#undef MessageBox
#undef ReplaceFile
#undef SetWindowText

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/framework.h"
#include "ui/layer_internal.h"
#include "varnok_text_win32.h"

namespace ui::detail {

// UTF-8 and the system's UTF-16.
using varnok::text::Narrow;
using varnok::text::Wide;
// A window's text (UTF-8), a list or combo item's.
std::string TextOf(HWND window);

// The system's text for an error code, without its line end.
using varnok::text::SystemReason;

// The window of `object`, or null.
inline HWND HandleOf(const CWnd* object) {
    return object != nullptr ? object->GetSafeHwnd() : nullptr;
}

// The module (the program) whose resources the dialogs and icons come from.
HINSTANCE ProgramInstance();

struct DialogControl {
    int id = kNoId;
    Kind kind = Kind::Label;
    HWND window = nullptr;
    std::unique_ptr<CWnd> object;   // the object GetDlgItem gives when no member is bound
    std::vector<std::string> tips;  // a combo box's items' tool tips
};

struct DialogParts {
    HWND window = nullptr;
    BaseUnits units;
    std::vector<DialogControl> controls;  // template order
    std::map<int, CWnd*> bound;           // members bound by DDX_Control, by id
    CMenu systemMenu;
    HWND toolTip = nullptr;  // the combo boxes' tool tips
    bool modal = false;
    bool ended = false;  // EndDialog came before the modal loop started
    int endResult = 0;
    // The message being handled, for CWnd::Default and CPaintDC.
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool defaultRequested = false;
    bool painting = false;

    static void Attach(CWnd& object, HWND window, int id, CDialog* boundTo);
    static void Detach(CWnd& object);
    static void SetMenu(CMenu& menu, HMENU handle, bool owned);
};

// The layer's way into the protected parts of the framework's classes.
struct Backend {
    static bool ShapesTyping(const CEdit& edit) { return edit.ShapesTyping(); }
    static void Char(CEdit& edit, UINT character) { edit.OnChar(character, 1, 0); }
    static bool KeyDown(CEdit& edit, UINT key) { return edit.OnKeyDown(key, 1, 0) != FALSE; }
    static bool KeyUp(CEdit& edit, UINT key) { return edit.OnKeyUp(key, 1, 0) != FALSE; }
    static void Paste(CEdit& edit) { edit.OnPaste(0, 0); }
    static EditState State(const CEdit& edit) { return edit.GetEditState(); }
    static DialogParts* Parts(CDialog& dialog) { return dialog.m_parts.get(); }
    static BOOL InitDialog(CDialog& dialog) { return dialog.OnInitDialog(); }
    static void Notify(CDialog& dialog, int id, UINT code) { dialog.Notify(id, code); }
    static void Timer(CDialog& dialog, UINT_PTR id) { dialog.OnTimer(id); }
    static void SysCommand(CDialog& dialog, UINT id, LPARAM lParam) {
        dialog.OnSysCommand(id, lParam);
    }
    static void Paint(CDialog& dialog) { dialog.OnPaint(); }
    static HICON DragIcon(CDialog& dialog) { return dialog.OnQueryDragIcon(); }
    static void ContextMenu(CDialog& dialog, CWnd* control, CPoint point) {
        dialog.OnContextMenu(control, point);
    }
    static int MessageBoxDelay(const MessageBoxAnswerer& answerer) {
        return static_cast<int>(answerer.m_delay.count());
    }
    static void Record(MessageBoxAnswerer& answerer, const MessageBoxRecord& record) {
        answerer.m_records.push_back(record);
    }
};

// Hands the keyboard, clipboard and context menu of `edit`'s control to it (CEdit::ShapesTyping).
void RouteTyping(CEdit& edit, HWND window);
void StopRoutingTyping(CEdit& edit);
// StopRoutingTyping for an object that is an edit.
void StopTypingOf(CWnd* object);

// The dialog object of a dialog window of this program, or null.
CDialog* DialogOf(HWND window);
// The innermost dialog running DoModal, or null.
CDialog* InnermostModalDialog();
// The window that owns what the program shows next (a message box, a dialog): the innermost
// modal dialog's, else the main window's; null when there is none.
HWND CurrentOwner();

// Runs `call` from the event loop after `delayMs` (a thread timer); works in every modal loop.
void CallFromLoop(UINT delayMs, std::function<void()> call);

}  // namespace ui::detail

#endif
