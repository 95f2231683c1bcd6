// varnok_protocol: the module's protocol as every host of ours speaks it, written once: the frame,
// its check, the command table with the names of the exported functions, the line rates, the
// slots, the card type codes and the status pairs with their texts. Part of the driver core (see
// varnok_core.h): no allocation, no globals with constructors, no C++ runtime beyond the headers.
//
// Frames on the line (LEN is big-endian and counts the body; BCC = XOR of the LEN body bytes):
//
//   command:  | 02 | LEN hi | LEN lo | type   | code   | data ...      | BCC | 03 |
//   answer:   | 02 | LEN hi | LEN lo | stat 1 | stat 2 | data ...      | BCC | 03 |
//   offset:     0    1        2        3        4        5 ...           3+LEN 4+LEN
//                                    |<------------- LEN bytes -------->|
//
// Every other drawing of the frame in this tree refers here, except the emulator's, which keeps
// its own on purpose: it is the independent check of the driver.
#ifndef VARNOK_PROTOCOL_H
#define VARNOK_PROTOCOL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace varnok {

// ---- Frames ------------------------------------------------------------------------------------

inline constexpr std::size_t kFrameSize = 272;       // the longest frame: LEN 267
inline constexpr std::size_t kMinBodyLength = 2;     // LEN: type/status alone
inline constexpr std::size_t kMaxBodyLength = 267;   // LEN: type/status (2) + 265 data bytes
inline constexpr std::size_t kDataOffset = 5;        // first data byte of a frame
inline constexpr std::size_t kMaxApduCommand = 264;  // slot byte + 264 APDU bytes = 265 data
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;

using Frame = std::array<std::uint8_t, kFrameSize>;

// XOR of `body`.
constexpr std::uint8_t Bcc(std::span<const std::uint8_t> body) {
    std::uint8_t bcc = 0;
    for (std::uint8_t byte : body) {
        bcc ^= byte;
    }
    return bcc;
}

// Writes STX at 0, BCC at 3 + LEN and ETX at 4 + LEN of `frame`, with LEN read from offsets 1-2
// (a LEN above 267 is taken as 267, so the writes stay inside the frame). Returns LEN + 5.
std::size_t FinishFrame(std::span<std::uint8_t, kFrameSize> frame);

// What is wrong with the bytes of one frame. A frame check finds every problem it can see.
enum class FrameProblem : std::uint8_t {
    kNoBytes,           // nothing at all
    kNoStx,             // the first byte is no STX (nothing else is looked at)
    kNoLength,          // fewer than 3 bytes: cut off before LEN (nothing else is looked at)
    kLengthOutOfRange,  // LEN below 2 or above 267
    kShort,             // fewer bytes than LEN + 5 (BCC and ETX are not looked at)
    kBadBcc,            // the BCC does not match the body
    kNoEtx,             // the byte after the BCC is no ETX
    kTrailing,          // more bytes than LEN + 5
};

struct FrameCheck {
    std::uint16_t problems = 0;  // a bit (1 << FrameProblem) per problem found
    bool has_length = false;     // STX and both LEN bytes are there
    std::size_t length = 0;      // LEN, when has_length
    bool complete = false;       // all LEN + 5 bytes are there (LEN as given, whatever its range)
    std::uint8_t bcc = 0;        // computed over the body bytes that are there (at most LEN)
    std::uint8_t sent_bcc = 0;   // when complete
    std::uint8_t after_bcc = 0;  // when complete: the byte where ETX belongs
    std::size_t trailing = 0;    // when complete: bytes after the frame

    bool ok() const { return problems == 0; }
    bool Has(FrameProblem p) const { return (problems >> static_cast<unsigned>(p)) & 1u; }
    void Add(FrameProblem p) {
        problems = static_cast<std::uint16_t>(problems | (1u << static_cast<unsigned>(p)));
    }
};

// Checks `bytes` as one frame from its STX: STX, LEN from 2 to 267, LEN + 5 bytes, BCC and ETX,
// and lists every problem it finds (FrameCheck::problems). Reads only `bytes`.
FrameCheck CheckFrameBytes(std::span<const std::uint8_t> bytes);

// ---- Commands -----------------------------------------------------------------------------------

// One row of the command table.
struct CommandTraits {
    std::uint8_t type;
    std::uint8_t code;
    std::uint32_t fixed_wait_ms;  // the exported functions' pause between send and receive
    std::uint32_t receive_size;   // the most bytes the exported functions receive: 50, 100, 272
    const char* name;             // the exported function that sends it: "GetDvcInfo"
};

namespace command {
inline constexpr CommandTraits kSetLineRate{0x30, 0x01, 10, 100, "VARNOK_SETBDR"};
inline constexpr CommandTraits kGetVersion{0x31, 0x11, 10, 100, "GetDvcInfo"};
inline constexpr CommandTraits kBeep{0x31, 0x13, 10, 100, "SET_Beep"};
inline constexpr CommandTraits kSetLeds{0x31, 0x14, 10, 100, "SET_LED"};
inline constexpr CommandTraits kFieldOn{0x31, 0x90, 10, 100, "RF_OPEN"};
inline constexpr CommandTraits kFieldOff{0x31, 0x91, 10, 100, "RF_OFF"};
inline constexpr CommandTraits kPowerOn{0x32, 0x22, 380, 100, "Slot_PowerON"};
inline constexpr CommandTraits kPowerOff{0x32, 0x23, 10, 100, "Slot_PowerOFF"};
inline constexpr CommandTraits kActivate{0x32, 0x24, 10, 100, "Active_ICCard"};
inline constexpr CommandTraits kTransmit{0x32, 0x26, 10, kFrameSize, "Send_APDU"};
inline constexpr CommandTraits kAuthenticate{0x02, 0x46, 10, 50, "M1_AuthKey"};
inline constexpr CommandTraits kReadBlock{0x02, 0x47, 10, 50, "M1_ReadBlock"};
inline constexpr CommandTraits kWriteBlock{0x02, 0x48, 10, 50, "M1_WriteBlock"};
inline constexpr CommandTraits kSetValue{0x02, 0x50, 10, 50, "M1_SetValue"};
inline constexpr CommandTraits kReadValue{0x02, 0x51, 10, 50, "M1_ReadValue"};
inline constexpr CommandTraits kOperateValue{0x02, 0x4A, 10, 50, "M1_OperValue"};
}  // namespace command

// Every command of the module.
inline constexpr std::array<const CommandTraits*, 16> kCommands = {
    &command::kSetLineRate, &command::kGetVersion, &command::kBeep,         &command::kSetLeds,
    &command::kFieldOn,     &command::kFieldOff,   &command::kPowerOn,      &command::kPowerOff,
    &command::kActivate,    &command::kTransmit,   &command::kAuthenticate, &command::kReadBlock,
    &command::kWriteBlock,  &command::kSetValue,   &command::kReadValue,    &command::kOperateValue,
};

// The row of the command with `type` and `code`, or null when the module has none.
constexpr const CommandTraits* FindCommand(std::uint8_t type, std::uint8_t code) {
    for (const CommandTraits* c : kCommands) {
        if (c->type == type && c->code == code) {
            return c;
        }
    }
    return nullptr;
}

// ---- Line rates --------------------------------------------------------------------------------

// The module's line rates in bit/s, each at its baud index of SetLineRate (0 9600 .. 4 115200).
inline constexpr std::array<std::uint32_t, 5> kLineRates = {9600, 19200, 38400, 57600, 115200};
// The baud index of `rate` (bit/s), or -1 when the module has no such rate.
constexpr int BaudIndexOf(std::uint32_t rate) {
    for (std::size_t i = 0; i < kLineRates.size(); ++i) {
        if (kLineRates[i] == rate) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// ---- Slots, cards, modes -----------------------------------------------------------------------

// Slots: 0x10 SAM1, 0x11 SAM2, 0xFF the activated contactless card (APDUs only).
inline constexpr std::uint8_t kSam1 = 0x10;
inline constexpr std::uint8_t kSam2 = 0x11;
inline constexpr std::uint8_t kContactless = 0xFF;
// "SAM1", "SAM2", "contactless"; null for any other slot byte.
constexpr const char* SlotName(std::uint8_t slot) {
    return slot == kSam1          ? "SAM1"
           : slot == kSam2        ? "SAM2"
           : slot == kContactless ? "contactless"
                                  : nullptr;
}

// The card type codes of the activation answer.
namespace card_type {
inline constexpr std::uint8_t kTypeA = 0x0A;          // ISO 14443 Type A
inline constexpr std::uint8_t kTypeB = 0x0B;          // ISO 14443 Type B
inline constexpr std::uint8_t kMifareClassic = 0x1A;  // Mifare Classic
}  // namespace card_type

// Mifare modes: authentication with key A / key B; value increment / decrement.
inline constexpr std::uint8_t kKeyA = 0x60;
inline constexpr std::uint8_t kKeyB = 0x61;
inline constexpr std::uint8_t kIncrement = 0xC1;
inline constexpr std::uint8_t kDecrement = 0xC0;
// Activation search time that waits until a card comes.
inline constexpr std::uint16_t kSearchForever = 0xFFFF;

// ---- Status pairs ------------------------------------------------------------------------------
// Status 1 in the high byte. 01 01 is never sent: a raw transport's answer buffer holds it when
// nothing came.

namespace status {
inline constexpr std::uint16_t kSuccess = 0x0000;
inline constexpr std::uint16_t kFrameBcc = 0xE001;        // a command frame whose BCC is wrong
inline constexpr std::uint16_t kFrameEtx = 0xE002;        // a command frame without ETX
inline constexpr std::uint16_t kUnknownCommand = 0xE003;  // type and code not in the table
inline constexpr std::uint16_t kWrongLength = 0xE004;     // LEN does not fit the command
inline constexpr std::uint16_t kBadParameter = 0xE005;    // a slot, mode or index it has not
inline constexpr std::uint16_t kNoSam = 0xE101;           // no card in the contact slot
inline constexpr std::uint16_t kSamNotPowered = 0xE102;   // a card is there, unpowered
inline constexpr std::uint16_t kNoCard = 0xE201;          // the field is empty
inline constexpr std::uint16_t kFieldOff = 0xE202;        // the antenna is off
inline constexpr std::uint16_t kNotActivated = 0xE203;    // a card that was never activated, or
                                                          // lost its activation: another card
inline constexpr std::uint16_t kNotIsoDep = 0xE204;       // an APDU for a Mifare Classic card
inline constexpr std::uint16_t kAuthFailed = 0xE301;
inline constexpr std::uint16_t kNotAuthenticated = 0xE302;
inline constexpr std::uint16_t kAccessDenied = 0xE303;
inline constexpr std::uint16_t kNoSuchBlock = 0xE304;
inline constexpr std::uint16_t kNotValueBlock = 0xE305;
inline constexpr std::uint16_t kValueOverflow = 0xE306;
inline constexpr std::uint16_t kUidMismatch = 0xE307;
inline constexpr std::uint16_t kNotMifare = 0xE308;
inline constexpr std::uint16_t kTrailerRefused = 0xE309;

// The card in the field is gone, or is no longer the card that was activated.
constexpr bool FieldCardGone(std::uint16_t s) {
    return s == kNoCard || s == kFieldOff || s == kNotActivated;
}
}  // namespace status

// A status pair the module sends, with its meaning in English.
struct StatusTraits {
    std::uint16_t status;
    std::string_view text;  // "Mifare authentication failed: wrong key"
};

// Every status pair the module sends (00 00 first).
inline constexpr std::array<StatusTraits, 21> kStatusPairs = {{
    {status::kSuccess, "success"},
    {status::kFrameBcc, "the module got a command frame whose BCC does not match"},
    {status::kFrameEtx, "the module got a command frame without ETX"},
    {status::kUnknownCommand, "unknown command"},
    {status::kWrongLength, "wrong length for the command"},
    {status::kBadParameter, "bad parameter"},
    {status::kNoSam, "no card in the contact slot"},
    {status::kSamNotPowered, "contact slot not powered"},
    {status::kNoCard, "no card in the field"},
    {status::kFieldOff, "antenna field off"},
    {status::kNotActivated, "the card in the field is not activated"},
    {status::kNotIsoDep, "the card in the field does not take APDUs (Mifare Classic)"},
    {status::kAuthFailed, "Mifare authentication failed: wrong key"},
    {status::kNotAuthenticated, "Mifare: not authenticated for this block's sector"},
    {status::kAccessDenied, "Mifare: access denied by the access bits"},
    {status::kNoSuchBlock, "Mifare: no such block on this card"},
    {status::kNotValueBlock, "Mifare: not a value block"},
    {status::kValueOverflow, "Mifare: value overflow"},
    {status::kUidMismatch, "Mifare authentication: UID is not the card's"},
    {status::kNotMifare, "not a Mifare Classic card"},
    {status::kTrailerRefused, "Mifare: trailer refused, inconsistent access bytes"},
}};

// The meaning of `status`; empty for a pair the module does not send.
constexpr std::string_view StatusText(std::uint16_t status) {
    for (const StatusTraits& s : kStatusPairs) {
        if (s.status == status) {
            return s.text;
        }
    }
    return {};
}

}  // namespace varnok

#endif  // VARNOK_PROTOCOL_H
