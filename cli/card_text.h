// A contactless card as the module's activation answer describes it: kind, UID, and the bytes
// after the UID (Type A and Mifare: ATQA high byte first, SAK, then the ATS of an ISO 14443-4
// card; Type B: the ATQB).
#ifndef VARNOK_CLI_CARD_TEXT_H
#define VARNOK_CLI_CARD_TEXT_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "hex.h"

namespace varnok::cli {

struct CardDescription {
    std::uint8_t type = 0;
    std::string kind;  // "Mifare Classic 1K", "ISO 14443-4 Type A", ...
    Bytes uid;
    std::optional<std::uint16_t> atqa;
    std::optional<std::uint8_t> sak;
    Bytes ats;
    Bytes atqb;
    Bytes other;  // extra bytes that fit none of the above
    // Mifare Classic blocks by SAK (20, 64, 256); 0 when the SAK does not tell.
    int mifare_blocks = 0;

    bool IsMifare() const { return type == 0x1A; }
    std::string Text() const;  // "Mifare Classic 1K  UID A1 B2 C3 D4  ATQA 00 04  SAK 08"
    nlohmann::ordered_json Json() const;
};

CardDescription DescribeCard(std::uint8_t type, std::span<const std::uint8_t> uid,
                             std::span<const std::uint8_t> extra);

}  // namespace varnok::cli

#endif
