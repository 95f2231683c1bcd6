// Mifare Classic semantics through the module's commands: authentication, access bits, the
// sector trailer, value blocks, block 0.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace {

using namespace simtest;
using varnok::sim::ContactlessCard;
using varnok::sim::Fault;

constexpr std::uint16_t kOk = 0x0000;
constexpr std::uint16_t kAuthFailed = 0xE301;
constexpr std::uint16_t kNotAuthenticated = 0xE302;
constexpr std::uint16_t kAccessDenied = 0xE303;
constexpr std::uint16_t kOutOfRange = 0xE304;
constexpr std::uint16_t kNotValue = 0xE305;
constexpr std::uint16_t kOverflow = 0xE306;
constexpr std::uint16_t kUidMismatch = 0xE307;

const Bytes kFactoryKey = H("FF FF FF FF FF FF");
constexpr std::uint8_t kKeyA = 0x60;
constexpr std::uint8_t kKeyB = 0x61;

Bytes Le32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
            static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}

class Mifare : public ::testing::Test {
protected:
    void SetUp() override { Use(varnok::sim::MifareClassic1K()); }

    void Use(const ContactlessCard& card) {
        ASSERT_TRUE(engine_.PlaceCard(card, now_));
        uid_ = card.uid;
        ASSERT_EQ(Run(0x32, 0x24, H("00 00")).status, kOk);
    }

    Answer Run(std::uint8_t type, std::uint8_t code, const Bytes& data) {
        const Answer a = Parse(Exchange(engine_, now_, Command(type, code, data)));
        EXPECT_TRUE(a.well_formed);
        return a;
    }
    std::uint16_t Auth(std::uint8_t mode, int block, const Bytes& key) {
        return Run(0x02, 0x46,
                   Cat(Cat(Cat({mode}, Bytes(uid_.begin(), uid_.begin() + 4)), key),
                       {static_cast<std::uint8_t>(block)}))
            .status;
    }
    Answer Read(int block) { return Run(0x02, 0x47, {static_cast<std::uint8_t>(block)}); }
    std::uint16_t Write(int block, const Bytes& data) {
        return Run(0x02, 0x48, Cat({static_cast<std::uint8_t>(block)}, data)).status;
    }
    std::uint16_t SetValue(int block, std::int32_t v) {
        return Run(0x02, 0x50, Cat({static_cast<std::uint8_t>(block)}, Le32(v))).status;
    }
    Answer ReadValue(int block) { return Run(0x02, 0x51, {static_cast<std::uint8_t>(block)}); }
    std::uint16_t Oper(std::uint8_t mode, int src, std::int32_t operand, int dst) {
        return Run(0x02, 0x4A,
                   Cat(Cat({mode, static_cast<std::uint8_t>(src)}, Le32(operand)),
                       {static_cast<std::uint8_t>(dst)}))
            .status;
    }
    Bytes Memory(int block) {
        const auto b = engine_.ReadBlock(block);
        return b ? Bytes(b->begin(), b->end()) : Bytes{};
    }

    Engine engine_{Unpaced()};
    Time now_{};
    Bytes uid_;
};

TEST_F(Mifare, WrongKeyFailsAndLeavesTheCardUnauthenticated) {
    ASSERT_EQ(Auth(kKeyA, 4, kFactoryKey), kOk);
    EXPECT_EQ(Read(4).status, kOk);
    EXPECT_EQ(Auth(kKeyA, 4, H("FF FF FF FF FF FE")), kAuthFailed);
    EXPECT_EQ(Read(4).status, kNotAuthenticated);
    EXPECT_EQ(Write(4, Bytes(16, 0x55)), kNotAuthenticated);
    EXPECT_EQ(Memory(4), Bytes(16, 0));
    // The right key works again.
    EXPECT_EQ(Auth(kKeyA, 4, kFactoryKey), kOk);
    EXPECT_EQ(Read(4).status, kOk);
}

TEST_F(Mifare, UidIsCheckedAgainstTheCard) {
    ASSERT_EQ(Auth(kKeyA, 4, kFactoryKey), kOk);
    const Answer a = Run(0x02, 0x46, H("60 A1 B2 C3 D5 FF FF FF FF FF FF 04"));
    EXPECT_EQ(a.status, kUidMismatch);
    EXPECT_EQ(Read(4).status, kNotAuthenticated);
}

TEST_F(Mifare, NothingWithoutAuthenticationOrOutsideTheSector) {
    EXPECT_EQ(Read(4).status, kNotAuthenticated);
    ASSERT_EQ(Auth(kKeyA, 5, kFactoryKey), kOk);  // any block of sector 1
    for (int block : {4, 5, 6, 7}) {
        EXPECT_EQ(Read(block).status, kOk) << block;
    }
    EXPECT_EQ(Read(3).status, kNotAuthenticated);
    EXPECT_EQ(Read(8).status, kNotAuthenticated);
    EXPECT_EQ(Write(8, Bytes(16, 1)), kNotAuthenticated);
    EXPECT_EQ(SetValue(9, 1), kNotAuthenticated);
    ASSERT_EQ(SetValue(5, 10), kOk);
    EXPECT_EQ(Oper(0xC1, 5, 1, 9), kNotAuthenticated);  // destination in another sector
    EXPECT_EQ(Read(64).status, kOutOfRange);
    EXPECT_EQ(Auth(kKeyA, 64, kFactoryKey), kOutOfRange);
}

TEST_F(Mifare, TrailerReadsKeyAAsZeros) {
    ASSERT_EQ(Auth(kKeyA, 7, kFactoryKey), kOk);
    const Answer t = Read(7);
    ASSERT_EQ(t.status, kOk);
    // Factory access bytes let key A read the access bytes and key B.
    EXPECT_EQ(Show(t.data), Show(H("00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF")));
}

TEST_F(Mifare, BlockZeroIsReadOnly) {
    ASSERT_EQ(Auth(kKeyA, 0, kFactoryKey), kOk);
    const Answer b0 = Read(0);
    ASSERT_EQ(b0.status, kOk);
    // UID, BCC, SAK, ATQA (low byte first), manufacturer bytes.
    EXPECT_EQ(Show(b0.data), Show(H("A1 B2 C3 D4 04 08 04 00 62 63 64 65 66 67 68 69")));
    EXPECT_EQ(Write(0, Bytes(16, 0)), kAccessDenied);
    EXPECT_EQ(SetValue(0, 1), kAccessDenied);
    EXPECT_EQ(Show(Memory(0)), Show(b0.data));
    EXPECT_EQ(Write(1, Bytes(16, 0x11)), kOk);
}

TEST_F(Mifare, KeyBIsNoUseWhileItCanBeRead) {
    // Factory access bytes leave key B readable, so key B authenticates but opens nothing.
    ASSERT_EQ(Auth(kKeyB, 4, kFactoryKey), kOk);
    EXPECT_EQ(Read(4).status, kAccessDenied);
    EXPECT_EQ(Write(4, Bytes(16, 1)), kAccessDenied);
}

TEST_F(Mifare, AccessBitsDecidePerBlockAndKey) {
    // Sector 1: block 4 000, block 5 100 (write B only), block 6 110 (value: inc B, dec A|B),
    // trailer 011 (key B not readable, writes by B).
    const Bytes key_b = H("B0 B1 B2 B3 B4 B5");
    ASSERT_EQ(Auth(kKeyA, 4, kFactoryKey), kOk);
    ASSERT_EQ(Write(7, Cat(Cat(kFactoryKey, H("39 67 8C 69")), key_b)), kOk);
    EXPECT_EQ(Show(Read(7).data), Show(H("00 00 00 00 00 00 39 67 8C 69 00 00 00 00 00 00")));
    EXPECT_EQ(Show(Memory(7)), Show(H("FF FF FF FF FF FF 39 67 8C 69 B0 B1 B2 B3 B4 B5")));

    EXPECT_EQ(Write(4, Bytes(16, 4)), kOk);
    EXPECT_EQ(Read(5).status, kOk);
    EXPECT_EQ(Write(5, Bytes(16, 5)), kAccessDenied);
    EXPECT_EQ(SetValue(6, 50), kAccessDenied);
    EXPECT_EQ(Write(7, Cat(Cat(kFactoryKey, H("FF 07 80 69")), kFactoryKey)), kAccessDenied);

    ASSERT_EQ(Auth(kKeyB, 4, kFactoryKey), kAuthFailed);
    ASSERT_EQ(Auth(kKeyB, 4, key_b), kOk);
    EXPECT_EQ(Write(5, Bytes(16, 5)), kOk);
    EXPECT_EQ(SetValue(6, 50), kOk);
    EXPECT_EQ(Oper(0xC1, 6, 5, 6), kOk);

    ASSERT_EQ(Auth(kKeyA, 4, kFactoryKey), kOk);
    EXPECT_EQ(Oper(0xC1, 6, 5, 6), kAccessDenied);
    EXPECT_EQ(Oper(0xC0, 6, 15, 6), kOk);
    EXPECT_EQ(Show(ReadValue(6).data), Show(Le32(40)));
    EXPECT_EQ(Show(Memory(5)), Show(Bytes(16, 5)));
}

TEST_F(Mifare, InconsistentAccessBytesAreTakenAndBlockTheSector) {
    // As a card does: the write goes through, and no key opens the sector any more.
    ASSERT_EQ(Auth(kKeyA, 4, kFactoryKey), kOk);
    EXPECT_EQ(Write(7, Cat(Cat(kFactoryKey, H("FF 07 81 69")), kFactoryKey)), kOk);
    EXPECT_EQ(Show(Memory(7)), Show(H("FF FF FF FF FF FF FF 07 81 69 FF FF FF FF FF FF")));
    EXPECT_EQ(Read(4).status, kAccessDenied);
    EXPECT_EQ(Auth(kKeyA, 4, kFactoryKey), kAuthFailed);
    EXPECT_EQ(Auth(kKeyB, 7, kFactoryKey), kAuthFailed);
    EXPECT_EQ(Read(4).status, kNotAuthenticated);
    // The sectors around it are as they were.
    EXPECT_EQ(Auth(kKeyA, 8, kFactoryKey), kOk);
    EXPECT_EQ(Read(8).status, kOk);
}

TEST(MifareLocked, InconsistentAccessBytesLockTheSector) {
    ContactlessCard card = varnok::sim::MifareClassic1K();
    Engine probe(Unpaced());
    Time now{};
    // Start from the factory memory and spoil sector 1's access bytes.
    ASSERT_TRUE(probe.PlaceCard(card, now));
    card = *probe.FieldCard();
    card.memory[7 * 16 + 8] = 0x81;
    Engine engine(Unpaced());
    ASSERT_TRUE(engine.PlaceCard(card, now));
    Exchange(engine, now, H("02 00 04 32 24 00 00 16 03"));
    EXPECT_EQ(
        Parse(Exchange(engine, now, H("02 00 0E 02 46 60 A1 B2 C3 D4 FF FF FF FF FF FF 04 24 03")))
            .status,
        kAuthFailed);
    EXPECT_EQ(Parse(Exchange(engine, now, H("02 00 03 02 47 04 41 03"))).status, kNotAuthenticated);
}

TEST_F(Mifare, ValueBlocks) {
    ASSERT_EQ(Auth(kKeyA, 8, kFactoryKey), kOk);
    ASSERT_EQ(SetValue(8, 100), kOk);
    EXPECT_EQ(Show(Memory(8)), Show(H("64 00 00 00 9B FF FF FF 64 00 00 00 08 F7 08 F7")));
    EXPECT_EQ(Show(ReadValue(8).data), Show(H("64 00 00 00")));

    // Increment with transfer to another block of the sector: the source keeps its value.
    ASSERT_EQ(Oper(0xC1, 8, 23, 9), kOk);
    EXPECT_EQ(Show(Memory(9)), Show(H("7B 00 00 00 84 FF FF FF 7B 00 00 00 08 F7 08 F7")));
    EXPECT_EQ(Show(ReadValue(8).data), Show(H("64 00 00 00")));
    ASSERT_EQ(Oper(0xC0, 9, 200, 9), kOk);
    EXPECT_EQ(Show(ReadValue(9).data), Show(H("B3 FF FF FF")));  // 123 - 200 = -77

    // Not a value block: plain data, or a spoiled copy.
    ASSERT_EQ(Write(10, Bytes(16, 0)), kOk);
    EXPECT_EQ(ReadValue(10).status, kNotValue);
    EXPECT_EQ(Oper(0xC1, 10, 1, 10), kNotValue);
    Bytes spoiled = Memory(8);
    spoiled[5] ^= 0x01;
    ASSERT_EQ(Write(10, spoiled), kOk);
    EXPECT_EQ(ReadValue(10).status, kNotValue);
    EXPECT_EQ(ReadValue(11).status, kAccessDenied);  // the trailer
}

TEST_F(Mifare, RestoreAndTransferWithinTheSector) {
    ASSERT_EQ(Auth(kKeyA, 8, kFactoryKey), kOk);
    ASSERT_EQ(SetValue(8, 100), kOk);
    ASSERT_EQ(Write(9, Bytes(16, 0x99)), kOk);
    // Restore (C2) loads the value as it is; the transfer writes it, address byte and all.
    ASSERT_EQ(Oper(0xC2, 8, 12345, 9), kOk);  // the operand does not count
    EXPECT_EQ(Show(Memory(9)), Show(Memory(8)));
    EXPECT_EQ(Show(ReadValue(9).data), Show(Le32(100)));
    ASSERT_EQ(Oper(0xC2, 8, 0, 8), kOk);
    EXPECT_EQ(Show(ReadValue(8).data), Show(Le32(100)));
    // No value block to restore from: nothing changes.
    ASSERT_EQ(Write(10, Bytes(16, 0x10)), kOk);
    EXPECT_EQ(Oper(0xC2, 10, 0, 9), kNotValue);
    EXPECT_EQ(Show(ReadValue(9).data), Show(Le32(100)));
    // Modes other than C0, C1 and C2 are no value operation.
    EXPECT_EQ(Oper(0xC3, 8, 0, 9), 0xE005);

    // Restore needs its source's decrement/transfer/restore right, the transfer its
    // destination's: block 8 000, block 9 010 (read only), block 10 001 (read, decrement),
    // trailer 001.
    ASSERT_EQ(Write(10, Memory(8)), kOk);
    // C1 = 0000, C2 = 0010, C3 = 1100 (bit i: group i): block 9 010, block 10 001, trailer 001.
    ASSERT_EQ(Write(11, Cat(Cat(kFactoryKey, H("DF 03 C2 69")), kFactoryKey)), kOk);
    EXPECT_EQ(Oper(0xC2, 10, 0, 8), kOk);             // from 001 to 000
    EXPECT_EQ(Oper(0xC2, 8, 0, 9), kAccessDenied);    // to 010: no transfer there
    EXPECT_EQ(Oper(0xC1, 10, 1, 10), kAccessDenied);  // 001 has no increment
    EXPECT_EQ(Oper(0xC0, 10, 1, 10), kOk);
    EXPECT_EQ(Show(ReadValue(10).data), Show(Le32(99)));
}

TEST_F(Mifare, AnswerLostAfterTheValueOperationWasDone) {
    // A fault that waits for the value command: authentication and reads pass untouched, the
    // operation is done, and only its answer says otherwise.
    Fault lost;
    lost.kind = Fault::Kind::kErrorStatus;
    lost.status = 0xEF00;
    lost.command = 0x024A;
    engine_.SetFault(lost);
    ASSERT_EQ(Auth(kKeyA, 4, kFactoryKey), kOk);
    ASSERT_EQ(SetValue(5, 10), kOk);
    EXPECT_EQ(Oper(0xC1, 5, 5, 5), 0xEF00);
    EXPECT_EQ(Show(ReadValue(5).data), Show(Le32(15)));
    EXPECT_EQ(Oper(0xC1, 5, 5, 5), kOk);  // one-shot: gone once it struck
    EXPECT_EQ(Show(ReadValue(5).data), Show(Le32(20)));
    // A module that refuses on its own does nothing.
    lost.undone = true;
    engine_.SetFault(lost);
    EXPECT_EQ(Oper(0xC1, 5, 5, 5), 0xEF00);
    EXPECT_EQ(Show(ReadValue(5).data), Show(Le32(20)));
}

TEST_F(Mifare, Classic2KHasThirtyTwoSectors) {
    Use(varnok::sim::MifareClassic2K());
    EXPECT_EQ(Run(0x32, 0x24, H("00 00")).data, H("1A 04 C1 D2 E3 F4 03 00 04 19"));
    ASSERT_EQ(Auth(kKeyA, 124, kFactoryKey), kOk);  // sector 31: blocks 124-127
    EXPECT_EQ(Write(126, Bytes(16, 0x26)), kOk);
    EXPECT_EQ(Show(Read(127).data), Show(H("00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF")));
    EXPECT_EQ(Auth(kKeyA, 128, kFactoryKey), kOutOfRange);
    ASSERT_EQ(Auth(kKeyA, 0, kFactoryKey), kOk);
    EXPECT_EQ(Show(Read(0).data), Show(H("C1 D2 E3 F4 04 19 04 00 62 63 64 65 66 67 68 69")));
}

TEST_F(Mifare, OverflowFailsAndChangesNothing) {
    ASSERT_EQ(Auth(kKeyA, 4, kFactoryKey), kOk);
    ASSERT_EQ(SetValue(4, 2147483647), kOk);
    const Bytes before = Memory(4);
    EXPECT_EQ(Oper(0xC1, 4, 1, 4), kOverflow);
    EXPECT_EQ(Show(Memory(4)), Show(before));
    ASSERT_EQ(SetValue(5, -2147483647 - 1), kOk);
    EXPECT_EQ(Oper(0xC0, 5, 1, 5), kOverflow);
    EXPECT_EQ(Show(ReadValue(5).data), Show(H("00 00 00 80")));
    EXPECT_EQ(Oper(0xC1, 5, -1, 5), kOverflow);  // a negative operand counts as such
    ASSERT_EQ(SetValue(5, -1), kOk);
    EXPECT_EQ(Show(ReadValue(5).data), Show(H("FF FF FF FF")));
}

TEST_F(Mifare, FieldOffAndReactivation) {
    ASSERT_EQ(Auth(kKeyA, 4, kFactoryKey), kOk);
    ASSERT_EQ(Run(0x31, 0x91, {}).status, kOk);  // RF_OFF
    EXPECT_EQ(Read(4).status, 0xE202);
    ASSERT_EQ(Run(0x31, 0x90, {}).status, kOk);  // RF_OPEN
    EXPECT_EQ(Read(4).status, 0xE203);           // the card lost its activation
    ASSERT_EQ(Run(0x32, 0x24, H("00 00")).status, kOk);
    EXPECT_EQ(Read(4).status, kNotAuthenticated);  // and its authentication
}

TEST_F(Mifare, RemovedCardKeepsItsMemory) {
    ASSERT_EQ(Auth(kKeyA, 4, kFactoryKey), kOk);
    ASSERT_EQ(Write(4, Bytes(16, 0x44)), kOk);
    const auto card = engine_.RemoveCard(now_);
    ASSERT_TRUE(card);
    EXPECT_EQ(Read(4).status, 0xE201);
    Use(*card);
    ASSERT_EQ(Auth(kKeyA, 4, kFactoryKey), kOk);
    EXPECT_EQ(Show(Read(4).data), Show(Bytes(16, 0x44)));
}

TEST_F(Mifare, SevenByteUidAuthenticatesWithItsFirstFourBytes) {
    Use(varnok::sim::MifareClassic1K(H("04 11 22 33 44 55 66")));
    EXPECT_EQ(Run(0x32, 0x24, H("00 00")).data, H("1A 07 04 11 22 33 44 55 66 03 00 44 08"));
    ASSERT_EQ(Auth(kKeyA, 0, kFactoryKey), kOk);
    EXPECT_EQ(Show(Read(0).data), Show(H("04 11 22 33 44 55 66 08 44 00 62 63 64 65 66 67")));
}

TEST_F(Mifare, Classic4KHasSixteenBlockSectors) {
    Use(varnok::sim::MifareClassic4K());
    EXPECT_EQ(Read(255).status, kNotAuthenticated);
    ASSERT_EQ(Auth(kKeyA, 240, kFactoryKey), kOk);  // sector 39: blocks 240-255
    EXPECT_EQ(Write(254, Bytes(16, 0x54)), kOk);
    EXPECT_EQ(Show(Read(255).data), Show(H("00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF")));
    EXPECT_EQ(Read(239).status, kNotAuthenticated);
    // Groups of five blocks: 000 for blocks 0-4 of the sector, 111 (never) for 5-9, 000 for
    // 10-14, trailer 001: C1 = 0010, C2 = 0010, C3 = 1010, access bytes DD 25 A2.
    ASSERT_EQ(Write(255, Cat(Cat(kFactoryKey, H("DD 25 A2 69")), kFactoryKey)), kOk);
    EXPECT_EQ(Write(244, Bytes(16, 1)), kOk);
    EXPECT_EQ(Write(245, Bytes(16, 1)), kAccessDenied);
    EXPECT_EQ(Read(249).status, kAccessDenied);
    EXPECT_EQ(Read(250).status, kOk);
}

TEST(MifareCommands, ToACardThatIsNoMifareClassic) {
    Engine engine(Unpaced());
    Time now{};
    ASSERT_TRUE(engine.PlaceCard(varnok::sim::TypeBCard(), now));
    Exchange(engine, now, H("02 00 04 32 24 00 00 16 03"));
    EXPECT_EQ(Show(Exchange(engine, now, H("02 00 03 02 51 05 56 03"))),
              Show(H("02 00 02 E3 08 EB 03")));
}

}  // namespace
