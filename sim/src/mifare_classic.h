// Mifare Classic memory and its access rules.
//
// Sectors 0-31 have 4 blocks, sectors 32-39 have 16; the last block of a sector is its trailer:
//
//   | key A (6) | access bytes (3) | general-purpose byte (1) | key B (6) |
//
// Access bytes: byte 6 = ~C2<<4 | ~C1, byte 7 = C1<<4 | ~C3, byte 8 = C3<<4 | C2 (nibbles; bit i
// is block group i, bit 3 the trailer). Value block: value | ~value | value | adr | ~adr | adr |
// ~adr, the value little-endian and signed.
#ifndef VARNOK_SIM_MIFARE_CLASSIC_H
#define VARNOK_SIM_MIFARE_CLASSIC_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "varnok_sim.h"

namespace varnok::sim {

using Block = std::array<std::uint8_t, 16>;

// Factory memory of `blocks` blocks: keys FF.., access bytes FF 07 80, GPB 69, data zero; block 0
// from the UID (4 bytes: UID, BCC, SAK, ATQA low/high, manufacturer bytes; 7 bytes: UID, SAK,
// ATQA, manufacturer bytes).
std::vector<std::uint8_t> FactoryMemory(int blocks, std::span<const std::uint8_t> uid,
                                        std::uint8_t sak, std::uint16_t atqa);

// The card's side of a session: which sector is authenticated, with which key.
class MifareClassic {
public:
    // `memory` must outlive this object: 1024 (1K), 2048 (2K) or 4096 (4K) bytes.
    explicit MifareClassic(std::vector<std::uint8_t>* memory) : memory_(memory) {}

    int Blocks() const { return static_cast<int>(memory_->size() / 16); }
    void Deauthenticate() { sector_.reset(); }
    std::optional<int> AuthenticatedSector() const { return sector_; }

    // `key_b`: authenticate with key B (else A). `uid4`: the UID the reader sends, checked against
    // the card's first four UID bytes. A wrong UID or key leaves the card unauthenticated.
    Status Authenticate(bool key_b, std::span<const std::uint8_t> uid4,
                        std::span<const std::uint8_t> card_uid, int block,
                        std::span<const std::uint8_t> key);
    Status Read(int block, Block* out) const;
    Status Write(int block, std::span<const std::uint8_t> data);
    Status SetValue(int block, std::int32_t value);
    Status ReadValue(int block, std::int32_t* value) const;
    // Increment, decrement (by `operand`) or restore the value of `source`, and transfer the
    // result to `destination` of the same sector. The value's address byte comes along.
    enum class ValueOperation : std::uint8_t { kIncrement, kDecrement, kRestore };
    Status Operate(ValueOperation operation, int source, std::int32_t operand, int destination);

private:
    enum Right : std::uint8_t { kRead = 1, kWrite = 2, kIncrement = 4, kDecrement = 8 };

    // Checks authentication, sector, access bits; kOk when `right` is granted on `block`.
    Status Check(int block, std::uint8_t right) const;
    Block BlockAt(int block) const;
    void Store(int block, const Block& data);

    std::vector<std::uint8_t>* memory_;
    std::optional<int> sector_;
    bool key_b_ = false;
};

// Sector geometry.
int SectorOf(int block);
int FirstBlockOf(int sector);
int BlocksIn(int sector);
// C1C2C3 of the four groups of a trailer's access bytes; nothing when they are inconsistent.
std::optional<std::array<std::uint8_t, 4>> DecodeAccessBits(std::span<const std::uint8_t> bytes);

}  // namespace varnok::sim

#endif
