/*
 * Checks how a port's name becomes a device path. PortDevice takes a path as it stands, treats
 * COM<n> as a numbered port and looks other names up in /dev; ComPortNumber, SystemPortDevice and
 * ComPortDevice are also tested on their own. Failures come back as an empty optional with a
 * message in the caller's string. The VARNOK_COM<n> variables belong to the whole process, so a
 * test clears the one it depends on before relying on its absence.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "varnok_ports.h"

namespace {

struct NumberCase {
    const char* text;
    // Empty when the text is not a COM name.
    std::optional<std::uint16_t> number;
};

// Leading zeros count as digits: Com00003 has five and is 3, while COM123456 has six and is
// refused. 65536 must be refused and not wrap to 0 in the 16-bit result.
TEST(PortNames, ComNumberTakesThreeLettersInAnyCaseAndOneToFiveDigits) {
    const NumberCase cases[] = {
        {"COM1", 1},         {"com12", 12},    {"Com00003", 3},  {"COM0", 0},
        {"COM65535", 65535}, {"COM65536", {}}, {"COM99999", {}}, {"COM123456", {}},
        {"COM", {}},         {"COMx", {}},     {"COM1 ", {}},    {" COM1", {}},
        {"COM-1", {}},       {"CON1", {}},     {"ttyS0", {}},    {"", {}},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(varnok::ComPortNumber(c.text), c.number) << '"' << c.text << '"';
    }
}

TEST(PortNames, SystemDeviceOfComNIsTheNthSerialDevice) {
    EXPECT_EQ(varnok::SystemPortDevice(1), "/dev/ttyS0");
    EXPECT_EQ(varnok::SystemPortDevice(9), "/dev/ttyS8");
    EXPECT_EQ(varnok::SystemPortDevice(256), "/dev/ttyS255");
}

TEST(PortNames, ComNBeyondTheNamedOnesHasADeviceOnlyThroughItsVariable) {
    unsetenv("VARNOK_COM10");
    std::string error;
    EXPECT_EQ(varnok::ComPortDevice(10, &error), std::nullopt);
    EXPECT_EQ(error, "COM10 has no device: set VARNOK_COM10 to its path");

    // One byte over the limit. setenv copies the text, so the temporary string may end with this
    // statement.
    setenv("VARNOK_COM10", std::string(varnok::kLongestDevicePath + 1, 'x').c_str(), 1);
    EXPECT_EQ(varnok::ComPortDevice(10, &error), std::nullopt);
    EXPECT_EQ(error, "VARNOK_COM10 is longer than 4095 bytes");

    setenv("VARNOK_COM10", "/dev/tenth", 1);
    EXPECT_EQ(varnok::ComPortDevice(10, &error), "/dev/tenth");
    // Keeps the value from leaking into tests that run later in this process.
    unsetenv("VARNOK_COM10");
}

TEST(PortNames, APathIsTakenAsItIsAndAnUnknownNameIsRefusedWithWhatIsMeant) {
    std::string error;
    // Nothing creates this path: a path is returned without a check that it exists.
    EXPECT_EQ(varnok::PortDevice("/tmp/no-such-module", &error), "/tmp/no-such-module");
    EXPECT_EQ(varnok::PortDevice("varnok-no-such-port-name", &error), std::nullopt);
    EXPECT_EQ(error,
              "varnok-no-such-port-name: no such port (COM<n>, a device path, or a name that "
              "`varnok ports` lists)");
    // A name in /dev.
    EXPECT_EQ(varnok::PortDevice("null", &error), "/dev/null");
    // COM<n>'s failure names the port.
    unsetenv("VARNOK_COM0");
    // The message names COM0 twice because PortDevice puts the given name before the text that
    // ComPortDevice reports.
    EXPECT_EQ(varnok::PortDevice("COM0", &error), std::nullopt);
    EXPECT_EQ(error, "COM0: COM0 has no device: set VARNOK_COM0 to its path");
}

}  // namespace
