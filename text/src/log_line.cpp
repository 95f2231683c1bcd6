/*
 * Builds the log's lines from a time stamp, a direction and a frame. Both stamps get their date
 * and time from the same formatter, and the frame line takes the stamp as ready text, so it works
 * with either.
 */
#include <cstdio>

#include "varnok_text.h"

namespace varnok::text {

std::tm LocalTime(std::time_t when) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &when);
#else
    localtime_r(&when, &local);
#endif
    return local;
}

std::string LogTimeStamp(std::time_t when) {
    const std::tm local = LocalTime(when);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%y-%m-%d  %I:%M:%S", &local);
    return std::string(text, length);
}

std::string LogTimeStampMs(std::chrono::system_clock::time_point when) {
    // Only the part below a second is kept: 1500 ms after the epoch gives 500, printed as ".500".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms));
    return LogTimeStamp(std::chrono::system_clock::to_time_t(when)) + fraction;
}

std::string LogFrameLine(std::string_view stamp, std::string_view direction,
                         std::span<const std::uint8_t> frame) {
    std::string line(stamp);
    line += ' ';
    line += direction;
    line += ':';
    // HexGroups would add no blank for an empty frame; adding it separately keeps "RX: " intact.
    line += HexSpaced(frame);
    line += ' ';
    return line;
}

}  // namespace varnok::text
