// The default cards, and cards and faults from text.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <utility>

#include "text.h"
#include "varnok_sim.h"

namespace varnok::sim {

namespace {

// Stand in when a builder below gets an empty UID or PUPI, which is also what ParseCard passes
// when the text gives none.
const std::vector<std::uint8_t> kDefaultMifare1KUid = {0xA1, 0xB2, 0xC3, 0xD4};
const std::vector<std::uint8_t> kDefaultMifare4KUid = {0xB1, 0xC2, 0xD3, 0xE4};
const std::vector<std::uint8_t> kDefaultMifare2KUid = {0xC1, 0xD2, 0xE3, 0xF4};
const std::vector<std::uint8_t> kDefaultTypeAUid = {0x3A, 0x4B, 0x5C, 0x6D};
const std::vector<std::uint8_t> kDefaultTypeBPupi = {0x5B, 0x6C, 0x7D, 0x8E};

// Lets callers pass a null error when they don't want the message. The parsers below ignore the
// result and return nullopt themselves.
bool Fail(std::string* error, std::string message) {
    if (error != nullptr) {
        *error = std::move(message);
    }
    return false;
}

}  // namespace

// Splits at white space and colons, so "late:50" and "late 50" both give two words, and runs of
// separators give no empty ones. The words are views into text, which must outlive them.
std::vector<std::string_view> Words(std::string_view text) {
    // The cast matters because std::isspace is undefined for negative values, which a plain char
    // above 7F can have.
    auto separator = [](char c) { return std::isspace(static_cast<unsigned char>(c)) || c == ':'; };
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && separator(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !separator(text[i])) {
            ++i;
        }
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

// ParseHex reads this output back, since it skips the spaces. ParseCard would not take it as a
// UID, because Words splits it into several words there.
std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// Collects digits in pairs and skips white space, even inside a pair: "1 A" is 1A. An odd digit
// count or a foreign character gives nullopt, but empty text gives an empty vector, so callers
// that need bytes must check the size.
std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    // Holds the first digit of a pair, with -1 for none yet, since 0 is a valid digit.
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    // A digit without a partner is left over, as in "A1B".
    if (high >= 0) {
        return std::nullopt;
    }
    return bytes;
}

// Takes plain decimal digits: a sign, a leading space, empty text or a value above 4294967295
// fails in from_chars, and the check of end rejects a tail such as "50ms".
std::optional<std::uint32_t> ParseNumber(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

ContactlessCard MifareClassic1K(std::vector<std::uint8_t> uid) {
    ContactlessCard card;
    card.kind = CardKind::kMifareClassic1K;
    card.type_code = 0x1A;
    card.uid = uid.empty() ? kDefaultMifare1KUid : std::move(uid);
    // Reads card.uid, so it must come after the default has been filled in. The bytes are the two
    // of the ATQA, the second depending on the UID size, and then the SAK.
    card.extra = {0x00, static_cast<std::uint8_t>(card.uid.size() == 7 ? 0x44 : 0x04), 0x08};
    return card;
}

ContactlessCard MifareClassic4K(std::vector<std::uint8_t> uid) {
    ContactlessCard card;
    card.kind = CardKind::kMifareClassic4K;
    card.type_code = 0x1A;
    card.uid = uid.empty() ? kDefaultMifare4KUid : std::move(uid);
    // Differs from the 1K card in the ATQA, 42 or 02 in place of 44 or 04, and in the SAK.
    card.extra = {0x00, static_cast<std::uint8_t>(card.uid.size() == 7 ? 0x42 : 0x02), 0x18};
    return card;
}

ContactlessCard MifareClassic2K(std::vector<std::uint8_t> uid) {
    ContactlessCard card;
    card.kind = CardKind::kMifareClassic2K;
    card.type_code = 0x1A;
    card.uid = uid.empty() ? kDefaultMifare2KUid : std::move(uid);
    // Same ATQA as the 1K card, so the SAK 19 is what tells the two apart here.
    card.extra = {0x00, static_cast<std::uint8_t>(card.uid.size() == 7 ? 0x44 : 0x04), 0x19};
    return card;
}

ContactlessCard TypeACard(std::vector<std::uint8_t> uid) {
    ContactlessCard card;
    card.kind = CardKind::kTypeA;
    card.type_code = 0x0A;
    card.uid = uid.empty() ? kDefaultTypeAUid : std::move(uid);
    // ATQA (UID size in bits 7-6), SAK 20 (ISO 14443-4), ATS: TL T0 TA TB TC.
    const std::uint8_t atqa_low = card.uid.size() == 7 ? 0x44 : card.uid.size() == 10 ? 0x84 : 0x04;
    // TL 05 counts itself and the four bytes after it, so it has to change with the length of the
    // ATS.
    card.extra = {0x00, atqa_low, 0x20, 0x05, 0x78, 0x80, 0x70, 0x02};
    return card;
}

ContactlessCard TypeBCard(std::vector<std::uint8_t> pupi) {
    ContactlessCard card;
    card.kind = CardKind::kTypeB;
    card.type_code = 0x0B;
    card.uid = pupi.empty() ? kDefaultTypeBPupi : std::move(pupi);
    // ATQB: 50, PUPI, application data "VARN", protocol info (106 kbit/s, 256-byte frames,
    // ISO 14443-4, FWI 7).
    card.extra = {0x50};
    // The PUPI is copied into the ATQB, so changing card.uid afterwards would leave the two
    // different. With 4 bytes the ATQB is 12 long; another length shifts the fields behind it.
    card.extra.insert(card.extra.end(), card.uid.begin(), card.uid.end());
    card.extra.insert(card.extra.end(), {0x56, 0x41, 0x52, 0x4E, 0x00, 0x81, 0x71});
    return card;
}

SamCard SamT0() {
    // The braces fill SamCard by position, so reordering its members would break this and SamT1,
    // where the flag is true.
    return {false,
            {0x3B, 0x6D, 0x00, 0x00, 0x80, 0x31, 0x80, 0x65, 0xB0, 0x89, 0x40, 0x01, 0xF2, 0x83,
             0x00, 0x90, 0x00}};
}

SamCard SamT1() {
    return {true,
            {0x3B, 0xDF, 0x18, 0xFF, 0x81, 0xF1, 0xFE, 0x43, 0x00, 0x3F, 0x03, 0x83, 0x4D, 0x49,
             0x46, 0x41, 0x52, 0x45, 0x20, 0x50, 0x6C, 0x75, 0x73, 0x20, 0x53, 0x41, 0x4D, 0x3B}};
}

// Reads a kind, an optional UID, then options in any order, as in "typea 3A4B5C6D type=0A". The
// kind's builder sets every default first and the options overwrite them. On failure the result is
// nullopt and error, if given, gets the reason; on success error is left untouched.
std::optional<ContactlessCard> ParseCard(std::string_view text, std::string* error) {
    const std::vector<std::string_view> words = Words(text);
    if (words.empty()) {
        Fail(error, "no card given (mifare1k, mifare2k, mifare4k, typea, typeb)");
        return std::nullopt;
    }
    std::size_t next = 1;
    std::vector<std::uint8_t> uid;
    // An equals sign marks an option, so "typea type=0A" has no UID and keeps the default.
    if (next < words.size() && words[next].find('=') == std::string_view::npos) {
        auto parsed = ParseHex(words[next]);
        if (!parsed || parsed->empty()) {
            Fail(error, "bad UID \"" + std::string(words[next]) + "\" (hex bytes, e.g. 1A2B3C4D)");
            return std::nullopt;
        }
        uid = std::move(*parsed);
        ++next;
    }
    ContactlessCard card;
    const std::string_view kind = words[0];
    if (kind == "mifare1k" || kind == "mifare2k" || kind == "mifare4k") {
        // An empty UID passes, because the builder replaces it with its 4-byte default.
        if (!uid.empty() && uid.size() != 4 && uid.size() != 7) {
            Fail(error, "a Mifare Classic UID has 4 or 7 bytes");
            return std::nullopt;
        }
        if (uid.size() == 4 && uid[0] == 0x88) {
            Fail(error, "a 4-byte UID never starts with 88 (the cascade tag)");
            return std::nullopt;
        }
        card = kind == "mifare1k"   ? MifareClassic1K(std::move(uid))
               : kind == "mifare2k" ? MifareClassic2K(std::move(uid))
                                    : MifareClassic4K(std::move(uid));
    } else if (kind == "typea") {
        card = TypeACard(std::move(uid));
    } else if (kind == "typeb") {
        card = TypeBCard(std::move(uid));
    } else {
        Fail(error, "unknown card \"" + std::string(kind) +
                        "\" (mifare1k, mifare2k, mifare4k, typea, typeb)");
        return std::nullopt;
    }
    // Must follow the builders, which would otherwise overwrite these values. A repeated option
    // replaces the earlier one.
    for (; next < words.size(); ++next) {
        const std::string_view word = words[next];
        if (word.starts_with("type=")) {
            auto code = ParseHex(word.substr(5));
            if (!code || code->size() != 1) {
                Fail(error, "type= takes one hex byte, e.g. type=0A");
                return std::nullopt;
            }
            // Changes the reported code alone: card.kind stays as the first word set it.
            card.type_code = (*code)[0];
        } else if (word.starts_with("extra=")) {
            auto extra = ParseHex(word.substr(6));
            if (!extra || extra->size() > 255) {
                Fail(error, "extra= takes up to 255 hex bytes, e.g. extra=000408");
                return std::nullopt;
            }
            // Replaces the builder's bytes as a whole. A bare "extra=" parses to no bytes and so
            // leaves extra empty.
            card.extra = std::move(*extra);
        } else {
            Fail(error, "unexpected \"" + std::string(word) + "\" (type=HH, extra=HEX)");
            return std::nullopt;
        }
    }
    return card;
}

// Reads a kind, a value for some kinds, and an optional command. For example, "status:6A82@024A"
// gives kErrorStatus with status 6A82 and command 024A. FaultText writes the same form.
std::optional<Fault> ParseFault(std::string_view text, std::string* error) {
    // "@TTCC" at the end: the command the fault waits for.
    std::optional<std::uint16_t> command;
    // Taken off before the split into words, since the tail would otherwise stick to the value and
    // "50@024A" would not parse as a number. A second @ fails as a non-hex character.
    if (const std::size_t at = text.find('@'); at != std::string_view::npos) {
        const auto code = ParseHex(text.substr(at + 1));
        if (!code || code->size() != 2) {
            Fail(error, "@ takes a command's type and code, two hex bytes, e.g. @024A");
            return std::nullopt;
        }
        // The type becomes the high byte: 02 and 4A make 024A.
        command = static_cast<std::uint16_t>(((*code)[0] << 8) | (*code)[1]);
        text = text.substr(0, at);
    }
    const std::vector<std::string_view> words = Words(text);
    if (words.empty() || words.size() > 2) {
        Fail(error,
             "a fault: silent, late:MS, cut:K, noise:N, bcc, status:HHHH, refuse:HHHH, hangup");
        return std::nullopt;
    }
    const std::string_view kind = words[0];
    Fault fault;
    const bool takes_number = kind == "late" || kind == "cut" || kind == "noise";
    const bool takes_status = kind == "status" || kind == "refuse";
    // Wrong when a value is missing and when one is given but not wanted. Passing it also
    // guarantees that words[1] exists wherever it is read below. An unknown kind with a value
    // stops here, one without a value at the last branch.
    if ((takes_number || takes_status) != (words.size() == 2)) {
        Fail(error,
             "\"" + std::string(kind) + "\" " +
                 (takes_number || takes_status ? "needs a value, e.g. late:50" : "takes no value"));
        return std::nullopt;
    }
    if (takes_number) {
        auto amount = ParseNumber(words[1]);
        // A common upper limit for the three numeric kinds, ten minutes in the case of late. Noise
        // has a tighter one below.
        if (!amount || *amount > 600000) {
            Fail(error, "bad number \"" + std::string(words[1]) + "\"");
            return std::nullopt;
        }
        fault.amount = *amount;
    }
    if (kind == "silent") {
        fault.kind = Fault::Kind::kNoAnswer;
    } else if (kind == "late") {
        fault.kind = Fault::Kind::kLateAnswer;
    } else if (kind == "cut") {
        fault.kind = Fault::Kind::kCutOff;
    } else if (kind == "noise") {
        fault.kind = Fault::Kind::kNoise;
        if (fault.amount > 1000) {
            Fail(error, "at most 1000 noise bytes");
            return std::nullopt;
        }
    } else if (kind == "bcc") {
        fault.kind = Fault::Kind::kWrongBcc;
    } else if (kind == "status" || kind == "refuse") {
        auto pair = ParseHex(words[1]);
        if (!pair || pair->size() != 2) {
            Fail(error,
                 std::string(kind) + " takes two hex bytes, e.g. " + std::string(kind) + ":6A82");
            return std::nullopt;
        }
        fault.kind = Fault::Kind::kErrorStatus;
        // Both words share kErrorStatus, and this flag alone keeps them apart; FaultText needs it
        // to print the right one.
        fault.undone = kind == "refuse";
        fault.status = static_cast<std::uint16_t>(((*pair)[0] << 8) | (*pair)[1]);
    } else if (kind == "hangup") {
        fault.kind = Fault::Kind::kHangUp;
    } else {
        Fail(error,
             "unknown fault \"" + std::string(kind) +
                 "\" (silent, late:MS, cut:K, noise:N, bcc, status:HHHH, refuse:HHHH, hangup)");
        return std::nullopt;
    }
    // Stays empty when the text had no @ part, which differs from a command of 0000.
    fault.command = command;
    return fault;
}

// The names must match the words ParseFault accepts. The switch has no default, so compilers can
// warn about a new kind without a name; a value outside the enum gives "?".
std::string_view FaultKindName(Fault::Kind kind) {
    switch (kind) {
        case Fault::Kind::kNoAnswer:
            return "silent";
        case Fault::Kind::kLateAnswer:
            return "late";
        case Fault::Kind::kCutOff:
            return "cut";
        case Fault::Kind::kNoise:
            return "noise";
        case Fault::Kind::kWrongBcc:
            return "bcc";
        case Fault::Kind::kErrorStatus:
            return "status";
        case Fault::Kind::kHangUp:
            return "hangup";
    }
    return "?";
}

// Writes a fault so that ParseFault can read it back: kLateAnswer with amount 50 and command 024A
// becomes "late:50@024A".
std::string FaultText(const Fault& fault) {
    std::string text(FaultKindName(fault.kind));
    std::string on;
    if (fault.command) {
        char code[8];
        // Four digits with leading zeros, because ParseFault insists on two full bytes after the
        // @. With a 16-bit command that is 5 characters and the terminator, within the 8 of the
        // buffer.
        std::snprintf(code, sizeof code, "@%04X", static_cast<unsigned>(*fault.command));
        on = code;
    }
    switch (fault.kind) {
        case Fault::Kind::kLateAnswer:
        case Fault::Kind::kCutOff:
        case Fault::Kind::kNoise:
            return text + ":" + std::to_string(fault.amount) + on;
        case Fault::Kind::kErrorStatus: {
            char pair[8];
            std::snprintf(pair, sizeof pair, "%04X", static_cast<unsigned>(fault.status));
            // FaultKindName sees just the kind and says "status" for both forms, so "refuse" is
            // chosen here from undone.
            return (fault.undone ? std::string("refuse") : text) + ":" + pair + on;
        }
        // Silent, bcc and hangup take no value, and ParseFault would reject one, so an amount left
        // in the fault is not printed.
        default:
            return text + on;
    }
}

}  // namespace varnok::sim
