// The window-framework layer on real Qt widgets: dialog units, the template, controls by id,
// data exchange, the message map, timers, message boxes, and the dialog manager's keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/framework.h"
#include "ui/qt/qt_window.h"

namespace {

using namespace std::chrono_literals;
using ui::Kind;
namespace Style = ui::Style;

// Controls and menu items share one number range, since both reach the dialog through the same
// message map; the menu ids start far above the control ids.
enum Id {
    kButton = 100,
    kCount = 101,
    kName = 102,
    kOther = 103,
    kFlag = 104,
    kCaption = 105,
    kPorts = 106,
    kRates = 107,
    kLog = 108,
    kResponse = 109,
    kLogo = 110,
    kSecondButton = 111,
    kCopyCommand = 32771,  // items of the log list's popup menu
    kSaveCommand = 32772,
    kGrayedCommand = 32773,
};

ui::DialogTemplate TestTemplate() {
    ui::DialogTemplate t;
    t.caption = "测试窗口";
    t.fontFace = "宋体";
    t.pointSize = 9;
    t.cx = 300;
    t.cy = 200;
    t.style = Style::MinimizeBox | Style::MaximizeBox;
    // The order matters twice: it is the tab order that TemplateTest checks, and lookups by id
    // pass over the kNoId entries. The port names are listed out of order because that box has
    // Style::Sort, while the rates box keeps the order given here.
    t.controls = {
        {ui::kNoId, Kind::Label, "串口号选择", {}, 0, 5, 7, 41, 8},
        {kPorts, Kind::ComboBox, "", {"COM2", "COM1", "com3"}, Style::Sort, 50, 5, 48, 62},
        {ui::kNoId, Kind::GroupBox, "串口配置", {}, 0, 2, 0, 140, 40},
        {kRates, Kind::ComboBox, "", {"9600", "19200", "38400"}, 0, 50, 22, 48, 40},
        {kButton, Kind::PushButton, "打开串口", {}, 0, 150, 5, 50, 14},
        {kCount, Kind::Edit, "", {}, Style::AutoHScroll, 150, 22, 40, 14},
        {kName, Kind::Edit, "", {}, Style::AutoHScroll, 200, 22, 90, 14},
        {kOther, Kind::Edit, "", {}, Style::AutoHScroll, 150, 40, 40, 14},
        {kFlag, Kind::CheckBox, "红灯亮", {}, 0, 200, 40, 40, 10},
        {kCaption, Kind::Label, "0x00", {}, 0, 250, 40, 21, 8},
        {ui::kNoId, Kind::EtchedHorizontal, "", {}, 0, 2, 58, 296, 1},
        {kLog,
         Kind::ListBox,
         "",
         {},
         Style::MultipleSelection | Style::Notify | Style::NoIntegralHeight | Style::VScroll |
             Style::HScroll,
         5,
         62,
         200,
         40},
        {ui::kNoId, Kind::Label, "命令执行状态", {}, 0, 210, 62, 18, 29},
        {kResponse,
         Kind::Edit,
         "",
         {},
         Style::MultiLine | Style::AutoVScroll | Style::VScroll,
         5,
         110,
         200,
         46},
        {ui::kNoId, Kind::BlackFrame, "", {}, 0, 5, 160, 200, 1},
        {kLogo, Kind::Picture, "", {}, Style::Notify, 240, 110, 53, 34},
        {kSecondButton, Kind::PushButton, "设置", {}, 0, 240, 160, 50, 14},
    };
    return t;
}

// A dialog whose exchange, handlers and timer ticks the tests set.
class TestDialog : public CDialog {
public:
    TestDialog() : CDialog(TestTemplate()) {}

    // The members from here to m_response are the values that DoDataExchange moves to and from the
    // controls.
    int m_count = 0;
    std::string m_name;
    int m_other = 0;
    // An int rather than a bool, because the check exchange also accepts 2.
    int m_flag = FALSE;
    std::string m_caption;
    std::string m_response;
    // Bound in each exchange, even when exchangeValues is off, so tests can use it after Create.
    CListBox m_logList;

    // When off, an exchange binds the list and does nothing more. Tests that set controls directly
    // turn it off, so that no member value overwrites them.
    bool exchangeValues = true;
    // Makes the exchange ask for id 999, which the template lacks, before it gets to any value.
    bool exchangeMissingControl = false;
    std::vector<std::string> events;  // "button", "second", "ports", "logo", "timer <id>"
    // Both callbacks may stay empty; the handlers test them before the call, because calling an
    // empty std::function throws.
    std::function<void(UINT_PTR)> onTimer;
    std::function<void()> onButton;
    std::vector<UINT> sysCommands;
    std::vector<int> contextMenus;  // ids of the controls right-clicked
    CPoint contextMenuAt;
    UINT trackFlags = TPM_LEFTALIGN | TPM_RIGHTBUTTON;
    // Starts at -1, which TrackPopupMenu does not return in these tests, so a menu that was never
    // tracked can be told from one that was dismissed.
    BOOL trackResult = -1;  // what the log list's TrackPopupMenu returned

    // Gives null for an id the dialog does not have, or before its controls exist.
    QWidget* Widget(int id) {
        return GetDlgItem(id) ? ui::qt::Widget(GetDlgItem(id)->GetSafeHwnd()) : nullptr;
    }
    // Records the command and then passes it to the base class, which turns SC_CLOSE into Cancel;
    // without that call the close command would leave the dialog open.
    void OnSysCommand(UINT id, LPARAM lParam) override {
        sysCommands.push_back(id);
        CDialog::OnSysCommand(id, lParam);
    }
    // The log list has a menu: "复制", a separator, "保存", and a grayed item.
    void OnContextMenu(CWnd* pWnd, CPoint point) override {
        contextMenus.push_back(pWnd != nullptr ? pWnd->GetDlgCtrlID() : -1);
        contextMenuAt = point;
        // Comparing pointers works because the bound member itself stands for the list, so it is
        // the CWnd that arrives here.
        if (pWnd != &m_logList) {
            return;
        }
        CMenu menu;
        EXPECT_TRUE(menu.CreatePopupMenu());
        // A CMenu that already holds a menu refuses to create a second one.
        EXPECT_FALSE(menu.CreatePopupMenu());
        menu.AppendMenu(MF_STRING, kCopyCommand, "复制");
        menu.AppendMenu(MF_SEPARATOR);
        menu.AppendMenu(MF_STRING, kSaveCommand, "保存");
        menu.AppendMenu(MF_STRING | MF_GRAYED, kGrayedCommand, "不可用");
        // Separators and grayed items count too.
        EXPECT_EQ(menu.GetMenuItemCount(), 4);
        // Does not return until the menu has closed. As the owner, this dialog receives the chosen
        // command through its message map, unless the flags ask for the id to be returned.
        trackResult = menu.TrackPopupMenu(trackFlags, point.x, point.y, this);
    }

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        // Comes before the early return below, since handlers and tests need the bound list in any
        // case.
        DDX_Control(pDX, kLog, m_logList);
        if (exchangeMissingControl) {
            DDX_Text(pDX, 999, m_count);
        }
        if (!exchangeValues) {
            return;
        }
        // Tests depend on this order. An exchange that fails stops at the failing control, so text
        // in kOther that is not a number leaves m_count and m_name read, and m_flag, m_caption and
        // m_response as they were.
        DDX_Text(pDX, kCount, m_count);
        DDX_Text(pDX, kName, m_name);
        DDX_Text(pDX, kOther, m_other);
        DDX_Check(pDX, kFlag, m_flag);
        DDX_Text(pDX, kCaption, m_caption);
        DDX_Text(pDX, kResponse, m_response);
    }

    void OnTimer(UINT_PTR id) override {
        events.push_back("timer " + std::to_string(id));
        if (onTimer) {
            onTimer(id);
        }
    }

    std::span<const ui::MessageMapEntry> GetMessageMap() const override {
        // Static, because the returned span only points at the entries. Control notifications
        // carry a BN_ or CBN_ code and menu choices CN_COMMAND. The check box has no entry, which
        // the click test uses.
        static const ui::MessageMapEntry map[] = {
            ui::OnCommand(kButton, BN_CLICKED, &TestDialog::OnButton),
            ui::OnCommand(kSecondButton, BN_CLICKED, &TestDialog::OnSecondButton),
            ui::OnCommand(kPorts, CBN_SELCHANGE, &TestDialog::OnPortChange),
            ui::OnCommand(kLogo, BN_CLICKED, &TestDialog::OnLogoClicked),
            ui::OnCommand(kCopyCommand, CN_COMMAND, &TestDialog::OnCopy),
            ui::OnCommand(kSaveCommand, CN_COMMAND, &TestDialog::OnSave),
            ui::OnCommand(kGrayedCommand, CN_COMMAND, &TestDialog::OnGrayed),
        };
        return map;
    }

private:
    void OnButton() {
        // The event is recorded before the callback runs, so it is there even while the callback
        // holds a message box open.
        events.push_back("button");
        if (onButton) {
            onButton();
        }
    }
    void OnSecondButton() { events.push_back("second"); }
    void OnPortChange() { events.push_back("ports"); }
    void OnLogoClicked() { events.push_back("logo"); }
    void OnCopy() {
        // Sent once the menu has closed.
        events.push_back(QApplication::activePopupWidget() == nullptr ? "copy" : "copy, menu open");
    }
    void OnSave() { events.push_back("save"); }
    void OnGrayed() { events.push_back("grayed"); }
};

// Runs the dialog modally; `steps` run inside its event loop. A dialog that does not end within
// 10 s is ended with -7, so a fault fails the test instead of hanging it.
INT_PTR RunModal(TestDialog& dialog, const std::function<void()>& steps) {
    // Queued before DoModal, which blocks; the steps then run once its event loop is going.
    // Capturing by reference works because this function does not return until the loop has ended.
    QTimer::singleShot(0, [&] { steps(); });
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] { dialog.EndDialog(-7); });
    safety.start(10s);
    return dialog.DoModal();
}

// ---- dialog units -------------------------------------------------------------------------------

TEST(DialogUnitsTest, WindowsArithmetic) {
    EXPECT_EQ(ui::MulDiv(723, 6, 4), 1085);  // 1084.5 rounds up
    // 435 * 16 / 8 divides evenly, so there is nothing to round.
    EXPECT_EQ(ui::MulDiv(435, 16, 8), 870);
    EXPECT_EQ(ui::MulDiv(1, 6, 4), 2);
    EXPECT_EQ(ui::MulDiv(-3, 6, 4), -5);  // half away from zero
    // A zero divisor and a result beyond the int range both give -1.
    EXPECT_EQ(ui::MulDiv(5, 6, 0), -1);
    EXPECT_EQ(ui::MulDiv(INT_MAX, 4, 1), -1);

    // Width of "A".."Za".."z" / 52, rounded; the height as it is.
    EXPECT_EQ(ui::BaseUnitsFromMetrics(312, 16).x, 6);  // 6.0
    EXPECT_EQ(ui::BaseUnitsFromMetrics(325, 12).x, 6);  // 6.25
    EXPECT_EQ(ui::BaseUnitsFromMetrics(351, 12).x, 7);  // 6.75
    EXPECT_EQ(ui::BaseUnitsFromMetrics(351, 12).y, 12);

    // With base units of 6 by 16, horizontal values are scaled by 6/4 and vertical ones by 16/8:
    // 62 gives 93, 37 gives 74, 48 gives 72 and 62 gives 124.
    const ui::PixelRect r = ui::DialogToPixels({6, 16}, 62, 37, 48, 62);
    EXPECT_EQ(r.x, 93);
    EXPECT_EQ(r.y, 74);
    EXPECT_EQ(r.width, 72);
    EXPECT_EQ(r.height, 124);
}

TEST(DialogUnitsTest, DialogFontIsAnInstalledChineseFont) {
    const QFont font = ui::qt::DialogFont("宋体", 9);
    const QString family = QFontInfo(font).family();
    // Which of these is found depends on the machine, so any of them will do.
    const QStringList chinese = {"宋体", "SimSun", "NSimSun", "WenQuanYi Zen Hei Mono",
                                 "WenQuanYi Zen Hei"};
    EXPECT_TRUE(chinese.contains(family)) << family.toStdString();
    EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'串'));
    EXPECT_EQ(QFontInfo(font).pixelSize(), 12);  // 9 pt at 96 dpi
    // The exact base units are known for this font alone; with another family the checks are left
    // out.
    if (family == "WenQuanYi Zen Hei Mono") {
        // Half-width Latin letters (6 px at 12 px), 12 px ascent and 4 px descent.
        const ui::BaseUnits units = ui::qt::BaseUnitsOfFont(font);
        EXPECT_EQ(units.x, 6);
        EXPECT_EQ(units.y, 16);
    }
}

// ---- the template -------------------------------------------------------------------------------

TEST(TemplateTest, BuildsControlsByIdKindAndGeometry) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create());
    QWidget* window = ui::qt::Widget(dialog.GetSafeHwnd());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QString("测试窗口"));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMaximizeButtonHint);

    const ui::BaseUnits units = dialog.GetBaseUnits();
    ASSERT_GT(units.x, 0);
    ASSERT_GT(units.y, 0);
    const ui::PixelRect client = ui::DialogToPixels(units, 0, 0, 300, 200);
    EXPECT_EQ(window->size(), QSize(client.width, client.height));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());  // no sizing frame

    // Every control where the template puts it (a combo box's field is 14 units high).
    for (const ui::ControlTemplate& c : TestTemplate().controls) {
        // Controls without an id cannot be looked up, so their position is not checked.
        if (c.id == ui::kNoId) {
            continue;
        }
        const int height = c.kind == Kind::ComboBox ? 14 : c.cy;
        const ui::PixelRect r = ui::DialogToPixels(units, c.x, c.y, c.cx, height);
        EXPECT_EQ(dialog.Widget(c.id)->geometry(), QRect(r.x, r.y, r.width, r.height)) << c.id;
    }

    // Kinds and their Windows styles.
    auto* button = qobject_cast<QPushButton*>(dialog.Widget(kButton));
    ASSERT_NE(button, nullptr);
    // Neither flag may be set, or Qt would let Enter press this button, where the dialog has to
    // treat Enter in another control as OK.
    EXPECT_FALSE(button->isDefault());
    EXPECT_FALSE(button->autoDefault());
    EXPECT_NE(qobject_cast<QLineEdit*>(dialog.Widget(kCount)), nullptr);
    auto* response = qobject_cast<QPlainTextEdit*>(dialog.Widget(kResponse));
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // Tab has to leave the multi-line box, not put a tab character into it.
    EXPECT_TRUE(response->tabChangesFocus());
    EXPECT_NE(qobject_cast<QCheckBox*>(dialog.Widget(kFlag)), nullptr);
    auto* list = qobject_cast<QListWidget*>(dialog.Widget(kLog));
    ASSERT_NE(list, nullptr);
    // In this mode a plain click toggles one line and leaves the others selected, which the list
    // box test relies on.
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::MultiSelection);
    auto* caption = qobject_cast<QLabel*>(dialog.Widget(kCaption));
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(caption->wordWrap());
    // The picture has Style::Notify and can be clicked, so it shows the hand; the window keeps the
    // arrow.
    EXPECT_EQ(dialog.Widget(kLogo)->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(window->findChildren<QGroupBox*>().size(), 1);

    // Combo boxes: editable, no selection yet; the sorted one in case-blind order.
    auto* ports = qobject_cast<QComboBox*>(dialog.Widget(kPorts));
    ASSERT_NE(ports, nullptr);
    EXPECT_TRUE(ports->isEditable());
    CComboBox* portCombo = dialog.GetComboBox(kPorts);
    ASSERT_NE(portCombo, nullptr);
    EXPECT_EQ(portCombo->GetCount(), 3);
    EXPECT_EQ(portCombo->GetLBText(0), "COM1");
    EXPECT_EQ(portCombo->GetLBText(1), "COM2");
    EXPECT_EQ(portCombo->GetLBText(2), "com3");
    // An index equal to the count is past the end and gives an empty text.
    EXPECT_EQ(portCombo->GetLBText(3), "");
    EXPECT_EQ(portCombo->GetCurSel(), CB_ERR);
    EXPECT_EQ(dialog.GetComboBox(kRates)->GetLBText(1), "19200");

    // Typed accessors refuse another kind; unknown ids give nothing.
    EXPECT_EQ(dialog.GetEdit(kPorts), nullptr);
    EXPECT_NE(dialog.GetEdit(kResponse), nullptr);
    EXPECT_NE(dialog.GetButton(kFlag), nullptr);
    EXPECT_EQ(dialog.GetDlgItem(999), nullptr);
    EXPECT_EQ(dialog.GetListBox(kLog), &dialog.m_logList);  // the bound member stands for it

    // Tab order is template order.
    std::vector<QWidget*> tabStops;
    QWidget* w = window;
    // Follows the focus chain until it comes back to the window.
    do {
        w = w->nextInFocusChain();
        // Of the widgets in the chain this keeps those that Tab can reach and that are direct
        // children of the window. Inner widgets, such as the line edit of a combo box, have
        // another parent and drop out.
        if (w->focusPolicy() & Qt::TabFocus && w->parentWidget() == window) {
            tabStops.push_back(w);
        }
    } while (w != window);
    // The logo can be clicked but is not a tab stop, so it is missing here.
    const std::vector<QWidget*> wanted = {dialog.Widget(kPorts),    dialog.Widget(kRates),
                                          dialog.Widget(kButton),   dialog.Widget(kCount),
                                          dialog.Widget(kName),     dialog.Widget(kOther),
                                          dialog.Widget(kFlag),     dialog.Widget(kLog),
                                          dialog.Widget(kResponse), dialog.Widget(kSecondButton)};
    EXPECT_EQ(tabStops, wanted);
}

TEST(TemplateTest, WindowTextOnEveryKind) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    // One control of each kind: push button, edit, check box, label and combo box.
    for (int id : {kButton, kName, kFlag, kCaption, kPorts}) {
        CWnd* control = dialog.GetDlgItem(id);
        control->SetWindowText("设置值块的值");
        EXPECT_EQ(control->GetWindowText(), "设置值块的值") << id;
        // The length counts characters, not bytes: these 6 characters take 18 bytes in UTF-8.
        EXPECT_EQ(control->GetWindowTextLength(), 6) << id;
    }
    dialog.SetWindowText("VARNOK Test V1.00");
    EXPECT_EQ(ui::qt::Widget(dialog.GetSafeHwnd())->windowTitle(), QString("VARNOK Test V1.00"));

    CButton* button = dialog.GetButton(kButton);
    EXPECT_EQ(button->EnableWindow(FALSE), FALSE);  // was enabled
    EXPECT_FALSE(button->IsWindowEnabled());
    EXPECT_EQ(button->EnableWindow(TRUE), TRUE);  // was disabled
    EXPECT_TRUE(button->IsWindowEnabled());
}

TEST(TemplateTest, IconFromAnImageFile) {
    QTemporaryDir dir;
    // The picture is written to a temporary folder, which is deleted with dir, so the test needs
    // no image file of its own.
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("icon.png");
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::darkBlue);
    ASSERT_TRUE(image.save(path));
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    // The window has no icon at first, so the icon found afterwards must come from SetIcon.
    EXPECT_TRUE(ui::qt::Widget(dialog.GetSafeHwnd())->windowIcon().isNull());
    dialog.SetIcon(ui::qt::IconFromFile(path), TRUE);
    EXPECT_FALSE(ui::qt::Widget(dialog.GetSafeHwnd())->windowIcon().isNull());
}

// ---- edits --------------------------------------------------------------------------------------

TEST(EditTest, WindowsOperationsOnSingleAndMultiLineBoxes) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    // The same steps run on the single-line and the multi-line box, which are different Qt widgets
    // but must behave alike. SCOPED_TRACE names the box in a failure message.
    for (int id : {kName, kResponse}) {
        SCOPED_TRACE(id);
        CEdit* edit = dialog.GetEdit(id);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->GetLimitText(), 32767u);
        int start = -1;
        int end = -1;
        edit->SetWindowText("07 D0");
        edit->GetSel(start, end);
        EXPECT_EQ(std::make_pair(start, end), std::make_pair(0, 0));  // caret at the start
        // An end of -1 stands for the end of the text, so this selects everything.
        edit->SetSel(0, -1);
        edit->GetSel(start, end);
        EXPECT_EQ(std::make_pair(start, end), std::make_pair(0, 5));
        // Both positions lie past the five characters and are cut back to 5. The caret is then at
        // the end, where the next insertions go.
        edit->SetSel(7, 9);
        edit->GetSel(start, end);
        EXPECT_EQ(std::make_pair(start, end), std::make_pair(5, 5));  // collapsed at the end

        // Five characters are in the box, so one of the two inserted here still fits: the space
        // goes in and the 1 is lost.
        edit->SetLimitText(6);
        edit->ReplaceSel(" 1");  // one more character would pass the limit: cut
        EXPECT_EQ(edit->GetWindowText(), "07 D0 ");
        edit->ReplaceSel("2");  // refused
        EXPECT_EQ(edit->GetWindowText(), "07 D0 ");
        // The box is full, yet this goes through, because the two selected characters make room
        // for the two new ones. The caret ends up behind them, at 2.
        edit->SetSel(0, 2);
        edit->ReplaceSel("AB");
        EXPECT_EQ(edit->GetWindowText(), "AB D0 ");
        edit->GetSel(start, end);
        EXPECT_EQ(std::make_pair(start, end), std::make_pair(2, 2));
        edit->SetWindowText("0123456789");  // setting the text ignores the limit
        EXPECT_EQ(edit->GetWindowText(), "0123456789");
        // A text longer than the limit leaves the limit itself as it was.
        EXPECT_EQ(edit->GetLimitText(), 6u);
    }

    // "\r\n" on the program side is a line break in the box, and positions count it as two.
    CEdit* response = dialog.GetEdit(kResponse);
    auto* box = qobject_cast<QPlainTextEdit*>(ui::qt::Widget(response->GetSafeHwnd()));
    response->SetWindowText("T=0\r\n3B 00 ");
    EXPECT_EQ(box->toPlainText(), QString("T=0\n3B 00 "));
    EXPECT_EQ(box->document()->blockCount(), 2);
    EXPECT_EQ(response->GetWindowText(), "T=0\r\n3B 00 ");
    // 3 characters, 2 for the line break and 6 after it make 11, although the Qt document holds
    // one character fewer.
    EXPECT_EQ(response->GetWindowTextLength(), 11);
    // The break takes positions 3 and 4, so the second line starts at 5.
    response->SetSel(5, 7);
    EXPECT_EQ(box->textCursor().selectedText(), QString("3B"));
    int start = 0;
    int end = 0;
    // The caret is moved by Qt here, so GetSel has to convert a position it did not set itself.
    box->moveCursor(QTextCursor::End);
    response->GetSel(start, end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(11, 11));
}

// ---- data exchange ------------------------------------------------------------------------------

TEST(DataExchangeTest, WritesAndReadsInOrder) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create());
    dialog.m_count = 100;
    dialog.m_name = "激活成功";
    dialog.m_other = -5;
    dialog.m_flag = TRUE;
    dialog.m_caption = "0x01";
    dialog.m_response = "T=1\r\n3B 8F ";
    // FALSE writes the members into the controls; TRUE further down reads them back.
    ASSERT_TRUE(dialog.UpdateData(FALSE));
    EXPECT_EQ(dialog.GetDlgItem(kCount)->GetWindowText(), "100");
    EXPECT_EQ(dialog.GetDlgItem(kName)->GetWindowText(), "激活成功");
    EXPECT_EQ(dialog.GetDlgItem(kOther)->GetWindowText(), "-5");
    EXPECT_TRUE(qobject_cast<QCheckBox*>(dialog.Widget(kFlag))->isChecked());
    EXPECT_EQ(qobject_cast<QLabel*>(dialog.Widget(kCaption))->text(), QString("0x01"));
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(dialog.Widget(kResponse))->toPlainText(),
              QString("T=1\n3B 8F "));

    // Blanks around the number and a plus sign are accepted.
    dialog.GetDlgItem(kCount)->SetWindowText(" \t+70000 ");
    dialog.GetDlgItem(kOther)->SetWindowText("99999999999");
    dialog.GetDlgItem(kName)->SetWindowText("abc");
    qobject_cast<QCheckBox*>(dialog.Widget(kFlag))->setChecked(false);
    ASSERT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.m_count, 70000);
    EXPECT_EQ(dialog.m_other, INT_MAX);  // cut to the int range
    EXPECT_EQ(dialog.m_name, "abc");
    EXPECT_EQ(dialog.m_flag, FALSE);
    // The box holds a plain newline, and reading turns it back into the pair the program uses.
    EXPECT_EQ(dialog.m_response, "T=1\r\n3B 8F ");

    // A check member of 2 checks the box, anything outside 0..2 clears it.
    dialog.m_flag = 2;
    dialog.UpdateData(FALSE);
    EXPECT_TRUE(qobject_cast<QCheckBox*>(dialog.Widget(kFlag))->isChecked());
    dialog.m_flag = 5;
    dialog.UpdateData(FALSE);
    EXPECT_FALSE(qobject_cast<QCheckBox*>(dialog.Widget(kFlag))->isChecked());
}

TEST(DataExchangeTest, WritingTheSameTextKeepsTheCaret) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create());
    dialog.m_name = "0123456789";
    dialog.UpdateData(FALSE);
    // SetWindowText puts the caret at the start, so it can stay at 4 only if the exchange leaves a
    // box alone whose text is already right.
    dialog.GetEdit(kName)->SetSel(4, 4);
    dialog.UpdateData(FALSE);
    int start = 0;
    int end = 0;
    dialog.GetEdit(kName)->GetSel(start, end);
    EXPECT_EQ(start, 4);
}

TEST(DataExchangeTest, AControlTheDialogLacksFailsTheExchange) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create());
    // Switched on after Create, so that the dialog is set up with an exchange that succeeds.
    dialog.exchangeMissingControl = true;
    // This 8 would land in m_count if the exchange went on after the missing control.
    dialog.GetDlgItem(kCount)->SetWindowText("8");
    EXPECT_EQ(dialog.UpdateData(TRUE), FALSE);
    EXPECT_EQ(dialog.m_count, 0);  // the exchange stopped before it
}

// One text that must not pass for an integer; the name becomes part of the test name.
struct NotAnIntegerCase {
    const char* name;
    const char* text;
};

// GoogleTest finds this overload by the type of its argument and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const NotAnIntegerCase& c, std::ostream* os) {
    *os << c.name;
}

class NotAnIntegerTest : public ::testing::TestWithParam<NotAnIntegerCase> {};

TEST_P(NotAnIntegerTest, StopsWithMessageAndFocus) {
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create());
    // The box is checked here and cleared below without another write, so m_flag would turn to
    // FALSE if the exchange went past the failing box.
    dialog.m_flag = TRUE;
    dialog.UpdateData(FALSE);

    dialog.GetDlgItem(kCount)->SetWindowText("12");
    dialog.GetDlgItem(kName)->SetWindowText("new");
    dialog.GetDlgItem(kOther)->SetWindowText(GetParam().text);
    qobject_cast<QCheckBox*>(dialog.Widget(kFlag))->setChecked(false);
    dialog.GetDlgItem(kCaption)->SetWindowText("0x02");
    // Differs from what any of the texts could be read as, so a partial conversion such as 12 from
    // "12abc" would be seen.
    dialog.m_other = 33;

    // Has to exist before UpdateData, which opens a message box and waits for its answer.
    ui::MessageBoxAnswerer answerer;
    EXPECT_EQ(dialog.UpdateData(TRUE), FALSE);
    // A fatal check, because the lines below read the first record.
    ASSERT_EQ(answerer.Records().size(), 1u);
    EXPECT_EQ(answerer.Records()[0].text, "请键入一个整数。");
    EXPECT_EQ(answerer.Records()[0].caption, "VARNOK Test");
    EXPECT_EQ(answerer.Records()[0].owner, &dialog);
    // Exchanged before the box: new values; the box and everything after it: untouched.
    EXPECT_EQ(dialog.m_count, 12);
    EXPECT_EQ(dialog.m_name, "new");
    EXPECT_EQ(dialog.m_other, 33);
    EXPECT_EQ(dialog.m_flag, TRUE);
    EXPECT_EQ(dialog.m_caption, "");
    // The focus is on the box, its text selected.
    auto* other = qobject_cast<QLineEdit*>(dialog.Widget(kOther));
    EXPECT_EQ(ui::qt::Widget(dialog.GetSafeHwnd())->focusWidget(), other);
    EXPECT_EQ(other->selectedText(), QString(GetParam().text));
}

// The texts cover different ways to fail: no digit at all, digits with something after them, and
// two numbers. The generator at the end may use letters, digits and underscores alone, as
// GoogleTest allows no others in a test name.
INSTANTIATE_TEST_SUITE_P(Texts, NotAnIntegerTest,
                         ::testing::Values(NotAnIntegerCase{"letters", "abc"},
                                           NotAnIntegerCase{"trailing_letters", "12abc"},
                                           NotAnIntegerCase{"hex", "0x10"},
                                           NotAnIntegerCase{"sign_only", "-"},
                                           NotAnIntegerCase{"two_numbers", "1 2"},
                                           NotAnIntegerCase{"decimal_point", "1.5"}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- notifications ------------------------------------------------------------------------------

TEST(MessageMapTest, ClicksReachTheirHandlers) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    QTest::mouseClick(dialog.Widget(kButton), Qt::LeftButton);
    QTest::mouseClick(dialog.Widget(kLogo), Qt::LeftButton);
    QTest::mouseClick(dialog.Widget(kSecondButton), Qt::LeftButton);
    QTest::mouseClick(dialog.Widget(kFlag), Qt::LeftButton);  // no entry for it: nothing
    EXPECT_EQ(dialog.events, (std::vector<std::string>{"button", "logo", "second"}));
    // A disabled button swallows the click, so the count stays at 3.
    dialog.GetButton(kButton)->EnableWindow(FALSE);
    QTest::mouseClick(dialog.Widget(kButton), Qt::LeftButton);
    EXPECT_EQ(dialog.events.size(), 3u);
}

TEST(MessageMapTest, SelectionChangeOnlyFromTheUser) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    CComboBox* ports = dialog.GetComboBox(kPorts);
    QWidget* combo = dialog.Widget(kPorts);

    EXPECT_EQ(ports->SetCurSel(1), 1);
    EXPECT_EQ(ports->GetCurSel(), 1);
    EXPECT_EQ(ports->GetWindowText(), "COM2");
    EXPECT_TRUE(dialog.events.empty());  // the program's own change sends nothing

    // The arrow key counts as a change by the user: it moves from item 1 to item 2 and sends one
    // notification.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(ports->GetCurSel(), 2);
    EXPECT_EQ(dialog.events, std::vector<std::string>{"ports"});

    // Typing into the field drops the selection and sends nothing.
    QTest::keyClicks(combo, "x");
    EXPECT_EQ(ports->GetCurSel(), CB_ERR);
    EXPECT_EQ(dialog.events.size(), 1u);

    // The step goes up from item 2, the last one selected, although typing had dropped the
    // selection.
    QTest::keyClick(combo, Qt::Key_Up);
    EXPECT_EQ(ports->GetCurSel(), 1);
    EXPECT_EQ(dialog.events.size(), 2u);

    // An index outside the list fails, but it still clears the selection and the field, and like
    // other changes by the program it sends nothing.
    EXPECT_EQ(ports->SetCurSel(7), CB_ERR);
    EXPECT_EQ(ports->GetCurSel(), CB_ERR);
    EXPECT_EQ(ports->GetWindowText(), "");
    EXPECT_EQ(dialog.events.size(), 2u);
}

TEST(ComboBoxTest, ItemToolTipsInTheListAndOnTheClosedBox) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    // A tool tip needs a window on screen to appear over.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui::qt::Widget(dialog.GetSafeHwnd())));
    CComboBox* ports = dialog.GetComboBox(kPorts);
    auto* combo = qobject_cast<QComboBox*>(dialog.Widget(kPorts));

    EXPECT_EQ(ports->SetItemToolTip(0, "/dev/ttyS0"), 0);  // COM1 (sorted first)
    EXPECT_EQ(ports->SetItemToolTip(2, "/dev/ttyUSB0"), 0);
    // The list has items 0 to 2; an index on either side is refused.
    EXPECT_EQ(ports->SetItemToolTip(3, "nowhere"), CB_ERR);
    EXPECT_EQ(ports->SetItemToolTip(-1, "nowhere"), CB_ERR);
    EXPECT_EQ(ports->GetItemToolTip(0), "/dev/ttyS0");
    EXPECT_EQ(ports->GetItemToolTip(1), "");
    EXPECT_EQ(ports->GetItemToolTip(3), "");
    // The drop-down list shows an item's tip over that item.
    EXPECT_EQ(combo->view()->model()->index(2, 0).data(Qt::ToolTipRole).toString(),
              QString("/dev/ttyUSB0"));

    // The closed box shows the selected item's tip; none once the user has typed.
    auto tipOverBox = [&]() -> QString {
        // QToolTip hides with a delay. Without the wait, the tip of the previous call could still
        // be visible and be taken for the new one.
        QToolTip::hideText();
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
        const QPoint at = combo->rect().center();
        // The event is what Qt sends after the mouse has rested on a widget; sending it directly
        // spares the test that delay.
        QHelpEvent help(QEvent::ToolTip, at, combo->mapToGlobal(at));
        QApplication::sendEvent(combo, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    ports->SetCurSel(0);
    EXPECT_EQ(tipOverBox(), QString("/dev/ttyS0"));
    ports->SetCurSel(2);
    EXPECT_EQ(tipOverBox(), QString("/dev/ttyUSB0"));
    // Item 1 was given no tip, so none may remain from the item selected before it.
    ports->SetCurSel(1);
    EXPECT_EQ(tipOverBox(), QString());
    ports->SetCurSel(0);
    QTest::keyClicks(combo, "x");
    EXPECT_EQ(tipOverBox(), QString());

    // An empty text takes the tip away.
    EXPECT_EQ(ports->SetItemToolTip(0, ""), 0);
    EXPECT_EQ(ports->GetItemToolTip(0), "");
}

TEST(ListBoxTest, AddCountTextResetAndTopIndex) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    // Rows have their final places, and scrolling its range, once the window is shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui::qt::Widget(dialog.GetSafeHwnd())));
    CListBox& log = dialog.m_logList;
    for (int i = 0; i < 30; ++i) {
        // AddString returns the index of the new line, which is the count before it was added.
        EXPECT_EQ(log.AddString("line " + std::to_string(i)), i);
    }
    EXPECT_EQ(log.GetCount(), 30);
    EXPECT_EQ(log.GetText(29), "line 29");
    EXPECT_EQ(log.GetText(30), "");
    EXPECT_EQ(log.GetTopIndex(), 0);

    // Success is 0, not the new top line.
    EXPECT_EQ(log.SetTopIndex(10), 0);
    EXPECT_EQ(log.GetTopIndex(), 10);
    // Toward the last line the list scrolls as far as it can: the last line shows at the bottom.
    log.SetTopIndex(29);
    auto* list = qobject_cast<QListWidget*>(ui::qt::Widget(log.GetSafeHwnd()));
    // The exact line depends on the row height, so the test only demands that it lies between 10
    // and 29 and that the scroll bar is at its end.
    const int top = log.GetTopIndex();
    EXPECT_GT(top, 10);
    EXPECT_LT(top, 29);
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->item(29))));
    EXPECT_EQ(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());

    // 30 is one past the last line.
    EXPECT_EQ(log.SetTopIndex(30), LB_ERR);
    log.ResetContent();
    EXPECT_EQ(log.GetCount(), 0);
}

TEST(ListBoxTest, SelectedLinesInListOrder) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui::qt::Widget(dialog.GetSafeHwnd())));
    CListBox& log = dialog.m_logList;
    for (int i = 0; i < 6; ++i) {
        log.AddString("line " + std::to_string(i));
    }
    // No index can be -1, so entries that were not written can be recognised.
    int indexes[6] = {-1, -1, -1, -1, -1, -1};
    EXPECT_EQ(log.GetSelCount(), 0);
    EXPECT_EQ(log.GetSelItems(6, indexes), 0);

    // Clicks toggle lines (a multiple-selection list); the later click's line comes first here.
    auto* list = qobject_cast<QListWidget*>(ui::qt::Widget(log.GetSafeHwnd()));
    // Item rectangles are in viewport coordinates, so the click goes to the viewport and not to
    // the list widget.
    auto click = [&](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->item(row)).center());
    };
    click(4);
    click(1);
    // Without a second argument the line is selected; FALSE further down clears it.
    EXPECT_EQ(log.SetSel(2), 0);
    EXPECT_EQ(log.GetSelCount(), 3);
    ASSERT_EQ(log.GetSelItems(6, indexes), 3);
    // Selected in the order 4, 1, 2, reported as 1, 2, 4.
    EXPECT_EQ(std::vector<int>(indexes, indexes + 3), (std::vector<int>{1, 2, 4}));
    // At most maxItems, the first ones in list order; nothing beyond them is written.
    int two[3] = {-1, -1, -1};
    ASSERT_EQ(log.GetSelItems(2, two), 2);
    EXPECT_EQ(std::vector<int>(two, two + 3), (std::vector<int>{1, 2, -1}));
    EXPECT_EQ(log.GetSelItems(0, two), 0);
    // Without a buffer, as with room for zero items, nothing is written and the result is 0.
    EXPECT_EQ(log.GetSelItems(2, nullptr), 0);

    click(4);  // toggled off
    EXPECT_EQ(log.SetSel(1, FALSE), 0);
    ASSERT_EQ(log.GetSelItems(6, indexes), 1);
    // Of 1, 2 and 4 the click took away 4 and SetSel took away 1.
    EXPECT_EQ(indexes[0], 2);
    // -1 is refused like an index past the end; it does not stand for all lines.
    EXPECT_EQ(log.SetSel(6), LB_ERR);
    EXPECT_EQ(log.SetSel(-1), LB_ERR);
    log.ResetContent();
    EXPECT_EQ(log.GetSelCount(), 0);
}

// ---- timers -------------------------------------------------------------------------------------

TEST(TimerTest, RestartAndKill) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    QElapsedTimer clock;
    std::vector<qint64> ticks;
    // Assigned once the dialog exists. The ticks are timed by the clock started below, and other
    // ids are ignored.
    dialog.onTimer = [&](UINT_PTR id) {
        if (id == 1) {
            ticks.push_back(clock.elapsed());
        }
    };

    clock.start();
    EXPECT_EQ(dialog.SetTimer(1, 300), 1u);
    // Half of the first period, so no tick is due yet.
    QTest::qWait(150);
    EXPECT_TRUE(ticks.empty());
    // The clock starts again together with the timer. The first period had about 150 ms left, so a
    // timer that kept it would tick well before the 350 checked below, while the new one is due at
    // 400.
    clock.restart();
    dialog.SetTimer(1, 400);  // running: starts over with the new period
    // Runs the event loop while it waits; without that no tick would be delivered.
    QTRY_VERIFY_WITH_TIMEOUT(!ticks.empty(), 2000);
    EXPECT_GE(ticks[0], 350);
    EXPECT_LE(ticks[0], 1000);

    EXPECT_EQ(dialog.KillTimer(1), TRUE);
    const std::size_t seen = ticks.size();
    // Longer than the 400 ms period, so a timer that was still running would tick at least once.
    QTest::qWait(600);
    EXPECT_EQ(ticks.size(), seen);
    EXPECT_EQ(dialog.KillTimer(1), FALSE);  // not running: nothing
    EXPECT_EQ(dialog.KillTimer(2), FALSE);
}

TEST(TimerTest, PeriodicTicksAndSeveralIds) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    dialog.SetTimer(2, 100);
    dialog.SetTimer(1, 10);
    int fast = 0;
    int slow = 0;
    // The parentheses choose one of the two counters, and that one is incremented.
    dialog.onTimer = [&](UINT_PTR id) { (id == 1 ? fast : slow)++; };
    QTest::qWait(1000);
    dialog.KillTimer(1);
    dialog.KillTimer(2);
    // Ten ticks of 100 ms are due in a second; the bounds leave room for late ones and for one at
    // the edge.
    EXPECT_GE(slow, 7);
    EXPECT_LE(slow, 11);
    EXPECT_GE(fast, 40);  // 10 ms ticks on a loaded machine
    // At most one tick per 10 ms, plus one at the edge.
    EXPECT_LE(fast, 101);
}

// ---- message boxes ------------------------------------------------------------------------------

TEST(MessageBoxTest, AnsweredFromAHandlerWhileTimersTick) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    int ticks = 0;
    dialog.onTimer = [&](UINT_PTR) { ++ticks; };
    QString shownText;
    bool modal = false;
    dialog.onButton = [&] {
        // Started before the box opens, to show that a modal box does not hold up the timers of
        // the dialog.
        dialog.SetTimer(1, 20);
        // The answer comes after 300 ms, which keeps the box open long enough for ticks and for
        // whileOpen.
        ui::MessageBoxAnswerer answerer(300ms);
        answerer.whileOpen = [&](const ui::MessageBoxRecord&) {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            modal = box != nullptr;
            shownText = box ? box->text() : QString();
        };
        EXPECT_EQ(dialog.MessageBox("串口打开成功!"), IDOK);
        ASSERT_EQ(answerer.Records().size(), 1u);
        EXPECT_EQ(answerer.Records()[0].text, "串口打开成功!");
        EXPECT_EQ(answerer.Records()[0].caption, "VARNOK Test");
        EXPECT_EQ(answerer.Records()[0].owner, &dialog);
        dialog.KillTimer(1);
    };
    // The handler runs inside this click, so the call returns after the box has been answered and
    // the captured values are ready to check.
    QTest::mouseClick(dialog.Widget(kButton), Qt::LeftButton);
    EXPECT_TRUE(modal);
    EXPECT_EQ(shownText, QString("串口打开成功!"));
    // About 15 ticks fit into 300 ms; 5 are enough on a slow machine.
    EXPECT_GE(ticks, 5);  // the box's own event loop kept the 20 ms timer going for 300 ms
}

TEST(MessageBoxTest, FromATimerTickInsideTheModalLoop) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ui::MessageBoxAnswerer answerer;
    dialog.onTimer = [&](UINT_PTR id) {
        // The timer is stopped before the box opens. The event loop of the box delivers ticks, and
        // the next one, 10 ms later, would open a second box.
        dialog.KillTimer(id);
        // This call names no owner, so the owner checked at the end was found by the framework.
        AfxMessageBox("请先打开串口");
        dialog.EndDialog(IDOK);
    };
    // The timer is set from within the modal loop, because the window does not exist before
    // DoModal.
    const INT_PTR result = RunModal(dialog, [&] { dialog.SetTimer(2, 10); });
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(answerer.Records().size(), 1u);
    EXPECT_EQ(answerer.Records()[0].text, "请先打开串口");
    EXPECT_EQ(answerer.Records()[0].caption, "VARNOK Test");
    EXPECT_EQ(answerer.Records()[0].owner, &dialog);  // the running modal dialog
}

// ---- the dialog manager's keys ------------------------------------------------------------------

struct KeyCase {
    const char* name;
    // The control that has the focus when the key is pressed.
    int focusId;
    int key;
    INT_PTR wantResult;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class DialogKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DialogKeyTest, EnterIsOkEscIsCancel) {
    const KeyCase& c = GetParam();
    TestDialog dialog;
    // The exchange at the start of DoModal puts this text into the multi-line box.
    dialog.m_response = "line";
    QString responseAfter;
    const INT_PTR result = RunModal(dialog, [&] {
        QWidget* target = dialog.Widget(c.focusId);
        target->setFocus();
        QTest::keyClick(target, static_cast<Qt::Key>(c.key));
        // Read right after the key, before DoModal returns.
        responseAfter = qobject_cast<QPlainTextEdit*>(dialog.Widget(kResponse))->toPlainText();
    });
    EXPECT_EQ(result, c.wantResult);
    EXPECT_EQ(responseAfter, QString("line"));  // Enter never breaks a line in the multi-line box
    // Enter must end the dialog without clicking a button on the way.
    EXPECT_TRUE(dialog.events.empty());
}

// Both Enter keys are covered, and Enter is tried in each kind of control that takes the focus but
// is not a push button. Escape must cancel from the multi-line box as well.
INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeyTest,
    ::testing::Values(KeyCase{"enter_in_edit", kCount, Qt::Key_Return, IDOK},
                      KeyCase{"keypad_enter_in_edit", kCount, Qt::Key_Enter, IDOK},
                      KeyCase{"enter_in_combo", kPorts, Qt::Key_Return, IDOK},
                      KeyCase{"enter_in_multiline_box", kResponse, Qt::Key_Return, IDOK},
                      KeyCase{"enter_on_check_box", kFlag, Qt::Key_Return, IDOK},
                      KeyCase{"enter_in_list", kLog, Qt::Key_Return, IDOK},
                      KeyCase{"esc_in_edit", kCount, Qt::Key_Escape, IDCANCEL},
                      KeyCase{"esc_in_multiline_box", kResponse, Qt::Key_Escape, IDCANCEL}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(DialogKeyTest, EnterOnAPushButtonClicksIt) {
    TestDialog dialog;
    const INT_PTR result = RunModal(dialog, [&] {
        QWidget* button = dialog.Widget(kSecondButton);
        // With the focus on a push button, Enter belongs to that button and does not mean OK.
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_TRUE(ui::qt::Widget(dialog.GetSafeHwnd())->isVisible());  // still open
        // The click leaves the dialog open, so the test has to end it.
        QTest::keyClick(button, Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dialog.events, std::vector<std::string>{"second"});
}

TEST(DialogKeyTest, EnterWithANonIntegerKeepsTheDialogOpen) {
    TestDialog dialog;
    // Created before the dialog runs, so that the message caused by Enter is answered and does not
    // block the loop.
    ui::MessageBoxAnswerer answerer;
    bool openAfterEnter = false;
    bool focusOnTheBox = false;
    const INT_PTR result = RunModal(dialog, [&] {
        dialog.GetDlgItem(kCount)->SetWindowText("abc");
        // The key goes to another box than the one with the wrong text. OK runs the exchange,
        // which stops at kCount, moves the focus there and keeps the dialog open.
        QTest::keyClick(dialog.Widget(kName), Qt::Key_Return);
        openAfterEnter = ui::qt::Widget(dialog.GetSafeHwnd())->isVisible();
        focusOnTheBox =
            ui::qt::Widget(dialog.GetSafeHwnd())->focusWidget() == dialog.Widget(kCount);
        QTest::keyClick(dialog.Widget(kName), Qt::Key_Escape);
    });
    EXPECT_TRUE(openAfterEnter);
    EXPECT_TRUE(focusOnTheBox);
    EXPECT_EQ(result, IDCANCEL);
    // One message in all: Escape leaves without an exchange, though the text is still wrong.
    ASSERT_EQ(answerer.Records().size(), 1u);
    EXPECT_EQ(answerer.Records()[0].text, "请键入一个整数。");
}

TEST(DialogKeyTest, InitialFocusCloseBoxAndSystemMenu) {
    TestDialog dialog;
    bool firstTabStopFocused = false;
    const INT_PTR result = RunModal(dialog, [&] {
        // OnInitDialog returned TRUE: the focus is on the first tab stop, the COM combo box.
        firstTabStopFocused =
            ui::qt::Widget(dialog.GetSafeHwnd())->focusWidget() == dialog.Widget(kPorts);
        CMenu* menu = dialog.GetSystemMenu(FALSE);
        // A failed ASSERT returns from the lambda alone; the dialog then stays open until the 10 s
        // timer in RunModal ends it.
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->AppendMenu(MF_SEPARATOR));
        EXPECT_TRUE(menu->AppendMenu(MF_STRING, 16, "关于 VARNOK Test(&A)..."));
        // The framework keeps the system menu as a QMenu child of the window, so the test can
        // reach its actions from there.
        auto* qmenu = ui::qt::Widget(dialog.GetSafeHwnd())->findChild<QMenu*>();
        ASSERT_NE(qmenu, nullptr);
        ASSERT_EQ(qmenu->actions().size(), 2);
        EXPECT_EQ(qmenu->actions()[1]->text(), QString("关于 VARNOK Test(&A)..."));
        // Choosing the item must arrive in OnSysCommand with its id, 16, and leave the window
        // open.
        qmenu->actions()[1]->trigger();
        EXPECT_TRUE(ui::qt::Widget(dialog.GetSafeHwnd())->isVisible());
        // The base class handler answers this with Cancel, which ends the loop.
        dialog.OnSysCommand(SC_CLOSE, 0);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(firstTabStopFocused);
    EXPECT_EQ(dialog.sysCommands, (std::vector<UINT>{16, SC_CLOSE}));
}

TEST(DialogKeyTest, TabIntoTheMultiLineBoxSelectsItsText) {
    TestDialog dialog;
    dialog.m_response = "T=0\r\n3B ";
    ASSERT_TRUE(dialog.Create());
    // Waits for an active window, since a widget has the keyboard focus only in one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(ui::qt::Widget(dialog.GetSafeHwnd())));
    QWidget* log = dialog.Widget(kLog);
    // The list comes right before the multi-line box in the template, so one Tab leads there.
    log->setFocus();
    QTest::keyClick(log, Qt::Key_Tab);
    auto* response = qobject_cast<QPlainTextEdit*>(dialog.Widget(kResponse));
    ASSERT_TRUE(response->hasFocus());
    int start = 0;
    int end = 0;
    dialog.GetEdit(kResponse)->GetSel(start, end);
    // 3 characters, 2 for the line break and 3 after it: the selection covers all 8.
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(0, 8));
}

TEST(SystemMenuTest, OpensOnTheFreeAreaAndRoutesItsItems) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    QWidget* window = ui::qt::Widget(dialog.GetSafeHwnd());
    dialog.GetSystemMenu(FALSE)->AppendMenu(MF_STRING, 16, "关于 VARNOK Test(&A)...");

    // Over a push button: no menu.
    bool popupOverButton = true;
    QTimer::singleShot(0, [&] {
        popupOverButton = QApplication::activePopupWidget() != nullptr;
        // A menu that did open is closed again; otherwise its event loop would keep sendEvent from
        // returning.
        if (auto* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
    });
    const QPoint onButton = dialog.Widget(kButton)->geometry().center();
    QContextMenuEvent overButton(QContextMenuEvent::Mouse, onButton, window->mapToGlobal(onButton));
    QApplication::sendEvent(window, &overButton);
    // When no menu opens, no event loop has run yet; this wait lets the queued callback run.
    QTest::qWait(20);
    EXPECT_FALSE(popupOverButton);

    // Over the free area (here inside the group box, which lets the mouse through): the menu.
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        // value(0) gives null for an empty menu, where an index would be out of range.
        menu->setActiveAction(menu->actions().value(0));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // Four pixels right of and below the rates box, a point that no control covers; the next line
    // makes sure of it.
    const QPoint free = dialog.Widget(kRates)->geometry().bottomRight() + QPoint(4, 4);
    ASSERT_EQ(window->childAt(free), nullptr);
    QContextMenuEvent overFreeArea(QContextMenuEvent::Mouse, free, window->mapToGlobal(free));
    QApplication::sendEvent(window, &overFreeArea);
    EXPECT_EQ(dialog.sysCommands, std::vector<UINT>{16});
}

// ---- popup menus --------------------------------------------------------------------------------

// A right click on the log list, as the mouse gives it (the event starts at the list's viewport).
void RightClickOnLog(TestDialog& dialog) {
    auto* list = qobject_cast<QListWidget*>(dialog.Widget(kLog));
    // The local and the global position describe the same point, as in a real event; the dialog
    // receives the global one.
    const QPoint at = list->viewport()->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &click);
}

TEST(PopupMenuTest, RightClickOnAControlReachesOnContextMenu) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui::qt::Widget(dialog.GetSafeHwnd())));
    QWidget* window = ui::qt::Widget(dialog.GetSafeHwnd());
    // Gives the system menu an item, so a right click that went there by mistake would have
    // something to open.
    dialog.GetSystemMenu(FALSE)->AppendMenu(MF_STRING, 16, "关于 VARNOK Test(&A)...");

    // The choice 0 dismisses the menu. The answerer must exist before the click, because
    // TrackPopupMenu blocks until the menu closes.
    const ui::PopupMenuAnswerer answerer(0);
    RightClickOnLog(dialog);
    auto* list = qobject_cast<QListWidget*>(dialog.Widget(kLog));
    EXPECT_EQ(dialog.contextMenus, std::vector<int>{kLog});
    const QPoint clicked = list->viewport()->mapToGlobal(list->viewport()->rect().center());
    // OnContextMenu receives screen coordinates, not those of the list.
    EXPECT_EQ(dialog.contextMenuAt.x, clicked.x());
    EXPECT_EQ(dialog.contextMenuAt.y, clicked.y());
    ASSERT_EQ(answerer.Records().size(), 1u);
    EXPECT_EQ(answerer.Records()[0].owner, &dialog);

    // A push button has no menu of its own either: the dialog hears of it, and shows none.
    const QPoint onButton = dialog.Widget(kButton)->rect().center();
    QContextMenuEvent overButton(QContextMenuEvent::Mouse, onButton,
                                 dialog.Widget(kButton)->mapToGlobal(onButton));
    QApplication::sendEvent(dialog.Widget(kButton), &overButton);
    EXPECT_EQ(dialog.contextMenus, (std::vector<int>{kLog, kButton}));
    // Still one record: the dialog noted the click on the button but returned before it built a
    // menu.
    EXPECT_EQ(answerer.Records().size(), 1u);
    EXPECT_TRUE(dialog.sysCommands.empty());

    // The free area keeps the system menu and does not ask the dialog.
    const QPoint free = dialog.Widget(kRates)->geometry().bottomRight() + QPoint(4, 4);
    ASSERT_EQ(window->childAt(free), nullptr);
    // Closes the system menu that opens below, so that sendEvent can return.
    QTimer::singleShot(0, [] {
        if (auto* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
    });
    QContextMenuEvent overFreeArea(QContextMenuEvent::Mouse, free, window->mapToGlobal(free));
    QApplication::sendEvent(window, &overFreeArea);
    EXPECT_EQ(dialog.contextMenus.size(), 2u);
}

TEST(PopupMenuTest, TheChosenItemGoesToTheMessageMapAfterTheMenuCloses) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui::qt::Widget(dialog.GetSafeHwnd())));

    // A choice of 0, a grayed item and an id that is not in the menu, here 100, all count as no
    // choice: FALSE and no event. With TPM_RETURNCMD the result is the id itself, 32772 for the
    // save item, and no command is sent.
    const struct {
        const char* name;
        UINT_PTR choice;
        UINT flags;
        BOOL result;
        std::vector<std::string> events;
    } cases[] = {
        {"copy", kCopyCommand, TPM_LEFTALIGN | TPM_RIGHTBUTTON, TRUE, {"copy"}},
        {"save", kSaveCommand, TPM_LEFTALIGN, TRUE, {"save"}},
        {"dismissed", 0, TPM_LEFTALIGN, FALSE, {}},
        {"a grayed item cannot be chosen", kGrayedCommand, TPM_LEFTALIGN, FALSE, {}},
        {"an id the menu lacks", kButton, TPM_LEFTALIGN, FALSE, {}},
        {"returned, not sent", kSaveCommand, TPM_RETURNCMD, kSaveCommand, {}},
        {"nothing to return", 0, TPM_RETURNCMD, 0, {}},
    };
    for (const auto& c : cases) {
        // One dialog serves all the cases, so the events of the previous one are dropped first.
        dialog.events.clear();
        dialog.trackFlags = c.flags;
        bool shown = false;
        // A new answerer for each case, with a delay of 50 ms so that whileOpen sees the menu on
        // screen.
        ui::PopupMenuAnswerer answerer(c.choice, 50ms);
        answerer.whileOpen = [&](const ui::PopupMenuRecord&) {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            shown = menu != nullptr && menu->isVisible();
        };
        RightClickOnLog(dialog);
        EXPECT_TRUE(shown) << c.name;
        EXPECT_EQ(dialog.trackResult, c.result) << c.name;
        EXPECT_EQ(dialog.events, c.events) << c.name;
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << c.name;
        ASSERT_EQ(answerer.Records().size(), 1u) << c.name;
        // Refers to the records of this round's answerer and must not be used beyond it.
        const std::vector<ui::MenuItemRecord>& items = answerer.Records()[0].items;
        ASSERT_EQ(items.size(), 4u) << c.name;
        EXPECT_EQ(items[0].text, "复制");
        EXPECT_EQ(items[0].id, UINT_PTR{kCopyCommand});
        EXPECT_FALSE(items[0].grayed);
        EXPECT_EQ(items[1].id, UINT_PTR{0});  // the separator
        EXPECT_EQ(items[2].text, "保存");
        EXPECT_TRUE(items[3].grayed);
    }
}

TEST(PopupMenuTest, AUserChoosesWithTheKeyboard) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui::qt::Widget(dialog.GetSafeHwnd())));
    QStringList shownItems;
    // No answerer here: the callback drives the real menu from inside its own event loop.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (const QAction* action : menu->actions()) {
            // The separator shows up in this list as an empty text.
            shownItems << (action->isEnabled() ? action->text() : action->text() + " (grayed)");
        }
        // Down from the first item skips the separator.
        menu->setActiveAction(menu->actions().value(0));
        // Goes from the first item past the separator to the save item, which Enter then chooses.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    RightClickOnLog(dialog);
    EXPECT_EQ(shownItems, (QStringList{"复制", "", "保存", "不可用 (grayed)"}));
    EXPECT_EQ(dialog.events, std::vector<std::string>{"save"});
    EXPECT_EQ(dialog.trackResult, TRUE);
}

TEST(PopupMenuTest, OnlyAPopupMenuCanBeTracked) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    // No CreatePopupMenu was called, so there is no menu behind it: the count is -1, and adding
    // and tracking both fail.
    CMenu none;
    EXPECT_EQ(none.GetMenuItemCount(), -1);
    EXPECT_FALSE(none.AppendMenu(MF_STRING, 1, "x"));
    EXPECT_FALSE(none.TrackPopupMenu(TPM_LEFTALIGN, 0, 0, &dialog));
    // The system menu belongs to the window: it is shown by the window, never tracked.
    EXPECT_FALSE(dialog.GetSystemMenu(FALSE)->TrackPopupMenu(TPM_LEFTALIGN, 0, 0, &dialog));
}

// ---- file dialogs -------------------------------------------------------------------------------

TEST(FileDialogTest, FilterTextForQt) {
    // The framework text is a row of descriptions and patterns split by bars. Each pair becomes
    // one Qt entry, joined by two semicolons, with the patterns in brackets in place of those in
    // the description, and *.* written as *. One incomplete pair, or an empty description, makes
    // the whole result empty, even if the pair before it was complete.
    const struct {
        const char* framework;
        const char* qt;
    } cases[] = {
        {"文本文件 (*.txt)|*.txt||", "文本文件 (*.txt)"},
        {"Text (*.txt)|*.txt|All files (*.*)|*.*||", "Text (*.txt);;All files (*)"},
        {"Sources|*.c; *.h||", "Sources (*.c *.h)"},
        {"Logs (*.log)|*.txt;*.log|", "Logs (*.txt *.log)"},  // the patterns decide
        {"", ""},
        {"||", ""},
        {"Text (*.txt)||", ""},  // a description without patterns
        {"Text|*.txt|Other||", ""},
        {"|*.txt||", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::FileFilterForQt(c.framework), c.qt) << c.framework;
    }
}

TEST(FileDialogTest, AnsweredWithAFileOrCancel) {
    TestDialog dialog;
    dialog.exchangeValues = false;
    ASSERT_TRUE(dialog.Create());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string dir = folder.path().toStdString();
    const struct {
        const char* name;
        // The path the answerer enters; an empty one cancels the dialog.
        std::string answer;
        INT_PTR result;
        std::string path;
        std::string fileName;
    } cases[] = {
        {"a name with its extension", dir + "/log.txt", IDOK, dir + "/log.txt", "log.txt"},
        {"the default extension added", dir + "/log", IDOK, dir + "/log.txt", "log.txt"},
        {"another extension kept", dir + "/log.csv", IDOK, dir + "/log.csv", "log.csv"},
        {"cancel", "", IDCANCEL, "", ""},
    };
    for (const auto& c : cases) {
        // FALSE makes it a Save dialog. The extension "txt" is added to an answer that has none,
        // so log becomes log.txt while log.csv stays as it is.
        CFileDialog save(FALSE, "txt", "varnok-log-2024-05-01.txt", OFN_OVERWRITEPROMPT,
                         "文本文件 (*.txt)|*.txt||", &dialog);
        QString shownTitle;
        bool modal = false;
        // Answers after 50 ms, so that whileOpen finds the dialog on screen.
        ui::FileDialogAnswerer answerer(c.answer, 50ms);
        answerer.whileOpen = [&](const ui::FileDialogRecord&) {
            QWidget* shown = QApplication::activeModalWidget();
            modal = shown != nullptr && shown->isVisible();
            shownTitle = shown != nullptr ? shown->windowTitle() : QString();
        };
        EXPECT_EQ(save.DoModal(), c.result) << c.name;
        EXPECT_EQ(save.GetPathName(), c.path) << c.name;
        EXPECT_EQ(save.GetFileName(), c.fileName) << c.name;
        EXPECT_TRUE(modal) << c.name;
        EXPECT_EQ(shownTitle, QString("另存为")) << c.name;
        ASSERT_EQ(answerer.Records().size(), 1u);
        const ui::FileDialogRecord& record = answerer.Records()[0];
        EXPECT_FALSE(record.open);
        EXPECT_EQ(record.title, "另存为");
        EXPECT_EQ(record.fileName, "varnok-log-2024-05-01.txt");
        // The record holds the filter as converted for Qt.
        EXPECT_EQ(record.filter, "文本文件 (*.txt)");
        EXPECT_EQ(record.defaultExt, "txt");
        EXPECT_EQ(record.owner, &dialog);
    }
    // Nothing was written by the dialog itself.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());

    // A relative answer is taken from the working directory; an Open dialog says so.
    CFileDialog open(TRUE, nullptr, nullptr, 0, nullptr, nullptr);
    const ui::FileDialogAnswerer answerer("some.txt");
    EXPECT_EQ(open.DoModal(), IDOK);
    EXPECT_EQ(open.GetPathName(), QDir::current().absoluteFilePath("some.txt").toStdString());
    ASSERT_EQ(answerer.Records().size(), 1u);
    EXPECT_TRUE(answerer.Records()[0].open);
    EXPECT_EQ(answerer.Records()[0].title, "打开");
    // A null filter counts as none.
    EXPECT_EQ(answerer.Records()[0].filter, "");
}

TEST(DialogKeyTest, CloseBoxIsCancel) {
    TestDialog dialog;
    // The first exchange writes the 5 into the box, which is then changed to 6. OK would bring the
    // 6 back into the member.
    dialog.m_count = 5;
    const INT_PTR result = RunModal(dialog, [&] {
        dialog.GetDlgItem(kCount)->SetWindowText("6");
        // Closes the window as its close box would; this must end the modal loop as Cancel does.
        ui::qt::Widget(dialog.GetSafeHwnd())->close();
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dialog.m_count, 5);  // Cancel exchanges nothing
}

}  // namespace
