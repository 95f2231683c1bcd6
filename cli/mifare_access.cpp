#include "mifare_access.h"

#include <cstdio>

#include "hex.h"

namespace varnok::cli {

int SectorCount(int blocks) {
    return blocks <= 128 ? blocks / 4 : 32 + (blocks - 128) / 16;
}

int SectorOfBlock(int block) {
    return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}

int FirstBlockOfSector(int sector) {
    return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
}

int BlocksInSector(int sector) {
    return sector < 32 ? 4 : 16;
}

int TrailerOfSector(int sector) {
    return FirstBlockOfSector(sector) + BlocksInSector(sector) - 1;
}

bool IsTrailer(int block) {
    return TrailerOfSector(SectorOfBlock(block)) == block;
}

int AccessGroup(int block) {
    const int sector = SectorOfBlock(block);
    const int offset = block - FirstBlockOfSector(sector);
    return sector < 32 ? offset : (offset == 15 ? 3 : offset / 5);
}

std::optional<AccessCodes> DecodeAccess(std::span<const std::uint8_t, 3> bytes) {
    const unsigned c1 = bytes[1] >> 4;
    const unsigned c2 = bytes[2] & 0x0F;
    const unsigned c3 = bytes[2] >> 4;
    const unsigned not_c1 = bytes[0] & 0x0F;
    const unsigned not_c2 = bytes[0] >> 4;
    const unsigned not_c3 = bytes[1] & 0x0F;
    if ((c1 ^ not_c1) != 0x0F || (c2 ^ not_c2) != 0x0F || (c3 ^ not_c3) != 0x0F) {
        return std::nullopt;
    }
    AccessCodes codes{};
    for (int group = 0; group < 4; ++group) {
        codes[group] = static_cast<std::uint8_t>(((c1 >> group) & 1) << 2 |
                                                 ((c2 >> group) & 1) << 1 | ((c3 >> group) & 1));
    }
    return codes;
}

std::array<std::uint8_t, 3> EncodeAccess(const AccessCodes& codes) {
    unsigned c1 = 0, c2 = 0, c3 = 0;
    for (int group = 0; group < 4; ++group) {
        c1 |= ((codes[group] >> 2) & 1u) << group;
        c2 |= ((codes[group] >> 1) & 1u) << group;
        c3 |= (codes[group] & 1u) << group;
    }
    return {static_cast<std::uint8_t>((~c2 & 0x0F) << 4 | (~c1 & 0x0F)),
            static_cast<std::uint8_t>(c1 << 4 | (~c3 & 0x0F)),
            static_cast<std::uint8_t>(c3 << 4 | c2)};
}

std::string CodeText(std::uint8_t code) {
    return {static_cast<char>('0' + ((code >> 2) & 1)), static_cast<char>('0' + ((code >> 1) & 1)),
            static_cast<char>('0' + (code & 1))};
}

const char* KeysText(Keys keys) {
    switch (keys) {
        case Keys::kNever:
            return "never";
        case Keys::kA:
            return "A";
        case Keys::kB:
            return "B";
        case Keys::kAB:
            return "A|B";
    }
    return "?";
}

bool KeysInclude(Keys keys, bool key_b) {
    return keys == Keys::kAB || keys == (key_b ? Keys::kB : Keys::kA);
}

DataRights DataRightsOf(std::uint8_t code) {
    using enum Keys;
    switch (code & 7) {
        case 0b000:
            return {kAB, kAB, kAB, kAB};
        case 0b010:
            return {kAB, kNever, kNever, kNever};
        case 0b100:
            return {kAB, kB, kNever, kNever};
        case 0b110:
            return {kAB, kB, kB, kAB};
        case 0b001:
            return {kAB, kNever, kNever, kAB};
        case 0b011:
            return {kB, kB, kNever, kNever};
        case 0b101:
            return {kB, kNever, kNever, kNever};
        default:
            return {kNever, kNever, kNever, kNever};
    }
}

TrailerRights TrailerRightsOf(std::uint8_t code) {
    using enum Keys;
    switch (code & 7) {
        case 0b000:
            return {kNever, kA, kA, kNever, kA, kA};
        case 0b010:
            return {kNever, kNever, kA, kNever, kA, kNever};
        case 0b100:
            return {kNever, kB, kAB, kNever, kNever, kB};
        case 0b110:
            return {kNever, kNever, kAB, kNever, kNever, kNever};
        case 0b001:
            return {kNever, kA, kA, kA, kA, kA};
        case 0b011:
            return {kNever, kB, kAB, kB, kNever, kB};
        case 0b101:
            return {kNever, kNever, kAB, kB, kNever, kNever};
        default:
            return {kNever, kNever, kAB, kNever, kNever, kNever};
    }
}

bool KeyBReadable(std::uint8_t trailer_code) {
    return trailer_code == 0b000 || trailer_code == 0b010 || trailer_code == 0b001;
}

namespace {

std::string GroupName(int group, int sector) {
    if (group == 3) {
        return "the trailer";
    }
    if (sector < 32) {
        return "block " + std::to_string(FirstBlockOfSector(sector) + group);
    }
    const int first = FirstBlockOfSector(sector) + group * 5;
    return "blocks " + std::to_string(first) + "-" + std::to_string(first + 4);
}

bool KeyAWritesAccess(std::uint8_t trailer_code) {
    return KeysInclude(TrailerRightsOf(trailer_code).access_write, false);
}

bool NeedsKeyB(std::uint8_t data_code) {
    const DataRights r = DataRightsOf(data_code);
    return r.read == Keys::kB || r.write == Keys::kB || r.increment == Keys::kB ||
           r.decrement == Keys::kB;
}

}  // namespace

std::vector<std::string> RuinousAccess(std::span<const std::uint8_t, 3> bytes, int sector) {
    std::vector<std::string> reasons;
    const auto codes = DecodeAccess(bytes);
    if (!codes) {
        reasons.push_back("access bytes " + HexSpaced(bytes) +
                          " are inconsistent (an inverted copy disagrees): the card would block "
                          "the sector");
        return reasons;
    }
    const std::uint8_t trailer = (*codes)[3];
    if (trailer != 0b001 && trailer != 0b011 && trailer != 0b101) {
        reasons.push_back("trailer code " + CodeText(trailer) +
                          " lets no key write the access bits: they could never change again");
    }
    // Key A may still write other access bits under trailer code 001: that one only warns.
    if (KeyBReadable(trailer) && !KeyAWritesAccess(trailer)) {
        for (int group = 0; group < 3; ++group) {
            if (NeedsKeyB((*codes)[group])) {
                reasons.push_back(GroupName(group, sector) + " (code " + CodeText((*codes)[group]) +
                                  ") needs key B, but trailer code " + CodeText(trailer) +
                                  " leaves key B readable, and a readable key B cannot "
                                  "authenticate");
            }
        }
    }
    return reasons;
}

std::vector<std::string> AccessWarnings(std::span<const std::uint8_t, 3> bytes, int sector) {
    std::vector<std::string> warnings;
    const auto codes = DecodeAccess(bytes);
    if (!codes || !KeyBReadable((*codes)[3]) || !KeyAWritesAccess((*codes)[3])) {
        return warnings;
    }
    for (int group = 0; group < 3; ++group) {
        if (NeedsKeyB((*codes)[group])) {
            warnings.push_back(GroupName(group, sector) + " (code " + CodeText((*codes)[group]) +
                               ") needs key B, but trailer code " + CodeText((*codes)[3]) +
                               " leaves key B readable, so that no key may do it until key A "
                               "writes other access bits");
        }
    }
    return warnings;
}

std::string DataRightsText(std::uint8_t code) {
    const DataRights r = DataRightsOf(code);
    return std::string("read ") + KeysText(r.read) + "; write " + KeysText(r.write) +
           "; increment " + KeysText(r.increment) + "; decrement/transfer/restore " +
           KeysText(r.decrement);
}

std::string TrailerRightsText(std::uint8_t code) {
    const TrailerRights r = TrailerRightsOf(code);
    return std::string("key A read ") + KeysText(r.key_a_read) + ", write " +
           KeysText(r.key_a_write) + "; access bits read " + KeysText(r.access_read) + ", write " +
           KeysText(r.access_write) + "; key B read " + KeysText(r.key_b_read) + ", write " +
           KeysText(r.key_b_write);
}

std::string AccessTable(std::span<const std::uint8_t, 3> bytes, std::uint8_t user_byte,
                        int sector) {
    std::string out =
        "access bytes " + HexSpaced(bytes) + ", user byte " + HexByte(user_byte) + "\n";
    const auto codes = DecodeAccess(bytes);
    if (!codes) {
        out +=
            "inconsistent: an inverted copy disagrees with its bits; the card blocks the "
            "whole sector\n";
        return out;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%-14s %-8s %-6s %-6s %-10s %s\n", "block", "C1C2C3", "read",
                  "write", "increment", "decrement/transfer/restore");
    out += line;
    const bool b_readable = KeyBReadable((*codes)[3]);
    for (int group = 0; group < 3; ++group) {
        const DataRights r = DataRightsOf((*codes)[group]);
        std::string name = GroupName(group, sector);
        name = name.substr(name.find(' ') + 1);
        std::snprintf(line, sizeof line, "%-14s %-8s %-6s %-6s %-10s %s\n", name.c_str(),
                      CodeText((*codes)[group]).c_str(), KeysText(r.read), KeysText(r.write),
                      KeysText(r.increment), KeysText(r.decrement));
        out += line;
    }
    const TrailerRights t = TrailerRightsOf((*codes)[3]);
    std::snprintf(line, sizeof line, "%-14s %-8s %-12s %-12s %s\n", "trailer", "C1C2C3",
                  "key A r/w", "access r/w", "key B r/w");
    out += line;
    const std::string key_a = std::string(KeysText(t.key_a_read)) + "/" + KeysText(t.key_a_write);
    const std::string access =
        std::string(KeysText(t.access_read)) + "/" + KeysText(t.access_write);
    const std::string key_b = std::string(KeysText(t.key_b_read)) + "/" + KeysText(t.key_b_write);
    std::snprintf(line, sizeof line, "%-14d %-8s %-12s %-12s %s\n", TrailerOfSector(sector),
                  CodeText((*codes)[3]).c_str(), key_a.c_str(), access.c_str(), key_b.c_str());
    out += line;
    if (b_readable) {
        out +=
            "note: key B is readable, so it cannot be used to authenticate; rights of B alone "
            "are unusable\n";
    }
    for (const std::string& reason : RuinousAccess(bytes, sector)) {
        out += "ruinous: " + reason + "\n";
    }
    for (const std::string& warning : AccessWarnings(bytes, sector)) {
        out += "warning: " + warning + "\n";
    }
    return out;
}

}  // namespace varnok::cli
