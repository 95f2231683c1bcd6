/*
 * Keeps a card's raw memory behind its access rules and does the arithmetic on value blocks.
 * Authenticate compares a key with the sector's trailer and remembers the sector and which key
 * opened it. Read, Write, SetValue, ReadValue and Operate then go through Check, which tests that
 * session and the trailer's access bits before memory is touched. The bits are decoded afresh from
 * memory on each access, so the trailer stays the single source of the rules. Raw block access has
 * no bounds check and relies on these earlier tests.
 */
#include "mifare_classic.h"

#include <algorithm>
#include <cstring>

#include "frame.h"

namespace varnok::sim {

namespace {

// One bit per key, so that a table entry can name either key, both or neither, and a test is a
// single AND.
constexpr std::uint8_t kKeyA = 1;
constexpr std::uint8_t kKeyB = 2;

// Rights on a data block by C1C2C3 (index c1<<2 | c2<<1 | c3), for key A and for key B.
struct DataRights {
    std::uint8_t key_a;
    std::uint8_t key_b;
};
// The values must equal those of MifareClassic::Right, because Check ANDs a Right with the table
// entry.
constexpr std::uint8_t R = 1, W = 2, I = 4, D = 8;  // read, write, increment, decrement/transfer
constexpr DataRights kDataRights[8] = {
    {R | W | I | D, R | W | I | D},  // 000
    {R | D, R | D},                  // 001
    {R, R},                          // 010
    {0, R | W},                      // 011
    {R, R | W},                      // 100
    {0, R},                          // 101
    {R | D, R | W | I | D},          // 110
    {0, 0},                          // 111
};

// Rights on the parts of a sector trailer by C1C2C3: which keys (kKeyA | kKeyB) may do it.
struct TrailerRights {
    // Key A has no read column, since Read blanks it whatever the access bits say.
    std::uint8_t key_a_write;
    std::uint8_t access_read;
    std::uint8_t access_write;
    std::uint8_t key_b_read;
    std::uint8_t key_b_write;
};
constexpr std::uint8_t A = kKeyA, B = kKeyB, AB = kKeyA | kKeyB;
constexpr TrailerRights kTrailerRights[8] = {
    {A, A, 0, A, A},   // 000
    {A, A, A, A, A},   // 001 (factory)
    {0, A, 0, A, 0},   // 010
    {B, AB, B, 0, B},  // 011
    {B, AB, 0, 0, B},  // 100
    {0, AB, B, 0, 0},  // 101
    {0, AB, 0, 0, 0},  // 110
    {0, AB, 0, 0, 0},  // 111
};

constexpr std::size_t kAccessOffset = 6;
// Bytes 6 to 9 lie between the keys, so the general-purpose byte 9 shares the rights of the access
// bytes.
constexpr std::size_t kKeyBOffset = 10;
constexpr std::uint8_t kManufacturerFirst = 0x62;

bool IsTrailer(int block) {
    const int sector = SectorOf(block);
    return block == FirstBlockOf(sector) + BlocksIn(sector) - 1;
}

int TrailerOf(int block) {
    const int sector = SectorOf(block);
    return FirstBlockOf(sector) + BlocksIn(sector) - 1;
}

// Access group of a block: 0-2 the data groups, 3 the trailer.
int GroupOf(int block) {
    const int sector = SectorOf(block);
    const int index = block - FirstBlockOf(sector);
    if (BlocksIn(sector) == 4) {
        return index;
    }
    // Large sectors put five blocks in each data group: indexes 0-4, 5-9 and 10-14. Block 135 has
    // index 7 in sector 32, hence group 1.
    return index == 15 ? 3 : index / 5;
}

// Decodes a value block, or gives nothing when any of the redundant copies disagree, so ordinary
// data is not taken for a number.
std::optional<std::int32_t> ValueOf(const Block& b) {
    for (int i = 0; i < 4; ++i) {
        // The cast matters: ~ works on int, so without it the complement of 0x05 would be -6 and
        // never equal the stored 0xFA.
        if (b[4 + i] != static_cast<std::uint8_t>(~b[i]) || b[8 + i] != b[i]) {
            return std::nullopt;
        }
    }
    if (b[12] != b[14] || b[13] != static_cast<std::uint8_t>(~b[12]) || b[15] != b[13]) {
        return std::nullopt;
    }
    const std::uint32_t raw = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) |
                              (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
    return static_cast<std::int32_t>(raw);
}

// Inverse of ValueOf. Value 100 with address 5 gives 64 00 00 00, 9B FF FF FF, 64 00 00 00, 05 FA
// 05 FA.
Block ValueBlock(std::int32_t value, std::uint8_t address) {
    const auto raw = static_cast<std::uint32_t>(value);
    Block b{};
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint8_t>(raw >> (8 * i));
        b[i] = byte;
        b[4 + i] = static_cast<std::uint8_t>(~byte);
        b[8 + i] = byte;
    }
    b[12] = address;
    b[13] = static_cast<std::uint8_t>(~address);
    b[14] = address;
    b[15] = static_cast<std::uint8_t>(~address);
    return b;
}

}  // namespace

// Does no range check. Division rounds toward zero, so block -1 would land in sector 0;
// Authenticate and Check therefore reject bad numbers before calling it. Block 255 gives 32 + 127
// / 16 = 39.
int SectorOf(int block) {
    return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}
int FirstBlockOf(int sector) {
    return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
}
int BlocksIn(int sector) {
    return sector < 32 ? 4 : 16;
}

// Needs at least three bytes, starting at trailer byte 6. The factory bytes FF 07 80 give C1 = 0,
// C2 = 0, C3 = 8; the inverted nibbles F, F and 7 match, and the groups come out as 0, 0, 0, 1.
std::optional<std::array<std::uint8_t, 4>> DecodeAccessBits(std::span<const std::uint8_t> bytes) {
    const std::uint8_t c1 = bytes[1] >> 4;
    const std::uint8_t c2 = bytes[2] & 0x0F;
    const std::uint8_t c3 = bytes[2] >> 4;
    // Each complement is masked to its nibble because ~ also sets the higher bits of the promoted
    // int.
    if ((bytes[0] & 0x0F) != (~c1 & 0x0F) || (bytes[0] >> 4) != (~c2 & 0x0F) ||
        (bytes[1] & 0x0F) != (~c3 & 0x0F)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 4> groups{};
    for (int g = 0; g < 4; ++g) {
        groups[g] = static_cast<std::uint8_t>((((c1 >> g) & 1) << 2) | (((c2 >> g) & 1) << 1) |
                                              ((c3 >> g) & 1));
    }
    return groups;
}

// Needs at least one block, and a UID short enough to leave room in block 0 for the SAK and ATQA
// bytes.
std::vector<std::uint8_t> FactoryMemory(int blocks, std::span<const std::uint8_t> uid,
                                        std::uint8_t sak, std::uint16_t atqa) {
    std::vector<std::uint8_t> memory(static_cast<std::size_t>(blocks) * 16, 0);
    for (int block = 0; block < blocks; ++block) {
        if (IsTrailer(block)) {
            std::uint8_t* t = &memory[static_cast<std::size_t>(block) * 16];
            // Sets both keys at once; the four bytes between them are overwritten next.
            std::fill(t, t + 16, 0xFF);
            // These bits put the trailer in row 001, where key B is readable. Key B can therefore
            // authenticate on a factory card, but Check then refuses it everything.
            t[6] = 0xFF;
            t[7] = 0x07;
            t[8] = 0x80;
            t[9] = 0x69;
        }
    }
    std::size_t at = 0;
    for (std::uint8_t byte : uid) {
        memory[at++] = byte;
    }
    if (uid.size() == 4) {
        memory[at++] = Bcc(uid);
    }
    memory[at++] = sak;
    memory[at++] = static_cast<std::uint8_t>(atqa & 0xFF);
    memory[at++] = static_cast<std::uint8_t>(atqa >> 8);
    // Fills whatever is left of block 0: eight bytes after a 4-byte UID with its BCC, six after a
    // 7-byte UID.
    for (std::uint8_t m = kManufacturerFirst; at < 16; ++m) {
        memory[at++] = m;
    }
    return memory;
}

// Returns a copy, so Read can blank parts of a trailer without changing the card.
Block MifareClassic::BlockAt(int block) const {
    Block b;
    std::memcpy(b.data(), memory_->data() + static_cast<std::size_t>(block) * 16, 16);
    return b;
}

void MifareClassic::Store(int block, const Block& data) {
    std::memcpy(memory_->data() + static_cast<std::size_t>(block) * 16, data.data(), 16);
}

Status MifareClassic::Authenticate(bool key_b, std::span<const std::uint8_t> uid4,
                                   std::span<const std::uint8_t> card_uid, int block,
                                   std::span<const std::uint8_t> key) {
    if (block < 0 || block >= Blocks()) {
        return Status::kBlockOutOfRange;
    }
    // std::equal takes its length from uid4, so the size test keeps a four-byte uid4 from being
    // compared past the end of a shorter card UID.
    if (card_uid.size() < 4 || !std::equal(uid4.begin(), uid4.end(), card_uid.begin())) {
        sector_.reset();
        return Status::kUidMismatch;
    }
    const Block trailer = BlockAt(TrailerOf(block));
    const std::size_t offset = key_b ? kKeyBOffset : 0;
    // Inconsistent access bytes block the sector for good: no key opens it any more.
    const bool blocked = !DecodeAccessBits(std::span(trailer).subspan(kAccessOffset, 3));
    if (blocked || !std::equal(key.begin(), key.end(), trailer.begin() + offset)) {
        sector_.reset();
        return Status::kAuthFailed;
    }
    // Replaces any earlier session, so one sector at most is open at a time.
    sector_ = SectorOf(block);
    key_b_ = key_b;
    return Status::kOk;
}

Status MifareClassic::Check(int block, std::uint8_t right) const {
    if (block < 0 || block >= Blocks()) {
        return Status::kBlockOutOfRange;
    }
    if (!sector_ || SectorOf(block) != *sector_) {
        return Status::kNotAuthenticated;
    }
    // Read again on every call, so a trailer rewritten during a session governs the very next
    // access.
    const Block trailer = BlockAt(TrailerOf(block));
    const auto groups = DecodeAccessBits(std::span(trailer).subspan(kAccessOffset, 3));
    if (!groups) {
        return Status::kAccessDenied;  // inconsistent access bytes lock the sector
    }
    // A sector whose key B can be read does not accept key B for anything.
    if (key_b_ && kTrailerRights[(*groups)[3]].key_b_read != 0) {
        return Status::kAccessDenied;
    }
    // This answers kOk for any right, so the value methods must turn trailers away themselves.
    if (IsTrailer(block)) {
        return Status::kOk;  // the trailer's parts are checked one by one by Read and Write
    }
    if (block == 0 && right != kRead) {
        return Status::kAccessDenied;  // the manufacturer block is read-only
    }
    // Only groups 0-2 get here. With bits 110, key A holds R | D = 9: decrement (8) passes,
    // increment (4) is denied.
    const DataRights& rights = kDataRights[(*groups)[GroupOf(block)]];
    const std::uint8_t granted = key_b_ ? rights.key_b : rights.key_a;
    return (granted & right) != 0 ? Status::kOk : Status::kAccessDenied;
}

Status MifareClassic::Read(int block, Block* out) const {
    if (const Status s = Check(block, kRead); s != Status::kOk) {
        return s;
    }
    Block data = BlockAt(block);
    if (IsTrailer(block)) {
        // Dereferencing is sound because Check has already decoded these same bytes successfully.
        const auto groups = DecodeAccessBits(std::span(data).subspan(kAccessOffset, 3));
        const TrailerRights& rights = kTrailerRights[(*groups)[3]];
        const std::uint8_t key = key_b_ ? kKeyB : kKeyA;
        std::fill(data.begin(), data.begin() + kAccessOffset, 0);  // key A never reads back
        if ((rights.access_read & key) == 0) {
            std::fill(data.begin() + kAccessOffset, data.begin() + kKeyBOffset, 0);
        }
        // Key B reaches key A only in rows 000, 001 and 010; in the others its bytes come back as
        // zeros.
        if ((rights.key_b_read & key) == 0) {
            std::fill(data.begin() + kKeyBOffset, data.end(), 0);
        }
    }
    *out = data;
    return Status::kOk;
}

// `data` must hold at least 16 bytes; any beyond that are ignored.
Status MifareClassic::Write(int block, std::span<const std::uint8_t> data) {
    if (const Status s = Check(block, kWrite); s != Status::kOk) {
        return s;
    }
    Block incoming;
    std::copy(data.begin(), data.begin() + 16, incoming.begin());
    if (!IsTrailer(block)) {
        Store(block, incoming);
        return Status::kOk;
    }
    Block trailer = BlockAt(block);
    const auto groups = DecodeAccessBits(std::span(trailer).subspan(kAccessOffset, 3));
    const TrailerRights& rights = kTrailerRights[(*groups)[3]];
    const std::uint8_t key = key_b_ ? kKeyB : kKeyA;
    const bool key_a_ok = (rights.key_a_write & key) != 0;
    const bool access_ok = (rights.access_write & key) != 0;
    const bool key_b_ok = (rights.key_b_write & key) != 0;
    // One writable part is enough for kOk, and the others are skipped silently. In row 100, key B
    // replaces both keys while the access bytes stay as they were.
    if (!key_a_ok && !access_ok && !key_b_ok) {
        return Status::kAccessDenied;
    }
    // Parts the key may not write keep their old contents. Access bytes whose inverted copies
    // disagree are taken as they come: the card then blocks the sector (Authenticate).
    if (key_a_ok) {
        std::copy(incoming.begin(), incoming.begin() + kAccessOffset, trailer.begin());
    }
    if (access_ok) {
        std::copy(incoming.begin() + kAccessOffset, incoming.begin() + kKeyBOffset,
                  trailer.begin() + kAccessOffset);
    }
    if (key_b_ok) {
        std::copy(incoming.begin() + kKeyBOffset, incoming.end(), trailer.begin() + kKeyBOffset);
    }
    // Stored in one go after merging. The session stays open, but Check applies the new access
    // bits from here on.
    Store(block, trailer);
    return Status::kOk;
}

// Needs the write right, not increment, since it replaces the whole block whatever it held before.
Status MifareClassic::SetValue(int block, std::int32_t value) {
    if (const Status s = Check(block, kWrite); s != Status::kOk) {
        return s;
    }
    if (IsTrailer(block)) {
        return Status::kAccessDenied;
    }
    // The address byte is the block's own number, which fits because a 4K card ends at block 255.
    Store(block, ValueBlock(value, static_cast<std::uint8_t>(block)));
    return Status::kOk;
}

Status MifareClassic::ReadValue(int block, std::int32_t* value) const {
    if (const Status s = Check(block, kRead); s != Status::kOk) {
        return s;
    }
    if (IsTrailer(block)) {
        return Status::kAccessDenied;
    }
    const auto v = ValueOf(BlockAt(block));
    if (!v) {
        return Status::kNotValueBlock;
    }
    *value = *v;
    return Status::kOk;
}

// Check accepts only the authenticated sector, so source and destination always share one; they
// may be the same block. Nothing is stored unless every test passes, and restore ignores
// `operand`.
Status MifareClassic::Operate(ValueOperation operation, int source, std::int32_t operand,
                              int destination) {
    // Increment needs the increment right; decrement and restore the decrement/transfer/restore
    // right.
    const std::uint8_t right = operation == ValueOperation::kIncrement ? kIncrement : kDecrement;
    if (const Status s = Check(source, right); s != Status::kOk) {
        return s;
    }
    // The transfer to the destination needs the decrement/transfer right there.
    if (const Status s = Check(destination, kDecrement); s != Status::kOk) {
        return s;
    }
    if (IsTrailer(source) || IsTrailer(destination)) {
        return Status::kAccessDenied;
    }
    const Block src = BlockAt(source);
    const auto v = ValueOf(src);
    if (!v) {
        return Status::kNotValueBlock;
    }
    // The transfer buffer: the source's value, changed by the operation (restore: as it is).
    const std::int64_t result = operation == ValueOperation::kIncrement ? std::int64_t{*v} + operand
                                : operation == ValueOperation::kDecrement
                                    ? std::int64_t{*v} - std::int64_t{operand}
                                    : std::int64_t{*v};
    // The sum is formed in 64 bits so that it can be tested before narrowing: 2147483647 + 1 is
    // reported as an overflow and the destination keeps its contents.
    if (result < INT32_MIN || result > INT32_MAX) {
        return Status::kValueOverflow;
    }
    // Carries over the source's address byte: restoring block 5, address 5, into block 6 leaves
    // address 5 there.
    Store(destination, ValueBlock(static_cast<std::int32_t>(result), src[12]));
    return Status::kOk;
}

}  // namespace varnok::sim
