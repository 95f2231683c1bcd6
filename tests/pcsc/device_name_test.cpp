// DEVICENAME: path, rate and the card commands' time.
#include <gtest/gtest.h>

#include "device_name.h"

namespace varnok::pcsc {
namespace {

// One DEVICENAME text and what ParseDeviceName must make of it. When valid is false the last three
// fields are not compared.
struct NameCase {
    const char* text;
    bool valid;
    const char* path;
    // Also 0 for an explicit "auto".
    std::uint32_t rate;  // 0: looked for
    // 5000 stands for a text without a timeout option.
    long card_timeout_ms;
};

// Options are taken off the end. "/dev/ttyUSB0:timeout=250:115200" loses 115200, then timeout=250,
// and leaves the path. In the by-path name the tail "1.0-port0" is no option, so its colons stay,
// as does the lone colon of "/dev/ttyUSB0:". A tail of digits counts as a rate even when it is
// unsupported, so 14400 is refused and not kept in the path. A second rate or timeout is refused
// too, with "auto" counting as a rate.
const NameCase kNames[] = {
    {"/dev/ttyUSB0", true, "/dev/ttyUSB0", 0, 5000},
    {"/dev/ttyUSB0:115200", true, "/dev/ttyUSB0", 115200, 5000},
    {"/dev/ttyS0:9600", true, "/dev/ttyS0", 9600, 5000},
    {"/dev/ttyUSB0:auto", true, "/dev/ttyUSB0", 0, 5000},
    {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0:38400", true,
     "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", 38400, 5000},
    // A by-path name holds ':' of its own; only a tail that is an option is taken off.
    {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", true,
     "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 0, 5000},
    {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0:19200", true,
     "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 19200, 5000},
    // The card commands' time, before or after the rate, or alone.
    {"/dev/ttyUSB0:57600:timeout=10000", true, "/dev/ttyUSB0", 57600, 10000},
    {"/dev/ttyUSB0:timeout=250:115200", true, "/dev/ttyUSB0", 115200, 250},
    {"/dev/ttyUSB0:timeout=600000", true, "/dev/ttyUSB0", 0, 600000},
    {"/dev/ttyUSB0:", true, "/dev/ttyUSB0:", 0, 5000},
    {"/dev/ttyUSB0:14400", false, "", 0, 0},
    {"/dev/ttyUSB0:99999999999999999999", false, "", 0, 0},
    {"/dev/ttyUSB0:57600:115200", false, "", 0, 0},
    {"/dev/ttyUSB0:auto:57600", false, "", 0, 0},
    {"/dev/ttyUSB0:timeout=", false, "", 0, 0},
    {"/dev/ttyUSB0:timeout=99", false, "", 0, 0},
    {"/dev/ttyUSB0:timeout=600001", false, "", 0, 0},
    {"/dev/ttyUSB0:timeout=3s", false, "", 0, 0},
    {"/dev/ttyUSB0:timeout=1000:timeout=2000", false, "", 0, 0},
    {":57600", false, "", 0, 0},
    {":timeout=1000", false, "", 0, 0},
    {"", false, "", 0, 0},
};

TEST(DeviceName, PathRateAndCardTimeout) {
    for (const NameCase& c : kNames) {
        // Names the row in a failure, since all rows share one test.
        SCOPED_TRACE(c.text);
        const std::optional<DeviceName> name = ParseDeviceName(c.text);
        // Ends the test at the first row whose validity differs, so later rows then go unchecked.
        ASSERT_EQ(name.has_value(), c.valid);
        if (name) {
            EXPECT_EQ(name->path, c.path);
            EXPECT_EQ(name->rate, c.rate);
            EXPECT_EQ(name->card_timeout.count(), c.card_timeout_ms);
        }
    }
}

}  // namespace
}  // namespace varnok::pcsc
