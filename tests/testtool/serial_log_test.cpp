// Opening and closing the port, the transport adapters, and the command log.
#include <QListWidget>

#include "bench_fixture.h"
#include "command_log.h"
#include "control_ids.h"
#include "program_state.h"
#include "serial_connection.h"
#include "ui/qt/qt_window.h"
#include "varnok_drive.h"
#include "varnok_uart.h"

namespace {

using varnok::sim::Fault;

TEST_F(BenchTest, OpenUsesTheSelectedPortAndRate) {
    // The port number picks the device (only COM<n> of the chosen n leads to a module) and the
    // rate must be the module's, or no command is answered.
    const struct {
        // Both items are positions in their lists, counted from 0: port item 8 is COM9, rate item
        // 3 is 57600 and item 4 is 115200.
        int portItem;
        int rateItem;
        std::uint32_t moduleRate;
        const char* variable;
        std::uint8_t commandResult;
    } cases[] = {
        {0, 3, 57600, "VARNOK_COM1", 0},   // the defaults: COM1, 57600
        {8, 4, 115200, "VARNOK_COM9", 0},  // COM9, 115200
        {0, 4, 57600, "VARNOK_COM1", 1},   // 115200 against a module at 57600
    };
    for (const auto& c : cases) {
        varnok::sim::ServerOptions options;
        options.engine.line_rate = c.moduleRate;
        options.link_path = m_folder.filePath("module").toStdString();
        // The previous server goes first, because each server in this loop uses the same link
        // path.
        m_module.reset();
        m_module = std::make_unique<varnok::sim::PtyServer>(options);
        ASSERT_TRUE(m_module->Start());
        // Removed before the chosen variable is set, so that in the COM9 case no COM1 mapping to
        // the module is left that could hide a wrong port number. The COM1 cases set it again on
        // the next line.
        unsetenv("VARNOK_COM1");
        setenv(c.variable, m_module->DevicePath().c_str(), 1);

        ChooseItem(id::kPortCombo, c.portItem);
        ChooseItem(id::kPortBaudCombo, c.rateItem);
        OpenPort();
        // With the wrong rate the port itself still opens; the mismatch shows only in the command,
        // which returns 1.
        EXPECT_EQ(RF_OPEN(), c.commandResult) << c.variable << " " << c.moduleRate;
        // The port must be closed before the next case, since the library refuses to open a second
        // one.
        m_dialog->OnClosePort();
        unsetenv(c.variable);
    }
}

// Walks one dialog through a failed open, a successful one, a close and a reopening. Open and
// Close must be enabled in opposite states throughout, and a failed open has to leave them as they
// are for a closed port.
TEST_F(BenchTest, ButtonStatesFollowOpenFailedOpenAndClose) {
    auto openEnabled = [&] { return m_dialog->GetDlgItem(id::kOpenPortButton)->IsWindowEnabled(); };
    auto closeEnabled = [&] {
        return m_dialog->GetDlgItem(id::kClosePortButton)->IsWindowEnabled();
    };

    const std::string missing = m_folder.filePath("no-such-device").toStdString();
    setenv("VARNOK_COM1", missing.c_str(), 1);
    {
        const ui::MessageBoxAnswerer answerer;
        Click(id::kOpenPortButton);
        ASSERT_EQ(answerer.Records().size(), 1u);
        // The first line as ever, then why (port_failure_test.cpp has the rest).
        const std::string& text = answerer.Records()[0].text;
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the hint after it open.
        EXPECT_EQ(text.rfind("串口打开失败!\n" + missing + ": No such file or directory\n", 0), 0u)
            << text;
        EXPECT_EQ(answerer.Records()[0].caption, "VARNOK Test");
    }
    EXPECT_EQ(PortHandle, -1);
    EXPECT_EQ(PortOpen, 0);
    EXPECT_TRUE(openEnabled());
    EXPECT_FALSE(closeEnabled());

    // The user can retry at once.
    setenv("VARNOK_COM1", m_module->DevicePath().c_str(), 1);
    OpenPort();
    EXPECT_FALSE(openEnabled());
    EXPECT_TRUE(closeEnabled());

    Click(id::kClosePortButton);
    EXPECT_EQ(PortOpen, 0);
    EXPECT_TRUE(openEnabled());
    EXPECT_FALSE(closeEnabled());
    // Close released the device: it opens again.
    OpenPort();
}

TEST_F(BenchTest, CommandWithThePortClosedShowsOneMessageAndLogsNothing) {
    SetStatusText("激活中....");
    // This start value tells a callback that did not run from a status field that was really
    // cleared.
    std::string statusWhileBoxOpen = "not shown";
    ui::MessageBoxAnswerer answerer;
    answerer.whileOpen = [&](const ui::MessageBoxRecord&) {
        // Read while the box is open, to show that the status is cleared before the message
        // appears and not just after it is answered.
        statusWhileBoxOpen = Text(id::kStatusEdit);
    };
    const std::uint8_t result = SET_LED(0xC0);
    // The command has already reported the closed port, so logging its result must add neither a
    // record nor a second box.
    m_dialog->LogCommand("设置LED状态 ", result);

    EXPECT_EQ(result, 1);
    ASSERT_EQ(answerer.Records().size(), 1u);
    EXPECT_EQ(answerer.Records()[0].text, "请先打开串口");
    EXPECT_EQ(answerer.Records()[0].caption, "VARNOK Test");
    EXPECT_EQ(statusWhileBoxOpen, "");
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(LogLineCount, 0);
    EXPECT_TRUE(TakeFrames().empty());
}

TEST_F(BenchTest, EveryCommandStopsARunningCardSearchFirst) {
    OpenPort();
    // The flags and timers of a search are set up by hand, because a command has to undo both:
    // with only the flags cleared, KillTimer below would still find running timers.
    SearchTimeoutActive = 1;
    SearchPollActive = 1;
    m_dialog->SetTimer(SearchTimeoutTimer, 60000);
    m_dialog->SetTimer(SearchPollTimer, 10);
    SetStatusText("激活中....");

    EXPECT_EQ(RF_OPEN(), 0);
    EXPECT_EQ(SearchTimeoutActive, 0);
    EXPECT_EQ(SearchPollActive, 0);
    EXPECT_FALSE(m_dialog->KillTimer(SearchTimeoutTimer));  // already stopped
    EXPECT_FALSE(m_dialog->KillTimer(SearchPollTimer));
    EXPECT_EQ(Text(id::kStatusEdit), "");
}

TEST_F(BenchTest, FirstRecordHasItsFiveLines) {
    OpenPort();
    const std::uint8_t result = SET_LED(0xC0);
    m_dialog->LogCommand("设置LED状态 ", result);

    const std::string separator(101, '=');
    const std::vector<std::string> expected = {
        separator,
        "24-05-01  03:12:45 TX:02 00 03 31 14 C0 E5 03 ",
        "24-05-01  03:12:45 RX:02 00 02 00 00 00 03 ",
        "24-05-01  03:12:45    设置LED状态 成功",
        separator,
    };
    EXPECT_EQ(LogLines(), expected);
    EXPECT_EQ(LogLineCount, 5);
    EXPECT_EQ(m_dialog->m_logList.GetTopIndex(), 0);  // five lines fit: nothing to scroll
}

TEST_F(BenchTest, FailedCommandsShowTheReceiveFillOrTheModuleStatus) {
    OpenPort();
    m_module->SetFault(Fault{Fault::Kind::kNoAnswer});
    // The command runs as an argument, so its exchange is complete before LogCommand writes the
    // record.
    m_dialog->LogCommand("关闭射频 ", RF_OFF());
    m_module->SetFault(Fault{Fault::Kind::kErrorStatus, 0, 0xE201});
    m_dialog->LogCommand("打开模块射频 ", RF_OPEN());

    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[1], "24-05-01  03:12:45 TX:02 00 02 31 91 A0 03 ");
    // With no answer the dump shows the fill of the receive buffer. Its third byte is 01, so 1 + 5
    // = 6 bytes are printed.
    EXPECT_EQ(lines[2], "24-05-01  03:12:45 RX:01 01 01 01 01 01 ");
    EXPECT_EQ(lines[3], "24-05-01  03:12:45    关闭射频 失败");
    EXPECT_EQ(lines[7], "24-05-01  03:12:45 RX:02 00 02 E2 01 E3 03 ");
    EXPECT_EQ(lines[8], "24-05-01  03:12:45    打开模块射频 失败");
}

TEST_F(BenchTest, HundredLineRuleStartsAFreshListAtRecord22) {
    OpenPort();
    // One real exchange supplies the frames; the loop then logs them repeatedly without sending
    // anything.
    ASSERT_EQ(RF_OPEN(), 0);
    auto* list = qobject_cast<QListWidget*>(ui::qt::Widget(m_dialog->m_logList.GetSafeHwnd()));
    ASSERT_NE(list, nullptr);

    for (int record = 1; record <= 22; ++record) {
        m_dialog->LogCommand("打开模块射频 ", 0);
        const int lines = m_dialog->m_logList.GetCount();
        // The limit is applied before a record is added. Record 20 fills the list to 100 lines and
        // record 21 still joins it, making 105; record 22 then starts a new list with its own 5.
        if (record <= 21) {
            EXPECT_EQ(lines, record * 5) << "record " << record;
        } else {
            EXPECT_EQ(lines, 5) << "record " << record;
        }
        EXPECT_EQ(LogLineCount, lines) << "record " << record;
        // The list shows the end of the log: the new record's closing separator is in view.
        const QRect last = list->visualItemRect(list->item(lines - 1));
        EXPECT_TRUE(list->viewport()->rect().contains(last.center())) << "record " << record;
    }
    EXPECT_GT(m_dialog->m_logList.GetTopIndex(), -1);
    EXPECT_EQ(LogLines()[1], "24-05-01  03:12:45 TX:02 00 02 31 90 A1 03 ");
}

TEST(CommandLogText, TimeStampUsesTheTwelveHourClock) {
    const struct {
        int hour, minute, second;
        const char* expected;
    } cases[] = {
        {15, 12, 45, "24-05-01  03:12:45"},
        {0, 5, 9, "24-05-01  12:05:09"},
        {12, 0, 0, "24-05-01  12:00:00"},
        {9, 59, 59, "24-05-01  09:59:59"},
    };
    for (const auto& c : cases) {
        std::tm local{};
        // Years count from 1900 and months from 0, so 124 and 4 mean May 2024. The value -1 in
        // tm_isdst lets mktime work out daylight saving itself.
        local.tm_year = 124;
        local.tm_mon = 4;
        local.tm_mday = 1;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        local.tm_isdst = -1;
        EXPECT_EQ(LogTimeStamp(std::mktime(&local)), c.expected);
    }
}

TEST(CommandLogText, FrameDumpReachesThirdBytePlusFive) {
    // The third byte is 02, so 2 + 5 = 7 bytes are printed and the 0x55 behind the frame stays
    // out.
    std::uint8_t frame[272] = {0x02, 0x00, 0x02, 0x31, 0x90, 0xA1, 0x03, 0x55};
    EXPECT_EQ(LogFrameDump(frame), "02 00 02 31 90 A1 03 ");
    // A body of 258 bytes (LEN 01 02): only 2 + 5 bytes are printed.
    const std::uint8_t longFrame[272] = {0x02, 0x01, 0x02, 0x32, 0x26, 0xFF, 0x00, 0x11};
    EXPECT_EQ(LogFrameDump(longFrame), "02 01 02 32 26 FF 00 ");
}

TEST_F(BenchTest, EndingTheProgramLeavesThePortOpen) {
    OpenPort();
    // Saved so that the test can close the port itself once the dialog is gone.
    const std::int32_t handle = PortHandle;
    m_dialog.reset();
    // The port is still held: the library refuses another open until it is closed.
    EXPECT_EQ(UartOpen(1, "57600,n,8,1"), -1);
    EXPECT_EQ(UartClose(handle), 0);
    // Closing through the library bypasses the dialog's close handler, so the program's own flag
    // is reset by hand.
    PortOpen = 0;
}

}  // namespace
