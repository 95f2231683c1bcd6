// Bytes as text for the host programs (varnok, the bench program, the tests): the hex that users
// type and that the tools print, and the line of the command log that the bench program shows
// and `varnok --verbose` writes:
//
//   22-05-01  03:04:05 TX:02 00 02 31 11 20 03          the bench program's log
//   26-12-17  11:12:22.054 TX:02 00 02 31 11 20 03      varnok --verbose (milliseconds)
//   stamp      ("%y-%m-%d  %I:%M:%S", local time, 12-hour clock without AM/PM), " TX:" or
//   " RX:", the frame as "%02X " a byte
//
// Every printer writes upper-case digits; the variants differ only in what stands between bytes.
#ifndef VARNOK_TEXT_H
#define VARNOK_TEXT_H

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::text {

using Bytes = std::vector<std::uint8_t>;

// ---- Hex ----------------------------------------------------------------------------------------

// The value of a hex digit (either case), or -1.
int HexDigit(char c);

// Hex bytes with or without blanks between them: "00 A4 04 00", "00A40400", "00a4 0400". Each run
// of hex digits between blanks (spaces, tabs) must hold whole bytes. Nothing, with a reason naming
// the offending run in `error` (when not null), for a character that is not hex or an odd run.
std::optional<Bytes> ParseHex(std::string_view text, std::string* error);

// Every hex digit of `text` in pairs, anything else a separator ("02-00:31" is 02 00 31): frames
// written out by hand. Nothing for an odd number of digits.
std::optional<Bytes> ParseHexDigits(std::string_view text);

// "A4": one byte.
std::string HexByte(std::uint8_t byte);
// "00 A4 04 00": one blank between bytes, none after the last.
std::string HexSpaced(std::span<const std::uint8_t> bytes);
// "00A40400": nothing between bytes.
std::string HexRun(std::span<const std::uint8_t> bytes);
// "00 A4 04 00 ": a blank after every byte, the last included (the log's frames, the bench
// program's answer boxes).
std::string HexGroups(std::span<const std::uint8_t> bytes);

// ---- The command log's line ---------------------------------------------------------------------

// `when` in local time, by the thread-safe call of the system's C library (also for file names
// that carry the date).
std::tm LocalTime(std::time_t when);
// "22-05-01  03:04:05": `when` in local time, the hour on the 12-hour clock without AM/PM.
std::string LogTimeStamp(std::time_t when);
// "22-05-01  03:04:05.123": the same with the milliseconds of `when`.
std::string LogTimeStampMs(std::chrono::system_clock::time_point when);
// "<stamp> TX:02 00 02 31 11 20 03 ": a frame's line, `direction` "TX" or "RX", each byte
// followed by a blank. A line without bytes (no answer came) is "<stamp> RX: ".
std::string LogFrameLine(std::string_view stamp, std::string_view direction,
                         std::span<const std::uint8_t> frame);

}  // namespace varnok::text

#endif
