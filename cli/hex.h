// Bytes as text: the hex that users type (APDUs, keys, blocks) and that the tool prints.
#ifndef VARNOK_CLI_HEX_H
#define VARNOK_CLI_HEX_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::cli {

using Bytes = std::vector<std::uint8_t>;

// Hex bytes with or without blanks between them: "00 A4 04 00", "00A40400", "00a4 0400". Each run
// of hex digits between blanks (spaces, tabs) must hold whole bytes. Returns nothing, with a reason
// naming the offending text in `error`, for a digit that is not hex or an odd run.
std::optional<Bytes> ParseHex(std::string_view text, std::string* error);

// As ParseHex, and exactly `size` bytes.
std::optional<Bytes> ParseHexSized(std::string_view text, std::size_t size, std::string* error);

// "00 A4 04 00": two upper-case digits a byte, one blank between bytes.
std::string HexSpaced(std::span<const std::uint8_t> bytes);
// "00A40400": two upper-case digits a byte, nothing between (JSON, key lists, dump lines).
std::string HexRun(std::span<const std::uint8_t> bytes);
// One byte, "A4".
std::string HexByte(std::uint8_t byte);

// The value of a hex digit, or -1.
int HexDigit(char c);

// Whole decimal or 0x-prefixed hex number in [0, maximum]; nothing when it is not.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t maximum);

}  // namespace varnok::cli

#endif
