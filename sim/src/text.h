// Small text helpers shared by the card parser and the console.
#ifndef VARNOK_SIM_TEXT_H
#define VARNOK_SIM_TEXT_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::sim {

// Hex digits, blanks ignored, an even number of digits ("1A2B", "1a 2b"); nothing otherwise.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text);
// A decimal number that fits 32 bits, nothing else in the text.
std::optional<std::uint32_t> ParseNumber(std::string_view text);
// "1A 2B 3C": upper-case hex, one blank between bytes.
std::string Hex(std::span<const std::uint8_t> bytes);
// Words split at blanks and ':'.
std::vector<std::string_view> Words(std::string_view text);

}  // namespace varnok::sim

#endif
