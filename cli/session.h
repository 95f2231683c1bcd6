// The one way the tool reaches a module: the port named on the command line, opened as a serial
// line and brought in step with the module there (its rate looked for unless given), with the
// driver core on it. Everything above talks to varnok::Module only.
//
//   commands ──> Module (driver core) ──> TracingTransport ──> LineTransport ──> SerialLine
//                                          (--verbose: TX/RX lines on standard error; nothing
//                                          more goes out once SIGINT or SIGTERM came)
#ifndef VARNOK_CLI_SESSION_H
#define VARNOK_CLI_SESSION_H

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "output.h"
#include "varnok_core.h"
#include "varnok_serial.h"

namespace varnok {
class LineTransport;
}

namespace varnok::cli {

struct GlobalOptions {
    std::string port;  // COM<n>, a device path, or a /dev/serial/by-id name
    // bit/s; 0: looked for, the module's power-on rate 57600 first (kSearchRates).
    std::uint32_t rate = 0;
    // How long a card command (Slot_PowerON, Send_APDU) may take, in ms; also how long bringing
    // the line in step waits for late answers ahead of its own. Default 5000.
    std::uint32_t timeout_ms = 5000;
    bool verbose = false;  // every frame on standard error, as the bench program logs it
};

// The device `port` names: COM<n> as the bench program maps it (VARNOK_COM<n>, the settings
// file's [ports], /dev/ttyS<n-1>), a path as it is, a name in /dev/serial/by-id (or one that a
// single name there contains), or a name in /dev. Nothing, with the reason, otherwise.
std::optional<std::string> ResolvePort(const std::string& port, std::string* error);

// Where `port` leads: "COM1 -> /dev/ttyS0", "/tmp/module -> /dev/pts/3" (its ResolvePort
// `device`, then the device a link leads to), or `port` alone.
std::string PortChain(const std::string& port, const std::string& device);

// The port from the environment: VARNOK_PORT, else COM1.
std::string DefaultPort();

class Session {
public:
    // Opens the port and brings the line in step with the module (see varnok_link.h), looking
    // for its rate unless one is given; --verbose says at which rate it answered. From then on
    // SIGINT and SIGTERM stop the session (StopOnSignal). On failure prints why and sets
    // `exit_code` (kExitUsage or kExitLine).
    static std::unique_ptr<Session> Open(const GlobalOptions& options, Output& out, int* exit_code);
    ~Session();  // Close(), its failure unreported

    // Closes the line, putting the device's settings back as they were; prints a failure and
    // gives kExitLine for it, else kExitOk.
    int Close(Output& out);

    Module& module();
    SerialLine& line();
    const std::string& device() const;
    // The module's transport (with --verbose's trace), for a command that runs a Module of its
    // own over it, and the line transport beneath it, for one that moves the line to another
    // rate and brings it in step there.
    Transport& transport();
    LineTransport& link();

private:
    Session();
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// What an exchange brought, judged as the driver core judges a framed answer: the transport's
// error, noise before the answer, then the frame's own checks (CheckFrame); kNone for a whole
// answer frame, whatever its status pair.
Error JudgeExchange(const Received& received, std::span<const std::uint8_t> answer);
// What the trace's result line says after an exchange's RX line (bench_log.h): the command's name,
// then "success" (status 00 00) or "failure: " and why ("SET_Beep: failure: no answer before the
// deadline", "Slot_PowerON: failure: E1 01: no card in the contact slot").
std::string ExchangeResult(std::span<const std::uint8_t> command, const Received& received,
                           std::span<const std::uint8_t> answer);

// The exit status for a command's result: 0, kExitRefused (the module's status pair),
// kExitUsage (an argument that fits no frame), kExitLine (no usable answer, the line died).
int ExitCodeOf(const Result& result);
// "E3 01: Mifare authentication failed: wrong key", "the line hung up (COM1 -> /dev/ttyS0 at
// 57600 bit/s)": a failure of the line names the session's port and rate.
std::string ResultText(const Result& result);
// Prints "varnok: <what>: <result text>" and gives its exit status.
int Fail(Output& out, const std::string& what, const Result& result);

// SIGINT and SIGTERM cancel the line's blocking call and set Stopping() instead of ending the
// process, until the guard goes; a session holds one for its lifetime, so that a stopped run
// still puts the device's settings back. The first SIGINT also ends the line on the terminal
// (standard error, else standard output) where the terminal echoed ^C.
class StopOnSignal {
public:
    explicit StopOnSignal(SerialLine& line);
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;
    static bool Stopping();
    // After a stop: 128 + the signal's number (130 SIGINT, 143 SIGTERM), as a shell gives a
    // command the signal ended; and "SIGINT" or "SIGTERM".
    static int ExitStatus();
    static const char* SignalName();
};

}  // namespace varnok::cli

#endif
