/*
 * Turns raw frame bytes into a DecodedFrame with a one-line summary and a list of problems.
 * DecodeCommand and DecodeAnswer both start with Frame, which checks the envelope and hands back a
 * view of the data bytes, then switch on the command to read that data. Problems are collected
 * rather than thrown, so a damaged frame is still read as far as its bytes allow. The data view
 * points into the caller's bytes, which must stay valid during the call.
 */
#include "frame_decode.h"

#include <cstdio>

#include "card_text.h"
#include "hex.h"
#include "script.h"
#include "status_text.h"

namespace varnok::cli {

namespace {

// A command's type and code as one number, for a switch over the command table.
constexpr unsigned Key(const CommandTraits& c) {
    // The type goes in the high byte and the code in the low one: type 0x12 with code 0x34 gives
    // 0x1234. Being constexpr, it can serve as a case label, and two labels with the same pair
    // would not compile.
    return unsigned{c.type} << 8 | c.code;
}

// Needs four bytes and does not check, so callers test the data size first. Each byte is widened
// to unsigned before its shift, which keeps the top byte out of a signed int's sign bit; 18 FC FF
// FF gives -1000.
std::int32_t LittleEndian(std::span<const std::uint8_t> b) {
    return static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                     std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
}

// Checks STX, LEN, BCC and ETX; the body (after the two type/status bytes) in `data`.
DecodedFrame Frame(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t>* data) {
    DecodedFrame f;
    const FrameCheck check = CheckFrameBytes(bytes);
    // The empty case is tested first because the STX message reads bytes[0]. The caller's data
    // view stays empty on this return.
    if (!check.has_length) {
        f.problems.push_back(check.Has(FrameProblem::kNoBytes) ? "no bytes"
                             : check.Has(FrameProblem::kNoStx)
                                 ? "no STX: the first byte is " + HexByte(bytes[0])
                                 : "cut off before its LEN");
        return f;
    }
    f.frame = true;
    f.length = check.length;
    f.bcc = check.bcc;
    f.complete = check.complete;
    // A LEN out of range is noted but does not end the decoding; the steps below limit themselves
    // to the bytes present.
    if (check.Has(FrameProblem::kLengthOutOfRange)) {
        f.problems.push_back("LEN " + std::to_string(f.length) + " is outside " +
                             std::to_string(kMinBodyLength) + ".." +
                             std::to_string(kMaxBodyLength));
    }
    // Three bytes stand before the body and two, BCC and ETX, after it, so LEN 6 needs 11 bytes.
    // In a cut-off frame bcc_ok and etx_ok stay false, which there means not checked.
    if (!f.complete) {
        f.problems.push_back("LEN " + std::to_string(f.length) + " needs " +
                             std::to_string(f.length + 5) + " bytes, " +
                             std::to_string(bytes.size()) + " shown");
    } else {
        f.bcc_ok = !check.Has(FrameProblem::kBadBcc);
        f.etx_ok = !check.Has(FrameProblem::kNoEtx);
        if (!f.bcc_ok) {
            f.problems.push_back("BCC " + HexByte(check.sent_bcc) + ", the body's is " +
                                 HexByte(f.bcc));
        }
        if (!f.etx_ok) {
            f.problems.push_back("no ETX: " + HexByte(check.after_bcc) + " after the BCC");
        }
        if (check.trailing != 0) {
            f.problems.push_back(std::to_string(check.trailing) + " bytes after the frame");
        }
    }
    // The body is cut to the bytes present. With LEN 6 and only 7 bytes, body is 4 and two data
    // bytes remain, at offsets 5 and 6; with all 11 bytes LEN is the smaller, which keeps BCC and
    // ETX out of the data. The subtraction relies on has_length meaning at least three bytes,
    // since fewer would wrap around.
    const std::size_t body = std::min(f.length, bytes.size() - 3);
    const std::size_t data_bytes = body >= 2 ? body - 2 : 0;
    *data = bytes.size() >= 5 ? bytes.subspan(5, data_bytes) : std::span<const std::uint8_t>{};
    return f;
}

std::string SlotText(std::uint8_t slot) {
    return HexByte(slot) + " (" + SlotName(slot) + ")";
}

}  // namespace

DecodedFrame DecodeCommand(std::span<const std::uint8_t> bytes) {
    std::span<const std::uint8_t> d;
    DecodedFrame f = Frame(bytes, &d);
    // The type and code sit at offsets 3 and 4, so a shorter frame cannot name its command; its
    // summary stays empty and the problems tell why.
    if (!f.frame || bytes.size() < 5) {
        return f;
    }
    f.command = FindCommand(bytes[3], bytes[4]);
    if (f.command == nullptr) {
        f.summary = "unknown command " + HexByte(bytes[3]) + " " + HexByte(bytes[4]);
        return f;
    }
    const std::string name = f.command->name;
    // Command data must have exactly this size. On a mismatch the problem is recorded and the case
    // leaves `fields` empty, so no byte beyond the data is read and the summary is the bare name.
    auto expect = [&](std::size_t size) {
        if (d.size() != size) {
            f.problems.push_back(std::to_string(d.size()) + " data bytes, " + name + " has " +
                                 std::to_string(size));
            return false;
        }
        return true;
    };
    std::string fields;
    switch (Key(*f.command)) {
        case Key(command::kSetLineRate):
            if (expect(1)) {
                // The index comes straight from the log, so it is compared with the table's size
                // before the lookup.
                fields =
                    "rate index " + std::to_string(d[0]) +
                    (d[0] < kLineRates.size() ? " (" + std::to_string(kLineRates[d[0]]) + " bit/s)"
                                              : std::string(" (unknown)"));
            }
            break;
        case Key(command::kBeep):
            if (expect(3)) {
                // The time is two bytes, high byte first: 01 2C is 300.
                fields =
                    "time " + std::to_string(d[0] << 8 | d[1]) + ", count " + std::to_string(d[2]);
            }
            break;
        case Key(command::kSetLeds):
            if (expect(1)) {
                // Only the top two bits are read: 0x40 is red, 0x80 green, so 0xC0 shows both on.
                fields = std::string("red ") + ((d[0] & 0x40) ? "on" : "off") + ", green " +
                         ((d[0] & 0x80) ? "on" : "off");
            }
            break;
        case Key(command::kGetVersion):
        case Key(command::kFieldOn):
        case Key(command::kFieldOff):
            // Called just for the problem it may record; there are no fields to print.
            expect(0);
            break;
        case Key(command::kPowerOn):
            if (expect(3)) {
                // The slot is the last of the three bytes, though it is printed first.
                fields =
                    "slot " + SlotText(d[2]) + ", options " + HexByte(d[0]) + " " + HexByte(d[1]);
            }
            break;
        case Key(command::kPowerOff):
            if (expect(1)) {
                fields = "slot " + SlotText(d[0]);
            }
            break;
        case Key(command::kActivate):
            if (expect(2)) {
                // High byte first, so 01 F4 is 500 ms. Zero and kSearchForever are picked out
                // before the value is read as a time.
                const unsigned t = d[0] << 8 | d[1];
                fields = t == 0                ? "search time 0 (the card in the field now)"
                         : t == kSearchForever ? "search until a card comes"
                                               : "search time " + std::to_string(t) + " ms";
            }
            break;
        case Key(command::kTransmit):
            // An APDU has no fixed length, so only the slot byte is required; a slot byte alone
            // prints as an APDU of 0 bytes.
            if (d.empty()) {
                f.problems.push_back("no slot byte");
            } else {
                fields = "slot " + SlotText(d[0]) + ", APDU " + HexSpaced(d.subspan(1)) + " (" +
                         std::to_string(d.size() - 1) + " bytes)";
            }
            break;
        case Key(command::kAuthenticate):
            // One mode byte, four of UID, six of key and one block number make the 12.
            if (expect(12)) {
                fields = std::string(d[0] == kKeyA   ? "key A"
                                     : d[0] == kKeyB ? "key B"
                                                     : "mode " + HexByte(d[0])) +
                         ", UID " + HexSpaced(d.subspan(1, 4)) + ", key " +
                         HexSpaced(d.subspan(5, 6)) + ", block " + std::to_string(d[11]);
            }
            break;
        case Key(command::kReadBlock):
        case Key(command::kReadValue):
            if (expect(1)) {
                fields = "block " + std::to_string(d[0]);
            }
            break;
        case Key(command::kWriteBlock):
            if (expect(17)) {
                fields = "block " + std::to_string(d[0]) + ", data " + HexSpaced(d.subspan(1));
            }
            break;
        case Key(command::kSetValue):
            if (expect(5)) {
                fields = "block " + std::to_string(d[0]) + ", value " +
                         std::to_string(LittleEndian(d.subspan(1, 4)));
            }
            break;
        case Key(command::kOperateValue):
            // The mode, the source block, a four-byte signed amount and the target block make the
            // 7.
            if (expect(7)) {
                fields = std::string(d[0] == kIncrement   ? "increment"
                                     : d[0] == kDecrement ? "decrement"
                                                          : "mode " + HexByte(d[0])) +
                         " block " + std::to_string(d[1]) + " by " +
                         std::to_string(LittleEndian(d.subspan(2, 4))) + " into block " +
                         std::to_string(d[6]);
            }
            break;
        // A command without a case keeps its name as the summary, and its data size goes
        // unchecked.
        default:
            break;
    }
    f.summary = fields.empty() ? name : name + ": " + fields;
    return f;
}

DecodedFrame DecodeAnswer(std::span<const std::uint8_t> bytes, const CommandTraits* command) {
    std::span<const std::uint8_t> d;
    DecodedFrame f = Frame(bytes, &d);
    // Set before the early return, so even a broken answer tells which command it belongs to.
    f.command = command;
    if (!f.frame || bytes.size() < 5) {
        return f;
    }
    // First byte high: 12 34 becomes 0x1234. The status stays unset when the frame is too short to
    // hold the pair.
    f.status = static_cast<std::uint16_t>(bytes[3] << 8 | bytes[4]);
    std::string text = "status " + ModuleStatusText(*f.status);
    // Fields are read only from a complete answer with status 0 to a known command. Otherwise the
    // summary is the status alone, except that a status 0 answer to an unknown command also shows
    // its raw data.
    if (*f.status != 0 || command == nullptr || !f.complete) {
        if (*f.status == 0 && !d.empty() && command == nullptr) {
            text += "; data " + HexSpaced(d);
        }
        f.summary = text;
        return f;
    }
    // Unlike `expect` above, this tests a minimum and returns true on failure. Longer data is
    // accepted without a problem.
    auto too_short = [&](std::size_t size) {
        if (d.size() < size) {
            f.problems.push_back(std::to_string(d.size()) + " data bytes, " + command->name +
                                 " answers at least " + std::to_string(size));
            return true;
        }
        return false;
    };
    switch (Key(*command)) {
        case Key(command::kGetVersion):
            if (!too_short(17)) {
                // Sixteen bytes of module data come first, then the text length, then the text. A
                // length of 5 therefore needs 22 data bytes, which is checked before the text is
                // copied.
                const std::size_t n = d[16];
                std::string module_text(d.begin(), d.begin() + 16);
                for (char& c : module_text) {
                    // Bytes from 0x80 up become dots whether char is signed or not: as negative
                    // values they fail the first test, as large ones the second.
                    c = (c >= 0x20 && c < 0x7F) ? c : '.';
                }
                if (17 + n > d.size()) {
                    f.problems.push_back("text length " + std::to_string(n) +
                                         " runs past the answer");
                } else {
                    text += "; version \"" +
                            std::string(d.begin() + 17, d.begin() + 17 + static_cast<long>(n)) +
                            "\", module data " + HexSpaced(d.subspan(0, 16)) + " (\"" +
                            module_text + "\")";
                }
            }
            break;
        case Key(command::kPowerOn):
            if (!too_short(1)) {
                text += std::string("; ") + (d[0] == 0 ? "T=0" : "T=1") + ", ATR " +
                        HexSpaced(d.subspan(1));
            }
            break;
        case Key(command::kActivate):
            if (!too_short(2)) {
                // The UID length at d[1] places all that follows. With 4, the UID is d[2] to d[5],
                // the extra length is d[6] and the extra bytes start at d[7]. Each length is
                // checked against the data before it is used, and a bad one leaves the status as
                // the whole summary.
                const std::size_t uid = d[1];
                if (2 + uid > d.size()) {
                    f.problems.push_back("UID length " + std::to_string(uid) +
                                         " runs past the answer");
                    break;
                }
                std::span<const std::uint8_t> extra;
                // An answer may end right after the UID; `extra` is then empty and no problem is
                // noted.
                if (d.size() > 2 + uid) {
                    const std::size_t n = d[2 + uid];
                    if (3 + uid + n > d.size()) {
                        f.problems.push_back("extra length " + std::to_string(n) +
                                             " runs past the answer");
                        break;
                    }
                    extra = d.subspan(3 + uid, n);
                }
                text += "; " + DescribeCard(d[0], d.subspan(2, uid), extra).Text();
            }
            break;
        case Key(command::kTransmit):
            if (!too_short(2)) {
                // The status word is the last two bytes and the card's data is what precedes it,
                // so a two-byte answer prints only its SW.
                const std::size_t n = d.size();
                if (n > 2) {
                    text += "; data " + HexSpaced(d.subspan(0, n - 2));
                }
                text += "; SW " + StatusWordText(d[n - 2], d[n - 1]);
            }
            break;
        case Key(command::kReadBlock):
            if (!too_short(16)) {
                text += "; block " + HexSpaced(d.subspan(0, 16));
            }
            break;
        case Key(command::kReadValue):
            if (!too_short(4)) {
                text += "; value " + std::to_string(LittleEndian(d.subspan(0, 4)));
            }
            break;
        default:
            // Commands without a layout here show their data raw.
            if (!d.empty()) {
                text += "; data " + HexSpaced(d);
            }
            break;
    }
    f.summary = text;
    return f;
}

}  // namespace varnok::cli
