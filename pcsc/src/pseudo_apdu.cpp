/*
 * Interprets one class-FF command in a single pass: RunPseudoApdu picks a handler by the
 * instruction byte, the handler checks length, parameters and block in turn, and the first check
 * that fails decides the status word. A Mifare handler that passes its checks makes one module
 * call, whose result goes through Failure; null from there means success, and the handler then
 * builds its own answer through Reply. The KeyStore is the one thing kept here from command to
 * command: LOAD KEYS fills it and the two authenticate forms read it, so a key has to be loaded
 * before it can be used. Whether a sector is authenticated is not tracked here; the module's
 * refusal tells.
 */
#include "pseudo_apdu.h"

#include <algorithm>

#include "module_status.h"

namespace varnok::pcsc {

namespace {

constexpr std::uint8_t kInsGetData = 0xCA;
constexpr std::uint8_t kInsLoadKeys = 0x82;
constexpr std::uint8_t kInsGeneralAuthenticate = 0x86;
constexpr std::uint8_t kInsAuthenticate = 0x88;
constexpr std::uint8_t kInsReadBinary = 0xB0;
constexpr std::uint8_t kInsUpdateBinary = 0xD6;
constexpr std::uint8_t kInsValue = 0xD7;
constexpr std::uint8_t kInsReadValue = 0xB1;

// Status words for the application. Several share a name with a module pair in status::, so the
// qualifier matters: kNoSuchBlock is 6A82 here, while status::kNoSuchBlock is the module's E304.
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

// The two P1 values LoadKeys accepts. Both lead to the same KeyStore, so they make no difference
// to where a key goes or how long it lives.
constexpr std::uint8_t kLoadVolatile = 0x00;
constexpr std::uint8_t kLoadNonVolatile = 0x20;

// Builds the answer: data then status word.
class Reply {
public:
    // Keeps a view, not a copy: the buffer must outlive the Reply and everything it builds.
    explicit Reply(std::span<std::uint8_t, kPseudoAnswerSize> out) : out_(out) {}

    PseudoApduResult Status(std::uint16_t sw) { return Data({}, sw); }
    PseudoApduResult Data(std::span<const std::uint8_t> data, std::uint16_t sw) {
        // Callers pass at most 16 bytes; the cut keeps the status word inside the buffer.
        const std::size_t n = std::min(data.size(), kPseudoAnswerSize - 2);
        std::copy_n(data.begin(), n, out_.begin());
        // The status word follows the data directly, high byte first: a 4-byte UID with 9000 gives
        // bytes 4 and 5 as 90 00 and a length of 6. With no data it sits at offset 0 and the
        // length is 2.
        out_[n] = static_cast<std::uint8_t>(sw >> 8);
        out_[n + 1] = static_cast<std::uint8_t>(sw);
        return {PseudoApduResult::Kind::kAnswered, n + 2, Error::kNone};
    }

private:
    std::span<std::uint8_t, kPseudoAnswerSize> out_;
};

// Carries the link's error to the caller with length 0, since there is no status word to hand on.
PseudoApduResult LineFailure(const Result& r) {
    return {PseudoApduResult::Kind::kLineFailure, 0, r.error};
}

PseudoApduResult CardGone() {
    return {PseudoApduResult::Kind::kCardGone, 0, Error::kNone};
}

// What the module's answer to a Mifare command comes to, when it is not a success. `block_sw`
// is the status word for a block beyond the card; `other_sw` the one for a failed operation.
std::optional<PseudoApduResult> Failure(const Result& r, Reply& reply, std::uint16_t block_sw,
                                        std::uint16_t other_sw) {
    if (r.ok()) {
        return std::nullopt;
    }
    // Only kModule means that the module answered with a status pair; for any other error r.status
    // is not consulted.
    if (r.error != Error::kModule) {
        return LineFailure(r);
    }
    switch (r.status) {
        // The same three pairs as status::FieldCardGone; the two lists have to stay in step. They
        // give no status word, so that the caller learns of the removal through the result's kind.
        case status::kNoCard:
        case status::kFieldOff:
        case status::kNotActivated:
            return CardGone();
        case status::kAuthFailed:
        case status::kUidMismatch:
            return reply.Status(kAuthFailed);
        case status::kNotAuthenticated:
        case status::kAccessDenied:
            return reply.Status(kSecurity);
        // The word differs by command: block_sw is 6983 when authenticating and 6A82 for reads,
        // writes and value operations.
        case status::kNoSuchBlock:
            return reply.Status(block_sw);
        case status::kNotValueBlock:
            return reply.Status(kNotValueBlock);
        case status::kNotMifare:
            return reply.Status(kNotSupported);
        case status::kValueOverflow:
        case status::kTrailerRefused:
            return reply.Status(other_sw);
        // Also takes pairs that are known but have no case here, such as E204, and gives 6F00 for
        // them.
        default:
            return reply.Status(kModuleError);
    }
}

// The block a command names: P1 is the address's high byte, P2 its low byte. Null when the
// card has no such block.
std::optional<std::uint8_t> BlockOf(const ContactlessCard& card, std::uint8_t high,
                                    std::uint8_t low) {
    // A card with 64 blocks takes low bytes 00 to 3F; 40 gives null. Any nonzero high byte gives
    // null too, as the module's commands take a one-byte block number.
    if (high != 0 || low >= card.BlockCount()) {
        return std::nullopt;
    }
    return low;
}

// Needs at least four bytes. Each byte is widened to unsigned before the shift, so a top byte of
// 80 or more does not shift into the sign of an int; FF FF FF FE comes out as -2.
std::int32_t BigEndian32(std::span<const std::uint8_t> b) {
    return static_cast<std::int32_t>((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                     (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]});
}

// GET DATA: `data` answered against Le (00: all of it).
PseudoApduResult AnswerWithLe(std::span<const std::uint8_t> data, std::uint8_t le, Reply& reply) {
    // For a 4-byte UID: Le 00 or 04 gives the UID and 9000, Le 02 gives 6C04 and no data, Le 08
    // gives the four bytes and 6282.
    if (le == 0 || le == data.size()) {
        return reply.Data(data, kOk);
    }
    if (le < data.size()) {
        return reply.Status(static_cast<std::uint16_t>(0x6C00 | data.size()));
    }
    return reply.Data(data, kEndOfData);
}

PseudoApduResult GetData(std::span<const std::uint8_t> c, const ContactlessCard& card,
                         Reply& reply) {
    // Exactly the header and Le: a command without its Le byte is refused here, before c[4] is
    // read.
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
            // A card without an ATS gets 6A81 rather than an empty success.
            if (!card.has_ats) {
                return reply.Status(kNotSupported);
            }
            return AnswerWithLe(card.AtsHistorical(), c[4], reply);
        default:
            return reply.Status(kWrongP1P2);
    }
}

PseudoApduResult LoadKeys(std::span<const std::uint8_t> c, KeyStore& keys, Reply& reply) {
    // The size test comes first because c[4] is read in the second half. Lc must match the bytes
    // that follow: Lc 06 with five key bytes gives 6700, while Lc 05 with five passes here and
    // gets 6989 below.
    if (c.size() < 5 || c.size() != 5u + c[4]) {
        return reply.Status(kWrongLength);
    }
    if (c[2] != kLoadVolatile && c[2] != kLoadNonVolatile) {
        return reply.Status(kWrongP1P2);
    }
    if (c[4] != 6) {
        return reply.Status(kKeyLength);
    }
    MifareKey key{};
    std::copy_n(c.begin() + 5, 6, key.begin());
    return reply.Status(keys.Load(c[3], key) ? kOk : kKeyNumber);
}

PseudoApduResult Authenticate(const ContactlessCard& card, std::uint8_t block_high,
                              std::uint8_t block_low, std::uint8_t key_type,
                              std::uint8_t key_number, const KeyStore& keys, MifareCommands& mifare,
                              Reply& reply) {
    if (key_type != kKeyA && key_type != kKeyB) {
        return reply.Status(kKeyType);
    }
    // 60 and 61 pass as key numbers as well. They lie beyond the numbered slots, so Find then goes
    // by key_type alone.
    if (key_number >= KeyStore::kSlots && key_number != kKeyA && key_number != kKeyB) {
        return reply.Status(kKeyNumber);
    }
    const std::optional<std::uint8_t> block = BlockOf(card, block_high, block_low);
    if (!block) {
        return reply.Status(kAuthImpossible);
    }
    // Points into the key store, so it is used at once and not kept.
    const MifareKey* key = keys.Find(key_type, key_number);
    if (key == nullptr) {
        return reply.Status(kAuthImpossible);
    }
    // The module call takes exactly four UID bytes; these are the first four of card.uid.
    const std::span<const std::uint8_t, 4> uid4(card.uid.data(), 4);
    const Result r = mifare.Authenticate(key_type, uid4, *key, *block);
    if (auto failure = Failure(r, reply, kAuthImpossible, kAuthFailed)) {
        return *failure;
    }
    return reply.Status(kOk);
}

PseudoApduResult ReadBinary(std::span<const std::uint8_t> c, const ContactlessCard& card,
                            MifareCommands& mifare, Reply& reply) {
    if (c.size() != 5) {
        return reply.Status(kWrongLength);
    }
    // The block is checked before Le, so a wrong block with a wrong Le gives 6A82, not 6C10.
    const std::optional<std::uint8_t> block = BlockOf(card, c[2], c[3]);
    if (!block) {
        return reply.Status(kNoSuchBlock);
    }
    if (c[4] != 0x10 && c[4] != 0x00) {
        return reply.Status(0x6C10);
    }
    const Answer<Block> r = mifare.ReadBlock(*block);
    if (auto failure = Failure(r, reply, kNoSuchBlock, kModuleError)) {
        return *failure;
    }
    // r.value is read only once Failure has ruled out an error. Its 16 bytes and the status word
    // fill kPseudoAnswerSize exactly.
    return reply.Data(r.value, kOk);
}

PseudoApduResult UpdateBinary(std::span<const std::uint8_t> c, const ContactlessCard& card,
                              MifareCommands& mifare, Reply& reply) {
    // 21 is the 5 header bytes plus one block. This check is what makes the fixed 16-byte view
    // below valid.
    if (c.size() != 21 || c[4] != 0x10) {
        return reply.Status(kWrongLength);
    }
    const std::optional<std::uint8_t> block = BlockOf(card, c[2], c[3]);
    if (!block) {
        return reply.Status(kNoSuchBlock);
    }
    const std::span<const std::uint8_t, 16> data(c.data() + 5, 16);
    const Result r = mifare.WriteBlock(*block, data);
    if (auto failure = Failure(r, reply, kNoSuchBlock, kWriteFailed)) {
        return *failure;
    }
    return reply.Status(kOk);
}

PseudoApduResult ValueOperation(std::span<const std::uint8_t> c, const ContactlessCard& card,
                                MifareCommands& mifare, Reply& reply) {
    if (c.size() < 5 || c.size() != 5u + c[4]) {
        return reply.Status(kWrongLength);
    }
    const std::optional<std::uint8_t> block = BlockOf(card, c[2], c[3]);
    if (!block) {
        return reply.Status(kNoSuchBlock);
    }
    const std::uint8_t lc = c[4];
    Result r;
    // Lc picks the form: 5 is an operation byte and a 4-byte value, 2 is the copy. With c[5] the
    // operation, the value starts at c[6]: 05 01 00 00 00 0A increments by 10.
    if (lc == 5) {
        const std::int32_t value = BigEndian32(c.subspan(6, 4));
        switch (c[5]) {
            case 0x00:
                r = mifare.SetValue(*block, value);
                break;
            case 0x01:
                // Source and destination are the same block, so the result replaces the value it
                // came from.
                r = mifare.OperateValue(kIncrement, *block, value, *block);
                break;
            case 0x02:
                r = mifare.OperateValue(kDecrement, *block, value, *block);
                break;
            default:
                return reply.Status(kNotSupported);
        }
    } else if (lc == 2) {
        if (c[5] != 0x03) {
            return reply.Status(kNotSupported);
        }
        // P2 named the source; the destination is a single data byte, hence the high byte of 0. It
        // is checked against the card like the source, before anything is sent.
        const std::optional<std::uint8_t> destination = BlockOf(card, 0, c[6]);
        if (!destination) {
            return reply.Status(kNoSuchBlock);
        }
        // Decrement by nothing: the card's restore and transfer, which need the rights of a
        // decrement on the source block.
        r = mifare.OperateValue(kDecrement, *block, 0, *destination);
    } else {
        return reply.Status(kWrongLength);
    }
    // Every branch that gets here has set r; the others have returned. A value overflow (E306)
    // becomes 6581.
    if (auto failure = Failure(r, reply, kNoSuchBlock, kWriteFailed)) {
        return *failure;
    }
    return reply.Status(kOk);
}

PseudoApduResult ReadValue(std::span<const std::uint8_t> c, const ContactlessCard& card,
                           MifareCommands& mifare, Reply& reply) {
    if (c.size() != 5) {
        return reply.Status(kWrongLength);
    }
    const std::optional<std::uint8_t> block = BlockOf(card, c[2], c[3]);
    if (!block) {
        return reply.Status(kNoSuchBlock);
    }
    if (c[4] != 0x04 && c[4] != 0x00) {
        return reply.Status(0x6C04);
    }
    const Answer<std::int32_t> r = mifare.ReadValue(*block);
    if (auto failure = Failure(r, reply, kNoSuchBlock, kModuleError)) {
        return *failure;
    }
    // Made unsigned before the shifts, the reverse of BigEndian32: -2 goes out as FF FF FF FE.
    const auto v = static_cast<std::uint32_t>(r.value);
    const std::uint8_t out[4] = {static_cast<std::uint8_t>(v >> 24),
                                 static_cast<std::uint8_t>(v >> 16),
                                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    return reply.Data(out, kOk);
}

}  // namespace

// A second load to the same number replaces the key. The two ranges do not overlap, and the test
// for 60/61 keeps the index into by_type_ at 0 or 1.
bool KeyStore::Load(std::uint8_t p2, const MifareKey& key) {
    if (p2 < kSlots) {
        slots_[p2] = key;
        return true;
    }
    if (p2 == kKeyA || p2 == kKeyB) {
        by_type_[p2 - kKeyA] = key;
        return true;
    }
    return false;
}

const MifareKey* KeyStore::Find(std::uint8_t key_type, std::uint8_t number) const {
    // A filled slot wins over the key loaded by type. With slot 05 empty and a key loaded under P2
    // 61, Find(61, 05) returns that key and Find(60, 05) returns null unless one was loaded under
    // 60 too.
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
    // Answers are built here first, so that the caller's buffer stays untouched when the card is
    // gone or the line failed.
    std::array<std::uint8_t, kPseudoAnswerSize> staged{};
    Reply reply(staged);
    // The lambda lets each check return early and still pass through the one copy at the end.
    const PseudoApduResult result = [&]() -> PseudoApduResult {
        // Guards the reads of command[1] to command[3]; whatever lies beyond is covered by each
        // instruction's own length check.
        if (command.size() < 4) {
            return reply.Status(kWrongLength);
        }
        const std::uint8_t ins = command[1];
        // GET DATA and LOAD KEYS come before the card test below because they serve any card type:
        // neither calls the module.
        if (ins == kInsGetData) {
            return GetData(command, card, reply);
        }
        if (ins == kInsLoadKeys) {
            return LoadKeys(command, keys, reply);
        }
        const bool mifare_command = ins == kInsGeneralAuthenticate || ins == kInsAuthenticate ||
                                    ins == kInsReadBinary || ins == kInsUpdateBinary ||
                                    ins == kInsValue || ins == kInsReadValue;
        if (!mifare_command || !card.IsMifareClassic()) {
            return reply.Status(kNotSupported);
        }
        switch (ins) {
            case kInsGeneralAuthenticate:
                // Five header bytes and five data bytes; the length is settled before command[5]
                // to command[9] are read.
                if (command.size() != 10 || command[4] != 0x05) {
                    return reply.Status(kWrongLength);
                }
                if (command[2] != 0x00 || command[3] != 0x00) {
                    return reply.Status(kWrongP1P2);
                }
                if (command[5] != 0x01) {  // the data's version
                    return reply.Status(kNotSupported);
                }
                return Authenticate(card, command[6], command[7], command[8], command[9], keys,
                                    mifare, reply);
            case kInsAuthenticate:
                // This form has no Lc: the key type and number follow P2 directly, at offsets 4
                // and 5 instead of 8 and 9.
                if (command.size() != 6) {
                    return reply.Status(kWrongLength);
                }
                return Authenticate(card, command[2], command[3], command[4], command[5], keys,
                                    mifare, reply);
            case kInsReadBinary:
                return ReadBinary(command, card, mifare, reply);
            case kInsUpdateBinary:
                return UpdateBinary(command, card, mifare, reply);
            case kInsValue:
                return ValueOperation(command, card, mifare, reply);
            // Only READ VALUE can arrive here, as mifare_command has filtered out other
            // instructions. One added to that list needs its own case, or it would run as a value
            // read.
            default:
                return ReadValue(command, card, mifare, reply);
        }
    }();
    if (result.kind == PseudoApduResult::Kind::kAnswered) {
        std::copy_n(staged.begin(), result.length, answer.begin());
    }
    return result;
}

}  // namespace varnok::pcsc
