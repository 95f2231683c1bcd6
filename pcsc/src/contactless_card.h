// The card in the field as the contactless slot presents it: what kind of card the activation
// answer shows, its UID, and the answer to reset a PC/SC application sees for it.
//
//   | 3B | 8n | 80 | 01 | n historical bytes (n <= 15) | TCK |     TCK = XOR of T0 ... last byte
//
//   storage card (Mifare Classic, Ultralight): 80 4F 0C A0 00 00 03 06 SS NN NN 00 00 00 00
//       SS 03 (ISO 14443-A part 3); NN NN 00 01 Classic 1K, 00 02 Classic 4K, 00 03 Ultralight,
//       00 26 Mini
//   ISO 14443-4 Type A: the historical bytes of the ATS
//   ISO 14443-4 Type B: application data (4) and protocol info (3) of the ATQB, then 00 (the
//       MBLI nibble, which only the ATTRIB answer gives)
#ifndef VARNOK_PCSC_CONTACTLESS_CARD_H
#define VARNOK_PCSC_CONTACTLESS_CARD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "varnok_core.h"

namespace varnok::pcsc {

enum class CardKind : std::uint8_t {
    kMifareClassic1K,
    kMifareClassic4K,
    kMifareMini,
    kUltralight,
    kIsoDepA,  // ISO 14443-4 Type A: APDUs through slot FF
    kIsoDepB,  // ISO 14443-4 Type B
    kUnknown,  // a type code the driver does not know: APDUs go to slot FF, the module decides
};

inline constexpr std::size_t kMaxHistorical = 15;
inline constexpr std::size_t kMaxContactlessAtr = 4 + kMaxHistorical + 1;

struct ContactlessCard {
    CardKind kind = CardKind::kUnknown;
    std::uint8_t type_code = 0;  // as the module sent it
    std::uint8_t uid_length = 0;
    std::array<std::uint8_t, 10> uid{};
    // The ATS historical bytes of a Type A ISO-DEP card (what GET DATA 01 answers).
    bool has_ats = false;
    std::uint8_t ats_historical_length = 0;
    std::array<std::uint8_t, kMaxHistorical> ats_historical{};
    std::uint8_t atr_length = 0;
    std::array<std::uint8_t, kMaxContactlessAtr> atr{};

    std::span<const std::uint8_t> Uid() const { return {uid.data(), uid_length}; }
    std::span<const std::uint8_t> AtsHistorical() const {
        return {ats_historical.data(), ats_historical_length};
    }
    std::span<const std::uint8_t> Atr() const { return {atr.data(), atr_length}; }
    bool IsMifareClassic() const {
        return kind == CardKind::kMifareClassic1K || kind == CardKind::kMifareClassic4K ||
               kind == CardKind::kMifareMini;
    }
    // Blocks of a Mifare Classic card (64, 256, 20); 0 for other cards.
    int BlockCount() const;
    // Takes APDUs of its own (anything but a storage card).
    bool TakesApdus() const { return !IsMifareClassic() && kind != CardKind::kUltralight; }
};

// Reads an activation answer: type code 1A Mifare Classic (size by SAK, 1K when unknown), 0A
// Type A (by SAK: 20 set ISO-DEP, 08/88 1K, 18 4K, 09 Mini, 00 Ultralight; no SAK: ISO-DEP),
// 0B Type B. The extra bytes are ATQA (2), SAK (1) and for ISO-DEP cards the ATS from its TL
// byte; for Type B the ATQB (50 PUPI(4) application data(4) protocol info(3)). Extra bytes that
// do not fit these layouts leave out what they cannot give (no historical bytes), never fail.
ContactlessCard DescribeCard(const CardAnswer& answer);

// The ATR for `historical` (at most 15 bytes; more are cut off) into `out`; returns its length.
std::size_t BuildContactlessAtr(std::span<const std::uint8_t> historical,
                                std::span<std::uint8_t, kMaxContactlessAtr> out);

// Same UID (a swapped card has another).
bool SameCard(const ContactlessCard& a, const ContactlessCard& b);

}  // namespace varnok::pcsc

#endif  // VARNOK_PCSC_CONTACTLESS_CARD_H
