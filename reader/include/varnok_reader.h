// varnok_reader: what a reader built on the module makes of the contactless slot by itself,
// for every host of ours (the PC/SC driver, the command-line tool): the card's kind and the
// answer to reset an application sees for it, and the reader's own commands of class FF,
// played with the module's Mifare commands. No line, no thread, no heap memory.
//
// The answer to reset of a contactless card:
//
//   | 3B | 8n | 80 | 01 | n historical bytes (n <= 15) | TCK |     TCK = XOR of T0 ... last byte
//
//   storage card (Mifare Classic, Ultralight): 80 4F 0C A0 00 00 03 06 SS NN NN 00 00 00 00
//       SS 03 (ISO 14443-A part 3); NN NN 00 01 Classic 1K, 00 02 Classic 4K, 00 03 Ultralight,
//       00 26 Mini
//   ISO 14443-4 Type A: the historical bytes of the ATS
//   ISO 14443-4 Type B: application data (4) and protocol info (3) of the ATQB, then 00 (the
//       MBLI nibble, which only the ATTRIB answer gives)
//
// The reader's commands (APDUs of class FF; none of them reaches the card as an APDU):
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
// (not used: both memories are the reader's); 69 88 bad key number; 69 89 bad key length;
// 65 81 write or value operation failed; 6F 00 any other error of the module. A malformed
// command gets its status word and sends nothing to the module.
#ifndef VARNOK_READER_H
#define VARNOK_READER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "varnok_core.h"

namespace varnok::reader {

// The module's status pairs (varnok::status, in varnok_protocol.h) are the core's; hosts of this
// library name them as reader::status too.
namespace status = ::varnok::status;

// ---- The card in the field ---------------------------------------------------------------------

enum class CardKind : std::uint8_t {
    kMifareClassic1K,
    kMifareClassic4K,
    kMifareMini,
    kUltralight,
    kIsoDepA,  // ISO 14443-4 Type A: APDUs through slot FF
    kIsoDepB,  // ISO 14443-4 Type B
    kUnknown,  // a type code the reader does not know: APDUs go to slot FF, the module decides
};

inline constexpr std::size_t kMaxHistorical = 15;
inline constexpr std::size_t kMaxContactlessAtr = 4 + kMaxHistorical + 1;
inline constexpr std::size_t kMaxUid = 10;

struct ContactlessCard {
    CardKind kind = CardKind::kUnknown;
    std::uint8_t type_code = 0;  // as the module sent it
    // Mifare Classic: the SAK gave the size. When it did not, the card counts as a 1K card (its
    // ATR, its blocks) and a host that must not guess (a dump) asks for the size.
    bool size_known = false;
    std::uint8_t uid_length = 0;
    std::array<std::uint8_t, kMaxUid> uid{};
    // The ATS historical bytes of a Type A ISO-DEP card (what GET DATA 01 answers).
    bool has_ats = false;
    std::uint8_t ats_historical_length = 0;
    std::array<std::uint8_t, kMaxHistorical> ats_historical{};
    std::uint8_t atr_length = 0;
    std::array<std::uint8_t, kMaxContactlessAtr> atr{};

    std::span<const std::uint8_t> Uid() const { return {uid.data(), uid_length}; }
    std::span<const std::uint8_t> AtsHistorical() const {
        return {ats_historical.data(), ats_historical_length};
    }
    std::span<const std::uint8_t> Atr() const { return {atr.data(), atr_length}; }
    bool IsMifareClassic() const {
        return kind == CardKind::kMifareClassic1K || kind == CardKind::kMifareClassic4K ||
               kind == CardKind::kMifareMini;
    }
    // Blocks of a Mifare Classic card (64, 256, 20); 0 for other cards.
    int BlockCount() const;
    // Takes APDUs of its own (anything but a storage card).
    bool TakesApdus() const { return !IsMifareClassic() && kind != CardKind::kUltralight; }
};

// The bytes the activation answer has after the UID, by the layout of its card type: Type A and
// Mifare cards ATQA (high byte first), SAK, then for ISO-DEP cards the ATS from its TL byte;
// Type B the ATQB (50 PUPI(4) application data(4) protocol info(3)). Fewer than three bytes of
// a Type A or Mifare card fit no layout: `other`. The spans are views into `extra`.
struct ActivationExtra {
    std::optional<std::uint16_t> atqa;
    std::optional<std::uint8_t> sak;
    std::span<const std::uint8_t> ats;
    std::span<const std::uint8_t> atqb;
    std::span<const std::uint8_t> other;
};
ActivationExtra SplitExtra(std::uint8_t type, std::span<const std::uint8_t> extra);

// Reads an activation answer: type code 1A Mifare Classic, 0A Type A, 0B Type B. The SAK
// (masked with 19: 08 1K, 18 4K, 09 Mini) gives a Mifare Classic card's size; a 1A card whose
// SAK does not tell counts as 1K. A Type A card is ISO-DEP when SAK bit 20 is set or without a
// SAK, Ultralight for SAK 00, Mifare Classic by the mask, else ISO-DEP. Bytes that do not fit
// these layouts leave out what they cannot give (no historical bytes), never fail. At most 10
// UID bytes are kept.
ContactlessCard DescribeCard(std::uint8_t type, std::span<const std::uint8_t> uid,
                             std::span<const std::uint8_t> extra);
// The same for the core's answer (its lengths bounded by its arrays).
ContactlessCard DescribeCard(const CardAnswer& answer);

// The ATR for `historical` (at most 15 bytes; more are cut off) into `out`; returns its length.
std::size_t BuildContactlessAtr(std::span<const std::uint8_t> historical,
                                std::span<std::uint8_t, kMaxContactlessAtr> out);

// Same type and UID (a swapped card has another).
bool SameCard(const ContactlessCard& a, const ContactlessCard& b);

// ---- The reader's commands ---------------------------------------------------------------------

using MifareKey = std::array<std::uint8_t, 6>;

// The module's commands the interpreter needs, as varnok::Module has them (the seam it works
// over, so that it runs without a line).
class MifareCommands {
public:
    virtual Answer<CardAnswer> Activate(std::uint16_t search_ms) = 0;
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

// The seam on a module. Each call is the module's, with its blocking and deadline.
class ModuleMifare final : public MifareCommands {
public:
    explicit ModuleMifare(Module& module) : module_(module) {}
    Answer<CardAnswer> Activate(std::uint16_t search_ms) override {
        return module_.Activate(search_ms);
    }
    Result Authenticate(std::uint8_t mode, std::span<const std::uint8_t, 4> uid,
                        std::span<const std::uint8_t, 6> key, std::uint8_t block) override {
        return module_.Authenticate(mode, uid, key, block);
    }
    Answer<Block> ReadBlock(std::uint8_t block) override { return module_.ReadBlock(block); }
    Result WriteBlock(std::uint8_t block, std::span<const std::uint8_t, 16> data) override {
        return module_.WriteBlock(block, data);
    }
    Result SetValue(std::uint8_t block, std::int32_t value) override {
        return module_.SetValue(block, value);
    }
    Answer<std::int32_t> ReadValue(std::uint8_t block) override { return module_.ReadValue(block); }
    Result OperateValue(std::uint8_t mode, std::uint8_t source, std::int32_t operand,
                        std::uint8_t destination) override {
        return module_.OperateValue(mode, source, operand, destination);
    }

private:
    Module& module_;
};

// The keys LOAD KEYS stored: 32 key slots and one key per key type. The reader's memory (for P1
// 00 and 20 alike), kept for as long as the host keeps the store.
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
        kCardGone,     // the card is gone: removed, the field off, or another card is there
        kLineFailure,  // the module did not answer properly
    };
    Kind kind = Kind::kAnswered;
    std::size_t length = 0;
    // kCardGone: the module's status (E2 01 no card, E2 02 field off, E2 03 another card, also
    // when a new activation found one); kLineFailure: the module's error.
    Result module;
};

// Runs one class-FF command for `card`. Writes only `answer` (and only when kAnswered). Calls
// `mifare` only for a well-formed command that the card can take: one command, and after an
// authentication the card refused (63 00) an activation, because a card that refused stops
// answering until it is woken. Blocks for as long as those commands take.
PseudoApduResult RunPseudoApdu(std::span<const std::uint8_t> command, const ContactlessCard& card,
                               KeyStore& keys, MifareCommands& mifare,
                               std::span<std::uint8_t, kPseudoAnswerSize> answer);

// What a command writes into a block, for hosts with a policy on writes (the command-line tool
// refuses trailers that would ruin their sector): UPDATE BINARY with its 16 bytes, the value
// forms of FF D7 without (the module lays the value out), by the same reading RunPseudoApdu
// has. Null for a command that writes nothing, or that RunPseudoApdu refuses as malformed
// whatever the card.
struct BlockWrite {
    std::uint16_t address = 0;  // P1 P2 (a copy: its destination, P1 00); a block when below 256
    std::optional<std::span<const std::uint8_t, 16>> data;  // a view into the command
};
std::optional<BlockWrite> BlockWriteOf(std::span<const std::uint8_t> command);

}  // namespace varnok::reader

#endif  // VARNOK_READER_H
