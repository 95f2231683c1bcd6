// Byte strings written the way frames are read in a log: "02 00 02 31 11 20 03".
#ifndef VARNOK_TESTS_HEX_TEXT_H
#define VARNOK_TESTS_HEX_TEXT_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::hextext {

using Bytes = std::vector<std::uint8_t>;

// "02 00 02 31 11 20 03" -> bytes. Anything but a hex digit separates; an odd digit count throws.
inline Bytes H(std::string_view hex) {
    Bytes out;
    int high = -1;
    for (char c : hex) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return out;
}

// Bytes -> "02 00 02 31 11 20 03", for comparisons that print well.
inline std::string Show(const Bytes& bytes) {
    std::string out;
    char cell[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, out.empty() ? "%02X" : " %02X", b);
        out += cell;
    }
    return out;
}

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace varnok::hextext

#endif
