// The contactless slot's ATR and card kind from activation answers. Expected ATRs are written
// out by hand (TCK worked out on paper), never built by the code under test.
#include <gtest/gtest.h>

#include <algorithm>

#include "activation.h"
#include "hex_text.h"
#include "varnok_reader.h"

namespace varnok::reader {
namespace {

using hextext::Bytes;
using hextext::H;
using hextext::Show;

Bytes ToBytes(std::span<const std::uint8_t> s) {
    return {s.begin(), s.end()};
}

// One activation answer and the description it must give, including whether a Classic card's size
// was read or assumed.
struct CardCase {
    const char* name;
    std::uint8_t type;
    const char* uid;
    const char* extra;  // null: no length byte after the UID
    CardKind kind;
    // False in the rows of other kinds as well, so it has a meaning only together with a Classic
    // kind.
    bool size_known;  // Mifare Classic: the SAK gave the size
    const char* atr;
    // Empty text: an ATS came without historical bytes, so has_ats is true and the list is empty.
    const char* ats_historical;  // null: GET DATA 01 is not supported
};

// Type 1A makes a card Classic whatever its SAK says; the SAK only picks the size. Under the mask,
// 88 gives 08 (1K) and 38 gives 18 (4K), while 20 gives 00, so 1K is assumed and size_known stays
// false. For type 0A the SAK decides the kind, and bit 20 is looked at first: 28 is ISO-DEP, 08 is
// Classic 1K and 00 is Ultralight. The Classic and Ultralight ATRs differ only in the card-name
// byte and TCK: 01 ends in 6A, 02 in 69, 03 in 68 and 26 in 4D.
const CardCase kCards[] = {
    {"classic_1k", 0x1A, "A1 B2 C3 D4", "00 04 08", CardKind::kMifareClassic1K, true,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A", nullptr},
    {"classic_1k_7_byte_uid", 0x1A, "04 11 22 33 44 55 66", "00 44 08", CardKind::kMifareClassic1K,
     true, "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A", nullptr},
    {"classic_4k", 0x1A, "B1 C2 D3 E4", "00 02 18", CardKind::kMifareClassic4K, true,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69", nullptr},
    {"classic_mini", 0x1A, "01 02 03 04", "00 04 09", CardKind::kMifareMini, true,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 26 00 00 00 00 4D", nullptr},
    // The size bits are read under the mask 19: vendors' bits (80) and ISO-DEP (20) aside.
    {"classic_sak_88_is_1k", 0x1A, "01 02 03 04", "00 04 88", CardKind::kMifareClassic1K, true,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A", nullptr},
    {"classic_sak_38_is_4k", 0x1A, "01 02 03 04", "00 02 38", CardKind::kMifareClassic4K, true,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69", nullptr},
    {"classic_without_sak_is_1k", 0x1A, "01 02 03 04", nullptr, CardKind::kMifareClassic1K, false,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A", nullptr},
    {"classic_sak_without_size_is_1k", 0x1A, "01 02 03 04", "00 04 20", CardKind::kMifareClassic1K,
     false, "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A", nullptr},
    {"type_a_classic_by_sak", 0x0A, "01 02 03 04", "00 04 08", CardKind::kMifareClassic1K, true,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 01 00 00 00 00 6A", nullptr},
    {"type_a_classic_4k_by_sak", 0x0A, "01 02 03 04", "00 02 18", CardKind::kMifareClassic4K, true,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 02 00 00 00 00 69", nullptr},
    {"ultralight", 0x0A, "04 01 02 03 04 05 06", "00 44 00", CardKind::kUltralight, false,
     "3B 8F 80 01 80 4F 0C A0 00 00 03 06 03 00 03 00 00 00 00 68", nullptr},
    // ISO-DEP wins over the Classic bit: the card takes APDUs.
    {"type_a_iso_dep_and_classic", 0x0A, "01 02 03 04", "00 04 28", CardKind::kIsoDepA, false,
     "3B 80 80 01 01", nullptr},
    // The emulator's Type A card: TA, TB, TC and no historical bytes.
    {"iso_dep_a_no_historical", 0x0A, "3A 4B 5C 6D", "00 04 20 05 78 80 70 02", CardKind::kIsoDepA,
     false, "3B 80 80 01 01", ""},
    {"iso_dep_a_one_historical", 0x0A, "3A 4B 5C 6D", "00 04 20 06 75 77 81 02 80",
     CardKind::kIsoDepA, false, "3B 81 80 01 80 80", "80"},
    {"iso_dep_a_only_tb", 0x0A, "3A 4B 5C 6D", "00 04 20 07 20 81 80 31 80 66", CardKind::kIsoDepA,
     false, "3B 84 80 01 80 31 80 66 52", "80 31 80 66"},
    // TL says 9 bytes, 6 came: the historical bytes that came count.
    {"iso_dep_a_short_ats", 0x0A, "3A 4B 5C 6D", "00 04 20 09 00 80 31", CardKind::kIsoDepA, false,
     "3B 82 80 01 80 31 B2", "80 31"},
    {"iso_dep_a_ats_without_t0", 0x0A, "3A 4B 5C 6D", "00 04 20 01", CardKind::kIsoDepA, false,
     "3B 80 80 01 01", ""},
    {"iso_dep_a_without_extra", 0x0A, "3A 4B 5C 6D", nullptr, CardKind::kIsoDepA, false,
     "3B 80 80 01 01", nullptr},
    {"type_b", 0x0B, "5B 6C 7D 8E", "50 5B 6C 7D 8E 56 41 52 4E 00 81 71", CardKind::kIsoDepB,
     false, "3B 88 80 01 56 41 52 4E 00 81 71 00 F2", nullptr},
    {"type_b_without_atqb", 0x0B, "5B 6C 7D 8E", "51 00", CardKind::kIsoDepB, false,
     "3B 80 80 01 01", nullptr},
    {"unknown_type", 0x3C, "01 02 03 04", "00 04 20", CardKind::kUnknown, false, "3B 80 80 01 01",
     nullptr},
};

class CardTest : public ::testing::TestWithParam<CardCase> {};

// Takes each row through the CardAnswer form of DescribeCard. size_known is checked beside the
// kind because an assumed 1K and a read 1K have the same kind and the same ATR.
TEST_P(CardTest, KindAtrAndHistoricalBytes) {
    const CardCase& c = GetParam();
    const Bytes uid = H(c.uid);
    // The null test is made twice on purpose: once to keep null away from H, once to tell
    // DescribeCard that no length byte came.
    const ContactlessCard card =
        DescribeCard(Activation(c.type, uid, c.extra ? H(c.extra) : Bytes{}, c.extra != nullptr));
    EXPECT_EQ(card.kind, c.kind);
    EXPECT_EQ(card.size_known, c.size_known);
    EXPECT_EQ(Show(ToBytes(card.Atr())), Show(H(c.atr)));
    EXPECT_EQ(Show(ToBytes(card.Uid())), Show(uid));
    // The SAK's ISO-DEP bit alone does not set has_ats: type_a_iso_dep_and_classic has SAK 28 but
    // no bytes after it, so it expects false.
    EXPECT_EQ(card.has_ats, c.ats_historical != nullptr);
    if (c.ats_historical != nullptr) {
        EXPECT_EQ(Show(ToBytes(card.AtsHistorical())), Show(H(c.ats_historical)));
    }
}

// The row's name replaces the default numeric suffix, so a failing card can be told from the
// test's name.
INSTANTIATE_TEST_SUITE_P(Activations, CardTest, ::testing::ValuesIn(kCards),
                         [](const auto& test) { return std::string(test.param.name); });

// The ATS is consistent in itself: its length byte 16 (22) counts itself, T0 and the 20 historical
// bytes, and T0 00 announces no interface bytes. The cut to 15 therefore comes from the ATR's
// limit and not from a short ATS.
TEST(ContactlessAtr, MoreThanFifteenHistoricalBytesAreCutToFifteen) {
    // An ATS with 20 historical bytes 01..14: the ATR keeps 01..0F.
    Bytes extra = H("00 04 20 16 00");
    for (std::uint8_t i = 1; i <= 20; ++i) {
        extra.push_back(i);
    }
    const ContactlessCard card = DescribeCard(Activation(0x0A, H("01 02 03 04"), extra, true));
    EXPECT_EQ(Show(ToBytes(card.Atr())),
              "3B 8F 80 01 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0E");
    EXPECT_EQ(card.AtsHistorical().size(), 15u);
}

// Both length fields exceed what their arrays hold: 200 against 10 UID bytes and 255 against 50
// extra bytes. The UID must come out at exactly the array's size; for the ATR only the upper limit
// is checked.
TEST(ContactlessAtr, LengthFieldsBeyondTheirArraysAreBounded) {
    // The core never hands over more than 10 UID bytes and 50 extra bytes; a corrupted answer
    // value must still not make the description read past them.
    CardAnswer a = Activation(0x0A, H("01 02 03 04"), H("00 04 20 FF 00"), true);
    a.uid_length = 200;
    a.extra_length = 255;
    const ContactlessCard card = DescribeCard(a);
    EXPECT_EQ(card.Uid().size(), 10u);
    EXPECT_LE(card.Atr().size(), kMaxContactlessAtr);
}

// Uses the overload that takes type, UID and extra bytes directly. Activation cannot serve here,
// since it would copy twelve bytes into the ten-byte UID array.
TEST(ContactlessCard, UidBeyondTenBytesIsCut) {
    // Bytes from elsewhere than the core (a decoded log) can name a longer UID.
    const Bytes uid = H("01 02 03 04 05 06 07 08 09 0A 0B 0C");
    const ContactlessCard card = DescribeCard(0x1A, uid, H("00 04 08"));
    EXPECT_EQ(Show(ToBytes(card.Uid())), "01 02 03 04 05 06 07 08 09 0A");
    // Cutting the UID must leave the rest of the description alone: SAK 08 still gives 1K.
    EXPECT_EQ(card.kind, CardKind::kMifareClassic1K);
}

// An answer's extra bytes and the fields SplitExtra must divide them into. An empty text means
// that the field has no bytes.
struct ExtraCase {
    const char* name;
    std::uint8_t type;
    const char* extra;
    // An int, so that -1 lies outside the values a real ATQA can take. The first byte is the high
    // one: 00 44 is 0x0044.
    int atqa;  // -1: none
    // -1 keeps a missing SAK apart from a SAK of 00, which is a real value (Ultralight).
    int sak;   // -1: none
    const char* ats;
    const char* atqb;
    // Receives bytes that do not fill the layout, so that they are not lost.
    const char* other;
};

// Type A bytes split as two for ATQA, one for SAK and the rest for the ATS: 00 44 20 05 78 80 70
// 02 gives 0044, 20 and 05 78 80 70 02. With only 00 04 there is no SAK, so ATQA is not reported
// either and both bytes go to other. Type 3C is split like Type A here, although DescribeCard
// reports such a card as unknown.
const ExtraCase kExtras[] = {
    {"mifare", 0x1A, "00 04 08", 0x0004, 0x08, "", "", ""},
    {"type_a_with_ats", 0x0A, "00 44 20 05 78 80 70 02", 0x0044, 0x20, "05 78 80 70 02", "", ""},
    {"type_b_is_atqb", 0x0B, "50 5B 6C 7D 8E 56 41 52 4E 00 81 71", -1, -1, "",
     "50 5B 6C 7D 8E 56 41 52 4E 00 81 71", ""},
    {"too_short_for_atqa_and_sak", 0x0A, "00 04", -1, -1, "", "", "00 04"},
    {"unknown_type_read_as_type_a", 0x3C, "00 04 20 01", 0x0004, 0x20, "01", "", ""},
    {"nothing", 0x1A, "", -1, -1, "", "", ""},
};

class ExtraTest : public ::testing::TestWithParam<ExtraCase> {};

// Checks all five fields in every row, so a byte that also turns up in a second field fails the
// test.
TEST_P(ExtraTest, SplitsByTheCardTypesLayout) {
    const ExtraCase& c = GetParam();
    const Bytes extra = H(c.extra);
    const ActivationExtra fields = SplitExtra(c.type, extra);
    // The optional is turned into an int before the comparison; the braces refuse a narrowing
    // conversion at compile time.
    EXPECT_EQ(fields.atqa ? int{*fields.atqa} : -1, c.atqa);
    EXPECT_EQ(fields.sak ? int{*fields.sak} : -1, c.sak);
    EXPECT_EQ(Show(ToBytes(fields.ats)), Show(H(c.ats)));
    EXPECT_EQ(Show(ToBytes(fields.atqb)), Show(H(c.atqb)));
    EXPECT_EQ(Show(ToBytes(fields.other)), Show(H(c.other)));
}

INSTANTIATE_TEST_SUITE_P(Activations, ExtraTest, ::testing::ValuesIn(kExtras),
                         [](const auto& test) { return std::string(test.param.name); });

// The first pair comes from two separate but equal answers, so a card that is activated again
// counts as the same one. Changing the last UID byte from D4 to D5 is enough to make it another
// card, even with the same kind and ATR.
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
}  // namespace varnok::reader
