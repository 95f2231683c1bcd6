/*
 * Connects the hex rules to a real edit control. Each typing or paste handler takes a copy of the
 * control's state, lets the hex_typing functions change it together with the program-wide mark and
 * phase, and writes it back. SetBytes and GetBytes bypass the typing rules and leave that shared
 * state alone.
 */
#include "hexedit.h"

namespace {

// Holds references, so changes made through it land in the globals.
HexShared ProgramShared() {
    return HexShared{HexGrowthMark, HexSpacingPhase};
}

}  // namespace

void CHexEdit::SetMaxBytes(int n) {
    // 3n - 1 as the 32-bit count the edit control takes (n = 0 gives the largest limit).
    SetLimitText(static_cast<UINT>(static_cast<long long>(n) * 3 - 1));
}

char CHexEdit::SetSeparator(char separator) {
    const char previous = m_separator;
    m_separator = separator;
    return previous;
}

void CHexEdit::SetForwardOrder(unsigned char flag) {
    m_forwardOrder = flag;
}

BOOL CHexEdit::SetBytes(const unsigned char* data, int n) {
    if (n < 0 || (data == nullptr && n > 0)) {
        return FALSE;
    }
    // Uses the separator and order flag as they are now; changing either later does not redraw the
    // text.
    SetWindowText(ui::Utf16ToUtf8(HexFormat(data, n, m_forwardOrder != 0, m_separator)));
    return TRUE;
}

BOOL CHexEdit::GetBytes(unsigned char* out, int n) {
    if (n < 0 || (out == nullptr && n > 0)) {
        return FALSE;
    }
    HexParse(ui::Utf8ToUtf16(GetWindowText()), out, n, m_forwardOrder != 0);
    return TRUE;
}

void CHexEdit::OnChar(UINT nChar, UINT /*nRepCnt*/, UINT /*nFlags*/) {
    if (GetSafeHwnd() == nullptr) {
        return;
    }
    ui::EditState state = GetEditState();
    const HexCharEffect effect = HexOnChar(state, ProgramShared(), nChar);
    // Written back before the copy or paste below, since both read the control's state afresh.
    SetEditState(state);
    if (nChar == 1) {
        ScrollCaret();
    }
    if (effect == HexCharEffect::Copy) {
        CopySelection();
    } else if (effect == HexCharEffect::Paste) {
        OnPaste(0, 0);
    }
}

// Delete would pull later characters out of their group positions.
BOOL CHexEdit::OnKeyDown(UINT nChar, UINT /*nRepCnt*/, UINT /*nFlags*/) {
    return HexKeyPasses(nChar) ? TRUE : FALSE;
}

BOOL CHexEdit::OnKeyUp(UINT nChar, UINT /*nRepCnt*/, UINT /*nFlags*/) {
    return HexKeyPasses(nChar) ? TRUE : FALSE;
}

LRESULT CHexEdit::OnPaste(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    std::string text;
    if (GetSafeHwnd() == nullptr || !ui::GetClipboardText(text)) {
        return TRUE;
    }
    ui::EditState state = GetEditState();
    HexOnPaste(state, ProgramShared(), ui::Utf8ToUtf16(text));
    // Stored once, after the whole text has been typed into the copy.
    SetEditState(state);
    return TRUE;
}

void CHexEdit::CopySelection() {
    const std::u16string selected = GetEditState().SelectedText();
    // With nothing selected the clipboard keeps its content.
    if (!selected.empty()) {
        ui::SetClipboardText(ui::Utf16ToUtf8(selected));
    }
}
