// DEVICENAME of a reader.conf entry: `<path>[:<rate>][:timeout=<ms>]`, for instance
// /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0:115200:timeout=10000.
#ifndef VARNOK_PCSC_DEVICE_NAME_H
#define VARNOK_PCSC_DEVICE_NAME_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnok::pcsc {

inline constexpr std::chrono::milliseconds kDefaultCardTimeout{5000};

struct DeviceName {
    std::string path;
    // bit/s: one of the module's kLineRates (varnok_core.h); 0 (no rate, or `auto`): looked for,
    // the module's power-on rate 57600 first.
    std::uint32_t rate = 0;
    // How long a card command (a SAM's APDU, a power-up, a contactless card's APDU) may take,
    // 100 to 600000 ms; 5000 unless `timeout=` gives it.
    std::chrono::milliseconds card_timeout = kDefaultCardTimeout;
};

// Takes the options off the end, each after a ':' and in any order: digits are the rate (one
// the module runs at), `auto` looks for the rate, `timeout=MS` the card commands' time. A ':'
// whose tail is none of these belongs to the path (/dev/serial/by-path names hold ':').
// Null for an empty path, another rate, a malformed or repeated option.
std::optional<DeviceName> ParseDeviceName(std::string_view text);

}  // namespace varnok::pcsc

#endif  // VARNOK_PCSC_DEVICE_NAME_H
