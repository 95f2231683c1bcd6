// The hex box's rules without a window: text form and parse, and typing on the edit model with
// the shared growth mark. Every expected text, selection and mark is worked out by hand from the
// box's rules.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hex_typing.h"

namespace {

std::u16string U(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// n groups "00" with separators, as a block box shows sixteen zero bytes.
std::string Zeros(int groups) {
    std::string text;
    for (int i = 0; i < groups; ++i) {
        text += i == 0 ? "00" : " 00";
    }
    return text;
}

// ---- text form and parse ------------------------------------------------------------------------

TEST(HexFormatTest, OrderSeparatorAndEmpty) {
    const unsigned char time[] = {0x07, 0xD0};
    EXPECT_EQ(HexFormat(time, 2, true, ' '), u"07 D0");
    EXPECT_EQ(HexFormat(time, 2, false, ' '), u"D0 07");
    EXPECT_EQ(HexFormat(time, 0, true, ' '), u"");
    EXPECT_EQ(HexFormat(time, -1, true, ' '), u"");
    EXPECT_EQ(HexFormat(nullptr, 2, true, ' '), u"");
    EXPECT_EQ(HexFormat(time, 2, true, '-'), u"07-D0");
    EXPECT_EQ(HexFormat(time, 2, true, static_cast<char>(0xB7)), u"07\u00B7D0");
    const unsigned char apdu[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
    EXPECT_EQ(HexFormat(apdu, 7, true, ' '), u"00 A4 00 00 02 3F 00");
}

struct ParseCase {
    const char* name;
    std::string text;
    int count;
    bool forward;
    std::vector<unsigned char> want;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class HexParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HexParseTest, ReadsExactlyCountBytes) {
    const ParseCase& c = GetParam();
    std::array<unsigned char, 8> out;
    out.fill(0x5A);  // anything not written must stay 0x5A
    HexParse(U(c.text), out.data(), c.count, c.forward);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char want = i < c.want.size() ? c.want[i] : 0x5A;
        EXPECT_EQ(out[i], want) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, HexParseTest,
    ::testing::Values(ParseCase{"forward", "07 D0", 2, true, {0x07, 0xD0}},
                      ParseCase{"last_byte_first", "07 D0", 2, false, {0xD0, 0x07}},
                      ParseCase{"lower_case", "a1 b2", 2, true, {0xA1, 0xB2}},
                      ParseCase{"short_text_pads_with_zero", "07 D0", 3, true, {0x07, 0xD0, 0x00}},
                      ParseCase{"short_text_last_first", "07 D0", 3, false, {0x00, 0xD0, 0x07}},
                      ParseCase{"empty_text", "", 3, true, {0x00, 0x00, 0x00}},
                      ParseCase{"nothing_for_zero", "07 D0", 0, true, {}},
                      ParseCase{"text_beyond_count_ignored", "07 D0 11", 2, true, {0x07, 0xD0}},
                      ParseCase{"separator_never_read", "07xD0", 2, true, {0x07, 0xD0}},
                      ParseCase{"lone_digit_at_end_is_its_value", "07 D", 2, true, {0x07, 0x0D}},
                      ParseCase{"off_grid_after_backspace", "07D0", 2, true, {0x07, 0x00}},
                      // Non-digits count code - 55 in 8 bits, shifted in: 'G' 0x10, ' ' 0xE9.
                      ParseCase{"letter_beyond_f", "0G", 1, true, {0x10}},
                      ParseCase{"space_in_a_group", " 5", 1, true, {0x95}}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- typing -------------------------------------------------------------------------------------

struct TypingCase {
    const char* name;
    std::string text;
    int anchor, caret;
    int limit;
    std::int32_t mark;
    std::u16string typed;  // characters in turn, as WM_CHAR
    std::string wantText;
    int wantStart, wantEnd;
    std::int32_t wantMark;
};

void PrintTo(const TypingCase& c, std::ostream* os) {
    *os << c.name;
}

class HexTypingTest : public ::testing::TestWithParam<TypingCase> {};

TEST_P(HexTypingTest, TextSelectionAndMark) {
    const TypingCase& c = GetParam();
    ui::EditState box;
    box.text = U(c.text);
    box.anchor = c.anchor;
    box.caret = c.caret;
    box.limit = c.limit;
    std::int32_t mark = c.mark;
    bool phase = false;
    for (char16_t ch : c.typed) {
        HexOnChar(box, HexShared{mark, phase}, ch);
    }
    EXPECT_EQ(box.text, U(c.wantText));
    EXPECT_EQ(box.GetSel(), std::make_pair(c.wantStart, c.wantEnd));
    EXPECT_EQ(mark, c.wantMark);
    EXPECT_FALSE(phase) << "every digit runs the spacing twice";
}

const std::string kApdu = "00 A4 00 00 02 3F 00";

INSTANTIATE_TEST_SUITE_P(
    Cases, HexTypingTest,
    ::testing::Values(
        // Overwrite: each digit replaces the character after the caret; separators are stepped
        // over and the next character to overwrite is selected.
        TypingCase{"block_box_first_group", Zeros(16), 0, 0, 47, 20, u"12",
                   "12" + Zeros(16).substr(2), 3, 4, 20},
        TypingCase{"caret_inside_group_steps_over_separator", "00 00 00", 1, 1, 8, 20, u"789",
                   "07 89 00", 6, 7, 20},
        TypingCase{"selection_shrinks_to_first_character", "00 00 00", 0, 5, 8, 20, u"F",
                   "F0 00 00", 1, 2, 20},
        TypingCase{"selection_from_boundary_starts_after_separator", "00 00 00", 2, 5, 8, 20, u"F",
                   "00 F0 00", 4, 5, 20},
        TypingCase{"lower_case_kept_as_typed", "00 00", 0, 0, 5, 20, u"a", "a0 00", 1, 2, 20},
        TypingCase{"last_group_keeps_caret_at_end", "00 00", 3, 3, 5, 20, u"12", "00 12", 4, 5, 20},
        // The APDU box grows a group per two digits at its end and carries the mark along.
        TypingCase{"apdu_grows_from_mark", kApdu, 20, 20, 764, 20, u"12", kApdu + " 12", 23, 23,
                   23},
        TypingCase{"apdu_next_digit_appends_again", kApdu, 20, 20, 764, 20, u"123",
                   kApdu + " 12 30", 25, 26, 26},
        TypingCase{"apdu_below_mark_does_not_grow", kApdu, 20, 20, 764, 21, u"1", kApdu + "1", 21,
                   21, 21},
        // A full block box with the mark below its end: grow, then the tail from the 47th
        // character is replaced, so the box keeps 47 characters.
        TypingCase{"full_block_grows_then_replaces_tail", Zeros(16), 47, 47, 47, 20, u"5",
                   Zeros(15) + " 05", 46, 47, 23},
        TypingCase{"full_block_further_digits_replace_last", Zeros(16), 47, 47, 47, 20, u"56",
                   Zeros(15) + " 06", 46, 47, 23},
        // Backspace moves the mark: by 1 with nothing selected, even at 0; by the selection.
        TypingCase{"backspace_at_start_lowers_mark", "07 D0", 0, 0, 5, 20, u"\b", "07 D0", 0, 0,
                   19},
        TypingCase{"backspace_deletes_before_caret", "07 D0", 5, 5, 5, 20, u"\b", "07 D", 4, 4, 19},
        TypingCase{"backspace_over_five_characters", kApdu, 3, 8, 764, 20, u"\b", "00  00 02 3F 00",
                   3, 3, 15},
        // Ctrl+A, Backspace in the search-time box: digits go in without separators while no
        // group boundary at or beyond the mark comes up; the full box then keeps replacing.
        TypingCase{"search_box_cleared_then_typed", "07 D0", 0, 0, 5, 20, u"\x01\b123456", "12346",
                   4, 5, 15},
        TypingCase{"cleared_box_reaches_mark", "", 0, 0, 5, 2, u"123", "12 30", 4, 5, 5},
        TypingCase{"ctrl_a_selects_all", "07 D0", 2, 2, 5, 20, u"\x01", "07 D0", 0, 5, 20},
        // A paste is the clipboard typed character by character.
        TypingCase{"typed_paste_text", Zeros(16), 0, 0, 47, 20, u"11 22 33",
                   "11 22 33" + Zeros(16).substr(8), 9, 10, 20}),
    [](const auto& test) { return std::string(test.param.name); });

// Characters other than hex digits, Ctrl+A/C/V and Backspace leave everything as it was.
TEST(HexTypingTest, DroppedCharactersChangeNothing) {
    const std::u16string dropped = u"GgZz -.;\r\x1b\x18\x1a\x7f\x80\u00e9\u4e32\x02\x16";
    for (char16_t ch : dropped) {
        ui::EditState box;
        box.text = u"07 D0";
        box.anchor = 1;
        box.caret = 4;
        box.limit = 5;
        std::int32_t mark = 20;
        bool phase = true;
        const HexCharEffect effect = HexOnChar(box, HexShared{mark, phase}, ch);
        EXPECT_EQ(box.text, u"07 D0") << "char " << static_cast<int>(ch);
        EXPECT_EQ(box.GetSel(), std::make_pair(1, 4)) << "char " << static_cast<int>(ch);
        EXPECT_EQ(mark, 20);
        EXPECT_TRUE(phase);
        EXPECT_EQ(effect, ch == 0x16 ? HexCharEffect::Paste : HexCharEffect::None);
    }
}

TEST(HexTypingTest, CopyAndPasteCharactersAskTheCaller) {
    ui::EditState box;
    box.text = u"07 D0";
    std::int32_t mark = 20;
    bool phase = false;
    EXPECT_EQ(HexOnChar(box, HexShared{mark, phase}, 3), HexCharEffect::Copy);
    EXPECT_EQ(HexOnChar(box, HexShared{mark, phase}, 22), HexCharEffect::Paste);
    EXPECT_EQ(box.text, u"07 D0");
}

TEST(HexTypingTest, DeleteKeyIsDroppedOtherKeysPass) {
    EXPECT_FALSE(HexKeyPasses(46));
    for (unsigned int key : {8u, 33u, 35u, 36u, 37u, 39u, 45u, 47u}) {
        EXPECT_TRUE(HexKeyPasses(key)) << key;
    }
}

TEST(HexPasteTest, PasteTypesDigitsAndSkipsTheRest) {
    ui::EditState box;
    box.text = U(Zeros(16));
    box.limit = 47;
    std::int32_t mark = 20;
    bool phase = false;
    // Line breaks, spaces, a nested Ctrl+V and everything after the terminating zero are dropped.
    HexOnPaste(box, HexShared{mark, phase},
               std::u16string(u"11 22\r\n\x16"
                              u"33\0"
                              u"44",
                              13));
    EXPECT_EQ(box.text, U("11 22 33" + Zeros(16).substr(8)));
    EXPECT_EQ(box.text.size(), 47u);
    EXPECT_EQ(box.GetSel(), std::make_pair(9, 10));
    EXPECT_EQ(mark, 20);
}

TEST(HexTypingTest, MarkWrapsInsteadOfOverflowing) {
    ui::EditState box;
    std::int32_t mark = INT32_MIN;
    bool phase = false;
    HexOnChar(box, HexShared{mark, phase}, 8);
    EXPECT_EQ(mark, INT32_MAX);
}

}  // namespace
