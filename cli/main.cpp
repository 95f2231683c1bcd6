// varnok: the VARNOK card-reader module from the shell.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "command_table.h"
#include "commands.h"
#include "help_format.h"

namespace {

using namespace varnok::cli;

// One line a row or paragraph: the help wraps them to the terminal.
constexpr const char* kExitStatuses =
    "\nExit status:\n"
    "  0    done\n"
    "  1    the module or the card refused, or an expected answer did not come\n"
    "  2    bad usage or bad input (nothing was sent)\n"
    "  3    the port cannot be opened, or the line died (no answer, broken frames)\n"
    "  130  stopped by SIGINT (143: by SIGTERM) while it waited: search or watch before a card "
    "came, or the open while it looked for the module\n"
    "\nThe port: --port, else $VARNOK_PORT, else COM1. COM<n> maps as the bench program maps it "
    "($VARNOK_COM<n>, then [ports] COM<n> of its settings file, then /dev/ttyS<n-1>); `varnok "
    "ports` lists the serial devices, where COM1-COM9 lead, and where the port leads.";

// The subcommands, in the order --help lists them.
constexpr AddCommand kCommands[] = {
    // without a module
    AddPortsCommand,
    AddDecodeCommand,
    // the module: info, beep, led, rf, set-rate
    AddModuleCommands,
    // contact slots: power-on, power-off, apdu; scripts
    AddSlotCommands,
    AddScriptCommand,
    // contactless: search, watch
    AddContactlessCommands,
    // Mifare Classic: read, write, value, access, dump, restore
    AddMifareCommand,
    // the module's bench test
    AddSelftestCommand,
};

// A command line CLI11 refused: "not a command" when the first word that is no option nor an
// option's value names none; else CLI11's reason. Gives kExitUsage.
int UsageError(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-p" || word == "--port" || word == "-r" || word == "--rate" || word == "-t" ||
            word == "--timeout") {
            ++i;
            continue;
        }
        if (!word.starts_with("-")) {
            const auto named = app.get_subcommands(
                [&](const CLI::App* command) { return command->check_name(word); });
            if (named.empty()) {
                std::fprintf(stderr, "varnok: '%s' is not a command (varnok --help lists them)\n",
                             word.c_str());
                return kExitUsage;
            }
            break;
        }
    }
    std::fprintf(stderr, "varnok: %s\n", error.what());
    std::fprintf(stderr, "Run with --help for more information.\n");
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "varnok: drive a VARNOK card-reader module from the shell: module functions, APDUs "
        "and scripts with expected answers, Mifare Classic dumps and restores, and the "
        "bench program's log decoded."};
    app.name("varnok");
    // Before the subcommands, which take their parent's formatter.
    app.formatter(WrappingFormatter(HelpWidth()));
    app.set_version_flag("--version", "varnok 1.0");
    app.footer(kExitStatuses);
    app.require_subcommand(1, 1);
    app.fallthrough();

    CommandLine line;
    GlobalOptions& global = line.global;
    global.port = DefaultPort();
    bool json = false, quiet = false;
    // Its default is not shown beside it: a long $VARNOK_PORT would not fit the help's width.
    line.port_option = app.add_option("-p,--port", global.port,
                                      "COM<n>, a device path, or a /dev/serial/by-id name; "
                                      "without it $VARNOK_PORT, else COM1 (varnok ports "
                                      "shows where each leads)");
    app.add_option("-r,--rate", global.rate,
                   "line rate in bit/s; without it the module is looked for at 57600 (its "
                   "power-on rate), then 115200, 38400, 19200, 9600")
        ->check(CLI::IsMember(varnok::kLineRates));
    app.add_option("-t,--timeout", global.timeout_ms,
                   "how long a card command (power-on, APDU) may take before it fails, in ms; "
                   "also how long opening the line waits for an earlier command's late answer")
        ->check(CLI::Range(100u, 600000u))
        ->capture_default_str();
    app.add_flag("--json", json, "one JSON object a line on standard output");
    app.add_flag("-q,--quiet", quiet, "no messages but errors; no progress bar");
    app.add_flag("-v,--verbose", global.verbose,
                 "every frame on standard error, as the bench program logs it (varnok decode "
                 "reads it)");
    for (const AddCommand add : kCommands) {
        add(app, line);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return UsageError(app, e, argc, argv);
    }

    const Action& action = line.action;
    Output out(json, quiet);
    if (action.check) {
        if (const int code = action.check(out); code != kExitOk) {
            return code;
        }
    }
    if (action.without_module) {
        return action.without_module(out);
    }
    int code = kExitOk;
    auto session = Session::Open(global, out, &code);
    if (!session) {
        return code;
    }
    code = action.with_module(*session, out);
    const int closed = session->Close(out);
    return code != kExitOk ? code : closed;
}
