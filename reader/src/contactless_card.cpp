/*
 * Turns what the module reports about an activated card into a ContactlessCard with an ATR.
 * DescribeCard has SplitExtra separate the activation bytes by card type, then picks the kind from
 * the type code and the SAK. The kind decides which historical bytes are used, and
 * BuildContactlessAtr wraps them into the ATR. No state is kept between calls, so a card activated
 * again can be described afresh and compared through SameCard.
 */
#include "varnok_reader.h"

#include <algorithm>
#include <bit>

namespace varnok::reader {

namespace {

constexpr std::uint8_t kAtqbFirstByte = 0x50;

// Card names of the storage-card historical bytes.
std::uint16_t StorageCardName(CardKind kind) {
    switch (kind) {
        case CardKind::kMifareClassic4K:
            return 0x0002;
        case CardKind::kUltralight:
            return 0x0003;
        case CardKind::kMifareMini:
            return 0x0026;
        default:
            return 0x0001;
    }
}

// The Mifare Classic size a SAK gives: bit 08 the Classic protocol, 10 the 4K and 01 the Mini
// memory; the other bits tell what else the card speaks (20 ISO-DEP, 80 and 40 vendors'
// additions), so they are masked off.
std::optional<CardKind> ClassicBySak(std::uint8_t sak) {
    // SAK 28 masks to 08 and gives the 1K, 38 masks to 18 and gives the 4K, and 20 masks to 00 and
    // gives no size.
    switch (sak & 0x19) {
        case 0x08:
            return CardKind::kMifareClassic1K;
        case 0x18:
            return CardKind::kMifareClassic4K;
        case 0x09:
            return CardKind::kMifareMini;
        default:
            return std::nullopt;
    }
}

// The historical bytes of an ATS (TL first), at most 15; none when the ATS is too short for
// what its format byte announces.
std::size_t AtsHistorical(std::span<const std::uint8_t> ats,
                          std::span<std::uint8_t, kMaxHistorical> out) {
    if (ats.empty()) {
        return 0;
    }
    // TL is cut to the bytes really present, so a TL that is too large cannot lead the copy past
    // the span.
    const std::size_t tl = std::min<std::size_t>(ats[0], ats.size());
    if (tl < 2) {
        return 0;
    }
    // TL and T0 take two bytes, and each of the bits 10, 20 and 40 in T0 announces one interface
    // byte. In 06 75 77 81 02 80, T0 is 75, so start is 2 + 3 = 5 and the single byte 80 is
    // copied.
    const std::size_t start =
        2 + static_cast<std::size_t>(std::popcount(static_cast<unsigned>(ats[1] & 0x70)));
    if (start >= tl) {
        return 0;
    }
    const std::size_t n = std::min(tl - start, kMaxHistorical);
    std::copy_n(ats.begin() + static_cast<std::ptrdiff_t>(start), n, out.begin());
    return n;
}

}  // namespace

int ContactlessCard::BlockCount() const {
    switch (kind) {
        case CardKind::kMifareClassic1K:
            return 64;
        case CardKind::kMifareClassic4K:
            return 256;
        case CardKind::kMifareMini:
            return 20;
        default:
            // Zero makes BlockOf refuse every address on such a card.
            return 0;
    }
}

// For types other than B the order is ATQA (high byte first), SAK, then the ATS, which is empty
// when exactly three bytes came. Fewer than three leave sak unset, a case DescribeCard tests for.
ActivationExtra SplitExtra(std::uint8_t type, std::span<const std::uint8_t> extra) {
    ActivationExtra fields;
    if (type == card_type::kTypeB) {
        fields.atqb = extra;
    } else if (extra.size() >= 3) {
        fields.atqa = static_cast<std::uint16_t>(extra[0] << 8 | extra[1]);
        fields.sak = extra[2];
        fields.ats = extra.subspan(3);
    } else {
        fields.other = extra;
    }
    return fields;
}

std::size_t BuildContactlessAtr(std::span<const std::uint8_t> historical,
                                std::span<std::uint8_t, kMaxContactlessAtr> out) {
    const std::size_t n = std::min(historical.size(), kMaxHistorical);
    out[0] = 0x3B;
    // The low half of this byte holds the number of historical bytes, so n must not exceed 15.
    out[1] = static_cast<std::uint8_t>(0x80 | n);
    out[2] = 0x80;
    out[3] = 0x01;
    std::copy_n(historical.begin(), n, out.begin() + 4);
    std::uint8_t tck = 0;
    // The check byte is the XOR of everything after the first byte. Without historical bytes it is
    // 80 ^ 80 ^ 01 = 01, and the ATR is 3B 80 80 01 01.
    for (std::size_t i = 1; i < 4 + n; ++i) {
        tck ^= out[i];
    }
    out[4 + n] = tck;
    return 5 + n;
}

ContactlessCard DescribeCard(std::uint8_t type, std::span<const std::uint8_t> uid,
                             std::span<const std::uint8_t> extra) {
    ContactlessCard card;
    card.type_code = type;
    card.uid_length = static_cast<std::uint8_t>(std::min(uid.size(), kMaxUid));
    std::copy_n(uid.begin(), card.uid_length, card.uid.begin());
    const ActivationExtra fields = SplitExtra(type, extra);
    const std::optional<CardKind> classic =
        fields.sak ? ClassicBySak(*fields.sak) : std::optional<CardKind>();

    switch (type) {
        case card_type::kMifareClassic:
            card.kind = classic.value_or(CardKind::kMifareClassic1K);
            // False tells that the 1K above is assumed, because the SAK is absent or gives no
            // size.
            card.size_known = classic.has_value();
            break;
        case card_type::kTypeA:
            // The ISO-DEP bit wins over the Classic bits: SAK 28 gives kIsoDepA here but the 1K
            // under kMifareClassic. A missing SAK also counts as ISO-DEP.
            if (!fields.sak || (*fields.sak & 0x20) != 0) {
                card.kind = CardKind::kIsoDepA;
            } else if (*fields.sak == 0x00) {
                card.kind = CardKind::kUltralight;
            } else {
                card.kind = classic.value_or(CardKind::kIsoDepA);
                card.size_known = classic.has_value();
            }
            break;
        case card_type::kTypeB:
            card.kind = CardKind::kIsoDepB;
            break;
        default:
            card.kind = CardKind::kUnknown;
            break;
    }

    std::array<std::uint8_t, kMaxHistorical> historical{};
    std::size_t historical_length = 0;
    if (card.IsMifareClassic() || card.kind == CardKind::kUltralight) {
        const std::uint16_t name = StorageCardName(card.kind);
        const std::uint8_t storage[kMaxHistorical] = {0x80,
                                                      0x4F,
                                                      0x0C,
                                                      0xA0,
                                                      0x00,
                                                      0x00,
                                                      0x03,
                                                      0x06,
                                                      0x03,
                                                      static_cast<std::uint8_t>(name >> 8),
                                                      static_cast<std::uint8_t>(name),
                                                      0x00,
                                                      0x00,
                                                      0x00,
                                                      0x00};
        std::copy(std::begin(storage), std::end(storage), historical.begin());
        historical_length = kMaxHistorical;
    } else if (card.kind == CardKind::kIsoDepA && !fields.ats.empty()) {
        // Set even when the ATS holds no historical bytes, so GET DATA can tell that case from a
        // card without an ATS.
        card.has_ats = true;
        card.ats_historical_length =
            static_cast<std::uint8_t>(AtsHistorical(fields.ats, card.ats_historical));
        std::copy_n(card.ats_historical.begin(), card.ats_historical_length, historical.begin());
        historical_length = card.ats_historical_length;
    } else if (card.kind == CardKind::kIsoDepB && fields.atqb.size() >= 12 &&
               fields.atqb[0] == kAtqbFirstByte) {
        // Application data and protocol info.
        std::copy_n(fields.atqb.begin() + 5, 7, historical.begin());
        // Eight historical bytes make an ATR of 13. An ATQB that is too short or begins with
        // another byte skips this branch and leaves the five-byte ATR.
        historical[7] = 0x00;
        historical_length = 8;
    }
    // For a 1K this gives 3B 8F 80 01, the fifteen storage bytes and the check byte 6A, 20 bytes
    // in all.
    card.atr_length = static_cast<std::uint8_t>(BuildContactlessAtr(
        std::span<const std::uint8_t>(historical.data(), historical_length), card.atr));
    return card;
}

ContactlessCard DescribeCard(const CardAnswer& answer) {
    const std::span uid(answer.uid);
    const std::span extra(answer.extra);
    // Both lengths are cut to their arrays, so a reported length beyond the array cannot produce a
    // view past its end.
    return DescribeCard(answer.type,
                        uid.first(std::min<std::size_t>(answer.uid_length, uid.size())),
                        extra.first(std::min<std::size_t>(answer.extra_length, extra.size())));
}

// Only the type code and the UID count; a difference in SAK or ATS alone does not make another
// card.
bool SameCard(const ContactlessCard& a, const ContactlessCard& b) {
    return a.type_code == b.type_code && std::ranges::equal(a.Uid(), b.Uid());
}

}  // namespace varnok::reader
