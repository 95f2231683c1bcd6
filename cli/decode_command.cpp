// `varnok decode`: the bench program's log, each frame decoded.
#include "bench_log.h"
#include "commands.h"

namespace varnok::cli {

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

}  // namespace varnok::cli
