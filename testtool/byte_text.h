// Bytes as the bench program shows them in its boxes and its log.
#ifndef VARNOK_TESTTOOL_BYTE_TEXT_H
#define VARNOK_TESTTOOL_BYTE_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

// "A1B2C3D4": two upper-case hex digits a byte, nothing between them (UIDs).
std::string HexRun(const std::uint8_t* bytes, std::size_t count);

// "02 00 03 ": two upper-case hex digits and a blank a byte, the last blank included (answers,
// extra bytes, logged frames).
std::string HexGroups(const std::uint8_t* bytes, std::size_t count);

#endif
