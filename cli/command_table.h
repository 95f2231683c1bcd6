// How varnok's subcommands come to the command line. Each command file adds its own subcommands,
// with their options, beside the functions that run them (Add...Command next to Run...); main()
// lists them in the order --help shows them.
//
//   main() ──> Add...Command(app, line) ──> the subcommand, its options, and a callback that
//                                           fills `line.action` when the command line names it
//          ──> parse ──> action.check ──> action.without_module, or Session::Open and
//                                         action.with_module
#ifndef VARNOK_CLI_COMMAND_TABLE_H
#define VARNOK_CLI_COMMAND_TABLE_H

#include <functional>
#include <string>
#include <vector>

#include "output.h"
#include "session.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace varnok::cli {

// What the command line asked for: a check that needs no module (run first, so that bad input
// sends nothing), and the work, with a module or without.
struct Action {
    std::function<int(Output&)> check;
    std::function<int(Session&, Output&)> with_module;
    std::function<int(Output&)> without_module;
};

// What every subcommand gets from the command line: the options before it, and the action its
// callback sets once parsing has chosen it. Read by the action only, after parsing.
struct CommandLine {
    GlobalOptions global;
    const CLI::Option* port_option = nullptr;  // --port: given or not
    Action action;
};

// Adds one subcommand (or a group of them) to `parent`.
using AddCommand = void (*)(CLI::App& parent, CommandLine& line);

// The words joined by one blank: hex given as several arguments ("00 A4 04 00" unquoted).
std::string Joined(const std::vector<std::string>& words);

// ---- The subcommands, each beside its Run... --------------------------------------------------

void AddPortsCommand(CLI::App& app, CommandLine& line);         // ports.cpp
void AddDecodeCommand(CLI::App& app, CommandLine& line);        // decode_command.cpp
void AddModuleCommands(CLI::App& app, CommandLine& line);       // module_commands.cpp: info, beep,
                                                                // led, rf, set-rate
void AddSlotCommands(CLI::App& app, CommandLine& line);         // module_commands.cpp: power-on,
                                                                // power-off, apdu
void AddScriptCommand(CLI::App& app, CommandLine& line);        // script_run.cpp
void AddContactlessCommands(CLI::App& app, CommandLine& line);  // module_commands.cpp: search,
                                                                // watch
void AddMifareCommand(CLI::App& app, CommandLine& line);        // mifare_commands.cpp
void AddMifareAccessCommand(CLI::App& mifare, CommandLine& line);  // mifare_access_command.cpp
void AddSelftestCommand(CLI::App& app, CommandLine& line);         // selftest.cpp

}  // namespace varnok::cli

#endif
