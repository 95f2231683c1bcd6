#include "device_name.h"

#include <algorithm>
#include <charconv>

namespace varnok::pcsc {

std::optional<DeviceName> ParseDeviceName(std::string_view text) {
    DeviceName name;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        const std::string_view tail = text.substr(colon + 1);
        if (!tail.empty() &&
            std::ranges::all_of(tail, [](char c) { return c >= '0' && c <= '9'; })) {
            std::uint32_t rate = 0;
            const auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), rate);
            constexpr std::uint32_t kRates[] = {9600, 19200, 38400, 57600, 115200};
            if (ec != std::errc{} || end != tail.data() + tail.size() ||
                std::ranges::find(kRates, rate) == std::end(kRates)) {
                return std::nullopt;
            }
            name.rate = rate;
            text = text.substr(0, colon);
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    name.path = std::string(text);
    return name;
}

}  // namespace varnok::pcsc
