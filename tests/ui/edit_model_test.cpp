// The edit-control model: Windows selection, limit and Backspace rules, and the line-break
// mapping of multi-line boxes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ui/edit_model.h"

namespace {

using ui::EditState;

// Sets the fields directly, without SetSel or SetLimitText, so a test can start from states such
// as a text longer than its limit or a caret outside the text.
EditState Box(const std::u16string& text, int anchor, int caret,
              int limit = ui::kDefaultEditLimit) {
    EditState state;
    state.text = text;
    state.anchor = anchor;
    state.caret = caret;
    state.limit = limit;
    return state;
}

struct SetSelCase {
    const char* name;
    int start, end;
    // The caret is wanted separately because GetSel gives the range in ascending order and does
    // not tell at which end the caret stands.
    int wantStart, wantEnd, wantCaret;
};

void PrintTo(const SetSelCase& c, std::ostream* os) {
    *os << c.name;
}

class SetSelTest : public ::testing::TestWithParam<SetSelCase> {};

TEST_P(SetSelTest, SelectsAsTheEditControlDoes) {
    const SetSelCase& c = GetParam();
    // The box starts with 1 to 3 selected and the caret at 3, which is where the row with start -1
    // must collapse.
    EditState box = Box(u"hello", 1, 3);
    box.SetSel(c.start, c.end);
    EXPECT_EQ(box.GetSel(), std::make_pair(c.wantStart, c.wantEnd));
    EXPECT_EQ(box.caret, c.wantCaret);
}

// Positions are cut to the five characters: 7 to 9 becomes 5 to 5. A start of -5 counts as past
// the end, so with an end of 2 the range is 2 to 5 and the caret stays at 2.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SetSelTest,
    ::testing::Values(SetSelCase{"forward", 1, 3, 1, 3, 3},
                      SetSelCase{"backward_keeps_caret_at_end_argument", 3, 1, 1, 3, 1},
                      SetSelCase{"zero_minus_one_selects_all", 0, -1, 0, 5, 5},
                      SetSelCase{"end_past_text_is_cut", 2, 99, 2, 5, 5},
                      SetSelCase{"range_past_text_collapses_at_end", 7, 9, 5, 5, 5},
                      SetSelCase{"start_minus_one_deselects_at_caret", -1, 0, 3, 3, 3},
                      SetSelCase{"other_negative_start_is_past_the_end", -5, 2, 2, 5, 2}),
    [](const auto& test) { return std::string(test.param.name); });

struct ReplaceCase {
    const char* name;
    std::u16string text;
    int anchor, caret, limit;
    std::u16string insert;
    // What ReplaceSel returns: true if the whole insert went in, false if it was cut or refused.
    bool wantWhole;
    std::u16string wantText;
    int wantStart, wantEnd;
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplaceSelTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceSelTest, HonoursTheLimit) {
    const ReplaceCase& c = GetParam();
    EditState box = Box(c.text, c.anchor, c.caret, c.limit);
    EXPECT_EQ(box.ReplaceSel(c.insert), c.wantWhole);
    EXPECT_EQ(box.text, c.wantText);
    EXPECT_EQ(box.GetSel(), std::make_pair(c.wantStart, c.wantEnd));
}

// The room is the limit less what stays of the text. "12345" with one character selected keeps 4
// of 5, so one fits; "1234567" keeps 6, so nothing does and the selection stays. A surrogate pair
// needs two units, so with room for one it is left out whole.
INSTANTIATE_TEST_SUITE_P(
    Limits, ReplaceSelTest,
    ::testing::Values(
        ReplaceCase{"insert_below_limit", u"123", 3, 3, 5, u"4", true, u"1234", 4, 4},
        ReplaceCase{"char_at_limit_refused", u"12345", 5, 5, 5, u"6", false, u"12345", 5, 5},
        ReplaceCase{"replacing_selection_at_limit_fits", u"12345", 0, 1, 5, u"x", true, u"x2345", 1,
                    1},
        ReplaceCase{"longer_insert_cut_to_room", u"123", 3, 3, 5, u"abcd", false, u"123ab", 5, 5},
        ReplaceCase{"over_long_text_refuses_replacement", u"1234567", 0, 1, 5, u"x", false,
                    u"1234567", 0, 1},
        ReplaceCase{"over_long_text_may_still_delete", u"1234567", 0, 1, 5, u"", true, u"234567", 0,
                    0},
        ReplaceCase{"surrogate_pair_not_split", u"abc", 3, 3, 4, u"\U0001F600", false, u"abc", 3,
                    3}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(EditStateTest, SetTextIgnoresLimitAndPutsCaretAtStart) {
    EditState box = Box(u"abc", 1, 3, 4);
    box.SetText(u"0123456789");
    EXPECT_EQ(box.text, u"0123456789");
    EXPECT_EQ(box.GetSel(), std::make_pair(0, 0));
}

// 0xFFFFFFFF would be -1 as a signed int; it must end at the same largest limit as 0, not below
// zero.
TEST(EditStateTest, LimitZeroOrHugeMeansLargest) {
    EditState box;
    EXPECT_EQ(box.limit, 32767);
    box.SetLimitText(764);
    EXPECT_EQ(box.limit, 764);
    box.SetLimitText(0);
    EXPECT_EQ(box.limit, 0x7FFFFFFE);
    box.SetLimitText(0xFFFFFFFFu);
    EXPECT_EQ(box.limit, 0x7FFFFFFE);
}

TEST(EditStateTest, BackspaceDeletesSelectionOrOneCharacter) {
    EditState box = Box(u"ab\r\ncd", 0, 0);
    box.Backspace();
    EXPECT_EQ(box.text, u"ab\r\ncd");  // nothing before the caret

    // Position 4 is just after "\r\n", which fills 2 and 3. Both go and the caret lands at 2;
    // removing one unit would leave a lone '\r'.
    box.SetSel(4, 4);
    box.Backspace();
    EXPECT_EQ(box.text, u"abcd");  // a line break goes as one
    EXPECT_EQ(box.GetSel(), std::make_pair(2, 2));

    box.SetSel(1, 3);
    box.Backspace();
    EXPECT_EQ(box.text, u"ad");
    EXPECT_EQ(box.GetSel(), std::make_pair(1, 1));
}

TEST(EditStateTest, OutOfRangeFieldsAreNeverReadPast) {
    // The anchor 10 is cut to 3 and the caret -4 to 0, which selects the whole text.
    EditState box = Box(u"abc", 10, -4);
    EXPECT_EQ(box.GetSel(), std::make_pair(0, 3));
    EXPECT_EQ(box.SelectedText(), u"abc");
}

TEST(LineBreakTest, ProgramAndWidgetTextsAndPositionsMap) {
    const std::u16string program = u"T=0\r\n3B 00";
    const std::u16string widget = u"T=0\n3B 00";
    EXPECT_EQ(ui::ToWidgetText(program), widget);
    EXPECT_EQ(ui::FromWidgetText(widget), program);
    // "3" stands at 5 for the program and at 4 in the widget; between '\r' and '\n' is the break.
    EXPECT_EQ(ui::ToWidgetPosition(program, 5), 4);
    // Position 4 lies inside the break, which is one character in the widget, so it maps to 3 just
    // as the position before the break does.
    EXPECT_EQ(ui::ToWidgetPosition(program, 4), 3);
    EXPECT_EQ(ui::ToWidgetPosition(program, 3), 3);
    EXPECT_EQ(ui::FromWidgetPosition(widget, 4), 5);
    EXPECT_EQ(ui::FromWidgetPosition(widget, 3), 3);
    // Positions past the end stop at the length of the target text: 9 in the widget, and 10 for
    // the program, whose break takes two units.
    EXPECT_EQ(ui::ToWidgetPosition(program, 99), 9);
    EXPECT_EQ(ui::FromWidgetPosition(widget, 99), 10);
}

}  // namespace
