// Texts for the two kinds of status: the module's status pair (in every answer frame) and the
// card's status word (the last two bytes of an APDU answer).
#ifndef VARNOK_CLI_STATUS_TEXT_H
#define VARNOK_CLI_STATUS_TEXT_H

#include <cstdint>
#include <string>

namespace varnok::cli {

// "61 1C: 28 bytes available", "6A 82: file not found", "9X XX: ..." for any status word.
std::string StatusWordText(std::uint8_t sw1, std::uint8_t sw2);
// Only the text after the colon.
std::string StatusWordMeaning(std::uint8_t sw1, std::uint8_t sw2);
// 90 00, 61 XX (more data), 62 XX and 63 XX other than 63 00 (warnings): the command did what
// it was asked. Everything else is a refusal.
bool StatusWordAccepted(std::uint8_t sw1, std::uint8_t sw2);

// "E3 01: Mifare authentication: wrong key"; pairs the module does not document show as
// "status XX XX".
std::string ModuleStatusText(std::uint16_t status);

}  // namespace varnok::cli

#endif
