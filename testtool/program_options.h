// The bench program's command line.
//
//   varnok-test [--screenshot FILE] [--log FILE]
//
// Exit statuses: 0 after the window closed (or after --help); 2 for a command line it does not
// understand, or a --log FILE that cannot be opened (before any window opens).
#ifndef VARNOK_TESTTOOL_PROGRAM_OPTIONS_H
#define VARNOK_TESTTOOL_PROGRAM_OPTIONS_H

#include <QStringList>
#include <string>

// The name in front of the program's messages on standard error.
inline constexpr char kProgramName[] = "varnok-test";

// Exit status for a bad command line or a log file that cannot be opened.
inline constexpr int kUsageExitStatus = 2;

struct ProgramOptions {
    // --screenshot FILE: open the selected port, save a picture of the window to FILE and end.
    std::string screenshotPath;
    // --log FILE: append every record of the command log to FILE as it is written.
    std::string logPath;
    // --help: print the usage text and end.
    bool help = false;
};

// Reads `arguments` (the program's name first, as QCoreApplication::arguments() gives them).
// False, with a one-line message for standard error in `message`, for an unknown option, an
// option without its value, an empty FILE or an argument that is no option; `options` is then
// left as it was.
bool ParseProgramOptions(const QStringList& arguments, ProgramOptions& options,
                         std::string& message);

// The text --help prints.
std::string ProgramOptionsHelp();

#endif
