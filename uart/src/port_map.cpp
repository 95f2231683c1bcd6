// Port number -> device path: the environment, then the bench program's settings file, then the
// system's own name for the port; and the line's answer wait from the same file
// (varnok_settings.h has where the file is and how it is read):
//
//   [ports]
//   COM1=/dev/ttyUSB0
//   COM2="/dev/serial/by-id/usb-Some_Adapter,port0"     quoted: the path holds a comma
//   [line]
//   answer_timeout_ms=300
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "uart_internal.h"
#include "varnok_settings.h"
#include "varnok_uart.h"

namespace varnok::uart {

namespace {

constexpr uint16_t kLastFilePort = 9;  // the file and the default know COM1 to COM9

enum class Lookup { kAbsent, kFound, kFailed };

// Looks up `key` in `section` of the settings file and stores its value in `value`.
// `error_code` is what a malformed value or an unreadable file records.
Lookup LookUpSettingsFile(const char* section, const char* key, int32_t error_code,
                          std::string& value) {
    const std::string name = SettingsFilePath();
    SettingsFile file;
    switch (file.Read(name)) {
        case SettingsFile::Status::kAbsent:
            return Lookup::kAbsent;
        case SettingsFile::Status::kRead:
            break;
        case SettingsFile::Status::kUnreadable:
            SetError(error_code, "settings file %s: %s", name.c_str(), file.Reason().c_str());
            return Lookup::kFailed;
        case SettingsFile::Status::kNotRegular:
            SetError(error_code, "settings file %s: not a regular file", name.c_str());
            return Lookup::kFailed;
        case SettingsFile::Status::kTooLarge:
            SetError(error_code, "settings file %s is larger than %zu bytes", name.c_str(),
                     SettingsFile::kMaxSize);
            return Lookup::kFailed;
    }
    switch (file.Find(section, key, value)) {
        case SettingsFile::Lookup::kAbsent:
            return Lookup::kAbsent;
        case SettingsFile::Lookup::kFound:
            return Lookup::kFound;
        case SettingsFile::Lookup::kNotOneText:
            break;
    }
    SetError(error_code, "settings file %s: [%s] %s is not one text", name.c_str(), section, key);
    return Lookup::kFailed;
}

// The system's own name for port `port` (1 to kLastFilePort), when the environment and the
// settings file name no device: the n-th serial device.
std::string DefaultDevicePath(uint16_t port) {
#ifdef _WIN32
    return "\\\\.\\COM" + std::to_string(port);
#else
    return "/dev/ttyS" + std::to_string(port - 1);
#endif
}

// A device as the settings file or the environment names it. On Windows a bare port name
// ("COM12", any case) stands for its device (\\.\COM12): the INI file's backslashes are escapes,
// so that one would otherwise have to be written \\\\.\\COM12.
std::string DeviceOf(std::string name) {
#ifdef _WIN32
    const bool bare_port =
        name.size() > 3 && name.size() <= 8 && (name[0] == 'C' || name[0] == 'c') &&
        (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
        name.find_first_not_of("0123456789", 3) == std::string::npos;
    if (bare_port) {
        return "\\\\.\\" + name;
    }
#endif
    return name;
}

}  // namespace

bool ResolvePort(uint16_t port, char* path) {
    char variable[16];
    std::snprintf(variable, sizeof variable, "VARNOK_COM%u", static_cast<unsigned>(port));
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') {
        const std::string device = DeviceOf(value);
        if (device.size() >= kPathSize) {
            SetError(UART_ERROR_NO_PORT, "%s is longer than %zu bytes", variable, kPathSize - 1);
            return false;
        }
        std::memcpy(path, device.c_str(), device.size() + 1);
        return true;
    }
    if (port < 1 || port > kLastFilePort) {
        SetError(UART_ERROR_NO_PORT, "COM%u has no device: set %s to its path",
                 static_cast<unsigned>(port), variable);
        return false;
    }
    char key[16];
    std::snprintf(key, sizeof key, "COM%u", static_cast<unsigned>(port));
    std::string mapped;
    switch (LookUpSettingsFile("ports", key, UART_ERROR_NO_PORT, mapped)) {
        case Lookup::kFound:
            mapped = DeviceOf(mapped);
            if (mapped.size() >= kPathSize) {
                SetError(UART_ERROR_NO_PORT,
                         "settings file %s: [ports] %s is longer than %zu bytes",
                         SettingsFilePath().c_str(), key, kPathSize - 1);
                return false;
            }
            std::memcpy(path, mapped.c_str(), mapped.size() + 1);
            return true;
        case Lookup::kFailed:
            return false;
        case Lookup::kAbsent:
            break;
    }
    const std::string device = DefaultDevicePath(port);
    std::memcpy(path, device.c_str(), device.size() + 1);
    return true;
}

bool ResolveAnswerWait(int64_t* wait_ms) {
    std::string value;
    switch (LookUpSettingsFile("line", "answer_timeout_ms", UART_ERROR_SETTINGS, value)) {
        case Lookup::kFound:
            break;
        case Lookup::kFailed:
            return false;
        case Lookup::kAbsent:
            *wait_ms = kDefaultAnswerWaitMs;
            return true;
    }
    // Digits only: a typo must not quietly become some other wait.
    int64_t ms = 0;
    bool digits = !value.empty();
    for (const char c : value) {
        digits = digits && c >= '0' && c <= '9';
        ms = digits ? ms * 10 + (c - '0') : ms;
        digits = digits && ms <= kMaxAnswerWaitMs;
    }
    if (!digits) {
        SetError(UART_ERROR_SETTINGS,
                 "settings file %s: [line] answer_timeout_ms \"%.32s\" is not a number of "
                 "milliseconds from 0 to %lld",
                 SettingsFilePath().c_str(), value.c_str(),
                 static_cast<long long>(kMaxAnswerWaitMs));
        return false;
    }
    *wait_ms = ms;
    return true;
}

}  // namespace varnok::uart
