// The main dialog: start-up defaults, control layout, About routing, Enter and Esc, the logo.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "bench_fixture.h"
#include "control_ids.h"
#include "hex_typing.h"
#include "program_state.h"
#include "ui/qt/qt_window.h"

namespace {

// Sixteen zero bytes in the form the block boxes show: two digits a byte, one space between bytes
// and none at the end. The tests compare whole texts, so the spacing counts as much as the digits.
const std::string kZeroBlock = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

TEST_F(BenchTest, NewStartShowsEveryDefault) {
    // The texts are compared exactly, spaces included, so a default changed in the dialog has to
    // be changed here as well. The last five boxes have to start out empty.
    const struct {
        int id;
        std::string text;
    } texts[] = {
        {id::kPortCombo, "COM1"},
        {id::kPortBaudCombo, "57600"},
        {id::kModuleBaudCombo, "9600"},
        {id::kSlotCombo, "10H（SAM1）"},
        {id::kSearchTimeEdit, "07 D0"},
        {id::kBeepTimeEdit, "100"},
        {id::kBeepCountEdit, "1"},
        {id::kKeyEdit, "FF FF FF FF FF FF"},
        {id::kSectorCombo, "扇区0"},
        {id::kKeyTypeCombo, "密钥A"},
        {id::kStartBlockCombo, "0"},
        {id::kBlockCountCombo, "1"},
        {id::kBlockEdit1, kZeroBlock},
        {id::kBlockEdit2, kZeroBlock},
        {id::kBlockEdit3, kZeroBlock},
        {id::kBlockAddr1, "0x00"},
        {id::kBlockAddr2, "0x01"},
        {id::kBlockAddr3, "0x02"},
        {id::kValueBlockCombo, "第0块"},
        {id::kValueEdit, "0"},
        {id::kOperandEdit, "0"},
        {id::kApduEdit, "00 A4 00 00 02 3F 00"},
        {id::kVersionEdit, ""},
        {id::kActivateEdit, ""},
        {id::kUidEdit, ""},
        {id::kResponseEdit, ""},
        {id::kStatusEdit, ""},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports each wrong default, and the
    // streamed id tells which control it was.
    for (const auto& expected : texts) {
        EXPECT_EQ(Text(expected.id), expected.text) << "control " << expected.id;
    }
    // An editable combo box can show a text while no list item is selected, so the texts above do
    // not prove a selection. Items count from 0: 57600 has to be the fourth entry of its list,
    // hence 3.
    const struct {
        int id;
        int selection;
    } selections[] = {
        {id::kPortCombo, 0},       {id::kPortBaudCombo, 3},   {id::kModuleBaudCombo, 0},
        {id::kSlotCombo, 0},       {id::kSectorCombo, 0},     {id::kKeyTypeCombo, 0},
        {id::kStartBlockCombo, 0}, {id::kBlockCountCombo, 0}, {id::kValueBlockCombo, 0}};
    for (const auto& expected : selections) {
        EXPECT_EQ(m_dialog->GetComboBox(expected.id)->GetCurSel(), expected.selection)
            << "combo box " << expected.id;
    }
    EXPECT_EQ(m_dialog->GetButton(id::kRedLedCheck)->GetCheck(), BST_CHECKED);
    EXPECT_EQ(m_dialog->GetButton(id::kGreenLedCheck)->GetCheck(), BST_CHECKED);
    for (int check : {id::kTypeACheck, id::kMifareCheck, id::kTypeBCheck}) {
        EXPECT_EQ(m_dialog->GetButton(check)->GetCheck(), BST_UNCHECKED) << check;
    }
    // The block count starts at 1, so only the first block box takes input; the second and third
    // stay disabled until a larger count is chosen.
    EXPECT_TRUE(m_dialog->GetDlgItem(id::kBlockEdit1)->IsWindowEnabled());
    EXPECT_FALSE(m_dialog->GetDlgItem(id::kBlockEdit2)->IsWindowEnabled());
    EXPECT_FALSE(m_dialog->GetDlgItem(id::kBlockEdit3)->IsWindowEnabled());
    // The program starts with the port closed, so opening is offered and closing is not.
    EXPECT_TRUE(m_dialog->GetDlgItem(id::kOpenPortButton)->IsWindowEnabled());
    EXPECT_FALSE(m_dialog->GetDlgItem(id::kClosePortButton)->IsWindowEnabled());
    EXPECT_EQ(m_dialog->GetEdit(id::kApduEdit)->GetLimitText(), 764u);
    EXPECT_EQ(HexGrowthMark, 20);
    EXPECT_EQ(m_dialog->m_logList.GetCount(), 0);
    EXPECT_EQ(ui::qt::Widget(m_dialog->GetSafeHwnd())->windowTitle(), "VARNOK Test V1.00");
    // The first tab stop has the focus (within the combo box, its text field).
    QWidget* focus = ui::qt::Widget(m_dialog->GetSafeHwnd())->focusWidget();
    QWidget* portCombo = ui::qt::Widget(m_dialog->GetDlgItem(id::kPortCombo)->GetSafeHwnd());
    EXPECT_TRUE(focus == portCombo || portCombo->isAncestorOf(focus));
}

TEST_F(BenchTest, ControlsStandWhereTheTemplatePutsThem) {
    // The kind picks the Qt class the widget must have. It also decides two exceptions below: a
    // combo box's height is not compared, and labels and pictures are left out of the tab order.
    enum Kind { kButton, kEdit, kMultiLine, kCombo, kList, kCheck, kLabel, kPicture };
    // Id, kind and rectangle in dialog units, in template (tab) order.
    const struct {
        // The ids are plain numbers here rather than the id:: constants, so the table also pins
        // the numbering that the constants stand for.
        int id;
        Kind kind;
        int x, y, cx, cy;
    } controls[] = {
        {1073, kPicture, 670, 7, 53, 34},      {1010, kCombo, 62, 37, 48, 62},
        {1011, kCombo, 62, 59, 48, 64},        {1012, kButton, 13, 85, 50, 14},
        {1013, kButton, 80, 86, 50, 14},       {1015, kButton, 161, 85, 50, 14},
        {1016, kButton, 223, 85, 50, 14},      {1017, kEdit, 267, 30, 40, 14},
        {1018, kEdit, 367, 31, 40, 14},        {1021, kButton, 430, 31, 50, 14},
        {1022, kButton, 430, 54, 50, 14},      {1023, kButton, 300, 86, 79, 14},
        {1024, kEdit, 400, 87, 158, 14},       {1026, kList, 39, 369, 684, 59},
        {1027, kButton, 13, 137, 50, 14},      {1028, kEdit, 81, 138, 151, 14},
        {1029, kCombo, 46, 168, 48, 58},       {1030, kCombo, 179, 168, 48, 39},
        {1031, kEdit, 45, 195, 135, 14},       {1032, kButton, 195, 194, 50, 14},
        {1033, kCombo, 58, 231, 48, 73},       {1034, kCombo, 176, 230, 48, 49},
        {1035, kButton, 230, 229, 26, 14},     {1036, kButton, 262, 229, 28, 14},
        {1070, kLabel, 18, 252, 21, 8},        {1071, kLabel, 19, 273, 21, 8},
        {1072, kLabel, 18, 291, 21, 8},        {1037, kEdit, 46, 251, 247, 14},
        {1038, kEdit, 46, 269, 247, 14},       {1039, kEdit, 46, 289, 247, 14},
        {1040, kCombo, 46, 319, 48, 60},       {1041, kEdit, 47, 341, 56, 14},
        {1042, kButton, 113, 341, 42, 14},     {1043, kButton, 189, 319, 29, 14},
        {1044, kButton, 189, 341, 29, 14},     {1045, kEdit, 253, 318, 40, 14},
        {1046, kButton, 229, 342, 56, 14},     {1047, kButton, 325, 146, 44, 14},
        {1048, kCombo, 375, 182, 63, 57},      {1049, kButton, 377, 146, 43, 14},
        {1052, kButton, 455, 163, 50, 14},     {1053, kEdit, 471, 143, 141, 14},
        {1054, kMultiLine, 372, 232, 301, 60}, {1055, kMultiLine, 371, 305, 302, 46},
        {1056, kButton, 329, 256, 37, 14},     {1057, kCheck, 227, 57, 40, 10},
        {1058, kCheck, 271, 57, 40, 10},       {1059, kCombo, 555, 31, 48, 76},
        {1060, kButton, 499, 47, 50, 14},      {1061, kEdit, 557, 165, 48, 14},
        {1066, kCheck, 635, 157, 44, 10},      {1067, kCheck, 635, 169, 32, 10},
        {1068, kCheck, 635, 181, 44, 10},      {1069, kEdit, 511, 183, 71, 14},
    };
    // The size of a dialog unit comes from the running dialog, so the expected pixels are computed
    // and not written down. Units of zero would give no usable rectangle to compare with, so the
    // test ends there.
    const ui::BaseUnits units = m_dialog->GetBaseUnits();
    ASSERT_GT(units.x, 0);
    ASSERT_GT(units.y, 0);
    // Filled in table order by the loop below, which makes the index in this list the expected
    // position in the tab order.
    std::vector<QWidget*> tabStops;
    for (const auto& c : controls) {
        QWidget* widget = ui::qt::Widget(m_dialog->GetDlgItem(c.id)->GetSafeHwnd());
        // This has to be an ASSERT: the geometry checks that follow dereference the widget.
        ASSERT_NE(widget, nullptr) << c.id;
        const ui::PixelRect r = ui::DialogToPixels(units, c.x, c.y, c.cx, c.cy);
        EXPECT_EQ(widget->x(), r.x) << c.id;
        EXPECT_EQ(widget->y(), r.y) << c.id;
        EXPECT_EQ(widget->width(), r.width) << c.id;
        if (c.kind != kCombo) {  // a combo box's height includes its drop-down list
            EXPECT_EQ(widget->height(), r.height) << c.id;
        }
        switch (c.kind) {
            case kButton:
                EXPECT_NE(qobject_cast<QPushButton*>(widget), nullptr) << c.id;
                // Qt presses a dialog's default button on Enter. None of these buttons may have
                // that role, as Enter is expected to act on the dialog itself.
                EXPECT_FALSE(qobject_cast<QPushButton*>(widget)->isDefault()) << c.id;
                break;
            case kEdit:
                EXPECT_NE(qobject_cast<QLineEdit*>(widget), nullptr) << c.id;
                break;
            case kMultiLine:
                EXPECT_NE(qobject_cast<QPlainTextEdit*>(widget), nullptr) << c.id;
                break;
            case kCombo:
                EXPECT_NE(qobject_cast<QComboBox*>(widget), nullptr) << c.id;
                // The boxes must accept free text as well as a list choice; a typed text that
                // matches no item then leaves the box without a selection.
                EXPECT_TRUE(qobject_cast<QComboBox*>(widget)->isEditable()) << c.id;
                break;
            case kList:
                EXPECT_NE(qobject_cast<QListWidget*>(widget), nullptr) << c.id;
                break;
            case kCheck:
                EXPECT_NE(qobject_cast<QCheckBox*>(widget), nullptr) << c.id;
                break;
            case kLabel:
            case kPicture:
                EXPECT_NE(qobject_cast<QLabel*>(widget), nullptr) << c.id;
                break;
        }
        // Labels and pictures take no part in tabbing. In the list they would be expected as stops
        // that Tab does not reach.
        if (c.kind != kLabel && c.kind != kPicture) {
            tabStops.push_back(widget);
        }
    }
    // Tab moves through the controls in template order: following the focus chain from one tab
    // stop, the next tab stop met is the next one of the table.
    for (std::size_t i = 0; i + 1 < tabStops.size(); ++i) {
        QWidget* next = tabStops[i]->nextInFocusChain();
        // Qt's focus chain is a ring that also holds widgets missing from the table, such as
        // labels and the line edits inside combo boxes. These are stepped over. Coming back to the
        // starting widget ends the search, so a chain without another tab stop fails the
        // comparison below and does not loop forever.
        while (next != nullptr && next != tabStops[i] &&
               std::find(tabStops.begin(), tabStops.end(), next) == tabStops.end()) {
            next = next->nextInFocusChain();
        }
        EXPECT_EQ(next, tabStops[i + 1]) << "tab stop " << i;
    }
    // The window is the template's size.
    const ui::PixelRect size = ui::DialogToPixels(units, 0, 0, 723, 435);
    EXPECT_EQ(ui::qt::Widget(m_dialog->GetSafeHwnd())->width(), size.width);
    EXPECT_EQ(ui::qt::Widget(m_dialog->GetSafeHwnd())->height(), size.height);
}

TEST_F(BenchTest, SystemCommands16To31OpenTheAboutBox) {
    // Windows keeps the low four bits of a system command for its own use, so 16 to 31 all count
    // as command 16: 31 & 0xFFF0 is 16, while 32 & 0xFFF0 is 32. The cases take both ends of the
    // range, the first value past it, and 0.
    const struct {
        UINT command;
        bool opensAbout;
    } cases[] = {{16, true}, {31, true}, {32, false}, {0, false}};
    for (const auto& c : cases) {
        QString opened;
        QString label;
        // The timer has to be started before the command is sent. A modal box runs its own event
        // loop and holds up OnSysCommand until it is closed, so the box can only be examined and
        // closed from an event that fires inside that loop.
        QTimer::singleShot(50, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                opened = box->windowTitle();
                if (auto* text = box->findChild<QLabel*>()) {
                    label = text->text();
                }
                // Its OK button ("确定") closes it.
                for (auto* button : box->findChildren<QPushButton*>()) {
                    if (button->text() == "确定") {
                        QTest::mouseClick(button, Qt::LeftButton);
                    }
                }
            }
        });
        m_dialog->OnSysCommand(c.command, 0);
        // Where no box opens, OnSysCommand returns before the timer is due. The 100 ms wait lets
        // the 50 ms timer fire in this round, while the strings it captures by reference still
        // exist.
        Pump(100);
        // Without a box the title stays empty, so the comparison gives false, which is what the
        // cases that open nothing expect.
        EXPECT_EQ(opened == "关于 VARNOK Test", c.opensAbout) << c.command;
        if (c.opensAbout) {
            EXPECT_EQ(label, "VARNOK Test 1.0 版");
        }
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.command;
    }
    // None of the four commands may have closed the main dialog.
    EXPECT_TRUE(ui::qt::Widget(m_dialog->GetSafeHwnd())->isVisible());
}

TEST_F(BenchTest, EnterInTheKeyBoxEndsTheProgram) {
    // The key box is a single-line edit, so Enter is not taken as text and reaches the dialog. A
    // hidden window is the sign that the dialog has ended.
    QWidget* key = ui::qt::Widget(m_dialog->GetDlgItem(id::kKeyEdit)->GetSafeHwnd());
    key->setFocus();
    QTest::keyClick(key, Qt::Key_Return);
    EXPECT_FALSE(ui::qt::Widget(m_dialog->GetSafeHwnd())->isVisible());
}

TEST_F(BenchTest, EscEndsTheProgram) {
    QWidget* apdu = ui::qt::Widget(m_dialog->GetDlgItem(id::kApduEdit)->GetSafeHwnd());
    apdu->setFocus();
    QTest::keyClick(apdu, Qt::Key_Escape);
    EXPECT_FALSE(ui::qt::Widget(m_dialog->GetSafeHwnd())->isVisible());
}

TEST_F(BenchTest, EnterWithANonIntegerKeepsTheWindowOpen) {
    // The bad number sits in a different box from the one where Enter is pressed, which shows that
    // ending the dialog checks the number fields and not just the focused control.
    TypeText(id::kBeepTimeEdit, "abc");
    QWidget* key = ui::qt::Widget(m_dialog->GetDlgItem(id::kKeyEdit)->GetSafeHwnd());
    key->setFocus();
    // It must exist before the key press, because the message comes up while the key is being
    // handled.
    const ui::MessageBoxAnswerer answerer;
    QTest::keyClick(key, Qt::Key_Return);
    // Exactly one message is expected, and the ASSERT also protects the two uses of the first
    // record below.
    ASSERT_EQ(answerer.Records().size(), 1u);
    EXPECT_EQ(answerer.Records()[0].text, "请键入一个整数。");
    EXPECT_EQ(answerer.Records()[0].caption, "VARNOK Test");
    EXPECT_TRUE(ui::qt::Widget(m_dialog->GetSafeHwnd())->isVisible());
    // The focus was in the key box when Enter was pressed, so finding it here means the dialog
    // moved it to the field to be corrected.
    EXPECT_EQ(ui::qt::Widget(m_dialog->GetSafeHwnd())->focusWidget(),
              ui::qt::Widget(m_dialog->GetDlgItem(id::kBeepTimeEdit)->GetSafeHwnd()));
}

// Records what the logo hands to the desktop's URL opener.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this slot by its name, given as the string "Open", so renaming it
    // breaks the test at run time and not at compile time. The lookup needs Q_OBJECT, and since
    // the class stands in a .cpp file, the .moc include at the end too.
    void Open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(BenchTest, LogoOpensOnlyAWebAddressAndShowsTheHandCursor) {
    UrlRecorder recorder;
    // The file scheme is caught as well: if the logo did try to open the file address, the attempt
    // would be recorded here and not reach the desktop.
    for (const char* scheme : {"http", "https", "file"}) {
        QDesktopServices::setUrlHandler(scheme, &recorder, "Open");
    }
    LogoAddress = "https://www.varnok.com/";
    Click(id::kLogo);
    LogoAddress = "file:///bin/sh";
    Click(id::kLogo);
    // URL handlers apply to the whole process. They are removed ahead of the ASSERT, which may
    // leave the function early, so that later tests do not inherit them.
    for (const char* scheme : {"http", "https", "file"}) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
    // Two clicks, one recorded address: the file address was dropped.
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0].toString().toStdString(), "https://www.varnok.com/");

    EXPECT_EQ(ui::qt::Widget(m_dialog->GetDlgItem(id::kLogo)->GetSafeHwnd())->cursor().shape(),
              Qt::PointingHandCursor);
    for (int other : {id::kOpenPortButton, id::kApduEdit, id::kLogList}) {
        EXPECT_NE(ui::qt::Widget(m_dialog->GetDlgItem(other)->GetSafeHwnd())->cursor().shape(),
                  Qt::PointingHandCursor)
            << other;
    }
    // In Qt a widget without a cursor of its own shows its parent's. A hand set on the dialog
    // would therefore spread to its controls, so the dialog is checked too.
    EXPECT_NE(ui::qt::Widget(m_dialog->GetSafeHwnd())->cursor().shape(), Qt::PointingHandCursor);
}

}  // namespace

#include "main_dialog_test.moc"
