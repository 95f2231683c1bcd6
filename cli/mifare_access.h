// Mifare Classic geometry and access conditions: which block is a trailer, what the access bytes
// (trailer bytes 6-8) allow, and which trailers would ruin a sector for good.
//
// Trailer: | key A (0-5) | access bytes (6-8) | user byte (9) | key B (10-15) |
//   byte 6 = ~C2 (high nibble) | ~C1 (low nibble)
//   byte 7 =  C1 (high nibble) | ~C3 (low nibble)
//   byte 8 =  C3 (high nibble) |  C2 (low nibble)
// bit i of each nibble belongs to group i: in 4-block sectors group i is block i (3 the
// trailer), in 16-block sectors groups 0-2 are blocks 0-4, 5-9, 10-14 and group 3 block 15.
#ifndef VARNOK_CLI_MIFARE_ACCESS_H
#define VARNOK_CLI_MIFARE_ACCESS_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varnok::cli {

// ---- Geometry -----------------------------------------------------------------------------------

// Sectors of a card of `blocks` blocks (20 Mini: 5, 64 1K: 16, 256 4K: 40).
int SectorCount(int blocks);
int SectorOfBlock(int block);
int FirstBlockOfSector(int sector);
int BlocksInSector(int sector);  // 4, or 16 from sector 32 on
int TrailerOfSector(int sector);
bool IsTrailer(int block);
// The access group (0-3) of `block` within its sector.
int AccessGroup(int block);

// ---- Access conditions --------------------------------------------------------------------------

// C1 C2 C3 of one group as a number: C1 << 2 | C2 << 1 | C3 (0 = "000", 1 = "001" ... 7 = "111").
using AccessCodes = std::array<std::uint8_t, 4>;

// Reads the codes from trailer bytes 6-8; nothing when an inverted copy disagrees with its bits.
std::optional<AccessCodes> DecodeAccess(std::span<const std::uint8_t, 3> bytes);
std::array<std::uint8_t, 3> EncodeAccess(const AccessCodes& codes);
// "001".
std::string CodeText(std::uint8_t code);

// Which key a right needs.
enum class Keys : std::uint8_t { kNever, kA, kB, kAB };
const char* KeysText(Keys keys);  // "never", "A", "B", "A|B"
bool KeysInclude(Keys keys, bool key_b);

struct DataRights {
    Keys read, write, increment, decrement;  // decrement also transfer and restore
};
struct TrailerRights {
    Keys key_a_read, key_a_write, access_read, access_write, key_b_read, key_b_write;
};
DataRights DataRightsOf(std::uint8_t code);
TrailerRights TrailerRightsOf(std::uint8_t code);
// Trailer codes 000, 010 and 001 leave key B readable; it then cannot be used to authenticate.
bool KeyBReadable(std::uint8_t trailer_code);

// Why writing a trailer with these access bytes would ruin its sector for good; empty when it
// would not. `sector` only names the groups in the texts.
std::vector<std::string> RuinousAccess(std::span<const std::uint8_t, 3> bytes, int sector);
// What such a trailer would lock until key A writes other access bits (trailer code 001 with a
// data block that needs key B, which that code leaves readable): worth a warning, not a refusal.
std::vector<std::string> AccessWarnings(std::span<const std::uint8_t, 3> bytes, int sector);

// The access conditions as a table, one line per group, for people.
std::string AccessTable(std::span<const std::uint8_t, 3> bytes, std::uint8_t user_byte, int sector);

// Short rights texts (the JSON dump's AccessConditionsText): "read A|B; write B; ...".
std::string DataRightsText(std::uint8_t code);
std::string TrailerRightsText(std::uint8_t code);

}  // namespace varnok::cli

#endif
