#include "session.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "bench_log.h"
#include "hex.h"
#include "status_text.h"
#include "varnok_link.h"
#include "varnok_uart.h"

namespace varnok::cli {

namespace {

constexpr const char* kById = "/dev/serial/by-id";

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ByIdNames() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(kById)) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

// Shows each exchange as the bench program's log shows it, so that `varnok decode` reads it.
class TracingTransport final : public Transport {
public:
    TracingTransport(Transport& inner, Output* out) : inner_(&inner), out_(out) {}
    ~TracingTransport() = default;

    bool Ready() const override { return inner_->Ready(); }
    Received Exchange(std::span<const std::uint8_t> command,
                      std::span<std::uint8_t, kFrameSize> answer,
                      const ExchangeTiming& timing) override {
        if (out_ != nullptr) {
            out_->Trace(NowStamp() + " TX:" + HexSpaced(command) + " ");
        }
        const Received received = inner_->Exchange(command, answer, timing);
        if (out_ != nullptr) {
            const std::size_t shown = received.framed ? received.length : 0;
            out_->Trace(NowStamp() + " RX:" + HexSpaced(answer.first(shown)) + " ");
            if (received.error != Error::kNone) {
                out_->Trace("varnok: " + std::string(ErrorText(received.error)));
            }
        }
        return received;
    }

private:
    Transport* inner_;
    Output* out_;
};

std::atomic<SerialLine*> g_signal_line{nullptr};
volatile sig_atomic_t g_stopping = 0;

void OnStopSignal(int) {
    g_stopping = 1;
    if (SerialLine* line = g_signal_line.load()) {
        line->Cancel();
    }
}

}  // namespace

std::string DefaultPort() {
    const char* port = std::getenv("VARNOK_PORT");
    return port != nullptr && *port != '\0' ? port : "COM1";
}

std::optional<std::string> ResolvePort(const std::string& port, std::string* error) {
    if (port.empty()) {
        *error = "--port: empty";
        return std::nullopt;
    }
    if (port.size() > 3 && (port[0] == 'C' || port[0] == 'c') &&
        (port[1] == 'O' || port[1] == 'o') && (port[2] == 'M' || port[2] == 'm')) {
        const std::string number = port.substr(3);
        if (number.find_first_not_of("0123456789") == std::string::npos && number.size() <= 5) {
            const long n = std::strtol(number.c_str(), nullptr, 10);
            if (n <= 65535) {
                char path[4096];
                const std::int32_t length =
                    UartDevicePath(static_cast<std::uint16_t>(n), path, sizeof path);
                if (length < 0) {
                    *error = port + ": " + UartLastErrorText();
                    return std::nullopt;
                }
                return std::string(path, static_cast<std::size_t>(length));
            }
        }
    }
    if (port.find('/') != std::string::npos) {
        return port;
    }
    if (Exists(std::string(kById) + "/" + port)) {
        return std::string(kById) + "/" + port;
    }
    if (Exists("/dev/" + port)) {
        return "/dev/" + port;
    }
    std::vector<std::string> matches;
    for (const std::string& name : ByIdNames()) {
        if (name.find(port) != std::string::npos) {
            matches.push_back(name);
        }
    }
    if (matches.size() == 1) {
        return std::string(kById) + "/" + matches[0];
    }
    if (matches.empty()) {
        *error = port +
                 ": no such port (COM<n>, a device path, or a name that `varnok ports` "
                 "lists)";
    } else {
        *error = port + ": names " + std::to_string(matches.size()) + " ports:";
        for (const std::string& m : matches) {
            *error += " " + m;
        }
    }
    return std::nullopt;
}

struct Session::Parts {
    std::string device;
    std::unique_ptr<SerialLine> line;
    std::unique_ptr<LineTransport> transport;
    std::unique_ptr<TracingTransport> tracing;
    std::unique_ptr<Module> module;
};

Session::Session() : parts_(std::make_unique<Parts>()) {}
Session::~Session() = default;

std::unique_ptr<Session> Session::Open(const GlobalOptions& options, Output& out, int* exit_code) {
    std::string why;
    const auto device = ResolvePort(options.port, &why);
    if (!device) {
        out.Error("cannot open the port: " + why);
        *exit_code = kExitLine;
        return nullptr;
    }
    LineError error = LineError::kNone;
    std::string reason;
    auto line = SerialLine::Open(device->c_str(), options.rate, &error, &reason);
    if (!line) {
        std::string text = "cannot open " + options.port;
        if (*device != options.port) {
            text += " (" + *device + ")";
        }
        text += ": " + (reason.empty() ? std::string(LineErrorText(error)) : reason);
        if (error == LineError::kAccess) {
            text +=
                "; add the user to the dialout group (sudo usermod -aG dialout $USER) and log "
                "in again";
        } else if (error == LineError::kBusy) {
            text += "; another program holds it";
        }
        out.Error(text);
        *exit_code = error == LineError::kSettings ? kExitUsage : kExitLine;
        return nullptr;
    }
    std::unique_ptr<Session> session(new Session());
    Parts& p = *session->parts_;
    p.device = *device;
    p.line = std::move(line);
    p.transport = std::make_unique<LineTransport>(*p.line);
    p.tracing = std::make_unique<TracingTransport>(*p.transport, options.verbose ? &out : nullptr);
    p.module = std::make_unique<Module>(*p.tracing);
    *exit_code = kExitOk;
    return session;
}

Module& Session::module() {
    return *parts_->module;
}

SerialLine& Session::line() {
    return *parts_->line;
}

const std::string& Session::device() const {
    return parts_->device;
}

int ExitCodeOf(const Result& result) {
    switch (result.error) {
        case Error::kNone:
            return kExitOk;
        case Error::kModule:
            return kExitRefused;
        case Error::kArgument:
            return kExitUsage;
        default:
            return kExitLine;
    }
}

std::string ResultText(const Result& result) {
    if (result.error == Error::kModule) {
        return ModuleStatusText(result.status);
    }
    std::string text(ErrorText(result.error));
    if (result.error == Error::kNoAnswer) {
        text += " (is the module on this port, powered, and at this rate?)";
    }
    return text;
}

int Fail(Output& out, const std::string& what, const Result& result) {
    out.Error(what + ": " + ResultText(result));
    return ExitCodeOf(result);
}

StopOnSignal::StopOnSignal(SerialLine& line) {
    g_stopping = 0;
    g_signal_line.store(&line);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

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

}  // namespace varnok::cli
