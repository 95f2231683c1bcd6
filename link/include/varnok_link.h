// varnok_link: the driver core on a serial line. LineTransport is the framed transport of
// varnok_core.h over a SerialLine of varnok_serial.h; ModuleLink opens a line by path, finds the
// module's rate where none is given, and holds the line, the transport and a Module together,
// which is what a host of one module needs.
//
// The frames carry no sequence number: an answer that comes after its command was given up looks
// exactly like the next command's answer. The module handles commands strictly in order, so a
// line is brought back in step by a request whose answer is recognised:
//
//   host  ── 31 11 (version request) ──────────────────────────────────────>
//   module <── [stray answers of earlier commands] ── [version answer] ──── quiet ──> in step
//
// every byte before the version answer is dropped. When a version request of an earlier host (a
// process killed during its own resynchronisation or its `info`) may still be unanswered, its
// answer comes first and ours right behind it: then the line must also stay quiet for a version
// answer's wire time plus a margin before it counts in step, and a second version answer in that
// time is dropped as well. Our own version requests that are still unanswered (a GetVersion past
// its deadline, an attempt that gave up, a look at the rate before another was tried) are
// counted: the line is in step after as many version answers as we have requests on their way,
// since a slow module answers two of them a processing time apart. Nothing is waited for longer
// than the limit (the longest a stray answer's command may take): when by then fewer answers
// came, the ones missing were lost and the last one heard was ours; when none came, the line is
// out of step, the command is not sent (kOutOfStep), and the next command tries again.
//
// How an exchange runs:
//   1. When the line is not known to be in step (at its open, after an answer that did not come
//      whole: no answer, cut off, noise, a broken frame; after a failed write or a cancel), it is
//      brought back in step first.
//   2. Unread input is dropped; the command frame is written and drained.
//   3. The answer frame is read as soon as its last byte is in (ReceiveFrame), its first byte
//      due by the command's deadline.
#ifndef VARNOK_LINK_H
#define VARNOK_LINK_H

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "varnok_core.h"
#include "varnok_serial.h"

namespace varnok {

struct LinkOptions {
    // How long bringing the line in step waits for the answer to its version request: the
    // longest a command may take whose late answer comes ahead of it. Default 5 s, a card
    // command's deadline.
    std::chrono::milliseconds sync_limit{5000};
    // Beyond a version answer's wire time, how long the line must stay quiet after it when an
    // earlier version request may still be answered (at open). Default 50 ms: the module's
    // processing, a USB adapter's 16 ms latency timer, a scheduling delay.
    std::chrono::milliseconds sync_quiet_margin{50};
};

// What bringing a line in step came to.
struct SyncReport {
    Error error = Error::kNone;  // kNone: in step; kOutOfStep: no version answer within the
                                 // limit; or the line's error: kHangUp, kIo, kCancelled
    std::size_t dropped = 0;     // bytes dropped before the line came in step (late answers,
                                 // noise), the version answers not ours included
    int stray_versions = 0;      // version answers ahead of ours (an earlier host's, or an
                                 // earlier request of ours that had gone unanswered)
    std::chrono::microseconds took{0};
};

class LineTransport final : public Transport {
public:
    explicit LineTransport(SerialLine& line, LinkOptions options = {}) noexcept;
    ~LineTransport() = default;

    Received Exchange(std::span<const std::uint8_t> command,
                      std::span<std::uint8_t, kFrameSize> answer,
                      const ExchangeTiming& timing) override;

    // Brings the line in step now, waiting up to `limit` (the options' sync_limit unless given):
    // sends the version request and drops every byte until its answer has come whole (after
    // the answers to our earlier version requests at this rate that are still unanswered), and,
    // where an earlier host's version request may still be answered, until the line has stayed
    // quiet after it. Blocks for the exchange (about 10 ms at
    // 57600 bit/s, plus the quiet spell at open), for the late answers ahead of it, at most `limit`
    // plus the quiet spell. Allocates nothing.
    SyncReport Synchronise(std::chrono::milliseconds limit = std::chrono::milliseconds{0});
    // False at the open and after an exchange whose answer did not come whole, until the next
    // Synchronise (which the next Exchange runs) succeeds.
    bool in_step() const { return in_step_; }
    // The last Synchronise, whether the host or an exchange ran it.
    const SyncReport& last_sync() const { return last_sync_; }
    const LinkOptions& options() const { return options_; }
    void set_options(const LinkOptions& options) { options_ = options; }

    SerialLine& line() { return *line_; }

private:
    // A version request of ours that has not been answered, at the rate it went out at.
    struct PendingVersion {
        std::uint32_t rate = 0;
        SerialLine::Clock::time_point sent{};
    };
    std::size_t PendingCount(std::uint32_t rate) const;
    void RememberPending(std::uint32_t rate, SerialLine::Clock::time_point sent);
    // Stops waiting for requests sent before `oldest`.
    void ForgetPendingBefore(SerialLine::Clock::time_point oldest);
    // The exchange of `command`, sent at `sent`, got no answer whole (`nothing_came`: not a
    // byte of one).
    void Unanswered(std::span<const std::uint8_t> command, SerialLine::Clock::time_point sent,
                    bool nothing_came);

    SerialLine* line_;
    LinkOptions options_;
    bool in_step_ = false;
    // A version answer may come that is not to a request of ours we wait for: an earlier host's
    // (at the open), or one of ours no longer waited for. Then our own answer must be followed
    // by a quiet spell.
    bool strangers_ = true;
    // Our version requests that have not been answered (sent within sync_limit): the module
    // answers in order, so bringing the line in step at a rate waits for as many version
    // answers as there are of ours at that rate (a slow module answers two of them a
    // processing time apart), or, at the limit, takes the last one heard for ours.
    std::array<PendingVersion, 16> pending_{};
    std::size_t pending_count_ = 0;
    SyncReport last_sync_;
    Frame scratch_{};  // where what is dropped is read
};

// The core's error for a line error.
Error ErrorOf(LineError error);

// The rates a module is looked for at when none is given: its power-on rate first.
inline constexpr std::uint32_t kSearchRates[] = {57600, 115200, 38400, 19200, 9600};

// How ModuleLink::Open went.
struct OpenReport {
    LineError line_error = LineError::kNone;  // the device did not open (kNone: it did)
    Error error = Error::kNone;  // kNone: a module answered and the line is in step; else why not
    std::uint32_t rate = 0;      // the rate the module answered at (0: none)
    // With a rate given and no answer there: a rate at which a module does answer (0: none).
    std::uint32_t other_rate = 0;
    SyncReport sync;     // the synchronisation that succeeded, or the last one tried
    std::string reason;  // what went wrong, for a message: "/dev/ttyUSB0: Permission denied",
                         // "/dev/ttyUSB0: no module answers at 57600 bit/s (one answers at
                         // 115200 bit/s)"
};

// How ModuleLink::Open looks for the module.
struct OpenOptions {
    // 0: look for it at each of kSearchRates in turn; else only at this rate.
    std::uint32_t rate = 0;
    // How long a rate of the search waits for the version answer before the next rate is
    // tried; the limit of every attempt when `patient` is false. Default 250 ms.
    std::chrono::milliseconds probe_wait{250};
    // True: when no rate answered within probe_wait, the module may be busy with a late answer
    // of an earlier host: the rate given (or the first of the search) gets the full sync_limit.
    bool patient = true;
    // With a rate given and no answer there, try the other rates (probe_wait each) to say
    // whether a module answers at one of them; the line is left at the rate given.
    bool tell_other_rates = true;
};

// Brings the line of `transport` in step with the module on it (LineTransport::Synchronise),
// looking for the module's rate as `how` says (the line is left at the rate that answered, or at
// the first one tried); what happened in the report, whose reason names the line's path. Blocks
// for about 70 ms at 57600 bit/s when the module answers at once; with no module, for each rate
// tried its probe_wait, and the transport's sync_limit once when patient.
OpenReport FindModule(LineTransport& transport, const OpenOptions& how);

// One module on one line.
class ModuleLink {
public:
    // Opens `path` and brings the line in step with the module there (FindModule). Null when
    // the device does not open or no module answers, with what happened in `report` (may be
    // null). Blocks as FindModule does.
    static std::unique_ptr<ModuleLink> Open(const std::string& path, const OpenOptions& how,
                                            OpenReport* report, Deadlines deadlines = {},
                                            LinkOptions options = {});

    Module& module() { return module_; }
    SerialLine& line() { return *line_; }
    LineTransport& transport() { return transport_; }

private:
    ModuleLink(std::unique_ptr<SerialLine> line, Deadlines deadlines, LinkOptions options);
    std::unique_ptr<SerialLine> line_;
    LineTransport transport_;
    Module module_;
};

}  // namespace varnok

#endif  // VARNOK_LINK_H
