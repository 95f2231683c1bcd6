// What the six commands with outputs copy out of an answer: exactly the documented bytes on
// success, nothing at all on failure or on an answer whose lengths do not fit, and never a byte
// outside the caller's output (every output is canary-guarded on both sides).
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "fake_transport.h"
#include "test_support.h"
#include "varnok_drive.h"

namespace varnok::test {
namespace {

using Run = std::function<std::uint8_t(Outputs&)>;
using Expectation = std::function<void(Outputs&)>;

std::uint8_t RunGetDvcInfo(Outputs& o) {
    return GetDvcInfo(o.text.get()->data(), o.text_length.get());
}
std::uint8_t RunPowerOn(Outputs& o) {
    return Slot_PowerON(0, 0, 0x10, o.atr.get()->data());
}
std::uint8_t RunActivate(Outputs& o) {
    return Active_ICCard(0x07, 0xD0, o.card.get());
}
std::uint8_t RunSendApdu(Outputs& o) {
    static ApduBuffer command = {{0x00, 0xB0, 0x00, 0x00, 0x10}, 5};
    return Send_APDU(0x11, &command, o.response.get());
}
std::uint8_t RunReadBlock(Outputs& o) {
    return M1_ReadBlock(o.block.get()->data(), 8);
}
std::uint8_t RunReadValue(Outputs& o) {
    return M1_ReadValue(o.value.get(), 9);
}

// Answer data of the version query: 16 bytes the driver skips, the text length, the text.
Bytes VersionData(std::uint8_t length, const Bytes& text) {
    return Cat({Sequence(16, 0xA0), {length}, text});
}

void ExpectText(Outputs& o, std::uint8_t length, const Bytes& text) {
    o.text_length.ExpectValue(0, length);
    o.text.Expect(0, text);
}

void ExpectAtr(Outputs& o, const Bytes& data) {
    o.atr.Expect(0, Cat({{static_cast<std::uint8_t>(data.size())}, data}));
}

void ExpectCard(Outputs& o, std::uint8_t type, const Bytes& uid, std::uint8_t extra_length,
                const Bytes& extra) {
    o.card.ExpectValue(offsetof(CardInfo, cardType), type);
    o.card.ExpectValue(offsetof(CardInfo, uidLength), static_cast<std::uint8_t>(uid.size()));
    o.card.Expect(offsetof(CardInfo, uid), uid);
    o.card.ExpectValue(offsetof(CardInfo, extraLength), extra_length);
    o.card.Expect(offsetof(CardInfo, extra), extra);
}

void ExpectResponse(Outputs& o, const Bytes& data) {
    o.response.ExpectValue(offsetof(ApduBuffer, length), static_cast<std::uint32_t>(data.size()));
    o.response.Expect(offsetof(ApduBuffer, data), data);
}

struct AnswerCase {
    std::string name;
    Run run;
    Bytes answer;
    std::uint8_t result;
    Expectation expect;  // the bytes the call writes; null: none
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class CopyOut : public ::testing::TestWithParam<AnswerCase> {
protected:
    void SetUp() override { m_fake.Register(); }
    FakeTransport m_fake;
};

TEST_P(CopyOut, WritesExactlyTheDocumentedBytes) {
    const AnswerCase& c = GetParam();
    m_fake.Answer(c.answer);
    Outputs out;
    EXPECT_EQ(c.run(out), c.result);
    if (c.expect) {
        c.expect(out);
    }
    EXPECT_EQ(out.Diff(), "");
}

// 267 answer APDU bytes: the most RxFrame holds after STX, LEN and the status bytes.
const Bytes kLongestApduAnswer = Sequence(267, 0x40);

const AnswerCase kSuccessCases[] = {
    // Version text: the length byte and exactly that many bytes, no terminator.
    {"GetDvcInfo_text", RunGetDvcInfo, SuccessAnswer(VersionData(5, {'V', '1', '.', '0', '2'})), 0,
     [](Outputs& o) {
         ExpectText(o, 5, {'V', '1', '.', '0', '2'});
     }},
    {"GetDvcInfo_empty_text", RunGetDvcInfo, SuccessAnswer(VersionData(0, {})), 0,
     [](Outputs& o) { ExpectText(o, 0, {}); }},
    {"GetDvcInfo_76_bytes_fill_the_receive", RunGetDvcInfo,
     SuccessAnswer(VersionData(76, Sequence(76, 0x20))), 0,
     [](Outputs& o) { ExpectText(o, 76, Sequence(76, 0x20)); }},
    // The length byte is taken at its word: bytes not received read as the 01 fill.
    {"GetDvcInfo_length_beyond_answer", RunGetDvcInfo,
     AnswerWithLen(2 + 17 + 3, VersionData(40, {'a', 'b', 'c'})), 0,
     [](Outputs& o) {
         ExpectText(o, 40, Cat({{'a', 'b', 'c'}, Bytes(37, 0x01)}));
     }},
    {"GetDvcInfo_length_250_reaches_end_of_frame", RunGetDvcInfo,
     SuccessAnswer(VersionData(250, Sequence(78, 0x30))), 0,
     [](Outputs& o) {
         // 78 text bytes fit in the 100 received; BCC and ETX fall past them and are cut off.
         ExpectText(o, 250, Cat({Sequence(78, 0x30), Bytes(172, 0x01)}));
     }},

    // Answer to reset: N, then the N answer bytes (protocol byte first).
    {"Slot_PowerON_no_data", RunPowerOn, SuccessAnswer(), 0, [](Outputs& o) { ExpectAtr(o, {}); }},
    {"Slot_PowerON_T0", RunPowerOn, SuccessAnswer({0x00, 0x3B, 0x02, 0x14, 0x50}), 0,
     [](Outputs& o) {
         ExpectAtr(o, {0x00, 0x3B, 0x02, 0x14, 0x50});
     }},
    {"Slot_PowerON_93_bytes", RunPowerOn, SuccessAnswer(Sequence(93, 0x01)), 0,
     [](Outputs& o) { ExpectAtr(o, Sequence(93, 0x01)); }},
    {"Slot_PowerON_reads_low_LEN_byte_only",
     RunPowerOn,
     {0x02, 0x01, 0x04, 0x00, 0x00, 0x01, 0x3B, 0x00, 0x03},
     0,
     [](Outputs& o) {
         ExpectAtr(o, {0x01, 0x3B});
     }},

    // Activation: type, UID, and extra bytes only when LEN says they follow the UID.
    {"Active_ICCard_uid_only", RunActivate, SuccessAnswer({0x1A, 0x04, 0xDE, 0xAD, 0xBE, 0xEF}), 0,
     [](Outputs& o) {
         ExpectCard(o, 0x1A, {0xDE, 0xAD, 0xBE, 0xEF}, 0, Bytes(50, 0x00));
     }},
    {"Active_ICCard_seven_byte_uid", RunActivate,
     SuccessAnswer({0x0A, 0x07, 0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}), 0,
     [](Outputs& o) {
         ExpectCard(o, 0x0A, {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 0, Bytes(50, 0x00));
     }},
    // LEN 9 with U = 4: an extra length byte follows, so extra is not cleared.
    {"Active_ICCard_zero_extra_keeps_extra", RunActivate,
     SuccessAnswer({0x1A, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x00}), 0,
     [](Outputs& o) {
         ExpectCard(o, 0x1A, {0xDE, 0xAD, 0xBE, 0xEF}, 0, {});
     }},
    {"Active_ICCard_with_extra", RunActivate,
     SuccessAnswer({0x0B, 0x04, 0x01, 0x02, 0x03, 0x04, 0x03, 0x44, 0x00, 0x20}), 0,
     [](Outputs& o) {
         ExpectCard(o, 0x0B, {0x01, 0x02, 0x03, 0x04}, 3, {0x44, 0x00, 0x20});
     }},
    {"Active_ICCard_largest_fit", RunActivate,
     SuccessAnswer(Cat({{0x0A, 10}, Sequence(10, 0x10), {50}, Sequence(50, 0x80)})), 0,
     [](Outputs& o) { ExpectCard(o, 0x0A, Sequence(10, 0x10), 50, Sequence(50, 0x80)); }},
    {"Active_ICCard_empty_uid", RunActivate, SuccessAnswer({0x0A, 0x00}), 0,
     [](Outputs& o) { ExpectCard(o, 0x0A, {}, 0, Bytes(50, 0x00)); }},

    // Answer APDU: length from both LEN bytes, then that many bytes.
    {"Send_APDU_status_word", RunSendApdu, SuccessAnswer({0x90, 0x00}), 0,
     [](Outputs& o) {
         ExpectResponse(o, {0x90, 0x00});
     }},
    {"Send_APDU_no_data", RunSendApdu, SuccessAnswer(), 0,
     [](Outputs& o) { ExpectResponse(o, {}); }},
    {"Send_APDU_longest", RunSendApdu, SuccessAnswer(kLongestApduAnswer), 0,
     [](Outputs& o) { ExpectResponse(o, kLongestApduAnswer); }},

    // Mifare reads: fixed positions, LEN not consulted.
    {"M1_ReadBlock", RunReadBlock, SuccessAnswer(Sequence(16, 0xF0)), 0,
     [](Outputs& o) { o.block.Expect(0, Sequence(16, 0xF0)); }},
    {"M1_ReadBlock_short_answer_copies_fill",
     RunReadBlock,
     {0x02, 0x00, 0x04, 0x00, 0x00, 0x77},
     0,
     [](Outputs& o) {
         o.block.Expect(0, Cat({{0x77}, Bytes(15, 0x01)}));
     }},
    {"M1_ReadValue_100", RunReadValue, SuccessAnswer({0x64, 0x00, 0x00, 0x00}), 0,
     [](Outputs& o) { o.value.ExpectValue(0, std::int32_t{100}); }},
    {"M1_ReadValue_minus_1", RunReadValue, SuccessAnswer({0xFF, 0xFF, 0xFF, 0xFF}), 0,
     [](Outputs& o) { o.value.ExpectValue(0, std::int32_t{-1}); }},
    {"M1_ReadValue_most_negative", RunReadValue, SuccessAnswer({0x00, 0x00, 0x00, 0x80}), 0,
     [](Outputs& o) { o.value.ExpectValue(0, std::int32_t{-2147483647 - 1}); }},
    {"M1_ReadValue_byte_order", RunReadValue, SuccessAnswer({0x78, 0x56, 0x34, 0x12}), 0,
     [](Outputs& o) { o.value.ExpectValue(0, std::int32_t{0x12345678}); }},
};

INSTANTIATE_TEST_SUITE_P(Success, CopyOut, ::testing::ValuesIn(kSuccessCases), NameOfCase{});

// Status 00 00 but lengths that do not fit RxFrame or the caller's output: result 1, nothing
// written.
const AnswerCase kMalformedCases[] = {
    {"GetDvcInfo_length_251", RunGetDvcInfo, SuccessAnswer(VersionData(251, Sequence(20))), 1,
     nullptr},
    {"GetDvcInfo_length_255", RunGetDvcInfo, SuccessAnswer(VersionData(255, Sequence(20))), 1,
     nullptr},
    {"Slot_PowerON_LEN_0", RunPowerOn, AnswerWithLen(0, {0x00, 0x3B, 0x00, 0x03}), 1, nullptr},
    {"Slot_PowerON_LEN_1", RunPowerOn, AnswerWithLen(1, {0x00, 0x3B, 0x00, 0x03}), 1, nullptr},
    {"Slot_PowerON_94_bytes", RunPowerOn, SuccessAnswer(Sequence(94)), 1, nullptr},
    {"Slot_PowerON_LEN_255", RunPowerOn, AnswerWithLen(255, Sequence(95)), 1, nullptr},
    {"Active_ICCard_uid_11", RunActivate, SuccessAnswer(Cat({{0x0A, 11}, Sequence(11)})), 1,
     nullptr},
    {"Active_ICCard_uid_255", RunActivate, SuccessAnswer(Cat({{0x0A, 255}, Sequence(90)})), 1,
     nullptr},
    {"Active_ICCard_extra_51", RunActivate,
     SuccessAnswer(Cat({{0x1A, 4}, Sequence(4), {51}, Sequence(51)})), 1, nullptr},
    {"Active_ICCard_extra_255", RunActivate,
     SuccessAnswer(Cat({{0x1A, 4}, Sequence(4), {255}, Sequence(80)})), 1, nullptr},
    {"Send_APDU_LEN_0", RunSendApdu, AnswerWithLen(0, {0x90, 0x00}), 1, nullptr},
    {"Send_APDU_LEN_1", RunSendApdu, AnswerWithLen(1, {0x90, 0x00}), 1, nullptr},
    {"Send_APDU_268_bytes", RunSendApdu, AnswerWithLen(270, Sequence(267)), 1, nullptr},
    {"Send_APDU_LEN_FFFF", RunSendApdu, AnswerWithLen(0xFFFF, Sequence(267)), 1, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Malformed, CopyOut, ::testing::ValuesIn(kMalformedCases), NameOfCase{});

// Answers that every output command would copy from with status 00 00 (text length 8, UID
// length 4, extra length 5, 60 data bytes), sent with each failing status or cut short.
std::vector<AnswerCase> FailureCases() {
    Bytes data = Sequence(60, 0x10);
    data[1] = 4;   // UID length
    data[6] = 5;   // extra length after a 4-byte UID
    data[16] = 8;  // text length
    const struct {
        const char* name;
        Bytes answer;
        std::uint8_t result;
    } answers[] = {
        {"status_00_00_control", AnswerFrame(0x00, 0x00, data), 0},
        {"status_00_01", AnswerFrame(0x00, 0x01, data), 1},
        {"status_01_00", AnswerFrame(0x01, 0x00, data), 1},
        {"status_6A_82", AnswerFrame(0x6A, 0x82, data), 1},
        {"no_answer", {}, 1},
        {"four_bytes", {0x02, 0x00, 0x3E, 0x00}, 1},
    };
    const struct {
        const char* name;
        Run run;
    } commands[] = {
        {"GetDvcInfo", RunGetDvcInfo},  {"Slot_PowerON", RunPowerOn},
        {"Active_ICCard", RunActivate}, {"Send_APDU", RunSendApdu},
        {"M1_ReadBlock", RunReadBlock}, {"M1_ReadValue", RunReadValue},
    };
    std::vector<AnswerCase> cases;
    for (const auto& command : commands) {
        for (const auto& answer : answers) {
            cases.push_back({std::string(command.name) + "_" + answer.name, command.run,
                             answer.answer, answer.result, nullptr});
        }
    }
    return cases;
}

class FailedCommand : public ::testing::TestWithParam<AnswerCase> {
protected:
    void SetUp() override { m_fake.Register(); }
    FakeTransport m_fake;
};

TEST_P(FailedCommand, LeavesEveryOutputAlone) {
    const AnswerCase& c = GetParam();
    if (!c.answer.empty()) {
        m_fake.Answer(c.answer);
    }
    Outputs out;
    EXPECT_EQ(c.run(out), c.result);
    if (c.result == 0) {
        // The control: the same data with status 00 00 does get copied.
        EXPECT_NE(out.Diff(), "");
    } else {
        EXPECT_EQ(out.Diff(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(StatusAndShortAnswers, FailedCommand, ::testing::ValuesIn(FailureCases()),
                         NameOfCase{});

// CardInfoFromAnswer on answers a host received itself: it reads no byte at or past
// `available` and writes nothing when the answer does not fit.
struct CardInfoCase {
    const char* name;
    Bytes frame;
    std::uint32_t available;
    std::uint8_t result;
    Expectation expect;
};

void PrintTo(const CardInfoCase& c, std::ostream* os) {
    *os << c.name;
}

class CardInfoFromAnswerTest : public ::testing::TestWithParam<CardInfoCase> {};

TEST_P(CardInfoFromAnswerTest, FillsOnlyFromAvailableBytes) {
    const CardInfoCase& c = GetParam();
    // Exactly `available` bytes on the heap, so that a read past them is caught by the
    // address sanitizer.
    ASSERT_LE(c.available, c.frame.size());
    std::vector<std::uint8_t> frame(c.frame.begin(), c.frame.begin() + c.available);
    frame.shrink_to_fit();
    Outputs out;
    EXPECT_EQ(CardInfoFromAnswer(frame.data(), c.available, out.card.get()), c.result);
    if (c.expect) {
        c.expect(out);
    }
    EXPECT_EQ(out.Diff(), "");
}

// type 1A, U 4, UID DE AD BE EF, X 2, extra 08 44: the last extra byte is at offset 13.
const Bytes kWithExtra = SuccessAnswer({0x1A, 0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x02, 0x08, 0x44});
// type 0A, U 4, UID 01 02 03 04, nothing after: the last UID byte is at offset 10.
const Bytes kUidOnly = SuccessAnswer({0x0A, 0x04, 0x01, 0x02, 0x03, 0x04});

INSTANTIATE_TEST_SUITE_P(
    Answers, CardInfoFromAnswerTest,
    ::testing::Values(
        CardInfoCase{"with_extra_exactly_available", kWithExtra, 14, 0,
                     [](Outputs& o) {
                         ExpectCard(o, 0x1A, {0xDE, 0xAD, 0xBE, 0xEF}, 2, {0x08, 0x44});
                     }},
        CardInfoCase{"extra_cut_off", kWithExtra, 13, 1, nullptr},
        CardInfoCase{"extra_length_cut_off", kWithExtra, 11, 1, nullptr},
        CardInfoCase{"uid_only_exactly_available", kUidOnly, 11, 0,
                     [](Outputs& o) {
                         ExpectCard(o, 0x0A, {0x01, 0x02, 0x03, 0x04}, 0, Bytes(50, 0x00));
                     }},
        CardInfoCase{"uid_cut_off", kUidOnly, 10, 1, nullptr},
        CardInfoCase{"no_uid_length", kUidOnly, 6, 1, nullptr},
        CardInfoCase{"nothing", kUidOnly, 0, 1, nullptr},
        CardInfoCase{"status_not_judged", AnswerFrame(0x01, 0x01, {0x0B, 0x01, 0x99}), 8, 0,
                     [](Outputs& o) { ExpectCard(o, 0x0B, {0x99}, 0, Bytes(50, 0x00)); }},
        CardInfoCase{"uid_11", SuccessAnswer(Cat({{0x0A, 11}, Sequence(11)})), 20, 1, nullptr},
        CardInfoCase{"extra_51", SuccessAnswer(Cat({{0x1A, 4}, Sequence(4), {51}, Sequence(51)})),
                     65, 1, nullptr}),
    NameOfCase{});

}  // namespace
}  // namespace varnok::test
