// libFuzzer target: arbitrary key lists. A list that reads holds each key once, and writing its
// keys back one a line reads back the same list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "hex.h"
#include "key_list.h"

using namespace varnok::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto keys = ParseKeyList(text, "k", &error);
    if (!keys) {
        FUZZ_CHECK(error.starts_with("k:"));
        return 0;
    }
    std::string written;
    for (std::size_t i = 0; i < keys->size(); ++i) {
        FUZZ_CHECK(std::count(keys->begin(), keys->end(), (*keys)[i]) == 1);
        written += HexRun((*keys)[i]) + "\n";
    }
    const auto again = ParseKeyList(written, "k", &error);
    FUZZ_CHECK(again && *again == *keys);
    return 0;
}
