// Bytes as text: the hex that users type (APDUs, keys, blocks) and that the tool prints, from the
// host programs' text library (varnok_text.h), and the numbers of the command line.
#ifndef VARNOK_CLI_HEX_H
#define VARNOK_CLI_HEX_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "varnok_text.h"

namespace varnok::cli {

using text::Bytes;
// "00 A4 04 00", "00A40400", "00a4 0400": each run between blanks whole bytes.
using text::ParseHex;
// "00 A4 04 00" (HexSpaced), "00A40400" (HexRun: JSON, key lists, dump lines), "A4" (HexByte).
using text::HexByte;
using text::HexDigit;
using text::HexRun;
using text::HexSpaced;

// As ParseHex, and exactly `size` bytes.
std::optional<Bytes> ParseHexSized(std::string_view text, std::size_t size, std::string* error);

// Whole decimal or 0x-prefixed hex number in [0, maximum]; nothing when it is not.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t maximum);

}  // namespace varnok::cli

#endif
