// The hex byte box's rules, without a window: the text form of n bytes, the parse back, and the
// typing rules over the edit-control model (ui::EditState). CHexEdit (hexedit.h) runs these on
// its widget's state; tests run them directly.
//
// Text form of n bytes: n groups of two upper-case hex digits with one separator between groups,
// 3n - 1 characters. Group k stands at positions 3k and 3k + 1, the separator at 3k + 2, so a
// caret position p with p % 3 == 2 is a group boundary.
#ifndef VARNOK_TESTTOOL_HEX_TYPING_H
#define VARNOK_TESTTOOL_HEX_TYPING_H

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/edit_model.h"

// Typing state that all hex boxes of the program share.
//
// HexGrowthMark: a caret position. A digit typed with nothing selected and the caret on a group
// boundary at or beyond the mark first appends a " 00" group and raises the mark by 3; Backspace
// lowers it. 0 at start; the main dialog sets it to the length of the APDU box's first text.
extern std::int32_t HexGrowthMark;
// HexSpacingPhase: flipped at the start of every HexAutoSpace run. A digit runs HexAutoSpace once
// before and once after its insertion, so the flag is set in the first run and clear in the
// second. false at start.
extern bool HexSpacingPhase;

// The shared state a typing step works on: the two program-wide values above, or a test's own.
struct HexShared {
    std::int32_t& growthMark;
    bool& spacingPhase;
};

// What a typed character asks of the box beyond the state change.
enum class HexCharEffect {
    None,
    Copy,   // Ctrl+C: copy the selection to the clipboard
    Paste,  // Ctrl+V: run the paste (HexOnPaste with the clipboard's text)
};

// Windows virtual-key code of the Delete key.
inline constexpr unsigned int kVirtualKeyDelete = 46;

// Text of `count` bytes of `data`: data[0] first when `forwardOrder`, else data[count - 1] first,
// each "%02X", `separator` (a Latin-1 character) between groups. Empty when count <= 0 or data
// is null.
std::u16string HexFormat(const unsigned char* data, int count, bool forwardOrder, char separator);

// Parses `text` into exactly `count` bytes at `out` (out[k], or out[count - 1 - k] when not
// `forwardOrder`, is group k). Group k is read from positions 3k and 3k + 1 as far as the text
// reaches: no character gives 0; one character (the text ends after it) gives that character's
// value alone; two give first * 16 + second, kept to 8 bits. A character's value: '0'..'9' give
// 0..9; any other character is upper-cased (ASCII) and gives its code - 55 in 8 bits, so 'A'..'F'
// give 10..15. Separator positions and the text beyond group count - 1 are never read. Writes
// nothing when count <= 0 or out is null.
void HexParse(std::u16string_view text, unsigned char* out, int count, bool forwardOrder);

// One spacing run: flips the phase; on a group boundary with nothing selected, at or beyond the
// mark and with the phase set, appends " 00" and raises the mark by 3; steps over the separator;
// then selects the one character at the caret, or from limit - 1 to the end when the caret is at
// or beyond the limit.
void HexAutoSpace(ui::EditState& edit, HexShared shared);

// A typed character (WM_CHAR): 1 (Ctrl+A) selects all; 3 (Ctrl+C) and 22 (Ctrl+V) ask the caller
// to copy or paste; 8 (Backspace) lowers the mark by 1, or by the selection's length, and
// deletes; '0'..'9', 'A'..'F', 'a'..'f' run HexAutoSpace, overwrite the selection with the
// character (refused at the text limit) and run HexAutoSpace again; every other character is
// dropped. The mark wraps as a 32-bit two's complement number.
HexCharEffect HexOnChar(ui::EditState& edit, HexShared shared, unsigned int character);

// A paste: every character of `clipboardText` up to its first U+0000 goes through HexOnChar in
// turn, so only hex digits are typed (with overwrite), Backspace and Ctrl+A act as typed, and the
// rest is dropped. Pasted 3 and 22 characters are skipped: a paste never copies or pastes again.
void HexOnPaste(ui::EditState& edit, HexShared shared, std::u16string_view clipboardText);

// Key down and key up (WM_KEYDOWN, WM_KEYUP): false for the Delete key, whatever the modifiers,
// which the box drops; true for every other key, which goes on to the control.
bool HexKeyPasses(unsigned int virtualKey);

#endif
