// The settings text of UartOpen: "<rate>,n,8,1" and nothing else. Which rates there are is the
// serial line's business (IsSupportedRate); the text only has to name one plainly.
#include <cstring>

#include "uart_internal.h"
#include "varnok_serial.h"
#include "varnok_uart.h"

namespace varnok::uart {

namespace {

// The longest rate text that can name a rate the line takes ("230400"), with room to spare.
constexpr std::size_t kLongestRateText = 9;

}  // namespace

bool ParseLineSettings(const char* text, uint32_t* rate) {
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
    // Decimal digits only, and no leading zero, so "057600" or "+9600" are refused.
    bool plain = rate_length > 0 && rate_length <= kLongestRateText && text[0] != '0';
    uint32_t value = 0;
    for (std::size_t i = 0; plain && i < rate_length; ++i) {
        plain = text[i] >= '0' && text[i] <= '9';
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (plain && IsSupportedRate(value)) {
        *rate = value;
        return true;
    }
    SetError(UART_ERROR_SETTINGS, "settings \"%.64s\": rate \"%.*s\" is not supported", text,
             static_cast<int>(rate_length < 16 ? rate_length : 16), text);
    return false;
}

}  // namespace varnok::uart
