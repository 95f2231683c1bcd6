/*
 * Turns raw bytes into upper-case hex text; both public functions run the same loop and differ
 * only in whether a blank follows each byte, and a count of 0 gives an empty string.
 */
#include "byte_text.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

std::string HexText(const std::uint8_t* bytes, std::size_t count, bool blankAfterEach) {
    std::string text;
    text.reserve(count * (blankAfterEach ? 3 : 2));
    for (std::size_t i = 0; i < count; ++i) {
        // The high half comes first: 0xA5 gives 'A', then '5'.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
        if (blankAfterEach) {
            text += ' ';
        }
    }
    return text;
}

}  // namespace

std::string HexRun(const std::uint8_t* bytes, std::size_t count) {
    return HexText(bytes, count, false);
}

std::string HexGroups(const std::uint8_t* bytes, std::size_t count) {
    return HexText(bytes, count, true);
}
