// DEVICENAME of a reader.conf entry: `<path>[:<rate>]`, for instance
// /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0:115200.
#ifndef VARNOK_PCSC_DEVICE_NAME_H
#define VARNOK_PCSC_DEVICE_NAME_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnok::pcsc {

inline constexpr std::uint32_t kDefaultRate = 57600;

struct DeviceName {
    std::string path;
    std::uint32_t rate = kDefaultRate;
};

// Splits at the last ':' when only digits follow it (a path may itself hold ':', as
// /dev/serial/by-path names do); the rate must be one the module runs at: 9600, 19200, 38400,
// 57600 or 115200. Null for an empty path or another rate.
std::optional<DeviceName> ParseDeviceName(std::string_view text);

}  // namespace varnok::pcsc

#endif  // VARNOK_PCSC_DEVICE_NAME_H
