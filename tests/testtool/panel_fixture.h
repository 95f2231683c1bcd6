// What the panel tests share on top of BenchTest: the last log record, typing into a combo box's
// field, and check box states set by clicks.
#ifndef VARNOK_TESTS_TESTTOOL_PANEL_FIXTURE_H
#define VARNOK_TESTS_TESTTOOL_PANEL_FIXTURE_H

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "control_ids.h"
#include "ui/qt/qt_window.h"

// A button that sends one module command, and the caption of its log record.
struct PanelButton {
    int id;
    const char* caption;
};

// Every button of the module panel and the slot panel, in an order that lets each succeed
// against the emulator's default cards: the rate item stays at the port's 57600 (once the test
// has chosen it), and the slot is powered before the APDU.
inline const PanelButton kModuleAndSlotButtons[] = {
    {id::kSetModuleBaudButton, "波特率设置 "}, {id::kSetBeepButton, "设置蜂鸣器操作 "},
    {id::kSetLedButton, "设置LED状态 "},       {id::kRfOffButton, "关闭射频 "},
    {id::kRfOpenButton, "打开模块射频 "},      {id::kGetDeviceInfoButton, "获取模块信息 "},
    {id::kSlotPowerOnButton, "SAM卡座上电 "},  {id::kSendApduButton, "APDU指令执行 "},
    {id::kSlotPowerOffButton, "SAM卡座下电 "},
};

class PanelTest : public BenchTest {
protected:
    // Checks that the log grew by exactly one record since it held `linesBefore` lines, and that
    // the record's result line is the caption followed by `word`.
    void ExpectOneRecord(std::size_t linesBefore, const std::string& caption,
                         const std::string& word) {
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), linesBefore + 5) << caption << word;
        const std::string stamp = kFixedStamp;
        const std::string separator(101, '=');
        EXPECT_EQ(lines[linesBefore], separator);
        EXPECT_EQ(lines[linesBefore + 1].rfind(stamp + " TX:02 ", 0), 0u) << lines[linesBefore + 1];
        EXPECT_EQ(lines[linesBefore + 2].rfind(stamp + " RX:", 0), 0u) << lines[linesBefore + 2];
        EXPECT_EQ(lines[linesBefore + 3], stamp + "    " + caption + word);
        EXPECT_EQ(lines[linesBefore + 4], separator);
    }

    // The RX line of the last record.
    std::string LastRxLine() {
        const std::vector<std::string> lines = LogLines();
        return lines.size() >= 5 ? lines[lines.size() - 3] : std::string();
    }

    // Types `text` over the whole field of combo box `id`, key by key, as a user does: the combo
    // box then has no selection.
    void TypeIntoCombo(int id, const std::string& text) {
        auto* combo =
            qobject_cast<QComboBox*>(ui::qt::Widget(m_dialog->GetDlgItem(id)->GetSafeHwnd()));
        ASSERT_NE(combo, nullptr) << "no combo box " << id;
        QLineEdit* field = combo->lineEdit();
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, QString::fromStdString(text));
        ASSERT_EQ(m_dialog->GetComboBox(id)->GetCurSel(), CB_ERR);
    }

    // Clicks check box `id` if it is not in `checked` state yet.
    void SetCheck(int id, bool checked) {
        if ((m_dialog->GetButton(id)->GetCheck() == BST_CHECKED) != checked) {
            Click(id);
        }
        ASSERT_EQ(m_dialog->GetButton(id)->GetCheck() == BST_CHECKED, checked)
            << "check box " << id;
    }
};

#endif
