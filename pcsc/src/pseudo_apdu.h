// The contactless slot's own commands: APDUs of class FF that the reader answers itself, from
// what it knows of the card in the field and with the module's Mifare commands. None of them
// reaches the card as an APDU.
//
//   FF CA 00 00 Le                 GET DATA: the UID
//   FF CA 01 00 Le                 GET DATA: the historical bytes of the ATS (Type A ISO-DEP)
//   FF 82 P1 P2 06 key(6)          LOAD KEYS: P1 00 or 20; P2 a key slot 00-1F, or the key type
//                                  60/61 (then GENERAL AUTHENTICATE names any key number)
//   FF 86 00 00 05 01 00 BB KT KN  GENERAL AUTHENTICATE block BB, KT 60 key A / 61 key B, key KN
//   FF 88 00 BB KT KN              AUTHENTICATE, the older form of the same
//   FF B0 00 BB Le                 READ BINARY one block, Le 10 or 00
//   FF D6 00 BB 10 data(16)        UPDATE BINARY one block
//   FF D7 00 BB 05 OP V3 V2 V1 V0  value block: OP 00 store, 01 increment, 02 decrement by V
//                                  (signed, big-endian)
//   FF D7 00 SS 02 03 DD           value block: copy block SS to block DD
//   FF B1 00 BB 04                 value block: read (big-endian); Le 00 is taken as 04
//
// Status words: 90 00 done; 62 82 fewer bytes than Le; 6C XX wrong Le (XX the right one);
// 67 00 wrong length (the APDU does not have the length its form gives, or a wrong Lc);
// 6B 00 wrong P1/P2; 6A 81 not supported (unknown instruction, a Mifare command for another
// card, data that name an unknown operation); 6A 82 no such block; 63 00 authentication failed;
// 69 81 not a value block; 69 82 not authenticated or access denied; 69 83 authentication
// impossible (no such block, no key in that slot); 69 86 unknown key type; 69 87 key memory
// (not used: both memories are the driver's); 69 88 bad key number; 69 89 bad key length;
// 65 81 write or value operation failed; 6F 00 any other error of the module. A malformed
// command gets its status word and sends nothing to the module.
#ifndef VARNOK_PCSC_PSEUDO_APDU_H
#define VARNOK_PCSC_PSEUDO_APDU_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "contactless_card.h"
#include "varnok_core.h"

namespace varnok::pcsc {

using MifareKey = std::array<std::uint8_t, 6>;

// The module's Mifare commands, as varnok::Module has them (the seam the interpreter works
// over, so that it runs without a line).
class MifareCommands {
public:
    virtual Result Authenticate(std::uint8_t mode, std::span<const std::uint8_t, 4> uid,
                                std::span<const std::uint8_t, 6> key, std::uint8_t block) = 0;
    virtual Answer<Block> ReadBlock(std::uint8_t block) = 0;
    virtual Result WriteBlock(std::uint8_t block, std::span<const std::uint8_t, 16> data) = 0;
    virtual Result SetValue(std::uint8_t block, std::int32_t value) = 0;
    virtual Answer<std::int32_t> ReadValue(std::uint8_t block) = 0;
    virtual Result OperateValue(std::uint8_t mode, std::uint8_t source, std::int32_t operand,
                                std::uint8_t destination) = 0;

protected:
    ~MifareCommands() = default;
};

// The keys LOAD KEYS stored: 32 key slots and one key per key type. The driver's memory, kept
// for as long as the reader is open.
class KeyStore {
public:
    static constexpr std::size_t kSlots = 32;
    // P2 00-1F: that slot; 60/61: the key of that type. False: no such key number.
    bool Load(std::uint8_t p2, const MifareKey& key);
    // The key GENERAL AUTHENTICATE names: slot `number` when it holds a key, else the key
    // loaded for `key_type`. Null: none.
    const MifareKey* Find(std::uint8_t key_type, std::uint8_t number) const;

private:
    std::array<std::optional<MifareKey>, kSlots> slots_{};
    std::array<std::optional<MifareKey>, 2> by_type_{};
};

// The longest answer: a block and its status word.
inline constexpr std::size_t kPseudoAnswerSize = 18;

struct PseudoApduResult {
    enum class Kind : std::uint8_t {
        kAnswered,     // `length` bytes of answer (data, status word)
        kCardGone,     // the module reports the card gone (removed, another card, field off)
        kLineFailure,  // the module did not answer properly (`error`)
    };
    Kind kind = Kind::kAnswered;
    std::size_t length = 0;
    Error error = Error::kNone;
};

// Runs one class-FF command for `card`. Writes only `answer` (and only when kAnswered), calls
// `mifare` at most once, and only for a well-formed command that the card can take.
PseudoApduResult RunPseudoApdu(std::span<const std::uint8_t> command, const ContactlessCard& card,
                               KeyStore& keys, MifareCommands& mifare,
                               std::span<std::uint8_t, kPseudoAnswerSize> answer);

}  // namespace varnok::pcsc

#endif  // VARNOK_PCSC_PSEUDO_APDU_H
