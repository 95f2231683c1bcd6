// The command log: one record per module command in list box 1026.
#include "command_log.h"

#include <chrono>
#include <thread>

#include "byte_text.h"
#include "main_dialog.h"
#include "program_state.h"
#include "varnok_drive.h"

namespace {

LogClock g_clock = std::time;

// Past this many lines a record starts a fresh list.
constexpr int kMaxLogLines = 100;
// Pause between a record's result line and its closing separator.
constexpr auto kRecordPause = std::chrono::milliseconds(20);

}  // namespace

std::int32_t LogLineCount = 0;

const std::string kLogSeparator(101, '=');

void SetLogClock(LogClock clock) {
    g_clock = clock != nullptr ? clock : std::time;
}

std::string LogTimeStamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%y-%m-%d  %I:%M:%S", &local);
    return std::string(text, length);
}

std::string LogFrameDump(const std::uint8_t* frame) {
    // At most 260 bytes, inside the 272-byte frame buffers.
    return HexGroups(frame, std::size_t{frame[2]} + 5);
}

void CMainDialog::LogCommand(const char* caption, std::uint8_t result) {
    if (PortOpen != 1) {
        return;
    }
    if (m_logList.GetCount() > kMaxLogLines) {
        m_logList.ResetContent();
        LogLineCount = 0;
    }
    const std::string stamp = LogTimeStamp(g_clock(nullptr));

    m_logList.AddString(kLogSeparator);
    ++LogLineCount;
    m_logList.AddString(stamp + " TX:" + LogFrameDump(TxFrame));
    ++LogLineCount;
    m_logList.AddString(stamp + " RX:" + LogFrameDump(RxFrame));
    ++LogLineCount;
    m_logList.AddString(stamp + "    " + caption + (result == 0 ? "成功" : "失败"));

    std::this_thread::sleep_for(kRecordPause);

    m_logList.AddString(kLogSeparator);
    ++LogLineCount;
    m_logList.SetTopIndex(LogLineCount);
    ++LogLineCount;
}
