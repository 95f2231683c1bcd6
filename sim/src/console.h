// The emulator's console: one command a line, as typed on varnok-sim's standard input.
#ifndef VARNOK_SIM_CONSOLE_H
#define VARNOK_SIM_CONSOLE_H

#include <string>
#include <string_view>

#include "varnok_sim.h"

namespace varnok::sim {

// The command list, as "help" and --help show it.
extern const char kConsoleHelp[];

class Console {
public:
    explicit Console(PtyServer& server) : server_(server) {}

    // Runs one line and returns what to print (each line ending in '\n'; empty for a blank
    // line). An unknown or malformed command changes nothing and returns a line starting with
    // "error: ". Sets *quit for "quit".
    std::string Execute(std::string_view line, bool* quit);

private:
    PtyServer& server_;
};

}  // namespace varnok::sim

#endif
