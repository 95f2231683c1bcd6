// The bench program's command line.
//
//   varnok-test [--screenshot FILE] [--log FILE] | --help | --version
//
// Exit statuses: 0 after the window closed (or after --help, --version); 1 when --screenshot could
// not open the port or write the picture; 2 for a command line it does not understand, or a
// --log FILE that cannot be opened (answered before the window system starts).
#ifndef VARNOK_TESTTOOL_PROGRAM_OPTIONS_H
#define VARNOK_TESTTOOL_PROGRAM_OPTIONS_H

#include <string>
#include <vector>

// The name in front of the program's messages on standard error.
inline constexpr char kProgramName[] = "varnok-test";

// Exit status for a bad command line or a log file that cannot be opened.
inline constexpr int kUsageExitStatus = 2;
// Exit status of a --screenshot run that could not open the port or write the picture.
inline constexpr int kScreenshotFailedExitStatus = 1;

struct ProgramOptions {
    // --screenshot FILE: open the selected port, save a picture of the window to FILE and end.
    std::string screenshotPath;
    // --log FILE: append every record of the command log to FILE as it is written.
    std::string logPath;
    // --help: print the usage text and end.
    bool help = false;
    // --version: print the program's name and version and end.
    bool version = false;
};

// Reads `arguments` (the program's name first, as ui::ProgramArguments gives them). Long options
// take their value as the next argument or after '=' ("--log=run.log"); "-h" and "--help" are
// one option; "--" ends the options. False, with a one-line message for standard error in
// `message`, for an unknown option, an option without its value (or with one it does not take),
// an empty FILE or an argument that is no option; `options` is then left as it was.
bool ParseProgramOptions(const std::vector<std::string>& arguments, ProgramOptions& options,
                         std::string& message);

// The text --help prints.
std::string ProgramOptionsHelp();

// The line --version prints: "varnok-test 1.0".
std::string ProgramVersionText();

// What needs no window: a bad command line (its message on standard error, status 2), --help
// and --version (their text on standard output, status 0), answered before the window system
// starts, so that they work without a display. Any other command line gives -1 with `options`
// read from it: the program goes on.
int AnswerWithoutWindow(const std::vector<std::string>& arguments, ProgramOptions& options);

#endif
