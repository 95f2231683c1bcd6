#include "program_options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <cstdio>

namespace {

// The parser with the program's options.
class Parser {
public:
    Parser() {
        m_parser.setApplicationDescription(
            "VARNOK Test: bench program for the VARNOK card-reader module.\n"
            "Ports: COM<n> is the device in $VARNOK_COM<n>, else [ports] COM<n> of the settings "
            "file (~/.config/VARNOK/VARNOK Test.ini), else /dev/ttyS<n-1>.\n"
            "Language: English when the desktop's ($LANGUAGE, else $LC_ALL, $LC_MESSAGES or "
            "$LANG) is English, Chinese otherwise.\n"
            "Exit status: 0; 1 when --screenshot could not open the port or write the picture; 2 "
            "for a bad command line or a log file that cannot be opened.");
        // Not addHelpOption: its --help-all would need QCommandLineParser::process, which ends
        // the program with a status of its own.
        m_parser.addOption(m_help);
        m_parser.addOption(m_version);
        m_parser.addOption(m_screenshot);
        m_parser.addOption(m_log);
    }

    QCommandLineParser m_parser;
    const QCommandLineOption m_help{{"h", "help"}, "Show this text and end."};
    const QCommandLineOption m_version{"version", "Show the program's version and end."};
    const QCommandLineOption m_screenshot{
        "screenshot", "Open the selected port, save a picture of the window to <file>, and end.",
        "file"};
    const QCommandLineOption m_log{
        "log",
        "Append every record of the command log to <file> (UTF-8, one line each) as it is "
        "written to the window's list.",
        "file"};
};

}  // namespace

bool ParseProgramOptions(const QStringList& arguments, ProgramOptions& options,
                         std::string& message) {
    Parser parser;
    if (!parser.m_parser.parse(arguments)) {
        QString text = parser.m_parser.errorText();
        if (text.endsWith('.')) {
            text.chop(1);  // the caller goes on after it
        }
        message = text.toStdString();
        return false;
    }
    if (!parser.m_parser.positionalArguments().isEmpty()) {
        message = "unexpected argument: " + parser.m_parser.positionalArguments()[0].toStdString();
        return false;
    }
    ProgramOptions parsed;
    parsed.help = parser.m_parser.isSet(parser.m_help);
    parsed.version = parser.m_parser.isSet(parser.m_version);
    parsed.screenshotPath = parser.m_parser.value(parser.m_screenshot).toStdString();
    parsed.logPath = parser.m_parser.value(parser.m_log).toStdString();
    // "--log=" would otherwise pass for no --log at all.
    if (parser.m_parser.isSet(parser.m_screenshot) && parsed.screenshotPath.empty()) {
        message = "--screenshot needs a file name";
        return false;
    }
    if (parser.m_parser.isSet(parser.m_log) && parsed.logPath.empty()) {
        message = "--log needs a file name";
        return false;
    }
    options = parsed;
    return true;
}

std::string ProgramOptionsHelp() {
    Parser parser;
    // Without an application object Qt does not know the program's name.
    QString text = parser.m_parser.helpText();
    text.replace("<executable_name>", kProgramName);
    return text.toStdString();
}

std::string ProgramVersionText() {
    return std::string(kProgramName) + " " + VARNOK_VERSION;
}

int AnswerWithoutWindow(int argc, char* argv[], ProgramOptions& options) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    std::string message;
    if (!ParseProgramOptions(arguments, options, message)) {
        std::fprintf(stderr, "%s: %s (see --help)\n", kProgramName, message.c_str());
        return kUsageExitStatus;
    }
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
