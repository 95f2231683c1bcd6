/*
 * Adds an exact-size check to the text library's hex parser, and parses bounded numbers digit by
 * digit.
 */
#include "hex.h"

namespace varnok::cli {

std::optional<Bytes> ParseHexSized(std::string_view text, std::size_t size, std::string* error) {
    auto bytes = ParseHex(text, error);
    if (bytes && bytes->size() != size) {
        if (error != nullptr) {
            *error = std::to_string(size) + " bytes expected, got " + std::to_string(bytes->size());
        }
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t maximum) {
    unsigned base = 10;
    // A bare "0x" keeps base 10 and fails at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Ten hex digits stay below 2^40, so the sum cannot overflow before it is compared with
    // `maximum`.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        // HexDigit also takes letters, so "1F" without a prefix is refused here.
        if (digit < 0 || static_cast<unsigned>(digit) >= base) {
            return std::nullopt;
        }
        value = value * base + static_cast<unsigned>(digit);
    }
    if (value > maximum) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace varnok::cli
