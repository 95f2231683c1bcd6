#include "card_text.h"

namespace varnok::cli {

CardDescription DescribeCard(std::uint8_t type, std::span<const std::uint8_t> uid,
                             std::span<const std::uint8_t> extra) {
    CardDescription card;
    card.type = type;
    card.uid.assign(uid.begin(), uid.end());
    if (type == 0x0B) {
        card.kind = "ISO 14443-4 Type B";
        card.atqb.assign(extra.begin(), extra.end());
        return card;
    }
    if (extra.size() >= 3) {
        card.atqa = static_cast<std::uint16_t>(extra[0] << 8 | extra[1]);
        card.sak = extra[2];
        if (extra.size() > 3) {
            card.ats.assign(extra.begin() + 3, extra.end());
        }
    } else {
        card.other.assign(extra.begin(), extra.end());
    }
    if (type == 0x1A) {
        card.kind = "Mifare Classic";
        if (card.sak) {
            switch (*card.sak & 0x19) {
                case 0x08:
                    card.kind += " 1K";
                    card.mifare_blocks = 64;
                    break;
                case 0x18:
                    card.kind += " 4K";
                    card.mifare_blocks = 256;
                    break;
                case 0x09:
                    card.kind += " Mini";
                    card.mifare_blocks = 20;
                    break;
                default:
                    break;
            }
        }
    } else if (type == 0x0A) {
        card.kind = "ISO 14443-4 Type A";
    } else {
        card.kind = "card type " + HexByte(type);
    }
    return card;
}

std::string CardDescription::Text() const {
    std::string text = kind + "  UID " + HexSpaced(uid);
    if (atqa) {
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

nlohmann::ordered_json CardDescription::Json() const {
    nlohmann::ordered_json j;
    j["kind"] = kind;
    j["type"] = HexByte(type);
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
