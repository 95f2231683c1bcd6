/*
 * Turns the argument list into a ProgramOptions and answers help, version and bad command lines on
 * the console. One table, kOptions, drives both the parser's lookups and the help list, but an
 * entry added there has an effect only once ParseProgramOptions has a branch for it.
 * AnswerWithoutWindow parses first, so help and version are printed only when the whole line is
 * valid. No state is kept between calls.
 */
#include "program_options.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "ui/framework.h"

namespace {

// The longest line of the help text.
constexpr std::size_t kHelpWidth = 79;

// Absent names are empty strings, not null, because the lookups and OptionNames read character 0
// without a null test.
struct Option {
    const char* shortName;  // "" for none
    const char* longName;
    const char* valueName;  // "" for an option without a value
    const char* description;
};

constexpr Option kHelp{"h", "help", "", "Show this text and end."};
constexpr Option kVersion{"", "version", "", "Show the program's version and end."};
constexpr Option kScreenshot{
    "", "screenshot", "file",
    "Open the selected port, save a picture of the window to <file>, and end."};
constexpr Option kLog{"", "log", "file",
                      "Append every record of the command log to <file> (UTF-8, one line each) as "
                      "it is written to the window's list."};
// Help lists the options in this order. The entries are pointers because the parser tells options
// apart by address; a copy of an entry would match none of its branches.
constexpr const Option* kOptions[] = {&kHelp, &kVersion, &kScreenshot, &kLog};

// Inserted in the help text as it stands: its lines break only at the \n written here.
const char* const kDescription =
    "VARNOK Test: bench program for the VARNOK card-reader module.\n"
#ifdef _WIN32
    "Ports: COM<n> is the device in %VARNOK_COM<n>%, else [ports] COM<n> of the settings file "
    "(VARNOK Test.ini beside the program, else %APPDATA%\\VARNOK\\VARNOK Test.ini), else "
    "\\\\.\\COM<n>.\n"
    "Language: English when Windows' display language is English, Chinese otherwise.\n"
#else
    "Ports: COM<n> is the device in $VARNOK_COM<n>, else [ports] COM<n> of the settings file "
    "(~/.config/VARNOK/VARNOK Test.ini), else /dev/ttyS<n-1>.\n"
    "Language: English when the desktop's ($LANGUAGE, else $LC_ALL, $LC_MESSAGES or $LANG) is "
    "English, Chinese otherwise.\n"
#endif
    "Exit status: 0; 1 when --screenshot could not open the port or write the picture; 2 for a "
    "bad command line or a log file that cannot be opened.";

// Matches whole names only, so "--ver" is unknown, not short for "--version".
const Option* FindLong(std::string_view name) {
    for (const Option* option : kOptions) {
        if (name == option->longName) {
            return option;
        }
    }
    return nullptr;
}

const Option* FindShort(char name) {
    for (const Option* option : kOptions) {
        // The second test keeps a zero character from matching the options that have no short
        // name.
        if (option->shortName[0] == name && option->shortName[0] != '\0') {
            return option;
        }
    }
    return nullptr;
}

// "-h, --help" or "--log <file>".
std::string OptionNames(const Option& option) {
    std::string names;
    if (option.shortName[0] != '\0') {
        names = std::string("-") + option.shortName + ", ";
    }
    names += std::string("--") + option.longName;
    if (option.valueName[0] != '\0') {
        names += std::string(" <") + option.valueName + ">";
    }
    return names;
}

}  // namespace

bool ParseProgramOptions(const std::vector<std::string>& arguments, ProgramOptions& options,
                         std::string& message) {
    // Filled instead of `options`, so that a return with false leaves the caller's values alone.
    ProgramOptions parsed;
    // An empty path alone cannot tell "--log=" from no --log, hence these two flags.
    bool screenshotSet = false;
    bool logSet = false;
    std::vector<std::string> unknown;
    std::string firstPositional;
    bool optionsEnded = false;

    // A repeated option overwrites the earlier value: "--log=a --log=b" leaves b.
    const auto take = [&](const Option* option, const std::string& value) {
        if (option == &kHelp) {
            parsed.help = true;
        } else if (option == &kVersion) {
            parsed.version = true;
        } else if (option == &kScreenshot) {
            parsed.screenshotPath = value;
            screenshotSet = true;
        } else if (option == &kLog) {
            parsed.logPath = value;
            logSet = true;
        }
    };

    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" and an empty argument count as positional. The size test also makes
        // argument[1] valid below.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            if (firstPositional.empty()) {
                // An empty argument is stored as two quote characters; left empty, it would look
                // as if no positional had been seen.
                firstPositional = argument.empty() ? std::string("\"\"") : argument;
            }
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument[1] == '-') {
            // The first '=' splits. In "--log=run.log" it is at 5, so the name is 3 characters
            // from 2, "log", and the value starts at 6. Later '=' characters stay in the value.
            const std::size_t equals = argument.find('=');
            const std::string name =
                argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const Option* option = FindLong(name);
            if (option == nullptr) {
                // Collected rather than reported at once, so that one message can name every
                // unknown option. A missing or unexpected value still returns immediately and is
                // reported instead.
                unknown.push_back(name);
                continue;
            }
            const bool takesValue = option->valueName[0] != '\0';
            if (equals != std::string::npos) {
                if (!takesValue) {
                    message = "Unexpected value after '--" + name + "'";
                    return false;
                }
                take(option, argument.substr(equals + 1));
            } else if (takesValue) {
                if (i + 1 >= arguments.size()) {
                    message = "Missing value after '--" + name + "'";
                    return false;
                }
                // The next argument is taken whatever it looks like: "--log --help" names a log
                // file "--help". The increment keeps the loop from reading it again.
                take(option, arguments[++i]);
            } else {
                take(option, "");
            }
            continue;
        }
        // Short options, several in one argument ("-h").
        for (std::size_t k = 1; k < argument.size(); ++k) {
            // Each letter is looked up alone, so "-log" reports l, o and g. No value is passed,
            // since h, the only short name in the table, takes none.
            const Option* option = FindShort(argument[k]);
            if (option == nullptr) {
                unknown.push_back(std::string(1, argument[k]));
            } else {
                take(option, "");
            }
        }
    }
    // Checked before positionals: in "--lgo run.log" the file name is left over as a positional,
    // and the misspelt option is the more useful message.
    if (unknown.size() == 1) {
        message = "Unknown option '" + unknown[0] + "'";
        return false;
    }
    if (unknown.size() > 1) {
        message = "Unknown options: ";
        for (std::size_t k = 0; k < unknown.size(); ++k) {
            message += (k > 0 ? ", " : "") + unknown[k];
        }
        return false;
    }
    if (!firstPositional.empty()) {
        message = "unexpected argument: " + firstPositional;
        return false;
    }
    // "--log=" would otherwise pass for no --log at all.
    if (screenshotSet && parsed.screenshotPath.empty()) {
        message = "--screenshot needs a file name";
        return false;
    }
    if (logSet && parsed.logPath.empty()) {
        message = "--log needs a file name";
        return false;
    }
    options = parsed;
    return true;
}

std::string ProgramOptionsHelp() {
    std::string text =
        std::string("Usage: ") + kProgramName + " [options]\n" + kDescription + "\n\nOptions:\n";
    std::size_t column = 0;
    for (const Option* option : kOptions) {
        column = std::max(column, OptionNames(*option).size());
    }
    // Names, then the description from the column after the longest names, wrapped at word
    // breaks so that no line passes kHelpWidth.
    const std::size_t indent = 2 + column + 2;
    for (const Option* option : kOptions) {
        std::string line = "  " + OptionNames(*option);
        line.resize(indent, ' ');
        std::string_view words = option->description;
        bool lineHasWords = false;
        while (!words.empty()) {
            const std::size_t blank = words.find(' ');
            const std::string_view word = words.substr(0, blank);
            words = blank == std::string_view::npos ? std::string_view() : words.substr(blank + 1);
            // The 1 is the blank before the word. A line without words always accepts the next
            // one, so an overlong word gets a line to itself instead of wrapping forever.
            if (lineHasWords && line.size() + 1 + word.size() > kHelpWidth) {
                text += line + "\n";
                line.assign(indent, ' ');
                lineHasWords = false;
            }
            line += (lineHasWords ? " " : "") + std::string(word);
            lineHasWords = true;
        }
        text += line + "\n";
    }
    return text;
}

std::string ProgramVersionText() {
    return std::string(kProgramName) + " " + VARNOK_VERSION;
}

int AnswerWithoutWindow(const std::vector<std::string>& arguments, ProgramOptions& options) {
    std::string message;
    if (!ParseProgramOptions(arguments, options, message)) {
        // The message is an argument, not the format, so a '%' typed by the user prints literally.
        std::fprintf(stderr, "%s: %s (see --help)\n", kProgramName, message.c_str());
        return kUsageExitStatus;
    }
    // Help wins when both flags are set, in whichever order they were given.
    if (options.help) {
        std::fputs(ProgramOptionsHelp().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", ProgramVersionText().c_str());
        return 0;
    }
    return -1;
}
