// CHexEdit on real widgets, offscreen: bound to template edits by DDX_Control, typed into with
// QTest key clicks, pasted into from the real clipboard. The expected texts are the ones the pure
// rule tables work out; these tests prove the widget applies the rules faithfully.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <array>
#include <cstring>
#include <string>

#include "hexedit.h"
#include "ui/framework.h"
#include "ui/qt/qt_window.h"

namespace {

using namespace std::chrono_literals;
using ui::Kind;
namespace Style = ui::Style;

enum Id { kKey = 1031, kBlock = 1037, kApdu = 1054, kSearchTime = 1061 };

// Builds the text of a box that holds the given number of zero bytes: two digits a group and one
// space between groups. That makes 3n - 1 characters for n groups, so 16 groups take 47, and zero
// groups give an empty text. Tests cut it with substr to form an expected text, as in "12" +
// Zeros(16).substr(2) for an overwritten first group.
std::string Zeros(int groups) {
    std::string text;
    for (int i = 0; i < groups; ++i) {
        text += i == 0 ? "00" : " 00";
    }
    return text;
}

// Positions and sizes are in dialog units, not pixels. Of the four edits the APDU box alone has
// Style::MultiLine and becomes a QPlainTextEdit; the other three become QLineEdits, and the casts
// in the tests depend on that.
ui::DialogTemplate HexTemplate() {
    ui::DialogTemplate t;
    t.caption = "VARNOK Test V1.00";
    t.fontFace = "宋体";
    t.pointSize = 9;
    t.cx = 320;
    t.cy = 152;
    t.controls = {
        {ui::kNoId, Kind::GroupBox, "认证", {}, 0, 5, 3, 310, 40},
        {ui::kNoId, Kind::Label, "密钥", {}, 0, 11, 20, 17, 8},
        {kKey, Kind::Edit, "", {}, Style::AutoHScroll, 35, 18, 135, 14},
        {ui::kNoId, Kind::Label, "寻卡时间0x", {}, 0, 200, 20, 41, 8},
        {kSearchTime, Kind::Edit, "", {}, Style::AutoHScroll, 241, 18, 48, 14},
        {ui::kNoId, Kind::Label, "ms", {}, 0, 293, 20, 9, 8},
        {ui::kNoId, Kind::Label, "地址1", {}, 0, 11, 52, 21, 8},
        {kBlock, Kind::Edit, "", {}, Style::AutoHScroll, 35, 50, 247, 14},
        {ui::kNoId, Kind::Label, "发送命令：", {}, 0, 11, 72, 40, 13},
        {kApdu, Kind::Edit, "", {}, Style::MultiLine | Style::AutoVScroll, 11, 86, 301, 60},
    };
    return t;
}

// The main dialog's hex boxes, set up as its initialisation does.
class HexDialog : public CDialog {
public:
    HexDialog() : CDialog(HexTemplate()) {}

    // DoDataExchange binds these four to the edits of the template. Being members, they live as
    // long as the dialog does.
    CHexEdit m_keyEdit;
    CHexEdit m_blockEdit1;
    CHexEdit m_searchTimeEdit;
    CHexEdit m_apduEdit;

    // The id must be one from HexTemplate and the dialog must have been created, because the
    // result of GetDlgItem is used at once.
    QWidget* Widget(int id) { return ui::qt::Widget(GetDlgItem(id)->GetSafeHwnd()); }

protected:
    // Binding makes the member itself stand for its control: afterwards GetEdit(kApdu) returns
    // &m_apduEdit, and keys typed into the widget go through CHexEdit.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, kKey, m_keyEdit);
        DDX_Control(pDX, kBlock, m_blockEdit1);
        DDX_Control(pDX, kSearchTime, m_searchTimeEdit);
        DDX_Control(pDX, kApdu, m_apduEdit);
    }

    BOOL OnInitDialog() override {
        // The base call comes first, so that the members are bound before the calls below set them
        // up.
        CDialog::OnInitDialog();
        // 0x07D0 is 2000, shown between labels that end in 0x and read ms. Each box gets its byte
        // limit and its order before SetBytes, because the order decides how the bytes are written
        // out.
        const unsigned char searchTime[] = {0x07, 0xD0};
        m_searchTimeEdit.SetMaxBytes(2);
        m_searchTimeEdit.SetForwardOrder(TRUE);
        m_searchTimeEdit.SetBytes(searchTime, 2);
        const unsigned char key[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        m_keyEdit.SetMaxBytes(6);
        m_keyEdit.SetForwardOrder(TRUE);
        m_keyEdit.SetBytes(key, 6);
        const unsigned char block[16] = {};
        m_blockEdit1.SetMaxBytes(16);
        m_blockEdit1.SetForwardOrder(TRUE);
        m_blockEdit1.SetBytes(block, 16);
        const unsigned char apdu[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
        m_apduEdit.SetMaxBytes(255);
        m_apduEdit.SetForwardOrder(TRUE);
        m_apduEdit.SetBytes(apdu, 7);
        // The mark is a global that the four boxes share, not a field of one box. It is set after
        // the SetBytes calls, to 20, which is the length of the seven APDU groups (3 * 7 - 1).
        // Each new dialog therefore starts from the same number, whatever the previous test left
        // behind.
        HexGrowthMark = 20;
        return TRUE;
    }
};

class HexEditTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This global also outlives the dialog of the previous test, and OnInitDialog does not set
        // it, so it is reset here.
        HexSpacingPhase = false;
        ASSERT_TRUE(dialog.Create());
        // Clicks and key presses need a window that is on screen. If either assertion fails,
        // GoogleTest skips the body of the test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ui::qt::Widget(dialog.GetSafeHwnd())));
    }

    // Both ends start at -1, so a GetSel that wrote nothing would show up as a mismatch instead of
    // passing for a caret at 0.
    std::pair<int, int> Sel(CEdit& edit) {
        int start = -1;
        int end = -1;
        edit.GetSel(start, end);
        return {start, end};
    }

    HexDialog dialog;
};

TEST_F(HexEditTest, BoundByDataExchangeWithTheirLimits) {
    EXPECT_EQ(dialog.GetEdit(kApdu), &dialog.m_apduEdit);
    EXPECT_EQ(dialog.m_searchTimeEdit.GetWindowText(), "07 D0");
    // A limit of n bytes turns into 3n - 1 characters, as the last group has no separator after
    // it: 2 bytes give 5, 6 give 17, 16 give 47 and 255 give 764.
    EXPECT_EQ(dialog.m_searchTimeEdit.GetLimitText(), 5u);
    EXPECT_EQ(dialog.m_keyEdit.GetLimitText(), 17u);
    EXPECT_EQ(dialog.m_blockEdit1.GetLimitText(), 47u);
    EXPECT_EQ(dialog.m_apduEdit.GetLimitText(), 764u);
    EXPECT_EQ(dialog.m_blockEdit1.GetWindowText(), Zeros(16));
    // SetBytes leaves the caret in front of the first group. Later tests type or paste right after
    // it and count on this.
    EXPECT_EQ(Sel(dialog.m_blockEdit1), std::make_pair(0, 0));
    EXPECT_EQ(dialog.m_apduEdit.GetWindowText(), "00 A4 00 00 02 3F 00");
    EXPECT_NE(qobject_cast<QPlainTextEdit*>(dialog.Widget(kApdu)), nullptr);
}

TEST_F(HexEditTest, ClickThenDigitsOverwriteTheFirstGroup) {
    QWidget* block = dialog.Widget(kBlock);
    // The caret is first put elsewhere, so that the 0 found after the click can come from the
    // click alone.
    dialog.m_blockEdit1.SetSel(10, 10);
    QTest::mouseClick(block, Qt::LeftButton, {}, QPoint(1, block->height() / 2));
    EXPECT_EQ(Sel(dialog.m_blockEdit1), std::make_pair(0, 0));
    QTest::keyClicks(block, "12");
    EXPECT_EQ(dialog.m_blockEdit1.GetWindowText(), "12" + Zeros(16).substr(2));
    // After a full group the caret passes the space at position 2 and selects the first digit of
    // the next group, 3 to 4, so the next key overwrites that digit.
    EXPECT_EQ(Sel(dialog.m_blockEdit1), std::make_pair(3, 4));
    // Overwriting adds no group, so the shared mark stays where OnInitDialog put it.
    EXPECT_EQ(HexGrowthMark, 20);
}

TEST_F(HexEditTest, MultiLineApduBoxGrowsAtItsEnd) {
    QWidget* apdu = dialog.Widget(kApdu);
    QTest::keyClick(apdu, Qt::Key_End);
    EXPECT_EQ(Sel(dialog.m_apduEdit), std::make_pair(20, 20));
    QTest::keyClicks(apdu, "12");
    EXPECT_EQ(dialog.m_apduEdit.GetWindowText(), "00 A4 00 00 02 3F 00 12");
    EXPECT_EQ(Sel(dialog.m_apduEdit), std::make_pair(23, 23));
    EXPECT_EQ(HexGrowthMark, 23);
    // A single digit opens a whole group: the 3 is filled up to 30, and the added 0 at 25 to 26 is
    // selected for the second digit to replace. The mark rises by 3 for each added group, 20 to 23
    // to 26, the length of nine groups.
    QTest::keyClick(apdu, Qt::Key_3);
    EXPECT_EQ(dialog.m_apduEdit.GetWindowText(), "00 A4 00 00 02 3F 00 12 30");
    EXPECT_EQ(Sel(dialog.m_apduEdit), std::make_pair(25, 26));
    EXPECT_EQ(HexGrowthMark, 26);
    unsigned char bytes[9] = {};
    // The group typed halfway counts like the others: its byte reads as 0x30.
    EXPECT_TRUE(dialog.m_apduEdit.GetBytes(bytes, 9));
    const unsigned char want[9] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x12, 0x30};
    EXPECT_EQ(0, memcmp(bytes, want, 9));
}

TEST_F(HexEditTest, FullBlockBoxGrowsThenReplacesItsTail) {
    QWidget* block = dialog.Widget(kBlock);
    QTest::keyClick(block, Qt::Key_End);
    // The box is already at its limit of 47 characters, so the keys cannot lengthen it: the last
    // group ends as 06 with its second digit selected. The mark still moves on by one group, from
    // 20 to 23.
    QTest::keyClicks(block, "56");
    EXPECT_EQ(dialog.m_blockEdit1.GetWindowText(), Zeros(15) + " 06");
    EXPECT_EQ(Sel(dialog.m_blockEdit1), std::make_pair(46, 47));
    EXPECT_EQ(HexGrowthMark, 23);
}

TEST_F(HexEditTest, PasteByCtrlVShiftInsertAndMenu) {
    ui::SetClipboardText("11 22 33");
    // Pasting overwrites from the caret instead of inserting: three groups replace the first 8
    // characters, and the other 13 groups stay.
    const std::string pasted = "11 22 33" + Zeros(16).substr(8);
    const unsigned char zeros[16] = {};
    QWidget* block = dialog.Widget(kBlock);

    QTest::keyClick(block, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(dialog.m_blockEdit1.GetWindowText(), pasted);
    // The selection ends up as it does after typing: on the first digit of the group that follows
    // the pasted ones.
    EXPECT_EQ(Sel(dialog.m_blockEdit1), std::make_pair(9, 10));

    // Writing the zeros again also returns the caret to the start, so the next way of pasting
    // starts from the same state.
    dialog.m_blockEdit1.SetBytes(zeros, 16);
    QTest::keyClick(block, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(dialog.m_blockEdit1.GetWindowText(), pasted);

    dialog.m_blockEdit1.SetBytes(zeros, 16);
    // The context menu runs its own event loop inside sendEvent below. The callback must therefore
    // be queued before the event is sent; it then runs while the menu is open.
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QStringList texts;
        for (QAction* action : menu->actions()) {
            // Qt puts the shortcut after a tab in the action text; the part before it is the label
            // to compare.
            texts << action->text().section('\t', 0, 0);
            if (action->text().startsWith("&Paste")) {
                menu->setActiveAction(action);
            }
        }
        // No undo, cut or delete: they would break the groups.
        EXPECT_EQ(texts, QStringList({"&Copy", "&Paste", "", "Select All"}));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                                block->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(block, &menuEvent);
    EXPECT_EQ(dialog.m_blockEdit1.GetWindowText(), pasted);
    EXPECT_EQ(dialog.m_blockEdit1.GetWindowText().size(), 47u);
}

TEST_F(HexEditTest, PasteWithoutTextOnTheClipboardTypesNothing) {
    QGuiApplication::clipboard()->clear();
    std::string text = "unchanged";
    // With no text on the clipboard the call reports failure and leaves its argument as it was.
    EXPECT_FALSE(ui::GetClipboardText(text));
    EXPECT_EQ(text, "unchanged");
    QTest::keyClick(dialog.Widget(kBlock), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(dialog.m_blockEdit1.GetWindowText(), Zeros(16));
    EXPECT_EQ(HexGrowthMark, 20);
}

TEST_F(HexEditTest, PasteAtTheEndOfTheApduBox) {
    // The line break at the end is dropped and the letter case is kept. Two groups follow the
    // seven present, which puts the mark at 3 * 9 - 1 = 26.
    ui::SetClipboardText("A0 b1\r\n");
    QWidget* apdu = dialog.Widget(kApdu);
    QTest::keyClick(apdu, Qt::Key_End);
    QTest::keyClick(apdu, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(dialog.m_apduEdit.GetWindowText(), "00 A4 00 00 02 3F 00 A0 b1");
    EXPECT_EQ(HexGrowthMark, 26);
    unsigned char bytes[9] = {};
    dialog.m_apduEdit.GetBytes(bytes, 9);
    // Lower-case digits are read as well: b1 gives 0xB1.
    EXPECT_EQ(bytes[8], 0xB1);
}

TEST_F(HexEditTest, CopyByCtrlCAndCtrlInsert) {
    QWidget* key = dialog.Widget(kKey);
    // The clipboard starts with another text, and the two copies expect different ones, so neither
    // check can pass on what was there before.
    ui::SetClipboardText("before");
    dialog.m_keyEdit.SetSel(0, 5);
    QTest::keyClick(key, Qt::Key_C, Qt::ControlModifier);
    std::string text;
    ASSERT_TRUE(ui::GetClipboardText(text));
    EXPECT_EQ(text, "FF FF");
    dialog.m_keyEdit.SetSel(6, 8);
    QTest::keyClick(key, Qt::Key_Insert, Qt::ControlModifier);
    ASSERT_TRUE(ui::GetClipboardText(text));
    EXPECT_EQ(text, "FF");
    EXPECT_EQ(dialog.m_keyEdit.GetWindowText(), "FF FF FF FF FF FF");
}

TEST_F(HexEditTest, DroppedKeysChangeNothing) {
    QWidget* key = dialog.Widget(kKey);
    const std::string before = dialog.m_keyEdit.GetWindowText();
    struct Press {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // These are keys that would delete, cut, undo, insert or break a line in an ordinary edit, and
    // characters that are not hex digits.
    const Press presses[] = {
        {Qt::Key_Delete, Qt::NoModifier}, {Qt::Key_Delete, Qt::ShiftModifier},
        {Qt::Key_X, Qt::ControlModifier}, {Qt::Key_Z, Qt::ControlModifier},
        {Qt::Key_G, Qt::NoModifier},      {Qt::Key_Z, Qt::ShiftModifier},
        {Qt::Key_Space, Qt::NoModifier},  {Qt::Key_Minus, Qt::NoModifier},
        {Qt::Key_Insert, Qt::NoModifier}, {Qt::Key_Backspace, Qt::ControlModifier},
        {Qt::Key_Return, Qt::NoModifier},
    };
    for (const Press& press : presses) {
        // Five characters are selected before each key, so a key that got through would show in
        // the text or in the selection.
        dialog.m_keyEdit.SetSel(3, 8);
        QTest::keyClick(key, press.key, press.modifiers);
        EXPECT_EQ(dialog.m_keyEdit.GetWindowText(), before) << press.key;
        EXPECT_EQ(Sel(dialog.m_keyEdit), std::make_pair(3, 8)) << press.key;
    }
    EXPECT_EQ(HexGrowthMark, 20);
}

TEST_F(HexEditTest, BackspaceMovesTheMark) {
    QWidget* block = dialog.Widget(kBlock);
    dialog.m_blockEdit1.SetSel(0, 0);
    QTest::keyClick(block, Qt::Key_Backspace);
    EXPECT_EQ(dialog.m_blockEdit1.GetWindowText(), Zeros(16));  // nothing before the caret
    // Even with nothing to delete, the key lowers the mark by one, from 20 to 19.
    EXPECT_EQ(HexGrowthMark, 19);
    dialog.m_blockEdit1.SetSel(3, 8);
    QTest::keyClick(block, Qt::Key_Backspace);
    EXPECT_EQ(dialog.m_blockEdit1.GetWindowText(), "00 " + Zeros(16).substr(8));
    // Removing a selection lowers the mark by its length: 19 - 5 = 14. The text loses exactly
    // those five characters, which leaves two spaces side by side.
    EXPECT_EQ(HexGrowthMark, 14);
}

TEST_F(HexEditTest, SearchTimeBoxClearedThenTyped) {
    QWidget* box = dialog.Widget(kSearchTime);
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Sel(dialog.m_searchTimeEdit), std::make_pair(0, 5));
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(dialog.m_searchTimeEdit.GetWindowText(), "");
    // The five selected characters take the mark from 20 to 15.
    EXPECT_EQ(HexGrowthMark, 15);
    QTest::keyClicks(box, "123456");
    // In the emptied box the digits follow each other without separators up to the limit of 5
    // characters. The sixth does not lengthen the text: it ends in 6, not in 5.
    EXPECT_EQ(dialog.m_searchTimeEdit.GetWindowText(), "12346");
    EXPECT_EQ(Sel(dialog.m_searchTimeEdit), std::make_pair(4, 5));
}

TEST_F(HexEditTest, SetBytesAndGetBytesByOrder) {
    CHexEdit& box = dialog.m_searchTimeEdit;
    EXPECT_EQ(box.m_separator, ' ');
    const unsigned char time[] = {0x07, 0xD0};
    // With the order switched off the bytes are written last first, and GetBytes turns them round
    // again, so 07 D0 shows as D0 07 and still reads back as 07 D0.
    box.SetForwardOrder(0);
    box.SetBytes(time, 2);
    EXPECT_EQ(box.GetWindowText(), "D0 07");
    unsigned char out[3] = {0x11, 0x22, 0x33};
    box.GetBytes(out, 2);
    EXPECT_EQ(out[0], 0x07);
    EXPECT_EQ(out[1], 0xD0);
    // Only the two bytes asked for are written; the 0x33 behind them survives.
    EXPECT_EQ(out[2], 0x33);

    box.SetForwardOrder(TRUE);
    box.SetWindowText("a1 b2");
    box.GetBytes(out, 3);
    EXPECT_EQ(out[0], 0xA1);
    EXPECT_EQ(out[1], 0xB2);
    // Three bytes are asked of a text with two groups: the missing one is filled with zero.
    EXPECT_EQ(out[2], 0x00);

    // A count of zero is valid and clears the box, while a null pointer or a negative count is
    // refused.
    EXPECT_TRUE(box.SetBytes(time, 0));
    EXPECT_EQ(box.GetWindowText(), "");
    EXPECT_FALSE(box.SetBytes(nullptr, 2));
    EXPECT_FALSE(box.SetBytes(time, -1));
    EXPECT_EQ(box.GetWindowText(), "");
    EXPECT_FALSE(box.GetBytes(nullptr, 1));
    // SetSeparator returns the previous separator; the new one shows in the next text that
    // SetBytes writes.
    EXPECT_EQ(box.SetSeparator('-'), ' ');
    box.SetBytes(time, 2);
    EXPECT_EQ(box.GetWindowText(), "07-D0");
}

TEST(HexEditModalTest, EnterInTheApduBoxIsOkWithoutALineBreak) {
    HexDialog dialog;
    QString apduText;
    QTimer::singleShot(0, [&] {
        // This runs inside the loop of DoModal. The text is read here, right after the key, and
        // not after DoModal has returned.
        QWidget* apdu = dialog.Widget(kApdu);
        apdu->setFocus();
        QTest::keyClick(apdu, Qt::Key_Return);
        apduText = qobject_cast<QPlainTextEdit*>(apdu)->toPlainText();
    });
    QTimer safety;
    // If Enter does not end the dialog, it ends with -7 after 10 s, so the test fails instead of
    // hanging.
    QObject::connect(&safety, &QTimer::timeout, [&] { dialog.EndDialog(-7); });
    safety.start(10s);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(apduText, QString("00 A4 00 00 02 3F 00"));
}

// A picture to look at: Chinese labels and the four kinds of hex box, grabbed offscreen.
TEST_F(HexEditTest, ScreenshotShowsGroupsAndChineseText) {
    // These bytes contain all sixteen digits, so the spacing check below covers the width of each
    // one.
    const unsigned char block[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    dialog.m_blockEdit1.SetBytes(block, 16);
    const unsigned char select[] = {0x00, 0xA4, 0x04, 0x00, 0x0E, 0x31, 0x50, 0x41, 0x59, 0x2E,
                                    0x53, 0x59, 0x53, 0x2E, 0x44, 0x44, 0x46, 0x30, 0x31, 0x00,
                                    0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                                    0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};
    dialog.m_apduEdit.SetBytes(select, sizeof select);

    for (CHexEdit* box : {&dialog.m_searchTimeEdit, &dialog.m_keyEdit, &dialog.m_blockEdit1}) {
        auto* line = qobject_cast<QLineEdit*>(ui::qt::Widget(box->GetSafeHwnd()));
        const QString text = line->text();
        EXPECT_EQ(text, text.toUpper());
        const QFontMetrics metrics(line->font());
        // The whole text fits the box, and every group starts the same distance after the last.
        EXPECT_LT(metrics.horizontalAdvance(text), line->contentsRect().width() - 4);
        // One step is two digits and a space. Group k must start at k steps, which holds when
        // digits, letters and the space are equally wide.
        const int step = metrics.horizontalAdvance(text.left(3));
        for (int k = 1; 3 * k < text.size(); ++k) {
            EXPECT_EQ(metrics.horizontalAdvance(text.left(3 * k)), k * step) << k;
        }
    }
    auto* apdu = qobject_cast<QPlainTextEdit*>(ui::qt::Widget(dialog.m_apduEdit.GetSafeHwnd()));
    // 119 characters do not fit one line of the box: they wrap at group boundaries.
    const QTextLayout* layout = apdu->document()->firstBlock().layout();
    // With a single line the loop below would check nothing. The last line is left out of it,
    // because no space ends the text.
    ASSERT_GE(layout->lineCount(), 2);
    for (int i = 0; i + 1 < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        EXPECT_EQ(apdu->toPlainText().at(line.textStart() + line.textLength() - 1), QChar(' '));
    }

    for (QLabel* label : ui::qt::Widget(dialog.GetSafeHwnd())->findChildren<QLabel*>()) {
        const QString text = label->text();
        for (const QChar c : text) {
            EXPECT_TRUE(QFontMetrics(label->font()).inFont(c)) << text.toStdString();
        }
        // Something was drawn: some pixel darker than the window background.
        const QImage image = label->grab().toImage();
        bool ink = false;
        // Both loops stop at the first dark pixel.
        for (int y = 0; y < image.height() && !ink; ++y) {
            for (int x = 0; x < image.width() && !ink; ++x) {
                ink = qGray(image.pixel(x, y)) < 100;
            }
        }
        EXPECT_TRUE(ink) << text.toStdString();
    }

    const QImage shot = ui::qt::Widget(dialog.GetSafeHwnd())->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QString path = QDir(VARNOK_SCREENSHOT_DIR).filePath("hexboxes.png");
    // The build defines the directory. QImage::save does not create it, so a missing one fails
    // here.
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
}

}  // namespace
