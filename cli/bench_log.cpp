/*
 * Turns a text log of command and answer frames into records, and one record into readable text or
 * JSON. ParseBenchLog goes through the lines once and gathers a TX, an RX and a result line into
 * one open record, which it closes at a separator or when the next line no longer fits the order
 * TX, RX, result. DescribeRecord and RecordJson take such a record and both go through Decode, so
 * that the text and the JSON rest on the same reading of the bytes. No state is kept between
 * calls.
 */
#include "bench_log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "frame_decode.h"
#include "text_lines.h"

namespace varnok::cli {

namespace {

// The result words in UTF-8, and in GB18030 for a log saved by a program of that locale.
constexpr std::string_view kSuccess[] = {"\xE6\x88\x90\xE5\x8A\x9F", "\xB3\xC9\xB9\xA6"};
constexpr std::string_view kFailure[] = {"\xE5\xA4\xB1\xE8\xB4\xA5", "\xCA\xA7\xB0\xDC"};

// Reads exactly `count` decimal digits at `at`. A text that is too short or holds another
// character gives false and leaves `value` as it was.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int* value) {
    if (at + count > text.size()) {
        return false;
    }
    int v = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

// Example: 2000-01-01 becomes year 1999 with yoe 399, doy 306 and doe 146037; 4 * 146097 + 146037
// - 730425 = 0.
long long DaysSince2000(int year, int month, int day) {
    // Civil-from-days inverse (proleptic Gregorian).
    year += 2000;
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last in its year.
    year -= month <= 2 ? 1 : 0;
    const long long era = year / 400;
    const long long yoe = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March,
    // 31 for April, 61 for May.
    const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 730425;
}

// "yy-mm-dd  hh:mm:ss[.fff]" at the start of `text`; its length in `used`.
std::optional<LogStamp> ParseStamp(std::string_view text, std::size_t* used) {
    int y, mo, d, h, mi, s;
    // The size check comes first because text[2] and the other fixed positions are read directly
    // after it; 18 is the length of a stamp without a fraction.
    if (text.size() < 18 || !Digits(text, 0, 2, &y) || text[2] != '-' || !Digits(text, 3, 2, &mo) ||
        text[5] != '-' || !Digits(text, 6, 2, &d) || text.substr(8, 2) != "  " ||
        !Digits(text, 10, 2, &h) || text[12] != ':' || !Digits(text, 13, 2, &mi) ||
        text[15] != ':' || !Digits(text, 16, 2, &s)) {
        return std::nullopt;
    }
    // The day is checked against 31 whatever the month. Hour 0 passes as well as 12, and second 60
    // leaves room for a leap second.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 12 || mi > 59 || s > 60) {
        return std::nullopt;
    }
    std::size_t end = 18;
    // -1 marks a stamp without a fraction, which Between must tell apart from a fraction of .000.
    int ms = -1;
    if (end < text.size() && text[end] == '.') {
        std::size_t digits = 0;
        int value = 0;
        while (end + 1 + digits < text.size() && text[end + 1 + digits] >= '0' &&
               text[end + 1 + digits] <= '9') {
            // Digits after the third are counted, so that `used` covers them, but they do not
            // change the value: .1239 gives 123.
            if (digits < 3) {
                value = value * 10 + (text[end + 1 + digits] - '0');
            }
            ++digits;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        // Scales a short fraction up to milliseconds: .5 gives 500 and .05 gives 50.
        for (std::size_t k = digits; k < 3; ++k) {
            value *= 10;
        }
        ms = value;
        end += 1 + digits;
    }
    *used = end;
    return LogStamp{std::string(text.substr(0, end)),
                    DaysSince2000(y, mo, d) * 86400 + (h % 12) * 3600 + mi * 60 + s, ms};
}

// Milliseconds from `a` to `b` on a 12-hour clock, when the stamps allow; `whole`: both count
// whole seconds.
std::optional<long long> Between(const LogStamp& a, const LogStamp& b, bool* whole) {
    *whole = a.milliseconds < 0 || b.milliseconds < 0;
    // When either stamp lacks a fraction, the fraction of the other is left out too, so the gap is
    // a multiple of 1000.
    long long ms = (b.seconds - a.seconds) * 1000;
    if (!*whole) {
        ms += b.milliseconds - a.milliseconds;
    }
    // The clock has no AM/PM: an hour of 12 is taken as 0, and a gap is read modulo 12 hours.
    constexpr long long kHalfDay = 12LL * 3600 * 1000;
    // The second addition and remainder lift a negative gap into 0 up to 12 hours. From 11:59:59
    // to 12:00:01 on the same date the difference is -43198 s, which becomes 2 s. Whole days
    // cancel out as well, so a true gap of 12 hours reads as 0.
    ms = ((ms % kHalfDay) + kHalfDay) % kHalfDay;
    return ms;
}

}  // namespace

// Returns the records in log order, and an empty list for a log without entries. On failure
// `error` is written through without a check, so it must point to a string.
std::optional<std::vector<LogRecord>> ParseBenchLog(std::string_view content, std::string_view name,
                                                    std::string* error) {
    std::vector<LogRecord> records;
    LogRecord current;
    bool open = false;
    // Stores the open record, if there is one, and starts afresh; several separators in a row
    // therefore add no empty records.
    auto flush = [&] {
        if (open) {
            records.push_back(current);
        }
        current = LogRecord{};
        open = false;
    };
    // Keeps the number of the first line that belongs to the record; later lines of the same
    // record leave it alone.
    auto start = [&](int line) {
        if (!open) {
            current.line = line;
            open = true;
        }
    };
    for (const TextLine& line : SplitLines(content)) {
        std::string_view text = line.text;
        // Only the end is trimmed here, because ParseStamp needs the stamp at the very start of
        // the line.
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
            text.remove_suffix(1);
        }
        if (Trim(text).empty()) {
            continue;
        }
        if (Trim(text).starts_with("varnok:")) {
            // A message of `varnok --verbose` between its TX and RX lines.
            continue;
        }
        if (text.find_first_not_of('=') == std::string_view::npos) {
            flush();
            continue;
        }
        std::optional<LogStamp> stamp;
        std::size_t used = 0;
        // A line without a stamp is still taken as TX or RX; its stamp then stays empty and no
        // answer time can be worked out.
        std::string_view rest = Trim(text);
        if (const auto s = ParseStamp(text, &used)) {
            stamp = s;
            rest = text.substr(used);
        }
        const std::string_view trimmed = Trim(rest);
        const bool tx = trimmed.starts_with("TX:");
        const bool rx = trimmed.starts_with("RX:");
        if (tx || rx) {
            std::string why;
            const auto bytes = ParseHex(trimmed.substr(3), &why);
            if (!bytes) {
                *error = At(name, line.number, "the frame is not hex: " + why);
                return std::nullopt;
            }
            if (tx) {
                // `success` is tested for being present, not for its value, so a result line that
                // reports failure ends the record just as well.
                if (current.tx || current.rx || current.success) {
                    flush();
                }
                start(line.number);
                current.tx = bytes;
                current.tx_stamp = stamp;
                current.tx_line = line.number;
            } else {
                // A TX without an RX stays open here, which is how the answer joins its command.
                // An RX after another RX or after a result starts a record of its own.
                if (current.rx || current.success) {
                    flush();
                }
                start(line.number);
                current.rx = bytes;
                current.rx_stamp = stamp;
                current.rx_line = line.number;
            }
            continue;
        }
        // Four blanks after the stamp mark a result line. One that matches none of the outcomes
        // below falls through to the error at the end of the loop.
        if (stamp && rest.starts_with("    ")) {
            std::optional<bool> success;
            std::string_view caption = rest.substr(4);
            for (std::string_view word : kSuccess) {
                if (caption.ends_with(word)) {
                    success = true;
                    caption.remove_suffix(word.size());
                }
            }
            for (std::string_view word : kFailure) {
                // `!success` asks whether no outcome has been found yet, so a success word already
                // seen is not overruled.
                if (!success && caption.ends_with(word)) {
                    success = false;
                    caption.remove_suffix(word.size());
                }
            }
            std::string reason;
            if (!success) {
                // varnok's own: "GetDvcInfo: success", "SET_Beep: failure: <why>".
                const std::size_t colon = caption.find(": ");
                const std::string_view outcome = colon == std::string_view::npos
                                                     ? std::string_view()
                                                     : caption.substr(colon + 2);
                // The first ": " splits the caption from the outcome, so a reason may hold further
                // colons. A colon at position 0 would leave an empty caption and is refused; with
                // no colon the outcome is empty and matches nothing.
                if (colon != 0 && outcome == "success") {
                    success = true;
                } else if (colon != 0 &&
                           (outcome == "failure" || outcome.starts_with("failure: "))) {
                    success = false;
                    // "failure: " is 9 characters long. The minimum matters for a bare "failure"
                    // of 7, where substr(9) would throw; it gives an empty reason instead.
                    reason = std::string(outcome.substr(std::min(outcome.size(), std::size_t{9})));
                }
                if (success) {
                    caption = caption.substr(0, colon);
                }
            }
            if (success) {
                // A second result in a row becomes a record of its own, with no frames.
                if (current.success) {
                    flush();
                }
                start(line.number);
                current.caption = std::string(Trim(caption));
                current.success = success;
                current.reason = reason;
                current.result_stamp = stamp;
                continue;
            }
        }
        *error = At(name, line.number,
                    "not a line of the bench program's log (a separator, \"<time> TX:...\", "
                    "\"<time> RX:...\" or \"<time>    <caption>成功|失败\") nor of varnok's "
                    "trace (\"<time>    <command>: success|failure\")");
        // One unknown line rejects the whole log, and the records gathered so far are dropped.
        return std::nullopt;
    }
    // The last record may have no separator after it.
    flush();
    return records;
}

namespace {

// A run of 01 bytes of whatever length counts; a real frame starts with 02.
bool NoAnswer(const Bytes& rx) {
    // The driver fills the answer buffer with 01 before each command; the log then shows six
    // of them (LEN low byte 01 + 5).
    return !rx.empty() && rx[0] == 0x01 &&
           std::all_of(rx.begin(), rx.end(), [](std::uint8_t b) { return b == 0x01; });
}

// The log prints LEN low byte + 5 bytes of a frame: a LEN of 256 or more is cut.
std::optional<std::string> CutByLog(const Bytes& frame) {
    // Example: LEN 01 07 is 263, so the whole frame has 268 bytes, but the log shows 7 + 5 = 12. A
    // high byte of 0 means that the low byte tells the full length and nothing was cut.
    if (frame.size() >= 3 && frame[0] == 0x02 && frame[1] != 0 &&
        frame.size() == std::size_t{frame[2]} + 5) {
        return "the log shows only the first " + std::to_string(frame.size()) + " bytes (LEN " +
               std::to_string(std::size_t{frame[1]} << 8 | frame[2]) +
               "; it counts the low LEN byte alone)";
    }
    return std::nullopt;
}

// At most one of `answer`, `no_answer` and `nothing` is set, and none of them when the record has
// no RX line. The cut notes come only with their decoded frame.
struct Decoded {
    std::optional<DecodedFrame> command, answer;
    bool no_answer = false;  // the driver's untouched answer buffer
    bool nothing = false;    // an empty RX line: nothing came (varnok's trace)
    std::optional<std::string> command_cut, answer_cut;
    std::optional<long long> time_ms;
    bool whole_seconds = false;
};

// The command is decoded first because the answer is read in its light; without a TX line,
// DecodeAnswer gets a null command.
Decoded Decode(const LogRecord& r) {
    Decoded d;
    const CommandTraits* command = nullptr;
    if (r.tx) {
        d.command = DecodeCommand(*r.tx);
        command = d.command->command;
        d.command_cut = CutByLog(*r.tx);
    }
    if (r.rx) {
        if (r.rx->empty()) {
            d.nothing = true;
        } else if (NoAnswer(*r.rx)) {
            d.no_answer = true;
        } else {
            d.answer = DecodeAnswer(*r.rx, command);
            d.answer_cut = CutByLog(*r.rx);
        }
    }
    // A time is given only for bytes that came from the module; an empty RX line or the untouched
    // buffer has no moment of answering.
    if (r.tx_stamp && r.rx_stamp && r.rx && !d.no_answer && !d.nothing) {
        d.time_ms = Between(*r.tx_stamp, *r.rx_stamp, &d.whole_seconds);
    }
    return d;
}

// BCC and ETX are reported only for a complete frame, and LEN only where the bytes form a frame at
// all.
std::string FrameLines(const char* direction, const Bytes& bytes, const DecodedFrame& f,
                       const std::optional<std::string>& cut) {
    std::string out = std::string("  ") + direction + " " + HexSpaced(bytes) + "\n     " +
                      (f.summary.empty() ? std::string("not a frame") : f.summary) + "\n";
    if (f.frame) {
        out += "     LEN " + std::to_string(f.length);
        if (f.complete) {
            out += std::string(", BCC ") + (f.bcc_ok ? "ok" : "wrong") + ", ETX " +
                   (f.etx_ok ? "ok" : "missing");
        }
        out += "\n";
    }
    for (const std::string& problem : f.problems) {
        // A frame cut by the log does not match its own LEN, so those problems give way to the
        // note below; other problems are still printed.
        if (!(cut && problem.starts_with("LEN "))) {
            out += "     problem: " + problem + "\n";
        }
    }
    if (cut) {
        out += "     note: " + *cut + "\n";
    }
    return out;
}

// Keys that do not apply are left out here rather than set to null. Unlike FrameLines, this keeps
// the LEN problems of a cut frame and adds the note beside them.
nlohmann::ordered_json FrameJson(const Bytes& bytes, const DecodedFrame& f,
                                 const std::optional<std::string>& cut) {
    nlohmann::ordered_json j;
    j["bytes"] = HexRun(bytes);
    if (f.command != nullptr) {
        j["command"] = f.command->name;
    }
    if (f.status) {
        j["status"] = HexByte(static_cast<std::uint8_t>(*f.status >> 8)) +
                      HexByte(static_cast<std::uint8_t>(*f.status));
    }
    j["summary"] = f.summary;
    if (f.frame) {
        j["len"] = f.length;
        if (f.complete) {
            j["bcc_ok"] = f.bcc_ok;
            j["etx_ok"] = f.etx_ok;
        }
    }
    j["problems"] = f.problems;
    if (cut) {
        j["cut_by_log"] = *cut;
    }
    return j;
}

}  // namespace

std::string DescribeRecord(const LogRecord& r) {
    const Decoded d = Decode(r);
    std::string out;
    // The time of the command is preferred, and the result's stands in when the TX line is missing
    // or has no stamp. The RX stamp is not used here.
    const std::optional<LogStamp>& stamp = r.tx_stamp ? r.tx_stamp : r.result_stamp;
    out += std::to_string(r.line) + ": " + (stamp ? stamp->text + "  " : std::string());
    if (r.success) {
        out += r.caption + (*r.success         ? " (success)"
                            : r.reason.empty() ? " (failure)"
                                               : " (failure: " + r.reason + ")");
    } else {
        out += "(no result line)";
    }
    out += "\n";
    if (d.command) {
        out += FrameLines("TX", *r.tx, *d.command, d.command_cut);
    }
    if (d.nothing) {
        // The result line says why: nothing came, or what came was no whole answer.
        out += std::string("  RX (no bytes)\n") + (r.reason.empty() ? "     no answer\n" : "");
    } else if (d.no_answer) {
        out += "  RX " + HexSpaced(*r.rx) +
               "\n     no answer: the answer buffer as the driver fills it before a command\n";
    } else if (d.answer) {
        out += FrameLines("RX", *r.rx, *d.answer, d.answer_cut);
    }
    if (d.time_ms) {
        // With whole seconds a gap of 0 means only less than a second, so no figure is printed.
        if (d.whole_seconds && *d.time_ms == 0) {
            out += "  answered within the same second (the stamps count whole seconds)\n";
        } else if (d.whole_seconds) {
            out += "  answered about " + std::to_string(*d.time_ms / 1000) +
                   " s after the command (whole-second stamps)\n";
        } else {
            out += "  answered " + std::to_string(*d.time_ms) + " ms after the command\n";
        }
    }
    return out;
}

// Absent values are written as null so that a reader finds the same top-level keys in each record,
// except `time_whole_seconds`, which comes only with a time.
nlohmann::ordered_json RecordJson(const LogRecord& r) {
    const Decoded d = Decode(r);
    nlohmann::ordered_json j;
    j["line"] = r.line;
    const std::optional<LogStamp>& stamp = r.tx_stamp ? r.tx_stamp : r.result_stamp;
    j["stamp"] = stamp ? nlohmann::ordered_json(stamp->text) : nlohmann::ordered_json(nullptr);
    j["caption"] = r.caption;
    j["success"] = r.success ? nlohmann::ordered_json(*r.success) : nullptr;
    j["reason"] = r.reason.empty() ? nullptr : nlohmann::ordered_json(r.reason);
    j["tx"] = d.command ? FrameJson(*r.tx, *d.command, d.command_cut) : nullptr;
    if (d.nothing) {
        // The reason from the result line, where there is one, says more than the plain "no
        // answer".
        j["rx"] = {{"bytes", ""}, {"summary", r.reason.empty() ? "no answer" : r.reason}};
    } else if (d.no_answer) {
        j["rx"] = {{"bytes", HexRun(*r.rx)}, {"summary", "no answer"}};
    } else {
        j["rx"] = d.answer ? FrameJson(*r.rx, *d.answer, d.answer_cut) : nullptr;
    }
    // A gap of 0 between whole-second stamps is unknown rather than zero and becomes null; 0 from
    // millisecond stamps is kept.
    if (d.time_ms && !(d.whole_seconds && *d.time_ms == 0)) {
        j["time_ms"] = *d.time_ms;
        j["time_whole_seconds"] = d.whole_seconds;
    } else {
        j["time_ms"] = nullptr;
    }
    return j;
}

}  // namespace varnok::cli
