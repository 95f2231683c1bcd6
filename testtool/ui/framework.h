// The window-framework layer of the bench program: a classic dialog-application framework, and no
// more of it than the program's main dialog uses. This header names no toolkit: the layer has two
// backends behind it, Qt 6 Widgets (ui/qt/, the Linux program) and the Windows API itself
// (ui/win32/, VARNOK Test.exe). A program links exactly one of them.
//
// A dialog is declared by a template (ui::DialogTemplate: a table of controls with ids, kinds,
// texts, styles and positions in dialog units; on Windows the template of the same number in the
// program's resources) and a class derived from CDialog that overrides
//   - DoDataExchange(CDataExchange*): DDX_Control / DDX_Text / DDX_Check calls that bind members
//     to control ids; UpdateData(TRUE) reads the controls into the members in that order,
//     UpdateData(FALSE) writes them back;
//   - GetMessageMap(): a table of ui::OnCommand(id, BN_CLICKED, CBN_SELCHANGE or CN_COMMAND (a
//     popup-menu item), &Class::OnX);
//   - OnInitDialog, OnOK, OnCancel, OnTimer, OnSysCommand, OnContextMenu, OnPaint,
//     OnQueryDragIcon as needed.
// DoModal builds the window from the template, runs OnInitDialog and then a modal event loop until
// EndDialog. Everything runs on the one GUI thread: notifications, timer ticks and message boxes
// are handled between other events, never inside a handler unless that handler runs an event loop
// (a message box, a popup menu and a file dialog do). Tests answer those three without a person
// (MessageBoxAnswerer, PopupMenuAnswerer, FileDialogAnswerer).
//
// Texts are UTF-8 std::string on the program side (the Windows backend hands them to the system as
// UTF-16). Edit positions and lengths count UTF-16 code units of the text as the program sees it
// (see ui/edit_model.h): one per Latin or Chinese character, two for a "\r\n" line break in a
// multi-line box. The window shows its texts in the desktop's language (see "the window's
// language" below).
#ifndef VARNOK_UI_FRAMEWORK_H
#define VARNOK_UI_FRAMEWORK_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ui/edit_model.h"

// ---- the window's language ----------------------------------------------------------------------
// The program gives the layer its window texts in Chinese, the language it is written in. The layer
// shows each in the window's language: where the window's translation holds a text, it shows the
// translation instead; a text it does not hold (numbers, hex bytes, device names, what the module
// answered) is shown as it is. A text of several lines that the translation does not hold whole is
// translated line by line. That happens on the way into the window: a template's captions, items
// and title, SetWindowText (and so DDX_Text), message boxes, menu items, the file dialogs' titles
// and filters. List box lines (the command log) are records, shown as given. Reading a control back
// (GetWindowText, GetLBText) gives what it shows.
//
// UI_TEXT("...") marks a literal as a window text for the translation tools, which collect the
// literals so marked (the Chinese text is the message's id); it is the literal itself. A window
// text that is not one literal (a message with a file name in it) is made by FormatText.
#define UI_TEXT(text) text

namespace ui {

enum class Language {
    Chinese,  // the texts as the program gives them
    English,
};

// The desktop's language for the window, from the locale's environment as the C library reads it
// for messages: the messages locale is LC_ALL, else LC_MESSAGES, else LANG (empty counts as
// unset). Unless that locale is unset, "C", "C.<codeset>" or "POSIX", LANGUAGE's list
// ("en_GB:en"), when set, comes first. English when the first language named is English ("en",
// "en_US.UTF-8", "en@quot"); Chinese otherwise. A null argument is an unset variable.
Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang,
                          const char* language);
// The desktop's language: on Linux from this process's environment (LanguageOfLocale); on Windows
// the user's interface language (English for any English one, Chinese otherwise).
Language DesktopLanguage();

// From now on, shows texts in `language`; windows already built keep theirs. Chinese needs
// nothing; English needs the program's translation (built from the .ts of the texts marked
// UI_TEXT): false, and the texts stay Chinese, when it is missing. AfxWinMain calls it with
// DesktopLanguage() before InitInstance.
bool SetWindowLanguage(Language language);
Language WindowLanguage();

// `text` as the window shows it: in the window's language (see above).
std::string Translated(const std::string& text);

// `text` in the window's language, with each "%1" to "%9" in it replaced by the argument of that
// number ("%%" gives "%"). For texts with parts that are no translation's business: a file name,
// a port's name.
std::string FormatText(const char* text, std::initializer_list<std::string> arguments = {});

}  // namespace ui

// ---- the framework's vocabulary -----------------------------------------------------------------
// The names and values of the Windows API. The Windows backend includes <windows.h> before this
// header; where that has defined a name already, it stands, with the same value.

using BOOL = int;
#ifndef TRUE
inline constexpr BOOL TRUE = 1;
#endif
#ifndef FALSE
inline constexpr BOOL FALSE = 0;
#endif
using UINT = unsigned int;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
#if defined(_WIN32) && !defined(_WIN64)
using LPARAM = long;  // LONG_PTR: long on 32-bit Windows, which is no intptr_t there
using LRESULT = long;
#else
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
#endif

// Handles of the toolkit's objects: a window or control, a menu, an icon. Only the backend looks
// inside; a null handle is none.
struct HWND__;
using HWND = HWND__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HICON__;
using HICON = HICON__*;

#ifndef IDOK
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
#endif

// Notifications of the message map.
#ifndef BN_CLICKED
inline constexpr UINT BN_CLICKED = 0;  // a push button, check box or notifying picture clicked
#endif
#ifndef CBN_SELCHANGE
inline constexpr UINT CBN_SELCHANGE = 1;  // the user changed a combo box's selection
#endif
// A popup-menu item chosen. The same code as BN_CLICKED, as in the framework this layer models:
// a menu item and a push button with the same id reach the same handler.
inline constexpr UINT CN_COMMAND = 0;

// Check states (CButton::GetCheck, DDX_Check).
#ifndef BST_UNCHECKED
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int BST_INDETERMINATE = 2;
#endif

#ifndef CB_ERR
inline constexpr int CB_ERR = -1;
#endif
#ifndef LB_ERR
inline constexpr int LB_ERR = -1;
#endif

// CMenu::AppendMenu flags.
#ifndef MF_STRING
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;  // shown, but cannot be chosen
inline constexpr UINT MF_SEPARATOR = 0x0800;
#endif

// CMenu::TrackPopupMenu flags.
#ifndef TPM_LEFTALIGN
inline constexpr UINT TPM_LEFTALIGN = 0x0000;    // the menu's left edge at x
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;  // items can also be chosen with the right button
inline constexpr UINT TPM_RETURNCMD = 0x0100;    // return the chosen id instead of sending it
#endif

// CFileDialog flags.
#ifndef OFN_OVERWRITEPROMPT
inline constexpr UINT OFN_OVERWRITEPROMPT = 0x0002;  // Save As asks before replacing a file
#endif

// The system command that CDialog::OnSysCommand carries out itself: close, as the close box.
#ifndef SC_CLOSE
inline constexpr UINT SC_CLOSE = 0xF060;
#endif

// A point and a rectangle in pixels.
struct CPoint {
    int x = 0;
    int y = 0;
};

struct CRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

class CDialog;
class CDataExchange;
class CFileDialog;

namespace ui::detail {
class DialogWindow;
struct DialogParts;
struct Backend;
}  // namespace ui::detail

// ---- windows and controls -----------------------------------------------------------------------

// A window or control. A control object is attached to its dialog's control by DDX_Control (or
// stands for it behind CDialog::GetDlgItem); every operation on an object that is not attached,
// or whose window is gone, does nothing and returns 0, FALSE or an empty text.
class CWnd {
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    virtual ~CWnd();

    // The toolkit's window behind this object, or null.
    HWND GetSafeHwnd() const { return m_hWnd; }
    // The control id from the template; -1 for a dialog or an unattached object.
    int GetDlgCtrlID() const { return m_id; }

    // Window text: an edit's or combo box's text, a button's, label's or group box's caption, a
    // dialog's title. Setting an edit's text puts its caret at the start and ignores its limit;
    // setting a combo box's text leaves it with no selection, as typing does.
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    int GetWindowTextLength() const;

    // Returns nonzero when the window was disabled before.
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    // TRUE while the window is minimised.
    BOOL IsIconic() const;
    // The client area: left and top 0, right and bottom its width and height in pixels.
    void GetClientRect(CRect* rect) const;

    // A modal message box with an OK button, owned by this window; `caption` null gives the
    // application name. Returns IDOK when it is closed. Runs an event loop: timers keep ticking.
    int MessageBox(const std::string& text, const char* caption = nullptr);

    // Attaches this object to control `id` of `parent` (once; DDX_Control calls it), then calls
    // PreSubclassWindow. FALSE when there is no such control or this object is attached already.
    BOOL SubclassDlgItem(int id, CDialog* parent);

protected:
    // Called when the object has just been attached to its control.
    virtual void PreSubclassWindow() {}
    // Inside a handler of a window message (OnPaint, OnSysCommand): lets the toolkit do with the
    // message what it does by itself once the handler has returned.
    void Default();

private:
    friend class CDialog;
    friend class ui::detail::DialogWindow;
    friend struct ui::detail::DialogParts;
    friend struct ui::detail::Backend;

    HWND m_hWnd = nullptr;
    int m_id = -1;
    CDialog* m_boundTo = nullptr;  // the dialog that lists this object as its control's object
};

// Push button or check box.
class CButton : public CWnd {
public:
    int GetCheck() const;  // BST_UNCHECKED or BST_CHECKED
    // BST_UNCHECKED clears the box; any other value checks it (a two-state box).
    void SetCheck(int state);
};

// Edit box, single-line or multi-line, with the Windows edit-control operations. The text limit
// applies to ReplaceSel and to typing; the text set by SetWindowText may be longer.
class CEdit : public CWnd {
public:
    ~CEdit() override;

    void GetSel(int& start, int& end) const;
    // (0, -1) selects all; a range past the end collapses to the caret at the end; start -1
    // removes the selection. Scrolls the caret into view unless noScroll.
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    // Replaces the selection; cut to what fits under the limit, refused when nothing fits.
    void ReplaceSel(const std::string& text, BOOL canUndo = FALSE);
    void SetLimitText(UINT maxChars);  // 0: the largest limit
    UINT GetLimitText() const;
    void ScrollCaret();

protected:
    // The control's text, selection and limit as the edit model sees them, and the way back.
    ui::EditState GetEditState() const;
    void SetEditState(const ui::EditState& state);

    // A box that shapes typing itself (the hex box) returns true. While such an object is attached
    // to its control, the layer hands it the control's keyboard, clipboard and context menu, and
    // the control types, deletes, cuts, pastes and undoes nothing by itself:
    //   - OnKeyDown / OnKeyUp get every key by its Windows virtual-key code (Delete 46, Insert 45,
    //     the arrows, Home, End, Page Up/Down); FALSE drops the key, TRUE lets the control move
    //     its caret or selection. Shift+Insert then pastes (OnPaste), Ctrl+Insert copies.
    //   - OnChar gets what the keys type, as WM_CHAR carries it: a character, 8 for Backspace,
    //     127 for Ctrl+Backspace, 1 to 26 for Ctrl+A to Ctrl+Z (3 copy, 22 paste). Keys with Alt
    //     type nothing; input-method text and dropped text are refused.
    //   - OnPaste: the paste of Shift+Insert and of the context menu (Ctrl+V comes as OnChar 22).
    //   - The context menu is the layer's: Copy (the selection to the clipboard; grayed without
    //     one), Paste (OnPaste; grayed while the clipboard holds no text), Select All.
    virtual bool ShapesTyping() const { return false; }
    virtual void OnChar(UINT /*nChar*/, UINT /*nRepCnt*/, UINT /*nFlags*/) {}
    virtual BOOL OnKeyDown(UINT /*nChar*/, UINT /*nRepCnt*/, UINT /*nFlags*/) { return TRUE; }
    virtual BOOL OnKeyUp(UINT /*nChar*/, UINT /*nRepCnt*/, UINT /*nFlags*/) { return TRUE; }
    virtual LRESULT OnPaste(WPARAM /*wParam*/, LPARAM /*lParam*/) { return 0; }

private:
    friend struct ui::detail::Backend;
};

// Drop-down combo box with an editable text field.
class CComboBox : public CWnd {
public:
    // The selected item, or CB_ERR when none is selected, including once the user has typed into
    // the text field.
    int GetCurSel() const;
    // Selects item `index` and shows its text; an index out of range removes the selection and
    // empties the field and returns CB_ERR. Sends no CBN_SELCHANGE.
    int SetCurSel(int index);
    int GetCount() const;
    std::string GetLBText(int index) const;  // empty for an index out of range
    // The tool tip of item `index`: shown over the item in the drop-down list, and over the closed
    // box while that item is selected. "" removes it. CB_ERR for an index out of range, else 0.
    int SetItemToolTip(int index, const std::string& tip);
    std::string GetItemToolTip(int index) const;  // empty for none or an index out of range
};

// List box.
class CListBox : public CWnd {
public:
    int AddString(const std::string& text);  // appends; returns the new line's index
    int GetCount() const;
    void ResetContent();
    // Scrolls so that item `index` is the top line, or as far toward it as the list can scroll.
    int SetTopIndex(int index);
    int GetTopIndex() const;
    std::string GetText(int index) const;  // empty for an index out of range
    // Selection of a list box with Style::MultipleSelection (a single-selection box has at most
    // one selected line): the number of selected lines, and their indexes in list order, at most
    // `maxItems` of them, stored in `indexes`; returns how many it stored.
    int GetSelCount() const;
    int GetSelItems(int maxItems, int* indexes) const;
    // Selects (or deselects) line `index`; LB_ERR for an index out of range.
    int SetSel(int index, BOOL select = TRUE);
};

// A menu: the dialog's system menu, or a popup menu that the program builds and shows.
// The system menu's items send their id to CDialog::OnSysCommand. With Qt it opens on a right click
// on the dialog's free area (a Qt window cannot extend the window manager's menu); on Windows it is
// the window's own. A popup menu's chosen item goes to its owner's message map as (id, CN_COMMAND).
class CMenu {
public:
    CMenu() = default;
    ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    // Makes this object an empty popup menu that it owns. FALSE when it is a menu already.
    BOOL CreatePopupMenu();
    // MF_SEPARATOR, or MF_STRING (optionally | MF_GRAYED) with the item's id and text ('&' marks
    // the access key).
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr);
    int GetMenuItemCount() const;  // separators count; -1 when this is no menu

    // Shows the popup menu with its top-left corner at screen point (x, y) and waits, running an
    // event loop (timers keep ticking), until an item is chosen or the menu is dismissed. Without
    // TPM_RETURNCMD the chosen item's id goes to `owner` (a dialog) as (id, CN_COMMAND) once the
    // menu has closed, and the result is TRUE when an item was chosen; with TPM_RETURNCMD nothing
    // is sent and the result is the chosen id, 0 for none. FALSE / 0 for a menu that is no popup.
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner);

    HMENU GetSafeHmenu() const { return m_hMenu; }

private:
    friend struct ui::detail::DialogParts;
    friend struct ui::detail::Backend;
    HMENU m_hMenu = nullptr;
    bool m_owned = false;  // a popup menu: this object destroys it
};

// Painting inside CDialog::OnPaint.
class CPaintDC {
public:
    // Starts painting `window`; the painting ends with this object. Only inside OnPaint.
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    // The window's background over its client area (what WM_ICONERASEBKGND paints).
    void EraseBackground();
    // `icon` at its large size (ui::IconSize) with its top-left corner at (x, y).
    void DrawIcon(int x, int y, HICON icon);

private:
    CWnd* m_window;
    void* m_context = nullptr;  // the backend's painter
};

// ---- dialog templates ---------------------------------------------------------------------------

namespace ui {

enum class Kind {
    PushButton,  // not the default button, unless Style::DefaultButton
    Edit,        // single-line; with Style::MultiLine a multi-line box
    Label,       // left-aligned static text, wrapped at word (and CJK character) breaks
    GroupBox,    // a frame with a title; it does not own the controls inside it
    ComboBox,    // drop-down with an editable text field; `items` fill its list
    ListBox,     // a list of text lines
    CheckBox,    // automatic check box
    Picture,     // a bitmap of the program's resources ("#131": bitmap 131), scaled to its size
    Icon,        // an icon of the program's resources ("#128": icon 128), at its size
    EtchedHorizontal,  // etched line along the top of its rectangle
    EtchedVertical,    // etched line along the left of its rectangle
    EtchedFrame,       // etched rectangle
    BlackFrame,        // rectangle in the window-frame colour
};

// Style flags of controls and dialogs.
namespace Style {
enum : unsigned {
    MultiLine = 1u << 0,          // Edit: multi-line; word-wrapped; Enter does not break lines
    AutoHScroll = 1u << 1,        // Edit: scrolls sideways (single-line edits always do)
    AutoVScroll = 1u << 2,        // Edit: a multi-line box scrolls with the caret (always does)
    VScroll = 1u << 3,            // Edit, ListBox: a vertical scroll bar
    HScroll = 1u << 4,            // ListBox: a horizontal scroll bar when lines are wider
    Sort = 1u << 5,               // ComboBox: items kept in case-blind order
    MultipleSelection = 1u << 6,  // ListBox: a click toggles a line's selection
    Notify = 1u << 7,             // Picture: sends BN_CLICKED and shows the hand cursor
    NoIntegralHeight = 1u << 8,   // ListBox: exactly the template height (always so)
    NoPrefix = 1u << 9,           // Label: '&' is shown as it is, not as an access key
    DefaultButton = 1u << 10,     // PushButton: the dialog's default button (Windows only: with
                                  // Qt, Enter gives OK wherever the focus is not on a button)
    MinimizeBox = 1u << 16,       // dialog: minimise button
    MaximizeBox = 1u << 17,       // dialog: maximise button
    TaskbarButton = 1u << 18,     // dialog: its own button in the taskbar (Qt: every dialog)
};
}  // namespace Style

// Id of controls that the program never addresses (labels, frames, group boxes).
inline constexpr int kNoId = -1;

struct ControlTemplate {
    int id = kNoId;
    Kind kind = Kind::Label;
    std::string text;                  // caption, or a picture's resource ("#131")
    std::vector<std::string> items;    // a combo box's list, in this order
    unsigned style = 0;                // Style flags
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units; a combo box's cy includes its list
};

struct DialogTemplate {
    int resourceId = 0;  // the dialog resource of the same template (the Windows backend's)
    std::string caption;
    std::string fontFace;  // e.g. "宋体"; the Qt backend falls back to a CJK font it has
    int pointSize = 9;
    int cx = 0, cy = 0;  // client area, dialog units
    unsigned style = 0;  // Style::MinimizeBox, Style::MaximizeBox, Style::TaskbarButton
    std::vector<ControlTemplate> controls;  // template order = tab order
};

// The resource id of a picture's text: 131 for "#131", 0 for anything else.
int ResourceIdOf(const std::string& text);

// ---- dialog units -------------------------------------------------------------------------------
// A dialog unit is a quarter of the dialog font's average character width across and an eighth of
// its character height down. As Windows computes them: the average width is the width of
// "A".."Z""a".."z" divided by 52, rounded ((width / 26 + 1) / 2); the height is the font's text
// height (ascent + descent). Each of x, y, cx, cy converts on its own with MulDiv rounding.

struct BaseUnits {
    int x = 0;  // average character width, pixels
    int y = 0;  // character height, pixels
};

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Windows MulDiv: number * numerator / denominator in 64 bits, rounded half away from zero;
// -1 when the denominator is 0 or the result does not fit in 32 bits.
int MulDiv(int number, int numerator, int denominator);
BaseUnits BaseUnitsFromMetrics(int alphabetWidth, int textHeight);
PixelRect DialogToPixels(BaseUnits units, int x, int y, int cx, int cy);

// The system's large icon size in pixels (SM_CXICON, SM_CYICON): 32 x 32 unless the desktop
// scales.
CPoint IconSize();

// ---- message map --------------------------------------------------------------------------------

struct MessageMapEntry {
    int id;
    UINT notification;
    void (CDialog::*handler)();
};

// ---- message boxes: the test hook ---------------------------------------------------------------

struct MessageBoxRecord {
    std::string text;       // as the program gave it
    std::string caption;    // as the box showed it
    CWnd* owner = nullptr;  // the owning window's object; null for none
    std::string shown;      // the text as the box showed it, in the window's language
};

// While one of these exists, every message box the layer shows is recorded and answered with OK
// by the layer itself `delay` after it opened (0: at once when its event loop starts). The box is
// real: it is shown and runs its modal event loop, so timers tick during it, and it works from a
// handler, a timer tick or another box. `whileOpen`, when set, runs inside that loop just before
// the answer. Only one may exist at a time.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~MessageBoxAnswerer();
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

    const std::vector<MessageBoxRecord>& Records() const { return m_records; }
    std::function<void(const MessageBoxRecord&)> whileOpen;

private:
    friend int ShowMessageBox(const std::string&, const char*, CWnd*, bool);
    friend struct detail::Backend;
    std::chrono::milliseconds m_delay;
    std::vector<MessageBoxRecord> m_records;
};

// The one place that shows a box (used by CWnd::MessageBox and AfxMessageBox): caption null gives
// the application name; `warning` shows the exclamation icon.
int ShowMessageBox(const std::string& text, const char* caption, CWnd* owner, bool warning);

// ---- popup menus and file dialogs: the same kind of test hook -----------------------------------
// The Qt backend's, for the program's tests on Linux; the Windows program is tested from outside
// its process, through the standard window messages.

struct MenuItemRecord {
    UINT_PTR id = 0;   // 0 for a separator
    std::string text;  // as given to AppendMenu; "" for a separator
    bool grayed = false;
    std::string shown;  // as the menu showed it, in the window's language
};

struct PopupMenuRecord {
    std::vector<MenuItemRecord> items;
    CWnd* owner = nullptr;  // TrackPopupMenu's owner
};

// While one of these exists, every popup menu that CMenu::TrackPopupMenu shows is recorded and,
// `delay` after it opened, closed by the layer with item `choice` chosen: as if the user had
// clicked it. A choice of 0, of an id the menu lacks or of a grayed item dismisses the menu with
// nothing chosen. The menu is real and shown; `whileOpen` runs while it is open, just before the
// answer. Only one may exist at a time.
class PopupMenuAnswerer {
public:
    explicit PopupMenuAnswerer(UINT_PTR choice,
                               std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~PopupMenuAnswerer();
    PopupMenuAnswerer(const PopupMenuAnswerer&) = delete;
    PopupMenuAnswerer& operator=(const PopupMenuAnswerer&) = delete;

    const std::vector<PopupMenuRecord>& Records() const { return m_records; }
    std::function<void(const PopupMenuRecord&)> whileOpen;

private:
    friend class ::CMenu;
    friend struct detail::Backend;
    UINT_PTR m_choice;
    std::chrono::milliseconds m_delay;
    std::vector<PopupMenuRecord> m_records;
};

struct FileDialogRecord {
    bool open = false;       // true: an Open dialog; false: Save As
    std::string title;       // the dialog's title, as shown
    std::string fileName;    // the name it started with
    std::string filter;      // as shown, in Qt's form: "文本文件 (*.txt);;所有文件 (*)"
    std::string defaultExt;  // without the dot; "" for none
    CWnd* owner = nullptr;
};

// While one of these exists, every CFileDialog is recorded and, `delay` after it opened, answered
// by the layer: with `path` as the chosen file (as if typed into the name field: a name without
// an extension gets the default extension), or with Cancel when `path` is empty. The dialog is
// real and shown; `whileOpen` runs while it is open, just before the answer. Nothing asks before
// replacing a file. Only one may exist at a time.
class FileDialogAnswerer {
public:
    explicit FileDialogAnswerer(std::string path,
                                std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~FileDialogAnswerer();
    FileDialogAnswerer(const FileDialogAnswerer&) = delete;
    FileDialogAnswerer& operator=(const FileDialogAnswerer&) = delete;

    const std::vector<FileDialogRecord>& Records() const { return m_records; }
    std::function<void(const FileDialogRecord&)> whileOpen;

private:
    friend class ::CFileDialog;
    friend struct detail::Backend;
    std::string m_path;
    std::chrono::milliseconds m_delay;
    std::vector<FileDialogRecord> m_records;
};

// ---- clipboard ----------------------------------------------------------------------------------

// The clipboard's text; false, leaving `text` as it was, when the clipboard holds no text.
bool GetClipboardText(std::string& text);
void SetClipboardText(const std::string& text);

// ---- the desktop --------------------------------------------------------------------------------

// Hands an http or https address (the caller has checked that it is one) to the desktop's
// browser; returns at once. False when the desktop refused it.
bool OpenWebAddress(const std::string& address);
// A tone of `frequency` Hz for `milliseconds` where the machine can sound one, else the
// desktop's alert sound. Blocks for the tone's length at most.
void Beep(unsigned frequency, unsigned milliseconds);
// Runs `call` on the window thread from the event loop `delay` from now (0: once the loop next
// runs), whatever window is open then.
void PostCall(std::chrono::milliseconds delay, std::function<void()> call);
// Saves a picture of `window` (a dialog) to the file `path`, its format by the name's extension
// (.png, .bmp). False, with "<path>: <reason>" in `error`, when it cannot be taken or written.
bool SaveWindowPicture(CWnd& window, const std::string& path, std::string& error);

// ---- files --------------------------------------------------------------------------------------
// Paths are UTF-8. Failures read "<path>: <the system's reason>".

// Writes `contents` to the file at `path`, replacing it only once everything is written and on
// the disk, so that a failed save leaves an older file as it was. Blocks on the file system.
bool ReplaceFile(const std::string& path, std::string_view contents, std::string& error);

// A file that records are appended to as they are written.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();  // closes
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens `path` for appending, creating it (on Linux with mode 0644 less the umask) when it
    // does not exist; closes the file that was open before only when that worked.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return m_handle != kClosed; }
    // Appends all of `text` and returns once the system holds it, so that a crash of the program
    // afterwards loses nothing. Blocks only on the file system. False when the file is not open or
    // refused the write (some of the text may then be in it).
    bool Write(std::string_view text, std::string& error);

private:
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t m_handle = kClosed;  // a file descriptor, or a Windows file handle
    std::string m_path;
};

// ---- the program's command line -----------------------------------------------------------------

// The program's arguments as UTF-8 texts, its name first: argv as it is on Linux; on Windows the
// command line as the system holds it (UTF-16), whatever the ANSI code page. On Windows it also
// gives standard output and error to the console the program was started from, if any, so that
// --help and the program's messages reach it.
std::vector<std::string> ProgramArguments(int argc, char* argv[]);

}  // namespace ui

// ---- data exchange ------------------------------------------------------------------------------

class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    const BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
    CDialog* const m_pDlgWnd;

    // The object of control `id`, remembered as the control of the current DDX call. Null, and
    // the exchange failed, when the dialog has no such control (a fault of the program).
    CWnd* PrepareCtrl(int id);
    // Stops the exchange: the control of the last DDX call gets the focus (an edit with its text
    // selected) and every later DDX call of this exchange does nothing.
    void Fail();
    bool Failed() const { return m_failed; }

private:
    bool m_failed = false;
    CWnd* m_lastControl = nullptr;
};

// Binds `control` to control `id` (once).
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
// An int as decimal text ("%d"). Reading accepts blanks (space, tab) around an optional sign and
// decimal digits; a number beyond the int range is cut to INT_MIN or INT_MAX. Any other text
// shows the message box "请键入一个整数。" and fails the exchange, the member keeping its value.
void DDX_Text(CDataExchange* pDX, int id, int& value);
// A string as the control's text (edit, label). Writing leaves a control that already shows the
// text untouched, caret and all.
void DDX_Text(CDataExchange* pDX, int id, std::string& value);
// A check box's state: reads 0 or 1; writes 0 unchecked and 1 or 2 checked (other values 0).
void DDX_Check(CDataExchange* pDX, int id, int& value);

// ---- dialogs ------------------------------------------------------------------------------------

class CDialog : public CWnd {
public:
    explicit CDialog(ui::DialogTemplate dialogTemplate);
    ~CDialog() override;

    // Builds the window, runs OnInitDialog (TRUE: the focus goes to the first tab stop) and a
    // modal event loop until EndDialog; then destroys the window (the timers with it) and returns
    // EndDialog's result. -1 when the window cannot be built.
    virtual INT_PTR DoModal();
    // The same without the modal loop: builds, initialises and shows the window and returns.
    BOOL Create();
    // Ends the modal loop (or hides a window made by Create) with `result`.
    void EndDialog(int result);

    // TRUE: controls to members; FALSE: members to controls. FALSE when an exchange failed.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    // The object that stands for control `id`: the member bound by DDX_Control, else one the
    // dialog keeps; null when there is no such control or no window.
    CWnd* GetDlgItem(int id);
    // The same, typed; null when control `id` is of another kind.
    CEdit* GetEdit(int id);
    CComboBox* GetComboBox(int id);
    CListBox* GetListBox(int id);
    CButton* GetButton(int id);

    // Window timers: OnTimer(id) every `elapseMs` (10 ms at least) until KillTimer(id). Setting a
    // running id restarts it with the new period. Returns `id`, 0 when there is no window.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    // FALSE (and nothing happens) when timer `id` is not running.
    BOOL KillTimer(UINT_PTR id);

    // The system menu (see CMenu); null when there is no window.
    CMenu* GetSystemMenu(BOOL revert);
    // The window's big (title bar, task switcher) or small icon; null leaves it as it is.
    void SetIcon(HICON icon, BOOL bigIcon);

    // The base units of the dialog font (see DialogToPixels).
    ui::BaseUnits GetBaseUnits() const;

    // The template the window is built from.
    const ui::DialogTemplate& Template() const { return m_template; }

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    // Runs UpdateData(FALSE) and returns TRUE.
    virtual BOOL OnInitDialog();
    // UpdateData(TRUE), and EndDialog(IDOK) only when it succeeded. Enter, while the focus is not
    // on a push button.
    virtual void OnOK();
    // EndDialog(IDCANCEL). Esc and the close box.
    virtual void OnCancel();
    virtual void OnTimer(UINT_PTR id);
    // SC_CLOSE closes the window as the close box does (OnCancel); other ids get the toolkit's
    // own handling (on Windows: move, size, minimise, ...; with Qt nothing).
    virtual void OnSysCommand(UINT id, LPARAM lParam);
    // A right click (or the menu key) on control `pWnd`, which has an id and no menu of its own
    // (edits have theirs); `point` is the click's screen position. Does nothing by default. With
    // Qt the free area of the dialog opens the system menu instead.
    virtual void OnContextMenu(CWnd* pWnd, CPoint point);
    // The window is to be painted: the default paints it as the toolkit does (Default()).
    virtual void OnPaint();
    // The picture to show while the minimised window is dragged; null for the toolkit's own.
    virtual HICON OnQueryDragIcon();
    virtual std::span<const ui::MessageMapEntry> GetMessageMap() const { return {}; }

private:
    friend class ui::detail::DialogWindow;
    friend struct ui::detail::DialogParts;
    friend struct ui::detail::Backend;
    friend class CWnd;
    friend class CMenu;

    bool BuildWindow();
    void DestroyWindow();
    void Notify(int id, UINT notification);

    ui::DialogTemplate m_template;
    std::unique_ptr<ui::detail::DialogParts> m_parts;
};

// The framework's Open and Save As dialogs.
class CFileDialog {
public:
    // openFileDialog TRUE: an Open dialog, FALSE: Save As. defaultExt (without the dot) is added
    // to a name chosen without an extension; fileName is the name the dialog starts with, in the
    // working directory unless it has a folder; filter is pairs of description and patterns, each
    // ended by '|', the list by one more '|' ("文本文件 (*.txt)|*.txt|所有文件 (*.*)|*.*||";
    // several patterns separated by ';'); flags: OFN_OVERWRITEPROMPT. Null: none.
    explicit CFileDialog(BOOL openFileDialog, const char* defaultExt = nullptr,
                         const char* fileName = nullptr, UINT flags = OFN_OVERWRITEPROMPT,
                         const char* filter = nullptr, CWnd* parentWnd = nullptr);

    // Shows the dialog modally (an event loop runs: timers keep ticking). IDOK when a file was
    // chosen, else IDCANCEL.
    INT_PTR DoModal();
    // The chosen file, its full path; "" before DoModal or after Cancel.
    std::string GetPathName() const { return m_pathName; }
    // The chosen file's name without its folder.
    std::string GetFileName() const;

private:
    bool m_open;
    std::string m_defaultExt;
    std::string m_fileName;
    UINT m_flags;
    std::string m_filter;  // in the backend's form, its descriptions in the window's language
    CWnd* m_parent;
    std::string m_pathName;
};

namespace ui {

// A message-map entry: `handler` of the dialog class D runs on `notification` from control `id`.
template <class D>
MessageMapEntry OnCommand(int id, UINT notification, void (D::*handler)()) {
    static_assert(std::is_base_of_v<CDialog, D>, "handlers belong to a dialog class");
    return {id, notification, static_cast<void (CDialog::*)()>(handler)};
}

}  // namespace ui

// ---- the application ----------------------------------------------------------------------------

// The one application object; construct it once, before AfxWinMain runs.
class CWinApp {
public:
    explicit CWinApp(const char* appName);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Called once by AfxWinMain; FALSE ends the program without an event loop.
    virtual BOOL InitInstance() { return FALSE; }
    // Called once by AfxWinMain when the program ends: after InitInstance returned FALSE, or after
    // the event loop. Its result is the program's exit code; by default the event loop's result,
    // 0 when none ran.
    virtual int ExitInstance() { return m_loopResult; }

    // Icon `resourceId` of the program's resources (its 32 and 16 pixel pictures), kept until the
    // program ends; null when there is none.
    HICON LoadIcon(UINT resourceId) const;

    const char* const m_pszAppName;
    CWnd* m_pMainWnd = nullptr;  // owner of AfxMessageBox boxes when no modal dialog runs

private:
    friend int AfxWinMain(int argc, char* argv[]);
    int m_loopResult = 0;
};

CWinApp* AfxGetApp();
// The application object's name; without one, the toolkit's application name.
std::string AfxGetAppName();
// The framework's message box: OK only, the application name as caption, the exclamation icon,
// owned by the innermost running modal dialog, else the main window.
int AfxMessageBox(const std::string& text);
// Starts the toolkit, names the application, shows texts in the desktop's language, runs
// AfxGetApp()->InitInstance() and, if that returns TRUE, the event loop. Returns the program's
// exit code.
int AfxWinMain(int argc, char* argv[]);

#endif
