/*
 * Puts two-byte codes into words and holds no state. A card's status word is looked up as a whole
 * first, then by its first byte, then by its high digit, so the most precise text wins. Whether a
 * status word counts as success is decided apart from these texts, so changing a text does not
 * change the verdict. The module's status pair takes its text from the protocol's own table
 * instead.
 */
#include "status_text.h"

#include "hex.h"
#include "varnok_protocol.h"

namespace varnok::cli {

// Gives a text for every input. 62 82 matches in the first switch, "end of file before Le bytes";
// 62 10 does not and gets the general text for 62 from the second.
std::string StatusWordMeaning(std::uint8_t sw1, std::uint8_t sw2) {
    const unsigned sw = (unsigned{sw1} << 8) | sw2;
    switch (sw) {
        case 0x9000:
            return "success";
        case 0x6200:
            return "warning, no information given";
        case 0x6281:
            return "warning, part of the data may be corrupted";
        case 0x6282:
            return "warning, end of file before Le bytes";
        case 0x6283:
            return "warning, selected file invalidated";
        case 0x6284:
            return "warning, file control information not formatted";
        // Has to come before the general case for 63, which would call this failure a mere
        // warning.
        case 0x6300:
            return "verification or authentication failed";
        case 0x6581:
            return "memory failure";
        case 0x6700:
            return "wrong length";
        case 0x6881:
            return "logical channel not supported";
        case 0x6882:
            return "secure messaging not supported";
        case 0x6981:
            return "command incompatible with the file structure";
        case 0x6982:
            return "security status not satisfied";
        case 0x6983:
            return "authentication method blocked";
        case 0x6984:
            return "referenced data invalidated";
        case 0x6985:
            return "conditions of use not satisfied";
        case 0x6986:
            return "command not allowed";
        case 0x6987:
            return "secure messaging data objects missing";
        case 0x6988:
            return "secure messaging data objects incorrect";
        case 0x6A80:
            return "incorrect parameters in the data field";
        case 0x6A81:
            return "function not supported";
        case 0x6A82:
            return "file not found";
        case 0x6A83:
            return "record not found";
        case 0x6A84:
            return "not enough memory space in the file";
        case 0x6A86:
            return "incorrect parameters P1-P2";
        case 0x6A88:
            return "referenced data not found";
        case 0x6B00:
            return "wrong parameters P1-P2";
        case 0x6D00:
            return "instruction not supported";
        case 0x6E00:
            return "class not supported";
        case 0x6F00:
            return "no precise diagnosis";
        default:
            break;
    }
    switch (sw1) {
        // A second byte of 0 cannot mean "none" here: it stands for 256 or more, while 61 1C gives
        // 28.
        case 0x61:
            return sw2 == 0 ? "256 or more bytes available"
                            : std::to_string(sw2) + " bytes available";
        case 0x62:
            return "warning, state unchanged";
        case 0x63:
            // The low four bits are the counter: 63 C2 leaves 2 tries, 63 C0 leaves 0.
            if ((sw2 & 0xF0) == 0xC0) {
                return "verification failed, " + std::to_string(sw2 & 0x0F) + " tries left";
            }
            return "warning, state changed";
        case 0x64:
            return "execution error, state unchanged";
        case 0x65:
            return "execution error, state changed";
        case 0x66:
            return "security error";
        case 0x67:
            return "wrong length";
        case 0x68:
            return "function in CLA not supported";
        case 0x69:
            return "command not allowed";
        case 0x6A:
            return "wrong parameters";
        // The second byte is the length the card would accept, with 0 for 256: 6C 10 names 16
        // bytes.
        case 0x6C:
            return "wrong Le, " + std::to_string(sw2 == 0 ? 256 : sw2) + " bytes available";
        // Handled before the test for 9X below, which 9F would also match.
        case 0x9F:
            return std::to_string(sw2) + " bytes available";
        default:
            break;
    }
    // 90 00 has returned long before this, so what remains is 90 with another second byte, and 91
    // to 9E.
    if ((sw1 & 0xF0) == 0x90) {
        return "application-specific status";
    }
    return "not an ISO 7816 status word";
}

std::string StatusWordText(std::uint8_t sw1, std::uint8_t sw2) {
    return HexByte(sw1) + " " + HexByte(sw2) + ": " + StatusWordMeaning(sw1, sw2);
}

// Decides on the numbers alone. 63 00 and 63 C0 to 63 CF report a failed verification and are
// refused, while 63 10 passes as a warning. 6C XX is refused too, although it names a usable
// length.
bool StatusWordAccepted(std::uint8_t sw1, std::uint8_t sw2) {
    if (sw1 == 0x90 && sw2 == 0x00) {
        return true;
    }
    if (sw1 == 0x61 || sw1 == 0x62 || sw1 == 0x9F) {
        return true;
    }
    return sw1 == 0x63 && sw2 != 0x00 && (sw2 & 0xF0) != 0xC0;
}

// The high byte is shown first: 0xE301 starts with "E3 01". An empty text from StatusText marks a
// pair without a description, which then shows as "status" and its two bytes.
std::string ModuleStatusText(std::uint16_t status) {
    const std::string_view text = StatusText(status);
    const std::string pair = HexByte(static_cast<std::uint8_t>(status >> 8)) + " " +
                             HexByte(static_cast<std::uint8_t>(status));
    return !text.empty() ? pair + ": " + std::string(text) : "status " + pair;
}

}  // namespace varnok::cli
