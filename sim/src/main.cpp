// varnok-sim: the VARNOK module on a pseudo-terminal.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "console.h"
#include "text.h"
#include "varnok_sim.h"

namespace {

using namespace varnok::sim;

// Plain text, printed by --help ahead of the console help. The defaults, limits and rates quoted
// here are not taken from the options' real values, so a change to either has to be made in both
// places.
const char kUsage[] =
    "Usage: varnok-sim --link PATH [options]\n"
    "Emulates the VARNOK card-reader module on a pseudo-terminal: PATH becomes a symbolic link to\n"
    "the terminal, which a host opens as its serial port. Serves until SIGINT or SIGTERM (or\n"
    "\"quit\"), then removes the link. A host may close and reopen the terminal at any time.\n"
    "\n"
    "Options:\n"
    "  --link PATH          the link to make (an older link there is replaced); required\n"
    "  --rate N             line rate at power-on: 9600, 19200, 38400, 57600 (default), 115200\n"
    "  --no-pacing          bytes go at once instead of taking their wire time at the line rate\n"
    "  --processing MS      time from a command to its answer (default 1)\n"
    "  --power-on MS        the same for Slot_PowerON (default 20)\n"
    "  --version-text TEXT  GetDvcInfo's version text (default \"VARNOK-SIM V1.0\")\n"
    "  --card CARD          the card in the field at start (default mifare1k); none: empty field\n"
    "                       (words of CARD separated by ':' or blanks: --card typea:1A2B3C4D)\n"
    "  --sam1 t0|t1|none    the card in slot 10 (default t0)\n"
    "  --sam2 t0|t1|none    the card in slot 11 (default t1)\n"
    "  --fault FAULT        a fault on every command (FAULT@TTCC: on every command of that\n"
    "                       type and code); may be repeated\n"
    "  --random-faults SPEC random faults on the commands. SPEC: a probability P (a command gets\n"
    "                       one fault with probability P, its kind drawn uniformly among all\n"
    "                       kinds, or those of --random-kinds), or KIND=P[,KIND=P...] (each kind\n"
    "                       drawn on its own with its probability; kinds combine). KIND: silent,\n"
    "                       late, cut, noise, bcc, status, hangup. A bare P may stand in the\n"
    "                       list as well: bcc=0.01,0.002. Example: 0.0025\n"
    "  --random-kinds K,... the kinds a single P chooses among (default: all)\n"
    "  --seed N             the random faults' seed, 0 to 2^64-1 (default: from the clock);\n"
    "                       printed at start. The same seed and the same commands give the\n"
    "                       same faults\n"
    "  --random-late-min MS, --random-late-max MS\n"
    "                       random late answers come this much late (default 1 to 1400)\n"
    "  --random-noise-max N random noise is 1 to N bytes (default 8, at most 1000)\n"
    "  --random-status HHHH the random error status pair (default EF00)\n"
    "                       (random cut-off answers keep 1 to all but one of their bytes)\n"
    "  --verbose            log commands, random faults, answers, hang-ups and rate mismatches\n"
    "                       on stderr\n"
    "  --help               this text\n"
    "  --version            the program's version\n"
    "\n"
    "Default cards: Mifare Classic 1K, UID A1 B2 C3 D4, factory keys FF FF FF FF FF FF, in the\n"
    "field; slot 10: T=0 SAM, ATR 3B 6D 00 00 80 31 80 65 B0 89 40 01 F2 83 00 90 00; slot 11:\n"
    "T=1 SAM, ATR 3B DF 18 FF 81 F1 FE 43 00 3F 03 83 4D 49 46 41 52 45 20 50 6C 75 73 20 53 41\n"
    "4D 3B.\n"
    "\n"
    "The first line on standard output is the link path. Point a port number at it with\n"
    "VARNOK_COM1=PATH. Error statuses are listed in the README (\"The module emulator\").\n"
    "\n";

// Returns the exit status, so that main can end with "return Usage(...)". Status 2 marks a bad
// command line; 1 is kept for failures while starting up.
int Usage(const std::string& error) {
    std::cerr << "varnok-sim: " << error << "\n(varnok-sim --help lists the options)\n";
    return 2;
}

// An empty result stands both for "none" and for an unknown word; *ok tells the two apart, so
// callers have to look at it.
std::optional<SamCard> SamOf(std::string_view word, bool* ok) {
    *ok = true;
    if (word == "t0") {
        return SamT0();
    }
    if (word == "t1") {
        return SamT1();
    }
    *ok = word == "none";
    return std::nullopt;
}

}  // namespace

// Reads all options first, then blocks the signals, starts the server, installs the faults and
// serves console input until a signal or "quit".
int main(int argc, char** argv) {
    ServerOptions options;
    // Kept aside while parsing, because SetFault needs a server and that is built only after all
    // options are known.
    std::vector<Fault> faults;
    // Holds the --random-* values as raw text. They are parsed together after the loop, so these
    // options may come in any order.
    RandomFaultText random;
    bool random_faults = false;   // --random-faults
    bool random_options = false;  // another --random-* option or --seed
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument whatever it looks like and moves i past it, so it must run at
        // most once per option. At the end of the list it returns false and leaves i alone.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        std::string error;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage << kConsoleHelp;
            return 0;
        } else if (arg == "--version") {
            std::cout << "varnok-sim " << VARNOK_VERSION << "\n";
            return 0;
        } else if (arg == "--no-pacing") {
            options.engine.pacing = false;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (!value(&v)) {
            // The test above has already consumed a value for the branches that follow. An option
            // without a value therefore has to be handled before this point, as --verbose is, or
            // it would swallow its neighbour.
            return Usage(arg.starts_with("--") ? arg + " needs a value"
                                               : "unknown argument " + arg);
        } else if (arg == "--link") {
            options.link_path = v;
        } else if (arg == "--rate") {
            const auto rate = ParseNumber(v);
            if (!rate ||
                std::find(kLineRates.begin(), kLineRates.end(), *rate) == kLineRates.end()) {
                return Usage("--rate takes 9600, 19200, 38400, 57600 or 115200");
            }
            options.engine.line_rate = *rate;
        } else if (arg == "--processing" || arg == "--power-on") {
            const auto ms = ParseNumber(v);
            // 60000 itself is accepted; the same limit serves both delays.
            if (!ms || *ms > 60000) {
                return Usage(arg + " takes milliseconds, at most 60000");
            }
            (arg == "--processing" ? options.engine.processing_time
                                   : options.engine.power_on_time) = std::chrono::milliseconds(*ms);
        } else if (arg == "--version-text") {
            if (v.size() > 255) {
                return Usage("--version-text: at most 255 bytes");
            }
            options.engine.version_text = v;
        } else if (arg == "--card") {
            // "none" is caught before ParseCard and empties the field, which otherwise starts with
            // a default card.
            if (v == "none") {
                options.engine.field_card.reset();
            } else {
                options.engine.field_card = ParseCard(v, &error);
                if (!options.engine.field_card) {
                    return Usage("--card: " + error);
                }
            }
        } else if (arg == "--sam1" || arg == "--sam2") {
            bool ok = false;
            (arg == "--sam1" ? options.engine.sam1 : options.engine.sam2) = SamOf(v, &ok);
            if (!ok) {
                return Usage(arg + " takes t0, t1 or none");
            }
        } else if (arg == "--fault") {
            auto fault = ParseFault(v, &error);
            if (!fault) {
                return Usage("--fault: " + error);
            }
            // Set here whatever the parsed text said, since a fault from the command line applies
            // to every matching command and not just to one.
            fault->persistent = true;
            // Repeated --fault options add up, whereas a second --random-faults replaces the
            // first.
            faults.push_back(*fault);
        } else if (arg == "--random-faults") {
            random_faults = true;
            random.spec = v;
        } else if (arg == "--random-kinds" || arg == "--seed" || arg == "--random-late-min" ||
                   arg == "--random-late-max" || arg == "--random-noise-max" ||
                   arg == "--random-status") {
            // Remembered so that these options can be refused after the loop if --random-faults
            // never came. In the chain below --random-status is the final else: a name added to
            // the condition above without its own arm would overwrite the status text.
            random_options = true;
            (arg == "--random-kinds"       ? random.kinds
             : arg == "--seed"             ? random.seed
             : arg == "--random-late-min"  ? random.late_min
             : arg == "--random-late-max"  ? random.late_max
             : arg == "--random-noise-max" ? random.noise_max
                                           : random.status) = v;
        } else {
            return Usage("unknown option " + arg);
        }
    }
    if (options.link_path.empty()) {
        return Usage("--link PATH is required");
    }
    // Checked only now, because --seed and the others may stand before or after --random-faults.
    if (random_faults) {
        std::string error;
        const auto settings = ParseRandomFaults(random, &error);
        if (!settings) {
            return Usage("--random-faults: " + error);
        }
        options.engine.random_faults = *settings;
    } else if (random_options) {
        return Usage(
            "--random-kinds, --seed and the other --random-* options need --random-faults");
    }
    if (verbose) {
        // The time comes from the steady clock, so it serves to compare lines with each other, not
        // to tell the time of day: 12345 ms prints as [12.345]. The length is passed to the format
        // because a string_view need not end in a null byte. The logger has to be set before the
        // options go to the server.
        options.log = [](std::string_view line) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
            std::fprintf(stderr, "[%lld.%03lld] %.*s\n", static_cast<long long>(ms / 1000),
                         static_cast<long long>(ms % 1000), static_cast<int>(line.size()),
                         line.data());
        };
    }

    // SIGINT and SIGTERM arrive through a descriptor; blocked before the server thread starts,
    // so that it inherits the mask and the main thread alone handles them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a pipe whose reader has gone then fails with an error; the default action would
    // kill the process before server.Stop() could run.
    signal(SIGPIPE, SIG_IGN);
    // Works only with the signals blocked as above; unblocked, their default action would end the
    // process instead of making this descriptor readable.
    const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signal_fd < 0) {
        std::cerr << "varnok-sim: signalfd: " << std::strerror(errno) << "\n";
        return 1;
    }

    PtyServer server(options);
    std::string error;
    if (!server.Start(&error)) {
        std::cerr << "varnok-sim: " << error << "\n";
        return 1;
    }
    // Done before the link path is printed, so a script that waits for that line finds the faults
    // already in place.
    for (const Fault& fault : faults) {
        server.SetFault(fault);
    }
    // The flush matters when standard output is a pipe: a parent process waiting for the path
    // would otherwise not see it yet. The notes that follow go to stderr and leave this first line
    // easy to read.
    std::cout << server.DevicePath() << std::endl;
    std::cerr << "varnok-sim: " << server.DevicePath() << " -> " << server.TerminalPath() << ", "
              << server.LineRate() << " bit/s; \"help\" on standard input lists the commands\n";
    if (random_faults) {
        const RandomFaults& settings = options.engine.random_faults;
        std::cerr << "varnok-sim: random faults " << RandomFaultsText(settings);
        // The seed is shown only when the settings are active, as the way to get the same run
        // again.
        if (settings.Active()) {
            std::cerr << " (--seed " << settings.seed << " repeats them)";
        }
        std::cerr << "\n";
    }

    Console console(server);
    // Input read but not yet ended by a newline; a command may arrive in several pieces.
    std::string pending;
    bool stdin_open = true;
    bool quit = false;
    while (!quit) {
        // poll skips an entry whose descriptor is -1, so after standard input closes only signals
        // can wake the loop.
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {stdin_open ? 0 : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            // An interrupted wait is simply repeated; other errors leave the loop and still reach
            // the shutdown below.
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Looked at before the console, so a signal wins over waiting input. It is not read from
        // the descriptor, as the program is ending anyway.
        if (fds[0].revents & POLLIN) {
            break;
        }
        // A closed pipe may report only POLLHUP. Without that flag here, read would never see the
        // end of input and poll would return at once, over and over.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[1024];
            const ssize_t n = read(0, buffer, sizeof buffer);
            if (n <= 0) {
                stdin_open = false;  // no console: serve on until a signal
                continue;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            // One read can hold several lines or part of one: "help\nqu" runs "help" and keeps
            // "qu" for the next read. Once Execute sets quit, the lines after it are dropped.
            while (!quit && (end = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                std::cout << console.Execute(line, &quit) << std::flush;
            }
        }
    }
    // Reached by "quit", by a signal and by a failed poll alike, so the server is stopped on each
    // way out of the loop.
    server.Stop();
    close(signal_fd);
    return 0;
}
