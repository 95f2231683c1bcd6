// The contactless slot's ATR and card kind from activation answers. Expected ATRs are written
// out by hand (TCK worked out on paper), never built by the code under test.
#include <gtest/gtest.h>

#include <algorithm>

#include "contactless_card.h"
#include "hex_text.h"

namespace varnok::pcsc {
namespace {

using hextext::Bytes;
using hextext::H;
using hextext::Show;

// Packs a type, UID and trailing bytes into the answer that DescribeCard takes. std::ranges::copy
// checks no bounds on the destination, so a caller keeps to at most 10 UID bytes and 50 extra
// bytes. Larger lengths can only be claimed by overwriting the length fields afterwards, as the
// bounds test below does.
CardAnswer Activation(std::uint8_t type, const Bytes& uid, const Bytes& extra, bool has_extra) {
    CardAnswer a;
    a.type = type;
    a.uid_length = static_cast<std::uint8_t>(uid.size());
    std::ranges::copy(uid, a.uid.begin());
    // Kept apart from the length, because an answer with a length byte of zero and an answer with
    // no length byte at all both have extra_length 0.
    a.has_extra = has_extra;
    a.extra_length = static_cast<std::uint8_t>(extra.size());
    std::ranges::copy(extra, a.extra.begin());
    return a;
}

Bytes ToBytes(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

// One activation answer and the description it must give. The hex texts go through H, so a row can
// be checked by eye against the ATR's layout.
struct CardCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    std::uint8_t type;
    const char* uid;
    const char* extra;  // null: no length byte after the UID
    CardKind kind;
    const char* atr;
    // An empty text is not the same as null: it means that an ATS came (has_ats is true) but
    // carried no historical bytes.
    const char* ats_historical;  // null: GET DATA 01 is not supported
};

// An ATR here is 3B, then 80 plus the number of historical bytes, 80 01, those bytes, and TCK, the
// XOR of everything after 3B. For iso_dep_a_only_tb the ATS is 07 20 81 80 31 80 66: T0 20
// announces TB alone, so 81 is skipped and four historical bytes remain. That gives 84, and
// 84^80^01^80^31^80^66 = 52. For type_b the seven ATQB bytes after the UID and a closing 00 make
// eight, hence 88.
const CardCase kCards[] = {
    {"classic_1k", 0x1A, "A1 B2 C3 D4", "00 04 08", CardKind::kMifareClassic1K,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A", nullptr},
    {"classic_1k_7_byte_uid", 0x1A, "04 11 22 33 44 55 66", "00 44 08", CardKind::kMifareClassic1K,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A", nullptr},
    {"classic_4k", 0x1A, "B1 C2 D3 E4", "00 02 18", CardKind::kMifareClassic4K,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69", nullptr},
    {"classic_mini", 0x1A, "01 02 03 04", "00 04 09", CardKind::kMifareMini,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 26 00 00 00 00 4D", nullptr},
    {"classic_without_sak_is_1k", 0x1A, "01 02 03 04", nullptr, CardKind::kMifareClassic1K,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A", nullptr},
    {"type_a_classic_by_sak", 0x0A, "01 02 03 04", "00 04 08", CardKind::kMifareClassic1K,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A", nullptr},
    {"ultralight", 0x0A, "04 01 02 03 04 05 06", "00 44 00", CardKind::kUltralight,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 03 00 00 00 00 68", nullptr},
    // The emulator's Type A card: TA, TB, TC and no historical bytes.
    {"iso_dep_a_no_historical", 0x0A, "3A 4B 5C 6D", "00 04 20 05 78 80 70 02", CardKind::kIsoDepA,
     "3B 80 80 01 01", ""},
    {"iso_dep_a_one_historical", 0x0A, "3A 4B 5C 6D", "00 04 20 06 75 77 81 02 80",
     CardKind::kIsoDepA, "3B 81 80 01 80 80", "80"},
    {"iso_dep_a_only_tb", 0x0A, "3A 4B 5C 6D", "00 04 20 07 20 81 80 31 80 66", CardKind::kIsoDepA,
     "3B 84 80 01 80 31 80 66 52", "80 31 80 66"},
    // TL says 9 bytes, 6 came: the historical bytes that came count.
    {"iso_dep_a_short_ats", 0x0A, "3A 4B 5C 6D", "00 04 20 09 00 80 31", CardKind::kIsoDepA,
     "3B 82 80 01 80 31 B2", "80 31"},
    {"iso_dep_a_ats_without_t0", 0x0A, "3A 4B 5C 6D", "00 04 20 01", CardKind::kIsoDepA,
     "3B 80 80 01 01", ""},
    {"iso_dep_a_without_extra", 0x0A, "3A 4B 5C 6D", nullptr, CardKind::kIsoDepA, "3B 80 80 01 01",
     nullptr},
    {"type_b", 0x0B, "5B 6C 7D 8E", "50 5B 6C 7D 8E 56 41 52 4E 00 81 71", CardKind::kIsoDepB,
     "3B 88 80 01 56 41 52 4E 00 81 71 00 F2", nullptr},
    {"type_b_without_atqb", 0x0B, "5B 6C 7D 8E", "51 00", CardKind::kIsoDepB, "3B 80 80 01 01",
     nullptr},
    {"unknown_type", 0x3C, "01 02 03 04", "00 04 20", CardKind::kUnknown, "3B 80 80 01 01",
     nullptr},
};

class CardTest : public ::testing::TestWithParam<CardCase> {};

// Runs a row through Activation and DescribeCard, then checks kind, ATR, UID and ATS. Bytes are
// compared as Show's hex text, so a failure prints both sides in the notation of the table.
TEST_P(CardTest, KindAtrAndHistoricalBytes) {
    const CardCase& c = GetParam();
    const Bytes uid = H(c.uid);
    // A null extra must not reach H. It becomes an empty vector with has_extra false, which is the
    // answer without a length byte.
    const ContactlessCard card =
        DescribeCard(Activation(c.type, uid, c.extra ? H(c.extra) : Bytes{}, c.extra != nullptr));
    EXPECT_EQ(card.kind, c.kind);
    EXPECT_EQ(Show(ToBytes(card.Atr())), Show(H(c.atr)));
    EXPECT_EQ(Show(ToBytes(card.Uid())), Show(uid));
    EXPECT_EQ(card.has_ats, c.ats_historical != nullptr);
    // For a null expectation only has_ats is checked; there is no text to hand to H.
    if (c.ats_historical != nullptr) {
        EXPECT_EQ(Show(ToBytes(card.AtsHistorical())), Show(H(c.ats_historical)));
    }
}

INSTANTIATE_TEST_SUITE_P(Activations, CardTest, ::testing::ValuesIn(kCards),
                         [](const auto& test) { return std::string(test.param.name); });

// The count in the ATR's second byte is a single hex digit, so 15 is the most it can state: 8F.
// TCK covers the bytes that were kept: 8F^80^01 = 0E, and 01 to 0F XOR to 0, which leaves 0E.
TEST(ContactlessAtr, MoreThanFifteenHistoricalBytesAreCutToFifteen) {
    // An ATS with 20 historical bytes 01..14: the ATR keeps 01..0F.
    Bytes extra = H("00 04 20 16 00");
    for (std::uint8_t i = 1; i <= 20; ++i) {
        extra.push_back(i);
    }
    const ContactlessCard card = DescribeCard(Activation(0x0A, H("01 02 03 04"), extra, true));
    EXPECT_EQ(Show(ToBytes(card.Atr())),
              "3B 8F 80 01 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0E");
    // The cut applies to the card's own historical bytes too, not just to the copy in the ATR.
    EXPECT_EQ(card.AtsHistorical().size(), 15u);
}

TEST(ContactlessAtr, LengthFieldsBeyondTheirArraysAreBounded) {
    // The core never hands over more than 10 UID bytes and 50 extra bytes; a corrupted answer
    // value must still not make the description read past them.
    CardAnswer a = Activation(0x0A, H("01 02 03 04"), H("00 04 20 FF 00"), true);
    // Set after Activation has filled the arrays, so only the claimed lengths are wrong. The ATS's
    // own length byte, FF, claims too much as well.
    a.uid_length = 200;
    a.extra_length = 255;
    const ContactlessCard card = DescribeCard(a);
    EXPECT_EQ(card.Uid().size(), 10u);
    EXPECT_LE(card.Atr().size(), kMaxContactlessAtr);
}

// The two answers differ in the last UID byte alone, D4 against D5, with type and extra bytes
// equal, so SameCard has to look at the whole UID.
TEST(ContactlessCard, SwapIsAnotherUid) {
    const ContactlessCard a = DescribeCard(Activation(0x1A, H("A1 B2 C3 D4"), H("00 04 08"), true));
    const ContactlessCard same =
        DescribeCard(Activation(0x1A, H("A1 B2 C3 D4"), H("00 04 08"), true));
    const ContactlessCard other =
        DescribeCard(Activation(0x1A, H("A1 B2 C3 D5"), H("00 04 08"), true));
    EXPECT_TRUE(SameCard(a, same));
    EXPECT_FALSE(SameCard(a, other));
}

}  // namespace
}  // namespace varnok::pcsc
