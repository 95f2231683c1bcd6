// Windows and controls on the Windows API: window text, enabling, the operations of buttons,
// edits, combo boxes and list boxes by their messages; message boxes, the clipboard, the
// application object and its message loop.
#include "ui/win32/win32_internal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

using ui::detail::HandleOf;
using ui::detail::Narrow;
using ui::detail::Wide;

namespace ui::detail {

// The reported length leaves out the terminating null, hence one character more in the buffer. It
// may also be larger than the real text, so the string is cut to what was copied: for "abc", a
// buffer of 4 and a final size of 3.
std::string TextOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return Narrow(text);
}

// A null module name stands for the program file itself, not a library it has loaded.
HINSTANCE ProgramInstance() {
    return GetModuleHandleW(nullptr);
}

// Records the window in the object without sending anything to it. The dialog in boundTo is the
// one whose table of bound members ~CWnd clears of this object.
void DialogParts::Attach(CWnd& object, HWND window, int id, CDialog* boundTo) {
    object.m_hWnd = window;
    object.m_id = id;
    object.m_boundTo = boundTo;
}

// Afterwards the object has no window, so the CWnd functions that check the handle fall back to
// their empty answers, and ~CWnd leaves the dialog alone.
void DialogParts::Detach(CWnd& object) {
    object.m_hWnd = nullptr;
    object.m_id = -1;
    object.m_boundTo = nullptr;
}

void DialogParts::SetMenu(CMenu& menu, HMENU handle, bool owned) {
    menu.m_hMenu = handle;
    menu.m_owned = owned;
}

void FocusControlOf(CWnd* control) {
    const HWND window = HandleOf(control);
    if (window == nullptr) {
        return;
    }
    // As the dialog manager moves the focus: an edit (a combo box's field too) with its text
    // selected.
    SetFocus(window);
    wchar_t windowClass[16] = L"";
    GetClassNameW(window, windowClass, 16);
    // Class names are compared without regard to case, as Windows itself treats them.
    if (lstrcmpiW(windowClass, L"Edit") == 0) {
        SendMessageW(window, EM_SETSEL, 0, -1);
    } else if (lstrcmpiW(windowClass, L"ComboBox") == 0) {
        // Both ends travel in one LPARAM, the start in the low word and the end in the high word;
        // 0xFFFF is -1 in 16 bits and means up to the end of the text.
        SendMessageW(window, CB_SETEDITSEL, 0, MAKELPARAM(0, 0xFFFF));
    }
}

void ReportFault(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    // Writes at most 511 characters and the terminating null; a longer message is cut, not
    // overrun.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    OutputDebugStringW(Wide(std::string(text) + "\n").c_str());
    std::fprintf(stderr, "%s\n", text);
}

}  // namespace ui::detail

// ---- CWnd ---------------------------------------------------------------------------------------

CWnd::~CWnd() {
    // The dialog's table holds plain pointers, so a bound object that dies first has to take
    // itself out, or the dialog would later reach a dead object.
    if (m_boundTo != nullptr) {
        if (ui::detail::DialogParts* parts = ui::detail::Backend::Parts(*m_boundTo)) {
            auto& bound = parts->bound;
            for (auto it = bound.begin(); it != bound.end();) {
                // The loop goes on after a hit, since one object may stand under several ids.
                // erase returns the next valid iterator, which replaces the one it has just
                // invalidated.
                it = it->second == this ? bound.erase(it) : std::next(it);
            }
        }
    }
}

// Without a window the text is dropped, not kept for later. The text given is the untranslated
// one; GetWindowText reads back what is shown, which may be the translation.
void CWnd::SetWindowText(const std::string& text) {
    const HWND window = GetSafeHwnd();
    if (window == nullptr) {
        return;
    }
    const std::wstring shown = Wide(ui::Translated(text));
    wchar_t windowClass[16] = L"";
    GetClassNameW(window, windowClass, 16);
    if (lstrcmpiW(windowClass, L"ComboBox") == 0) {
        // As typing does: the list keeps no selection.
        SendMessageW(window, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    }
    SetWindowTextW(window, shown.c_str());
}

std::string CWnd::GetWindowText() const {
    return GetSafeHwnd() != nullptr ? ui::detail::TextOf(GetSafeHwnd()) : std::string();
}

// Counted in UTF-16 units, while GetWindowText returns UTF-8: a single Chinese character usually
// counts 1 here and takes 3 bytes there.
int CWnd::GetWindowTextLength() const {
    return GetSafeHwnd() != nullptr ? GetWindowTextLengthW(GetSafeHwnd()) : 0;
}

// As in the Windows function, the result tells the state before the call: nonzero when the window
// was disabled.
BOOL CWnd::EnableWindow(BOOL enable) {
    return GetSafeHwnd() != nullptr ? ::EnableWindow(GetSafeHwnd(), enable) : FALSE;
}

BOOL CWnd::IsWindowEnabled() const {
    return GetSafeHwnd() != nullptr ? ::IsWindowEnabled(GetSafeHwnd()) : FALSE;
}

BOOL CWnd::IsIconic() const {
    return GetSafeHwnd() != nullptr ? ::IsIconic(GetSafeHwnd()) : FALSE;
}

void CWnd::GetClientRect(CRect* rect) const {
    if (rect == nullptr) {
        return;
    }
    RECT client{};
    // A missing window or a failed call gives an empty rectangle, so the caller does not go on
    // with old values.
    if (GetSafeHwnd() == nullptr || !::GetClientRect(GetSafeHwnd(), &client)) {
        *rect = CRect{};
        return;
    }
    *rect = CRect{client.left, client.top, client.right, client.bottom};
}

// Calls no procedure itself; it leaves a mark in the dialog's parts that the default handling of
// the current message is wanted. For a window that is not a dialog of this program nothing
// happens.
void CWnd::Default() {
    if (CDialog* dialog = ui::detail::DialogOf(GetSafeHwnd())) {
        ui::detail::Backend::Parts(*dialog)->defaultRequested = true;
    }
}

int CWnd::MessageBox(const std::string& text, const char* caption) {
    return ui::ShowMessageBox(text, caption, this, false);
}

// ---- painting ----------------------------------------------------------------------------------

namespace {

// What has to last from BeginPaint to EndPaint. The CPaintDC holds it through an untyped pointer
// and deletes it in its destructor.
struct PaintContext {
    HWND window = nullptr;
    PAINTSTRUCT paint{};
    HDC dc = nullptr;
};

}  // namespace

CPaintDC::CPaintDC(CWnd* window) : m_window(window) {
    CDialog* dialog = ui::detail::DialogOf(HandleOf(window));
    // BeginPaint belongs to the handling of a paint message, so outside of it no context is made,
    // and the drawing functions do nothing without one.
    if (dialog == nullptr || !ui::detail::Backend::Parts(*dialog)->painting) {
        return;
    }
    auto* context = new PaintContext;
    context->window = HandleOf(window);
    context->dc = BeginPaint(context->window, &context->paint);
    m_context = context;
}

CPaintDC::~CPaintDC() {
    if (auto* context = static_cast<PaintContext*>(m_context)) {
        // Each BeginPaint needs its EndPaint with the same window and structure; this releases the
        // device context too.
        EndPaint(context->window, &context->paint);
        delete context;
    }
}

void CPaintDC::EraseBackground() {
    if (auto* context = static_cast<PaintContext*>(m_context)) {
        // The message carries the device context in wParam, so the background is filled in the
        // same painting that DrawIcon then uses.
        SendMessageW(context->window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(context->dc), 0);
    }
}

void CPaintDC::DrawIcon(int x, int y, HICON icon) {
    auto* context = static_cast<PaintContext*>(m_context);
    if (context != nullptr && icon != nullptr) {
        ::DrawIcon(context->dc, x, y, icon);
    }
}

namespace ui {

// The system's standard icon size in pixels, width as x and height as y.
CPoint IconSize() {
    return {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
}

}  // namespace ui

// ---- buttons ------------------------------------------------------------------------------------

int CButton::GetCheck() const {
    if (GetSafeHwnd() == nullptr) {
        return BST_UNCHECKED;
    }
    // Two states are reported: the third one of a three-state button, BST_INDETERMINATE, counts as
    // unchecked.
    return SendMessageW(GetSafeHwnd(), BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_CHECKED
                                                                         : BST_UNCHECKED;
}

// Any value but BST_UNCHECKED checks the button, BST_INDETERMINATE included.
void CButton::SetCheck(int state) {
    if (GetSafeHwnd() != nullptr) {
        SendMessageW(GetSafeHwnd(), BM_SETCHECK,
                     state != BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

// ---- edits --------------------------------------------------------------------------------------

CEdit::~CEdit() {
    // Has to come before the object is gone, as the control's window may outlive it and would go
    // on sending its messages to this address.
    ui::detail::StopRoutingTyping(*this);
}

// Takes a copy of the control's text, selection and limit. Changes to the copy reach the control
// when it is passed to SetEditState; without a window the copy is a default state.
ui::EditState CEdit::GetEditState() const {
    ui::EditState state;
    const HWND window = GetSafeHwnd();
    if (window == nullptr) {
        return state;
    }
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    // wchar_t has 16 bits on Windows, so the units go over one to one, surrogate pairs included.
    state.text.assign(text.begin(), text.end());
    DWORD start = 0;
    DWORD end = 0;
    // The positions are taken through the pointers, because the return value has just 16 bits for
    // each.
    SendMessageW(window, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    // The control does not tell which end the caret is at; typing puts it at the end.
    state.anchor = static_cast<int>(start);
    state.caret = static_cast<int>(end);
    // The control's limit can be larger than the layer works with, so it is capped at
    // kLargestEditLimit.
    state.limit = static_cast<int>(
        std::min<LRESULT>(SendMessageW(window, EM_GETLIMITTEXT, 0, 0), ui::kLargestEditLimit));
    return state;
}

void CEdit::SetEditState(const ui::EditState& state) {
    const HWND window = GetSafeHwnd();
    if (window == nullptr) {
        return;
    }
    const std::wstring text(state.text.begin(), state.text.end());
    // Setting a text resets the selection and the scroll position, so it is left out when the text
    // is the same, as after a mere SetSel.
    if (ui::Utf8ToUtf16(GetWindowText()) != state.text) {
        SetWindowTextW(window, text.c_str());
    }
    // Follows the text, because setting that would undo the selection. The anchor goes first and
    // the caret second, so a selection may run backwards.
    SendMessageW(window, EM_SETSEL, static_cast<WPARAM>(state.anchor),
                 static_cast<LPARAM>(state.caret));
    if (SendMessageW(window, EM_GETLIMITTEXT, 0, 0) != state.limit) {
        SendMessageW(window, EM_SETLIMITTEXT, static_cast<WPARAM>(state.limit), 0);
    }
}

void CEdit::GetSel(int& start, int& end) const {
    const auto selection = GetEditState().GetSel();
    start = selection.first;
    end = selection.second;
}

// Works on a copy from GetEditState, where EditState::SetSel interprets the two positions, and
// writes the copy back. The view follows the caret unless noScroll is set.
void CEdit::SetSel(int start, int end, BOOL noScroll) {
    if (GetSafeHwnd() == nullptr) {
        return;
    }
    ui::EditState state = GetEditState();
    state.SetSel(start, end);
    SetEditState(state);
    if (!noScroll) {
        ScrollCaret();
    }
}

// The replacement is made in the copied state, and the resulting text goes to the control as a
// whole. That clears the control's undo, so canUndo has no effect.
void CEdit::ReplaceSel(const std::string& text, BOOL /*canUndo*/) {
    if (GetSafeHwnd() == nullptr) {
        return;
    }
    ui::EditState state = GetEditState();
    state.ReplaceSel(ui::Utf8ToUtf16(text));
    SetEditState(state);
    ScrollCaret();
}

void CEdit::SetLimitText(UINT maxChars) {
    if (GetSafeHwnd() != nullptr) {
        // An empty state is used just for its SetLimitText, so that the rule turning maxChars into
        // a limit stays in EditState and the control gets its result.
        ui::EditState limit;
        limit.SetLimitText(maxChars);
        SendMessageW(GetSafeHwnd(), EM_SETLIMITTEXT, static_cast<WPARAM>(limit.limit), 0);
    }
}

UINT CEdit::GetLimitText() const {
    return GetSafeHwnd() != nullptr ? static_cast<UINT>(GetEditState().limit) : 0;
}

void CEdit::ScrollCaret() {
    if (GetSafeHwnd() != nullptr) {
        SendMessageW(GetSafeHwnd(), EM_SCROLLCARET, 0, 0);
    }
}

// ---- combo boxes --------------------------------------------------------------------------------

namespace {

// Finds the dialog's entry for this control by comparing window handles. The pointer leads into
// the dialog's vector and holds as long as that vector is not changed; null when the parent is not
// a dialog of this program.
ui::detail::DialogControl* ControlOf(const CWnd& object) {
    CDialog* dialog = ui::detail::DialogOf(GetParent(object.GetSafeHwnd()));
    if (dialog == nullptr) {
        return nullptr;
    }
    for (ui::detail::DialogControl& control : ui::detail::Backend::Parts(*dialog)->controls) {
        if (control.window == object.GetSafeHwnd()) {
            return &control;
        }
    }
    return nullptr;
}

// Serves combo boxes and list boxes alike, as their length and text messages take the same
// arguments and both answer a bad index with -1. The length message leaves out the terminating
// null, hence the extra character.
std::string ItemText(HWND window, UINT lengthMessage, UINT textMessage, int index) {
    const LRESULT length = SendMessageW(window, lengthMessage, static_cast<WPARAM>(index), 0);
    if (length < 0) {
        return {};
    }
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got = SendMessageW(window, textMessage, static_cast<WPARAM>(index),
                                     reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(got, 0)));
    return Narrow(text);
}

}  // namespace

int CComboBox::GetCurSel() const {
    if (GetSafeHwnd() == nullptr) {
        return CB_ERR;
    }
    return static_cast<int>(SendMessageW(GetSafeHwnd(), CB_GETCURSEL, 0, 0));
}

// The control answers CB_ERR for index -1 too, although it clears the selection as asked, so that
// result does not have to mean a failure.
int CComboBox::SetCurSel(int index) {
    if (GetSafeHwnd() == nullptr) {
        return CB_ERR;
    }
    // Out of range: no selection and an empty field, as the control itself does.
    return static_cast<int>(
        SendMessageW(GetSafeHwnd(), CB_SETCURSEL, static_cast<WPARAM>(index), 0));
}

int CComboBox::GetCount() const {
    return GetSafeHwnd() != nullptr
               ? static_cast<int>(SendMessageW(GetSafeHwnd(), CB_GETCOUNT, 0, 0))
               : 0;
}

std::string CComboBox::GetLBText(int index) const {
    if (GetSafeHwnd() == nullptr || index < 0 || index >= GetCount()) {
        return {};
    }
    return ItemText(GetSafeHwnd(), CB_GETLBTEXTLEN, CB_GETLBTEXT, index);
}

int CComboBox::SetItemToolTip(int index, const std::string& tip) {
    ui::detail::DialogControl* control = ControlOf(*this);
    if (control == nullptr || index < 0 || index >= GetCount()) {
        return CB_ERR;
    }
    // Brings the tips to one for each present item: in a list of 5 without tips, setting index 2
    // makes 5 entries with the third filled. Tips beyond the end of a list that has shrunk are
    // dropped.
    control->tips.resize(static_cast<std::size_t>(GetCount()));
    control->tips[static_cast<std::size_t>(index)] = tip;
    return 0;
}

std::string CComboBox::GetItemToolTip(int index) const {
    const ui::detail::DialogControl* control = ControlOf(*this);
    // Checked against the tips and not the item count, because the vector is empty until the first
    // SetItemToolTip and may be shorter than the list.
    if (control == nullptr || index < 0 ||
        static_cast<std::size_t>(index) >= control->tips.size()) {
        return {};
    }
    return control->tips[static_cast<std::size_t>(index)];
}

// ---- list boxes ---------------------------------------------------------------------------------

int CListBox::AddString(const std::string& text) {
    if (GetSafeHwnd() == nullptr) {
        return LB_ERR;
    }
    const std::wstring line = Wide(text);
    const int index = static_cast<int>(
        SendMessageW(GetSafeHwnd(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str())));
    // The horizontal scroll bar reaches as far as the widest line.
    if (HDC dc = GetDC(GetSafeHwnd())) {
        // A device context from GetDC starts with the system font, so the list's own is selected
        // for measuring, and the old one is put back before the release.
        const HGDIOBJ font = SelectObject(
            dc, reinterpret_cast<HGDIOBJ>(SendMessageW(GetSafeHwnd(), WM_GETFONT, 0, 0)));
        SIZE size{};
        GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
        SelectObject(dc, font);
        ReleaseDC(GetSafeHwnd(), dc);
        const LRESULT extent = SendMessageW(GetSafeHwnd(), LB_GETHORIZONTALEXTENT, 0, 0);
        if (size.cx + 4 > extent) {
            SendMessageW(GetSafeHwnd(), LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(size.cx + 4),
                         0);
        }
    }
    return index;
}

int CListBox::GetCount() const {
    return GetSafeHwnd() != nullptr
               ? static_cast<int>(SendMessageW(GetSafeHwnd(), LB_GETCOUNT, 0, 0))
               : 0;
}

void CListBox::ResetContent() {
    if (GetSafeHwnd() != nullptr) {
        SendMessageW(GetSafeHwnd(), LB_RESETCONTENT, 0, 0);
    }
}

// Returns 0 on success, not the index; LB_ERR without a window or for an index outside the list.
int CListBox::SetTopIndex(int index) {
    if (GetSafeHwnd() == nullptr || index < 0 || index >= GetCount()) {
        return LB_ERR;
    }
    return SendMessageW(GetSafeHwnd(), LB_SETTOPINDEX, static_cast<WPARAM>(index), 0) == LB_ERR
               ? LB_ERR
               : 0;
}

int CListBox::GetTopIndex() const {
    return GetSafeHwnd() != nullptr
               ? static_cast<int>(SendMessageW(GetSafeHwnd(), LB_GETTOPINDEX, 0, 0))
               : 0;
}

std::string CListBox::GetText(int index) const {
    if (GetSafeHwnd() == nullptr || index < 0 || index >= GetCount()) {
        return {};
    }
    return ItemText(GetSafeHwnd(), LB_GETTEXTLEN, LB_GETTEXT, index);
}

int CListBox::GetSelCount() const {
    if (GetSafeHwnd() == nullptr) {
        return 0;
    }
    const LRESULT count = SendMessageW(GetSafeHwnd(), LB_GETSELCOUNT, 0, 0);
    if (count != LB_ERR) {
        return static_cast<int>(count);
    }
    // A single-selection list answers LB_ERR: one line or none.
    return SendMessageW(GetSafeHwnd(), LB_GETCURSEL, 0, 0) == LB_ERR ? 0 : 1;
}

// The array must have room for maxItems numbers. A multiple-selection list fills in at most that
// many and tells how many it stored.
int CListBox::GetSelItems(int maxItems, int* indexes) const {
    if (GetSafeHwnd() == nullptr || indexes == nullptr || maxItems <= 0) {
        return 0;
    }
    const LRESULT stored =
        SendMessageW(GetSafeHwnd(), LB_GETSELITEMS, static_cast<WPARAM>(maxItems),
                     reinterpret_cast<LPARAM>(indexes));
    if (stored != LB_ERR) {
        return static_cast<int>(stored);
    }
    const LRESULT current = SendMessageW(GetSafeHwnd(), LB_GETCURSEL, 0, 0);
    if (current == LB_ERR) {
        return 0;
    }
    // For a single-selection list, which refuses LB_GETSELITEMS. The first place exists because
    // maxItems was checked to be positive.
    indexes[0] = static_cast<int>(current);
    return 1;
}

// The range check also turns away -1, which LB_SETSEL would take as the whole list. A
// single-selection list does not support this message and yields LB_ERR.
int CListBox::SetSel(int index, BOOL select) {
    if (GetSafeHwnd() == nullptr || index < 0 || index >= GetCount()) {
        return LB_ERR;
    }
    return SendMessageW(GetSafeHwnd(), LB_SETSEL, select ? TRUE : FALSE, index) == LB_ERR ? LB_ERR
                                                                                          : 0;
}

// ---- message boxes, clipboard, application ------------------------------------------------------

namespace ui {
namespace {

// Set while a MessageBoxAnswerer lives, and not owned here. As long as it is set, ShowMessageBox
// records its boxes and has them answered.
MessageBoxAnswerer* g_answerer = nullptr;

// Passed through EnumThreadWindows: the caption goes in, and the window comes out, or null when
// none matched.
struct FindBox {
    std::wstring caption;
    HWND found = nullptr;
};

// A message box of this thread: a dialog window of the system's (not one of the program's) with
// the caption given.
BOOL CALLBACK LookForBox(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<FindBox*>(context);
    wchar_t windowClass[16] = L"";
    GetClassNameW(window, windowClass, 16);
    // #32770 is the system's class for dialogs, message boxes among them. A box not visible yet is
    // passed over and found on a later try.
    if (lstrcmpW(windowClass, L"#32770") != 0 || detail::DialogOf(window) != nullptr ||
        !IsWindowVisible(window)) {
        return TRUE;
    }
    wchar_t caption[256] = L"";
    GetWindowTextW(window, caption, 256);
    if (search->caption == caption) {
        search->found = window;
        // FALSE ends the enumeration at the first match; TRUE asks for the next window.
        return FALSE;
    }
    return TRUE;
}

// Answers the box with `caption` once it is open (tried every 10 ms while it is not).
void AnswerBox(std::wstring caption, MessageBoxRecord record) {
    FindBox search{caption};
    EnumThreadWindows(GetCurrentThreadId(), LookForBox, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) {
        // The caption and the record are captured by value, since this call's own are gone when
        // the timer fires.
        detail::CallFromLoop(10, [caption, record] { AnswerBox(caption, record); });
        return;
    }
    // Asked for again here, because the answerer may have gone since the timer was set. The
    // callback runs while the box is still on the screen.
    if (g_answerer != nullptr && g_answerer->whileOpen) {
        g_answerer->whileOpen(record);
    }
    // The same command a click on OK gives. It is posted, so the box takes it from its own message
    // loop after this function has returned.
    PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

}  // namespace

MessageBoxAnswerer::MessageBoxAnswerer(std::chrono::milliseconds delay) : m_delay(delay) {
    if (g_answerer != nullptr) {
        detail::ReportFault("MessageBoxAnswerer: only one may exist at a time");
        // A second answerer ends the program, since there is one global pointer and the first
        // would silently lose its boxes.
        std::abort();
    }
    g_answerer = this;
}

MessageBoxAnswerer::~MessageBoxAnswerer() {
    if (g_answerer == this) {
        g_answerer = nullptr;
    }
}

int ShowMessageBox(const std::string& text, const char* caption, CWnd* owner, bool warning) {
    // A caption given is translated; without one the program's name is used as it is.
    const std::string title = caption != nullptr ? Translated(caption) : AfxGetAppName();
    const std::string shown = Translated(text);
    HWND parent = detail::HandleOf(owner);
    if (parent != nullptr) {
        // The owner may be a control. Its top-level window is taken, so that the box blocks the
        // whole dialog and not a child window.
        parent = GetAncestor(parent, GA_ROOT);
    }
    // Arranged beforehand, because MessageBoxW does not return until the box is closed; its own
    // loop lets the timer run meanwhile. The record keeps the text both as given and as shown.
    if (g_answerer != nullptr) {
        const MessageBoxRecord record{text, title, owner, shown};
        detail::Backend::Record(*g_answerer, record);
        const int delay = detail::Backend::MessageBoxDelay(*g_answerer);
        detail::CallFromLoop(static_cast<UINT>(std::max(delay, 0)),
                             [caption = Wide(title), record] { AnswerBox(caption, record); });
    }
    MessageBoxW(parent, Wide(shown).c_str(), Wide(title).c_str(),
                MB_OK | (warning ? MB_ICONEXCLAMATION : 0));
    // OK is the one button, so there is no other answer to report.
    return IDOK;
}

// On false the caller's text is left as it was: no Unicode text there, the clipboard not to be
// opened, or its data not to be had.
bool GetClipboardText(std::string& text) {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(detail::CurrentOwner())) {
        return false;
    }
    bool got = false;
    // The handle stays the clipboard's property, so it is unlocked and not freed, and the
    // characters are converted before the clipboard is closed.
    if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* characters = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = detail::Narrow(characters);
            got = true;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return got;
}

void SetClipboardText(const std::string& text) {
    const std::wstring wide = Wide(text);
    // Windows keeps line ends as CR LF on the clipboard.
    std::wstring lines;
    for (const wchar_t c : wide) {
        // A line feed gets a carriage return unless one is already before it: "a\nb" becomes
        // "a\r\nb", and "a\r\nb" stays the same.
        if (c == L'\n' && (lines.empty() || lines.back() != L'\r')) {
            lines += L'\r';
        }
        lines += c;
    }
    // The clipboard requires movable memory, and the text must end with a null: "a\r\nb" has 4
    // characters and takes (4 + 1) * 2 = 10 bytes.
    const HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, (lines.size() + 1) * sizeof(wchar_t));
    if (data == nullptr) {
        return;
    }
    auto* characters = static_cast<wchar_t*>(GlobalLock(data));
    std::copy(lines.begin(), lines.end(), characters);
    characters[lines.size()] = L'\0';
    GlobalUnlock(data);
    // Without an owner window the clipboard would not take the data.
    if (!OpenClipboard(detail::CurrentOwner())) {
        GlobalFree(data);
        return;
    }
    // Makes the window given to OpenClipboard the owner and drops the previous contents, which has
    // to happen before new data is set.
    EmptyClipboard();
    // On success the memory belongs to the system and must not be freed here; after a failure it
    // is still the program's.
    if (SetClipboardData(CF_UNICODETEXT, data) == nullptr) {
        GlobalFree(data);
    }
    CloseClipboard();
}

}  // namespace ui

namespace {
// The first application object constructed and still alive; AfxGetApp, the default caption and
// AfxWinMain work with it.
CWinApp* g_app = nullptr;
}  // namespace

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName) {
    if (g_app == nullptr) {
        g_app = this;
    }
}

CWinApp::~CWinApp() {
    if (g_app == this) {
        g_app = nullptr;
    }
}

HICON CWinApp::LoadIcon(UINT resourceId) const {
    return reinterpret_cast<HICON>(
        LoadIconW(ui::detail::ProgramInstance(), MAKEINTRESOURCEW(resourceId)));
}

CWinApp* AfxGetApp() {
    return g_app;
}

std::string AfxGetAppName() {
    if (g_app != nullptr && g_app->m_pszAppName != nullptr) {
        return g_app->m_pszAppName;
    }
    // The program file's name without its extension.
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    // Without a separator find_last_of gives npos, and npos + 1 is 0, which keeps the whole name.
    name = name.substr(name.find_last_of(L"\\/") + 1);
    // Cut at the last dot: "C:\tools\demo.x.exe" gives "demo.x". Without a dot the name stays
    // whole.
    return Narrow(name.substr(0, name.rfind(L'.')));
}

int AfxMessageBox(const std::string& text) {
    // The dialog the user is in comes before the main window, so that the box lies above it and
    // blocks it.
    CWnd* owner = ui::detail::InnermostModalDialog();
    if (owner == nullptr && g_app != nullptr) {
        owner = g_app->m_pMainWnd;
    }
    return ui::ShowMessageBox(text, nullptr, owner, true);
}

int AfxWinMain(int /*argc*/, char* /*argv*/[]) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    // Registers the window classes of the common controls, which must be there before InitInstance
    // creates a window that uses them.
    InitCommonControlsEx(&controls);
    if (g_app == nullptr) {
        return 0;
    }
    // Chosen before InitInstance, because texts are translated at the moment they are set, and
    // those already shown are not changed here.
    if (const ui::Language language = ui::DesktopLanguage(); !ui::SetWindowLanguage(language)) {
        ui::detail::ReportFault(
            "no translation of the window into the desktop's language: the texts stay Chinese");
    }
    g_app->m_loopResult = 0;
    // False skips the message loop, as for a program that has done its work in a modal dialog;
    // ExitInstance runs in both cases and gives the exit code.
    if (g_app->InitInstance()) {
        MSG message{};
        // GetMessageW gives 0 for WM_QUIT and -1 for an error, and the comparison ends the loop on
        // both.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // For WM_QUIT this is the exit code given to PostQuitMessage. It is stored before
        // ExitInstance is called.
        g_app->m_loopResult = static_cast<int>(message.wParam);
    }
    return g_app->ExitInstance();
}
