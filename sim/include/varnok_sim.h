/*
 * varnok_sim: the VARNOK module's side of the serial line.
 *
 * Two layers:
 *   - Engine: the module itself as a pure function of the bytes that reach it (each with the
 *     time it arrived), the time, and the cards. No thread, no I/O, no clock of its own: every
 *     call takes the time. Tests drive it in-process with a made-up clock.
 *   - PtyServer: runs an Engine on a pseudo-terminal on its own thread, behind a symbolic link
 *     that a host opens as its serial port. Thread-safe control for tests and the console.
 *
 * Frames (LEN big-endian, counts the body; BCC = XOR of the body):
 *
 *   command:  | 02 | LEN hi | LEN lo | type   | code   | data ... | BCC | 03 |
 *   answer:   | 02 | LEN hi | LEN lo | stat 1 | stat 2 | data ... | BCC | 03 |
 *
 * Line model. A byte counts as received one character time (10 bits at the line rate) after it
 * arrived, and not before the byte ahead of it has been received; answer bytes leave one
 * character time apart, each due when its last bit would have reached the host. Pacing off makes
 * both instant. Bytes that arrive while the host's terminal rate differs from the module's are
 * lost as line noise (the module never sees the command and stays silent); answer bytes due while
 * the rates differ are lost the same way.
 *
 * Framing. Bytes outside a frame that are not STX are dropped. A frame whose LEN is below 2 or
 * above 267 is not a frame: its STX is dropped and the search for STX goes on with the next byte,
 * without an answer. A begun frame that gets no byte for 50 ms is dropped, without an answer.
 * A complete frame with a wrong BCC or without ETX is answered with E0 01 or E0 02.
 *
 * Timing. An answer starts the processing time (default 1 ms; Slot_PowerON 20 ms) after its
 * command was received, and never before the answer ahead of it has gone out.
 *
 * Contactless cards. The antenna field is on at power-on; with it off no card answers (E2 02 at
 * once, whatever the search time). Active_ICCard's two bytes are a search time in ms: 00 00
 * answers at once (the card, or E2 01 with the field empty); t searches up to t ms and answers as
 * soon as a card is in the field (processing time after it came), else E2 01 at t; FF FF searches
 * until a card comes. Any command frame that arrives during a search ends it: the search then
 * never answers, and the new command is answered as usual. The activation answer is: type code,
 * UID length, UID, then (when the card has extra bytes) their length and the extra bytes.
 * Activation resets the card's authentication and APDU state; RF_OFF, removal and restart take
 * the activation away. A Mifare card's authentication UID must be the first four bytes of the UID
 * in the activation answer (what a host passes on from it).
 *
 * Status pairs of the answers (status 1, status 2). 01 01 is never used: hosts read it as "no
 * answer yet".
 *
 *   00 00  success
 *   E0 01  command frame: BCC does not match the body
 *   E0 02  command frame: no ETX after the BCC
 *   E0 03  unknown command (type and code not in the command table)
 *   E0 04  wrong LEN for the command
 *   E0 05  bad parameter: baud index above 4, slot not 10/11 (10/11/FF for Send_APDU), auth mode
 *          not 60/61, value mode not C0/C1
 *   E1 01  no card in the contact slot
 *   E1 02  contact slot not powered
 *   E2 01  no card in the field (Active_ICCard at once or after its search time; or a command
 *          for the contactless card with the field empty)
 *   E2 02  antenna field off
 *   E2 03  the card in the field is not activated (never, or lost its activation: removed,
 *          field switched off, module restarted)
 *   E2 04  Send_APDU to slot FF: the activated card does not speak ISO 14443-4 (Mifare Classic)
 *   E3 01  Mifare authentication failed: wrong key (the card is then unauthenticated)
 *   E3 02  Mifare: not authenticated, or the block lies outside the authenticated sector
 *   E3 03  Mifare: access denied (access bits, block 0, sector trailer, key B readable)
 *   E3 04  Mifare: block number beyond the card
 *   E3 05  Mifare: not a value block
 *   E3 06  Mifare: value overflow (result outside the signed 32-bit range)
 *   E3 07  Mifare authentication: UID is not the card's (the card is then unauthenticated)
 *   E3 08  Mifare command, but the activated card is not a Mifare Classic card
 *   E3 09  not sent: a trailer written with inconsistent access bytes is taken, as a card takes
 *          it, and its sector is blocked for good (no key authenticates to it any more)
 *   EF 00  the error-status fault's default pair
 */
#ifndef VARNOK_SIM_H
#define VARNOK_SIM_H

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnok::sim {

// A point on the emulator's clock: time since any fixed origin (PtyServer: the steady clock).
using Time = std::chrono::nanoseconds;
using Duration = std::chrono::nanoseconds;

// Status pair of an answer: status 1 in the high byte, status 2 in the low byte.
enum class Status : std::uint16_t {
    kOk = 0x0000,
    kFrameBcc = 0xE001,
    kFrameEtx = 0xE002,
    kUnknownCommand = 0xE003,
    kWrongLength = 0xE004,
    kBadParameter = 0xE005,
    kNoSamCard = 0xE101,
    kSlotNotPowered = 0xE102,
    kNoCard = 0xE201,
    kFieldOff = 0xE202,
    kNotActivated = 0xE203,
    kNotIsoDep = 0xE204,
    kAuthFailed = 0xE301,
    kNotAuthenticated = 0xE302,
    kAccessDenied = 0xE303,
    kBlockOutOfRange = 0xE304,
    kNotValueBlock = 0xE305,
    kValueOverflow = 0xE306,
    kUidMismatch = 0xE307,
    kNotMifare = 0xE308,
    kBadTrailer = 0xE309,
    kInjected = 0xEF00,
};

// ---- Cards ------------------------------------------------------------------------------------

// How a contactless card behaves. The activation answer's bytes are the card's fields below, so a
// test may give any card any type code, UID and extra bytes.
enum class CardKind : std::uint8_t {
    kTypeA,            // ISO 14443-4 Type A: APDUs through slot FF
    kTypeB,            // ISO 14443-4 Type B: APDUs through slot FF
    kMifareClassic1K,  // 16 sectors of 4 blocks, the six Mifare commands
    kMifareClassic4K,  // 32 sectors of 4 blocks, then 8 of 16 blocks
    kMifareClassic2K,  // 32 sectors of 4 blocks; its SAK 19 does not tell hosts its size
};

struct ContactlessCard {
    CardKind kind = CardKind::kMifareClassic1K;
    // First byte of the activation answer: 0x0A Type A, 0x0B Type B, 0x1A Mifare Classic.
    std::uint8_t type_code = 0x1A;
    // 1 to 255 bytes; a Mifare Classic card needs 4 or 7. The authentication UID is checked
    // against the first four.
    std::vector<std::uint8_t> uid;
    // What follows the UID in the activation answer after its own length byte (0 to 255 bytes;
    // none at all, not even the length byte, when empty). Type A / Mifare: ATQA (2, high byte
    // first), SAK (1), then the ATS of an ISO-DEP card; Type B: the ATQB.
    std::vector<std::uint8_t> extra;
    // Mifare Classic memory, 16 bytes a block (1K: 1024 bytes, 2K: 2048, 4K: 4096). Empty when
    // placed: the factory state with block 0 built from UID, SAK and ATQA.
    std::vector<std::uint8_t> memory;
};

// Default cards: Mifare Classic 1K A1 B2 C3 D4 / 4K B1 C2 D3 E4 (extra 00 04 08 / 00 02 18, 7-byte
// UIDs 00 44 08 / 00 42 18), Type A 3A 4B 5C 6D (00 04 20 + ATS 05 78 80 70 02), Type B PUPI
// 5B 6C 7D 8E (ATQB 50 PUPI 56 41 52 4E 00 81 71). An empty `uid` takes the default one.
ContactlessCard MifareClassic1K(std::vector<std::uint8_t> uid = {});
ContactlessCard MifareClassic4K(std::vector<std::uint8_t> uid = {});
// Mifare Classic 2K C1 D2 E3 F4, extra 00 04 19 (7-byte UID: 00 44 19).
ContactlessCard MifareClassic2K(std::vector<std::uint8_t> uid = {});
ContactlessCard TypeACard(std::vector<std::uint8_t> uid = {});
ContactlessCard TypeBCard(std::vector<std::uint8_t> pupi = {});

// A card for a contact (SAM) slot. Power-on answers the protocol byte (00 T=0, 01 T=1) and the ATR.
struct SamCard {
    bool t1 = false;                // false: T=0 (answers data through GET RESPONSE), true: T=1
    std::vector<std::uint8_t> atr;  // 1 to 93 bytes
};
// ATR 3B 6D 00 00 80 31 80 65 B0 89 40 01 F2 83 00 90 00.
SamCard SamT0();
// ATR 3B DF 18 FF 81 F1 FE 43 00 3F 03 83 4D 49 46 41 52 45 20 50 6C 75 73 20 53 41 4D 3B.
SamCard SamT1();

// "mifare1k [UID]", "mifare4k [UID]", "typea [UID]", "typeb [PUPI]", each optionally followed by
// "type=HH" and "extra=HEX"; words split at blanks or ':'. UIDs in hex, e.g. "typea 1A2B3C4D".
// Returns the card, or nothing with the reason in `error`.
std::optional<ContactlessCard> ParseCard(std::string_view text, std::string* error = nullptr);

// ---- Faults -----------------------------------------------------------------------------------

struct Fault {
    enum class Kind : std::uint8_t {
        kNoAnswer,     // the command is processed, its answer never sent
        kLateAnswer,   // the answer starts `amount` ms later
        kCutOff,       // only the first `amount` bytes of the answer are sent
        kNoise,        // `amount` noise bytes (never 0x02) go out before the answer
        kWrongBcc,     // the answer's BCC is wrong
        kErrorStatus,  // the answer is replaced by an answer with `status` and no data
        kHangUp,       // the terminal is closed in place of the answer (with kCutOff: after
                       // the bytes kept, which PtyServer gives the host 50 ms to read); PtyServer
                       // then serves a fresh terminal at the same link
    };
    Kind kind = Kind::kNoAnswer;
    std::uint32_t amount = 0;
    std::uint16_t status = static_cast<std::uint16_t>(Status::kInjected);
    // false: applies to the next command only; true: to every command until cleared. Faults of
    // different kinds combine; a new fault replaces one of the same kind, lifetime and command.
    bool persistent = false;
    // Only commands of this type and code (type in the high byte: 0x024A the Mifare value
    // command); the others pass untouched, and a one-shot fault waits for the first such one.
    // Nothing: any command.
    std::optional<std::uint16_t> command = std::nullopt;
    // kErrorStatus only: the module answers `status` in place of doing the command at all (a
    // refusal of its own), instead of spoiling the answer of a command it did.
    bool undone = false;
};

// "silent", "late:MS", "cut:K", "noise:N", "bcc", "status:HHHH", "refuse:HHHH" (kErrorStatus,
// undone), "hangup", each optionally followed by "@TTCC", the command it waits for
// ("status:EF00@024A"). One-shot.
std::optional<Fault> ParseFault(std::string_view text, std::string* error = nullptr);

// Fault::Kind runs from 0 to kFaultKindCount - 1; arrays of counts and probabilities use it as
// their index.
inline constexpr std::size_t kFaultKindCount = 7;

// "silent", "late", "cut", "noise", "bcc", "status", "hangup": the names ParseFault takes.
std::string_view FaultKindName(Fault::Kind kind);
// The fault as ParseFault takes it: "silent", "late:312", "cut:5", "status:EF00@024A".
std::string FaultText(const Fault& fault);

// ---- Random faults ----------------------------------------------------------------------------
//
// Faults drawn for every command from a generator started at `seed`: the same seed and the same
// commands give the same faults, amounts and noise bytes. Each command takes the same number of
// draws whatever comes out, so the faults of the n-th command after SetRandomFaults depend on the
// seed and n alone. Fixed faults (SetFault) come on top; where one has the same kind as a drawn
// fault, its amount wins.
struct RandomFaults {
    // Each kind drawn on its own, with this probability per command (0 to 1, indexed by
    // Fault::Kind): drawn kinds combine on one answer as fixed faults do.
    std::array<double, kFaultKindCount> each_kind{};
    // Besides: with this probability (0 to 1) a command gets one fault of a kind drawn
    // uniformly among the kinds marked in `one_fault_kinds` (at least one when above 0).
    double one_fault = 0;
    std::array<bool, kFaultKindCount> one_fault_kinds{true, true, true, true, true, true, true};
    std::uint64_t seed = 0;
    // Amounts, each drawn uniformly from its range, both ends included. A cut-off answer keeps
    // 1 to (its length - 1) bytes.
    std::uint32_t late_min_ms = 1;     // late answer: 1 to 600000 ms, at most late_max_ms
    std::uint32_t late_max_ms = 1400;  // (well past a host's usual wait for an answer)
    std::uint32_t noise_max = 8;       // noise bytes: 1 to noise_max, which is 1 to 1000
    std::uint16_t status = static_cast<std::uint16_t>(Status::kInjected);  // error status pair

    bool Active() const;  // a probability above 0
};

// True when the engine takes `faults`: probabilities from 0 to 1, a kind for `one_fault`,
// ranges as above. False with the reason in `error`.
bool CheckRandomFaults(const RandomFaults& faults, std::string* error = nullptr);

// Random faults as the command line and the console give them; an empty field was not given.
struct RandomFaultText {
    // Items separated by commas: KIND=P gives that kind its own probability, a bare P (once)
    // is one_fault. "0.0025", "late=0.01,cut=0.002", "bcc=0.01,0.001".
    std::string spec;
    std::string kinds;      // "KIND[,KIND...]": one_fault's kinds (with a bare P only; all)
    std::string seed;       // decimal, 0 to 2^64 - 1 (default: from the clock)
    std::string late_min;   // ms (1)
    std::string late_max;   // ms (1400)
    std::string noise_max;  // bytes (8)
    std::string status;     // HHHH (EF00)
};
// Nothing, with the reason in `error`, for anything malformed: a P outside 0..1 or not a
// number, an unknown or repeated kind, a field that is not a number or out of its range.
std::optional<RandomFaults> ParseRandomFaults(const RandomFaultText& text,
                                              std::string* error = nullptr);
// `faults` in the console's words, so that pasting it after "random " sets the same faults:
// "0.0025 seed 42 late-min 1 late-max 1400 noise-max 8 status EF00"; "off" when not active.
std::string RandomFaultsText(const RandomFaults& faults);
// A seed from the system clock, for a run that is not told one.
std::uint64_t SeedFromClock();

// The random faults one answer got.
struct RandomFaultRecord {
    std::uint64_t command = 0;        // the command's number: ModuleState::commands with it
    std::vector<std::uint8_t> frame;  // the command frame, STX to ETX
    // In Fault::Kind order, with the amounts the answer got (cut: the bytes it kept).
    std::vector<Fault> faults;
};

// ---- Engine -----------------------------------------------------------------------------------

// The line rates in bit/s, each at its baud index of VARNOK_SETBDR (0 to 4).
inline constexpr std::array<std::uint32_t, 5> kLineRates = {9600, 19200, 38400, 57600, 115200};

struct EngineOptions {
    std::uint32_t line_rate = 57600;  // bit/s at power-on: 9600, 19200, 38400, 57600 or 115200
    bool pacing = true;               // bytes take their wire time in both directions
    Duration processing_time = std::chrono::milliseconds(1);  // from command received to answer
    Duration power_on_time = std::chrono::milliseconds(20);   // the same, for Slot_PowerON
    // GetDvcInfo's text, at most 255 bytes (above 76 the answer outgrows the driver's 100-byte
    // receive, above 248 the longest frame: useful only to test a host's limits).
    std::string version_text = "VARNOK-SIM V1.0";
    std::optional<ContactlessCard> field_card = MifareClassic1K();
    std::optional<SamCard> sam1 = SamT0();  // slot 0x10
    std::optional<SamCard> sam2 = SamT1();  // slot 0x11
    // None by default; settings that CheckRandomFaults refuses mean none as well.
    RandomFaults random_faults;
};

// Bytes the engine puts on the line.
struct LineOutput {
    std::vector<std::uint8_t> bytes;  // due bytes, in order
    bool hang_up = false;             // close the terminal after writing `bytes`
};

struct ReceivedFrame {
    Time at;                          // when it counted as received (its last byte)
    std::vector<std::uint8_t> bytes;  // STX to ETX, exactly as received
};

struct ModuleState {
    std::uint32_t line_rate = 0;   // bit/s now
    bool field_on = true;          // antenna field; on at power-on
    std::uint8_t leds = 0;         // last SET_LED byte (0x40 red, 0x80 green)
    std::uint16_t beep_time = 0;   // last SET_Beep duration
    std::uint8_t beep_count = 0;   // last SET_Beep count
    std::uint32_t beeps = 0;       // SET_Beep commands since power-on
    std::uint64_t lost_bytes = 0;  // bytes lost to a rate mismatch, either direction
    std::uint64_t commands = 0;    // command frames received since the engine was made
    // Random faults put into answers since the engine was made, by kind (indexed by
    // Fault::Kind), and the commands whose answer got at least one. Counted when the answer is
    // built: a command that is never answered (a card search ended by the next command) counts
    // nothing. Restart keeps them.
    std::array<std::uint64_t, kFaultKindCount> random_faults{};
    std::uint64_t random_fault_commands = 0;
};

struct SamState {
    bool present = false;
    bool powered = false;
    std::vector<std::uint8_t> selected;  // file id or AID of the current file; empty: none
    std::uint32_t apdus = 0;             // APDUs answered since power-on
};

class Engine {
public:
    explicit Engine(EngineOptions options = {});
    ~Engine();
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;

    // Bytes that arrived at `at` (times never go back), with the rate the host's terminal is set
    // to (0: unknown, taken as matching). Runs everything due up to `at` first.
    void Receive(std::span<const std::uint8_t> bytes, Time at, std::uint32_t host_rate = 0);
    // Everything due up to `now`: answer bytes to write, and whether to hang up after them.
    LineOutput Transmit(Time now, std::uint32_t host_rate = 0);
    // The earliest time at which Transmit has something to do (a byte due, a command received,
    // a search ending, a card arriving, the rate switching); nothing when idle.
    std::optional<Time> NextDue() const;

    // Control. Each runs everything due up to `now` first.
    bool PlaceCard(ContactlessCard card, Time now);       // false (nothing changes): invalid card
    std::optional<ContactlessCard> RemoveCard(Time now);  // also cancels a pending arrival
    bool PlaceCardAfter(Duration delay, ContactlessCard card, Time now);
    std::optional<ContactlessCard> FieldCard() const;  // with its memory as it is now
    // A block of the Mifare card in the field, straight from its memory (no access check).
    std::optional<std::array<std::uint8_t, 16>> ReadBlock(int block) const;
    bool SetSam(std::uint8_t slot, std::optional<SamCard> card);  // slot 0x10 or 0x11
    SamState Sam(std::uint8_t slot) const;
    void SetFault(const Fault& fault);
    void ClearFaults();  // the fixed faults; random faults stay
    // Random faults from the next command on, the generator started afresh at `faults.seed`;
    // RandomFaults{} ends them. False (nothing changes) when CheckRandomFaults refuses them.
    bool SetRandomFaults(const RandomFaults& faults);
    RandomFaults RandomFaultSettings() const;
    const std::vector<RandomFaultRecord>& RandomFaultLog() const;  // the last 1000
    bool SetVersionText(std::string text);                         // false: longer than 255 bytes
    void SetProcessingTime(Duration processing, Duration power_on);
    void SetPacing(bool on);
    std::uint32_t LineRate() const;
    ModuleState Module() const;
    const std::vector<ReceivedFrame>& ReceivedFrames() const;  // the last 1000
    void ClearReceivedFrames();
    // Power cycle: rate back to the power-on rate, field on, slots off, activation lost, LEDs
    // and beeps cleared, a running search and queued bytes dropped. Cards and faults stay.
    void Restart(Time now);
    // The line dropped (the terminal was closed): queued bytes, a begun frame and a running
    // search are dropped; the module keeps its state.
    void LineDropped(Time now);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---- Pseudo-terminal front end ----------------------------------------------------------------

struct ServerOptions {
    EngineOptions engine;
    // Symbolic link made to the terminal (replacing an older link there, never another kind of
    // file). Empty: a link in a fresh folder under $TMPDIR (or /tmp), removed at Stop.
    std::string link_path;
    // Called on the server thread with one line of text per event (command frames received,
    // random faults with the command they hit, answers sent, hang-ups, bytes lost to a rate
    // mismatch). Not called when empty; must not call back into the server.
    std::function<void(std::string_view)> log;
};

// The terminal starts raw 8N1 at the engine's rate; a host sets its own settings on open. The
// control calls work before Start too (on the engine alone).
class PtyServer {
public:
    explicit PtyServer(ServerOptions options = {});
    ~PtyServer();  // Stop()
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Creates the terminal and the link and starts serving. False with the reason in `error`.
    bool Start(std::string* error = nullptr);
    // Stops serving (returns within 50 ms), closes the terminal, removes the link if it still
    // points to this server's terminal. Called by the destructor.
    void Stop();
    // The link path the host opens: stays the same across hang-ups.
    std::string DevicePath() const;
    // The terminal the link points to now (/dev/pts/N); changes at every hang-up.
    std::string TerminalPath() const;
    int HangUps() const;  // terminals closed by the hang-up fault or HangUp()

    // Thread-safe control; each takes effect at once on the server's clock.
    bool PlaceCard(const ContactlessCard& card);
    std::optional<ContactlessCard> RemoveCard();
    bool PlaceCardAfter(std::chrono::milliseconds delay, const ContactlessCard& card);
    std::optional<ContactlessCard> FieldCard() const;
    std::optional<std::array<std::uint8_t, 16>> ReadBlock(int block) const;
    bool SetSam(std::uint8_t slot, std::optional<SamCard> card);
    SamState Sam(std::uint8_t slot) const;
    void SetFault(const Fault& fault);
    void ClearFaults();
    bool SetRandomFaults(const RandomFaults& faults);
    RandomFaults RandomFaultSettings() const;
    std::vector<RandomFaultRecord> RandomFaultLog() const;
    bool SetVersionText(const std::string& text);
    void SetProcessingTime(Duration processing, Duration power_on);
    void SetPacing(bool on);
    std::uint32_t LineRate() const;
    ModuleState Module() const;
    std::vector<ReceivedFrame> ReceivedFrames() const;
    void ClearReceivedFrames();
    void Restart();
    void HangUp();  // close the terminal now and serve a fresh one at the same link

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varnok::sim

#endif
