// An edit that shapes typing itself (CEdit::ShapesTyping, the hex box) on the Windows edit
// control: the control is subclassed, and its key, character, clipboard and context-menu messages
// go to the object instead of to the control's own procedure. The control keeps moving the caret
// and the selection; it never types, deletes, cuts, pastes or undoes by itself.
#include "ui/win32/win32_internal.h"

namespace ui::detail {
namespace {

// Two window properties tie a control to this code: this one holds the address of the CEdit
// object, the other the window procedure the control had before RouteTyping.
constexpr wchar_t kEditProperty[] = L"VarnokEdit";
constexpr wchar_t kProcedureProperty[] = L"VarnokEditProcedure";

// The values start at 1 because TrackPopupMenu with TPM_RETURNCMD gives 0 when the menu is closed
// without a choice.
enum MenuCommand : UINT_PTR { kCopy = 1, kPaste = 2, kSelectAll = 3 };

// GetKeyState sets the high bit while the key is down; the low bit is the toggle state and is
// masked out.
bool Down(int key) {
    return (GetKeyState(key) & 0x8000) != 0;
}

// With nothing selected the clipboard keeps what it held.
void CopySelection(const CEdit& edit) {
    const std::u16string selected = Backend::State(edit).SelectedText();
    if (!selected.empty()) {
        SetClipboardText(Utf16ToUtf8(selected));
    }
}

// The edit menu without the entries that would break what the box shapes (undo, cut, delete);
// its Paste goes to the box like Ctrl+V.
void ShowContextMenu(CEdit& edit, HWND window, LPARAM at) {
    // The position is two signed 16-bit halves. The casts to short keep negative screen
    // coordinates, as on a monitor left of the primary one: 0xFFF6 becomes -10, not 65526.
    POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    // A menu asked for from the keyboard comes with -1 instead of a position, so it opens at the
    // middle of the control: edges at 100 and 300 give x = 200.
    if (at == -1) {
        RECT r{};
        GetWindowRect(window, &r);
        point = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    int start = 0;
    int end = 0;
    edit.GetSel(start, end);
    const HMENU menu = CreatePopupMenu();
    if (menu == nullptr) {
        return;
    }
    AppendMenuW(menu, MF_STRING | (start != end ? 0 : MF_GRAYED), kCopy, L"&Copy\tCtrl+C");
    AppendMenuW(menu, MF_STRING | (IsClipboardFormatAvailable(CF_UNICODETEXT) ? 0 : MF_GRAYED),
                kPaste, L"&Paste\tCtrl+V");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING | (edit.GetWindowTextLength() > 0 ? 0 : MF_GRAYED), kSelectAll,
                L"Select All\tCtrl+A");
    // TPM_RETURNCMD hands the choice back here, so no WM_COMMAND has to find its way through the
    // parent window.
    const auto chosen =
        static_cast<UINT_PTR>(TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD,
                                             point.x, point.y, 0, window, nullptr));
    DestroyMenu(menu);
    switch (chosen) {
        case kCopy:
            CopySelection(edit);
            break;
        case kPaste:
            Backend::Paste(edit);
            break;
        case kSelectAll:
            edit.SetSel(0, -1);
            break;
        default:
            break;
    }
}

LRESULT CALLBACK EditProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* edit = static_cast<CEdit*>(GetPropW(window, kEditProperty));
    // Read before the switch, because WM_NCDESTROY removes the property and still has to call the
    // procedure afterwards.
    const auto original = reinterpret_cast<WNDPROC>(GetPropW(window, kProcedureProperty));
    if (original == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (edit == nullptr) {
        return CallWindowProcW(original, window, message, wParam, lParam);
    }
    switch (message) {
        case WM_KEYDOWN: {
            const auto key = static_cast<UINT>(wParam);
            // False from the object means the key is dealt with, and the control must not act on
            // it as well.
            if (!Backend::KeyDown(*edit, key)) {
                return 0;
            }
            if (key == VK_INSERT) {
                // The control would paste or copy by itself, past WM_PASTE.
                const bool shift = Down(VK_SHIFT);
                const bool control = Down(VK_CONTROL);
                if (shift && !control) {
                    Backend::Paste(*edit);
                } else if (control && !shift) {
                    CopySelection(*edit);
                }
                return 0;
            }
            return CallWindowProcW(original, window, message, wParam, lParam);
        }
        case WM_KEYUP:
            if (!Backend::KeyUp(*edit, static_cast<UINT>(wParam))) {
                return 0;
            }
            return CallWindowProcW(original, window, message, wParam, lParam);
        // Control characters come this way too: Backspace arrives as 8 and Ctrl+V as 22, so the
        // object decides about them and the control sees none.
        case WM_CHAR:
            Backend::Char(*edit, static_cast<UINT>(wParam));
            return 0;
        case WM_SYSKEYDOWN:
            if (wParam == VK_BACK) {
                return 0;  // Alt+Backspace would be undo, which the box does not keep
            }
            return CallWindowProcW(original, window, message, wParam, lParam);
        // TranslateMessage makes this message from the same Alt+Backspace key press, so it is
        // stopped here as well.
        case WM_SYSCHAR:
            if (wParam == VK_BACK) {
                return 0;
            }
            return CallWindowProcW(original, window, message, wParam, lParam);
        case WM_PASTE:
            Backend::Paste(*edit);
            return 0;
        case WM_COPY:
            CopySelection(*edit);
            return 0;
        // Swallowed, since the control would change its text by itself on these, the input
        // method's messages included.
        case WM_CUT:
        case WM_CLEAR:
        case WM_UNDO:
        case EM_UNDO:
        case WM_IME_CHAR:
        case WM_IME_COMPOSITION:
        case WM_IME_STARTCOMPOSITION:
            return 0;
        case WM_CONTEXTMENU:
            ShowContextMenu(*edit, window, lParam);
            return 0;
        // The last message a window gets: the control's procedure is put back and the properties
        // are removed while the handle is still valid.
        case WM_NCDESTROY: {
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
            RemovePropW(window, kEditProperty);
            RemovePropW(window, kProcedureProperty);
            return CallWindowProcW(original, window, message, wParam, lParam);
        }
        default:
            return CallWindowProcW(original, window, message, wParam, lParam);
    }
}

}  // namespace

// On a window already routed, just the object is exchanged. Subclassing it again would store
// EditProcedure as its own original, and passing a message on would recurse without end.
void RouteTyping(CEdit& edit, HWND window) {
    if (GetPropW(window, kProcedureProperty) != nullptr) {
        SetPropW(window, kEditProperty, &edit);
        return;
    }
    const auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    // Both properties are in place before the procedure is exchanged, so that its first message
    // finds them.
    SetPropW(window, kEditProperty, &edit);
    SetPropW(window, kProcedureProperty, reinterpret_cast<HANDLE>(original));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProcedure));
}

// Called from the destructor of CEdit, so that the window keeps no pointer to a dead object.
// Nothing happens when another object has taken the window over, because the property then holds a
// different address.
void StopRoutingTyping(CEdit& edit) {
    const HWND window = edit.GetSafeHwnd();
    if (window == nullptr || !IsWindow(window) || GetPropW(window, kEditProperty) != &edit) {
        return;
    }
    const auto original = reinterpret_cast<WNDPROC>(GetPropW(window, kProcedureProperty));
    if (original != nullptr) {
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    }
    RemovePropW(window, kEditProperty);
    RemovePropW(window, kProcedureProperty);
}

}  // namespace ui::detail
