// The command log: one record per module command in list box 1026, its menu (copy, save to a
// file) and the file of --log.
#include "command_log.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <thread>

#include "control_ids.h"
#include "main_dialog.h"
#include "program_options.h"
#include "program_state.h"
#include "varnok_drive.h"

namespace {

// Stays non-null, because SetLogClock swaps null for std::time; the calls through it need no
// check.
LogClock g_clock = std::time;
LogFile* g_logFile = nullptr;

// Past this many lines a record starts a fresh list.
constexpr int kMaxLogLines = 100;
// Pause between a record's result line and its closing separator.
constexpr auto kRecordPause = std::chrono::milliseconds(20);

}  // namespace

std::int32_t LogLineCount = 0;

// The parentheses matter: braces would list two characters, code 101 and '=', instead of repeating
// the equals sign.
const std::string kLogSeparator(101, '=');

void SetLogClock(LogClock clock) {
    g_clock = clock != nullptr ? clock : std::time;
}

// The span only views the caller's buffer, so use it before another frame overwrites those bytes.
// A length byte of 3 gives 8 bytes.
std::span<const std::uint8_t> LogFrameBytes(const std::uint8_t* frame) {
    // At most 260 bytes, inside the 272-byte frame buffers.
    return {frame, std::size_t{frame[2]} + 5};
}

std::string LogFrameDump(const std::uint8_t* frame) {
    return varnok::text::HexGroups(LogFrameBytes(frame));
}

std::string DefaultLogFileName(std::time_t when) {
    const std::tm local = varnok::text::LocalTime(when);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    // strftime's count leaves out the terminator and is 0 on failure, when the contents of text
    // are unspecified; hence the explicit length.
    return "varnok-log-" + std::string(text, length) + ".txt";
}

std::time_t LogClockNow() {
    return g_clock(nullptr);
}

bool SaveLogLines(const std::string& path, const std::vector<std::string>& lines,
                  std::string& error) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return ui::ReplaceFile(path, text, error);
}

bool LogFile::Open(const std::string& path, std::string& error) {
    return m_file.Open(path, error);
}

bool LogFile::Append(const std::vector<std::string>& lines, std::string& error) {
    if (!m_file.IsOpen()) {
        error = "the log file is not open";
        return false;
    }
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return m_file.Write(text, error);
}

void SetLogFile(LogFile* file) {
    g_logFile = file;
}

// Reads TxFrame and RxFrame as they stand, so it has to run before another command refills them.
// With the port closed, neither the list nor the file gets a record.
void CMainDialog::LogCommand(const char* caption, std::uint8_t result) {
    if (PortOpen != 1) {
        return;
    }
    // Tested before the record goes in: at exactly 100 lines a 21st record is still added, making
    // 105, and the 22nd empties the list first.
    if (m_logList.GetCount() > kMaxLogLines) {
        m_logList.ResetContent();
        LogLineCount = 0;
    }
    const std::string stamp = LogTimeStamp(g_clock(nullptr));
    const std::string tx = varnok::text::LogFrameLine(stamp, "TX", LogFrameBytes(TxFrame));
    const std::string rx = varnok::text::LogFrameLine(stamp, "RX", LogFrameBytes(RxFrame));
    const std::string outcome = stamp + "    " + caption + (result == 0 ? "成功" : "失败");

    m_logList.AddString(kLogSeparator);
    ++LogLineCount;
    m_logList.AddString(tx);
    ++LogLineCount;
    m_logList.AddString(rx);
    ++LogLineCount;
    m_logList.AddString(outcome);

    // Blocks the calling thread, so the dialog handles no messages during the pause.
    std::this_thread::sleep_for(kRecordPause);

    m_logList.AddString(kLogSeparator);
    ++LogLineCount;
    // The outcome line was not counted, so the count is now the index of the closing separator: 4
    // after the first record, 9 after the second. The increment below brings it up to the number
    // of lines.
    m_logList.SetTopIndex(LogLineCount);
    ++LogLineCount;

    // Emptying the list does not touch the file, which therefore keeps records that the window has
    // already dropped.
    if (g_logFile != nullptr) {
        std::string error;
        if (!g_logFile->Append({kLogSeparator, tx, rx, outcome, kLogSeparator}, error)) {
            // The record is still in the window; the next one tries the file again.
            std::fprintf(stderr, "%s: log file: %s\n", kProgramName, error.c_str());
        }
    }
}

void CMainDialog::OnContextMenu(CWnd* pWnd, CPoint point) {
    if (pWnd == nullptr || pWnd->GetDlgCtrlID() != id::kLogList) {
        CDialog::OnContextMenu(pWnd, point);
        return;
    }
    const UINT state = m_logList.GetCount() > 0 ? MF_STRING : MF_STRING | MF_GRAYED;
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenu(state, id::kCopyLogCommand, UI_TEXT("复制"));
    menu.AppendMenu(state, id::kSaveLogCommand, UI_TEXT("保存日志…"));
    menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, this);
}

void CMainDialog::OnCopyLog() {
    const int count = m_logList.GetCount();
    if (count == 0) {
        return;
    }
    // Sized for the case that every row is selected. With rows 2 and 4 of ten marked, the vector
    // shrinks to those two; with none marked it becomes 0 to 9, so the whole log is copied.
    std::vector<int> rows(static_cast<std::size_t>(count));
    const int selected = m_logList.GetSelItems(count, rows.data());
    if (selected > 0) {
        rows.resize(static_cast<std::size_t>(selected));
    } else {
        std::iota(rows.begin(), rows.end(), 0);
    }
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Line breaks go between rows only, whereas SaveLogLines also ends the last line with one.
        if (i > 0) {
            text += '\n';
        }
        text += m_logList.GetText(rows[i]);
    }
    ui::SetClipboardText(text);
}

void CMainDialog::OnSaveLog() {
    const std::string name = DefaultLogFileName(LogClockNow());
    const std::string filter = std::string(UI_TEXT("文本文件 (*.txt)")) + "|*.txt||";
    // FALSE makes this a save dialog, and OFN_OVERWRITEPROMPT has it ask before an existing file
    // is accepted.
    CFileDialog dialog(FALSE, "txt", name.c_str(), OFN_OVERWRITEPROMPT, filter.c_str(), this);
    if (dialog.DoModal() != IDOK) {
        return;
    }
    // The list as it is now: a card search may have added a record while the dialog was open.
    std::vector<std::string> lines;
    for (int row = 0; row < m_logList.GetCount(); ++row) {
        lines.push_back(m_logList.GetText(row));
    }
    std::string error;
    if (!SaveLogLines(dialog.GetPathName(), lines, error)) {
        MessageBox(std::string(UI_TEXT("日志保存失败!")) + "\n" + error);
    }
}
