// COM<n> and the device it stands for (varnok_ports.h).
#include <cstdlib>
#include <string>

#include "varnok_ports.h"
#include "varnok_settings.h"

namespace varnok {

namespace {

// "COM" (any case) and one to five digits.
bool IsComName(std::string_view name) {
    // Compares without the locale: only the exact upper-case letter or its ASCII lower-case
    // partner matches.
    const auto letter = [&](std::size_t i, char upper) {
        return name[i] == upper || name[i] == upper - 'A' + 'a';
    };
    // The length test comes first, so the letter tests never index past the end; "COM" without a
    // digit fails it.
    return name.size() > 3 && name.size() <= 8 && letter(0, 'C') && letter(1, 'O') &&
           letter(2, 'M') && name.find_first_not_of("0123456789", 3) == std::string_view::npos;
}

// A device as the settings file or the environment names it: on Windows a bare port name stands
// for its device.
std::string DeviceOf(std::string name) {
#ifdef _WIN32
    if (IsComName(name)) {
        return "\\\\.\\" + name;
    }
#endif
    return name;
}

}  // namespace

std::string SystemPortDevice(unsigned n) {
#ifdef _WIN32
    return "\\\\.\\COM" + std::to_string(n);
#else
    // Linux counts from zero: COM1 is /dev/ttyS0. `n` must be at least 1, which ComPortDevice
    // checks before it calls.
    return "/dev/ttyS" + std::to_string(n - 1);
#endif
}

std::optional<std::uint16_t> ComPortNumber(std::string_view name) {
    if (!IsComName(name)) {
        return std::nullopt;
    }
    unsigned long n = 0;
    for (const char digit : name.substr(3)) {
        n = n * 10 + static_cast<unsigned long>(digit - '0');
    }
    // Five digits reach at most 99999, which fits the accumulator, so one range test after the
    // loop is enough. COM65535 passes, COM70000 does not; leading zeros count for nothing, so
    // COM007 is 7.
    if (n > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(n);
}

// Three sources in order: the environment variable, [ports] in the settings file, then the
// system's own device. The first that names a device wins.
std::optional<std::string> ComPortDevice(std::uint16_t n, std::string* error) {
    const std::string port = "COM" + std::to_string(n);
    const std::string variable = "VARNOK_" + port;
    const char* value = std::getenv(variable.c_str());
    // An empty variable counts as unset.
    if (value != nullptr && value[0] != '\0') {
        std::string device = DeviceOf(value);
        if (device.size() > kLongestDevicePath) {
            *error = variable + " is longer than " + std::to_string(kLongestDevicePath) + " bytes";
            return std::nullopt;
        }
        return device;
    }
    // A number outside this range can get a device only from the environment; the settings file is
    // not asked for it.
    if (n < 1 || n > kLastNamedPort) {
        *error = port + " has no device: set " + variable + " to its path";
        return std::nullopt;
    }
    std::string mapped;
    switch (LookUpSetting("ports", port.c_str(), &mapped, error)) {
        case SettingLookup::kFound:
            mapped = DeviceOf(mapped);
            if (mapped.size() > kLongestDevicePath) {
                *error = "settings file " + SettingsFilePath() + ": [ports] " + port +
                         " is longer than " + std::to_string(kLongestDevicePath) + " bytes";
                return std::nullopt;
            }
            return mapped;
        case SettingLookup::kFailed:
            // LookUpSetting has already filled `error`. Falling back to the system device here
            // would open a port other than the one the user configured.
            return std::nullopt;
        case SettingLookup::kAbsent:
            break;
    }
    return SystemPortDevice(n);
}

}  // namespace varnok
