// Every driver command end to end: the driver, the bench program's transport over varnok_uart,
// a real pseudo-terminal and the emulator. Each exchange is checked three ways: the frame the
// emulator took off the line, the answer the driver got in RxFrame, and the outputs against
// what the emulator's module and cards hold afterwards.
#include <functional>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

using e2e::PrintTo;
using varnok::sim::ModuleState;
using varnok::sim::PtyServer;

// The answer of a command that returns no data: LEN 2 for the status bytes 00 00, and their XOR as
// BCC.
const Bytes kOkAnswer = H("02 00 02 00 00 00 03");

// ---- Module control -----------------------------------------------------------------------------

struct ModuleCase {
    // A command with its arguments fixed inside the lambda, the frame it must produce, and a look
    // at the module afterwards.
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    std::uint8_t (*call)();
    const char* command;
    std::function<void(const ModuleState&)> check;
};

// LineTest is already a test fixture, so the parameter comes in through WithParamInterface;
// deriving from TestWithParam as well would bring in a second Test base.
class ModuleCommands : public LineTest, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(ModuleCommands, ReachTheModule) {
    const ModuleCase& c = GetParam();
    ASSERT_EQ(c.call(), 0);
    // The same frame is checked at both ends: here as the emulator received it, next as the driver
    // left it in TxFrame. If just the first check fails, the bytes changed on the way.
    EXPECT_EQ(Show(LastReceived()), Show(H(c.command)));
    EXPECT_EQ(Show(CommandInTxFrame()), Show(H(c.command)));
    EXPECT_EQ(Show(AnswerInRxFrame()), Show(kOkAnswer));
    // The module is read after the answer was received, so the command has already taken effect.
    c.check(m_server->Module());
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ModuleCommands,
    ::testing::Values(ModuleCase{"SET_Beep 100 once", [] { return SET_Beep(100, 1); },
                                 "02 00 05 31 13 00 64 01 47 03",
                                 [](const ModuleState& m) {
                                     // The time travels high byte first: 00 64 is 100 here, and 03
                                     // E8 is 1000 in the next case. A swapped pair would show up
                                     // as 25600.
                                     EXPECT_EQ(m.beep_time, 100);
                                     EXPECT_EQ(m.beep_count, 1);
                                     EXPECT_EQ(m.beeps, 1u);
                                 }},
                      ModuleCase{"SET_Beep 1000 three times", [] { return SET_Beep(1000, 3); },
                                 "02 00 05 31 13 03 E8 03 CA 03",
                                 [](const ModuleState& m) {
                                     EXPECT_EQ(m.beep_time, 1000);
                                     EXPECT_EQ(m.beep_count, 3);
                                     // This stays at 1 although three beeps are asked for, so it
                                     // must not be confused with beep_count.
                                     EXPECT_EQ(m.beeps, 1u);
                                 }},
                      ModuleCase{"SET_LED red", [] { return SET_LED(0x40); },
                                 "02 00 03 31 14 40 65 03",
                                 [](const ModuleState& m) { EXPECT_EQ(m.leds, 0x40); }},
                      ModuleCase{"SET_LED red and green", [] { return SET_LED(0xC0); },
                                 "02 00 03 31 14 C0 E5 03",
                                 [](const ModuleState& m) { EXPECT_EQ(m.leds, 0xC0); }},
                      ModuleCase{"RF_OFF", [] { return RF_OFF(); }, "02 00 02 31 91 A0 03",
                                 [](const ModuleState& m) { EXPECT_FALSE(m.field_on); }}),
    CaseName<ModuleCase>);

TEST_F(LineTest, AntennaOffStopsActivationUntilSwitchedOnAgain) {
    // The field has to be switched off first; the rest of the test shows that activation depends
    // on it and that RF_OPEN restores it.
    ASSERT_EQ(RF_OFF(), 0);
    Outputs out;
    EXPECT_EQ(Active_ICCard(0x00, 0x00, &out.card), 1);
    // The module did answer, but with status E2 02 instead of 00 00, and that is what turns the
    // result into 1. E2 xor 02 gives the BCC E0.
    EXPECT_EQ(Show(AnswerInRxFrame()), Show(H("02 00 02 E2 02 E0 03")));
    EXPECT_TRUE(out.Untouched());

    ASSERT_EQ(RF_OPEN(), 0);
    EXPECT_EQ(Show(LastReceived()), Show(H("02 00 02 31 90 A1 03")));
    EXPECT_TRUE(m_server->Module().field_on);
    // The same out.card serves again, since the failed attempt left it untouched. The card found
    // is the Mifare card, as its UID shows.
    ASSERT_EQ(Active_ICCard(0x00, 0x00, &out.card), 0);
    EXPECT_EQ(out.card.cardType, 0x1A);
    EXPECT_EQ(Show(First(out.card.uid, out.card.uidLength)), Show(kMifareUid));
}

// ---- Version text -------------------------------------------------------------------------------

struct VersionCase {
    // The text to install in the emulator and the answer that must carry it back.
    const char* what;
    std::string text;    // set on the emulator
    const char* answer;  // the whole answer frame; empty: not written out (too long to be useful)
};

class VersionText : public LineTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionText, IsCopiedWithItsLengthAndNothingMore) {
    const VersionCase& c = GetParam();
    // An emulator that refuses the text would make the comparisons below meaningless, so the test
    // stops here.
    ASSERT_TRUE(m_server->SetVersionText(c.text));
    Outputs out;
    ASSERT_EQ(GetDvcInfo(out.text, &out.text_length), 0);
    EXPECT_EQ(Show(LastReceived()), Show(H("02 00 02 31 11 20 03")));
    if (*c.answer != '\0') {
        EXPECT_EQ(Show(AnswerInRxFrame()), Show(H(c.answer)));
    }
    // This has to stop the test on a mismatch, because the length bounds the copy on the next
    // line.
    ASSERT_EQ(out.text_length, c.text.size());
    EXPECT_EQ(std::string(out.text, out.text + out.text_length), c.text);
    // The BCC follows the text directly in the answer, so copying one byte too many would replace
    // this canary. For the empty text it is the very first byte that must stay.
    EXPECT_EQ(out.text[c.text.size()], kCanary) << "wrote past the text";
}

// In the default case LEN 22 hex is 34: two status bytes, 16 further bytes, the length byte 0F and
// 15 characters. The empty text leaves 19, or 13 hex. With 76 characters LEN is 95 and the frame
// is 95 + 5, exactly 100 bytes.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, VersionText,
    ::testing::Values(
        VersionCase{"default", "VARNOK-SIM V1.0",
                    "02 00 22 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 0F "
                    "56 41 52 4E 4F 4B 2D 53 49 4D 20 56 31 2E 30 26 03"},
        VersionCase{"empty", "",
                    "02 00 13 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 00 05 03"},
        // 76 bytes: the longest text whose whole answer fits the 100-byte receive.
        VersionCase{"76 bytes",
                    "VARNOK bench module, firmware 2.4.1 (emulated), serial 0000-0001, build 0077",
                    ""}),
    CaseName<VersionCase>);

// ---- Contact slots ------------------------------------------------------------------------------

struct SamCase {
    // One slot's way through power-on and power-off, with both frames, the answer and the
    // resulting output written out.
    const char* what;
    std::uint8_t slot;
    const char* power_on;   // command frame
    const char* answer;     // answer frame
    const char* atr_out;    // what Slot_PowerON writes: N, protocol byte, answer to reset
    const char* power_off;  // command frame
};

class SamPower : public LineTest, public ::testing::WithParamInterface<SamCase> {};

TEST_P(SamPower, OnAnswersProtocolAndAtrOffPowersDown) {
    const SamCase& c = GetParam();
    Outputs out;
    ASSERT_EQ(Slot_PowerON(0, 0, c.slot, out.atr), 0);
    EXPECT_EQ(Show(LastReceived()), Show(H(c.power_on)));
    EXPECT_EQ(Show(AnswerInRxFrame()), Show(H(c.answer)));
    // The leading count is not a byte of the answer but follows from LEN. For SAM1, LEN 14 hex is
    // 20; less the two status bytes that leaves 18, or 12 hex: the protocol byte and 17 bytes of
    // answer to reset.
    const Bytes expected = H(c.atr_out);
    EXPECT_EQ(Show(First(out.atr, expected.size())), Show(expected));
    EXPECT_EQ(out.atr[expected.size()], kCanary) << "wrote past the answer to reset";
    // The emulator is asked directly, so the test does not rely on the driver's result alone.
    EXPECT_TRUE(m_server->Sam(c.slot).powered);

    ASSERT_EQ(Slot_PowerOFF(c.slot), 0);
    EXPECT_EQ(Show(LastReceived()), Show(H(c.power_off)));
    // Slot_PowerOFF returns no data, so the emulator's state is the evidence that it worked.
    EXPECT_FALSE(m_server->Sam(c.slot).powered);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, SamPower,
    ::testing::Values(
        SamCase{"SAM1 T0", 0x10, "02 00 05 32 22 00 00 10 00 03",
                "02 00 14 00 00 00 3B 6D 00 00 80 31 80 65 B0 89 40 01 F2 83 00 90 00 9B 03",
                "12 00 3B 6D 00 00 80 31 80 65 B0 89 40 01 F2 83 00 90 00",
                "02 00 03 32 23 10 01 03"},
        SamCase{"SAM2 T1", 0x11, "02 00 05 32 22 00 00 11 01 03",
                "02 00 1F 00 00 01 3B DF 18 FF 81 F1 FE 43 00 3F 03 83 4D 49 46 41 52 45 20 50 "
                "6C 75 73 20 53 41 4D 3B 3A 03",
                "1D 01 3B DF 18 FF 81 F1 FE 43 00 3F 03 83 4D 49 46 41 52 45 20 50 6C 75 73 20 "
                "53 41 4D 3B",
                "02 00 03 32 23 11 00 03"}),
    CaseName<SamCase>);

// One exchange in hex. The response includes the card's two closing status bytes.
struct ApduStep {
    const char* command;
    const char* response;
};

// The steps run in order on one powered card and build on each other: a read works on the file
// that an earlier step selected.
struct SamApduCase {
    const char* what;
    std::uint8_t slot;
    const char* first_frame;   // the first step's command frame
    const char* first_answer;  // and its answer frame
    std::vector<ApduStep> steps;
};

class SamApdus : public LineTest, public ::testing::WithParamInterface<SamApduCase> {};

TEST_P(SamApdus, AreAnsweredByTheCardInTheSlot) {
    const SamApduCase& c = GetParam();
    std::uint8_t atr[94];
    // The slot is powered before the first APDU. The answer to reset is checked in SamPower, so
    // here it just needs room.
    ASSERT_EQ(Slot_PowerON(0, 0, c.slot, atr), 0);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(c.steps[i].command);
        const ApduBuffer command = Apdu(H(c.steps[i].command));
        // Fresh outputs for each step: with a reused object, a longer earlier response would have
        // overwritten the canary checked below.
        Outputs out;
        // The result tells whether the module carried the exchange out, not whether the card
        // agreed. Steps answered 6B 00 or 6E 00 therefore give 0 here too, and the card's verdict
        // arrives in the response data.
        ASSERT_EQ(Send_APDU(c.slot, &command, &out.response), 0);
        // The frames are written out for the first step alone; later steps are checked through
        // their responses.
        if (i == 0) {
            EXPECT_EQ(Show(LastReceived()), Show(H(c.first_frame)));
            EXPECT_EQ(Show(AnswerInRxFrame()), Show(H(c.first_answer)));
        }
        const Bytes expected = H(c.steps[i].response);
        // Must hold before the data is compared, since a wrong length would let the next lines
        // read stale canary bytes as a response.
        ASSERT_EQ(out.response.length, expected.size());
        EXPECT_EQ(Show(First(out.response.data, expected.size())), Show(expected));
        EXPECT_EQ(out.response.data[expected.size()], kCanary) << "wrote past the answer";
    }
    const varnok::sim::SamState sam = m_server->Sam(c.slot);
    // The steps the card turned down count as well, so this shows that each APDU reached the card
    // exactly once.
    EXPECT_EQ(sam.apdus, c.steps.size());
    // The refused last step of both cases leaves the selected file as it was.
    EXPECT_EQ(Show(sam.selected), Show(H("2F 02")));
}

// The count in 61 0D announces 13 waiting bytes, and the next step fetches exactly 0D. The SAM1
// file is 8 bytes long, so the read at offset 8 starts behind its end and gets 6B 00. The SAM2
// read starts at offset 2 and returns the last 6 bytes.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, SamApdus,
    ::testing::Values(
        // T=0: SELECT answers 61 xx, the FCI comes with GET RESPONSE.
        SamApduCase{"SAM1 T0",
                    0x10,
                    "02 00 0A 32 26 10 00 A4 00 00 02 2F 02 8F 03",
                    "02 00 04 00 00 61 0D 6C 03",
                    {{"00 A4 00 00 02 2F 02", "61 0D"},
                     {"00 C0 00 00 0D", "6F 0B 83 02 2F 02 82 01 01 80 02 00 08 90 00"},
                     {"00 B0 00 00 08", "56 4B 53 41 4D 00 00 10 90 00"},
                     {"00 B0 00 08 01", "6B 00"}}},
        // T=1: SELECT with Le answers the FCI at once.
        SamApduCase{"SAM2 T1",
                    0x11,
                    "02 00 11 32 26 11 00 A4 04 00 08 F0 56 41 52 4E 4F 4B 01 00 53 03",
                    "02 00 13 00 00 6F 0D 84 08 F0 56 41 52 4E 4F 4B 01 82 01 38 90 00 3B 03",
                    {{"00 A4 04 00 08 F0 56 41 52 4E 4F 4B 01 00",
                      "6F 0D 84 08 F0 56 41 52 4E 4F 4B 01 82 01 38 90 00"},
                     {"00 A4 00 0C 02 2F 02", "90 00"},
                     {"00 B0 00 02 06", "53 41 4D 00 00 11 90 00"},
                     {"80 CA 00 00 00", "6E 00"}}}),
    CaseName<SamApduCase>);

TEST_F(LineTest, LongestApduAndLongestAnswer) {
    std::uint8_t atr[94];
    // Slot 11 is powered once and serves both exchanges.
    ASSERT_EQ(Slot_PowerON(0, 0, 0x11, atr), 0);

    // 255 bytes, the most the bench program sends: LEN 01 02, a frame of 263 bytes.
    const ApduBuffer select = Apdu(Cat(H("00 A4 04 00 FA"), Bytes(250, 0x41)));
    Outputs out;
    ASSERT_EQ(Send_APDU(0x11, &select, &out.response), 0);
    // LEN is 3 + 255 = 258, or 01 02. The 250 bytes of 41 are even in number and cancel out in the
    // BCC, which leaves 32 xor 26 xor 11 xor A4 xor 04 xor FA, or 5F.
    EXPECT_EQ(Show(LastReceived()),
              Show(Cat(Cat(H("02 01 02 32 26 11 00 A4 04 00 FA"), Bytes(250, 0x41)), H("5F 03"))));
    // The card does not know this long name and answers 6A 82, but the transfer worked, so
    // Send_APDU still gave 0.
    ASSERT_EQ(out.response.length, 2u);
    EXPECT_EQ(Show(First(out.response.data, 2)), "6A 82");

    // 256 challenge bytes and 90 00: LEN 01 04, a frame of 265 bytes.
    const ApduBuffer challenge = Apdu(H("00 84 00 00 00"));
    // The final 00 of this command asks for 256 bytes, the most a short APDU can request.
    ASSERT_EQ(Send_APDU(0x11, &challenge, &out.response), 0);
    EXPECT_EQ(Show(LastReceived()), Show(H("02 00 08 32 26 11 00 84 00 00 00 81 03")));
    EXPECT_EQ(Show(First(RxFrame, 5)), "02 01 04 00 00");
    // The last of the 265 bytes, at index 264, is the closing 03. Finding it there shows that the
    // answer arrived complete, well past the 100 bytes that other commands receive.
    EXPECT_EQ(RxFrame[264], 0x03);
    // 256 challenge bytes plus the two bytes of the card's status, without the module's own status
    // in front.
    ASSERT_EQ(out.response.length, 258u);
    // The card's challenge sequence starts FD 2C 17 AE after power-on.
    EXPECT_EQ(Show(First(out.response.data, 4)), "FD 2C 17 AE");
    EXPECT_EQ(Show(First(out.response.data + 256, 2)), "90 00");
}

// ---- Contactless ISO-DEP cards through slot FF --------------------------------------------------

struct IsoDepCase {
    // A card to place in the field, the activation answer it leads to, and the parts the driver
    // must take out of that answer.
    const char* what;
    varnok::sim::ContactlessCard card;
    const char* activation_answer;
    std::uint8_t type;
    const char* uid;
    const char* extra;
    const char* ef_content;  // READ BINARY of EF 2F 02: the card's UID, padded to 8 bytes
};

// The same sequence runs for both card types and both UID lengths, so nothing in the test body may
// assume a 4-byte UID.
class IsoDepCard : public LineTest, public ::testing::WithParamInterface<IsoDepCase> {};

TEST_P(IsoDepCard, ActivatesAndAnswersApdusThroughSlotFF) {
    const IsoDepCase& c = GetParam();
    // The card is changed before activation, so that Active_ICCard finds this one and not the
    // Mifare card.
    ASSERT_TRUE(m_server->PlaceCard(c.card));
    Outputs out;
    ASSERT_EQ(Active_ICCard(0x00, 0x00, &out.card), 0);
    EXPECT_EQ(Show(LastReceived()), Show(H("02 00 04 32 24 00 00 16 03")));
    EXPECT_EQ(Show(AnswerInRxFrame()), Show(H(c.activation_answer)));
    EXPECT_EQ(out.card.cardType, c.type);
    // The length the driver reported limits the comparison, so a wrong uidLength fails here just
    // as a wrong byte does.
    EXPECT_EQ(Show(First(out.card.uid, out.card.uidLength)), Show(H(c.uid)));
    EXPECT_EQ(Show(First(out.card.extra, out.card.extraLength)), Show(H(c.extra)));
    // Ties the table to the emulator: the UID written out in the case must be the one the placed
    // card really has.
    EXPECT_EQ(Show(c.card.uid), Show(H(c.uid)));

    const ApduBuffer select_application = Apdu(H("00 A4 04 00 08 F0 56 41 52 4E 4F 4B 01 00"));
    // Slot FF needs no Slot_PowerON; the activation above has made the card ready for APDUs.
    ASSERT_EQ(Send_APDU(0xFF, &select_application, &out.response), 0);
    EXPECT_EQ(Show(LastReceived()),
              Show(H("02 00 11 32 26 FF 00 A4 04 00 08 F0 56 41 52 4E 4F 4B 01 00 BD 03")));
    EXPECT_EQ(Show(First(out.response.data, out.response.length)),
              "6F 0D 84 08 F0 56 41 52 4E 4F 4B 01 82 01 38 90 00");

    // With 0C in the fourth byte the card sends no file information, so the response is the status
    // 90 00 alone.
    const ApduBuffer select_ef = Apdu(H("00 A4 00 0C 02 2F 02"));
    ASSERT_EQ(Send_APDU(0xFF, &select_ef, &out.response), 0);
    EXPECT_EQ(Show(First(out.response.data, out.response.length)), "90 00");
    // The length byte 00 asks for as much as there is, up to 256 bytes; the file ends after 8, and
    // the card returns those with 90 00.
    const ApduBuffer read = Apdu(H("00 B0 00 00 00"));
    ASSERT_EQ(Send_APDU(0xFF, &read, &out.response), 0);
    EXPECT_EQ(Show(First(out.response.data, out.response.length)),
              Show(Cat(H(c.ef_content), H("90 00"))));
}

// In the first answer LEN 11 hex is 17: two status bytes, type 0A, UID length 4 and the UID, then
// extra length 8 and the extra bytes. The 7-byte UID raises it to 20. For type B the extra part
// has 12 bytes, which makes 21, or 15 hex.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, IsoDepCard,
    ::testing::Values(
        IsoDepCase{"Type A", varnok::sim::TypeACard(),
                   "02 00 11 00 00 0A 04 3A 4B 5C 6D 08 00 04 20 05 78 80 70 02 ED 03", 0x0A,
                   "3A 4B 5C 6D", "00 04 20 05 78 80 70 02", "3A 4B 5C 6D 00 00 00 00"},
        IsoDepCase{"Type A 7 byte UID", varnok::sim::TypeACard(H("04 11 22 33 44 55 66")),
                   "02 00 14 00 00 0A 07 04 11 22 33 44 55 66 08 00 44 20 05 78 80 70 02 9D 03",
                   0x0A, "04 11 22 33 44 55 66", "00 44 20 05 78 80 70 02",
                   "04 11 22 33 44 55 66 00"},
        IsoDepCase{"Type B", varnok::sim::TypeBCard(),
                   "02 00 15 00 00 0B 04 5B 6C 7D 8E 0C 50 5B 6C 7D 8E 56 41 52 4E 00 81 71 A8 03",
                   0x0B, "5B 6C 7D 8E", "50 5B 6C 7D 8E 56 41 52 4E 00 81 71",
                   "5B 6C 7D 8E 00 00 00 00"}),
    CaseName<IsoDepCase>);

// ---- Mifare Classic -----------------------------------------------------------------------------

TEST_F(LineTest, MifareSession) {
    // The steps depend on their order: activation supplies the UID, authentication opens the
    // sector, and the block commands work within that sector until the end of the test.
    Outputs out;
    ASSERT_EQ(Active_ICCard(0x00, 0x00, &out.card), 0);
    EXPECT_EQ(Show(AnswerInRxFrame()),
              Show(H("02 00 0C 00 00 1A 04 A1 B2 C3 D4 03 00 04 08 15 03")));
    EXPECT_EQ(out.card.cardType, 0x1A);
    // Stops on any other length, since authentication sends exactly four UID bytes.
    ASSERT_EQ(out.card.uidLength, 4);
    EXPECT_EQ(Show(First(out.card.uid, 4)), Show(kMifareUid));
    EXPECT_EQ(Show(First(out.card.extra, out.card.extraLength)), "00 04 08");

    // Sector 1 (blocks 4-7) with the factory key A, the UID taken from the activation.
    ASSERT_EQ(M1_AuthKey(0x60, out.card.uid, kFactoryKey.data(), 4), 0);
    // The BCC can be followed by hand: 02 xor 46 xor 60 is 24, the UID bytes contribute 04, the
    // six FF cancel out, and block 04 brings it back to 24.
    EXPECT_EQ(Show(LastReceived()),
              Show(H("02 00 0E 02 46 60 A1 B2 C3 D4 FF FF FF FF FF FF 04 24 03")));

    const Bytes data = H("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    ASSERT_EQ(M1_WriteBlock(data.data(), 4), 0);
    EXPECT_EQ(Show(LastReceived()),
              Show(H("02 00 13 02 48 04 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 4E 03")));
    // Read from the emulator's card, not through the driver, so that a writing fault and a
    // matching reading fault cannot hide each other.
    EXPECT_EQ(OnCard(*m_server, 4), Show(data));

    ASSERT_EQ(M1_ReadBlock(out.block, 4), 0);
    EXPECT_EQ(Show(LastReceived()), Show(H("02 00 03 02 47 04 41 03")));
    // LEN 12 hex is 18: two status bytes and the 16 data bytes. The data 00 to 0F XOR to zero,
    // hence the BCC 00.
    EXPECT_EQ(Show(AnswerInRxFrame()),
              Show(H("02 00 12 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 03")));
    EXPECT_EQ(Show(First(out.block, 16)), Show(data));

    // The trailer: key A reads back as zeros, then access bytes FF 07 80, 69 and key B.
    ASSERT_EQ(M1_ReadBlock(out.block, 7), 0);
    // This block belongs to sector 1 as well, so the same authentication covers it. The zeros are
    // not the stored key, which is FF throughout.
    EXPECT_EQ(Show(First(out.block, 16)), "00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF");

    // Value block 5: 100, +1, -10.
    auto block5 = [this] { return OnCard(*m_server, 5); };
    ASSERT_EQ(M1_SetValue(100, 5), 0);
    EXPECT_EQ(Show(LastReceived()), Show(H("02 00 07 02 50 05 64 00 00 00 33 03")));
    // A value block holds the value, its complement and the value again, four bytes each with the
    // low byte first, then the block number and its complement twice. For 100 that is 64, with 9B
    // as complement, and 05 FA for block 5.
    EXPECT_EQ(block5(), "64 00 00 00 9B FF FF FF 64 00 00 00 05 FA 05 FA");
    ASSERT_EQ(M1_OperValue(0xC1, 5, 1, 5), 0);
    EXPECT_EQ(Show(LastReceived()), Show(H("02 00 09 02 4A C1 05 01 00 00 00 05 88 03")));
    // 101 is 65 hex with 9A as complement. Source and destination are both block 5, so the old
    // value is replaced.
    EXPECT_EQ(block5(), "65 00 00 00 9A FF FF FF 65 00 00 00 05 FA 05 FA");
    ASSERT_EQ(M1_OperValue(0xC0, 5, 10, 5), 0);
    EXPECT_EQ(Show(LastReceived()), Show(H("02 00 09 02 4A C0 05 0A 00 00 00 05 82 03")));
    // 101 - 10 is 91, or 5B, with complement A4. The amount is sent as a positive number; the C0
    // in front makes it a decrement.
    EXPECT_EQ(block5(), "5B 00 00 00 A4 FF FF FF 5B 00 00 00 05 FA 05 FA");

    ASSERT_EQ(M1_ReadValue(&out.value, 5), 0);
    EXPECT_EQ(Show(LastReceived()), Show(H("02 00 03 02 51 05 56 03")));
    EXPECT_EQ(Show(AnswerInRxFrame()), Show(H("02 00 06 00 00 5B 00 00 00 5B 03")));
    EXPECT_EQ(out.value, 91);

    // A negative value travels in two's complement, low byte first.
    ASSERT_EQ(M1_SetValue(-2, 6), 0);
    // -2 is FE FF FF FF on the line. Reading it back as -2 shows that the sign survives both
    // directions.
    EXPECT_EQ(Show(LastReceived()), Show(H("02 00 07 02 50 06 FE FF FF FF 55 03")));
    ASSERT_EQ(M1_ReadValue(&out.value, 6), 0);
    EXPECT_EQ(out.value, -2);

    // A block of another sector is not reachable with this authentication.
    Outputs untouched;
    // Block 8 is the first block of sector 2, while the authentication was for sector 1 with
    // blocks 4 to 7. The answer E3 02 makes the command fail.
    EXPECT_EQ(M1_ReadBlock(untouched.block, 8), 1);
    EXPECT_EQ(Show(AnswerInRxFrame()), Show(H("02 00 02 E3 02 E1 03")));
    EXPECT_TRUE(untouched.Untouched());
}

TEST_F(LineTest, MifareBlockZeroIsReadOnly) {
    // Authentication for sector 0 has to succeed first; otherwise the write would be refused for
    // the missing key and prove nothing about block 0.
    ActivateAndAuthenticate(0);
    const auto before = m_server->ReadBlock(0);
    const Bytes data = H("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    EXPECT_EQ(M1_WriteBlock(data.data(), 0), 1);
    EXPECT_EQ(Show(LastReceived()),
              Show(H("02 00 13 02 48 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 4A 03")));
    // Status E3 03 differs from the E3 02 of a locked sector, so the refusal concerns the block
    // itself.
    EXPECT_EQ(Show(AnswerInRxFrame()), Show(H("02 00 02 E3 03 E0 03")));
    EXPECT_EQ(m_server->ReadBlock(0), before);

    // Block 0 as the card was made: UID, BCC, SAK, ATQA, manufacturer bytes.
    Outputs out;
    ASSERT_EQ(M1_ReadBlock(out.block, 0), 0);
    // The fifth byte is the XOR of the UID: A1 xor B2 xor C3 xor D4 is 04. Then come SAK 08 and
    // ATQA 04 00.
    EXPECT_EQ(Show(First(out.block, 16)), "A1 B2 C3 D4 04 08 04 00 62 63 64 65 66 67 68 69");
}

struct WrongAuthCase {
    // One failing authentication: the arguments, the frame they produce, and the module's answer.
    const char* what;
    // 60 selects key A and 61 key B; the byte goes into the frame in front of the UID.
    std::uint8_t mode;
    const char* uid;
    const char* key;
    const char* frame;
    const char* answer;
};

class MifareWrongAuthentication : public LineTest,
                                  public ::testing::WithParamInterface<WrongAuthCase> {};

TEST_P(MifareWrongAuthentication, FailsAndLeavesTheSectorLockedUntilTheRightKey) {
    const WrongAuthCase& c = GetParam();
    // The test starts from an open sector, so that it can store known data and then show that a
    // failed attempt takes the access away again.
    ActivateAndAuthenticate(4);
    const Bytes data = H("D4 D4 D4 D4 D4 D4 D4 D4 D4 D4 D4 D4 D4 D4 D4 D4");
    ASSERT_EQ(M1_WriteBlock(data.data(), 4), 0);
    ASSERT_EQ(M1_SetValue(100, 5), 0);
    // Taken from the emulator after the known data was written and before the failed attempt, for
    // the comparison after the loop.
    const auto block4 = m_server->ReadBlock(4);
    const auto block5 = m_server->ReadBlock(5);

    // The temporary byte strings from H live until the end of the full expression, so their
    // pointers stay valid during the call.
    EXPECT_EQ(M1_AuthKey(c.mode, H(c.uid).data(), H(c.key).data(), 4), 1);
    EXPECT_EQ(Show(LastReceived()), Show(H(c.frame)));
    EXPECT_EQ(Show(AnswerInRxFrame()), Show(H(c.answer)));

    // Everything on the sector fails now, writes nothing and changes nothing on the card.
    const Bytes other = H("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    // A name for the trace and a call that gets fresh outputs; commands without outputs ignore
    // them.
    struct After {
        const char* what;
        std::function<std::uint8_t(Outputs&)> call;
    };
    // The block write and the set value carry other contents than the card holds, 7 against 100
    // for instance, so a write that slipped through would show in the comparison below.
    const After after[] = {
        {"read block", [](Outputs& o) { return M1_ReadBlock(o.block, 4); }},
        {"write block", [&](Outputs&) { return M1_WriteBlock(other.data(), 4); }},
        {"set value", [](Outputs&) { return M1_SetValue(7, 5); }},
        {"read value", [](Outputs& o) { return M1_ReadValue(&o.value, 5); }},
        {"increment", [](Outputs&) { return M1_OperValue(0xC1, 5, 1, 5); }},
        {"decrement", [](Outputs&) { return M1_OperValue(0xC0, 5, 1, 5); }},
    };
    for (const After& a : after) {
        SCOPED_TRACE(a.what);
        // Created anew for each command, so that an output written by mistake is blamed on the
        // right one.
        Outputs out;
        EXPECT_EQ(a.call(out), 1);
        EXPECT_EQ(Show(AnswerInRxFrame()), Show(H("02 00 02 E3 02 E1 03")));
        EXPECT_TRUE(out.Untouched());
    }
    // A result of 1 alone would not prove that nothing was written, so the blocks are compared
    // with the earlier copies.
    EXPECT_EQ(m_server->ReadBlock(4), block4);
    EXPECT_EQ(m_server->ReadBlock(5), block5);

    // The right key opens the sector again, with the data as it was.
    ASSERT_EQ(M1_AuthKey(0x60, kMifareUid.data(), kFactoryKey.data(), 4), 0);
    Outputs out;
    ASSERT_EQ(M1_ReadBlock(out.block, 4), 0);
    EXPECT_EQ(Show(First(out.block, 16)), Show(data));
    ASSERT_EQ(M1_ReadValue(&out.value, 5), 0);
    EXPECT_EQ(out.value, 100);
}

// The first two cases get E3 01 for a key that does not match. The third has the right key but a
// UID that is not the active card's, and gets E3 07, so the two causes can be told apart.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, MifareWrongAuthentication,
    ::testing::Values(WrongAuthCase{"wrong key A", 0x60, "A1 B2 C3 D4", "00 11 22 33 44 55",
                                    "02 00 0E 02 46 60 A1 B2 C3 D4 00 11 22 33 44 55 04 35 03",
                                    "02 00 02 E3 01 E2 03"},
                      WrongAuthCase{"wrong key B", 0x61, "A1 B2 C3 D4", "A0 A1 A2 A3 A4 A5",
                                    "02 00 0E 02 46 61 A1 B2 C3 D4 A0 A1 A2 A3 A4 A5 04 24 03",
                                    "02 00 02 E3 01 E2 03"},
                      WrongAuthCase{"UID of another card", 0x60, "01 02 03 04", "FF FF FF FF FF FF",
                                    "02 00 0E 02 46 60 01 02 03 04 FF FF FF FF FF FF 04 24 03",
                                    "02 00 02 E3 07 E4 03"}),
    CaseName<WrongAuthCase>);

// ---- Card search --------------------------------------------------------------------------------

// What the bench program's card search does: Active_ICCard with a search time fails after the
// driver's 10 ms and the serial library's answer wait (300 ms), then a poll every 10 ms receives
// into RxFrame until the status bytes are no longer the 01 01 fill, and fills the card from that
// late answer.
TEST_F(LineTest, CardSearchAnswerArrivesLateAndIsCollectedByPolling) {
    // The field must be empty before the search starts; otherwise the card would be found at once
    // and the answer would not be late.
    ASSERT_TRUE(m_server->RemoveCard());
    Outputs out;
    const auto start = Clock::now();
    EXPECT_EQ(Active_ICCard(0x07, 0xD0, &out.card), 1);
    // The lower bound shows that the driver waited the answer time out, the upper one that it did
    // not wait for the search to end.
    EXPECT_GE(MsSince(start), 300.0);
    EXPECT_LT(MsSince(start), 800.0);
    EXPECT_EQ(Show(LastReceived()), Show(H("02 00 04 32 24 07 D0 C1 03")));
    EXPECT_TRUE(out.Untouched());
    const Bytes fill(VARNOK_FRAME_SIZE, 0x01);
    // The polling below recognises an answer by the changed status bytes, so the failed command
    // must leave the fill whole.
    EXPECT_EQ(First(RxFrame, VARNOK_FRAME_SIZE), fill);

    // The card appears while the module is still searching, 150 ms from now, and its answer then
    // comes without a new command.
    ASSERT_TRUE(m_server->PlaceCardAfter(150ms, varnok::sim::TypeACard(H("1A 2B 3C 4D"))));
    std::int32_t stored = 0;
    int empty_polls = 0;
    // Both status bytes must still be 01 to go on polling; a success status of 00 00 ends the
    // loop. The time limit keeps a missing answer from hanging the test.
    while (RxFrame[3] == 0x01 && RxFrame[4] == 0x01 && MsSince(start) < 3000) {
        std::this_thread::sleep_for(10ms);
        stored = UartReceive(RxFrame, 100);
        if (stored == 0) {
            ++empty_polls;
            // A poll that stored nothing but altered RxFrame could end the loop without an answer,
            // so the whole buffer is compared each time.
            ASSERT_EQ(First(RxFrame, VARNOK_FRAME_SIZE), fill) << "a poll with nothing changed it";
        }
    }
    // Proves that the answer really was late: with the card 150 ms away and a poll about every 10
    // ms, several polls must come up empty first.
    EXPECT_GE(empty_polls, 3);
    // LEN 11 hex is 17, and 5 bytes of framing make 22, so the poll that succeeded delivered the
    // whole frame in one piece.
    ASSERT_EQ(stored, 22) << UartLastErrorText();
    EXPECT_EQ(Show(AnswerInRxFrame()),
              Show(H("02 00 11 00 00 0A 04 1A 2B 3C 4D 08 00 04 20 05 78 80 70 02 ED 03")));
    // Active_ICCard has long returned 1, so the card is filled from the late frame here, with the
    // number of bytes actually received.
    ASSERT_EQ(CardInfoFromAnswer(RxFrame, static_cast<std::uint32_t>(stored), &out.card), 0);
    EXPECT_EQ(out.card.cardType, 0x0A);
    EXPECT_EQ(Show(First(out.card.uid, out.card.uidLength)), "1A 2B 3C 4D");
    EXPECT_EQ(Show(First(out.card.extra, out.card.extraLength)), "00 04 20 05 78 80 70 02");
}

// ---- Line rate ----------------------------------------------------------------------------------

struct RateCase {
    // The index for VARNOK_SETBDR, its frame, the rate the emulator must report, and the port
    // settings that match it.
    const char* what;
    std::uint8_t index;
    const char* frame;
    std::uint32_t rate;
    const char* settings;
};

class SetBaudRate : public LineTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(SetBaudRate, AnswersAtTheOldRateThenTheHostReopensAtTheNewOne) {
    const RateCase& c = GetParam();
    ASSERT_EQ(VARNOK_SETBDR(c.index), 0);
    EXPECT_EQ(Show(LastReceived()), Show(H(c.frame)));
    // The answer is still readable on the unchanged port, so the module switches its rate after
    // answering and not before.
    EXPECT_EQ(Show(AnswerInRxFrame()), Show(kOkAnswer));
    EXPECT_EQ(m_server->LineRate(), c.rate);

    // The port still runs at 57600 bit/s: the module hears nothing it can use.
    Outputs out;
    const auto start = Clock::now();
    // The upper bound below matters as much as the result: a rate mismatch has to end in a failed
    // command, not in a hang.
    EXPECT_EQ(GetDvcInfo(out.text, &out.text_length), 1);
    EXPECT_LT(MsSince(start), 1000.0);
    EXPECT_TRUE(out.Untouched());

    // Both ends run at the new rate from here on, and the same command that just failed succeeds.
    OpenPort(c.settings);
    ASSERT_EQ(GetDvcInfo(out.text, &out.text_length), 0);
    EXPECT_EQ(std::string(out.text, out.text + out.text_length), "VARNOK-SIM V1.0");

    // A restart brings the module back to 57600 bit/s.
    m_server->Restart();
    // The port has to follow the module back, or the final command would meet the same mismatch as
    // before.
    OpenPort("57600,n,8,1");
    EXPECT_EQ(RF_OPEN(), 0);
}

// The BCC is 30 xor 01 xor the index, so index 0 gives 31, 1 gives 30, 2 gives 33 and 4 gives 35.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, SetBaudRate,
    ::testing::Values(RateCase{"9600", 0, "02 00 03 30 01 00 31 03", 9600, "9600,n,8,1"},
                      RateCase{"19200", 1, "02 00 03 30 01 01 30 03", 19200, "19200,n,8,1"},
                      RateCase{"38400", 2, "02 00 03 30 01 02 33 03", 38400, "38400,n,8,1"},
                      RateCase{"115200", 4, "02 00 03 30 01 04 35 03", 115200, "115200,n,8,1"}),
    CaseName<RateCase>);

}  // namespace
}  // namespace e2e
