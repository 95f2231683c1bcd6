// Port number -> device path as varnok_ports.h names it, and the line's answer wait from the
// bench program's settings file (varnok_settings.h has where the file is and how it is read):
//
//   [ports]
//   COM1=/dev/ttyUSB0
//   COM2="/dev/serial/by-id/usb-Some_Adapter,port0"     quoted: the path holds a comma
//   [line]
//   answer_timeout_ms=300
#include <cstring>
#include <optional>
#include <string>

#include "uart_internal.h"
#include "varnok_ports.h"
#include "varnok_settings.h"
#include "varnok_uart.h"

namespace varnok::uart {

static_assert(kPathSize == kLongestDevicePath + 1);

bool ResolvePort(uint16_t port, char* path) {
    std::string error;
    const std::optional<std::string> device = ComPortDevice(port, &error);
    if (!device) {
        SetError(UART_ERROR_NO_PORT, "%s", error.c_str());
        return false;
    }
    std::memcpy(path, device->c_str(), device->size() + 1);
    return true;
}

bool ResolveAnswerWait(int64_t* wait_ms) {
    std::string value;
    std::string error;
    switch (LookUpSetting("line", "answer_timeout_ms", &value, &error)) {
        case SettingLookup::kFound:
            break;
        case SettingLookup::kFailed:
            SetError(UART_ERROR_SETTINGS, "%s", error.c_str());
            return false;
        case SettingLookup::kAbsent:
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
