// libFuzzer target: arbitrary dump files in every format. A file that reads must describe a card
// of a known size with unknown bytes held as zeros, and must read back the same after it is
// written again in its own format (an mct file, which holds only the sectors that were read, as
// the smallest card that holds them).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "card_image.h"
#include "fuzz_check.h"

using namespace varnok::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the format, the rest is the file.
    const DumpFormat formats[] = {DumpFormat::kMfd, DumpFormat::kEml, DumpFormat::kJson,
                                  DumpFormat::kMct};
    const DumpFormat format = formats[data[0] % 4];
    const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
    (void)SniffFormat(content);
    std::string error;
    const auto image = ReadDump(content, format, "f", &error);
    if (!image) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(image->blocks == 20 || image->blocks == 64 || image->blocks == 128 ||
               image->blocks == 256);
    FUZZ_CHECK(image->bytes.size() == static_cast<std::size_t>(image->blocks) * 16);
    FUZZ_CHECK(image->known.size() == image->bytes.size());
    for (std::size_t i = 0; i < image->bytes.size(); ++i) {
        FUZZ_CHECK(image->known[i] || image->bytes[i] == 0);
    }
    const std::string written = WriteDump(*image, format);
    const auto again = ReadDump(written, format, "f", &error);
    const bool any_known =
        std::find(image->known.begin(), image->known.end(), true) != image->known.end();
    if (format == DumpFormat::kMct && !any_known) {
        FUZZ_CHECK(!again);  // no sector to write
        return 0;
    }
    FUZZ_CHECK(again);
    if (format == DumpFormat::kMct) {
        FUZZ_CHECK(again->blocks <= image->blocks);
        FUZZ_CHECK(std::equal(again->bytes.begin(), again->bytes.end(), image->bytes.begin()));
        FUZZ_CHECK(
            std::find(image->known.begin() + static_cast<std::ptrdiff_t>(again->known.size()),
                      image->known.end(), true) == image->known.end());
    } else {
        FUZZ_CHECK(again->bytes == image->bytes);
        FUZZ_CHECK(again->blocks == image->blocks);
    }
    if (format == DumpFormat::kJson || format == DumpFormat::kMct) {
        // Unknown keys and blocks are marked; unknown bytes inside a block are not (a block is
        // written whole or marked whole), so only what is known may grow unknown, never the
        // other way round.
        for (std::size_t i = 0; i < again->known.size(); ++i) {
            FUZZ_CHECK(image->known[i] || !again->known[i]);
        }
    }
    return 0;
}
