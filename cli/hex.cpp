#include "hex.h"

#include <cctype>

namespace varnok::cli {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::optional<Bytes> ParseHex(std::string_view text, std::string* error) {
    Bytes out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') {
            ++end;
        }
        const std::string_view run = text.substr(i, end - i);
        for (char c : run) {
            if (HexDigit(c) < 0) {
                if (error != nullptr) {
                    *error = "'" + std::string(run) + "' is not hex";
                }
                return std::nullopt;
            }
        }
        if (run.size() % 2 != 0) {
            if (error != nullptr) {
                *error = "'" + std::string(run) + "' has an odd number of hex digits";
            }
            return std::nullopt;
        }
        for (std::size_t k = 0; k < run.size(); k += 2) {
            out.push_back(static_cast<std::uint8_t>(HexDigit(run[k]) * 16 + HexDigit(run[k + 1])));
        }
        i = end;
    }
    return out;
}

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

std::string HexByte(std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::string HexSpaced(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += HexByte(b);
    }
    return out;
}

std::string HexRun(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += HexByte(b);
    }
    return out;
}

std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t maximum) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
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
