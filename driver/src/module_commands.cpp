// Commands that act on the module itself: line rate, version text, buzzer, LEDs, antenna.
#include <cstring>

#include "transaction.h"
#include "varnok_drive.h"

namespace {

using varnok::CommandTraits;

constexpr CommandTraits kSetBaud{0x30, 0x01, 10, 100};
constexpr CommandTraits kGetDeviceInfo{0x31, 0x11, 10, 100};
constexpr CommandTraits kSetBeep{0x31, 0x13, 10, 100};
constexpr CommandTraits kSetLed{0x31, 0x14, 10, 100};
constexpr CommandTraits kRfOpen{0x31, 0x90, 10, 100};
constexpr CommandTraits kRfOff{0x31, 0x91, 10, 100};

// Version answer: 16 bytes the driver skips, the text length, the text.
constexpr std::size_t kVersionLengthOffset = 5 + 16;
constexpr std::size_t kVersionTextOffset = kVersionLengthOffset + 1;
constexpr std::size_t kMaxVersionText = VARNOK_FRAME_SIZE - kVersionTextOffset;  // 250

}  // namespace

extern "C" {

VARNOK_API uint8_t VARNOK_CALL VARNOK_SETBDR(uint8_t baudIndex) {
    const uint8_t data[] = {baudIndex};
    return varnok::Transact(kSetBaud, data);
}

VARNOK_API uint8_t VARNOK_CALL GetDvcInfo(uint8_t* text, uint8_t* textLength) {
    if (varnok::Transact(kGetDeviceInfo, {}) != 0) {
        return 1;
    }
    const uint8_t length = RxFrame[kVersionLengthOffset];
    if (length > kMaxVersionText) {
        return 1;
    }
    *textLength = length;
    if (length != 0) {
        std::memcpy(text, RxFrame + kVersionTextOffset, length);
    }
    return 0;
}

VARNOK_API uint8_t VARNOK_CALL SET_Beep(uint16_t beepTime, uint8_t beepCount) {
    const uint8_t data[] = {static_cast<uint8_t>(beepTime >> 8), static_cast<uint8_t>(beepTime),
                            beepCount};
    return varnok::Transact(kSetBeep, data);
}

VARNOK_API uint8_t VARNOK_CALL SET_LED(uint8_t ledBits) {
    const uint8_t data[] = {ledBits};
    return varnok::Transact(kSetLed, data);
}

VARNOK_API uint8_t VARNOK_CALL RF_OPEN(void) {
    return varnok::Transact(kRfOpen, {});
}

VARNOK_API uint8_t VARNOK_CALL RF_OFF(void) {
    return varnok::Transact(kRfOff, {});
}

}  // extern "C"
