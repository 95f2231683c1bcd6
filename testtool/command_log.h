// The command log's text: records of five lines, built from the driver's frame buffers.
#ifndef VARNOK_TESTTOOL_COMMAND_LOG_H
#define VARNOK_TESTTOOL_COMMAND_LOG_H

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "ui/framework.h"
#include "varnok_text.h"

// Lines written since the log list was last emptied; the index the list scrolls to.
extern std::int32_t LogLineCount;

// The clock of the time stamps; std::time by default (tests fix it).
using LogClock = std::time_t (*)(std::time_t*);
void SetLogClock(LogClock clock);

// 101 equals signs: opens and closes every record.
extern const std::string kLogSeparator;

// "yy-mm-dd  hh:mm:ss" in local time, the hour on the 12-hour clock without AM/PM; the record's
// lines as varnok --verbose writes them (varnok_text.h).
using varnok::text::LogTimeStamp;

// A frame's bytes from its STX on as the log shows them: frame[2] + 5 bytes (the whole frame
// whenever its high length byte is 0).
std::span<const std::uint8_t> LogFrameBytes(const std::uint8_t* frame);
// Those bytes as "%02X " per byte.
std::string LogFrameDump(const std::uint8_t* frame);

// ---- the log outside the window -----------------------------------------------------------------

// "varnok-log-2024-05-01.txt": the name the save dialog offers, from the local date of `when`.
std::string DefaultLogFileName(std::time_t when);
// The current time by the clock of the time stamps.
std::time_t LogClockNow();

// Writes `lines` to the file at `path` as UTF-8, each followed by "\n", replacing the file. The
// file is replaced only once everything is written, so a failed save leaves an older file as it
// was. False, with "<path>: <reason>" in `error`, when that cannot be done.
bool SaveLogLines(const std::string& path, const std::vector<std::string>& lines,
                  std::string& error);

// The file of `--log FILE`: the records are appended to it as they are written to the list.
class LogFile {
public:
    // Opens `path` for appending, creating it (on Linux mode 0644 less the umask) when it does not
    // exist.
    // False, with "<path>: <reason>" in `error`, when it cannot be opened for writing.
    bool Open(const std::string& path, std::string& error);
    // Appends `lines`, each followed by "\n", in one write, and returns once the system holds
    // all of it: a crash of the program afterwards loses nothing. Blocks only on the file system.
    // False, with "<path>: <reason>" in `error`, when the file is not open or refused the write.
    bool Append(const std::vector<std::string>& lines, std::string& error);

private:
    ui::AppendFile m_file;
};

// Where LogCommand also writes each record; null (the default) for nowhere. The file must live
// as long as it is set.
void SetLogFile(LogFile* file);

#endif
