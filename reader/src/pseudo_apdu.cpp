/*
 * Runs pseudo-APDUs for a contactless card by turning them into Mifare operations on the module.
 * RunPseudoApdu stages the answer and Run picks a handler by instruction; a block handler checks
 * the command, finds the block with BlockOf, calls MifareCommands and lets Failure turn a module
 * status into a status word. LOAD KEYS fills the KeyStore and authentication takes its key from
 * there, so a key must be loaded first. Line trouble and a vanished card are results of their own,
 * without answer bytes. BlockWriteOf parses the same write forms without running them.
 */
#include "varnok_reader.h"

#include <algorithm>

namespace varnok::reader {

namespace {

constexpr std::uint8_t kInsGetData = 0xCA;
constexpr std::uint8_t kInsLoadKeys = 0x82;
constexpr std::uint8_t kInsGeneralAuthenticate = 0x86;
constexpr std::uint8_t kInsAuthenticate = 0x88;
constexpr std::uint8_t kInsReadBinary = 0xB0;
constexpr std::uint8_t kInsUpdateBinary = 0xD6;
constexpr std::uint8_t kInsValue = 0xD7;
constexpr std::uint8_t kInsReadValue = 0xB1;

constexpr std::uint16_t kOk = 0x9000;
constexpr std::uint16_t kEndOfData = 0x6282;
constexpr std::uint16_t kWriteFailed = 0x6581;
constexpr std::uint16_t kWrongLength = 0x6700;
constexpr std::uint16_t kNotValueBlock = 0x6981;
constexpr std::uint16_t kSecurity = 0x6982;
constexpr std::uint16_t kAuthImpossible = 0x6983;
constexpr std::uint16_t kKeyType = 0x6986;
constexpr std::uint16_t kKeyNumber = 0x6988;
constexpr std::uint16_t kKeyLength = 0x6989;
constexpr std::uint16_t kNotSupported = 0x6A81;
constexpr std::uint16_t kNoSuchBlock = 0x6A82;
constexpr std::uint16_t kWrongP1P2 = 0x6B00;
constexpr std::uint16_t kAuthFailed = 0x6300;
constexpr std::uint16_t kModuleError = 0x6F00;
constexpr std::uint16_t kWrongLe = 0x6C00;  // | the right Le

constexpr std::uint8_t kLoadVolatile = 0x00;
constexpr std::uint8_t kLoadNonVolatile = 0x20;

constexpr std::uint8_t kValueStore = 0x00;
constexpr std::uint8_t kValueIncrement = 0x01;
constexpr std::uint8_t kValueDecrement = 0x02;
constexpr std::uint8_t kValueCopy = 0x03;

// Builds the answer: data then status word.
class Reply {
public:
    explicit Reply(std::span<std::uint8_t, kPseudoAnswerSize> out) : out_(out) {}

    // With no data the status word lands at the start of the buffer and the length is 2; a later
    // reply overwrites an earlier one.
    PseudoApduResult Status(std::uint16_t sw) { return Data({}, sw); }
    PseudoApduResult Data(std::span<const std::uint8_t> data, std::uint16_t sw) {
        // Callers pass at most 16 bytes; the cut keeps the status word inside the buffer.
        const std::size_t n = std::min(data.size(), kPseudoAnswerSize - 2);
        std::copy_n(data.begin(), n, out_.begin());
        out_[n] = static_cast<std::uint8_t>(sw >> 8);
        out_[n + 1] = static_cast<std::uint8_t>(sw);
        return {PseudoApduResult::Kind::kAnswered, n + 2, {}};
    }

private:
    std::span<std::uint8_t, kPseudoAnswerSize> out_;
};

PseudoApduResult LineFailure(const Result& r) {
    return {PseudoApduResult::Kind::kLineFailure, 0, r};
}

// Carries no answer bytes, like LineFailure, but here the line worked and it is the card that is
// missing or replaced.
PseudoApduResult CardGone(const Result& r) {
    return {PseudoApduResult::Kind::kCardGone, 0, r};
}

// What the module's answer to a Mifare command comes to, when it is not a success. `block_sw`
// is the status word for a block beyond the card; `other_sw` the one for a failed operation.
std::optional<PseudoApduResult> Failure(const Result& r, Reply& reply, std::uint16_t block_sw,
                                        std::uint16_t other_sw) {
    if (r.ok()) {
        return std::nullopt;
    }
    // The status is looked at only for errors the module itself reported; for others the exchange
    // failed and there is no card answer to translate.
    if (r.error != Error::kModule) {
        return LineFailure(r);
    }
    switch (r.status) {
        case status::kNoCard:
        case status::kFieldOff:
        case status::kNotActivated:
            return CardGone(r);
        case status::kAuthFailed:
        case status::kUidMismatch:
            return reply.Status(kAuthFailed);
        case status::kNotAuthenticated:
        case status::kAccessDenied:
            return reply.Status(kSecurity);
        case status::kNoSuchBlock:
            return reply.Status(block_sw);
        case status::kNotValueBlock:
            return reply.Status(kNotValueBlock);
        case status::kNotMifare:
            return reply.Status(kNotSupported);
        // The caller chooses the word because it depends on the operation: 6581 for a write, 6300
        // for an authentication, 6F00 for a read.
        case status::kValueOverflow:
        case status::kTrailerRefused:
            return reply.Status(other_sw);
        default:
            return reply.Status(kModuleError);
    }
}

// P1 is a block address's high byte, P2 its low byte.
std::uint16_t AddressOf(std::uint8_t p1, std::uint8_t p2) {
    // Sixteen bits are kept so that an address past the card stays visible: 01 00 is 256, which
    // BlockOf refuses even on a 4K, instead of wrapping to block 0.
    return static_cast<std::uint16_t>(p1 << 8 | p2);
}

// The block at `address`; null when the card has no such block.
std::optional<std::uint8_t> BlockOf(const ContactlessCard& card, std::uint16_t address) {
    if (address >= card.BlockCount()) {
        return std::nullopt;
    }
    // BlockCount is at most 256, so an accepted address is at most 255 and the cast loses nothing.
    return static_cast<std::uint8_t>(address);
}

// Needs at least four bytes. They are joined as unsigned so that no shift touches a sign bit; FF
// FF FF FE becomes -2.
std::int32_t BigEndian32(std::span<const std::uint8_t> b) {
    return static_cast<std::int32_t>((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                     (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]});
}

// FF D6 P1 P2 10 data(16).
std::optional<BlockWrite> ParseUpdateBinary(std::span<const std::uint8_t> c) {
    // Five header bytes and 16 of data make 21, so a command with a trailing Le byte is refused
    // too.
    if (c.size() != 21 || c[4] != 0x10) {
        return std::nullopt;
    }
    return BlockWrite{AddressOf(c[2], c[3]), std::span<const std::uint8_t, 16>(c.subspan(5, 16))};
}

// FF D7 P1 P2 05 OP V3 V2 V1 V0 / FF D7 P1 P2 02 OP DD: the two lengths the value forms have.
struct ValueCommand {
    std::uint16_t address = 0;
    bool copy = false;  // Lc 02: OP, then the destination; Lc 05: OP, then the value
    std::uint8_t operation = 0;
    std::int32_t value = 0;
    std::uint8_t destination = 0;

    // An operation of its form: store, increment, decrement with a value; copy.
    bool Known() const { return copy ? operation == kValueCopy : operation <= kValueDecrement; }
};
// Checks the form only; an unknown operation still parses, and Known() is asked separately so that
// it gets 6A81 and not 6700. FF D7 00 04 05 01 00 00 00 0A parses as address 4, operation 01
// (increment), value 10.
std::optional<ValueCommand> ParseValueCommand(std::span<const std::uint8_t> c) {
    if (c.size() < 5 || c.size() != 5u + c[4] || (c[4] != 5 && c[4] != 2)) {
        return std::nullopt;
    }
    ValueCommand v;
    v.address = AddressOf(c[2], c[3]);
    v.copy = c[4] == 2;
    v.operation = c[5];
    if (v.copy) {
        // The destination has one byte, against two for the source address, so a copy can name
        // blocks 0 to 255.
        v.destination = c[6];
    } else {
        v.value = BigEndian32(c.subspan(6, 4));
    }
    return v;
}

// GET DATA: `data` answered against Le (00: all of it).
PseudoApduResult AnswerWithLe(std::span<const std::uint8_t> data, std::uint8_t le, Reply& reply) {
    // With a 4-byte UID, Le 00 or 04 returns it with 9000, Le 02 returns only 6C04, and Le 08
    // returns the four bytes with 6282.
    if (le == 0 || le == data.size()) {
        return reply.Data(data, kOk);
    }
    if (le < data.size()) {
        return reply.Status(static_cast<std::uint16_t>(kWrongLe | data.size()));
    }
    return reply.Data(data, kEndOfData);
}

PseudoApduResult GetData(std::span<const std::uint8_t> c, const ContactlessCard& card,
                         Reply& reply) {
    // The Le byte is required, so the bare four-byte header is answered with 6700.
    if (c.size() != 5) {
        return reply.Status(kWrongLength);
    }
    if (c[3] != 0x00) {
        return reply.Status(kWrongP1P2);
    }
    switch (c[2]) {
        case 0x00:
            return AnswerWithLe(card.Uid(), c[4], reply);
        case 0x01:
            if (!card.has_ats) {
                return reply.Status(kNotSupported);
            }
            return AnswerWithLe(card.AtsHistorical(), c[4], reply);
        default:
            return reply.Status(kWrongP1P2);
    }
}

PseudoApduResult LoadKeys(std::span<const std::uint8_t> c, KeyStore& keys, Reply& reply) {
    if (c.size() < 5 || c.size() != 5u + c[4]) {
        return reply.Status(kWrongLength);
    }
    // P1 is checked but not passed on: both accepted values put the key into the same KeyStore.
    if (c[2] != kLoadVolatile && c[2] != kLoadNonVolatile) {
        return reply.Status(kWrongP1P2);
    }
    // Reached only when Lc agrees with the command's real length, so 6989 means a well-formed
    // command whose key is not 6 bytes long, and 6700 a malformed one.
    if (c[4] != 6) {
        return reply.Status(kKeyLength);
    }
    MifareKey key{};
    std::copy_n(c.begin() + 5, 6, key.begin());
    return reply.Status(keys.Load(c[3], key) ? kOk : kKeyNumber);
}

// After a refused authentication: the card stops answering until it is activated again, and
// the activation tells whether it is still the same card.
PseudoApduResult WakeAfterRefusal(const ContactlessCard& card, MifareCommands& mifare,
                                  Reply& reply) {
    const Answer<CardAnswer> again = mifare.Activate(0);
    if (again.error != Error::kNone && again.error != Error::kModule) {
        return LineFailure(again);
    }
    // The refusal is reported as a vanished card if the module finds none now, so the caller does
    // not go on with a card that has left.
    if (again.error == Error::kModule && status::FieldCardGone(again.status)) {
        return CardGone(again);
    }
    // A different card may have been put down meanwhile. The result is then built by hand, because
    // the activation itself succeeded and has no error to pass on.
    if (again.ok() && !SameCard(DescribeCard(again.value), card)) {
        return CardGone({Error::kModule, status::kNotActivated});
    }
    // Reached with the same card active again, or after a module error that does not count as a
    // vanished card; either way the key was refused.
    return reply.Status(kAuthFailed);
}

// Both authenticate commands end here. The checks run in a fixed order, key type, key number,
// block, stored key, and the first that fails decides the status word; the module is not called
// before all have passed.
PseudoApduResult Authenticate(const ContactlessCard& card, std::uint16_t address,
                              std::uint8_t key_type, std::uint8_t key_number, const KeyStore& keys,
                              MifareCommands& mifare, Reply& reply) {
    if (key_type != kKeyA && key_type != kKeyB) {
        return reply.Status(kKeyType);
    }
    // A number is either a slot or one of the two key type codes, the same values KeyStore::Load
    // accepts.
    if (key_number >= KeyStore::kSlots && key_number != kKeyA && key_number != kKeyB) {
        return reply.Status(kKeyNumber);
    }
    const std::optional<std::uint8_t> block = BlockOf(card, address);
    if (!block) {
        return reply.Status(kAuthImpossible);
    }
    const MifareKey* key = keys.Find(key_type, key_number);
    if (key == nullptr) {
        return reply.Status(kAuthImpossible);
    }
    // The authentication takes four UID bytes; of a longer UID the first four are used.
    const std::span<const std::uint8_t, 4> uid4(card.uid.data(), 4);
    const Result r = mifare.Authenticate(key_type, uid4, *key, *block);
    // These two statuses must not go to Failure, which would answer 6300 without activating the
    // card again and leave it silent for the next command.
    if (r.error == Error::kModule &&
        (r.status == status::kAuthFailed || r.status == status::kUidMismatch)) {
        return WakeAfterRefusal(card, mifare, reply);
    }
    if (auto failure = Failure(r, reply, kAuthImpossible, kAuthFailed)) {
        return *failure;
    }
    return reply.Status(kOk);
}

// The block a read names: FF ins P1 P2 Le, Le `size` or 00. Null, with the answer in
// `*refusal`, for a malformed read.
std::optional<std::uint8_t> ReadTarget(std::span<const std::uint8_t> c, const ContactlessCard& card,
                                       std::uint8_t size, Reply& reply, PseudoApduResult* refusal) {
    if (c.size() != 5) {
        *refusal = reply.Status(kWrongLength);
        return std::nullopt;
    }
    // The block is checked before Le, so a read with both wrong gets 6A82 and not 6Cxx.
    const std::optional<std::uint8_t> block = BlockOf(card, AddressOf(c[2], c[3]));
    if (!block) {
        *refusal = reply.Status(kNoSuchBlock);
        return std::nullopt;
    }
    // The answer names the right length: 6C10 for a block read, 6C04 for a value read.
    if (c[4] != size && c[4] != 0x00) {
        *refusal = reply.Status(kWrongLe | size);
        return std::nullopt;
    }
    return block;
}

PseudoApduResult ReadBinary(std::span<const std::uint8_t> c, const ContactlessCard& card,
                            MifareCommands& mifare, Reply& reply) {
    // Filled by ReadTarget whenever it returns null, so it is meaningful only on that path.
    PseudoApduResult refusal;
    const std::optional<std::uint8_t> block = ReadTarget(c, card, 16, reply, &refusal);
    if (!block) {
        return refusal;
    }
    const Answer<Block> r = mifare.ReadBlock(*block);
    if (auto failure = Failure(r, reply, kNoSuchBlock, kModuleError)) {
        return *failure;
    }
    return reply.Data(r.value, kOk);
}

PseudoApduResult ReadValue(std::span<const std::uint8_t> c, const ContactlessCard& card,
                           MifareCommands& mifare, Reply& reply) {
    PseudoApduResult refusal;
    const std::optional<std::uint8_t> block = ReadTarget(c, card, 4, reply, &refusal);
    if (!block) {
        return refusal;
    }
    const Answer<std::int32_t> r = mifare.ReadValue(*block);
    if (auto failure = Failure(r, reply, kNoSuchBlock, kModuleError)) {
        return *failure;
    }
    // Shifting the unsigned pattern splits negative values correctly, most significant byte first:
    // -2 goes out as FF FF FF FE, the order BigEndian32 reads.
    const auto v = static_cast<std::uint32_t>(r.value);
    const std::uint8_t out[4] = {static_cast<std::uint8_t>(v >> 24),
                                 static_cast<std::uint8_t>(v >> 16),
                                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    return reply.Data(out, kOk);
}

PseudoApduResult UpdateBinary(std::span<const std::uint8_t> c, const ContactlessCard& card,
                              MifareCommands& mifare, Reply& reply) {
    const std::optional<BlockWrite> write = ParseUpdateBinary(c);
    if (!write) {
        return reply.Status(kWrongLength);
    }
    const std::optional<std::uint8_t> block = BlockOf(card, write->address);
    if (!block) {
        return reply.Status(kNoSuchBlock);
    }
    // ParseUpdateBinary always sets data, so it can be dereferenced here; BlockWriteOf leaves it
    // empty for value operations.
    const Result r = mifare.WriteBlock(*block, *write->data);
    if (auto failure = Failure(r, reply, kNoSuchBlock, kWriteFailed)) {
        return *failure;
    }
    return reply.Status(kOk);
}

PseudoApduResult ValueOperation(std::span<const std::uint8_t> c, const ContactlessCard& card,
                                MifareCommands& mifare, Reply& reply) {
    const std::optional<ValueCommand> v = ParseValueCommand(c);
    if (!v) {
        return reply.Status(kWrongLength);
    }
    // The source block is checked before the operation, so an unknown operation on a block beyond
    // the card gets 6A82.
    const std::optional<std::uint8_t> block = BlockOf(card, v->address);
    if (!block) {
        return reply.Status(kNoSuchBlock);
    }
    if (!v->Known()) {
        return reply.Status(kNotSupported);
    }
    Result r;
    if (v->copy) {
        const std::optional<std::uint8_t> destination = BlockOf(card, v->destination);
        if (!destination) {
            return reply.Status(kNoSuchBlock);
        }
        // Decrement by nothing: the card's restore and transfer, which need the rights of a
        // decrement on the source block.
        r = mifare.OperateValue(kDecrement, *block, 0, *destination);
    } else if (v->operation == kValueStore) {
        r = mifare.SetValue(*block, v->value);
    } else {
        const std::uint8_t mode = v->operation == kValueIncrement ? kIncrement : kDecrement;
        // Source and destination are the same block, so the result replaces the old value.
        r = mifare.OperateValue(mode, *block, v->value, *block);
    }
    if (auto failure = Failure(r, reply, kNoSuchBlock, kWriteFailed)) {
        return *failure;
    }
    return reply.Status(kOk);
}

PseudoApduResult Run(std::span<const std::uint8_t> command, const ContactlessCard& card,
                     KeyStore& keys, MifareCommands& mifare, Reply& reply) {
    if (command.size() < 4) {
        return reply.Status(kWrongLength);
    }
    const std::uint8_t ins = command[1];
    // GET DATA and LOAD KEYS come before the card check because they use only the card's
    // description and the key store; they work with every kind of card.
    if (ins == kInsGetData) {
        return GetData(command, card, reply);
    }
    if (ins == kInsLoadKeys) {
        return LoadKeys(command, keys, reply);
    }
    const bool mifare_command = ins == kInsGeneralAuthenticate || ins == kInsAuthenticate ||
                                ins == kInsReadBinary || ins == kInsUpdateBinary ||
                                ins == kInsValue || ins == kInsReadValue;
    // An unknown instruction and a Mifare instruction on another kind of card get the same 6A81,
    // before the command's length is looked at.
    if (!mifare_command || !card.IsMifareClassic()) {
        return reply.Status(kNotSupported);
    }
    switch (ins) {
        case kInsGeneralAuthenticate:
            // The form is FF 86 00 00 05 01, address high, address low, key type, key number: ten
            // bytes with Lc 05.
            if (command.size() != 10 || command[4] != 0x05) {
                return reply.Status(kWrongLength);
            }
            if (command[2] != 0x00 || command[3] != 0x00) {
                return reply.Status(kWrongP1P2);
            }
            if (command[5] != 0x01) {  // the data's version
                return reply.Status(kNotSupported);
            }
            return Authenticate(card, AddressOf(command[6], command[7]), command[8], command[9],
                                keys, mifare, reply);
        case kInsAuthenticate:
            // This form has no Lc: the key type and number directly follow P2, which makes six
            // bytes.
            if (command.size() != 6) {
                return reply.Status(kWrongLength);
            }
            return Authenticate(card, AddressOf(command[2], command[3]), command[4], command[5],
                                keys, mifare, reply);
        case kInsReadBinary:
            return ReadBinary(command, card, mifare, reply);
        case kInsUpdateBinary:
            return UpdateBinary(command, card, mifare, reply);
        case kInsValue:
            return ValueOperation(command, card, mifare, reply);
        // Only kInsReadValue can arrive here, since mifare_command has let through just the
        // instructions listed above.
        default:
            return ReadValue(command, card, mifare, reply);
    }
}

}  // namespace

// A key goes either to a numbered slot or to the place of its type, replacing what was there.
// Other numbers store nothing and return false, which LoadKeys answers with 6988.
bool KeyStore::Load(std::uint8_t p2, const MifareKey& key) {
    if (p2 < kSlots) {
        slots_[p2] = key;
        return true;
    }
    if (p2 == kKeyA || p2 == kKeyB) {
        // The index is 0 for key A and 1 for key B, which relies on the two codes being
        // consecutive.
        by_type_[p2 - kKeyA] = key;
        return true;
    }
    return false;
}

// A filled slot comes first. An empty slot, or a number that is no slot, falls back to the key
// loaded for key_type, so it is the type and not the number that selects it. The pointer leads
// into the store, and a later Load to the same place changes what it shows.
const MifareKey* KeyStore::Find(std::uint8_t key_type, std::uint8_t number) const {
    if (number < kSlots && slots_[number]) {
        return &*slots_[number];
    }
    if ((key_type == kKeyA || key_type == kKeyB) && by_type_[key_type - kKeyA]) {
        return &*by_type_[key_type - kKeyA];
    }
    return nullptr;
}

PseudoApduResult RunPseudoApdu(std::span<const std::uint8_t> command, const ContactlessCard& card,
                               KeyStore& keys, MifareCommands& mifare,
                               std::span<std::uint8_t, kPseudoAnswerSize> answer) {
    // Staging leaves the caller's buffer untouched when there is no answer to give. The command is
    // also finished with before the first byte is copied out, so the two may share memory.
    std::array<std::uint8_t, kPseudoAnswerSize> staged{};
    Reply reply(staged);
    const PseudoApduResult result = Run(command, card, keys, mifare, reply);
    if (result.kind == PseudoApduResult::Kind::kAnswered) {
        std::copy_n(staged.begin(), result.length, answer.begin());
    }
    return result;
}

// Tells which block a command would write. It knows no card, so the address may lie beyond the
// card's last block; null means the command is not a well-formed write of class FF.
std::optional<BlockWrite> BlockWriteOf(std::span<const std::uint8_t> command) {
    if (command.size() < 4 || command[0] != 0xFF) {
        return std::nullopt;
    }
    if (command[1] == kInsUpdateBinary) {
        return ParseUpdateBinary(command);
    }
    if (command[1] != kInsValue) {
        return std::nullopt;
    }
    const std::optional<ValueCommand> v = ParseValueCommand(command);
    if (!v || !v->Known()) {
        return std::nullopt;
    }
    // A copy changes its destination, not the block in P1 P2: FF D7 00 04 02 03 05 gives address
    // 5.
    const std::uint16_t address = v->copy ? v->destination : v->address;
    return BlockWrite{address, std::nullopt};
}

}  // namespace varnok::reader
