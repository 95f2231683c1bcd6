// The command transaction as the host's transport sees it: the frame each command sends, the
// wait and the receive size, the order of the three calls, the two frame buffers, the status
// test, and what happens when the answer is short, missing or sloppy.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fake_transport.h"
#include "test_support.h"
#include "varnok_drive.h"

namespace varnok::test {
namespace {

// Room for whatever a success answer makes a command write.
struct Scratch {
    std::uint8_t text[250];
    std::uint8_t text_length;
    std::uint8_t atr[94];
    CardInfo card;
    ApduBuffer command{};
    ApduBuffer response;
    std::uint8_t block[16];
    std::int32_t value;
};

// The shortest complete answer: LEN 00 02 covers just the two status bytes 00 00, whose XOR gives
// the BCC 00 before the closing 03.
const Bytes kEmptySuccess = {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03};

// One command call with fixed arguments and what the transport must see of it. The call gets a
// Scratch so that output pointers have somewhere to point.
struct FrameCase {
    std::string name;
    std::function<std::uint8_t(Scratch&)> run;
    Bytes frame;  // written out by hand from the frame layout
    std::uint32_t wait_ms;
    std::uint32_t receive_max;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

// googletest builds a new fixture for each case, so the fake starts with empty lists, and its
// destructor frees slot 0 before the next case takes it.
class CommandFrame : public ::testing::TestWithParam<FrameCase> {
protected:
    void SetUp() override { m_fake.Register(); }
    FakeTransport m_fake;
};

// One send of exactly the frame, then the wait, then one receive into RxFrame (filled with 01
// at that moment) of the command's maximum; an empty success answer gives result 0.
TEST_P(CommandFrame, SendsFrameThenWaitsThenReceives) {
    const FrameCase& c = GetParam();
    // The answer must be queued before the command runs: with an empty queue the fake stores
    // nothing, the 01 fill stays in the status bytes and the result would be 1.
    m_fake.Answer(kEmptySuccess);
    Scratch scratch;
    EXPECT_EQ(c.run(scratch), 0);
    // Comparing whole lists checks order and number of calls as well as their contents. SendCall
    // and ReceiveCall also pin the buffer addresses to TxFrame and RxFrame, and ReceiveCall
    // demands that the 01 fill was in place.
    const std::vector<TransportCall> expected = {SendCall(c.frame), DelayCall(c.wait_ms),
                                                 ReceiveCall(c.receive_max)};
    EXPECT_EQ(m_fake.calls(), expected);
}

// LEN counts the bytes between itself and the BCC, and the BCC is their XOR. For SET_Beep(1000, 3)
// the body is 31 13 03 E8 03, so LEN is 5; 31 xor 13 is 22, then 21, C9 and finally CA. The beep
// time goes high byte first, while the M1 values go low byte first.
const FrameCase kFrameCases[] = {
    {"SETBDR_0",
     [](Scratch&) { return VARNOK_SETBDR(0); },
     {0x02, 0x00, 0x03, 0x30, 0x01, 0x00, 0x31, 0x03},
     10,
     100},
    {"SETBDR_4",
     [](Scratch&) { return VARNOK_SETBDR(4); },
     {0x02, 0x00, 0x03, 0x30, 0x01, 0x04, 0x35, 0x03},
     10,
     100},
    {"GetDvcInfo",
     [](Scratch& s) { return GetDvcInfo(s.text, &s.text_length); },
     {0x02, 0x00, 0x02, 0x31, 0x11, 0x20, 0x03},
     10,
     100},
    {"SET_Beep_100_1",
     [](Scratch&) { return SET_Beep(100, 1); },
     {0x02, 0x00, 0x05, 0x31, 0x13, 0x00, 0x64, 0x01, 0x47, 0x03},
     10,
     100},
    {"SET_Beep_1000_3",
     [](Scratch&) { return SET_Beep(1000, 3); },
     {0x02, 0x00, 0x05, 0x31, 0x13, 0x03, 0xE8, 0x03, 0xCA, 0x03},
     10,
     100},
    {"SET_LED_red",
     [](Scratch&) { return SET_LED(0x40); },
     {0x02, 0x00, 0x03, 0x31, 0x14, 0x40, 0x65, 0x03},
     10,
     100},
    {"SET_LED_green",
     [](Scratch&) { return SET_LED(0x80); },
     {0x02, 0x00, 0x03, 0x31, 0x14, 0x80, 0xA5, 0x03},
     10,
     100},
    {"SET_LED_off",
     [](Scratch&) { return SET_LED(0x00); },
     {0x02, 0x00, 0x03, 0x31, 0x14, 0x00, 0x25, 0x03},
     10,
     100},
    {"RF_OPEN",
     [](Scratch&) { return RF_OPEN(); },
     {0x02, 0x00, 0x02, 0x31, 0x90, 0xA1, 0x03},
     10,
     100},
    {"RF_OFF",
     [](Scratch&) { return RF_OFF(); },
     {0x02, 0x00, 0x02, 0x31, 0x91, 0xA0, 0x03},
     10,
     100},
    {"Slot_PowerON_SAM1",
     [](Scratch& s) { return Slot_PowerON(0, 0, 0x10, s.atr); },
     {0x02, 0x00, 0x05, 0x32, 0x22, 0x00, 0x00, 0x10, 0x00, 0x03},
     380,
     100},
    {"Slot_PowerON_SAM2",
     [](Scratch& s) { return Slot_PowerON(0, 0, 0x11, s.atr); },
     {0x02, 0x00, 0x05, 0x32, 0x22, 0x00, 0x00, 0x11, 0x01, 0x03},
     380,
     100},
    {"Slot_PowerON_options_in_order",
     [](Scratch& s) { return Slot_PowerON(0xA5, 0x5A, 0x10, s.atr); },
     {0x02, 0x00, 0x05, 0x32, 0x22, 0xA5, 0x5A, 0x10, 0xFF, 0x03},
     380,
     100},
    {"Slot_PowerOFF",
     [](Scratch&) { return Slot_PowerOFF(0x10); },
     {0x02, 0x00, 0x03, 0x32, 0x23, 0x10, 0x01, 0x03},
     10,
     100},
    {"Active_ICCard_07D0",
     [](Scratch& s) { return Active_ICCard(0x07, 0xD0, &s.card); },
     {0x02, 0x00, 0x04, 0x32, 0x24, 0x07, 0xD0, 0xC1, 0x03},
     10,
     100},
    {"Active_ICCard_FFFF",
     [](Scratch& s) { return Active_ICCard(0xFF, 0xFF, &s.card); },
     {0x02, 0x00, 0x04, 0x32, 0x24, 0xFF, 0xFF, 0x16, 0x03},
     10,
     100},
    {"Send_APDU_empty",
     [](Scratch& s) {
         // With no APDU bytes the body is just 32 26 and the slot, so LEN is 3 and the BCC is 32
         // xor 26 xor FF, which is EB.
         s.command.length = 0;
         return Send_APDU(0xFF, &s.command, &s.response);
     },
     {0x02, 0x00, 0x03, 0x32, 0x26, 0xFF, 0xEB, 0x03},
     10,
     272},
    {"Send_APDU_select",
     [](Scratch& s) {
         // Five APDU bytes and the three before them give LEN 8. The remaining bytes of the
         // command buffer are zero and must not be sent.
         const std::uint8_t select[] = {0x00, 0xA4, 0x04, 0x00, 0x00};
         std::memcpy(s.command.data, select, sizeof select);
         s.command.length = sizeof select;
         return Send_APDU(0xFF, &s.command, &s.response);
     },
     {0x02, 0x00, 0x08, 0x32, 0x26, 0xFF, 0x00, 0xA4, 0x04, 0x00, 0x00, 0x4B, 0x03},
     10,
     272},
    {"M1_AuthKey",
     [](Scratch&) {
         // Seven UID bytes are offered on purpose: the frame takes the first four, so 55 66 77
         // must not show up in it.
         const std::uint8_t uid[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
         const std::uint8_t key[] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
         return M1_AuthKey(0x60, uid, key, 4);
     },
     // 19 bytes: STX, LEN 00 0E, 02 46, mode, UID 0-3, key 0-5, block, BCC, ETX.
     {0x02, 0x00, 0x0E, 0x02, 0x46, 0x60, 0x11, 0x22, 0x33, 0x44, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4,
      0xA5, 0x04, 0x65, 0x03},
     10,
     50},
    {"M1_ReadBlock_4",
     [](Scratch& s) { return M1_ReadBlock(s.block, 4); },
     {0x02, 0x00, 0x03, 0x02, 0x47, 0x04, 0x41, 0x03},
     10,
     50},
    {"M1_WriteBlock_4",
     [](Scratch&) {
         // LEN is 13 hex, which is 19: two command bytes, the block number and 16 data bytes. The
         // data bytes 00 to 0F cancel out under XOR, leaving 02 xor 48 xor 04, or 4E, as the BCC.
         const std::uint8_t data[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                        0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
         return M1_WriteBlock(data, 4);
     },
     {0x02, 0x00, 0x13, 0x02, 0x48, 0x04, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05,
      0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x4E, 0x03},
     10,
     50},
    {"M1_SetValue_100",
     [](Scratch&) { return M1_SetValue(100, 5); },
     {0x02, 0x00, 0x07, 0x02, 0x50, 0x05, 0x64, 0x00, 0x00, 0x00, 0x33, 0x03},
     10,
     50},
    {"M1_SetValue_minus_1",
     [](Scratch&) { return M1_SetValue(-1, 5); },
     {0x02, 0x00, 0x07, 0x02, 0x50, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x57, 0x03},
     10,
     50},
    {"M1_SetValue_byte_order",
     [](Scratch&) { return M1_SetValue(0x12345678, 9); },
     {0x02, 0x00, 0x07, 0x02, 0x50, 0x09, 0x78, 0x56, 0x34, 0x12, 0x53, 0x03},
     10,
     50},
    {"M1_ReadValue_5",
     [](Scratch& s) { return M1_ReadValue(&s.value, 5); },
     {0x02, 0x00, 0x03, 0x02, 0x51, 0x05, 0x56, 0x03},
     10,
     50},
    {"M1_OperValue_increment",
     [](Scratch&) { return M1_OperValue(0xC1, 5, 1, 5); },
     {0x02, 0x00, 0x09, 0x02, 0x4A, 0xC1, 0x05, 0x01, 0x00, 0x00, 0x00, 0x05, 0x88, 0x03},
     10,
     50},
    {"M1_OperValue_decrement",
     [](Scratch&) { return M1_OperValue(0xC0, 6, 10, 6); },
     {0x02, 0x00, 0x09, 0x02, 0x4A, 0xC0, 0x06, 0x0A, 0x00, 0x00, 0x00, 0x06, 0x82, 0x03},
     10,
     50},
    {"M1_OperValue_source_and_destination",
     [](Scratch&) { return M1_OperValue(0xC0, 8, -2, 9); },
     {0x02, 0x00, 0x09, 0x02, 0x4A, 0xC0, 0x08, 0xFE, 0xFF, 0xFF, 0xFF, 0x09, 0x88, 0x03},
     10,
     50},
};

// The case names become part of the test names, so they must be unique and hold letters, digits
// and underscores alone.
INSTANTIATE_TEST_SUITE_P(AllCommands, CommandFrame, ::testing::ValuesIn(kFrameCases), NameOfCase{});

// Send_APDU commands long enough to need the high LEN byte: LEN covers slot and APDU, the BCC
// covers all LEN body bytes and stands right after them, and LEN + 5 bytes go out.
struct LongApduCase {
    std::uint32_t apdu_length;
    // LEN is the APDU length plus 3, high byte first. 252 APDU bytes give 255, or 00 FF; one more
    // gives 256, or 01 00, the first case that needs the high byte.
    std::uint8_t len_hi;
    std::uint8_t len_lo;
    std::uint8_t bcc;  // of 32 26 10 and the APDU bytes 00 01 02 ...
};

void PrintTo(const LongApduCase& c, std::ostream* os) {
    *os << c.apdu_length << "-byte APDU";
}

class LongApduFrame : public ::testing::TestWithParam<LongApduCase> {
protected:
    void SetUp() override { m_fake.Register(); }
    FakeTransport m_fake;
};

TEST_P(LongApduFrame, CarriesWholeBodyAndBcc) {
    const LongApduCase& c = GetParam();
    ApduBuffer command{};
    // The expected BCC depends on this exact content. For 255 bytes, 00 to FE XOR to FF, and with
    // 04 from 32 26 10 that makes FB. The 264-byte case runs past FF and starts again at 00, and
    // its bytes cancel out completely, leaving 04.
    const Bytes apdu = Sequence(c.apdu_length);
    std::memcpy(command.data, apdu.data(), apdu.size());
    command.length = c.apdu_length;
    ApduBuffer response;
    m_fake.Answer(kEmptySuccess);

    EXPECT_EQ(Send_APDU(0x10, &command, &response), 0);

    // The frame is put together from the table's LEN and BCC rather than computed, so a mistake in
    // the driver's arithmetic cannot repeat itself in the expectation.
    const Bytes frame = Cat({{0x02, c.len_hi, c.len_lo, 0x32, 0x26, 0x10}, apdu, {c.bcc, 0x03}});
    const std::vector<TransportCall> expected = {SendCall(frame), DelayCall(10), ReceiveCall(272)};
    EXPECT_EQ(m_fake.calls(), expected);
}

// The lengths step across the point where LEN outgrows one byte and end at the largest command
// that is accepted. The APDU length serves as the test name, so it must not occur twice.
INSTANTIATE_TEST_SUITE_P(BodyLengths, LongApduFrame,
                         ::testing::Values(
                             // bodies of 252 to 256 bytes
                             LongApduCase{249, 0x00, 0xFC, 0xFC},
                             LongApduCase{250, 0x00, 0xFD, 0x05},
                             LongApduCase{251, 0x00, 0xFE, 0xFF},
                             LongApduCase{252, 0x00, 0xFF, 0x04},
                             LongApduCase{253, 0x01, 0x00, 0xF8},
                             // the longest the bench program sends: 263-byte frame
                             LongApduCase{255, 0x01, 0x02, 0xFB},
                             // the longest that fits: LEN 267, a frame of all 272 bytes
                             LongApduCase{264, 0x01, 0x0B, 0x04}),
                         [](const auto& p) { return std::to_string(p.param.apdu_length); });

TEST(SendApduLimit, LongerCommandIsRefusedBeforeAnythingIsSent) {
    FakeTransport fake;
    fake.Register();
    // Leave a known frame pair in both buffers.
    fake.Answer(kEmptySuccess);
    // An ordinary command puts its frame into TxFrame and an answer into RxFrame, which gives the
    // comparisons below something definite to hold on to.
    ASSERT_EQ(RF_OPEN(), 0);
    // Forget the calls of the command above, so that an empty list below speaks for the refused
    // commands alone.
    fake.ClearCalls();
    const Bytes tx_before = TxFrameBytes();
    const Bytes rx_before = RxFrameBytes();

    // 265 is the first length too many: with 8 bytes of framing it needs 273 of the 272 available.
    // 0xFFFFFFFF plus 3 wraps to 2 in 32 bits, so a limit applied after the addition would let it
    // pass; 0x10000 would likewise look small once cut to 16 bits.
    for (std::uint32_t length : {265u, 300u, 0x10000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        ApduBuffer command{};
        command.length = length;
        Outputs out;
        // A success answer stands ready so that the result 1 can only come from the refusal. None
        // is consumed, so they pile up in the queue.
        fake.Answer(kEmptySuccess);
        EXPECT_EQ(Send_APDU(0x10, &command, out.response.get()), 1);
        EXPECT_TRUE(fake.calls().empty());
        // No Expect call was made, so an empty Diff means the whole response object and its guards
        // still hold the canary.
        EXPECT_EQ(out.Diff(), "");
        EXPECT_EQ(TxFrameBytes(), tx_before);
        EXPECT_EQ(RxFrameBytes(), rx_before);
    }
}

// What the receive function stores decides the result through the two status bytes alone; STX,
// BCC, ETX and LEN are not judged. RxFrame keeps what was stored over the 01 fill.
struct ReceiveCase {
    const char* name;
    // The raw bytes the receive hands over, as they are, with no framing added or corrected.
    Bytes stored;
    std::uint8_t result;
};

void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceivedAnswer : public ::testing::TestWithParam<ReceiveCase> {
protected:
    void SetUp() override { m_fake.Register(); }
    FakeTransport m_fake;
};

TEST_P(ReceivedAnswer, StatusBytesDecide) {
    const ReceiveCase& c = GetParam();
    // An empty answer is not queued, because that would be another case: the fake returns 0 for a
    // queued empty answer but 1 when the queue itself is empty.
    if (!c.stored.empty()) {
        m_fake.Answer(c.stored);
    }
    EXPECT_EQ(RF_OPEN(), c.result);

    // Past the stored bytes the fill must remain, and it decides the short cases. With four bytes
    // stored, the first status byte is 00 but the second still reads 01, so the command fails.
    Bytes expected_rx(VARNOK_FRAME_SIZE, 0x01);
    std::copy(c.stored.begin(), c.stored.end(), expected_rx.begin());
    EXPECT_EQ(Hex(RxFrameBytes()), Hex(expected_rx));
}

// The status bytes sit at offsets 3 and 4, and both must be 00 for result 0. The status cases set
// one or both of them to something else; the cases with a wrong BCC, STX, ETX or LEN keep 00 00
// and therefore succeed.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReceivedAnswer,
    ::testing::Values(ReceiveCase{"nothing_stored", {}, 1},
                      ReceiveCase{"only_four_bytes", {0x02, 0x00, 0x02, 0x00}, 1},
                      ReceiveCase{"only_three_bytes", {0x02, 0x00, 0x02}, 1},
                      ReceiveCase{"success", {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03}, 0},
                      ReceiveCase{"wrong_bcc", {0x02, 0x00, 0x02, 0x00, 0x00, 0x55, 0x03}, 0},
                      ReceiveCase{"no_etx", {0x02, 0x00, 0x02, 0x00, 0x00, 0x00}, 0},
                      ReceiveCase{"wrong_etx", {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}, 0},
                      ReceiveCase{"wrong_stx", {0x7E, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03}, 0},
                      ReceiveCase{
                          "len_beyond_received", {0x02, 0x00, 0x40, 0x00, 0x00, 0x00, 0x03}, 0},
                      ReceiveCase{"status_00_01", {0x02, 0x00, 0x02, 0x00, 0x01, 0x01, 0x03}, 1},
                      ReceiveCase{"status_01_00", {0x02, 0x00, 0x02, 0x01, 0x00, 0x01, 0x03}, 1},
                      ReceiveCase{"status_6A_82", {0x02, 0x00, 0x02, 0x6A, 0x82, 0xE8, 0x03}, 1}),
    NameOfCase{});

TEST(FrameBuffers, EveryCommandStartsFromFreshBuffers) {
    FakeTransport fake;
    fake.Register();
    // A full-length command and answer first ...
    ApduBuffer command{};
    // 264 APDU bytes fill TxFrame to its end, and 265 data bytes with 7 of framing and status do
    // the same to RxFrame. Leftovers would therefore show at any offset.
    command.length = 264;
    std::memset(command.data, 0xEE, command.length);
    ApduBuffer response;
    fake.Answer(SuccessAnswer(Bytes(265, 0xDD)));
    ASSERT_EQ(Send_APDU(0x10, &command, &response), 0);

    // ... then a short one: nothing of the first pair may be left over.
    fake.Answer({0x02, 0x00, 0x02, 0x00, 0x00});
    ASSERT_EQ(RF_OFF(), 0);

    // TxFrame is expected to be zero behind the seven command bytes. An EE further back would mean
    // that the first command was not cleared away.
    Bytes expected_tx(VARNOK_FRAME_SIZE, 0x00);
    const Bytes rf_off = {0x02, 0x00, 0x02, 0x31, 0x91, 0xA0, 0x03};
    std::copy(rf_off.begin(), rf_off.end(), expected_tx.begin());
    EXPECT_EQ(Hex(TxFrameBytes()), Hex(expected_tx));

    // The answer stops after the status bytes, so everything from offset 5 on must be the 01 fill
    // and not the DD data of the long answer.
    Bytes expected_rx(VARNOK_FRAME_SIZE, 0x01);
    const Bytes answer = {0x02, 0x00, 0x02, 0x00, 0x00};
    std::copy(answer.begin(), answer.end(), expected_rx.begin());
    EXPECT_EQ(Hex(RxFrameBytes()), Hex(expected_rx));
}

// A host that links the driver in may receive into RxFrame itself between commands; the next
// command still starts from the 01 fill.
TEST(FrameBuffers, HostWritesBetweenCommandsDoNotLeak) {
    FakeTransport fake;
    fake.Register();
    // If the driver did not fill RxFrame again, these zeros would read as status 00 00 and the
    // unanswered command would report success.
    std::memset(RxFrame, 0x00, VARNOK_FRAME_SIZE);  // a stray success status
    std::memset(TxFrame, 0xAB, VARNOK_FRAME_SIZE);
    EXPECT_EQ(RF_OPEN(), 1);  // no answer this time
    const std::vector<TransportCall> expected = {
        SendCall({0x02, 0x00, 0x02, 0x31, 0x90, 0xA1, 0x03}), DelayCall(10), ReceiveCall(100)};
    EXPECT_EQ(fake.calls(), expected);
    // With no answer stored, the fill written before the receive is all that RxFrame holds.
    EXPECT_EQ(RxFrameBytes(), Bytes(VARNOK_FRAME_SIZE, 0x01));
}

TEST(Registration, SecondRegistrationReplacesTheFirst) {
    // Two fakes can live side by side because they take different slots. Both are alive here, so a
    // call to the replaced transport would be recorded rather than lost.
    FakeTransport first(0);
    FakeTransport second(1);
    first.Register();
    second.Register();
    // One answer for each of the two commands that follow.
    second.Answer(kEmptySuccess);
    second.Answer(kEmptySuccess);

    EXPECT_EQ(RF_OPEN(), 0);
    EXPECT_EQ(SET_LED(0x40), 0);

    // The first fake must see nothing at all, not even the delay, so the registration has to
    // replace all three functions together.
    EXPECT_TRUE(first.calls().empty());
    const std::vector<TransportCall> expected = {
        SendCall({0x02, 0x00, 0x02, 0x31, 0x90, 0xA1, 0x03}),
        DelayCall(10),
        ReceiveCall(100),
        SendCall({0x02, 0x00, 0x03, 0x31, 0x14, 0x40, 0x65, 0x03}),
        DelayCall(10),
        ReceiveCall(100)};
    EXPECT_EQ(second.calls(), expected);
}

// Each argument of OutSideRegister lands in its own role.
TEST(Registration, ArgumentsKeepTheirRoles) {
    FakeTransport a(0);
    FakeTransport b(1);
    // Send and delay go to slot 1 and receive to slot 0, so one command is split across two call
    // lists and each list shows who was called for what.
    OutSideRegister(FakeTransport::SendFor(1), FakeTransport::ReceiveFor(0),
                    FakeTransport::DelayFor(1));
    // The answer is queued on the fake that receives. On the other one it would never be fetched,
    // and the command would return 1.
    a.Answer(kEmptySuccess);

    EXPECT_EQ(RF_OFF(), 0);

    const std::vector<TransportCall> to_a = {ReceiveCall(100)};
    const std::vector<TransportCall> to_b = {SendCall({0x02, 0x00, 0x02, 0x31, 0x91, 0xA0, 0x03}),
                                             DelayCall(10)};
    EXPECT_EQ(a.calls(), to_a);
    EXPECT_EQ(b.calls(), to_b);
}

// A registration with any of the three functions missing: every command gives 1 and nothing is
// called, built or written.
class IncompleteRegistration : public ::testing::TestWithParam<int> {};

TEST_P(IncompleteRegistration, CommandsFailWithoutCallingAnything) {
    // The fake occupies slot 0 so that the two functions that are registered have a live target; a
    // call to either would be recorded instead of going through a null entry.
    FakeTransport fake;
    const int missing = GetParam();
    OutSideRegister(missing == 0 ? nullptr : FakeTransport::SendFor(0),
                    missing == 1 ? nullptr : FakeTransport::ReceiveFor(0),
                    missing == 2 ? nullptr : FakeTransport::DelayFor(0));
    // The fills make any use of the buffers visible. 5A in TxFrame would vanish if a frame were
    // built, and the zeros in RxFrame would read as success to a command that looked at the status
    // anyway.
    std::memset(TxFrame, 0x5A, VARNOK_FRAME_SIZE);
    std::memset(RxFrame, 0x00, VARNOK_FRAME_SIZE);

    Outputs out;
    const std::vector<std::uint8_t> results = RunEveryCommand(out);
    // Checked first, because a loop over a list that came out too short would pass unnoticed.
    ASSERT_EQ(results.size(), 16u);
    for (std::uint8_t result : results) {
        EXPECT_EQ(result, 1);
    }
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_EQ(out.Diff(), "");
    EXPECT_EQ(TxFrameBytes(), Bytes(VARNOK_FRAME_SIZE, 0x5A));
    EXPECT_EQ(RxFrameBytes(), Bytes(VARNOK_FRAME_SIZE, 0x00));
}

// The order matches the parameter: 0 leaves out send, 1 receive and 2 delay.
const char* const kFunctionNames[] = {"send", "receive", "delay"};

INSTANTIATE_TEST_SUITE_P(MissingFunction, IncompleteRegistration, ::testing::Values(0, 1, 2),
                         [](const auto& p) { return std::string(kFunctionNames[p.param]); });

}  // namespace
}  // namespace varnok::test
