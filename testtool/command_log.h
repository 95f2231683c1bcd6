// The command log's text: records of five lines, built from the driver's frame buffers.
#ifndef VARNOK_TESTTOOL_COMMAND_LOG_H
#define VARNOK_TESTTOOL_COMMAND_LOG_H

#include <cstdint>
#include <ctime>
#include <string>

// Lines written since the log list was last emptied; the index the list scrolls to.
extern std::int32_t LogLineCount;

// The clock of the time stamps; std::time by default (tests fix it).
using LogClock = std::time_t (*)(std::time_t*);
void SetLogClock(LogClock clock);

// 101 equals signs: opens and closes every record.
extern const std::string kLogSeparator;

// "yy-mm-dd  hh:mm:ss" in local time, the hour on the 12-hour clock without AM/PM.
std::string LogTimeStamp(std::time_t when);

// A frame as "%02X " per byte from its STX on: frame[2] + 5 bytes (the whole frame whenever its
// high length byte is 0).
std::string LogFrameDump(const std::uint8_t* frame);

#endif
