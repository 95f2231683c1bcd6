// Byte strings written the way frames are read in a log: "02 00 02 31 11 20 03" (the host text
// library's hex, varnok_text.h).
#ifndef VARNOK_TESTS_HEX_TEXT_H
#define VARNOK_TESTS_HEX_TEXT_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "varnok_text.h"

namespace varnok::hextext {

using Bytes = std::vector<std::uint8_t>;

// "02 00 02 31 11 20 03" -> bytes. Anything but a hex digit separates; an odd digit count throws.
inline Bytes H(std::string_view hex) {
    auto bytes = text::ParseHexDigits(hex);
    if (!bytes) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return std::move(*bytes);
}

// Bytes -> "02 00 02 31 11 20 03", for comparisons that print well.
inline std::string Show(const Bytes& bytes) {
    return text::HexSpaced(bytes);
}

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace varnok::hextext

#endif
