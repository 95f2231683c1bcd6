/*
 * Splits a device string from its right end: each pass cuts one option off behind the last colon,
 * and whatever remains is the path. Both numeric options go through one strict parser, so a sign,
 * a space or an overflow in them refuses the whole string. A name is returned only when each
 * option taken has passed its checks.
 */
#include "device_name.h"

#include <algorithm>
#include <charconv>

#include "varnok_core.h"

namespace varnok::pcsc {

namespace {

constexpr std::string_view kTimeoutOption = "timeout=";
constexpr std::uint32_t kShortestTimeoutMs = 100;
constexpr std::uint32_t kLongestTimeoutMs = 600'000;

bool AllDigits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> Number(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value past 32 bits shows up in ec: 4294967296 gives null, not a wrapped 0.
    if (!AllDigits(text) || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<DeviceName> ParseDeviceName(std::string_view text) {
    DeviceName name;
    bool rate_given = false;
    bool timeout_given = false;
    for (std::size_t colon = text.rfind(':'); colon != std::string_view::npos;
         colon = text.rfind(':')) {
        const std::string_view tail = text.substr(colon + 1);
        if (AllDigits(tail) || tail == "auto") {
            const std::optional<std::uint32_t> rate =
                tail == "auto" ? std::optional<std::uint32_t>(0) : Number(tail);
            // The flag is needed because 0 is both the default and `auto`: the rate alone would
            // not reveal the repeat in `:115200:auto`.
            if (rate_given || !rate || (*rate != 0 && BaudIndexOf(*rate) < 0)) {
                return std::nullopt;
            }
            name.rate = *rate;
            rate_given = true;
        } else if (tail.starts_with(kTimeoutOption)) {
            const std::optional<std::uint32_t> ms = Number(tail.substr(kTimeoutOption.size()));
            if (timeout_given || !ms || *ms < kShortestTimeoutMs || *ms > kLongestTimeoutMs) {
                return std::nullopt;
            }
            name.card_timeout = std::chrono::milliseconds(*ms);
            timeout_given = true;
        } else {
            // Colons further left stay untouched: `a:9600:b` is all path, since `b` ends the loop
            // first.
            break;  // part of the path
        }
        text = text.substr(0, colon);
    }
    // `:115200` ends here, its rate taken and nothing left.
    if (text.empty()) {
        return std::nullopt;
    }
    name.path = std::string(text);
    return name;
}

}  // namespace varnok::pcsc
