// The settings text of UartOpen: "<rate>,n,8,1" and nothing else.
#include <cstring>

#include "uart_internal.h"
#include "varnok_uart.h"

namespace varnok::uart {

namespace {

struct RateEntry {
    const char* text;
    uint32_t rate;
    speed_t speed;
};

// The text must match an entry character for character, so "057600" or "+9600" are refused.
constexpr RateEntry kRates[] = {
    {"1200", 1200, B1200},    {"2400", 2400, B2400},       {"4800", 4800, B4800},
    {"9600", 9600, B9600},    {"19200", 19200, B19200},    {"38400", 38400, B38400},
    {"57600", 57600, B57600}, {"115200", 115200, B115200}, {"230400", 230400, B230400},
};

}  // namespace

bool ParseLineSettings(const char* text, LineSettings* settings) {
    if (text == nullptr) {
        SetError(UART_ERROR_SETTINGS, "no settings text");
        return false;
    }
    const char* comma = std::strchr(text, ',');
    // The framing is fixed: no parity, 8 data bits, 1 stop bit. Windows' "mode" writes the
    // parity letter in either case, so both are taken.
    if (comma == nullptr ||
        (std::strcmp(comma, ",n,8,1") != 0 && std::strcmp(comma, ",N,8,1") != 0)) {
        SetError(UART_ERROR_SETTINGS, "settings \"%.64s\" are not \"<rate>,n,8,1\"", text);
        return false;
    }
    const std::size_t rate_length = static_cast<std::size_t>(comma - text);
    for (const RateEntry& entry : kRates) {
        if (std::strlen(entry.text) == rate_length &&
            std::strncmp(entry.text, text, rate_length) == 0) {
            settings->rate = entry.rate;
            settings->speed = entry.speed;
            return true;
        }
    }
    SetError(UART_ERROR_SETTINGS, "settings \"%.64s\": rate \"%.*s\" is not supported", text,
             static_cast<int>(rate_length < 16 ? rate_length : 16), text);
    return false;
}

}  // namespace varnok::uart
