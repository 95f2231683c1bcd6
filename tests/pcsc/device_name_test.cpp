// DEVICENAME: path and rate.
#include <gtest/gtest.h>

#include "device_name.h"

namespace varnok::pcsc {
namespace {

struct NameCase {
    const char* text;
    bool valid;
    const char* path;
    std::uint32_t rate;
};

const NameCase kNames[] = {
    {"/dev/ttyUSB0", true, "/dev/ttyUSB0", 57600},
    {"/dev/ttyUSB0:115200", true, "/dev/ttyUSB0", 115200},
    {"/dev/ttyS0:9600", true, "/dev/ttyS0", 9600},
    {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0:38400", true,
     "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 38400},
    // A by-path name holds ':' of its own; only a digits-only tail is a rate.
    {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", true,
     "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 57600},
    {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0:19200", true,
     "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 19200},
    {"/dev/ttyUSB0:", true, "/dev/ttyUSB0:", 57600},
    {"/dev/ttyUSB0:14400", false, "", 0},
    {"/dev/ttyUSB0:99999999999999999999", false, "", 0},
    {":57600", false, "", 0},
    {"", false, "", 0},
};

TEST(DeviceName, PathAndRate) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.text);
        const std::optional<DeviceName> name = ParseDeviceName(c.text);
        ASSERT_EQ(name.has_value(), c.valid);
        if (name) {
            EXPECT_EQ(name->path, c.path);
            EXPECT_EQ(name->rate, c.rate);
        }
    }
}

}  // namespace
}  // namespace varnok::pcsc
