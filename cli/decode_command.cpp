// `varnok decode`: the bench program's log, each frame decoded.
#include <CLI/CLI.hpp>
#include <memory>

#include "bench_log.h"
#include "command_table.h"
#include "commands.h"

namespace varnok::cli {

// The whole log is parsed before the first record is printed, so an unreadable file or a log that
// does not parse gives kExitUsage and no half-finished listing.
int RunDecode(Output& out, const std::string& file) {
    std::string why;
    const auto content = ReadInput(file, &why);
    if (!content) {
        out.Error(why);
        return kExitUsage;
    }
    const auto records = ParseBenchLog(*content, file == "-" ? "<stdin>" : file, &why);
    if (!records) {
        out.Error(why);
        return kExitUsage;
    }
    bool first = true;
    for (const LogRecord& record : *records) {
        if (out.json()) {
            out.Json(RecordJson(record));
            continue;
        }
        // Blank lines go between records, not before the first or after the last; JSON output
        // skips this.
        if (!first) {
            out.Data("");
        }
        first = false;
        std::string text = DescribeRecord(record);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        out.Data(text);
    }
    return kExitOk;
}

void AddDecodeCommand(CLI::App& app, CommandLine& line) {
    // CLI11 keeps a reference to this string and fills it while parsing, after this function has
    // returned. The shared pointer captured by the callback and by the action keeps it alive.
    auto file = std::make_shared<std::string>("-");
    auto* decode = app.add_subcommand(
        "decode",
        "decode the bench program's log (its TX/RX lines, copied or saved): each frame's "
        "command and fields, LEN, BCC and ETX checked, the status pair, the time to the "
        "answer where the stamps tell it");
    decode->add_option("FILE", *file, "the log; - for standard input")->capture_default_str();
    decode->callback([&line, file] {
        line.action.without_module = [file](Output& out) { return RunDecode(out, *file); };
    });
}

}  // namespace varnok::cli
