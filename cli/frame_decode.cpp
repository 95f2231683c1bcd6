#include "frame_decode.h"

#include <cstdio>

#include "card_text.h"
#include "hex.h"
#include "script.h"
#include "status_text.h"

namespace varnok::cli {

namespace {

constexpr CommandName kCommands[] = {
    {0x30, 0x01, "VARNOK_SETBDR"}, {0x31, 0x11, "GetDvcInfo"},    {0x31, 0x13, "SET_Beep"},
    {0x31, 0x14, "SET_LED"},       {0x31, 0x90, "RF_OPEN"},       {0x31, 0x91, "RF_OFF"},
    {0x32, 0x22, "Slot_PowerON"},  {0x32, 0x23, "Slot_PowerOFF"}, {0x32, 0x24, "Active_ICCard"},
    {0x32, 0x26, "Send_APDU"},     {0x02, 0x46, "M1_AuthKey"},    {0x02, 0x47, "M1_ReadBlock"},
    {0x02, 0x48, "M1_WriteBlock"}, {0x02, 0x50, "M1_SetValue"},   {0x02, 0x51, "M1_ReadValue"},
    {0x02, 0x4A, "M1_OperValue"},
};

constexpr const char* kRates[] = {"9600", "19200", "38400", "57600", "115200"};

std::int32_t LittleEndian(std::span<const std::uint8_t> b) {
    return static_cast<std::int32_t>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                     std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
}

// Checks STX, LEN, BCC and ETX; the body (after the two type/status bytes) in `data`.
DecodedFrame Frame(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t>* data) {
    DecodedFrame f;
    if (bytes.empty() || bytes[0] != 0x02) {
        f.problems.push_back(bytes.empty() ? "no bytes"
                                           : "no STX: the first byte is " + HexByte(bytes[0]));
        return f;
    }
    if (bytes.size() < 3) {
        f.problems.push_back("cut off before its LEN");
        return f;
    }
    f.frame = true;
    f.length = std::size_t{bytes[1]} << 8 | bytes[2];
    if (f.length < 2 || f.length > 267) {
        f.problems.push_back("LEN " + std::to_string(f.length) + " is outside 2..267");
    }
    const std::size_t have = bytes.size() >= 3 ? bytes.size() - 3 : 0;
    const std::size_t body = std::min(f.length, have);
    for (std::size_t i = 0; i < body; ++i) {
        f.bcc ^= bytes[3 + i];
    }
    f.complete = bytes.size() >= f.length + 5;
    if (!f.complete) {
        f.problems.push_back("LEN " + std::to_string(f.length) + " needs " +
                             std::to_string(f.length + 5) + " bytes, " +
                             std::to_string(bytes.size()) + " shown");
    } else {
        f.bcc_ok = bytes[3 + f.length] == f.bcc;
        f.etx_ok = bytes[4 + f.length] == 0x03;
        if (!f.bcc_ok) {
            f.problems.push_back("BCC " + HexByte(bytes[3 + f.length]) + ", the body's is " +
                                 HexByte(f.bcc));
        }
        if (!f.etx_ok) {
            f.problems.push_back("no ETX: " + HexByte(bytes[4 + f.length]) + " after the BCC");
        }
        if (bytes.size() > f.length + 5) {
            f.problems.push_back(std::to_string(bytes.size() - f.length - 5) +
                                 " bytes after the frame");
        }
    }
    const std::size_t data_bytes = body >= 2 ? body - 2 : 0;
    *data = bytes.size() >= 5 ? bytes.subspan(5, data_bytes) : std::span<const std::uint8_t>{};
    return f;
}

std::string SlotText(std::uint8_t slot) {
    return HexByte(slot) + " (" + SlotName(slot) + ")";
}

}  // namespace

const CommandName* FindCommand(std::uint8_t type, std::uint8_t code) {
    for (const CommandName& c : kCommands) {
        if (c.type == type && c.code == code) {
            return &c;
        }
    }
    return nullptr;
}

DecodedFrame DecodeCommand(std::span<const std::uint8_t> bytes) {
    std::span<const std::uint8_t> d;
    DecodedFrame f = Frame(bytes, &d);
    if (!f.frame || bytes.size() < 5) {
        return f;
    }
    f.command = FindCommand(bytes[3], bytes[4]);
    if (f.command == nullptr) {
        f.summary = "unknown command " + HexByte(bytes[3]) + " " + HexByte(bytes[4]);
        return f;
    }
    const std::string name = f.command->function;
    auto expect = [&](std::size_t size) {
        if (d.size() != size) {
            f.problems.push_back(std::to_string(d.size()) + " data bytes, " + name + " has " +
                                 std::to_string(size));
            return false;
        }
        return true;
    };
    std::string fields;
    switch (bytes[3] << 8 | bytes[4]) {
        case 0x3001:
            if (expect(1)) {
                fields = "rate index " + std::to_string(d[0]) +
                         (d[0] < 5 ? std::string(" (") + kRates[d[0]] + " bit/s)" : " (unknown)");
            }
            break;
        case 0x3113:
            if (expect(3)) {
                fields =
                    "time " + std::to_string(d[0] << 8 | d[1]) + ", count " + std::to_string(d[2]);
            }
            break;
        case 0x3114:
            if (expect(1)) {
                fields = std::string("red ") + ((d[0] & 0x40) ? "on" : "off") + ", green " +
                         ((d[0] & 0x80) ? "on" : "off");
            }
            break;
        case 0x3111:
        case 0x3190:
        case 0x3191:
            expect(0);
            break;
        case 0x3222:
            if (expect(3)) {
                fields =
                    "slot " + SlotText(d[2]) + ", options " + HexByte(d[0]) + " " + HexByte(d[1]);
            }
            break;
        case 0x3223:
            if (expect(1)) {
                fields = "slot " + SlotText(d[0]);
            }
            break;
        case 0x3224:
            if (expect(2)) {
                const unsigned t = d[0] << 8 | d[1];
                fields = t == 0        ? "search time 0 (the card in the field now)"
                         : t == 0xFFFF ? "search until a card comes"
                                       : "search time " + std::to_string(t) + " ms";
            }
            break;
        case 0x3226:
            if (d.empty()) {
                f.problems.push_back("no slot byte");
            } else {
                fields = "slot " + SlotText(d[0]) + ", APDU " + HexSpaced(d.subspan(1)) + " (" +
                         std::to_string(d.size() - 1) + " bytes)";
            }
            break;
        case 0x0246:
            if (expect(12)) {
                fields = std::string(d[0] == 0x60   ? "key A"
                                     : d[0] == 0x61 ? "key B"
                                                    : "mode " + HexByte(d[0])) +
                         ", UID " + HexSpaced(d.subspan(1, 4)) + ", key " +
                         HexSpaced(d.subspan(5, 6)) + ", block " + std::to_string(d[11]);
            }
            break;
        case 0x0247:
        case 0x0251:
            if (expect(1)) {
                fields = "block " + std::to_string(d[0]);
            }
            break;
        case 0x0248:
            if (expect(17)) {
                fields = "block " + std::to_string(d[0]) + ", data " + HexSpaced(d.subspan(1));
            }
            break;
        case 0x0250:
            if (expect(5)) {
                fields = "block " + std::to_string(d[0]) + ", value " +
                         std::to_string(LittleEndian(d.subspan(1, 4)));
            }
            break;
        case 0x024A:
            if (expect(7)) {
                fields = std::string(d[0] == 0xC1   ? "increment"
                                     : d[0] == 0xC0 ? "decrement"
                                                    : "mode " + HexByte(d[0])) +
                         " block " + std::to_string(d[1]) + " by " +
                         std::to_string(LittleEndian(d.subspan(2, 4))) + " into block " +
                         std::to_string(d[6]);
            }
            break;
        default:
            break;
    }
    f.summary = fields.empty() ? name : name + ": " + fields;
    return f;
}

DecodedFrame DecodeAnswer(std::span<const std::uint8_t> bytes, const CommandName* command) {
    std::span<const std::uint8_t> d;
    DecodedFrame f = Frame(bytes, &d);
    f.command = command;
    if (!f.frame || bytes.size() < 5) {
        return f;
    }
    f.status = static_cast<std::uint16_t>(bytes[3] << 8 | bytes[4]);
    std::string text = "status " + ModuleStatusText(*f.status);
    if (*f.status != 0 || command == nullptr || !f.complete) {
        if (*f.status == 0 && !d.empty() && command == nullptr) {
            text += "; data " + HexSpaced(d);
        }
        f.summary = text;
        return f;
    }
    auto too_short = [&](std::size_t size) {
        if (d.size() < size) {
            f.problems.push_back(std::to_string(d.size()) + " data bytes, " + command->function +
                                 " answers at least " + std::to_string(size));
            return true;
        }
        return false;
    };
    switch (command->type << 8 | command->code) {
        case 0x3111:
            if (!too_short(17)) {
                const std::size_t n = d[16];
                std::string module_text(d.begin(), d.begin() + 16);
                for (char& c : module_text) {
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
        case 0x3222:
            if (!too_short(1)) {
                text += std::string("; ") + (d[0] == 0 ? "T=0" : "T=1") + ", ATR " +
                        HexSpaced(d.subspan(1));
            }
            break;
        case 0x3224:
            if (!too_short(2)) {
                const std::size_t uid = d[1];
                if (2 + uid > d.size()) {
                    f.problems.push_back("UID length " + std::to_string(uid) +
                                         " runs past the answer");
                    break;
                }
                std::span<const std::uint8_t> extra;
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
        case 0x3226:
            if (!too_short(2)) {
                const std::size_t n = d.size();
                if (n > 2) {
                    text += "; data " + HexSpaced(d.subspan(0, n - 2));
                }
                text += "; SW " + StatusWordText(d[n - 2], d[n - 1]);
            }
            break;
        case 0x0247:
            if (!too_short(16)) {
                text += "; block " + HexSpaced(d.subspan(0, 16));
            }
            break;
        case 0x0251:
            if (!too_short(4)) {
                text += "; value " + std::to_string(LittleEndian(d.subspan(0, 4)));
            }
            break;
        default:
            if (!d.empty()) {
                text += "; data " + HexSpaced(d);
            }
            break;
    }
    f.summary = text;
    return f;
}

}  // namespace varnok::cli
