// A Mifare Classic card's memory as a dump file holds it, with what is known of each byte, and
// the dump formats other tools read and write:
//
//   mfd, bin  raw 16-byte blocks, no header: 320 (Mini), 1024 (1K), 2048 (2K) or 4096 (4K) bytes
//   eml       one block a line, 32 hex digits (upper case when written); lines that start with
//             '#' are comments, as the proxmark3 client and MIFARE Classic Tool take them
//   json      {"Created", "FileType": "mfc v2", "Card": {"UID", "ATQA", "SAK"},
//             "blocks": {"0": hex, ...}, "SectorKeys": {"0": {"KeyA", "KeyB",
//             "AccessConditions", "AccessConditionsText": {"block0" ... "block3", "UserData"}}}},
//             the texts named by absolute block numbers as the proxmark3 client names them
//             ("block4" ... "block7" in sector 1). Read too: FileType "mfc v3" (its Card.ATS and
//             Card.SIGNATURE are not needed), "mfcard" (MIFARE Classic Tool's export, which
//             leaves out the sectors it could not read and marks unknown bytes "--"), and files
//             with fewer blocks than a card (then taken as a part of the smallest card that has
//             their highest block). What could not be read is listed in "Unread": {"Blocks":
//             [block numbers], "KeyA": [sectors], "KeyB": [sectors]}, which other readers ignore
//             (those blocks and keys hold zeros).
//   mct       "+Sector: N", then one line per block; an unknown byte is "--" (a block that could
//             not be read 32 '-', an unknown key 12 '-'); a sector that could not be read at all
//             is left out, as MIFARE Classic Tool saves it ("*No keys found or dead sector" in
//             its place is read too).
// Unknown bytes are written as 00 in the formats that cannot mark them.
#ifndef VARNOK_CLI_CARD_IMAGE_H
#define VARNOK_CLI_CARD_IMAGE_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hex.h"

namespace varnok::cli {

struct CardImage {
    int blocks = 0;                   // 20 (Mini), 64 (1K), 128 (2K) or 256 (4K)
    std::vector<std::uint8_t> bytes;  // 16 a block; unknown bytes hold 0
    std::vector<bool> known;          // one a byte
    // Only some sectors or blocks are in the file (mct, json): the size is not the card's.
    bool partial = false;
    // The card the dump came from, where the file tells it.
    Bytes uid;
    std::optional<std::uint16_t> atqa;  // as a value: 0x0004 for a 1K card
    std::optional<std::uint8_t> sak;

    static CardImage Empty(int blocks);  // every byte unknown
    std::span<std::uint8_t, 16> Block(int block);
    std::span<const std::uint8_t, 16> Block(int block) const;
    void SetBlock(int block, std::span<const std::uint8_t, 16> data);  // known from now on
    bool BlockKnown(int block) const;                                  // all 16 bytes
    bool AnyKnown(int block) const;
    bool RangeKnown(int block, int from, int count) const;
    void SetKnown(int block, int from, int count, bool known);
};

enum class DumpFormat : std::uint8_t { kMfd, kBin, kEml, kJson, kMct };

const char* FormatName(DumpFormat format);
std::optional<DumpFormat> FormatFromName(std::string_view name);  // "mfd", "bin", ...
// From the file name's extension (.mfd .dump .bin .eml .json .mct), case-insensitive.
std::optional<DumpFormat> FormatFromExtension(std::string_view path);
// From the content, for a file whose extension says nothing.
DumpFormat SniffFormat(std::string_view content);

// The file's bytes.
std::string WriteDump(const CardImage& image, DumpFormat format);

// Reads a dump; `name` names the file in errors ("card.eml:12: ..."). Nothing, with the reason,
// for anything that is not a dump of a known size in that format.
std::optional<CardImage> ReadDump(std::string_view content, DumpFormat format,
                                  std::string_view name, std::string* error);

}  // namespace varnok::cli

#endif
