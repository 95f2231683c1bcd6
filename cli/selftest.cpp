// varnok selftest. The steps of one round, in this order, each judged by what came back:
//
//   version                GetVersion: a version text and the 16 bytes of module data, the same
//                          in every round
//   buzzer                 a beep of 100 ms
//   led red, led green     each LED on alone; then leds off
//   antenna off            the field off, then an activation that no card may answer
//   antenna on             the field on
//   line R ...             each rate of --rates: SetLineRate, the line moved to R and brought in
//                          step there, a version request answered with the same version
//   line back to S         the rate the run started at, in the same way
//   samN power-on          protocol and answer to reset (TS 3B or 3F; the protocol --samN names)
//   samN apdu              the APDU of --samN-apdu, its answer as expected
//   samN power-off         the slot off, then an APDU that it must refuse
//   contactless activation the card --card names (none: no card may answer)
//   mifare authentication  the sector of the test block (--block), key A then key B
//   mifare read            the test block: its original content
//   mifare write           a pattern, read back
//   mifare value set       a value, read back as a value block and by M1_ReadValue
//   mifare value increment, mifare value decrement   the same, read back as computed
//   mifare restore         the original content, read back
//
// A step passes only when everything it checks holds and none of its answers came garbled (a
// try after a garbled answer that then went through still fails it: a bench test is there to
// catch a line that garbles). Changes to the card are sent once (mifare_change.h): after a lost
// answer the block is read back, and the step says what came of it.
//
// Putting back. The steps that put something back (antenna on, line back, samN power-off, mifare
// restore) run whenever there is something to put back: in the normal order, and also once the
// run stops early (a failure with --stop-on-failure, SIGINT, SIGTERM or SIGHUP). A signal never
// ends a command: it is noted, the step running ends, the steps that put back run, the report is
// written, and the process then ends by the signal (so that a shell loop over many modules stops
// too); a second signal cancels the command on the line and stops at once. A reader of the report
// that goes away (SIGPIPE) ends nothing either. What could not be put back is said plainly: the
// block and its original 16 bytes, the rate the module is left at.
#include "selftest.h"

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include "card_image_file.h"
#include "card_text.h"
#include "command_table.h"
#include "key_list.h"
#include "mifare_access.h"
#include "mifare_card.h"
#include "mifare_change.h"
#include "script.h"
#include "selftest_report.h"
#include "session.h"
#include "status_text.h"
#include "varnok_link.h"
#include "varnok_text.h"

namespace varnok::cli {

namespace {

constexpr std::uint16_t kBeepMs = 100;
// One bit an LED. SetLeds sets both at once, so sending one bit also switches the other LED off,
// and 0 switches off both.
constexpr std::uint8_t kRedLed = 0x40, kGreenLed = 0x80;
// How long the module is given to answer at a rate it was just moved to, each time it is looked
// for there.
constexpr std::chrono::milliseconds kRateWait{500};
// The values the value steps compute with.
constexpr std::int32_t kValueBase = 1000;  // plus the round's number
// Round 1 sets 1000 + 1 = 1001, the increment leaves 1251 and the decrement 1151. The two amounts
// differ, so the last value is not the one first set and a change that did nothing shows.
constexpr std::int32_t kIncrementBy = 250;
constexpr std::int32_t kDecrementBy = 100;
// The default SAM APDU: SELECT of the master file.
constexpr std::uint8_t kSelectMasterFile[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
// Tried as key A when --key is not given.
constexpr Key kFactoryKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// ---- Signals: noted, never acted on inside the handler ------------------------------------------

std::atomic<SerialLine*> g_line{nullptr};
// volatile sig_atomic_t is the type the standard lets a handler write. The value outlasts the run:
// RunSelftest reads it to end the process by the same signal.
volatile sig_atomic_t g_signal = 0;  // the first SIGINT or SIGTERM
volatile sig_atomic_t g_urgent = 0;  // a second one: stop at once

// The first signal leaves its number and a note on standard error, and the command on the line
// goes on undisturbed. Any further one, of whichever of the three kinds, sets g_urgent and cancels
// that command.
void OnSignal(int signal) {
    if (g_signal == 0) {
        g_signal = signal;
        static constexpr char kNote[] =
            "\nvarnok: stopping after this command; the module and the card are put back first "
            "(once more to stop at once)\n";
        // The handler can interrupt code that is about to look at errno, so the value is put back.
        // write() may be called in a handler where printf may not, and the - 1 leaves out the
        // terminating zero.
        const int saved = errno;
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kNote, sizeof kNote - 1);
        errno = saved;
        return;
    }
    // Set before the line is cancelled, so that the step which wakes up from the cancelled command
    // already finds it.
    g_urgent = 1;
    if (SerialLine* line = g_line.load()) {
        line->Cancel();  // async-signal-safe
    }
}

// For the run's length, SIGINT, SIGTERM and SIGHUP only note themselves (the session's own
// handling cancels the command on the line, which would leave a write's outcome unknown), and a
// reader of standard output that went away (SIGPIPE) ends nothing: the card is put back first.
class DeferredSignals {
public:
    // The flags are cleared and the line is published before the first handler is installed; a
    // signal arriving in between would otherwise be wiped out or find no line to cancel.
    explicit DeferredSignals(SerialLine& line) {
        g_signal = 0;
        g_urgent = 0;
        g_line.store(&line);
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kNoted.size(); ++i) {
            sigaction(kNoted[i], &action, &old_[i]);
        }
        // With SIGPIPE ignored, a write to a closed pipe fails with an error instead of ending the
        // process. Finish finds that error when it flushes standard output.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &old_pipe_);
    }
    // Reverses the constructor: the old handlers come back before the line pointer is cleared.
    // g_signal is left as it is for RunSelftest.
    ~DeferredSignals() {
        for (std::size_t i = 0; i < kNoted.size(); ++i) {
            sigaction(kNoted[i], &old_[i], nullptr);
        }
        sigaction(SIGPIPE, &old_pipe_, nullptr);
        g_line.store(nullptr);
    }
    // A copy would put the old handlers back a second time.
    DeferredSignals(const DeferredSignals&) = delete;
    DeferredSignals& operator=(const DeferredSignals&) = delete;

private:
    // The index into this list is also the index into old_.
    static constexpr std::array<int, 3> kNoted = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> old_{};
    struct sigaction old_pipe_ {};
};

// Covers the signals in kNoted; whatever is not one of the first two is taken for SIGHUP.
const char* SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// ---- Every exchange of a step, as it went ------------------------------------------------------

// The line is gone, or the module answers nothing at all: no later command can get through.
bool LineGone(Error error) {
    // Errors not listed here, such as a single garbled answer, fail a step but let the next one
    // try. kCancelled is listed because a second signal cancels the command, and nothing more may
    // be sent after that.
    return error == Error::kHangUp || error == Error::kIo || error == Error::kOutOfStep ||
           error == Error::kNoTransport || error == Error::kCancelled;
}

// Sits between module_ and the session's transport and keeps a record of each exchange of the
// current step: for the report when the step fails, and for RunStep to count bad answers. Work
// done directly on session_.link(), as in ListenAt and FindRate, does not pass through here.
class Recorder final : public Transport {
public:
    explicit Recorder(Transport& inner) : inner_(&inner) {}
    ~Recorder() = default;

    bool Ready() const override { return inner_->Ready(); }
    Received Exchange(std::span<const std::uint8_t> command,
                      std::span<std::uint8_t, kFrameSize> answer,
                      const ExchangeTiming& timing) override {
        FrameRecord record;
        record.sent_at = text::LogTimeStampMs(std::chrono::system_clock::now());
        const Received received = inner_->Exchange(command, answer, timing);
        record.answered_at = text::LogTimeStampMs(std::chrono::system_clock::now());
        record.command.assign(command.begin(), command.end());
        // Bounds the claimed length by the buffer, so a length that is too large cannot make the
        // record read beyond it.
        const auto came = answer.first(std::min(received.length, answer.size()));
        record.answer.assign(came.begin(), came.end());
        record.result = ExchangeResult(command, received, came);
        // Judges each exchange by itself, also one that is followed by a successful retry. This is
        // how RunStep can fail a step whose final answer was good.
        if (const Error error = JudgeExchange(received, came); error != Error::kNone) {
            record.problem = ErrorText(error);
            ++garbled_;
            if (LineGone(error)) {
                gone_ = error;
            }
        } else if (const std::uint16_t status = static_cast<std::uint16_t>(came[3] << 8 | came[4]);
                   status != 0) {
            // A status other than 0 is an intact answer in which the module refuses, so it is
            // noted but not counted as garbled. Some steps want exactly that, such as the
            // activation with the antenna off.
            record.problem = ModuleStatusText(status);
        }
        frames_.push_back(std::move(record));
        return received;
    }

    // Called before each step. gone_ is left out on purpose: a line that is gone stays gone for
    // the rest of the run.
    void Clear() {
        frames_.clear();
        garbled_ = 0;
    }
    const std::vector<FrameRecord>& frames() const { return frames_; }
    int garbled() const { return garbled_; }
    // The error that showed the line gone (kNone while it is not).
    Error gone() const { return gone_; }

private:
    Transport* inner_;
    std::vector<FrameRecord> frames_;
    int garbled_ = 0;
    Error gone_ = Error::kNone;
};

// ---- Steps ------------------------------------------------------------------------------------

struct StepRun {
    // What a step hands back. RunStep adds the name, the time and the frames, and may still turn a
    // pass into a failure.
    Verdict verdict;
    std::string detail;
};
StepRun Passed(std::string detail) {
    return {Verdict::kPass, std::move(detail)};
}
StepRun Failed(std::string detail) {
    return {Verdict::kFail, std::move(detail)};
}
StepRun Skipped(std::string why) {
    return {Verdict::kSkip, std::move(why)};
}

// One entry of the list a round works through. The list is built once and reused in each round, so
// `run` must take its state from the SelfTest object when it is called, not when it is made.
struct StepDef {
    std::string name;
    std::function<StepRun()> run;
    // A step that puts something back: whether there is something to put back. Such a step
    // also runs once the run is stopping.
    std::function<bool()> needed;
};

std::string RateText(std::uint32_t rate) {
    return std::to_string(rate) + " bit/s";
}

// The rates come checked (CheckSelftest): each is one of the module's.
std::uint8_t RateIndex(std::uint32_t rate) {
    return static_cast<std::uint8_t>(std::max(BaudIndexOf(rate), 0));
}

// i is 0 or 1 and also indexes the sam arrays of the options and of SelfTest.
std::uint8_t SamSlot(int i) {
    return i == 0 ? kSam1 : kSam2;
}

std::string SamName(int i) {
    return SlotName(SamSlot(i));
}

// Text from the module for a terminal: control bytes as '.'.
std::string Shown(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        const auto b = static_cast<unsigned char>(c);
        // An escape byte, 0x1B, thus cannot start a control sequence on the terminal. Bytes from
        // 0x80 up stay as they are.
        if (b < 0x20 || b == 0x7F) {
            c = '.';
        }
    }
    return shown;
}

std::string LocalTime(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// The text alone is not enough: two modules may give the same text and differ in their data.
bool SameVersion(const VersionInfo& a, const VersionInfo& b) {
    return a.Text() == b.Text() && a.module_data == b.module_data;
}

// A pattern that is not what the block holds.
Block Pattern(int round, const Block& original) {
    Block p{};
    for (std::size_t i = 0; i < p.size(); ++i) {
        // i * 0x11 reaches 0xFF at i = 15 and so fits a byte. Round 1 starts A4 B5 86 97. Just the
        // low byte of the round counts, so round 257 repeats the pattern of round 1.
        p[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 0x11) ^ static_cast<unsigned>(round));
    }
    // The complement differs from the original in each byte, so the result is sure to be a change
    // that a read-back can show.
    if (p == original) {
        for (std::uint8_t& b : p) {
            b = static_cast<std::uint8_t>(~b);
        }
    }
    return p;
}

// The block of the card's last sector that comes first; 0 when the size is not known.
int DefaultBlock(int blocks) {
    if (blocks <= 0) {
        return 0;
    }
    // Sectors have 4 blocks up to block 127 and 16 from there on: 64 blocks give 60, and 256 give
    // 240.
    return blocks <= 128 ? blocks - 4 : blocks - 16;
}

bool KindMatches(const std::string& wanted, const CardDescription& card) {
    using reader::CardKind;
    if (wanted == "mifare1k") {
        // The kind alone is not enough here: the size must also be known to be 1K. The check for
        // 4K goes by the kind.
        return card.card.kind == CardKind::kMifareClassic1K && card.card.size_known;
    }
    if (wanted == "mifare4k") {
        return card.card.kind == CardKind::kMifareClassic4K;
    }
    if (wanted == "typea") {
        return card.card.kind == CardKind::kIsoDepA;
    }
    if (wanted == "typeb") {
        return card.card.kind == CardKind::kIsoDepB;
    }
    return true;  // any
}

const char* KindText(const std::string& wanted) {
    return wanted == "mifare1k"   ? "a Mifare Classic 1K card"
           : wanted == "mifare4k" ? "a Mifare Classic 4K card"
           : wanted == "typea"    ? "an ISO 14443-4 Type A card"
           : wanted == "typeb"    ? "an ISO 14443-4 Type B card"
                                  : "a card";
}

// Runs the rounds and holds what they share. Each step is a method that talks to module_, whose
// exchanges pass through recorder_, and returns a StepRun. The fields also keep track of what has
// been changed and not yet put back (rate_, field_off_, sam_powered_, changed_): the steps that
// put back ask them whether they are needed, and Finish lists whatever is still open at the end.
class SelfTest {
public:
    // module_ is built on recorder_, and rate_ is copied from start_rate_, so the order in which
    // these members are declared matters. The options are held by reference and must outlive the
    // object.
    SelfTest(Session& session, Output& out, const SelftestOptions& options)
        : session_(session),
          out_(out),
          o_(options),
          recorder_(session.transport()),
          module_(recorder_, session.module().deadlines()),
          start_rate_(session.line().rate()),
          rate_(start_rate_) {
        // Key A is in the list in any case, key B just when it was given, and the keys are tried
        // in this order. Parse errors are ignored here because CheckSelftest has already refused
        // malformed keys.
        keys_.push_back({kKeyA, kFactoryKey});
        std::string ignored;
        if (const auto a = ParseKey(o_.key_a, &ignored); !o_.key_a.empty() && a) {
            keys_[0].key = *a;
        }
        if (const auto b = ParseKey(o_.key_b, &ignored); !o_.key_b.empty() && b) {
            keys_.push_back({kKeyB, *b});
        }
    }

    int Run();

private:
    std::vector<StepDef> Steps();
    StepRecord RunStep(const StepDef& step);
    void Show(int round, const StepRecord& step);
    void StartRound();
    std::string StopReason() const;
    // Takes a signal that came into the stop reason; true when the run is stopping.
    bool Stopping();
    int Finish(double seconds);

    // Module and line.
    StepRun Version();
    StepRun Simple(const Result& result, const std::string& done);
    StepRun AntennaOff();
    StepRun AntennaOn();
    StepRun SwitchRate(std::uint32_t rate);
    StepRun LineBack();
    Error ListenAt(std::uint32_t rate);
    std::uint32_t FindRate(std::uint32_t first, std::uint32_t second);
    StepRun CheckVersionAt(std::uint32_t rate, const std::string& note);
    // Contact slots.
    StepRun SamPowerOn(int i);
    StepRun SamApdu(int i);
    StepRun SamPowerOff(int i);
    // Contactless and Mifare.
    StepRun Activation();
    // Why the Mifare steps are skipped this round, if they are.
    std::optional<std::string> NoMifareCard() const;
    StepRun MifareAuthentication();
    StepRun MifareRead();
    StepRun MifareWrite();
    StepRun MifareValueSet();
    StepRun MifareValueChange(std::uint8_t mode);
    StepRun MifareRestore();
    std::string ChangeFailure(const std::string& what, const ChangeResult& change) const;
    std::string NotRestored(const std::string& why) const;

    Session& session_;
    Output& out_;
    const SelftestOptions& o_;
    Recorder recorder_;
    Module module_;
    std::vector<KeyChoice> keys_;
    SelftestReport report_;

    int round_ = 0;
    // The first reason stands: code that sets it checks that it is still empty.
    std::string stop_reason_;  // set once the run stops early
    // Once true it stays true, and no later step sends anything.
    bool line_dead_ = false;

    // What the module is at, and what was changed on it and not yet put back.
    std::uint32_t start_rate_;
    std::uint32_t rate_;  // 0: not known
    std::optional<VersionInfo> version_;
    // Set before the command goes out and cleared when FieldOn succeeds, so it errs on the side of
    // putting back.
    bool field_off_ = false;
    std::array<bool, 2> sam_powered_{};  // may be powered by this run
    std::array<bool, 2> sam_up_{};       // powered up in this round

    // The card and its test block.
    std::unique_ptr<MifareCard> card_;
    // Built on *card_, so it is replaced whenever the card is.
    std::unique_ptr<KeyFinder> finder_;
    bool card_ready_ = false;             // activated, and the kind asked for
    std::optional<KeyChoice> key_;        // the key that authenticated the block's sector
    std::optional<KeyChoice> write_key_;  // the key that writes the block
    int block_ = 0;
    // Outlives the round: later rounds compare the block with it, and the restore step writes it.
    std::optional<Block> original_;  // the block's content before the run changed it
    // Tells whether the card of a later round is the one original_ was read from.
    Bytes original_uid_;
    // The gate for the steps that write: true once this round's read succeeded and agreed with
    // original_, which also means that last_seen_ is set.
    bool read_ok_ = false;
    // The newest content known, handed to the change functions as what the block held before.
    std::optional<Block> last_seen_;
    // The number known to be in the block; empty whenever a change leaves that in doubt.
    std::optional<std::int32_t> value_;
    bool changed_ = false;  // a change may have reached the block since its original was read
};

// ---- Module and line

StepRun SelfTest::Simple(const Result& result, const std::string& done) {
    return result.ok() ? Passed(done) : Failed(ResultText(result));
}

StepRun SelfTest::Version() {
    // The first good reading becomes the reference for later rounds and for the checks at each
    // line rate.
    const Answer<VersionInfo> v = module_.GetVersion();
    if (!v.ok()) {
        return Failed(ResultText(v));
    }
    const std::string text(v.value.Text());
    if (text.empty()) {
        return Failed("the version text is empty");
    }
    std::string detail = Shown(text);
    if (o_.module_id) {
        detail += "; module data " + HexSpaced(v.value.module_data) + " (" +
                  PrintableAscii(v.value.module_data) + ")";
    } else {
        detail += "; module data read";
    }
    if (version_ && !SameVersion(*version_, v.value)) {
        return Failed(detail + ": not what the module said in round 1 (" + Shown(version_->Text()) +
                      ", module data " + HexSpaced(version_->module_data) + ")");
    }
    if (!version_) {
        version_ = v.value;
        report_.version = text;
        // The module data is compared in any case but goes into the report just when --module-id
        // asks for it.
        if (o_.module_id) {
            report_.module_data = Bytes(v.value.module_data.begin(), v.value.module_data.end());
        }
    }
    return Passed(detail);
}

StepRun SelfTest::AntennaOff() {
    field_off_ = true;  // also when the answer is lost: it may be off
    const Result off = module_.FieldOff();
    if (!off.ok()) {
        return Failed(ResultText(off));
    }
    // The activation is meant to fail. FieldOff being accepted does not prove that the field is
    // gone; a card that still answers proves that it is not.
    const Answer<CardAnswer> probe = module_.Activate(0);
    if (probe.ok()) {
        return Failed(
            "a card answered with the antenna off: " +
            DescribeCard(probe.value.type, probe.value.Uid(), probe.value.Extra()).Text());
    }
    // Just a refusal by the module counts as "no card". A lost or garbled answer says nothing
    // about the field.
    if (probe.error != Error::kModule) {
        return Failed("the activation with the antenna off: " + ResultText(probe));
    }
    return Passed("no card answers then (" + ModuleStatusText(probe.status) + ")");
}

StepRun SelfTest::AntennaOn() {
    // On failure field_off_ stays true, so Run ends the rounds and Finish names the antenna among
    // the things left.
    const Result on = module_.FieldOn();
    if (!on.ok()) {
        return Failed(ResultText(on));
    }
    field_off_ = false;
    return Passed("field on");
}

// Moves this end of the line alone; the module has to be at `rate` already, or be about to be
// looked for there. Returns kNone when it was brought in step, and kOutOfStep is what the callers
// take as "nobody answers here".
Error SelfTest::ListenAt(std::uint32_t rate) {
    SerialLine& line = session_.line();
    if (line.rate() != rate) {
        if (const LineError e = line.SetRate(rate); e != LineError::kNone) {
            return ErrorOf(e);
        }
    }
    return session_.link().Synchronise(kRateWait).error;
}

std::uint32_t SelfTest::FindRate(std::uint32_t first, std::uint32_t second) {
    // The likeliest rates come first, as each miss costs a wait. A 0 stands for a rate that is not
    // known and is passed over.
    for (const std::uint32_t rate : {first, second}) {
        if (rate == 0) {
            continue;
        }
        const Error e = ListenAt(rate);
        if (e == Error::kNone) {
            return rate;
        }
        // Anything but silence means that the line itself failed, so trying other rates would be
        // no use.
        if (e != Error::kOutOfStep) {
            return 0;
        }
    }
    // Neither guess was answered, so the general search takes over. It leaves 0 when nothing is
    // found.
    OpenOptions how;
    how.patient = false;
    const OpenReport found = FindModule(session_.link(), how);
    return found.error == Error::kNone ? found.rate : 0;
}

StepRun SelfTest::CheckVersionAt(std::uint32_t rate, const std::string& note) {
    const Answer<VersionInfo> v = module_.GetVersion();
    if (!v.ok()) {
        return Failed(note + "the version request at " + RateText(rate) + ": " + ResultText(v));
    }
    // While no version has been read, as after a failed first step, an answer at this rate is
    // enough.
    if (version_ && !SameVersion(*version_, v.value)) {
        return Failed(note + "the version at " + RateText(rate) +
                      " is not the one read first: " + Shown(v.value.Text()));
    }
    return Passed(note + "version answered at " + RateText(rate));
}

// The module is told first, at the old rate, and then this end follows. rate_ is kept at what is
// known of the module afterwards, 0 when that is nothing, because LineBack and Finish depend on
// it.
StepRun SelfTest::SwitchRate(std::uint32_t rate) {
    const std::uint32_t from = rate_;
    const Result set = module_.SetLineRate(RateIndex(rate));
    // A refusal is an answer at the old rate, so nothing has moved and rate_ stays.
    if (set.error == Error::kModule) {
        return Failed("SetLineRate refused: " + ResultText(set) + "; the module stays at " +
                      RateText(from));
    }
    if (LineGone(set.error)) {
        rate_ = 0;
        return Failed("SetLineRate: " + ResultText(set));
    }
    std::string note;
    bool answered = false;  // at the new rate, at once
    if (set.ok()) {
        const Error e = ListenAt(rate);
        answered = e == Error::kNone;
        // Here the port could not be moved or has failed. line_dead_ is set by hand because
        // ListenAt goes around recorder_, so RunStep would not learn of it.
        if (!answered && e != Error::kOutOfStep) {
            rate_ = 0;
            line_dead_ = true;
            return Failed("moving the line to " + RateText(rate) + ": " +
                          std::string(ErrorText(e)));
        }
    } else {
        // Nobody knows whether it switched: it is looked for.
        note = "SetLineRate: " + ResultText(set) + "; ";
    }
    if (answered) {
        rate_ = rate;
    } else {
        // Asks at the new rate first and then at the old one. In a switch from 9600 to 115200
        // whose answer was lost, the module may be at either.
        rate_ = FindRate(rate, from);
        if (rate_ == 0) {
            line_dead_ = true;
            return Failed(note + "no module answers at any rate after the switch to " +
                          RateText(rate));
        }
        // The step fails, but rate_ now holds the rate the module really is at, so the next switch
        // starts from there.
        if (rate_ != rate) {
            return Failed(note + "the module answers at " + RateText(rate_) + ", not at " +
                          RateText(rate));
        }
        if (set.ok()) {
            // A version request at the new rate went unanswered: as a lost answer elsewhere,
            // that fails the step, whatever the check then says.
            const StepRun check = CheckVersionAt(rate, note);
            return Failed(note + "no answer at " + RateText(rate) +
                          " at once, only when asked again (" + check.detail + ")");
        }
    }
    return CheckVersionAt(rate, note);
}

// Also used when the run stops early, so it cannot assume a known rate: with rate_ at 0 the module
// is looked for first, beginning at the start rate.
StepRun SelfTest::LineBack() {
    if (rate_ == 0) {
        rate_ = FindRate(start_rate_, 0);
        if (rate_ == 0) {
            line_dead_ = true;
            return Failed("no module answers at any rate");
        }
    }
    // Already there, for instance when the start rate was the last in the list: a version request
    // is all that is left to do.
    if (rate_ == start_rate_) {
        return CheckVersionAt(start_rate_, "");
    }
    // Success sets rate_ to start_rate_, which is what makes this step no longer needed.
    return SwitchRate(start_rate_);
}

// ---- Contact slots

StepRun SelfTest::SamPowerOn(int i) {
    const std::string name = SamName(i);
    if (o_.sam[i] == SamExpected::kNone) {
        return Skipped("no SAM in " + name + " (--" + name + " none)");
    }
    sam_powered_[i] = true;  // also when the answer is lost
    const Answer<PowerOnAnswer> a = module_.PowerOn(SamSlot(i));
    if (!a.ok()) {
        return Failed(ResultText(a));
    }
    const bool t0 = a.value.Protocol() == 0;
    const auto atr = a.value.Atr();
    const std::string detail = std::string(t0 ? "T=0" : "T=1") + ", ATR " + HexSpaced(atr);
    // The first byte of an answer to reset gives the convention: 3B is direct, 3F is inverse.
    // Anything else means that the bytes are not a proper answer.
    if (atr.empty() || (atr[0] != 0x3B && atr[0] != 0x3F)) {
        return Failed(detail + ": an answer to reset begins with 3B or 3F");
    }
    // With --sam1 t1, a SAM that answers in T=0 fails here. "any" accepts both. sam_up_ then stays
    // false, so the APDU step is skipped, while sam_powered_ still sees to the power-off.
    if ((o_.sam[i] == SamExpected::kT0 && !t0) || (o_.sam[i] == SamExpected::kT1 && t0)) {
        return Failed(detail + "; --" + name + " " + o_.sam_text[i] + " expects " +
                      (t0 ? "T=1" : "T=0"));
    }
    sam_up_[i] = true;
    return Passed(detail);
}

StepRun SelfTest::SamApdu(int i) {
    const std::string name = SamName(i);
    if (o_.sam[i] == SamExpected::kNone) {
        return Skipped("no SAM in " + name + " (--" + name + " none)");
    }
    if (!sam_up_[i]) {
        return Skipped(name + " did not power up");
    }
    const Answer<ApduAnswer> a = module_.Transmit(SamSlot(i), o_.sam_apdu[i]);
    if (!a.ok()) {
        return Failed(ResultText(a));
    }
    const auto bytes = a.value.Bytes();
    // Must come before the last two bytes are taken, since the size is unsigned and size() - 2
    // would wrap.
    if (bytes.size() < 2) {
        return Failed("the answer has " + std::to_string(bytes.size()) + " bytes, no status word");
    }
    const std::uint8_t sw1 = bytes[bytes.size() - 2], sw2 = bytes[bytes.size() - 1];
    const std::string got = HexSpaced(bytes) + " (" + StatusWordMeaning(sw1, sw2) + ")";
    // Without an expectation of its own, the slot passes on 90 00 or on 61 with any second byte,
    // by which a T=0 card says that more data is waiting.
    const bool expected = o_.sam_expect[i] ? Matches(*o_.sam_expect[i], bytes)
                                           : (sw1 == 0x90 && sw2 == 0x00) || sw1 == 0x61;
    if (!expected) {
        return Failed("expected " +
                      (o_.sam_expect[i] ? o_.sam_expect[i]->text : std::string("90 00 or 61 ??")) +
                      ", got " + got);
    }
    return Passed(HexSpaced(o_.sam_apdu[i]) + " -> " + got);
}

StepRun SelfTest::SamPowerOff(int i) {
    const std::string name = SamName(i);
    if (o_.sam[i] == SamExpected::kNone) {
        return Skipped("no SAM in " + name + " (--" + name + " none)");
    }
    const std::uint8_t slot = SamSlot(i);
    // Sent even when the power-on failed: the slot may have come up although its answer was lost.
    const Result off = module_.PowerOff(slot);
    if (!off.ok()) {
        return Failed(ResultText(off));
    }
    // Cleared as soon as the module confirms, before the check below. A failure in that check
    // fails the step but does not count as a slot left powered.
    sam_powered_[i] = false;
    sam_up_[i] = false;
    const Answer<ApduAnswer> after = module_.Transmit(slot, o_.sam_apdu[i]);
    if (after.ok()) {
        return Failed(name +
                      " still answers an APDU after power-off: " + HexSpaced(after.value.Bytes()));
    }
    // The APDU has to be refused by the module. A missing answer would not show that the slot is
    // off.
    if (after.error != Error::kModule) {
        return Failed("the APDU after power-off: " + ResultText(after));
    }
    return Passed("then an APDU is refused (" + ModuleStatusText(after.status) + ")");
}

// ---- Contactless and Mifare

StepRun SelfTest::Activation() {
    // With "none" card_ is not created and card_ready_ stays false, which is how the Mifare steps
    // come to be skipped.
    if (o_.card == "none") {
        const Answer<CardAnswer> a = module_.Activate(0);
        if (a.ok()) {
            return Failed("a card is in the field: " +
                          DescribeCard(a.value.type, a.value.Uid(), a.value.Extra()).Text() +
                          "; --card none says it is empty");
        }
        if (a.error != Error::kModule) {
            return Failed(ResultText(a));
        }
        return Passed("no card answers, as --card none says (" + ModuleStatusText(a.status) + ")");
    }
    // A new object each time, so nothing remembered about the card of an earlier round is carried
    // over.
    card_ = std::make_unique<MifareCard>(module_, keys_);
    finder_ = std::make_unique<KeyFinder>(*card_);
    const Result r = card_->Activate();
    // A card that is no Mifare Classic card makes Activate report kNotMifare, yet it did answer
    // and has a kind. For --card typea or typeb that is the good case, and KindMatches decides.
    const bool answered = r.ok() || (r.error == Error::kModule && r.status == status::kNotMifare &&
                                     !card_->card().kind.empty());
    if (!answered) {
        if (r.error == Error::kModule && r.status == status::kNoCard) {
            return Failed(std::string("no card in the field; --card ") + o_.card + " expects " +
                          KindText(o_.card));
        }
        return Failed(ResultText(r));
    }
    const CardDescription& card = card_->card();
    // card_ready_ stays false for the wrong kind of card, so the later steps do not touch it.
    if (!KindMatches(o_.card, card)) {
        return Failed(std::string("expected ") + KindText(o_.card) + ", found " + card.Text());
    }
    card_ready_ = true;
    return Passed(card.Text());
}

std::optional<std::string> SelfTest::NoMifareCard() const {
    // Must come first: card_ may be null, and card_ready_ is what vouches for it.
    if (!card_ready_) {
        return o_.card == "none" ? "no card (--card none)" : "no card was activated";
    }
    if (!card_->card().IsMifare()) {
        return "the card is no Mifare Classic card";
    }
    return std::nullopt;
}

StepRun SelfTest::MifareAuthentication() {
    if (const auto why = NoMifareCard()) {
        return Skipped(*why);
    }
    const CardDescription& card = card_->card();
    const int blocks = card_->Blocks();
    // 0 stands for "not given", which --block cannot be, as its range starts at 1. If the size of
    // the card is not known either, the result is 0 and the step asks for --block.
    block_ = o_.block != 0 ? o_.block : DefaultBlock(blocks);
    if (block_ == 0) {
        return Failed("the card's SAK " + HexByte(card.sak.value_or(0)) +
                      " does not tell its size: give --block N");
    }
    // A block count of 0 means that the size is unknown; a block named by the user is then tried
    // as it is.
    if (blocks != 0 && block_ >= blocks) {
        return Failed("block " + std::to_string(block_) + " is beyond the card (" +
                      std::to_string(blocks) + " blocks)");
    }
    std::optional<Result> refusal;
    for (const KeyChoice& key : keys_) {
        const Result r = card_->Authenticate(key, block_);
        if (r.ok()) {
            key_ = key;
            return Passed("sector " + std::to_string(SectorOfBlock(block_)) + " (block " +
                          std::to_string(block_) + ") with key " + (key.type == kKeyB ? "B" : "A"));
        }
        // A refused key leads on to the next one; any other failure says nothing about the key and
        // ends the step.
        if (!IsRefusal(r)) {
            return Failed(ResultText(r));
        }
        if (!refusal) {
            refusal = r;
        }
    }
    // keys_ is not empty and each pass through the loop without a return leaves a refusal, so
    // there is one to show. It is the first, which belongs to key A.
    return Failed("no key given opens sector " + std::to_string(SectorOfBlock(block_)) + ": " +
                  ResultText(*refusal));
}

StepRun SelfTest::MifareRead() {
    if (const auto why = NoMifareCard()) {
        return Skipped(*why);
    }
    if (!key_) {
        return Skipped("the sector was not authenticated");
    }
    const Answer<Block> a = card_->ReadBlock(block_, *key_);
    if (!a.ok()) {
        return Failed(ResultText(a));
    }
    last_seen_ = a.value;
    const std::string name = "block " + std::to_string(block_);
    // Without the UID check, swapping the card between rounds would look like damaged content.
    if (original_ && original_uid_ == card_->card().uid) {
        // The same card as in an earlier round, whose restore read the block back.
        if (a.value != *original_) {
            return Failed(name + " holds " + HexSpaced(a.value) + ", not its original content " +
                          HexSpaced(*original_));
        }
    } else {
        // No unrestored content can be lost here: a block that could not be put back ends the run
        // before another round reads.
        original_ = a.value;
        original_uid_ = card_->card().uid;
    }
    read_ok_ = true;
    return Passed(HexSpaced(a.value));
}

// Words a change whose command did not succeed: first the error, then what is known of the block.
// That the command failed does not mean the card is unchanged, as the answer may have been lost
// after the write.
std::string SelfTest::ChangeFailure(const std::string& what, const ChangeResult& change) const {
    std::string text = what + ": " + ResultText(change.sent);
    if (!change.was_sent) {
        return text + "; nothing was sent";
    }
    text += "; read back: ";
    switch (change.outcome) {
        case Outcome::kApplied:
            return text + "applied";
        case Outcome::kNotApplied:
            return text + "not applied";
        case Outcome::kUnknown:
            break;
    }
    return text + "unknown (" +
           (change.seen ? "the block holds " + HexSpaced(*change.seen)
                        : "not read: " + ResultText(change.read_failure)) +
           ")";
}

StepRun SelfTest::MifareWrite() {
    if (const auto why = NoMifareCard()) {
        return Skipped(*why);
    }
    if (!read_ok_) {
        return Skipped("the block was not read: nothing is written to it");
    }
    // Looks for a key that may write the block, which need not be the one that read it.
    const KeyPick pick = finder_->For({{block_, Right::kWrite}});
    if (!pick.key) {
        return Failed((pick.refusal.empty() ? std::string() : pick.refusal + ": ") +
                      ResultText(pick.failure) + "; nothing was sent");
    }
    // Kept before the write is tried, so the value and restore steps can use the key even when
    // this write fails.
    write_key_ = pick.key;
    const Block pattern = Pattern(round_, *original_);
    const ChangeResult c = WriteOnce(*card_, *pick.key, block_, pattern, *last_seen_);
    // Set when the command went out, whatever came of it, and not taken back by a later change
    // that was not sent. Just the restore step clears it.
    changed_ = changed_ || c.was_sent;
    if (c.seen) {
        last_seen_ = c.seen;
    }
    if (!c.sent.ok()) {
        return Failed(ChangeFailure("the write", c));
    }
    // The success of the write command is not trusted: the step passes on what the block holds
    // afterwards.
    const Answer<Block> back = card_->ReadBlock(block_, *pick.key);
    if (!back.ok()) {
        return Failed("reading it back: " + ResultText(back));
    }
    last_seen_ = back.value;
    if (back.value != pattern) {
        return Failed("wrote " + HexSpaced(pattern) + ", read back " + HexSpaced(back.value));
    }
    return Passed("wrote and read back " + HexSpaced(pattern));
}

StepRun SelfTest::MifareValueSet() {
    if (const auto why = NoMifareCard()) {
        return Skipped(*why);
    }
    // A failed or differing read leaves no sure content to put back, so the block is left alone.
    if (!read_ok_) {
        return Skipped("the block was not read: nothing is written to it");
    }
    if (!write_key_) {
        return Skipped("no key of those given writes the block");
    }
    const std::int32_t value = kValueBase + round_;
    const ChangeResult c = SetValueOnce(*card_, *write_key_, block_, value, *last_seen_);
    changed_ = changed_ || c.was_sent;
    if (c.seen) {
        last_seen_ = c.seen;
    }
    if (!c.sent.ok()) {
        // The answer was lost but the read-back shows the value, so the increment and decrement
        // can still be tested although this step fails.
        if (c.outcome == Outcome::kApplied) {
            value_ = value;
        }
        return Failed(ChangeFailure("M1_SetValue " + std::to_string(value), c));
    }
    // The command was accepted, yet the block does not hold the value as a value block.
    if (c.outcome != Outcome::kApplied) {
        return Failed("set " + std::to_string(value) + ", read back " +
                      (c.seen ? HexSpaced(*c.seen) : ResultText(c.read_failure)));
    }
    value_ = value;
    const Answer<std::int32_t> read = card_->ReadValue(block_, *write_key_);
    if (!read.ok()) {
        return Failed("M1_ReadValue: " + ResultText(read));
    }
    if (read.value != value) {
        return Failed("set " + std::to_string(value) + ", M1_ReadValue gives " +
                      std::to_string(read.value));
    }
    return Passed("value " + std::to_string(value) + ", read back as a block and by M1_ReadValue");
}

StepRun SelfTest::MifareValueChange(std::uint8_t mode) {
    const bool up = mode == kIncrement;
    if (const auto why = NoMifareCard()) {
        return Skipped(*why);
    }
    // A value is there just when an earlier step of this round left a known one, so last_seen_ is
    // set as well.
    if (!value_) {
        return Skipped("no value is known to be in the block");
    }
    const std::int32_t operand = up ? kIncrementBy : kDecrementBy;
    // In round 1: 1001 + 250 = 1251 for the increment, then 1251 - 100 = 1151 for the decrement.
    const std::int32_t expected = up ? *value_ + operand : *value_ - operand;
    const std::string what =
        std::string(up ? "increment" : "decrement") + " by " + std::to_string(operand);
    // Access bits grant increment and decrement separately from writing, so the key is chosen anew
    // and may be another than write_key_.
    const KeyPick pick = finder_->For({{block_, up ? Right::kIncrement : Right::kDecrement}});
    if (!pick.key) {
        return Failed((pick.refusal.empty() ? std::string() : pick.refusal + ": ") +
                      ResultText(pick.failure) + "; nothing was sent");
    }
    // The block is named twice, as source and as target, so the result replaces the operand in
    // place.
    const ChangeResult c =
        ValueOnce(*card_, *pick.key, mode, block_, operand, block_, expected, *last_seen_);
    changed_ = changed_ || c.was_sent;
    if (c.seen) {
        last_seen_ = c.seen;
    }
    // A change known not to have happened keeps the old value for the next step, one known to have
    // happened brings the new one, and an unknown outcome leaves none, which makes the next value
    // step skip.
    if (c.outcome != Outcome::kNotApplied) {
        value_.reset();
    }
    if (c.outcome == Outcome::kApplied) {
        value_ = expected;
    }
    if (!c.sent.ok()) {
        return Failed(ChangeFailure(what, c));
    }
    if (c.outcome != Outcome::kApplied) {
        // Works the old value out backwards, because value_ may have been emptied above: 1251 -
        // 250 = 1001 for the increment, 1151 + 100 = 1251 for the decrement.
        return Failed(what + " of " + std::to_string(expected - (up ? operand : -operand)) +
                      " should leave " + std::to_string(expected) + "; read back " +
                      (c.seen ? HexSpaced(*c.seen) : ResultText(c.read_failure)));
    }
    const Answer<std::int32_t> read = card_->ReadValue(block_, *pick.key);
    if (!read.ok()) {
        return Failed("M1_ReadValue: " + ResultText(read));
    }
    if (read.value != expected) {
        return Failed(what + " should leave " + std::to_string(expected) + ", M1_ReadValue gives " +
                      std::to_string(read.value));
    }
    return Passed(what + ": " + std::to_string(expected) +
                  ", read back as a block and by M1_ReadValue");
}

std::string SelfTest::NotRestored(const std::string& why) const {
    return "block " + std::to_string(block_) + " NOT restored (" + why +
           "); its original content: " + HexSpaced(*original_);
}

StepRun SelfTest::MifareRestore() {
    // Nothing was sent to the block, so there is nothing to put back; the reason given is the one
    // that kept the earlier steps from writing.
    if (!changed_) {
        const auto why = NoMifareCard();
        return Skipped(why        ? *why
                       : read_ok_ ? "nothing was written to the block"
                                  : "the block was not read");
    }
    std::optional<KeyChoice> key = write_key_;
    if (!key) {
        const KeyPick pick = finder_->For({{block_, Right::kWrite}});
        if (!pick.key) {
            return Failed(
                NotRestored(pick.refusal.empty() ? ResultText(pick.failure) : pick.refusal));
        }
        key = pick.key;
    }
    // Reads first, since a change whose outcome was unknown may not have reached the block; then
    // no further write is needed.
    const Answer<Block> now = card_->ReadBlock(block_, *key);
    if (now.ok() && now.value == *original_) {
        changed_ = false;
        return Passed("block " + std::to_string(block_) + " holds its original content");
    }
    // If the block cannot be read now, the last content seen serves as the state before the write.
    // It is set because no step writes before a read.
    const Block before = now.ok() ? now.value : *last_seen_;
    const ChangeResult c = WriteOnce(*card_, *key, block_, *original_, before);
    const Answer<Block> back = card_->ReadBlock(block_, *key);
    // The content decides, not the answer to the write. Even when the write reported an error, a
    // block that reads as the original counts as restored, so changed_ is cleared and nothing is
    // listed as left.
    if (back.ok() && back.value == *original_) {
        changed_ = false;
        const std::string done =
            "block " + std::to_string(block_) + " written back and read back as it was";
        return c.sent.ok() ? Passed(done)
                           : Failed(done + ", though " + ChangeFailure("the write", c));
    }
    // changed_ stays true, which makes Run end the rounds and Finish print the original bytes
    // again.
    return Failed(NotRestored(back.ok() ? "it holds " + HexSpaced(back.value)
                                        : "it could not be read back: " + ResultText(back)));
}

// ---- The run

std::vector<StepDef> SelfTest::Steps() {
    // The order is part of the test: a step that puts back follows the ones whose changes it
    // undoes, and the Mifare steps build on each other. The lambdas are called long after this
    // function returns, so they take the loop variables by value.
    std::vector<StepDef> steps;
    const auto add = [&](std::string name, std::function<StepRun()> run,
                         std::function<bool()> needed = nullptr) {
        steps.push_back({std::move(name), std::move(run), std::move(needed)});
    };
    add("version", [this] { return Version(); });
    // The command is an argument of Simple and is sent when the lambda runs, not while the list is
    // built.
    add("buzzer", [this] { return Simple(module_.Beep(kBeepMs, 1), "100 ms, once"); });
    add("led red", [this] { return Simple(module_.SetLeds(kRedLed), "red on, green off"); });
    add("led green", [this] { return Simple(module_.SetLeds(kGreenLed), "green on, red off"); });
    add("leds off", [this] { return Simple(module_.SetLeds(0), "both off"); });
    add("antenna off", [this] { return AntennaOff(); });
    add(
        "antenna on", [this] { return AntennaOn(); }, [this] { return field_off_; });
    for (const std::uint32_t rate : o_.rates) {
        add("line " + std::to_string(rate), [this, rate] { return SwitchRate(rate); });
    }
    if (!o_.rates.empty()) {
        // Needed whenever the rate differs from the start, which includes an unknown rate, 0.
        add(
            "line back to " + std::to_string(start_rate_), [this] { return LineBack(); },
            [this] { return rate_ != start_rate_; });
    }
    for (int i = 0; i < 2; ++i) {
        add(SamName(i) + " power-on", [this, i] { return SamPowerOn(i); });
        add(SamName(i) + " apdu", [this, i] { return SamApdu(i); });
        add(
            SamName(i) + " power-off", [this, i] { return SamPowerOff(i); },
            [this, i] { return sam_powered_[i]; });
    }
    add("contactless activation", [this] { return Activation(); });
    add("mifare authentication", [this] { return MifareAuthentication(); });
    add("mifare read", [this] { return MifareRead(); });
    add("mifare write", [this] { return MifareWrite(); });
    add("mifare value set", [this] { return MifareValueSet(); });
    add("mifare value increment", [this] { return MifareValueChange(kIncrement); });
    add("mifare value decrement", [this] { return MifareValueChange(kDecrement); });
    add(
        "mifare restore", [this] { return MifareRestore(); }, [this] { return changed_; });
    return steps;
}

void SelfTest::StartRound() {
    // Clears what belongs to one round. What spans rounds stays: the version, the rate, the
    // original block with its UID, and the marks for things not yet put back.
    sam_up_ = {};
    card_.reset();
    finder_.reset();
    card_ready_ = false;
    key_.reset();
    write_key_.reset();
    read_ok_ = false;
    last_seen_.reset();
    value_.reset();
}

std::string SelfTest::StopReason() const {
    // The gravest reason comes first, since it also decides whether the steps that put back may
    // still run. An empty text means that the run goes on.
    if (g_urgent != 0) {
        return "interrupted twice: stopped at once";
    }
    if (line_dead_) {
        return "the line died";
    }
    return stop_reason_;
}

bool SelfTest::Stopping() {
    // Signals become a stop reason here and not in the handler, so this has to be called before
    // each step. A failure noted earlier keeps its place as the reason.
    if (g_signal != 0 && stop_reason_.empty()) {
        stop_reason_ = std::string("interrupted (") + SignalName(g_signal) + ")";
    }
    return !StopReason().empty();
}

StepRecord SelfTest::RunStep(const StepDef& step) {
    StepRecord record;
    record.name = step.name;
    const std::string stop = StopReason();
    const bool putting_back = step.needed && step.needed();
    // A run that is stopping still lets a step through if it has something to put back, but not
    // after a second signal or on a dead line. Steps kept out are recorded as skipped, with the
    // reason, so a round that has begun stays complete in the report.
    if (!stop.empty() && (g_urgent != 0 || line_dead_ || !putting_back)) {
        record.verdict = Verdict::kSkip;
        record.detail = stop;
        return record;
    }
    // The count of garbled answers and the frames below must belong to this step alone.
    recorder_.Clear();
    const auto start = std::chrono::steady_clock::now();
    StepRun run = step.run();
    record.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Example: two answers to a step, the first garbled and the repeat good, make a pass into "1
    // of 2 answers came garbled or not at all".
    if (run.verdict == Verdict::kPass && recorder_.garbled() > 0) {
        run = Failed(run.detail + "; but " + std::to_string(recorder_.garbled()) + " of " +
                     std::to_string(recorder_.frames().size()) +
                     " answers came garbled or not at all");
    }
    // Applies whatever the verdict, so the steps that follow, those that put back included, are
    // not sent into a dead line.
    if (recorder_.gone() != Error::kNone) {
        line_dead_ = true;
    }
    if (g_urgent != 0 && run.verdict == Verdict::kFail) {
        run.detail += " (interrupted)";
    }
    record.verdict = run.verdict;
    record.detail = std::move(run.detail);
    // Just failures carry their frames, which keeps a long burn-in from filling memory with those
    // of steps that passed.
    if (record.verdict == Verdict::kFail) {
        record.frames = recorder_.frames();
    }
    // A skipped step did no work, so the moments spent finding that out are not shown as its time.
    if (record.verdict == Verdict::kSkip) {
        record.ms = 0;
    }
    return record;
}

void SelfTest::Show(int round, const StepRecord& step) {
    if (out_.json()) {
        OrderedJson j;
        j["round"] = round;
        j["step"] = step.name;
        j["result"] = VerdictName(step.verdict);
        if (step.verdict != Verdict::kSkip) {
            // Two decimals: 12.3456 becomes 1234.56, is rounded to 1235 and divided back to 12.35.
            j["ms"] = std::round(step.ms * 100) / 100;
        }
        j["detail"] = step.detail;
        if (!step.frames.empty()) {
            OrderedJson frames = OrderedJson::array();
            for (const FrameRecord& f : step.frames) {
                OrderedJson frame;
                frame["tx"] = HexRun(f.command);
                frame["rx"] = HexRun(f.answer);
                if (!f.problem.empty()) {
                    frame["problem"] = f.problem;
                }
                frames.push_back(frame);
            }
            j["frames"] = frames;
        }
        out_.Json(j);
        return;
    }
    const char* word = step.verdict == Verdict::kPass   ? "pass"
                       : step.verdict == Verdict::kFail ? "FAIL"
                                                        : "skip";
    // Stays empty for a skipped step; the fixed width below then prints blanks, so the details
    // still line up.
    char time[32] = "";
    if (step.verdict != Verdict::kSkip) {
        std::snprintf(time, sizeof time, "%8.1f ms", step.ms);
    }
    char head[96];
    std::snprintf(head, sizeof head, "%-4s  %-24s %11s  ", word, step.name.c_str(), time);
    // The detail is appended outside the fixed buffer, as it can be far longer than that.
    out_.Data(head + step.detail);
}

int SelfTest::Run() {
    // Has to live until the report is written, so it covers Finish as well. The session's own
    // handling is back when this function returns.
    DeferredSignals signals(session_.line());
    const auto started = std::chrono::steady_clock::now();
    report_.port = o_.port;
    report_.device = session_.device();
    report_.rate = start_rate_;
    char host[256] = "";
    // The array starts zeroed and one byte less is offered, so the name is terminated even when it
    // is cut short.
    if (gethostname(host, sizeof host - 1) == 0) {
        report_.hostname = host;
    }
    const std::string port_text =
        o_.port + (o_.port != session_.device() ? " (" + session_.device() + ")" : "");
    if (out_.json()) {
        out_.Json({{"selftest", "start"},
                   {"port", o_.port},
                   {"device", session_.device()},
                   {"rate", start_rate_},
                   {"time", LocalTime("%Y-%m-%dT%H:%M:%S")}});
    } else {
        out_.Data("varnok selftest: " + port_text + " at " + RateText(start_rate_) + ", " +
                  LocalTime("%Y-%m-%d %H:%M:%S"));
    }
    const std::vector<StepDef> steps = Steps();
    for (round_ = 1; round_ <= o_.repeat && !Stopping(); ++round_) {
        StartRound();
        RoundRecord round;
        round.number = round_;
        round.timestamp = LocalTime("%Y-%m-%dT%H:%M:%S");
        if (o_.repeat > 1 && !out_.json()) {
            out_.Data("round " + std::to_string(round_) + " of " + std::to_string(o_.repeat));
        }
        for (const StepDef& step : steps) {
            // Called for its effect: a signal that came during the last step becomes a stop reason
            // before RunStep looks for one.
            Stopping();
            StepRecord record = RunStep(step);
            // A stop does not leave the loop: the remaining steps still pass through RunStep,
            // which is how the ones that put back get their turn.
            if (record.verdict == Verdict::kFail && o_.stop_on_failure && stop_reason_.empty()) {
                stop_reason_ = "stopped after a failure (--stop-on-failure)";
            }
            // What could not be put back ends the run: a next round would take the block's
            // changed content, or the wrong rate, for the module's own.
            if (record.verdict == Verdict::kFail && step.needed && step.needed() &&
                stop_reason_.empty()) {
                stop_reason_ = "stopped: " + step.name + " failed";
            }
            Show(round_, record);
            round.steps.push_back(std::move(record));
        }
        report_.rounds.push_back(std::move(round));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return Finish(seconds);
}

int SelfTest::Finish(double seconds) {
    int passed = 0, failed = 0, skipped = 0;
    std::vector<std::string> failed_steps;
    for (const RoundRecord& round : report_.rounds) {
        for (const StepRecord& step : round.steps) {
            passed += step.verdict == Verdict::kPass ? 1 : 0;
            skipped += step.verdict == Verdict::kSkip ? 1 : 0;
            if (step.verdict == Verdict::kFail) {
                ++failed;
                // A step that fails in many rounds is named once, in the order of first failure.
                if (std::find(failed_steps.begin(), failed_steps.end(), step.name) ==
                    failed_steps.end()) {
                    failed_steps.push_back(step.name);
                }
            }
        }
    }
    const std::vector<StepTally> tallies = TallySteps(report_.rounds);

    // What is left as it should not be.
    std::vector<std::string> left;
    if (changed_ && original_) {
        left.push_back(NotRestored("see the restore step") + "; put it back with: varnok mifare " +
                       "write " + std::to_string(block_) + " " + HexRun(*original_));
    }
    // Also covers rate_ being 0, where the module may in truth be at the start rate but nobody
    // could confirm it.
    if (rate_ != start_rate_) {
        left.push_back(rate_ == 0
                           ? "the module's rate is not known: it may be left at another "
                             "rate than " +
                                 RateText(start_rate_) + " (varnok looks for it at every rate)"
                           : "the module is left at " + RateText(rate_) + ", not at " +
                                 RateText(start_rate_) +
                                 " (varnok finds it there; it "
                                 "starts at its own rate again after power-off)");
    }
    if (field_off_) {
        left.push_back("the antenna may be left off (varnok rf on)");
    }
    for (int i = 0; i < 2; ++i) {
        // Entries appear as soon as something may be wrong, not just when it surely is, hence the
        // wording "may be".
        if (sam_powered_[i]) {
            left.push_back(SamName(i) + " may be left powered (varnok power-off " + SamName(i) +
                           ")");
        }
    }
    const std::string block_text = !original_ ? "not read"
                                   : changed_ ? "NOT restored"
                                              : "as it was (" + HexSpaced(*original_) + ")";
    // A signal takes precedence over the other outcomes in the text, though the exit code below is
    // worked out without it.
    const std::string result = g_signal != 0 ? "interrupted"
                               : line_dead_  ? "line died"
                               : failed > 0  ? "failed"
                                             : "passed";

    if (out_.json()) {
        OrderedJson steps_json = OrderedJson::array();
        for (const StepTally& t : tallies) {
            steps_json.push_back({{"step", t.name},
                                  {"passed", t.passed},
                                  {"failed", t.failed},
                                  {"skipped", t.skipped},
                                  {"min_ms", std::round(t.min_ms * 100) / 100},
                                  {"median_ms", std::round(t.median_ms * 100) / 100},
                                  {"max_ms", std::round(t.max_ms * 100) / 100}});
        }
        OrderedJson summary;
        summary["result"] = result;
        summary["rounds"] = report_.rounds.size();
        summary["passed"] = passed;
        summary["failed"] = failed;
        summary["skipped"] = skipped;
        summary["seconds"] = std::round(seconds * 1000) / 1000;
        if (original_) {
            summary["block"] = {
                {"number", block_}, {"restored", !changed_}, {"original", HexRun(*original_)}};
        }
        summary["rate"] = {{"start", start_rate_}, {"now", rate_}};
        if (report_.module_data) {
            summary["module_data"] = HexRun(*report_.module_data);
        }
        summary["left"] = left;
        summary["steps"] = steps_json;
        out_.Json({{"summary", summary}});
    } else {
        if (report_.rounds.size() > 1) {
            out_.Data("");
            char line[160];
            std::snprintf(line, sizeof line, "%-24s %5s %5s %5s %9s %10s %9s", "step", "pass",
                          "fail", "skip", "min ms", "median ms", "max ms");
            out_.Data(line);
            for (const StepTally& t : tallies) {
                std::snprintf(line, sizeof line, "%-24s %5d %5d %5d %9.1f %10.1f %9.1f",
                              t.name.c_str(), t.passed, t.failed, t.skipped, t.min_ms, t.median_ms,
                              t.max_ms);
                out_.Data(line);
            }
        }
        char counts[200];
        std::snprintf(counts, sizeof counts,
                      "%s: %zu round%s, %d steps passed, %d failed, %d skipped, %.2f s",
                      result.c_str(), report_.rounds.size(), report_.rounds.size() == 1 ? "" : "s",
                      passed, failed, skipped, seconds);
        out_.Data(counts);
        if (original_) {
            out_.Data("block " + std::to_string(block_) + ": " + block_text);
        }
        out_.Data("line: " + (rate_ == start_rate_ ? RateText(rate_) + ", as at the start"
                              : rate_ == 0         ? std::string("the module's rate is not known")
                                                   : RateText(rate_) + ", NOT the start rate " +
                                                 RateText(start_rate_)));
        if (report_.module_data) {
            out_.Data("module data: " + HexSpaced(*report_.module_data) + " (" +
                      PrintableAscii(*report_.module_data) + ")");
        }
    }
    for (const std::string& text : left) {
        out_.Error(text);
    }
    // A dead line outranks failed steps, since the failures may be no more than its consequence.
    int code = line_dead_ ? kExitLine : failed > 0 ? kExitRefused : kExitOk;
    // Output is buffered, so a full disk or a reader that went away may show just now. A run that
    // had passed must not end with 0 when its report was lost; a worse code is kept.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        out_.Error("standard output: the report could not be written");
        code = code == kExitOk ? kExitRefused : code;
    }
    // Written whatever the result, also for an interrupted run: RunSelftest raises the signal
    // after this has returned.
    if (!o_.junit.empty()) {
        std::string why;
        if (!WriteOutputFile(o_.junit, JunitXml(report_), &why)) {
            out_.Error("--junit: " + why);
            code = code == kExitOk ? kExitRefused : code;
        }
    }
    if (code != kExitOk && g_signal == 0) {
        std::string names;
        for (const std::string& n : failed_steps) {
            names += (names.empty() ? "" : ", ") + n;
        }
        out_.Error(line_dead_
                       ? "selftest: the line died" + (names.empty() ? "" : " (" + names + ")")
                       : "selftest failed: " + names);
    }
    return code;
}

// "HEX [=> EXPECTED]".
bool ParseSamApdu(Output& out, const std::string& option, const std::string& text, Bytes* apdu,
                  std::optional<Expectation>* expect) {
    // Without an arrow npos makes the substr below take the whole text, and `expect` is left as
    // the caller set it: empty, which means the default check in SamApdu.
    const std::size_t arrow = text.find("=>");
    const std::string hex = text.substr(0, arrow);
    std::string why;
    const auto bytes = ParseHex(hex, &why);
    // An empty APDU is refused with the same message as one that is too long, showing its count of
    // 0.
    if (!bytes || bytes->empty() || bytes->size() > kMaxApduCommand) {
        out.Error(option + ": " +
                  (bytes ? std::to_string(bytes->size()) + " bytes; an APDU has 1 to 264" : why));
        return false;
    }
    *apdu = *bytes;
    if (arrow != std::string::npos) {
        auto parsed = ParseExpectation(text.substr(arrow + 2), &why);
        if (!parsed) {
            out.Error(option + ": " + why);
            return false;
        }
        *expect = std::move(parsed);
    }
    return true;
}

}  // namespace

void AddSelftestCommand(CLI::App& app, CommandLine& line) {
    // Shared by the two actions below, which run after this function has returned; `o` is just a
    // short name for use while the options are declared.
    auto options = std::make_shared<SelftestOptions>();
    SelftestOptions& o = *options;
    auto* c = app.add_subcommand(
        "selftest",
        "the module's bench test: version, buzzer, LEDs, antenna, the line at each rate, both "
        "SAM slots, the contactless card and, on a Mifare Classic card, authentication, read, "
        "write and value operations on a test block, which is then written back as it was. One "
        "line a step with its result and time; exit 0 when every step passed, 1 when one failed, "
        "3 when the line died");
    c->add_option("--rates", o.rates_text,
                  "the rates to check the line at, in turn, then back to the start rate: "
                  "all (9600,19200,38400,57600,115200), none, or a list such as 9600,115200")
        ->capture_default_str();
    c->add_option("--sam1", o.sam_text[0], "what sam1 holds: any, t0, t1 or none (skipped)")
        ->check(CLI::IsMember({"any", "t0", "t1", "none"}))
        ->capture_default_str();
    c->add_option("--sam2", o.sam_text[1], "what sam2 holds: any, t0, t1 or none (skipped)")
        ->check(CLI::IsMember({"any", "t0", "t1", "none"}))
        ->capture_default_str();
    c->add_option("--sam1-apdu", o.sam_apdu_text[0],
                  "the APDU for sam1 and what it should answer, \"HEX => EXPECTED\" as in "
                  "scripts; default: SELECT of the master file (00 A4 00 00 02 3F 00) answered "
                  "90 00 or 61 ??");
    c->add_option("--sam2-apdu", o.sam_apdu_text[1], "the same for sam2");
    c->add_option("--card", o.card,
                  "what is in the field: mifare1k, mifare4k, typea, typeb, any, or none (the "
                  "field must be empty; no card steps)")
        ->check(CLI::IsMember({"mifare1k", "mifare4k", "typea", "typeb", "any", "none"}))
        ->capture_default_str();
    c->add_option("--block", o.block,
                  "the Mifare data block to test (written, then restored); default: the first "
                  "block of the card's last sector (60 on a 1K card)")
        ->check(CLI::Range(1, 255));
    c->add_option("--key", o.key_a, "key A, 12 hex digits (default FF FF FF FF FF FF)");
    c->add_option("--key-b", o.key_b, "key B, 12 hex digits");
    c->add_option("--repeat", o.repeat,
                  "rounds (burn-in); the end sums up each step: passes, failures, min/median/max "
                  "time")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    c->add_flag("--stop-on-failure", o.stop_on_failure,
                "stop at the first failed step (the module and the card are still put back)");
    c->add_option("--junit", o.junit,
                  "write a JUnit XML report to FILE: one testsuite a round, one testcase a step");
    c->add_flag("--module-id", o.module_id,
                "name the module in the report: its 16 bytes of module data (GetDvcInfo)");
    c->callback([&line, options] {
        // The port is taken when the check runs, as the global options may not have been read yet
        // when the command is declared.
        line.action.check = [&line, options](Output& out) {
            options->port = line.global.port;
            return CheckSelftest(out, *options);
        };
        line.action.with_module = [options](Session& s, Output& out) {
            return RunSelftest(s, out, *options);
        };
    });
}

int CheckSelftest(Output& out, SelftestOptions& o) {
    // Starts from nothing, so a second call would not add the rates twice.
    o.rates.clear();
    if (o.rates_text == "all") {
        o.rates.assign(kLineRates.begin(), kLineRates.end());
    } else if (o.rates_text != "none") {
        std::size_t at = 0;
        // The <= gives an empty word after a trailing comma its turn too, so it is checked instead
        // of overlooked. For "9600,115200" the words start at 0 and 5, and `at` then becomes 12,
        // beyond the size of 11.
        while (at <= o.rates_text.size()) {
            const std::size_t comma = std::min(o.rates_text.find(',', at), o.rates_text.size());
            const std::string word = o.rates_text.substr(at, comma - at);
            const auto rate = ParseNumber(word, 115200);
            if (!rate || BaudIndexOf(*rate) < 0) {
                out.Error("--rates: '" + word +
                          "' is not a rate (9600, 19200, 38400, 57600, 115200; or all, none)");
                return kExitUsage;
            }
            o.rates.push_back(*rate);
            at = comma + 1;
        }
    }
    for (int i = 0; i < 2; ++i) {
        const std::string& s = o.sam_text[i];
        o.sam[i] = s == "t0"     ? SamExpected::kT0
                   : s == "t1"   ? SamExpected::kT1
                   : s == "none" ? SamExpected::kNone
                                 : SamExpected::kAny;
        // The defaults go in first; ParseSamApdu replaces them just when an option was given and
        // is well formed.
        o.sam_expect[i].reset();
        o.sam_apdu[i].assign(std::begin(kSelectMasterFile), std::end(kSelectMasterFile));
        if (!o.sam_apdu_text[i].empty() &&
            !ParseSamApdu(out, "--sam" + std::to_string(i + 1) + "-apdu", o.sam_apdu_text[i],
                          &o.sam_apdu[i], &o.sam_expect[i])) {
            return kExitUsage;
        }
    }
    std::string why;
    // Parsed here for the error message alone. The constructor of SelfTest parses the key again
    // and relies on this check.
    if (!o.key_a.empty() && !ParseKey(o.key_a, &why)) {
        out.Error("--key: " + why);
        return kExitUsage;
    }
    if (!o.key_b.empty() && !ParseKey(o.key_b, &why)) {
        out.Error("--key-b: " + why);
        return kExitUsage;
    }
    // The test overwrites the block with a pattern, which in a trailer would replace the keys and
    // access bits of the sector.
    if (o.block != 0 && IsTrailer(o.block)) {
        out.Error("--block " + std::to_string(o.block) +
                  ": a sector trailer (keys and access bits), not a data block");
        return kExitUsage;
    }
    // Known without a card, because --card names the size: a 1K card ends at block 63. For the
    // other kinds the authentication step compares the block with the card found.
    if (o.block >= 64 && o.card == "mifare1k") {
        out.Error("--block " + std::to_string(o.block) + ": beyond a 1K card (64 blocks)");
        return kExitUsage;
    }
    if (!o.junit.empty()) {
        if (o.junit == "-") {
            out.Error("--junit: give a file (standard output carries the step lines)");
            return kExitUsage;
        }
        if (!CheckOutputFile(o.junit, &why)) {
            out.Error("--junit: " + why);
            return kExitUsage;
        }
    }
    return kExitOk;
}

int RunSelftest(Session& s, Output& out, const SelftestOptions& options) {
    // Covers a signal that arrived before the run's own handlers are in place, while the session's
    // were in charge. Nothing has been changed yet, so there is nothing to put back.
    if (StopOnSignal::Stopping()) {
        out.Error("selftest: stopped before its first step; nothing was sent");
        return kExitLine;
    }
    SelfTest test(s, out, options);
    const int code = test.Run();
    if (g_signal != 0) {
        // Ended by the signal, as a shell loop expects of an interrupted command; the device's
        // settings are put back first.
        const int signal = g_signal;
        // Must come before the signal is raised: its default action ends the process at once,
        // without running destructors, so the session would not be closed otherwise.
        s.Close(out);
        // The default action is set first because raise would otherwise call whatever handler the
        // session had installed.
        std::signal(signal, SIG_DFL);
        raise(signal);
    }
    return code;
}

}  // namespace varnok::cli
