// The module's status pairs that the PC/SC driver acts on (status 1 in the high byte). Every
// other pair is an error the driver passes on without a meaning of its own.
#ifndef VARNOK_PCSC_MODULE_STATUS_H
#define VARNOK_PCSC_MODULE_STATUS_H

#include <cstdint>

namespace varnok::pcsc::status {

inline constexpr std::uint16_t kNoSam = 0xE101;          // no card in the contact slot
inline constexpr std::uint16_t kSamNotPowered = 0xE102;  // a card is there, unpowered
inline constexpr std::uint16_t kNoCard = 0xE201;         // the field is empty
inline constexpr std::uint16_t kFieldOff = 0xE202;       // the antenna is off
inline constexpr std::uint16_t kNotActivated = 0xE203;   // a card that was never activated, or
                                                         // lost its activation: another card
inline constexpr std::uint16_t kNotIsoDep = 0xE204;      // an APDU for a Mifare Classic card
inline constexpr std::uint16_t kAuthFailed = 0xE301;
inline constexpr std::uint16_t kNotAuthenticated = 0xE302;
inline constexpr std::uint16_t kAccessDenied = 0xE303;
inline constexpr std::uint16_t kNoSuchBlock = 0xE304;
inline constexpr std::uint16_t kNotValueBlock = 0xE305;
inline constexpr std::uint16_t kValueOverflow = 0xE306;
inline constexpr std::uint16_t kUidMismatch = 0xE307;
inline constexpr std::uint16_t kNotMifare = 0xE308;
inline constexpr std::uint16_t kTrailerRefused = 0xE309;

// The card in the field is gone, or is no longer the card that was activated.
constexpr bool FieldCardGone(std::uint16_t s) {
    return s == kNoCard || s == kFieldOff || s == kNotActivated;
}

}  // namespace varnok::pcsc::status

#endif  // VARNOK_PCSC_MODULE_STATUS_H
