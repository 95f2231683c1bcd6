// varnok selftest: the module's bench test as one command, for a technician who tests a batch
// of modules: every module function in a fixed order, each step judged by what came back and
// timed, burn-in rounds, a JUnit report, and the module and the test card left as they were.
#ifndef VARNOK_CLI_SELFTEST_H
#define VARNOK_CLI_SELFTEST_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hex.h"
#include "output.h"
#include "script.h"
#include "session.h"

namespace varnok::cli {

// What a SAM slot should hold.
enum class SamExpected : std::uint8_t { kAny, kT0, kT1, kNone };

struct SelftestOptions {
    // As given on the command line.
    std::string rates_text = "all";  // "all", "none" or a comma-separated list
    std::string sam_text[2] = {"any", "any"};
    std::string sam_apdu_text[2];  // "HEX [=> EXPECTED]"; empty: SELECT of the master file
    std::string card = "any";      // mifare1k mifare4k typea typeb any none
    int block = 0;                 // 0: the first data block of the card's last sector
    std::string key_a, key_b;      // empty: key A FF FF FF FF FF FF, no key B
    int repeat = 1;
    bool stop_on_failure = false;
    std::string junit;  // the JUnit report's file; empty: none
    bool module_id = false;

    // Checked from the above (CheckSelftest).
    std::vector<std::uint32_t> rates;
    SamExpected sam[2] = {SamExpected::kAny, SamExpected::kAny};
    Bytes sam_apdu[2];
    std::optional<Expectation> sam_expect[2];  // nothing: 90 00 or 61 XX
    std::string port;                          // --port as given, for the report
};

// `selftest` with its options: AddSelftestCommand (command_table.h).

// Checks the options before the module is touched; kExitUsage, with the reason, when one is bad.
int CheckSelftest(Output& out, SelftestOptions& options);

// Runs the self-test: 0 when every step asked for passed, kExitRefused when one failed,
// kExitLine when the line died. Blocks for the whole run: about half a second a round at 57600
// bit/s with every rate checked against the emulator; each command up to its deadline (1 s, card
// commands --timeout). Interrupted (SIGINT, SIGTERM, SIGHUP: the step running ends
// first, then what puts the module and the card back), it reports, closes the session and ends
// the process by that signal. Standard output closed by its reader (SIGPIPE) ends nothing.
int RunSelftest(Session& s, Output& out, const SelftestOptions& options);

}  // namespace varnok::cli

#endif
