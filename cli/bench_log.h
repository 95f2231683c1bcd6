// The bench program's command log, as it shows it, copies it and saves it: one record per module
// command,
//
//   =====...=====                                  101 '='
//   22-05-01  03:04:05 TX:02 00 02 31 11 20 03     "%y-%m-%d  %I:%M:%S", the frame as "%02X "
//   22-05-01  03:04:05 RX:02 00 24 00 00 ...       (RX 01 01 01 01 01 01: no answer came)
//   22-05-01  03:04:05    获取模块信息 成功         caption, then 成功 (success) or 失败 (failure)
//   =====...=====
//
// The lines are written by varnok_text.h's LogFrameLine. A stamp may carry a fraction of a second
// ("03:04:05.123", as `varnok --verbose` writes it). Lines of a partial copy (a TX line alone, a
// record without its separators) are read too.
//
// `varnok --verbose` writes each exchange's frames so, without separators, and after them its
// own result line, the command's name and what it came to; an empty RX line when nothing came,
// the bytes that came of a cut-off answer; its messages ("varnok: ...") in between:
//
//   26-12-17  11:12:22.054 TX:02 00 02 31 13 00 64 01 47 03
//   26-12-17  11:12:22.063 RX:
//   26-12-17  11:12:22.063    SET_Beep: failure: no answer before the deadline
//   26-12-17  11:12:22.070 TX:02 00 02 31 11 20 03
//   26-12-17  11:12:22.079 RX:02 00 22 00 00 56 4E ... 26 03
//   26-12-17  11:12:22.079    GetDvcInfo: success
#ifndef VARNOK_CLI_BENCH_LOG_H
#define VARNOK_CLI_BENCH_LOG_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hex.h"

namespace varnok::cli {

struct LogStamp {
    std::string text;   // as written
    long long seconds;  // days since 2000 x 86400 + seconds of the 12-hour clock
    int milliseconds;   // -1: the stamp counts whole seconds
};

struct LogRecord {
    int line = 0;  // the record's first line
    std::optional<LogStamp> tx_stamp, rx_stamp, result_stamp;
    std::optional<Bytes> tx, rx;
    int tx_line = 0, rx_line = 0;
    std::string caption;          // without the result word
    std::optional<bool> success;  // 成功 / 失败, or varnok's success / failure
    std::string reason;           // varnok's result line: why the command failed
};

// Nothing, with "name:line: reason", for a line that is no part of such a log.
std::optional<std::vector<LogRecord>> ParseBenchLog(std::string_view content, std::string_view name,
                                                    std::string* error);

// A record decoded for people (several lines) and as one JSON object.
std::string DescribeRecord(const LogRecord& record);
nlohmann::ordered_json RecordJson(const LogRecord& record);

}  // namespace varnok::cli

#endif
