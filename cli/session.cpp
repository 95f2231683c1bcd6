/*
 * Opens the named port, finds the module on it and builds the layers a command runs through:
 * serial line, line transport, tracing transport and Module. Session::Open takes these steps in
 * order and gives up at the first failure with a message and an exit status. Once it has
 * succeeded, commands run through the Module, and their Result is turned into a text and an exit
 * status here. The signal handler, the tracing transport and the text functions share file-level
 * state: the line to cancel, the signal that came and the port's description. That state describes
 * one session at a time.
 */
#include "session.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frame_decode.h"
#include "hex.h"
#include "port_holder.h"
#include "status_text.h"
#include "varnok_link.h"
#include "varnok_ports.h"
#include "varnok_text.h"

namespace varnok::cli {

namespace {

// The command's two bytes follow STX and the two LEN bytes, so a frame shorter than 5 bytes has
// none to look up. 02 00 04 32 24 is looked up as 32 24; a pair that FindCommand does not know is
// shown by its hex bytes.
std::string CommandCaption(std::span<const std::uint8_t> command) {
    if (command.size() < 5) {
        return "command";
    }
    const CommandTraits* traits = FindCommand(command[3], command[4]);
    return traits != nullptr ? traits->name
                             : "command " + HexByte(command[3]) + " " + HexByte(command[4]);
}

// The stamp of a trace line: local time to the millisecond.
std::string Now() {
    return text::LogTimeStampMs(std::chrono::system_clock::now());
}

// Shows each exchange as the bench program's log shows its frames, so that `varnok decode` reads
// it, each followed by what it came to (bench_log.h):
//
//   26-12-17  11:12:21.978 TX:02 00 04 32 24 00 00 16 03
//   26-12-17  11:12:21.982 RX:02 00 02 E2 01 E3 03
//   26-12-17  11:12:21.982    Active_ICCard: failure: E2 01: no card in the field
class TracingTransport final : public Transport {
public:
    // A null `out` only silences the trace. The wrapper is in the path without --verbose too,
    // because its Exchange is what holds commands back after a stop signal.
    TracingTransport(Transport& inner, Output* out) : inner_(&inner), out_(out) {}
    ~TracingTransport() = default;

    bool Ready() const override { return inner_->Ready(); }
    Received Exchange(std::span<const std::uint8_t> command,
                      std::span<std::uint8_t, kFrameSize> answer,
                      const ExchangeTiming& timing) override {
        // Checked ahead of the trace, so a command held back here leaves no TX line.
        if (StopOnSignal::Stopping()) {
            return {Error::kCancelled, 0, 0, false};  // stopped: nothing more goes out
        }
        if (out_ != nullptr) {
            out_->Trace(text::LogFrameLine(Now(), "TX", command));
        }
        const Received received = inner_->Exchange(command, answer, timing);
        if (out_ != nullptr) {
            // What came, a cut-off answer's bytes too.
            const std::size_t shown = std::min(received.length, answer.size());
            // One stamp serves the RX line and its result line, so both carry the same time.
            const std::string stamp = Now();
            out_->Trace(text::LogFrameLine(stamp, "RX", answer.first(shown)));
            out_->Trace(stamp + "    " + ExchangeResult(command, received, answer.first(shown)));
        }
        return received;
    }

private:
    Transport* inner_;
    Output* out_;
};

std::atomic<SerialLine*> g_signal_line{nullptr};
volatile sig_atomic_t g_stopping = 0;  // the signal that stopped the run; 0: none yet
// Where the terminal's echo of ^C stands: standard error, else standard output, when a terminal.
volatile sig_atomic_t g_echo_fd = -1;

// Keeps the number of the first signal: a SIGTERM after a SIGINT still counts as SIGINT. Cancel,
// however, is called for every signal, not just the first.
void OnStopSignal(int signal) {
    if (g_stopping == 0) {
        g_stopping = signal;
        // The terminal has echoed ^C where the cursor was: what comes next (a message, the
        // shell's prompt) starts on a line of its own.
        if (signal == SIGINT && g_echo_fd >= 0) {
            // write may change errno, and the handler can interrupt code that has yet to read it.
            const int saved = errno;
            (void)!write(g_echo_fd, "\n", 1);
            errno = saved;
        }
    }
    if (SerialLine* line = g_signal_line.load()) {
        line->Cancel();
    }
}

// "COM1 -> /dev/ttyS0 at 57600 bit/s": where the session's module is, for line failures.
std::string g_place;

}  // namespace

Error JudgeExchange(const Received& received, std::span<const std::uint8_t> answer) {
    if (received.error != Error::kNone) {
        return received.error;
    }
    if (received.noise != 0) {
        return Error::kNoise;
    }
    return CheckFrame(answer);
}

std::string ExchangeResult(std::span<const std::uint8_t> command, const Received& received,
                           std::span<const std::uint8_t> answer) {
    const std::string caption = CommandCaption(command) + ": ";
    // kCancelled alone does not prove that a signal came, so the signal is named only when one is
    // on record.
    if (received.error == Error::kCancelled && StopOnSignal::Stopping()) {
        return caption + "failure: stopped by " + StopOnSignal::SignalName();
    }
    const Error error = JudgeExchange(received, answer);
    if (error != Error::kNone) {
        return caption + "failure: " + std::string(ErrorText(error));
    }
    // CheckFrame has passed by now, so LEN is at least 2 and both status bytes exist. E2 01
    // becomes 0xE201; a whole frame with a status other than 0 is still a failure.
    const auto status = static_cast<std::uint16_t>(answer[3] << 8 | answer[4]);
    return caption + (status == 0 ? "success" : "failure: " + ModuleStatusText(status));
}

std::string PortChain(const std::string& port, const std::string& device) {
    std::string chain = port;
    if (device != port) {
        chain += " -> " + device;
    }
    char resolved[PATH_MAX];
    // When realpath cannot resolve the device, for instance because it does not exist, the chain
    // ends with the last name known. A device that resolves to itself adds nothing.
    if (realpath(device.c_str(), resolved) != nullptr && device != resolved) {
        chain += " -> " + std::string(resolved);
    }
    return chain;
}

std::string DefaultPort() {
    const char* port = std::getenv("VARNOK_PORT");
    // A VARNOK_PORT that is set but empty counts as not set.
    return port != nullptr && *port != '\0' ? port : "COM1";
}

std::optional<std::string> ResolvePort(const std::string& port, std::string* error) {
    if (port.empty()) {
        *error = "--port: empty";
        return std::nullopt;
    }
    return PortDevice(port, error);
}

// Declared from the bottom up: each layer from `transport` to `module` is built on the one before
// it, so the upper ones must be released first.
struct Session::Parts {
    std::string device;
    std::unique_ptr<SerialLine> line;
    std::unique_ptr<LineTransport> transport;
    std::unique_ptr<TracingTransport> tracing;
    std::unique_ptr<Module> module;
    std::unique_ptr<StopOnSignal> stop;
};

Session::Session() : parts_(std::make_unique<Parts>()) {}

Session::~Session() {
    // The guard goes last: a signal until then still lets the line be closed properly.
    parts_->module.reset();
    parts_->tracing.reset();
    parts_->transport.reset();
    parts_->line.reset();
}

std::unique_ptr<Session> Session::Open(const GlobalOptions& options, Output& out, int* exit_code) {
    std::string why;
    const auto device = ResolvePort(options.port, &why);
    if (!device) {
        out.Error("cannot open the port: " + why);
        *exit_code = kExitLine;
        return nullptr;
    }
    const std::string port_text = PortChain(options.port, *device);
    // The line's texts begin with the device; the message names it once.
    const auto without_device = [&](const std::string& text) {
        // Turns "/dev/ttyS0: some reason" into "some reason"; a text without that prefix stays as
        // it is.
        const std::string prefix = *device + ": ";
        return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
    };
    // With rate 0 the line still needs a rate to open at, so it takes the first one of the search.
    // FindModule gets the 0 itself further down and so knows that it has to look.
    const std::uint32_t first_rate = options.rate != 0 ? options.rate : kSearchRates[0];
    LineError error = LineError::kNone;
    std::string reason;
    auto line = SerialLine::Open(device->c_str(), first_rate, &error, &reason);
    if (!line) {
        std::string text = "cannot open " + port_text + ": ";
        if (error == LineError::kBusy) {
            const auto holder = PortHolder(*device);
            text += "device busy: in use by " + holder.value_or("another program");
        } else {
            text += reason.empty() ? std::string(LineErrorText(error)) : without_device(reason);
        }
        if (error == LineError::kAccess) {
            text +=
                "; add the user to the dialout group (sudo usermod -aG dialout $USER) and log "
                "in again";
        }
        out.Error(text);
        *exit_code = error == LineError::kSettings ? kExitUsage : kExitLine;
        return nullptr;
    }
    // The constructor is private, which std::make_unique cannot reach. From here on an early
    // return destroys the session and with it the line.
    std::unique_ptr<Session> session(new Session());
    Parts& p = *session->parts_;
    p.device = *device;
    p.line = std::move(line);
    // Must be in place before FindModule, so that ^C during the search cancels the line and Open
    // returns through its normal failure path.
    p.stop = std::make_unique<StopOnSignal>(*p.line);
    const std::chrono::milliseconds timeout{options.timeout_ms};
    LinkOptions link_options;
    // The user's timeout can lengthen this limit but not push it below the default command
    // deadline of 1000 ms: 200 gives 1000, 5000 gives 5000.
    link_options.sync_limit = std::max(timeout, Deadlines{}.command);
    p.transport = std::make_unique<LineTransport>(*p.line, link_options);

    OpenOptions how;
    how.rate = options.rate;
    // Runs on the bare line transport, as the tracing one does not exist yet: the frames of the
    // search do not show up in the --verbose trace.
    const OpenReport found = FindModule(*p.transport, how);
    if (found.error != Error::kNone) {
        std::string text = "cannot use " + port_text + ": ";
        if (found.error == Error::kCancelled && StopOnSignal::Stopping()) {
            text += std::string("stopped by ") + StopOnSignal::SignalName();
        } else {
            text += without_device(found.reason);
            if (found.other_rate != 0) {
                text += " (give --rate " + std::to_string(found.other_rate) + ")";
            } else if (found.error == Error::kOutOfStep) {
                text += "; is the module on this port and powered?";
            }
        }
        out.Error(text);
        // Stopped while it looked for the module: nothing was done.
        *exit_code = found.error == Error::kCancelled && StopOnSignal::Stopping()
                         ? StopOnSignal::ExitStatus()
                         : kExitLine;
        return nullptr;
    }
    if (options.verbose) {
        std::string text = "varnok: " + port_text + ": the module answers at " +
                           std::to_string(found.rate) + " bit/s";
        if (options.rate == 0 && found.rate != kSearchRates[0]) {
            text += " (looked for from " + std::to_string(kSearchRates[0]) + " bit/s on)";
        }
        char took[64];
        // The count is in microseconds: 12345 prints as 12.3 ms.
        std::snprintf(took, sizeof took, "; in step after %.1f ms",
                      static_cast<double>(found.sync.took.count()) / 1000.0);
        text += took;
        if (found.sync.dropped > 0) {
            text += ", " + std::to_string(found.sync.dropped) + " bytes of earlier answers dropped";
        }
        out.Trace(text);
    }
    // Set only once the module has answered. The failure messages above name the port themselves;
    // ResultText uses this for failures that come later.
    g_place = port_text + " at " + std::to_string(found.rate) + " bit/s";
    p.tracing = std::make_unique<TracingTransport>(*p.transport, options.verbose ? &out : nullptr);
    Deadlines deadlines;
    // Only the card deadline follows the user's timeout; module control, the Mifare commands and
    // the search margin keep their defaults.
    deadlines.card = timeout;
    p.module = std::make_unique<Module>(*p.tracing, deadlines);
    *exit_code = kExitOk;
    return session;
}

int Session::Close(Output& out) {
    if (!parts_->line) {
        return kExitOk;
    }
    const LineError error = parts_->line->Close();
    if (error != LineError::kNone) {
        out.Error(std::string("closing the port: ") + parts_->line->ErrorText());
        return kExitLine;
    }
    return kExitOk;
}

// Like the accessors below, relies on Open having filled every part before it hands a session out.
Module& Session::module() {
    return *parts_->module;
}

SerialLine& Session::line() {
    return *parts_->line;
}

const std::string& Session::device() const {
    return parts_->device;
}

// A Module built on this transport gets the trace and the stop check as well.
Transport& Session::transport() {
    return *parts_->tracing;
}

// Exchanges made directly on this one bypass both the trace and the stop check of the tracing
// transport.
LineTransport& Session::link() {
    return *parts_->transport;
}

int ExitCodeOf(const Result& result) {
    switch (ClassOf(result.error)) {
        case ErrorClass::kSuccess:
            return kExitOk;
        case ErrorClass::kRefusal:
            return kExitRefused;
        case ErrorClass::kInput:
            return kExitUsage;
        case ErrorClass::kMalformed:
            // The module's answer is of no use, as if the line had garbled it: no card's word.
        case ErrorClass::kAnswerLost:
        case ErrorClass::kLineFailure:
        case ErrorClass::kCancelled:
            break;
    }
    return kExitLine;
}

std::string ResultText(const Result& result) {
    // The module's own refusal returns at once: the line worked, so neither the port nor a doubt
    // about the command's fate is added.
    if (result.error == Error::kModule) {
        return ModuleStatusText(result.status);
    }
    std::string text(ErrorText(result.error));
    if (result.error == Error::kCancelled && StopOnSignal::Stopping()) {
        return std::string("stopped by ") + StopOnSignal::SignalName();
    }
    // Goes by the exit status, so a malformed answer names the port too. Before a session has
    // opened, g_place is empty and nothing is added.
    if (ExitCodeOf(result) == kExitLine && !g_place.empty()) {
        text += " (" + g_place + ")";
    }
    if (result.error == Error::kNoAnswer || result.error == Error::kCutOff) {
        // The module answered when the line was opened: it had the command.
        text += "; whether the module carried the command out is not known";
    }
    return text;
}

int Fail(Output& out, const std::string& what, const Result& result) {
    out.Error(what + ": " + ResultText(result));
    return ExitCodeOf(result);
}

// Everything the handler reads is set before the handler is installed. Clearing g_stopping also
// forgets a stop that an earlier guard recorded.
StopOnSignal::StopOnSignal(SerialLine& line) {
    g_stopping = 0;
    // Worked out here so that the handler only has to write. With standard error sent to a file,
    // standard output is used if it is a terminal; -1 means no newline is written.
    g_echo_fd = isatty(STDERR_FILENO) == 1   ? STDERR_FILENO
                : isatty(STDOUT_FILENO) == 1 ? STDOUT_FILENO
                                             : -1;
    g_signal_line.store(&line);
    // sa_flags stays 0, so SA_RESTART is not set and a blocking read is interrupted with EINTR
    // instead of being resumed.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Puts back the default action, not a handler set before the guard, so guards must not overlap.
// g_stopping keeps its value: Stopping and ExitStatus still tell of the stop afterwards.
StopOnSignal::~StopOnSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    g_signal_line.store(nullptr);
}

bool StopOnSignal::Stopping() {
    return g_stopping != 0;
}

// Meaningful only when Stopping() is true; without a signal it would give 128.
int StopOnSignal::ExitStatus() {
    return 128 + g_stopping;
}

const char* StopOnSignal::SignalName() {
    return g_stopping == SIGINT ? "SIGINT" : g_stopping == SIGTERM ? "SIGTERM" : "a signal";
}

}  // namespace varnok::cli
