// varnok_core: the driver core. One Module object drives one VARNOK module: it builds every
// command frame, runs the exchange over a Transport of the host's, and reads the answer into
// values. It owns no port, no thread and no heap memory; it knows nothing of serial lines.
//
// Frames, the command table, the status pairs and the rest of the protocol's vocabulary: see
// varnok_protocol.h.
//
// Two kinds of transport run the same commands:
//   - a framed transport (the serial line of hosts such as the command-line tool and the PC/SC
//     driver) hands back exactly one answer frame, complete by its LEN, as soon as its last byte
//     is in, or an error; the core then checks STX, LEN, BCC and ETX and refuses noise, so a
//     success always carries the data the module sent;
//   - a raw transport (the host functions registered with the exported C interface) does a
//     fixed wait and stores whatever arrived; the core then looks at the status bytes only, as
//     the exported functions always have.
// The answer's fields are read by one set of rules for both (see "Answer rules" below).
//
// Threads: a Module is used by one thread at a time. Several Modules, each with its own
// transport and frames, run at once on several threads; the core has no global state.
#ifndef VARNOK_CORE_H
#define VARNOK_CORE_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "varnok_protocol.h"

namespace varnok {

// ---- Results -----------------------------------------------------------------------------------

enum class Error : std::uint8_t {
    kNone = 0,     // status 00 00 and a well-formed answer: the value is the module's
    kModule,       // the module answered with another status pair (Result::status)
    kMalformed,    // status 00 00, but the answer's fields do not fit the command (a length
                   // byte reaching past the answer or past the value's room)
    kNoAnswer,     // no answer began before the command's deadline
    kCutOff,       // an answer began but stopped before the end its LEN gives
    kNoise,        // bytes that were no frame came before the answer's STX
    kBadFrame,     // an answer that is no frame: no STX, LEN out of range (below 2, above 267),
                   // more bytes than LEN + 5, or no ETX
    kBadBcc,       // an answer whose BCC does not match its body
    kArgument,     // the call's input does not fit a frame (an APDU above 264 bytes); nothing sent
    kNoTransport,  // the transport cannot run an exchange (nothing registered); nothing touched
    kHangUp,       // the line hung up or its device went away
    kIo,           // the system refused a read, a write or a setting
    kCancelled,    // the host cancelled the exchange (Transport's own way, e.g. a signal)
    kOutOfStep,    // the line could not be brought back in step after an answer that did not
                   // come whole (or at its open): the command was not sent
};

// A short English text for `error`, e.g. "no answer before the deadline".
std::string_view ErrorText(Error error);

// What an Error says of the exchange, for hosts that act on it (a retry, an exit status, a line
// to reopen). Each host decides what it does per class; the class of each Error is decided here
// only.
enum class ErrorClass : std::uint8_t {
    kSuccess,      // kNone
    kRefusal,      // kModule: the module took the frame and answered with its status pair
    kMalformed,    // kMalformed: the module answered 00 00, so it did the command, but the answer's
                   // fields do not fit. A line does not make this (the frame and its BCC were
                   // whole): the module's own answer is wrong. It is its own class because it is
                   // both: the line works (no reopening), yet the answer cannot be used, and a
                   // read may be asked again.
    kAnswerLost,   // kNoAnswer, kCutOff, kNoise, kBadFrame, kBadBcc: the command went out, its
                   // answer was lost or garbled on the line; whether the module did it is not
                   // known
    kLineFailure,  // kHangUp, kIo, kOutOfStep, kNoTransport: the line (or the host's transport)
                   // cannot carry an exchange; kOutOfStep and kNoTransport sent nothing
    kCancelled,    // kCancelled: the host stopped the exchange itself
    kInput,        // kArgument: the call's input fits no frame; nothing was sent
};

constexpr ErrorClass ClassOf(Error error) {
    switch (error) {
        case Error::kNone:
            return ErrorClass::kSuccess;
        case Error::kModule:
            return ErrorClass::kRefusal;
        case Error::kMalformed:
            return ErrorClass::kMalformed;
        case Error::kNoAnswer:
        case Error::kCutOff:
        case Error::kNoise:
        case Error::kBadFrame:
        case Error::kBadBcc:
            return ErrorClass::kAnswerLost;
        case Error::kHangUp:
        case Error::kIo:
        case Error::kOutOfStep:
        case Error::kNoTransport:
            return ErrorClass::kLineFailure;
        case Error::kCancelled:
            return ErrorClass::kCancelled;
        case Error::kArgument:
            return ErrorClass::kInput;
    }
    return ErrorClass::kLineFailure;
}

// Whether `frame` (from its STX, exactly the bytes of one frame) is a well-formed frame: STX,
// LEN from 2 to 267, LEN + 5 bytes, ETX, and a BCC that matches its body. kNone, or the error a
// Module gives such an answer: kNoAnswer (no byte), kBadFrame, kCutOff, kBadBcc; of several
// problems (CheckFrameBytes), the first in the order Module states.
Error CheckFrame(std::span<const std::uint8_t> frame);

// GetVersion's command frame. A line transport that has lost step sends it and knows the line is
// in step again when its answer has come (IsVersionAnswer).
inline constexpr std::array<std::uint8_t, 7> kVersionRequest = {0x02, 0x00, 0x02, 0x31,
                                                                0x11, 0x20, 0x03};
// Whether `frame` (as CheckFrame takes it) is a well-formed answer to GetVersion: status 00 00 and
// fields that fit, as GetVersion reads them.
bool IsVersionAnswer(std::span<const std::uint8_t> frame);

// What a command came to. `status` is the answer's status pair (status 1 in the high byte) when
// an answer frame was read (kNone, kModule, kMalformed; 0x0101 from a raw transport also means
// that nothing came), else 0.
struct Result {
    Error error = Error::kNone;
    std::uint16_t status = 0;

    bool ok() const { return error == Error::kNone; }
};

// A result with the answer's fields. `value` is meaningful only when ok().
template <typename T>
struct Answer : Result {
    T value{};
};

// ---- Answer values -----------------------------------------------------------------------------

// GetDvcInfo: 16 bytes of module data, then the version text (at most 250 bytes).
struct VersionInfo {
    std::array<std::uint8_t, 16> module_data{};
    std::uint8_t text_length = 0;
    std::array<char, 250> text{};

    std::string_view Text() const { return {text.data(), text_length}; }
};

// Slot_PowerON: `length` answer bytes (0 to 93): the protocol byte, then the answer to reset.
struct PowerOnAnswer {
    std::uint8_t length = 0;
    std::array<std::uint8_t, 93> bytes{};

    // 0 T=0, anything else T=1; meaningful when length >= 1.
    std::uint8_t Protocol() const { return length > 0 ? bytes[0] : 0; }
    std::span<const std::uint8_t> Atr() const {
        return {bytes.data() + (length > 0 ? 1 : 0), length > 0 ? length - 1u : 0u};
    }
};

// Active_ICCard: card type, UID, and the bytes after it when the answer goes on after the UID.
struct CardAnswer {
    std::uint8_t type = 0;        // 0x0A Type A, 0x0B Type B, 0x1A Mifare Classic; others as sent
    std::uint8_t uid_length = 0;  // 0..10
    std::array<std::uint8_t, 10> uid{};
    bool has_extra = false;                // a length byte followed the UID (even a length of 0)
    std::uint8_t extra_length = 0;         // 0..50
    std::array<std::uint8_t, 50> extra{};  // ATQA, SAK, ATS / ATQB as the module sends them

    std::span<const std::uint8_t> Uid() const { return {uid.data(), uid_length}; }
    std::span<const std::uint8_t> Extra() const { return {extra.data(), extra_length}; }
};

// Send_APDU: the answer APDU (data and status word), at most 267 bytes.
struct ApduAnswer {
    std::uint16_t length = 0;
    std::array<std::uint8_t, 267> bytes{};

    std::span<const std::uint8_t> Bytes() const { return {bytes.data(), length}; }
};

using Block = std::array<std::uint8_t, 16>;

// ---- Answer rules ------------------------------------------------------------------------------
//
// One rule per command reads the answer's fields from a frame: `frame` is the answer from its STX;
// `length` is the LEN value the command goes by; the rule reads no byte at or past `limit`, and
// `frame` must have at least `limit` readable bytes. A framed transport gives the whole LEN and
// limit = 3 + LEN (where the BCC stands). What a raw transport stored is read as the exported
// functions always have: the low LEN byte for power-on and activation, both for Send_APDU; the
// limit is the receive size (100 for power-on and activation, 272 for Send_APDU, 50 for the
// Mifare reads) except for the version text, which may reach to the end of the 272-byte frame.
// Each returns false, and leaves `out` alone, when a field does not fit.

struct AnswerView {
    const std::uint8_t* frame = nullptr;
    std::size_t length = 0;
    std::size_t limit = 0;
};

// 16 bytes at offset 5, the text length L at 21 (L <= 250), L text bytes at 22; `length` unused.
bool ReadVersion(const AnswerView& answer, VersionInfo* out);
// 2 <= LEN, N = LEN - 2 <= 93 bytes at offset 5.
bool ReadPowerOn(const AnswerView& answer, PowerOnAnswer* out);
// Type at 5, U at 6 (U <= 10), the UID at 7; when LEN > U + 4 (the answer goes on after the
// UID) X at 7 + U (X <= 50) and the extra bytes at 8 + U.
bool ReadCard(const AnswerView& answer, CardAnswer* out);
// 2 <= LEN, LEN - 2 <= 267 bytes at offset 5.
bool ReadApdu(const AnswerView& answer, ApduAnswer* out);
// 16 bytes at offset 5; `length` unused.
bool ReadBlockData(const AnswerView& answer, Block* out);
// 4 bytes at offset 5, low byte first, two's complement; `length` unused.
bool ReadValueData(const AnswerView& answer, std::int32_t* out);

// ---- Transport ---------------------------------------------------------------------------------

// What one exchange needs to know of its command.
struct ExchangeTiming {
    const CommandTraits* command = nullptr;
    // From the end of the send: by when the answer's first byte must have come (framed
    // transports). Zero or negative: no limit.
    std::chrono::milliseconds deadline{0};
};

// What the transport did with an exchange.
struct Received {
    Error error = Error::kNone;  // kNone, or kNoAnswer, kCutOff, kBadFrame (LEN out of range or
                                 // longer than the answer buffer), kHangUp, kIo, kCancelled,
                                 // kOutOfStep (nothing sent)
    std::size_t length = 0;      // framed: the frame's length (LEN + 5); with an error (either
                                 // kind), the bytes of `answer` that hold what came (0: none);
                                 // raw: 0
    std::size_t noise = 0;       // framed: bytes dropped before the STX
    bool framed = false;         // true: `answer` holds exactly one complete frame of `length`
};

// The host's side of an exchange. A Module calls Exchange once per command, from the thread that
// runs the command. The destructor is not virtual: a Module never owns its transport.
class Transport {
public:
    Transport() = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // False: a command fails with kNoTransport before it touches its frames.
    virtual bool Ready() const { return true; }
    // Sends `command` (a finished frame) and receives the answer into `answer` (kFrameSize
    // bytes, filled with 0x01 beforehand). Never writes outside `answer`. A framed transport
    // returns as soon as the answer frame is complete, and makes sure that an answer that came
    // too late for an earlier exchange is never taken for this one.
    virtual Received Exchange(std::span<const std::uint8_t> command,
                              std::span<std::uint8_t, kFrameSize> answer,
                              const ExchangeTiming& timing) = 0;

protected:
    ~Transport() = default;
};

// Per-command deadlines of a Module (framed transports): from the end of the send to the
// answer's first byte.
struct Deadlines {
    // Module control and the Mifare commands. Default 1 s.
    std::chrono::milliseconds command{1000};
    // Card commands that may take seconds: Slot_PowerON and Send_APDU (a SAM's key generation or
    // signature, a contactless card's long command). Default 5 s, so that an answer 3 s late
    // still counts with room for a slow adapter and a loaded machine.
    std::chrono::milliseconds card{5000};
    // Active_ICCard: its search time plus this. A search of kSearchForever has no deadline.
    // Default 1 s.
    std::chrono::milliseconds search_margin{1000};
};

// ---- The module ---------------------------------------------------------------------------------

class Module {
public:
    // A module with frames of its own.
    explicit Module(Transport& transport, Deadlines deadlines = {}) noexcept;
    // A module on frames the host owns (the exported functions' TxFrame and RxFrame).
    constexpr Module(Transport& transport, std::span<std::uint8_t, kFrameSize> command_frame,
                     std::span<std::uint8_t, kFrameSize> answer_frame,
                     Deadlines deadlines = {}) noexcept
        : transport_(&transport), deadlines_(deadlines), tx_(command_frame), rx_(answer_frame) {}
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Every command: fills the answer frame with 0x01 and clears the command frame, builds and
    // sends the frame, and reads the answer (Transport::Exchange). It blocks for as long as the
    // exchange takes: with a framed transport until the answer is complete or the deadline has
    // passed, and then at most the answer's own wire time.
    //
    // A framed answer is judged in this order, the first failure being the result: the
    // transport's own error; noise before it (kNoise); nothing (kNoAnswer); no STX, a length
    // above kFrameSize (kBadFrame); fewer than 3 bytes (kCutOff); LEN out of range (kBadFrame);
    // fewer bytes than LEN + 5 (kCutOff); more, or no ETX (kBadFrame); the BCC (kBadBcc); the
    // status pair (kModule); the fields (kMalformed).

    // Module control.
    Result SetLineRate(std::uint8_t baud_index);  // the module forgets it at power-off
    Answer<VersionInfo> GetVersion();
    Result Beep(std::uint16_t time, std::uint8_t count);
    Result SetLeds(std::uint8_t bits);  // 0x40 red, 0x80 green
    Result FieldOn();
    Result FieldOff();

    // Contact slots, APDUs, contactless activation.
    Answer<PowerOnAnswer> PowerOn(std::uint8_t slot, std::uint8_t option1 = 0,
                                  std::uint8_t option2 = 0);
    Result PowerOff(std::uint8_t slot);
    // Searches up to `search_ms` (0: only a card in the field now; kSearchForever: until one
    // comes, which a framed transport waits for without a deadline).
    Answer<CardAnswer> Activate(std::uint16_t search_ms);
    // `apdu`: 0 to 264 bytes (kArgument above, nothing sent).
    Answer<ApduAnswer> Transmit(std::uint8_t slot, std::span<const std::uint8_t> apdu);

    // Mifare Classic; `uid` is the first four bytes of the activation's UID.
    Result Authenticate(std::uint8_t mode, std::span<const std::uint8_t, 4> uid,
                        std::span<const std::uint8_t, 6> key, std::uint8_t block);
    Answer<Block> ReadBlock(std::uint8_t block);
    Result WriteBlock(std::uint8_t block, std::span<const std::uint8_t, 16> data);
    Result SetValue(std::uint8_t block, std::int32_t value);
    Answer<std::int32_t> ReadValue(std::uint8_t block);
    Result OperateValue(std::uint8_t mode, std::uint8_t source, std::int32_t operand,
                        std::uint8_t destination);

    // The last command frame as sent, and the last answer as received: with a framed transport
    // exactly the bytes it reported (a refused frame too; empty when none came); with a raw one
    // the whole answer frame buffer; after a transport's error (either kind) the `length` bytes
    // it reported. A command refused before it built its frame (kArgument, kNoTransport) leaves
    // both as they were; both are empty before the first command.
    std::span<const std::uint8_t> LastCommand() const;
    std::span<const std::uint8_t> LastAnswer() const;

    const Deadlines& deadlines() const { return deadlines_; }
    void set_deadlines(const Deadlines& deadlines) { deadlines_ = deadlines; }

private:
    // How a command reads the fields of what a raw transport stored (see "Answer rules").
    struct RawReading {
        bool low_len_byte = false;  // only the low LEN byte counts
        std::size_t limit = 0;      // no field byte at or past this offset (at most kFrameSize)
    };

    // Builds the frame of `command` with the data bytes `head` then `tail`, runs the exchange
    // and judges the frame and status pair; on success `*fields` shows the answer's fields.
    Result Run(const CommandTraits& command, std::span<const std::uint8_t> head,
               std::span<const std::uint8_t> tail, std::chrono::milliseconds deadline,
               const RawReading& raw, AnswerView* fields);
    // A command without answer fields.
    Result Run(const CommandTraits& command, std::span<const std::uint8_t> data);

    Transport* transport_;
    Deadlines deadlines_;
    Frame own_tx_{};
    Frame own_rx_{};
    std::span<std::uint8_t, kFrameSize> tx_;
    std::span<std::uint8_t, kFrameSize> rx_;
    std::size_t tx_length_ = 0;
    std::size_t rx_length_ = 0;
    bool rx_framed_ = false;
};

}  // namespace varnok

#endif  // VARNOK_CORE_H
