/*
 * Converts between byte values and hex text through one digit table and one digit reader. The
 * printers share a single loop and differ only in the separators they pass it. The two parsers
 * treat separators differently: one demands whole bytes between blanks, the other pairs digits
 * across whatever lies between them.
 */
#include "varnok_text.h"

namespace varnok::text {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Two digits a byte, `between` after each byte but the last, `after_last` after that one.
std::string Hex(std::span<const std::uint8_t> bytes, const char* between, const char* after_last) {
    std::string out;
    // Three characters a byte is the most any caller needs: two digits and a separator of at most
    // one.
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
        out += i + 1 < bytes.size() ? between : after_last;
    }
    return out;
}

}  // namespace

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
        // Checked before the length, so "4G1" is reported as not hex rather than as odd.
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
            // "A4" gives 10 * 16 + 4 = 164. The checks above guarantee that both digits exist and
            // are valid.
            out.push_back(static_cast<std::uint8_t>(HexDigit(run[k]) * 16 + HexDigit(run[k + 1])));
        }
        i = end;
    }
    // Empty or all-blank text ends here as an empty vector, which is not a failure.
    return out;
}

std::optional<Bytes> ParseHexDigits(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            // `high` survives a separator, so "0-2" still yields 02.
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    // A digit left without a partner rejects the whole text, bytes already paired included.
    if (high >= 0) {
        return std::nullopt;
    }
    return out;
}

std::string HexByte(std::uint8_t byte) {
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

std::string HexSpaced(std::span<const std::uint8_t> bytes) {
    return Hex(bytes, " ", "");
}

std::string HexRun(std::span<const std::uint8_t> bytes) {
    return Hex(bytes, "", "");
}

std::string HexGroups(std::span<const std::uint8_t> bytes) {
    return Hex(bytes, " ", " ");
}

}  // namespace varnok::text
