/*
 * Reads Mifare Classic dumps in raw, eml, mct and JSON form into one CardImage, and writes an
 * image back in those forms. ReadDump and WriteDump pick the reader or writer by format;
 * SniffFormat and the name functions help a caller find that format. A reader starts from an Empty
 * image, zeroed and unknown, and then fills in the bytes together with their known flags. An
 * unknown byte is held as zero, so the flag is what tells it from a real zero. A reader that
 * refuses its input returns nothing and puts the reason in *error.
 */
#include "card_image.h"

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "mifare_access.h"
#include "text_lines.h"

namespace varnok::cli {

namespace {

constexpr std::size_t kBlockSize = 16;
// ReadMct compares this with the whole trimmed line, so a line that carries more text than this is
// treated as a block line and refused.
constexpr const char* kDeadSector = "*No keys found or dead sector";

// Takes a count of blocks, not bytes: callers with raw data divide by 16 first.
bool KnownSize(std::size_t blocks) {
    return blocks == 20 || blocks == 64 || blocks == 128 || blocks == 256;
}

std::string SizeHint() {
    return "a dump holds 20 (Mini), 64 (1K), 128 (2K) or 256 (4K) blocks of 16 bytes";
}

// The smallest card that has `block`: what a file that leaves sectors out is taken for.
int BlocksToHold(int block) {
    // The sizes must stay in ascending order, since the first that fits wins: block 63 gives 64,
    // block 64 gives 128. Block 19 still fits a Mini, block 20 needs a 1K card.
    for (int blocks : {20, 64, 128, 256}) {
        if (block < blocks) {
            return blocks;
        }
    }
    return 256;
}

// A line that other tools' text dumps may carry besides the blocks: '#' starts a comment.
bool CommentLine(std::string_view trimmed) {
    return trimmed.starts_with('#');
}

// A block line of 32 characters, each pair two hex digits or "--" (unknown). `unknown_ok`:
// dashes are allowed. Writes the bytes and their known flags.
bool ParseBlockLine(std::string_view text, bool unknown_ok, std::array<std::uint8_t, 16>* bytes,
                    std::array<bool, 16>* known, std::string* error) {
    // Checked before the loop so that text[2 * i + 1] stays inside the view for each i up to 15.
    // Callers trim the line or strip its blanks beforehand.
    if (text.size() != 32) {
        *error = std::to_string(text.size()) + " characters, a block line has 32 hex digits";
        return false;
    }
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const char hi = text[2 * i], lo = text[2 * i + 1];
        // A dash counts as unknown only in a pair. A half pair such as "-A" falls through to the
        // digit test and is refused.
        if (unknown_ok && hi == '-' && lo == '-') {
            (*bytes)[i] = 0;
            (*known)[i] = false;
            continue;
        }
        // The column in the message counts from 1: a bad fourth pair (i = 3) is reported at column
        // 7. The pairs before it are already stored by then, so a caller must drop both arrays
        // when this returns false.
        if (HexDigit(hi) < 0 || HexDigit(lo) < 0) {
            *error = "'" + std::string(text.substr(2 * i, 2)) + "' at column " +
                     std::to_string(2 * i + 1) + " is not a hex byte" +
                     (unknown_ok ? " (nor \"--\")" : "");
            return false;
        }
        (*bytes)[i] = static_cast<std::uint8_t>(HexDigit(hi) * 16 + HexDigit(lo));
        (*known)[i] = true;
    }
    return true;
}

// Gives the 32 digits of one block. With mark_unknown false an unknown byte comes out as "00",
// because the image holds it as zero; eml and JSON use that, while mct asks for "--".
std::string BlockLine(const CardImage& image, int block, bool mark_unknown) {
    std::string line;
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        const std::size_t at = static_cast<std::size_t>(block) * kBlockSize + i;
        line += (mark_unknown && !image.known[at]) ? std::string("--") : HexByte(image.bytes[at]);
    }
    return line;
}

// ---- Raw ---------------------------------------------------------------------------------------

std::optional<CardImage> ReadRaw(std::string_view content, std::string_view name,
                                 std::string* error) {
    // Both tests are needed because the division rounds down: 330 bytes would give 20 blocks and
    // pass as a Mini card without the remainder test.
    if (content.size() % kBlockSize != 0 || !KnownSize(content.size() / kBlockSize)) {
        *error = std::string(name) + ": " + std::to_string(content.size()) +
                 " bytes is not a dump of a known size (320 Mini, 1024 1K, 2048 2K, 4096 4K)";
        return std::nullopt;
    }
    CardImage image = CardImage::Empty(static_cast<int>(content.size() / kBlockSize));
    std::copy(content.begin(), content.end(), image.bytes.begin());
    // A raw dump has no way to mark unread bytes, so each one counts as known, zeros included.
    std::fill(image.known.begin(), image.known.end(), true);
    return image;
}

// ---- eml ---------------------------------------------------------------------------------------

std::optional<CardImage> ReadEml(std::string_view content, std::string_view name,
                                 std::string* error) {
    std::vector<std::array<std::uint8_t, 16>> blocks;
    int last_line = 0;
    for (const TextLine& line : SplitLines(content)) {
        const std::string_view text = Trim(line.text);
        // Set before blank and comment lines are skipped, so that an error about the block count
        // points to the end of the input and not to the last block.
        last_line = line.number;
        if (text.empty() || CommentLine(text)) {
            continue;
        }
        std::array<std::uint8_t, 16> bytes{};
        std::array<bool, 16> known{};
        std::string why;
        // Dashes are not allowed here, so after success the flags in `known` are all true and need
        // no further look; SetBlock below marks the blocks known.
        if (!ParseBlockLine(text, false, &bytes, &known, &why)) {
            *error = At(name, line.number, why);
            return std::nullopt;
        }
        // Tested before the block is stored, so the message names the line of the 257th block, and
        // an overlong input stops here.
        if (blocks.size() == 256) {
            *error = At(name, line.number, "more than 256 blocks; " + SizeHint());
            return std::nullopt;
        }
        blocks.push_back(bytes);
    }
    if (!KnownSize(blocks.size())) {
        *error = At(name, last_line,
                    std::to_string(blocks.size()) + " blocks is not a known size; " + SizeHint());
        return std::nullopt;
    }
    CardImage image = CardImage::Empty(static_cast<int>(blocks.size()));
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        image.SetBlock(static_cast<int>(b), blocks[b]);
    }
    return image;
}

// ---- mct ---------------------------------------------------------------------------------------

std::optional<CardImage> ReadMct(std::string_view content, std::string_view name,
                                 std::string* error) {
    // Sectors may come in any order and with gaps, so the card's size is open until the last line.
    // Blocks go into an image of the largest size, which is cut down at the end.
    CardImage image = CardImage::Empty(256);
    // Set even when every sector turns up, since the format does not state the card's size.
    image.partial = true;
    std::set<int> seen;
    int sector = -1;
    int lines_in_sector = 0;
    bool dead = false;
    int header_line = 0;
    int highest = -1;
    // A sector has no end mark, so this runs at the next header and once more after the last line.
    // It catches too few block lines; too many are caught as they come. Before the first header
    // (sector is -1) and for a dead sector there is nothing to count.
    auto close_sector = [&](int at_line) {
        if (sector >= 0 && !dead && lines_in_sector != BlocksInSector(sector)) {
            *error =
                At(name, at_line,
                   "sector " + std::to_string(sector) + " (from line " +
                       std::to_string(header_line) + ") has " + std::to_string(lines_in_sector) +
                       " block lines, " + std::to_string(BlocksInSector(sector)) + " expected");
            return false;
        }
        return true;
    };
    int last_line = 0;
    for (const TextLine& line : SplitLines(content)) {
        const std::string_view text = Trim(line.text);
        last_line = line.number;
        if (text.empty()) {
            continue;
        }
        if (text.starts_with("+Sector:")) {
            // The previous sector must be checked before `sector`, `header_line` and the counters
            // are overwritten below, as its message is built from them.
            if (!close_sector(line.number)) {
                return std::nullopt;
            }
            const auto number = ParseNumber(Trim(text.substr(8)), 39);
            if (!number) {
                *error = At(name, line.number,
                            "'" + std::string(text) + "': a sector number 0 to 39 expected");
                return std::nullopt;
            }
            sector = static_cast<int>(*number);
            // insert reports false for a number already in the set, so a repeated sector is
            // refused and cannot overwrite the blocks of the first.
            if (!seen.insert(sector).second) {
                *error = At(name, line.number, "sector " + std::to_string(sector) + " again");
                return std::nullopt;
            }
            highest = std::max(highest, sector);
            header_line = line.number;
            lines_in_sector = 0;
            dead = false;
            continue;
        }
        if (sector < 0) {
            *error = At(name, line.number, "a block line before the first \"+Sector: N\"");
            return std::nullopt;
        }
        // This line has to be the sole content of its sector. The sector's blocks are then left as
        // Empty made them, zero and unknown, yet its number still counts towards `highest`.
        if (text == kDeadSector) {
            if (lines_in_sector != 0 || dead) {
                *error = At(name, line.number,
                            "\"" + std::string(kDeadSector) + "\" after the sector's blocks");
                return std::nullopt;
            }
            dead = true;
            continue;
        }
        // Stops the fifth block line of a 4-block sector (0 to 31) or the seventeenth of a
        // 16-block one (32 to 39), which would otherwise land in the next sector's blocks.
        if (dead || lines_in_sector == BlocksInSector(sector)) {
            *error =
                At(name, line.number, "sector " + std::to_string(sector) + " has no more blocks");
            return std::nullopt;
        }
        std::array<std::uint8_t, 16> bytes{};
        std::array<bool, 16> known{};
        std::string why;
        if (!ParseBlockLine(text, true, &bytes, &known, &why)) {
            *error = At(name, line.number, why);
            return std::nullopt;
        }
        // The counter is raised after use: the third line of sector 2 finds it at 2 and goes to
        // block 8 + 2 = 10.
        const int block = FirstBlockOfSector(sector) + lines_in_sector++;
        // SetBlock marks all 16 bytes known, so the flags from the line have to be applied after
        // it; the other way round the "--" bytes would turn into known zeros.
        image.SetBlock(block, bytes);
        for (int i = 0; i < 16; ++i) {
            image.SetKnown(block, i, 1, known[i]);
        }
    }
    if (!close_sector(last_line + 1)) {
        return std::nullopt;
    }
    if (highest < 0) {
        *error = std::string(name) + ": no \"+Sector: N\" line: not an mct dump";
        return std::nullopt;
    }
    // Sectors 0 to 31 have four blocks each, so sector 15 ends at block 63 and sector 31 at block
    // 127. Block numbers do not depend on the card's size, which is why the front of the large
    // image can be copied as it is.
    if (highest < 32) {
        // The blocks of a 1K card (a Mini card's five sectors fit in it) or of a 2K card.
        CardImage small = CardImage::Empty(highest < 16 ? 64 : 128);
        small.partial = true;
        std::copy_n(image.bytes.begin(), small.bytes.size(), small.bytes.begin());
        std::copy_n(image.known.begin(), small.known.size(), small.known.begin());
        return small;
    }
    return image;
}

// A sector that could not be read at all is left out, header and all, as MIFARE Classic Tool
// saves it: its own "*" error line exists only on its screen, and its converters read a line
// there as a block.
std::string WriteMct(const CardImage& image) {
    std::string out;
    for (int sector = 0; sector < SectorCount(image.blocks); ++sector) {
        const int first = FirstBlockOfSector(sector);
        bool any = false;
        // One known byte is enough to keep the sector, and then all its blocks are written, the
        // unknown bytes as "--". This keeps the block count that ReadMct demands per sector.
        for (int b = first; b < first + BlocksInSector(sector); ++b) {
            any = any || image.AnyKnown(b);
        }
        if (!any) {
            continue;
        }
        out += "+Sector: " + std::to_string(sector) + "\n";
        for (int b = first; b < first + BlocksInSector(sector); ++b) {
            out += BlockLine(image, b, true) + "\n";
        }
    }
    return out;
}

// ---- json --------------------------------------------------------------------------------------

using Json = nlohmann::ordered_json;

// Turns the parser's byte position, which counts from 1, into "line:column", also from 1. The loop
// passes the characters before that byte: in "{", newline, "x", byte 3 gives 2:1. A position past
// the end stops at the end of the content.
std::string LineAndColumn(std::string_view content, std::size_t byte) {
    int line = 1, column = 1;
    for (std::size_t i = 0; i + 1 < byte && i < content.size(); ++i) {
        if (content[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

// A hex string member of exactly `size` bytes.
bool JsonHex(const Json& value, std::size_t size, const std::string& where, Bytes* out,
             std::string* error) {
    // The type is tested first because get<std::string>() throws on any other type, and ReadJson
    // catches exceptions only around the parse itself.
    if (!value.is_string()) {
        *error = where + ": a string of hex digits expected";
        return false;
    }
    std::string why;
    const auto bytes = ParseHex(value.get<std::string>(), &why);
    // Size 0 switches the length test off, for values whose length varies.
    if (!bytes || (size != 0 && bytes->size() != size)) {
        *error =
            where + ": " +
            (bytes ? std::to_string(bytes->size()) + " bytes, " + std::to_string(size) + " expected"
                   : why);
        return false;
    }
    *out = *bytes;
    return true;
}

std::optional<CardImage> ReadJson(std::string_view content, std::string_view name,
                                  std::string* error) {
    Json root;
    try {
        // parse_error is derived from Json::exception, so its handler has to come first; it alone
        // has the byte position that LineAndColumn needs.
        root = Json::parse(content.begin(), content.end());
    } catch (const Json::parse_error& e) {
        *error = std::string(name) + ":" + LineAndColumn(content, e.byte) +
                 ": malformed JSON: " + e.what();
        return std::nullopt;
    } catch (const Json::exception& e) {
        // A number too large for any type, nesting too deep for the parser ...
        *error = std::string(name) + ": malformed JSON: " + e.what();
        return std::nullopt;
    }
    const std::string file(name);
    if (!root.is_object()) {
        *error = file + ": a JSON object expected";
        return std::nullopt;
    }
    // The member may be missing, but if present it must be one of the four names. A value that is
    // no string becomes "" here and is refused with them, its JSON text shown in the message.
    if (root.contains("FileType")) {
        const Json& type = root["FileType"];
        const std::string text = type.is_string() ? type.get<std::string>() : "";
        if (text != "mfc v2" && text != "mfc v3" && text != "mfcard" && text != "mfc") {
            *error = file + ": FileType " + type.dump() +
                     " is not a Mifare Classic dump (\"mfc v2\", \"mfc v3\" or \"mfcard\")";
            return std::nullopt;
        }
    }
    if (!root.contains("blocks") || !root["blocks"].is_object()) {
        *error = file + ": no \"blocks\" object";
        return std::nullopt;
    }
    // Every block the file has, by number: the proxmark3 client writes as many as it read, and
    // MIFARE Classic Tool leaves out the sectors it could not read and marks unknown bytes "--".
    const Json& blocks = root["blocks"];
    if (blocks.empty()) {
        *error = file + ": \"blocks\" is empty";
        return std::nullopt;
    }
    // As in ReadMct, blocks are gathered in an image of the largest size, and the real size is
    // settled after the loop from the count and the highest number.
    CardImage image = CardImage::Empty(256);
    std::vector<bool> present(256, false);
    int highest = 0;
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        const std::string where = file + ": blocks.\"" + it.key() + "\"";
        const auto number = ParseNumber(it.key(), 255);
        // Hex and zero-padded names are refused though they may parse as numbers: "0" and "7"
        // pass, "07" does not. Otherwise two different member names could mean the same block.
        if (!number || it.key().starts_with("0x") || (it.key().size() > 1 && it.key()[0] == '0')) {
            *error = where + ": a block number 0 to 255 expected";
            return std::nullopt;
        }
        if (present[*number]) {
            *error = where + ": block given twice";
            return std::nullopt;
        }
        if (!it.value().is_string()) {
            *error = where + ": a string of hex digits expected";
            return std::nullopt;
        }
        std::string text = it.value().get<std::string>();
        // Lets a block be written with gaps, as in "00 11 22", before the length of 32 is tested.
        std::erase_if(text, [](char c) { return c == ' ' || c == '\t'; });
        std::array<std::uint8_t, 16> bytes{};
        std::array<bool, 16> known{};
        std::string why;
        if (!ParseBlockLine(text, true, &bytes, &known, &why)) {
            *error = where + ": " + why;
            return std::nullopt;
        }
        present[*number] = true;
        const int b = static_cast<int>(*number);
        highest = std::max(highest, b);
        image.SetBlock(b, bytes);
        for (int i = 0; i < 16; ++i) {
            image.SetKnown(b, i, 1, known[i]);
        }
        // Unknown in parts as the format tells them ("Unread"): a data block whole, a
        // trailer's key A, key B, or the trailer whole when its access bytes are unknown.
        if (IsTrailer(b) && image.RangeKnown(b, 6, 4)) {
            for (int from : {0, 10}) {
                if (!image.RangeKnown(b, from, 6)) {
                    image.SetKnown(b, from, 6, false);
                }
            }
        } else if (!image.BlockKnown(b)) {
            image.SetKnown(b, 0, 16, false);
        }
    }
    const int count = static_cast<int>(blocks.size());
    // The numbers are distinct, so a highest number of count - 1 means there are no gaps. Blocks 0
    // to 63 make a whole 1K card; 64 blocks whose highest is 67 make a partial image of
    // BlocksToHold(67) = 128.
    const bool whole = KnownSize(blocks.size()) && highest == count - 1;
    CardImage sized = CardImage::Empty(whole ? count : BlocksToHold(highest));
    sized.partial = !whole;
    std::copy_n(image.bytes.begin(), sized.bytes.size(), sized.bytes.begin());
    std::copy_n(image.known.begin(), sized.known.size(), sized.known.begin());
    image = std::move(sized);
    if (root.contains("Card")) {
        const Json& card = root["Card"];
        if (!card.is_object()) {
            *error = file + ": \"Card\" is not an object";
            return std::nullopt;
        }
        Bytes bytes;
        if (card.contains("UID")) {
            // Size 0 because UIDs come in more than one length.
            if (!JsonHex(card["UID"], 0, file + ": Card.UID", &bytes, error)) {
                return std::nullopt;
            }
            image.uid = bytes;
        }
        // The length of two is checked before both bytes are used. "0400" gives 0x0004; WriteJson
        // turns it round again.
        if (card.contains("ATQA")) {
            if (!JsonHex(card["ATQA"], 2, file + ": Card.ATQA", &bytes, error)) {
                return std::nullopt;
            }
            // Written in the card's byte order, low byte first.
            image.atqa = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[0]);
        }
        if (card.contains("SAK")) {
            if (!JsonHex(card["SAK"], 1, file + ": Card.SAK", &bytes, error)) {
                return std::nullopt;
            }
            image.sak = bytes[0];
        }
    }
    // Comes after the blocks are in and the image has its final size: the limits below depend on
    // that size, and marking bytes unknown has to clear what the blocks put there.
    if (root.contains("Unread")) {
        const Json& unread = root["Unread"];
        if (!unread.is_object()) {
            *error = file + ": \"Unread\" is not an object";
            return std::nullopt;
        }
        const int sectors = SectorCount(image.blocks);
        struct Member {
            const char* key;
            // The first number that is too large: for a 1K card 64 for "Blocks" and 16 for the two
            // key lists, which hold sector numbers.
            int limit;
        } const members[] = {{"Blocks", image.blocks}, {"KeyA", sectors}, {"KeyB", sectors}};
        for (const Member& m : members) {
            if (!unread.contains(m.key)) {
                continue;
            }
            const Json& list = unread[m.key];
            const std::string where = file + ": Unread." + m.key;
            if (!list.is_array()) {
                *error = where + ": an array of numbers expected";
                return std::nullopt;
            }
            for (const Json& item : list) {
                // The integer test has to come first, as get throws on a value that is no number.
                // An unsigned value too large for long long turns negative in the conversion and
                // is refused by the second test.
                if (!item.is_number_integer() || item.get<long long>() < 0 ||
                    item.get<long long>() >= m.limit) {
                    *error = where + ": " + item.dump() + " is not a number 0 to " +
                             std::to_string(m.limit - 1);
                    return std::nullopt;
                }
                const int n = item.get<int>();
                if (std::string_view(m.key) == "Blocks") {
                    image.SetKnown(n, 0, 16, false);
                } else {
                    // Key A is bytes 0 to 5 of the sector's trailer, key B bytes 10 to 15. The
                    // access bytes between them keep their state.
                    image.SetKnown(TrailerOfSector(n), std::string_view(m.key) == "KeyA" ? 0 : 10,
                                   6, false);
                }
            }
        }
    }
    return image;
}

std::string WriteJson(const CardImage& image) {
    Json root;
    root["Created"] = "varnok";
    root["FileType"] = "mfc v2";
    // The card data hangs on the UID: without one, no "Card" member is written, even if the ATQA
    // or SAK is set.
    if (!image.uid.empty()) {
        Json card;
        card["UID"] = HexRun(image.uid);
        if (image.atqa) {
            // Low byte first, as ReadJson expects it: 0x0004 is written as "0400".
            const std::uint8_t atqa[] = {static_cast<std::uint8_t>(*image.atqa),
                                         static_cast<std::uint8_t>(*image.atqa >> 8)};
            card["ATQA"] = HexRun(atqa);
        }
        if (image.sak) {
            card["SAK"] = HexByte(*image.sak);
        }
        root["Card"] = card;
    }
    Json blocks = Json::object();
    for (int b = 0; b < image.blocks; ++b) {
        // Unknown bytes are written as zeros here; the "Unread" lists further down are what tells
        // a reader which ones they are.
        blocks[std::to_string(b)] = BlockLine(image, b, false);
    }
    root["blocks"] = blocks;
    Json keys = Json::object();
    Json unread_blocks = Json::array(), unread_a = Json::array(), unread_b = Json::array();
    for (int sector = 0; sector < SectorCount(image.blocks); ++sector) {
        const int trailer = TrailerOfSector(sector);
        const auto t = image.Block(trailer);
        Json entry;
        entry["KeyA"] = HexRun(t.subspan(0, 6));
        entry["KeyB"] = HexRun(t.subspan(10, 6));
        entry["AccessConditions"] = HexRun(t.subspan(6, 4));
        // Named by absolute block numbers, the trailer's and the three before it, as the
        // proxmark3 client names them (in a 16-block sector too, where a group is five blocks).
        Json text = Json::object();
        // Bytes 6 to 8 hold the access bits, byte 9 is free for the user. When the bits do not
        // decode, the text has "UserData" alone.
        if (const auto codes = DecodeAccess(t.subspan<6, 3>())) {
            for (int group = 0; group < 3; ++group) {
                // In sector 1 the trailer is block 7, so the groups are named block4 to block6. In
                // sector 32 it is block 143, and they are block140 to block142.
                text["block" + std::to_string(trailer - 3 + group)] =
                    DataRightsText((*codes)[group]);
            }
            text["block" + std::to_string(trailer)] = TrailerRightsText((*codes)[3]);
        }
        text["UserData"] = HexByte(t[9]);
        entry["AccessConditionsText"] = text;
        keys[std::to_string(sector)] = entry;
        if (!image.RangeKnown(trailer, 0, 6)) {
            unread_a.push_back(sector);
        }
        if (!image.RangeKnown(trailer, 10, 6)) {
            unread_b.push_back(sector);
        }
    }
    for (int b = 0; b < image.blocks; ++b) {
        // A trailer whose keys alone are unknown is listed by its keys.
        const bool keys_only = IsTrailer(b) && image.RangeKnown(b, 6, 4);
        // A trailer with unknown access bytes is listed here and, if its keys are unknown too,
        // also in the key lists above. Reading it back marks the same bytes more than once, which
        // changes nothing.
        if (!keys_only && !image.BlockKnown(b)) {
            unread_blocks.push_back(b);
        }
    }
    root["SectorKeys"] = keys;
    // A fully known image gets no "Unread" member. If any list has an entry, all three are
    // written, the empty ones as [].
    if (!unread_blocks.empty() || !unread_a.empty() || !unread_b.empty()) {
        Json unread;
        unread["Blocks"] = unread_blocks;
        unread["KeyA"] = unread_a;
        unread["KeyB"] = unread_b;
        root["Unread"] = unread;
    }
    return root.dump(2) + "\n";
}

}  // namespace

// The flags are sized from the bytes, so both vectors have one entry per byte and share an index.
// The other methods rely on that.
CardImage CardImage::Empty(int blocks) {
    CardImage image;
    image.blocks = blocks;
    image.bytes.assign(static_cast<std::size_t>(blocks) * kBlockSize, 0);
    image.known.assign(image.bytes.size(), false);
    return image;
}

// A view into `bytes`, not a copy: it is void once the vector is resized or replaced. The block
// number is not checked and must be from 0 to blocks - 1. Writing through the view leaves the
// known flags as they were; SetBlock updates both.
std::span<std::uint8_t, 16> CardImage::Block(int block) {
    return std::span<std::uint8_t, 16>(bytes.data() + static_cast<std::size_t>(block) * kBlockSize,
                                       kBlockSize);
}

std::span<const std::uint8_t, 16> CardImage::Block(int block) const {
    return std::span<const std::uint8_t, 16>(
        bytes.data() + static_cast<std::size_t>(block) * kBlockSize, kBlockSize);
}

void CardImage::SetBlock(int block, std::span<const std::uint8_t, 16> data) {
    std::copy(data.begin(), data.end(), Block(block).begin());
    SetKnown(block, 0, 16, true);
}

// Flags are indexed by byte over the whole card: key B of trailer 7 starts at 7 * 16 + 10 = 122.
// The range must lie inside the image, as nothing here checks it.
bool CardImage::RangeKnown(int block, int from, int count) const {
    const std::size_t at = static_cast<std::size_t>(block) * kBlockSize + from;
    return std::all_of(known.begin() + static_cast<std::ptrdiff_t>(at),
                       known.begin() + static_cast<std::ptrdiff_t>(at + count),
                       [](bool k) { return k; });
}

bool CardImage::BlockKnown(int block) const {
    return RangeKnown(block, 0, 16);
}

bool CardImage::AnyKnown(int block) const {
    const std::size_t at = static_cast<std::size_t>(block) * kBlockSize;
    return std::any_of(known.begin() + static_cast<std::ptrdiff_t>(at),
                       known.begin() + static_cast<std::ptrdiff_t>(at + kBlockSize),
                       [](bool k) { return k; });
}

void CardImage::SetKnown(int block, int from, int count, bool is_known) {
    const std::size_t at = static_cast<std::size_t>(block) * kBlockSize + from;
    for (int i = 0; i < count; ++i) {
        known[at + i] = is_known;
        // Keeps the rule that an unknown byte is zero, on which the writers without an unknown
        // mark depend. Marking a byte known leaves its value alone, so the value has to be stored
        // separately.
        if (!is_known) {
            bytes[at + i] = 0;
        }
    }
}

// FormatFromName compares against these same names, so a name changed here changes what is
// accepted as input too.
const char* FormatName(DumpFormat format) {
    switch (format) {
        case DumpFormat::kMfd:
            return "mfd";
        case DumpFormat::kBin:
            return "bin";
        case DumpFormat::kEml:
            return "eml";
        case DumpFormat::kJson:
            return "json";
        case DumpFormat::kMct:
            return "mct";
    }
    return "?";
}

std::optional<DumpFormat> FormatFromName(std::string_view name) {
    // A new format has to be added to this list as well as to FormatName, or its name will not be
    // found.
    for (DumpFormat f : {DumpFormat::kMfd, DumpFormat::kBin, DumpFormat::kEml, DumpFormat::kJson,
                         DumpFormat::kMct}) {
        if (EqualsNoCase(name, FormatName(f))) {
            return f;
        }
    }
    return std::nullopt;
}

std::optional<DumpFormat> FormatFromExtension(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "dumps.d/card" has no extension, while
    // "dumps.d/card.eml" gives eml.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return std::nullopt;
    }
    const std::string_view extension = path.substr(dot + 1);
    if (EqualsNoCase(extension, "dump")) {
        return DumpFormat::kMfd;
    }
    return FormatFromName(extension);
}

// Guesses from the content alone and checks no sizes; the chosen reader does that. Empty content
// comes out as bin, which ReadRaw then refuses for its size of 0.
DumpFormat SniffFormat(std::string_view content) {
    std::string_view text = content;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::string_view start = first == std::string_view::npos ? "" : text.substr(first);
    if (start.starts_with('{')) {
        return DumpFormat::kJson;
    }
    if (start.starts_with("+Sector")) {
        return DumpFormat::kMct;
    }
    // Text dumps have more than one line, so content without a newline is taken for raw bytes.
    if (text.find('\n') == std::string_view::npos) {
        return DumpFormat::kBin;
    }
    for (const TextLine& line : SplitLines(text)) {
        const std::string_view trimmed = Trim(line.text);
        // A newline proves little, since a raw dump can contain the byte 0x0A by chance. Each line
        // must therefore be a comment or consist of hex digits and blanks; one other character
        // makes it bin. Blank lines pass, as all_of is true for an empty range.
        if (!CommentLine(trimmed) && !std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
                return c == ' ' || c == '\t' || HexDigit(c) >= 0;
            })) {
            return DumpFormat::kBin;
        }
    }
    return DumpFormat::kEml;
}

// Of these forms, mct and JSON keep track of which bytes are unknown. In mfd, bin and eml they
// come out as plain zeros and read back as known.
std::string WriteDump(const CardImage& image, DumpFormat format) {
    switch (format) {
        case DumpFormat::kMfd:
        case DumpFormat::kBin:
            return std::string(image.bytes.begin(), image.bytes.end());
        case DumpFormat::kEml: {
            std::string out;
            for (int b = 0; b < image.blocks; ++b) {
                out += BlockLine(image, b, false) + "\n";
            }
            return out;
        }
        case DumpFormat::kJson:
            return WriteJson(image);
        case DumpFormat::kMct:
            return WriteMct(image);
    }
    return {};
}

std::optional<CardImage> ReadDump(std::string_view content, DumpFormat format,
                                  std::string_view name, std::string* error) {
    switch (format) {
        case DumpFormat::kMfd:
        case DumpFormat::kBin:
            return ReadRaw(content, name, error);
        case DumpFormat::kEml:
            return ReadEml(content, name, error);
        case DumpFormat::kJson:
            return ReadJson(content, name, error);
        case DumpFormat::kMct:
            return ReadMct(content, name, error);
    }
    return std::nullopt;
}

}  // namespace varnok::cli
