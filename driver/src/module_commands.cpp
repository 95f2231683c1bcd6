// Exported commands that act on the module itself: line rate, version text, buzzer, LEDs,
// antenna.
#include <cstring>

#include "exported_module.h"
#include "varnok_drive.h"

using varnok::exported_module;
using varnok::ResultCode;

extern "C" {

VARNOK_API uint8_t VARNOK_CALL VARNOK_SETBDR(uint8_t baudIndex) {
    return ResultCode(exported_module.SetLineRate(baudIndex));
}

// On failure neither output is written. On success textLength gets the count and text that many
// bytes with no terminator added, so a caller must print by length, as "%.*s" does.
VARNOK_API uint8_t VARNOK_CALL GetDvcInfo(uint8_t* text, uint8_t* textLength) {
    const auto answer = exported_module.GetVersion();
    if (!answer.ok()) {
        return 1;
    }
    const std::uint8_t length = answer.value.text_length;
    *textLength = length;
    // An empty version text skips the copy, so text is not touched at all while textLength still
    // becomes 0.
    if (length != 0) {
        std::memcpy(text, answer.value.text.data(), length);
    }
    return 0;
}

VARNOK_API uint8_t VARNOK_CALL SET_Beep(uint16_t beepTime, uint8_t beepCount) {
    return ResultCode(exported_module.Beep(beepTime, beepCount));
}

VARNOK_API uint8_t VARNOK_CALL SET_LED(uint8_t ledBits) {
    return ResultCode(exported_module.SetLeds(ledBits));
}

VARNOK_API uint8_t VARNOK_CALL RF_OPEN(void) {
    return ResultCode(exported_module.FieldOn());
}

VARNOK_API uint8_t VARNOK_CALL RF_OFF(void) {
    return ResultCode(exported_module.FieldOff());
}

}  // extern "C"
