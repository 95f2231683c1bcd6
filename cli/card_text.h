// A contactless card as the module's activation answer describes it: the reader's view of it
// (kind, size, ATR, what the class-FF commands need: varnok_reader.h), and the answer's fields
// as they came, for people and for JSON (Type A and Mifare: ATQA high byte first, SAK, then the
// ATS of an ISO 14443-4 card; Type B: the ATQB).
#ifndef VARNOK_CLI_CARD_TEXT_H
#define VARNOK_CLI_CARD_TEXT_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "hex.h"
#include "varnok_reader.h"

namespace varnok::cli {

struct CardDescription {
    reader::ContactlessCard card;  // at most 10 UID bytes
    std::string kind;              // "Mifare Classic 1K", "ISO 14443-4 Type A", ...
    Bytes uid;                     // all of it, as the answer gave it
    std::optional<std::uint16_t> atqa;
    std::optional<std::uint8_t> sak;
    Bytes ats;
    Bytes atqb;
    Bytes other;  // extra bytes that fit none of the above
    // Mifare Classic blocks by SAK (20, 64, 256); 0 when the SAK does not tell.
    int mifare_blocks = 0;

    bool IsMifare() const { return card.IsMifareClassic(); }
    std::string Text() const;  // "Mifare Classic 1K  UID A1 B2 C3 D4  ATQA 00 04  SAK 08"
    nlohmann::ordered_json Json() const;
};

CardDescription DescribeCard(std::uint8_t type, std::span<const std::uint8_t> uid,
                             std::span<const std::uint8_t> extra);

}  // namespace varnok::cli

#endif
