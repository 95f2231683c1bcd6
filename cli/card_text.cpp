/*
 * Turns a card's type, UID and extra activation bytes into one CardDescription, then shows it as a
 * line of text or as JSON. DescribeCard fills the description once, taking the card's kind and
 * size from the reader library and the separate fields from SplitExtra. Text and Json only read it
 * and leave out fields the card did not give, so a new field has to be added in all three places.
 */
#include "card_text.h"

namespace varnok::cli {

namespace {

std::string KindText(const reader::ContactlessCard& card) {
    switch (card.kind) {
        case reader::CardKind::kMifareClassic1K:
            // Without a known size the 1K kind is no proof of 1K, so the text names only the
            // family.
            return card.size_known ? "Mifare Classic 1K" : "Mifare Classic";
        case reader::CardKind::kMifareClassic4K:
            return "Mifare Classic 4K";
        case reader::CardKind::kMifareMini:
            return "Mifare Classic Mini";
        case reader::CardKind::kUltralight:
            return "Mifare Ultralight";
        case reader::CardKind::kIsoDepA:
            return "ISO 14443-4 Type A";
        case reader::CardKind::kIsoDepB:
            return "ISO 14443-4 Type B";
        case reader::CardKind::kUnknown:
            break;
    }
    // Naming the type byte keeps a card of unknown kind identifiable.
    return "card type " + HexByte(card.type_code);
}

}  // namespace

CardDescription DescribeCard(std::uint8_t type, std::span<const std::uint8_t> uid,
                             std::span<const std::uint8_t> extra) {
    CardDescription d;
    d.card = reader::DescribeCard(type, uid, extra);
    d.kind = KindText(d.card);
    // The bytes are copied, so the description's fields do not depend on the caller's buffers.
    d.uid.assign(uid.begin(), uid.end());
    const reader::ActivationExtra fields = reader::SplitExtra(type, extra);
    d.atqa = fields.atqa;
    d.sak = fields.sak;
    d.ats.assign(fields.ats.begin(), fields.ats.end());
    d.atqb.assign(fields.atqb.begin(), fields.atqb.end());
    d.other.assign(fields.other.begin(), fields.other.end());
    d.mifare_blocks = d.card.IsMifareClassic() && d.card.size_known ? d.card.BlockCount() : 0;
    return d;
}

std::string CardDescription::Text() const {
    std::string text = kind + "  UID " + HexSpaced(uid);
    if (atqa) {
        // The high byte goes first whatever the machine's byte order: 0x0004 becomes 00, 04.
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(*atqa >> 8),
                                      static_cast<std::uint8_t>(*atqa)};
        text += "  ATQA " + HexSpaced(bytes);
    }
    if (sak) {
        text += "  SAK " + HexByte(*sak);
    }
    if (!ats.empty()) {
        text += "  ATS " + HexSpaced(ats);
    }
    if (!atqb.empty()) {
        text += "  ATQB " + HexSpaced(atqb);
    }
    if (!other.empty()) {
        text += "  extra " + HexSpaced(other);
    }
    return text;
}

// The ordered type keeps the keys in the order they are set here.
nlohmann::ordered_json CardDescription::Json() const {
    nlohmann::ordered_json j;
    j["kind"] = kind;
    j["type"] = HexByte(card.type_code);
    j["uid"] = HexRun(uid);
    if (atqa) {
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(*atqa >> 8),
                                      static_cast<std::uint8_t>(*atqa)};
        j["atqa"] = HexRun(bytes);
    }
    if (sak) {
        j["sak"] = HexByte(*sak);
    }
    if (!ats.empty()) {
        j["ats"] = HexRun(ats);
    }
    if (!atqb.empty()) {
        j["atqb"] = HexRun(atqb);
    }
    if (!other.empty()) {
        j["extra"] = HexRun(other);
    }
    return j;
}

}  // namespace varnok::cli
