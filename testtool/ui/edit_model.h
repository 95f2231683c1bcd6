// The text, selection and text limit of one edit control, with the operations that the Windows
// edit control gives on them. No window and no Qt: the hex box's typing rules run on this model,
// and the Qt edit boxes of the window layer read their state into it and write it back.
//
// Positions count UTF-16 code units of the text as the program sees it: one for every Latin or
// Chinese character, and two for a line break, which the program writes as "\r\n".
#ifndef VARNOK_UI_EDIT_MODEL_H
#define VARNOK_UI_EDIT_MODEL_H

#include <string>
#include <string_view>
#include <utility>

namespace ui {

// Text limit of a new edit control, in characters.
inline constexpr int kDefaultEditLimit = 32767;
// The largest text limit; SetLimitText with 0 or anything larger gives it.
inline constexpr int kLargestEditLimit = 0x7FFFFFFE;

struct EditState {
    std::u16string text;
    int anchor = 0;  // where the selection began: 0 .. text length
    int caret = 0;   // where the caret stands, the other end of the selection: 0 .. text length
    int limit = kDefaultEditLimit;  // what typing and ReplaceSel may fill: 1 .. kLargestEditLimit

    // EM_GETSEL: the selection as (start, end), start <= end, both within the text.
    std::pair<int, int> GetSel() const;

    // EM_SETSEL. A start of -1 removes the selection and leaves the caret where it is. Otherwise
    // both ends are read as unsigned numbers and cut to the text length, so (0, -1) selects the
    // whole text and a range past the end collapses to the caret at the end. The caret goes to
    // `end`.
    void SetSel(int start, int end);

    // EM_REPLACESEL, and what a typed character does: the selection is replaced by `insert`, the
    // caret stands after it. When the result would pass the limit, only as much of `insert` is
    // taken as fits; when nothing of a non-empty `insert` fits, nothing changes at all (the
    // control refuses a typed character at its limit). Returns true when all of `insert` went in.
    bool ReplaceSel(std::u16string_view insert);

    // WM_SETTEXT: the whole text, whatever the limit; the caret goes to the start.
    void SetText(std::u16string_view newText);

    // EM_LIMITTEXT: 0, or anything above kLargestEditLimit, gives kLargestEditLimit. The text
    // already there is kept even when it is longer.
    void SetLimitText(unsigned int maxChars);

    // Backspace (WM_CHAR 8): deletes the selection, or else the character before the caret
    // ("\r\n" as one); at position 0 with nothing selected nothing happens.
    void Backspace();

    // The selected text (empty when nothing is selected).
    std::u16string SelectedText() const;
};

// Multi-line widgets hold "\n" where the program writes "\r\n". These convert texts and
// positions between the two; a position between '\r' and '\n' maps to the widget's line break.
std::u16string ToWidgetText(std::u16string_view programText);
std::u16string FromWidgetText(std::u16string_view widgetText);
int ToWidgetPosition(std::u16string_view programText, int position);
int FromWidgetPosition(std::u16string_view widgetText, int position);

// UTF-8 and UTF-16, the program's texts and the edit model's. A byte that does not belong to a
// well-formed UTF-8 sequence, and a lone surrogate, become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace ui

#endif
