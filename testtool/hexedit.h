// CHexEdit: the edit box in which the bench program shows and takes byte strings, n bytes as n
// groups of two upper-case hex digits separated by a space. Typing keeps that form: only hex
// digits are taken, each digit overwrites the character after the caret, separators are stepped
// over, and typing at the end of a box grows it by a "00" group at a time (hex_typing.h has the
// rules; they run on the control's text, selection and limit).
//
// The dialog's template makes a plain edit; DDX_Control binds a CHexEdit member to it, and from
// then on the box takes the control's typing (CEdit::ShapesTyping): characters go to OnChar, keys
// to OnKeyDown and OnKeyUp, Ctrl+V, Shift+Insert and the menu's Paste to OnPaste.
#ifndef VARNOK_TESTTOOL_HEXEDIT_H
#define VARNOK_TESTTOOL_HEXEDIT_H

#include "hex_typing.h"
#include "ui/framework.h"

class CHexEdit : public CEdit {
public:
    char m_separator = ' ';            // written between groups by SetBytes
    unsigned char m_forwardOrder = 0;  // nonzero: data[0] is the first group; 0: data[n - 1] is

    // Limits the text to 3n - 1 characters, n groups with their separators.
    void SetMaxBytes(int n);
    // Stores the separator; returns the previous one.
    virtual char SetSeparator(char separator);
    // Stores the flag byte as it is.
    void SetForwardOrder(unsigned char flag);
    // Shows n bytes (caret at the start); n = 0 gives an empty text. TRUE; FALSE, changing nothing,
    // when n < 0 or data is null with n > 0.
    BOOL SetBytes(const unsigned char* data, int n);
    // Parses the text into exactly n bytes at out by HexParse's rule (an empty or missing group
    // gives 0). TRUE; FALSE, writing nothing, when n < 0 or out is null with n > 0.
    BOOL GetBytes(unsigned char* out, int n);

protected:
    bool ShapesTyping() const override { return true; }
    // A typed character (see HexOnChar).
    void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    // Key down and up, by Windows virtual-key code: FALSE drops the key (Delete, with any
    // modifier), TRUE lets the control have it.
    BOOL OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    BOOL OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    // Types the clipboard's text through OnChar, character by character; the control's own paste
    // never runs. Returns TRUE.
    LRESULT OnPaste(WPARAM wParam, LPARAM lParam) override;

private:
    void CopySelection();
};

#endif
