// Dialogs on the Windows API: the window built by the dialog manager from the program's dialog
// resource of the template's number (DialogBoxParamW), its controls by id, the combo boxes' items
// from the template, the message map, window timers, the system menu and popup menus, painting,
// and the Open and Save As dialogs.
#include "ui/win32/win32_internal.h"

#include <commdlg.h>

#include <algorithm>

using ui::detail::DialogParts;
using ui::detail::HandleOf;
using ui::detail::Wide;

namespace ui::detail {
namespace {

std::vector<CDialog*> g_modalDialogs;

constexpr wchar_t kDialogProperty[] = L"VarnokDialog";

// The object GetDlgItem gives for a control nobody bound.
std::unique_ptr<CWnd> ObjectFor(Kind kind) {
    // The class matters later: GetEdit, GetComboBox and the like use dynamic_cast, so a label,
    // which gets a plain CWnd here, yields null from them.
    switch (kind) {
        case Kind::PushButton:
        case Kind::CheckBox:
            return std::make_unique<CButton>();
        case Kind::Edit:
            return std::make_unique<CEdit>();
        case Kind::ComboBox:
            return std::make_unique<CComboBox>();
        case Kind::ListBox:
            return std::make_unique<CListBox>();
        default:
            return std::make_unique<CWnd>();
    }
}

// Tells for which kinds BuildParts replaces the window text by a translation. Edit fields and
// lists are left out, as their text is content and not a caption.
bool ShowsText(Kind kind) {
    switch (kind) {
        case Kind::PushButton:
        case Kind::CheckBox:
        case Kind::GroupBox:
        case Kind::Label:
            return true;
        default:
            return false;
    }
}

// The combo box's tool tip over its closed box: the selected item's.
LRESULT ToolTipText(DialogParts& parts, NMTTDISPINFOW& info) {
    // Static because the tool tip control reads the text through the pointer after this function
    // has returned. The next request overwrites it.
    static std::wstring text;
    text.clear();
    // The tools are registered with TTF_IDISHWND, so the id in the notification is the window
    // under the mouse: the combo box or its inner field.
    const auto window = reinterpret_cast<HWND>(info.hdr.idFrom);
    for (const DialogControl& control : parts.controls) {
        if (control.window == window ||
            (control.window != nullptr && IsChild(control.window, window))) {
            const LRESULT selected = SendMessageW(control.window, CB_GETCURSEL, 0, 0);
            // CB_GETCURSEL gives -1 when nothing is selected; that, or an item beyond the list of
            // tips, leaves the text empty, and no tip appears.
            if (selected >= 0 && static_cast<std::size_t>(selected) < control.tips.size()) {
                text = Wide(control.tips[static_cast<std::size_t>(selected)]);
            }
        }
    }
    info.lpszText = text.data();
    return 0;
}

void AddToolTips(DialogParts& parts) {
    for (const DialogControl& control : parts.controls) {
        if (control.kind != Kind::ComboBox || control.window == nullptr) {
            continue;
        }
        // One tool tip window serves the whole dialog and is made only when the first combo box
        // turns up. If it cannot be made, the dialog works without tips.
        if (parts.toolTip == nullptr) {
            parts.toolTip = CreateWindowExW(
                0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                CW_USEDEFAULT, CW_USEDEFAULT, parts.window, nullptr, ProgramInstance(), nullptr);
            if (parts.toolTip == nullptr) {
                return;
            }
        }
        // The closed box's field is a child window of its own: both show the tip.
        for (HWND part : {control.window, GetWindow(control.window, GW_CHILD)}) {
            if (part == nullptr) {
                continue;
            }
            TOOLINFOW tool{};
            tool.cbSize = sizeof tool;
            // TTF_SUBCLASS lets the tool tip watch the mouse messages of the part itself, so the
            // dialog need not relay them.
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            tool.hwnd = parts.window;
            tool.uId = reinterpret_cast<UINT_PTR>(part);
            // The text is asked for by TTN_GETDISPINFOW when the tip is needed, so it follows the
            // current selection; DialogProcedure answers through ToolTipText.
            tool.lpszText = LPSTR_TEXTCALLBACKW;
            SendMessageW(parts.toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }
}

// What WM_INITDIALOG does before the program's OnInitDialog: the controls in template order
// (each template entry made one child window, in that order), the combo boxes' items, the texts
// in the window's language.
void BuildParts(CDialog& dialog, DialogParts& parts, HWND window) {
    const DialogTemplate& t = dialog.Template();
    parts.window = window;
    // Four horizontal and eight vertical dialog units equal one base unit each way, so the mapped
    // corner is the base units themselves. With a font whose base units are 8 by 16 pixels, {4, 8}
    // becomes {8, 16}.
    RECT units{0, 0, 4, 8};
    MapDialogRect(window, &units);
    parts.units = {units.right, units.bottom};
    // In Chinese the caption and control texts stay as the resource has them. Combo box items go
    // through Translated in either case, because they are added here from the template.
    const bool translate = WindowLanguage() != Language::Chinese;
    if (translate) {
        SetWindowTextW(window, Wide(Translated(t.caption)).c_str());
    }
    // Windows and template entries are matched by position alone, not by id. A resource whose
    // order differs from the template would therefore attach objects to the wrong windows.
    HWND child = GetWindow(window, GW_CHILD);
    for (const ControlTemplate& item : t.controls) {
        DialogControl control;
        control.id = item.id;
        control.kind = item.kind;
        control.window = child;
        // Moves on before the control is examined, so entries without an id also use up their
        // window. Once the children run out, the remaining entries get null.
        if (child != nullptr) {
            child = GetWindow(child, GW_HWNDNEXT);
        }
        if (control.window == nullptr) {
            ReportFault("dialog %d: the resource has fewer controls than the template",
                        t.resourceId);
        } else {
            if (item.kind == Kind::ComboBox) {
                for (const std::string& entry : item.items) {
                    SendMessageW(control.window, CB_ADDSTRING, 0,
                                 reinterpret_cast<LPARAM>(Wide(Translated(entry)).c_str()));
                }
            }
            if (translate && ShowsText(item.kind) && !item.text.empty()) {
                SetWindowTextW(control.window, Wide(Translated(item.text)).c_str());
            }
            if (item.id != kNoId) {
                control.object = ObjectFor(item.kind);
                DialogParts::Attach(*control.object, control.window, item.id, nullptr);
            }
        }
        // Stored even when the window is missing, so the list keeps one entry per template
        // control; users of the list have to check for a null window.
        parts.controls.push_back(std::move(control));
    }
    AddToolTips(parts);
    // The system menu belongs to the window, which destroys it, so the object only refers to it.
    DialogParts::SetMenu(parts.systemMenu, GetSystemMenu(window, FALSE), false);
}

// The program's object of the control `window` (or of the control it belongs to: a combo box's
// field), and whether that control has a context menu of its own.
CWnd* ObjectOfControl(CDialog& dialog, DialogParts& parts, HWND window, bool* hasOwnMenu) {
    for (const DialogControl& control : parts.controls) {
        if (control.id == kNoId || control.window == nullptr) {
            continue;
        }
        // The message may name an inner window: a click in a combo box's field gives the field's
        // handle, which IsChild traces back to the combo box.
        if (control.window == window || IsChild(control.window, window)) {
            *hasOwnMenu = control.kind == Kind::Edit || control.kind == Kind::ComboBox;
            return dialog.GetDlgItem(control.id);
        }
    }
    return nullptr;
}

// True when the window is a picture with the Notify style and an id. The style is read from the
// template and the window from the parts, with the id linking the two.
bool IsNotifyingPicture(const DialogParts& parts, const CDialog& dialog, HWND window) {
    for (const ControlTemplate& item : dialog.Template().controls) {
        if (item.kind != Kind::Picture || !(item.style & Style::Notify) || item.id == kNoId) {
            continue;
        }
        for (const DialogControl& control : parts.controls) {
            if (control.id == item.id && control.window == window) {
                return true;
            }
        }
    }
    return false;
}

// Runs a handler for window message `message` with CWnd::Default at hand: true when the handler
// asked for the default processing.
template <class Handler>
bool HandleWithDefault(DialogParts& parts, UINT message, WPARAM wParam, LPARAM lParam,
                       Handler handler) {
    // Handlers nest: one that opens a menu or another modal loop lets further messages reach the
    // same dialog. The outer message and its default request are saved here and put back
    // afterwards, so that a Default call later in the outer handler still refers to its own
    // message.
    const UINT outerMessage = parts.message;
    const WPARAM outerW = parts.wParam;
    const LPARAM outerL = parts.lParam;
    const bool outerDefault = parts.defaultRequested;
    parts.message = message;
    parts.wParam = wParam;
    parts.lParam = lParam;
    parts.defaultRequested = false;
    handler();
    const bool wantsDefault = parts.defaultRequested;
    parts.message = outerMessage;
    parts.wParam = outerW;
    parts.lParam = outerL;
    parts.defaultRequested = outerDefault;
    return wantsDefault;
}

INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        // Stored before the parts are built, because filling and renaming controls can already
        // send notifications here. Messages that arrive before WM_INITDIALOG find no property and
        // are left to the dialog manager.
        SetPropW(window, kDialogProperty, dialog);
        DialogParts& parts = *Backend::Parts(*dialog);
        // Attached before OnInitDialog can run, so the program's code finds a valid window and its
        // controls there.
        DialogParts::Attach(*dialog, window, -1, nullptr);
        BuildParts(*dialog, parts, window);
        const BOOL focusFirst = Backend::InitDialog(*dialog);
        // The dialog manager gives the focus to the first tab stop when the result is TRUE.
        return focusFirst;
    }
    CDialog* dialog = DialogOf(window);
    if (dialog == nullptr) {
        return FALSE;
    }
    DialogParts& parts = *Backend::Parts(*dialog);
    switch (message) {
        case WM_COMMAND:
            // The low word is the control or command id and the high word the notification code;
            // commands from Enter and Esc arrive the same way, with code 0.
            Backend::Notify(*dialog, LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_TIMER:
            Backend::Timer(*dialog, wParam);
            return TRUE;
        case WM_SYSCOMMAND:
            // The result is inverted on purpose: FALSE tells the dialog manager to do its own
            // processing, which is what a handler asked for by calling Default.
            return HandleWithDefault(
                       parts, message, wParam, lParam,
                       [&] { Backend::SysCommand(*dialog, static_cast<UINT>(wParam), lParam); })
                       ? FALSE
                       : TRUE;
        case WM_PAINT: {
            // Set around the handler only, so the flag is true just while WM_PAINT is being
            // handled.
            parts.painting = true;
            const bool wantsDefault =
                HandleWithDefault(parts, message, wParam, lParam, [&] { Backend::Paint(*dialog); });
            parts.painting = false;
            return wantsDefault ? FALSE : TRUE;
        }
        case WM_QUERYDRAGICON:
            // One of the few messages whose answer a dialog procedure returns directly instead of
            // through DWLP_MSGRESULT.
            return reinterpret_cast<INT_PTR>(Backend::DragIcon(*dialog));
        case WM_CONTEXTMENU: {
            const auto target = reinterpret_cast<HWND>(wParam);
            bool hasOwnMenu = false;
            CWnd* object = ObjectOfControl(*dialog, parts, target, &hasOwnMenu);
            // Edit fields and combo boxes keep the menu Windows gives their text; a place without
            // an object has nothing to offer. FALSE leaves the message to the default processing.
            if (object == nullptr || hasOwnMenu) {
                return FALSE;
            }
            // The halves are signed: on a monitor left of the primary one x may be 0xFF9C, which
            // must be read as -100 and not as 65436.
            POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            if (lParam == -1) {
                // From the keyboard: the control's middle.
                RECT r{};
                GetWindowRect(target, &r);
                at = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            }
            Backend::ContextMenu(*dialog, object, CPoint{at.x, at.y});
            return TRUE;
        }
        case WM_SETCURSOR:
            if (IsNotifyingPicture(parts, *dialog, reinterpret_cast<HWND>(wParam))) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                // For this message the dialog manager takes the real answer from DWLP_MSGRESULT.
                // Without TRUE there, the default processing could set the cursor back to the
                // arrow.
                SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            return FALSE;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header->hwndFrom == parts.toolTip && header->code == TTN_GETDISPINFOW) {
                ToolTipText(parts, *reinterpret_cast<NMTTDISPINFOW*>(lParam));
                return TRUE;
            }
            return FALSE;
        }
        case WM_NCDESTROY:
            // Properties have to be removed before the window is gone, and this is its last
            // message. From here on DialogOf no longer finds the object.
            RemovePropW(window, kDialogProperty);
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

// Does nothing for null or for an object that is not an edit field, since dynamic_cast gives null
// for both.
void StopTypingOf(CWnd* object) {
    if (auto* edit = dynamic_cast<CEdit*>(object)) {
        StopRoutingTyping(*edit);
    }
}

CDialog* DialogOf(HWND window) {
    return window != nullptr ? static_cast<CDialog*>(GetPropW(window, kDialogProperty)) : nullptr;
}

CDialog* InnermostModalDialog() {
    return g_modalDialogs.empty() ? nullptr : g_modalDialogs.back();
}

HWND CurrentOwner() {
    // A modal dialog whose window does not exist yet is passed over in favour of the main window;
    // with neither, null is returned and the new window has no owner.
    if (CDialog* dialog = InnermostModalDialog(); dialog != nullptr && dialog->GetSafeHwnd()) {
        return dialog->GetSafeHwnd();
    }
    if (AfxGetApp() != nullptr && AfxGetApp()->m_pMainWnd != nullptr) {
        return AfxGetApp()->m_pMainWnd->GetSafeHwnd();
    }
    return nullptr;
}

}  // namespace ui::detail

// ---- CMenu --------------------------------------------------------------------------------------

CMenu::~CMenu() {
    // A menu that is merely referred to, such as the dialog's system menu, is left to its window.
    if (m_owned && m_hMenu != nullptr) {
        DestroyMenu(m_hMenu);
    }
}

BOOL CMenu::CreatePopupMenu() {
    if (m_hMenu != nullptr) {
        return FALSE;
    }
    m_hMenu = ::CreatePopupMenu();
    m_owned = m_hMenu != nullptr;
    return m_hMenu != nullptr ? TRUE : FALSE;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const char* text) {
    if (m_hMenu == nullptr) {
        return FALSE;
    }
    if (flags & MF_SEPARATOR) {
        return AppendMenuW(m_hMenu, MF_SEPARATOR, 0, nullptr);
    }
    const std::wstring shown = Wide(ui::Translated(text != nullptr ? text : ""));
    // Just the grayed flag gets through, as MF_STRING is zero; a flag such as MF_CHECKED is
    // dropped. The text is translated here, so callers pass the untranslated one.
    return AppendMenuW(m_hMenu, flags & (MF_STRING | MF_GRAYED), id, shown.c_str());
}

int CMenu::GetMenuItemCount() const {
    return m_hMenu != nullptr ? ::GetMenuItemCount(m_hMenu) : -1;
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner) {
    if (m_hMenu == nullptr || !m_owned) {
        return FALSE;
    }
    HWND window = HandleOf(owner);
    if (window == nullptr) {
        window = ui::detail::CurrentOwner();
    }
    const auto chosen = static_cast<UINT_PTR>(
        ::TrackPopupMenu(m_hMenu, (flags & (TPM_LEFTALIGN | TPM_RIGHTBUTTON)) | TPM_RETURNCMD, x, y,
                         0, window, nullptr));
    // The caller asked for the id itself, so no command is sent to the dialog.
    if (flags & TPM_RETURNCMD) {
        return static_cast<BOOL>(chosen);
    }
    if (chosen == 0) {
        return FALSE;
    }
    // Sent after the menu has closed, as the framework posts the command.
    if (auto* dialog = dynamic_cast<CDialog*>(owner)) {
        ui::detail::Backend::Notify(*dialog, static_cast<int>(chosen), CN_COMMAND);
    }
    return TRUE;
}

// ---- CDialog ------------------------------------------------------------------------------------

CDialog::CDialog(ui::DialogTemplate dialogTemplate)
    : m_template(std::move(dialogTemplate)), m_parts(std::make_unique<DialogParts>()) {}

CDialog::~CDialog() {
    // The window goes first, while the object's parts still exist; messages sent during
    // destruction still find the dialog through its property. Taking it off the list then keeps
    // CurrentOwner from meeting a dead pointer.
    DestroyWindow();
    auto& modal = ui::detail::g_modalDialogs;
    modal.erase(std::remove(modal.begin(), modal.end(), this), modal.end());
}

bool CDialog::BuildWindow() {
    return m_parts->window != nullptr;
}

void CDialog::DestroyWindow() {
    for (auto& [id, object] : m_parts->bound) {
        ui::detail::StopTypingOf(object);
        DialogParts::Detach(*object);
    }
    m_parts->bound.clear();
    m_parts->controls.clear();
    DialogParts::SetMenu(m_parts->systemMenu, nullptr, false);
    if (m_parts->toolTip != nullptr) {
        ::DestroyWindow(m_parts->toolTip);
        m_parts->toolTip = nullptr;
    }
    // A modal window is destroyed by the dialog manager, so only a modeless one is destroyed here.
    if (m_parts->window != nullptr && !m_parts->modal) {
        ::DestroyWindow(m_parts->window);
    }
    m_parts->window = nullptr;
    DialogParts::Detach(*this);
}

INT_PTR CDialog::DoModal() {
    auto& modal = ui::detail::g_modalDialogs;
    // Taken before this dialog joins the list. Afterwards the innermost entry would be this
    // dialog, still without a window, and a nested dialog would get the main window as its owner
    // instead of the dialog that opened it.
    const HWND owner = ui::detail::CurrentOwner();
    modal.push_back(this);
    m_parts->modal = true;
    m_parts->ended = false;
    m_parts->endResult = 0;
    const INT_PTR result =
        DialogBoxParamW(ui::detail::ProgramInstance(), MAKEINTRESOURCEW(m_template.resourceId),
                        owner, ui::detail::DialogProcedure, reinterpret_cast<LPARAM>(this));
    modal.erase(std::remove(modal.begin(), modal.end(), this), modal.end());
    // The window is gone: the dialog manager destroyed it when the loop ended.
    DestroyWindow();
    // Reset only after DestroyWindow, which reads the flag to know that the window is not its to
    // destroy.
    m_parts->modal = false;
    return result;
}

BOOL CDialog::Create() {
    m_parts->modal = false;
    // Returns once the window is built, with OnInitDialog already run inside the call; the
    // program's own event loop serves it from then on.
    const HWND window = CreateDialogParamW(
        ui::detail::ProgramInstance(), MAKEINTRESOURCEW(m_template.resourceId),
        ui::detail::CurrentOwner(), ui::detail::DialogProcedure, reinterpret_cast<LPARAM>(this));
    if (window == nullptr) {
        return FALSE;
    }
    ShowWindow(window, SW_SHOW);
    return TRUE;
}

// Safe to call without a window: the result is merely recorded. A modal dialog leaves its loop and
// DoModal returns the result, while a modeless one is only hidden and keeps its window and
// controls.
void CDialog::EndDialog(int result) {
    m_parts->ended = true;
    m_parts->endResult = result;
    if (m_parts->window == nullptr) {
        return;
    }
    if (m_parts->modal) {
        ::EndDialog(m_parts->window, result);
    } else {
        ShowWindow(m_parts->window, SW_HIDE);
    }
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    if (m_parts->window == nullptr) {
        return FALSE;
    }
    // One DoDataExchange serves both directions: TRUE reads the controls into the program's
    // variables and checks them, FALSE fills the controls. FALSE is returned if the exchange
    // failed or there is no window.
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return exchange.Failed() ? FALSE : TRUE;
}

CWnd* CDialog::GetDlgItem(int id) {
    if (const auto it = m_parts->bound.find(id); it != m_parts->bound.end()) {
        return it->second;
    }
    for (const auto& control : m_parts->controls) {
        if (control.id == id && control.object && control.window != nullptr) {
            return control.object.get();
        }
    }
    return nullptr;
}

CEdit* CDialog::GetEdit(int id) {
    return dynamic_cast<CEdit*>(GetDlgItem(id));
}
CComboBox* CDialog::GetComboBox(int id) {
    return dynamic_cast<CComboBox*>(GetDlgItem(id));
}
CListBox* CDialog::GetListBox(int id) {
    return dynamic_cast<CListBox*>(GetDlgItem(id));
}
CButton* CDialog::GetButton(int id) {
    return dynamic_cast<CButton*>(GetDlgItem(id));
}

UINT_PTR CDialog::SetTimer(UINT_PTR id, UINT elapseMs) {
    if (m_parts->window == nullptr) {
        return 0;
    }
    // The Windows timer's bounds: at least 10 ms, at most 0x7FFFFFFF ms.
    const UINT period = std::clamp<UINT>(elapseMs, 10u, 0x7FFFFFFFu);
    return ::SetTimer(m_parts->window, id, period, nullptr) != 0 ? id : 0;
}

BOOL CDialog::KillTimer(UINT_PTR id) {
    return m_parts->window != nullptr ? ::KillTimer(m_parts->window, id) : FALSE;
}

CMenu* CDialog::GetSystemMenu(BOOL /*revert*/) {
    return m_parts->window != nullptr ? &m_parts->systemMenu : nullptr;
}

void CDialog::SetIcon(HICON icon, BOOL bigIcon) {
    if (m_parts->window != nullptr && icon != nullptr) {
        SendMessageW(m_parts->window, WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL,
                     reinterpret_cast<LPARAM>(icon));
    }
}

ui::BaseUnits CDialog::GetBaseUnits() const {
    return m_parts->units;
}

void CDialog::OnSysCommand(UINT /*id*/, LPARAM /*lParam*/) {
    // Close (which ends in OnCancel), move, minimise and the rest: the dialog manager's own.
    Default();
}

void CDialog::OnPaint() {
    Default();
}

HICON CDialog::OnQueryDragIcon() {
    return nullptr;
}

BOOL CWnd::SubclassDlgItem(int id, CDialog* parent) {
    // An object can be bound to one window at a time, and the dialog's window must already exist,
    // so the usual place for this call is OnInitDialog or the data exchange.
    if (m_hWnd != nullptr || parent == nullptr) {
        return FALSE;
    }
    CWnd* standIn = parent->GetDlgItem(id);
    const HWND window = HandleOf(standIn);
    if (window == nullptr) {
        return FALSE;
    }
    // The object takes over the handle and is entered in the bound list, from which GetDlgItem now
    // answers. The dialog keeps a plain pointer, so the object must stay alive until DestroyWindow
    // has detached it.
    DialogParts::Attach(*this, window, id, parent);
    ui::detail::Backend::Parts(*parent)->bound[id] = this;
    // Typing is routed just for edit fields that shape it; DestroyWindow ends the routing through
    // StopTypingOf.
    if (auto* edit = dynamic_cast<CEdit*>(this);
        edit != nullptr && ui::detail::Backend::ShapesTyping(*edit)) {
        ui::detail::RouteTyping(*edit, window);
    }
    // Called last, so that an override finds the handle and the binding in place.
    PreSubclassWindow();
    return TRUE;
}

void CDialog::Notify(int id, UINT notification) {
    // The first entry that matches both id and notification wins and ends the search. A dialog's
    // own entry for IDOK therefore replaces the call of OnOK below.
    for (const ui::MessageMapEntry& entry : GetMessageMap()) {
        if (entry.id == id && entry.notification == notification && entry.handler != nullptr) {
            (this->*entry.handler)();
            return;
        }
    }
    // The framework's own entries, after the dialog's: the OK and Cancel commands (the buttons,
    // Enter, Esc and the close box).
    if (notification == BN_CLICKED && id == IDOK) {
        OnOK();
    } else if (notification == BN_CLICKED && id == IDCANCEL) {
        OnCancel();
    }
}

// ---- the Open and Save As dialogs ---------------------------------------------------------------

CFileDialog::CFileDialog(BOOL openFileDialog, const char* defaultExt, const char* fileName,
                         UINT flags, const char* filter, CWnd* parentWnd)
    : m_open(openFileDialog != FALSE),
      m_defaultExt(defaultExt != nullptr ? defaultExt : ""),
      m_fileName(fileName != nullptr ? fileName : ""),
      m_flags(flags),
      m_parent(parentWnd) {
    // The framework's "description|patterns|...||" with its descriptions in the window's language.
    std::string text = filter != nullptr ? filter : "";
    // Parts alternate between description and patterns, and only descriptions are translated.
    // "Text|*.txt||" yields "Text" for translation, then "*.txt" unchanged. A part is stored when
    // its bar arrives, so the filter has to end with a bar or its last part is lost.
    std::string part;
    bool description = true;
    for (const char c : text) {
        if (c == '|') {
            m_filter += (description ? ui::Translated(part) : part) + '|';
            part.clear();
            description = !description;
        } else {
            part += c;
        }
    }
}

INT_PTR CFileDialog::DoModal() {
    // Cleared first, so a cancelled dialog does not leave the path of an earlier run.
    m_pathName.clear();
    HWND owner = HandleOf(m_parent);
    if (owner == nullptr) {
        owner = ui::detail::CurrentOwner();
    }
    // The system's filter: the parts separated by zeros instead of '|', two zeros at the end.
    std::wstring filter = Wide(m_filter);
    // Must follow the conversion to wide text. The extra zero closes the list even when the filter
    // ended with a single bar.
    std::replace(filter.begin(), filter.end(), L'|', L'\0');
    filter += L'\0';
    std::wstring name = Wide(m_fileName);
    // The system writes the chosen path over the suggested name in this buffer, so it needs room
    // for a long path: a name of 8 characters still gets 32768. The added zeros also end the
    // suggested name.
    name.resize(std::max<std::size_t>(name.size() + 1, 32768), L'\0');
    const std::wstring extension = Wide(m_defaultExt);
    const std::wstring title = Wide(ui::Translated(m_open ? UI_TEXT("打开") : UI_TEXT("另存为")));

    OPENFILENAMEW request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = owner;
    request.lpstrFilter = m_filter.empty() ? nullptr : filter.c_str();
    request.nFilterIndex = 1;
    request.lpstrFile = name.data();
    request.nMaxFile = static_cast<DWORD>(name.size());
    request.lpstrTitle = title.c_str();
    request.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    // OFN_NOCHANGEDIR keeps the program's current directory, on which relative paths depend, from
    // following the user's browsing.
    request.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (m_open) {
        request.Flags |= OFN_FILEMUSTEXIST;
    } else if (m_flags & OFN_OVERWRITEPROMPT) {
        request.Flags |= OFN_OVERWRITEPROMPT;
    }
    const BOOL chosen = m_open ? GetOpenFileNameW(&request) : GetSaveFileNameW(&request);
    // Cancelling and a failure of the dialog both end here as IDCANCEL, with the path left empty.
    if (!chosen) {
        return IDCANCEL;
    }
    m_pathName = ui::detail::Narrow(request.lpstrFile);
    return m_pathName.empty() ? IDCANCEL : IDOK;
}
