// libFuzzer target: arbitrary log text. Every record that reads is decoded, as text and as JSON,
// whatever its frames hold (cut, too long, wrong LEN, BCC or ETX, unknown commands).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bench_log.h"
#include "fuzz_check.h"

using namespace varnok::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto records = ParseBenchLog(text, "l", &error);
    if (!records) {
        FUZZ_CHECK(error.starts_with("l:"));
        return 0;
    }
    for (const LogRecord& record : *records) {
        FUZZ_CHECK(record.line >= 1);
        FUZZ_CHECK(!DescribeRecord(record).empty());
        const std::string json = RecordJson(record).dump(-1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace);
        FUZZ_CHECK(!json.empty());
    }
    return 0;
}
