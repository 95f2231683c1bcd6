// The engine in-process: every command's answer bytes for the default cards, framing errors,
// other cards, the SAM responder, line rate and pacing.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace {

using namespace simtest;
using varnok::sim::CardKind;
using varnok::sim::ContactlessCard;
using varnok::sim::EngineOptions;

// One exchange as hex text. A frame is 02, a two-byte LEN (high byte first), LEN bytes of content,
// their XOR as BCC, and 03. For GetDvcInfo the content is 31 11, so LEN is 00 02 and the BCC is 31
// ^ 11 = 20. An answer's content starts with a two-byte status.
struct Step {
    const char* what;
    const char* command;
    // An empty string means that the module is expected to stay silent.
    const char* answer;
};
// gtest finds this overload by argument-dependent lookup and prints the step's name in place of
// the raw bytes of the struct.
void PrintTo(const Step& step, std::ostream* os) {
    *os << step.what;
}

// One session against the default module, in order; each answer written out from the protocol.
const Step kDefaultSession[] = {
    {"VARNOK_SETBDR 57600 (no change)", "02 00 03 30 01 03 32 03", "02 00 02 00 00 00 03"},
    {"GetDvcInfo: device id, length, version text", "02 00 02 31 11 20 03",
     "02 00 22 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 0F "
     "56 41 52 4E 4F 4B 2D 53 49 4D 20 56 31 2E 30 26 03"},
    {"SET_Beep 100 1", "02 00 05 31 13 00 64 01 47 03", "02 00 02 00 00 00 03"},
    {"SET_LED C0", "02 00 03 31 14 C0 E5 03", "02 00 02 00 00 00 03"},
    {"RF_OFF", "02 00 02 31 91 A0 03", "02 00 02 00 00 00 03"},
    {"Active_ICCard, field off", "02 00 04 32 24 00 00 16 03", "02 00 02 E2 02 E0 03"},
    {"RF_OPEN", "02 00 02 31 90 A1 03", "02 00 02 00 00 00 03"},
    {"Mifare read before activation", "02 00 03 02 47 04 41 03", "02 00 02 E2 03 E1 03"},
    {"Active_ICCard: Mifare 1K A1 B2 C3 D4, ATQA 00 04, SAK 08", "02 00 04 32 24 00 00 16 03",
     "02 00 0C 00 00 1A 04 A1 B2 C3 D4 03 00 04 08 15 03"},
    {"Send_APDU FF to a Mifare Classic card", "02 00 0A 32 26 FF 00 A4 00 00 02 3F 00 72 03",
     "02 00 02 E2 04 E6 03"},
    {"Slot_PowerON 10: T=0 and its ATR", "02 00 05 32 22 00 00 10 00 03",
     "02 00 14 00 00 00 3B 6D 00 00 80 31 80 65 B0 89 40 01 F2 83 00 90 00 9B 03"},
    {"Slot_PowerON 11: T=1 and its ATR", "02 00 05 32 22 00 00 11 01 03",
     "02 00 1F 00 00 01 3B DF 18 FF 81 F1 FE 43 00 3F 03 83 4D 49 46 41 52 45 20 50 6C 75 73 20 "
     "53 41 4D 3B 3A 03"},
    {"Send_APDU 10 SELECT MF: 61 09", "02 00 0A 32 26 10 00 A4 00 00 02 3F 00 9D 03",
     "02 00 04 00 00 61 09 68 03"},
    {"Send_APDU 10 GET RESPONSE 09: the FCI", "02 00 08 32 26 10 00 C0 00 00 09 CD 03",
     "02 00 0D 00 00 6F 07 83 02 3F 00 82 01 38 90 00 FD 03"},
    {"Send_APDU 11 SELECT MF: 90 00", "02 00 0A 32 26 11 00 A4 00 00 02 3F 00 9C 03",
     "02 00 04 00 00 90 00 90 03"},
    {"Send_APDU 10 with no APDU bytes: 67 00", "02 00 03 32 26 10 04 03",
     "02 00 04 00 00 67 00 67 03"},
    {"Slot_PowerOFF 10", "02 00 03 32 23 10 01 03", "02 00 02 00 00 00 03"},
    {"Send_APDU 10 after power-off", "02 00 0A 32 26 10 00 A4 00 00 02 3F 00 9D 03",
     "02 00 02 E1 02 E3 03"},
    {"M1_AuthKey key A, sector 1", "02 00 0E 02 46 60 A1 B2 C3 D4 FF FF FF FF FF FF 04 24 03",
     "02 00 02 00 00 00 03"},
    {"M1_ReadBlock 4 (factory zeros)", "02 00 03 02 47 04 41 03",
     "02 00 12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 03"},
    {"M1_WriteBlock 4, 00..0F",
     "02 00 13 02 48 04 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 4E 03",
     "02 00 02 00 00 00 03"},
    {"M1_ReadBlock 4 after the write", "02 00 03 02 47 04 41 03",
     "02 00 12 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 03"},
    {"M1_SetValue 5 = 100", "02 00 07 02 50 05 64 00 00 00 33 03", "02 00 02 00 00 00 03"},
    {"M1_ReadValue 5", "02 00 03 02 51 05 56 03", "02 00 06 00 00 64 00 00 00 64 03"},
    {"M1_OperValue +1 on 5", "02 00 09 02 4A C1 05 01 00 00 00 05 88 03", "02 00 02 00 00 00 03"},
    {"M1_OperValue -10 on 5", "02 00 09 02 4A C0 05 0A 00 00 00 05 82 03", "02 00 02 00 00 00 03"},
    {"M1_ReadValue 5 = 91", "02 00 03 02 51 05 56 03", "02 00 06 00 00 5B 00 00 00 5B 03"},
    {"M1_ReadBlock 5: the value block format", "02 00 03 02 47 05 40 03",
     "02 00 12 00 00 5B 00 00 00 A4 FF FF FF 5B 00 00 00 05 FA 05 FA 5B 03"},
};

// The steps share one engine and build on each other, so their order is part of the test: the
// Mifare read fails with E203 until Active_ICCard has run, and block 4 can be read and written
// because M1_AuthKey opened sector 1 before. A step put in between can change the answers after
// it.
TEST(EngineCommands, DefaultSessionAnswersEveryCommand) {
    Engine engine(Unpaced());
    Time now{};
    for (const Step& step : kDefaultSession) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(Show(Exchange(engine, now, H(step.command))), Show(H(step.answer)));
    }
    // The session's one SET_LED command carried C0.
    EXPECT_EQ(engine.Module().leds, 0xC0);
    // SET_Beep sent 00 64 01: the time is two bytes, high byte first, so 0064 is 100, and the last
    // byte is the count.
    EXPECT_EQ(engine.Module().beep_time, 100);
    EXPECT_EQ(engine.Module().beep_count, 1);
    // Commands answered with an error status, such as Active_ICCard with the field off, are
    // counted too.
    EXPECT_EQ(engine.Module().commands, std::size(kDefaultSession));
    // The record holds exactly the bytes that came in.
    ASSERT_EQ(engine.ReceivedFrames().size(), std::size(kDefaultSession));
    EXPECT_EQ(Show(engine.ReceivedFrames()[1].bytes), Show(H(kDefaultSession[1].command)));
}

// Frames that the module cannot take: an error answer, or silence for what is no frame at all.
const Step kBadFrames[] = {
    {"wrong BCC", "02 00 02 31 11 21 03", "02 00 02 E0 01 E1 03"},
    {"no ETX", "02 00 02 31 11 20 04", "02 00 02 E0 02 E2 03"},
    {"unknown command 31 55", "02 00 02 31 55 64 03", "02 00 02 E0 03 E3 03"},
    {"GetDvcInfo with a data byte", "02 00 03 31 11 00 20 03", "02 00 02 E0 04 E4 03"},
    {"baud index 5", "02 00 03 30 01 05 34 03", "02 00 02 E0 05 E5 03"},
    {"power on slot 12", "02 00 05 32 22 00 00 12 02 03", "02 00 02 E0 05 E5 03"},
    {"APDU to slot 12", "02 00 05 32 26 12 00 A4 A2 03", "02 00 02 E0 05 E5 03"},
    {"auth mode 62", "02 00 0E 02 46 62 A1 B2 C3 D4 FF FF FF FF FF FF 04 26 03",
     "02 00 02 E0 05 E5 03"},
    {"value mode C3", "02 00 09 02 4A C3 05 01 00 00 00 05 8A 03", "02 00 02 E0 05 E5 03"},
    {"noise before a frame is skipped", "FF 00 31 11 02 00 02 31 90 A1 03", "02 00 02 00 00 00 03"},
    {"STX with LEN 1 is no frame; the frame after it counts", "02 00 01 02 00 02 31 90 A1 03",
     "02 00 02 00 00 00 03"},
    {"STX with LEN 268 is no frame", "02 01 0C 31 90 A1 03", ""},
    {"LEN 0", "02 00 00 00 03", ""},
};

class EngineBadFrames : public ::testing::TestWithParam<Step> {};

// Each row gets a fresh engine. In "wrong BCC" the content 31 11 gives 20 but the frame carries
// 21, so the answer is E001. A LEN below 2 has no room for type and code, so that STX is passed
// over and the search goes on: in 02 00 01 02 00 02 31 90 A1 03 the frame begins at the second 02.
TEST_P(EngineBadFrames, AnswerOrSilence) {
    Engine engine(Unpaced());
    Time now{};
    EXPECT_EQ(Show(Exchange(engine, now, H(GetParam().command))), Show(H(GetParam().answer)));
    // The module is still in step for the next frame.
    EXPECT_EQ(Show(Exchange(engine, now, H("02 00 02 31 90 A1 03"))),
              Show(H("02 00 02 00 00 00 03")));
}

// The last argument names the instances; gtest requires those names to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Frames, EngineBadFrames, ::testing::ValuesIn(kBadFrames), CaseName<Step>);

TEST(EngineFraming, BegunFrameIsDroppedAfterAGap) {
    Engine engine(Unpaced());
    Time now{};
    engine.Receive(H("02 00 02 31"), now);  // cut off by the host
    now += 60ms;
    // If the four old bytes were kept, the new frame's 02 00 02 would be taken as code, BCC and
    // ETX of the old one, and the answer would be an error.
    EXPECT_EQ(Show(Exchange(engine, now, H("02 00 02 31 90 A1 03"))),
              Show(H("02 00 02 00 00 00 03")));
    // The dropped piece does not count as a command.
    EXPECT_EQ(engine.Module().commands, 1u);
}

TEST(EngineFraming, FrameInPiecesWithinTheGapIsOneCommand) {
    Engine engine(Unpaced());
    Time now{};
    // Three bytes, then two, then two: the pauses of 20 ms keep the frame open, while the 60 ms of
    // the test above end it.
    engine.Receive(H("02 00 02"), now);
    now += 20ms;
    engine.Receive(H("31 90"), now);
    now += 20ms;
    EXPECT_EQ(Show(Exchange(engine, now, H("A1 03"))), Show(H("02 00 02 00 00 00 03")));
}

TEST(EngineCards, ActivationAnswersCarryTheCardsFields) {
    struct Case {
        const char* what;
        ContactlessCard card;
        const char* answer;
    };
    ContactlessCard custom = varnok::sim::TypeACard(H("04 11 22 33 44 55 66"));
    custom.type_code = 0x42;
    custom.extra.clear();  // no length byte either
    // After the status come the type code, the UID length, the UID, the length of the extra bytes
    // and the extra bytes. Type A: 2 + 1 + 1 + 4 + 1 + 8 = 17, LEN 11 hex. With no extra bytes
    // their length byte goes as well: 2 + 1 + 1 + 7 = 11, LEN 0B.
    const Case cases[] = {
        {"Type A 3A 4B 5C 6D: ATQA, SAK 20, ATS", varnok::sim::TypeACard(),
         "02 00 11 00 00 0A 04 3A 4B 5C 6D 08 00 04 20 05 78 80 70 02 ED 03"},
        {"Type B 5B 6C 7D 8E: the ATQB", varnok::sim::TypeBCard(),
         "02 00 15 00 00 0B 04 5B 6C 7D 8E 0C 50 5B 6C 7D 8E 56 41 52 4E 00 81 71 A8 03"},
        {"any type code, 7-byte UID, no extra bytes", custom,
         "02 00 0B 00 00 42 07 04 11 22 33 44 55 66 36 03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine(Unpaced());
        Time now{};
        // The placed card takes the place of the default Mifare card. A failed placement has to
        // stop the test, or the answer would describe the wrong card.
        ASSERT_TRUE(engine.PlaceCard(c.card, now));
        EXPECT_EQ(Show(Exchange(engine, now, H("02 00 04 32 24 00 00 16 03"))), Show(H(c.answer)));
    }
}

// Slot FF stands for the contactless card, which takes the same Send_APDU command as the SAM
// slots. The answers follow the card's state: E203 while it is not activated, the card's own 90 00
// after activation, E201 once it is gone.
TEST(EngineCards, IsoDepCardTakesApdusThroughSlotFF) {
    for (const ContactlessCard& card : {varnok::sim::TypeACard(), varnok::sim::TypeBCard()}) {
        Engine engine(Unpaced());
        Time now{};
        ASSERT_TRUE(engine.PlaceCard(card, now));
        const Bytes select_mf = H("02 00 0A 32 26 FF 00 A4 00 00 02 3F 00 72 03");
        EXPECT_EQ(Show(Exchange(engine, now, select_mf)), Show(H("02 00 02 E2 03 E1 03")))
            << "before activation";
        // The answer is not looked at here, since ActivationAnswersCarryTheCardsFields checks it;
        // the call is needed for its effect on the card's state.
        Exchange(engine, now, H("02 00 04 32 24 00 00 16 03"));
        EXPECT_EQ(Show(Exchange(engine, now, select_mf)), Show(H("02 00 04 00 00 90 00 90 03")));
        // A Mifare command to a card that is no Mifare Classic card.
        EXPECT_EQ(Show(Exchange(engine, now, H("02 00 03 02 47 04 41 03"))),
                  Show(H("02 00 02 E3 08 EB 03")));
        // Removed: the field is empty.
        engine.RemoveCard(now);
        // The status is E201, not the E203 of a card that lacks activation: an empty field is
        // reported as such.
        EXPECT_EQ(Show(Exchange(engine, now, select_mf)), Show(H("02 00 02 E2 01 E3 03")));
    }
}

TEST(EngineCards, EmptyFieldAndEmptySlot) {
    // Cards and SAMs are optionals in the options, so reset() gives an engine that starts without
    // them.
    EngineOptions options = Unpaced();
    options.field_card.reset();
    options.sam1.reset();
    Engine engine(options);
    Time now{};
    EXPECT_EQ(Show(Exchange(engine, now, H("02 00 04 32 24 00 00 16 03"))),
              Show(H("02 00 02 E2 01 E3 03")));
    EXPECT_EQ(Show(Exchange(engine, now, H("02 00 05 32 22 00 00 10 00 03"))),
              Show(H("02 00 02 E1 01 E0 03")));
    // sam1 is slot 10; slot 11 has its own option and keeps its default SAM.
    EXPECT_FALSE(engine.Sam(0x10).present);
    EXPECT_TRUE(engine.Sam(0x11).present);
}

TEST(EngineCards, InvalidCardsAreRefusedAndChangeNothing) {
    Engine engine(Unpaced());
    Time now{};
    // Three ways to be invalid: no UID, a Mifare UID of five bytes, and a memory of 100 bytes
    // where a 1K card has 64 blocks of 16, 1024 bytes.
    ContactlessCard no_uid = varnok::sim::TypeACard();
    no_uid.uid.clear();
    ContactlessCard mifare_5 = varnok::sim::MifareClassic1K(H("01 02 03 04 05"));
    ContactlessCard bad_memory = varnok::sim::MifareClassic1K();
    bad_memory.memory.assign(100, 0);
    for (const ContactlessCard& card : {no_uid, mifare_5, bad_memory}) {
        EXPECT_FALSE(engine.PlaceCard(card, now));
        // A delayed card is checked when the call is made, not when it is due, so the caller
        // learns of the refusal at once.
        EXPECT_FALSE(engine.PlaceCardAfter(10ms, card, now));
    }
    // The default card must still be in the field; the next line dereferences it.
    ASSERT_TRUE(engine.FieldCard());
    EXPECT_EQ(Show(engine.FieldCard()->uid), Show(H("A1 B2 C3 D4")));
    EXPECT_FALSE(engine.SetSam(0x12, varnok::sim::SamT0()));
    // The version text travels behind a one-byte length, so 255 characters are the limit and 256
    // must be refused.
    EXPECT_FALSE(engine.SetVersionText(std::string(256, 'x')));
}

TEST(EngineModule, VersionTextIsSettable) {
    Engine engine(Unpaced());
    Time now{};
    ASSERT_TRUE(engine.SetVersionText("V2"));
    // LEN is 15 hex, 21: two status bytes, 16 bytes of device id, the length byte 02 and the two
    // characters 56 32.
    EXPECT_EQ(Show(Exchange(engine, now, H("02 00 02 31 11 20 03"))),
              Show(H("02 00 15 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 02 56 32 "
                     "63 03")));
    ASSERT_TRUE(engine.SetVersionText(""));
    const Answer empty = Parse(Exchange(engine, now, H("02 00 02 31 11 20 03")));
    ASSERT_TRUE(empty.well_formed);
    // The 16 id bytes and the length byte. Unlike a card's extra bytes, an empty version text
    // still sends its length, here the 0 at index 16.
    ASSERT_EQ(empty.data.size(), 17u);
    EXPECT_EQ(empty.data[16], 0);
}

// SAM responder: APDU in, answer APDU out (status 00 00 around it), on a powered T=0 or T=1 card.
struct ApduCase {
    const char* what;
    // With the default options slot 10 holds the T=0 card and slot 11 the T=1 card, so this also
    // picks the protocol.
    std::uint8_t slot;
    std::vector<const char*> apdus;  // sent in order; only the last answer is checked
    // The card's data and its two status bytes, without the module's own status in front.
    const char* answer;
};
// Gives gtest the case's name to print in place of the bytes of the struct.
void PrintTo(const ApduCase& c, std::ostream* os) {
    *os << c.what;
}

class EngineSamApdus : public ::testing::TestWithParam<ApduCase> {};

TEST_P(EngineSamApdus, Answer) {
    Engine engine(Unpaced());
    Time now{};
    const ApduCase& c = GetParam();
    // A slot has to be powered before it takes an APDU; without this the module answers E102 and
    // the APDU does not reach the card.
    ASSERT_EQ(Parse(Exchange(engine, now, Command(0x32, 0x22, {0, 0, c.slot}))).status, 0);
    Answer last;
    // The earlier APDUs set up what the last one needs, such as a selected file or a response
    // waiting to be fetched.
    for (const char* apdu : c.apdus) {
        last = Parse(Exchange(engine, now, Command(0x32, 0x26, Cat({c.slot}, H(apdu)))));
        ASSERT_TRUE(last.well_formed);
        // The module's status is 0 even when the card refuses: 6A 82 is a good exchange whose data
        // happens to be an error from the card.
        ASSERT_EQ(last.status, 0);
    }
    EXPECT_EQ(Show(last.data), Show(H(c.answer)));
}

// With T=0, SELECT keeps its nine-byte FCI for GET RESPONSE. Le 10 hex asks for too much and gets
// 6C 09, the right length; Le 04 gets four bytes and 61 05, five still waiting; Le 00 takes what
// there is. With T=1 a SELECT with Le returns the FCI directly. The EF has eight bytes: a read at
// offset 8 gives 6B 00, and one at offset 6 for four bytes gives 6C 02, as two remain.
INSTANTIATE_TEST_SUITE_P(
    Responder, EngineSamApdus,
    ::testing::Values(
        ApduCase{"unknown file", 0x10, {"00 A4 00 00 02 12 34"}, "6A 82"},
        ApduCase{"unknown instruction", 0x11, {"00 CA 00 00 00"}, "6D 00"},
        ApduCase{"unknown class", 0x10, {"80 A4 00 00 02 3F 00"}, "6E 00"},
        ApduCase{"three bytes", 0x10, {"00 A4 00"}, "67 00"},
        ApduCase{"Lc says 3, two bytes follow", 0x11, {"00 A4 00 00 03 3F 00"}, "67 00"},
        ApduCase{"file id of one byte", 0x11, {"00 A4 00 00 01 3F"}, "67 00"},
        ApduCase{"GET RESPONSE with nothing pending", 0x10, {"00 C0 00 00 09"}, "69 85"},
        ApduCase{"T=0 GET RESPONSE with a larger Le",
                 0x10,
                 {"00 A4 00 00 02 3F 00", "00 C0 00 00 10"},
                 "6C 09"},
        ApduCase{"T=0 GET RESPONSE in two parts",
                 0x10,
                 {"00 A4 00 00 02 3F 00", "00 C0 00 00 04"},
                 "6F 07 83 02 61 05"},
        ApduCase{"T=0 GET RESPONSE Le 00 takes it all",
                 0x10,
                 {"00 A4 04 00 08 F0 56 41 52 4E 4F 4B 01", "00 C0 00 00 00"},
                 "6F 0D 84 08 F0 56 41 52 4E 4F 4B 01 82 01 38 90 00"},
        ApduCase{"T=1 SELECT with Le answers the FCI",
                 0x11,
                 {"00 A4 00 00 02 2F 02 00"},
                 "6F 0B 83 02 2F 02 82 01 01 80 02 00 08 90 00"},
        ApduCase{"SELECT P2 0C: no FCI", 0x10, {"00 A4 00 0C 02 2F 02"}, "90 00"},
        ApduCase{"SELECT P1 02", 0x10, {"00 A4 02 00 02 2F 02"}, "6A 86"},
        ApduCase{"READ BINARY of the EF",
                 0x11,
                 {"00 A4 00 0C 02 2F 02", "00 B0 00 00 08"},
                 "56 4B 53 41 4D 00 00 11 90 00"},
        ApduCase{
            "READ BINARY past the end", 0x10, {"00 A4 00 0C 02 2F 02", "00 B0 00 08 01"}, "6B 00"},
        ApduCase{"READ BINARY Le above what remains",
                 0x10,
                 {"00 A4 00 0C 02 2F 02", "00 B0 00 06 04"},
                 "6C 02"},
        ApduCase{"READ BINARY with a DF selected",
                 0x10,
                 {"00 A4 00 0C 02 3F 00", "00 B0 00 00 01"},
                 "69 86"}),
    CaseName<ApduCase>);

TEST(EngineSam, StateReadsBack) {
    Engine engine(Unpaced());
    Time now{};
    EXPECT_FALSE(engine.Sam(0x11).powered);
    Exchange(engine, now, H("02 00 05 32 22 00 00 11 01 03"));
    Exchange(engine, now, H("02 00 0A 32 26 11 00 A4 00 00 02 3F 00 9C 03"));
    // Held by value after one SELECT, so the long APDU sent later does not alter what is checked
    // here.
    const varnok::sim::SamState sam = engine.Sam(0x11);
    EXPECT_TRUE(sam.present);
    EXPECT_TRUE(sam.powered);
    EXPECT_EQ(Show(sam.selected), Show(H("3F 00")));
    // Only the SELECT counts; powering the slot on is a module command and not an APDU.
    EXPECT_EQ(sam.apdus, 1u);
    // A 255-byte APDU (the most the bench program sends) is answered.
    const Answer long_apdu = Parse(
        Exchange(engine, now, Command(0x32, 0x26, Cat(H("11 00 A4 04 00 FA"), Bytes(250, 0x41)))));
    // The APDU is a five-byte header plus FA hex (250) bytes of file name. No file has that name,
    // so 6A 82 shows that the card took in the whole APDU and looked for it.
    EXPECT_EQ(Show(long_apdu.data), Show(H("6A 82")));
}

TEST(EngineSam, GetChallengeGivesLeFreshBytes) {
    Engine engine(Unpaced());
    Time now{};
    Exchange(engine, now, H("02 00 05 32 22 00 00 11 01 03"));
    const Answer first = Parse(Exchange(engine, now, Command(0x32, 0x26, H("11 00 84 00 00 08"))));
    const Answer second = Parse(Exchange(engine, now, Command(0x32, 0x26, H("11 00 84 00 00 08"))));
    // Eight challenge bytes and the two status bytes. The size must hold before the next line
    // steps back two from the end.
    ASSERT_EQ(first.data.size(), 10u);
    EXPECT_EQ(Show(Bytes(first.data.end() - 2, first.data.end())), Show(H("90 00")));
    // Two equal requests must not give the same bytes, so a fixed answer would fail here.
    EXPECT_NE(Show(first.data), Show(second.data));
    // Le 00: 256 bytes, the longest answer the module gives (LEN 260).
    const Bytes all = Exchange(engine, now, Command(0x32, 0x26, H("11 00 84 00 00 00")));
    // 256 bytes and 90 00 behind the module's status make LEN 260. With STX, two LEN bytes, BCC
    // and ETX the frame has 3 + 260 + 2 = 265 bytes, and LEN needs its high byte (01 04).
    EXPECT_EQ(all.size(), 265u);
    EXPECT_TRUE(Parse(all).well_formed);
}

// ---- Line rate and pacing ---------------------------------------------------------------------

constexpr std::int64_t kChar57600 = 10'000'000'000LL / 57600;  // ns per byte
// A byte takes ten bits on the line: start, eight data bits and stop. In whole nanoseconds that is
// 1041666 at 9600 and 173611 at 57600.
constexpr std::int64_t kChar9600 = 10'000'000'000LL / 9600;

// The engine has no clock of its own; the test hands it times and looks 1 ns before and exactly at
// each edge. Seven bytes take 1215277 ns to come in, then 1 ms of processing passes, and the first
// answer byte is complete one character time later.
TEST(EngineLine, PacingTakesTheWireTimeBothWays) {
    Engine engine;  // 57600, pacing on, 1 ms processing
    const Time t0 = 1s;
    engine.Receive(H("02 00 02 31 90 A1 03"), t0);
    // Received after 7 character times, answered 1 ms later, its bytes one character apart.
    const Time received = t0 + Time(7 * kChar57600);
    const Time first = received + 1ms + Time(kChar57600);
    EXPECT_TRUE(engine.Transmit(received - 1ns).bytes.empty());
    // The command is carried out when its last byte has come in. One nanosecond earlier the count
    // is still 0, though Receive was already given the whole frame.
    EXPECT_EQ(engine.Module().commands, 0u);
    EXPECT_TRUE(engine.Transmit(received).bytes.empty());
    // Transmit moves the engine on to the time it is given, so the command has run by now although
    // no answer byte is due.
    EXPECT_EQ(engine.Module().commands, 1u);
    EXPECT_EQ(engine.ReceivedFrames().back().at, received);
    EXPECT_TRUE(engine.Transmit(first - 1ns).bytes.empty());
    EXPECT_EQ(Show(engine.Transmit(first).bytes), Show(H("02")));
    const Time last = received + 1ms + Time(7 * 10'000'000'000LL / 57600);
    // Transmit hands out a byte once: the 02 taken above is missing here, and the closing 03 is
    // not complete until 1 ns later.
    EXPECT_EQ(Show(engine.Transmit(last - 1ns).bytes), Show(H("00 02 00 00 00")));
    EXPECT_EQ(Show(engine.Transmit(last).bytes), Show(H("03")));
    // With the answer fully sent, nothing is left to wait for.
    EXPECT_FALSE(engine.NextDue());
}

TEST(EngineLine, BytesArrivingOneByOneAreReceivedAsTheyCome) {
    Engine engine;
    const Bytes frame = H("02 00 02 31 90 A1 03");
    Time t{};
    // The bytes come at 0, 5, ... 30 ms. A pause of 5 ms is longer than a character time but too
    // short to drop the begun frame.
    for (std::uint8_t byte : frame) {
        engine.Receive(Bytes{byte}, t);
        t += 5ms;  // slower than the line
    }
    // The last byte came at 30 ms and took one character time.
    EXPECT_EQ(*engine.NextDue(), Time(30ms) + Time(kChar57600));
}

TEST(EngineLine, SetBaudAnswersAtTheOldRateThenSwitches) {
    Engine engine;
    Time now = 1s;
    engine.Receive(H("02 00 03 30 01 00 31 03"), now, 57600);  // to 9600
    // This frame has eight bytes, one more than RF_OPEN, because it carries the baud index (00 for
    // 9600).
    const Time received = now + Time(8 * kChar57600);
    const Time answer_end = received + 1ms + Time(7 * 10'000'000'000LL / 57600);
    // The host must read the answer at the old rate, so the switch has to wait until the last
    // answer byte is out.
    EXPECT_EQ(Show(engine.Transmit(answer_end, 57600).bytes), Show(H("02 00 02 00 00 00 03")));
    EXPECT_EQ(engine.LineRate(), 9600u);

    // The host still at 57600: the module hears only noise and stays silent.
    now = answer_end + 10ms;
    engine.Receive(H("02 00 02 31 90 A1 03"), now, 57600);
    // Nothing due means that the garbled bytes started neither a command nor an error answer; they
    // just add to lost_bytes.
    EXPECT_FALSE(engine.NextDue());
    EXPECT_EQ(engine.Module().lost_bytes, 7u);

    // At 9600 it answers, at 9600's pace.
    now += 100ms;
    engine.Receive(H("02 00 02 31 90 A1 03"), now, 9600);
    // 7 x 1041666 ns to receive, 1 ms to process and one more character: 9.333328 ms after the
    // frame was given. At the old rate the first byte would be out long before.
    const Time first = now + Time(7 * kChar9600) + 1ms + Time(kChar9600);
    EXPECT_TRUE(engine.Transmit(first - 1ns, 9600).bytes.empty());
    // A call made a second late still returns the whole answer, since bytes already due are kept
    // until they are asked for.
    EXPECT_EQ(Show(engine.Transmit(first + 1s, 9600).bytes), Show(H("02 00 02 00 00 00 03")));

    // A restart forgets the rate.
    engine.Restart(now + 2s);
    // The rate set by command does not outlive a restart, so a host left at 9600 has to go back to
    // 57600.
    EXPECT_EQ(engine.LineRate(), 57600u);
}

// The command itself arrives at the matching rate and is carried out. Its seven answer bytes go
// out while the host listens at 19200, so they are dropped, not held back, and count as lost like
// garbled incoming bytes.
TEST(EngineLine, AnswerLostWhenTheHostRateDiffersAtSendTime) {
    Engine engine(Unpaced());
    engine.Receive(H("02 00 02 31 90 A1 03"), Time{}, 57600);
    EXPECT_TRUE(engine.Transmit(1s, 19200).bytes.empty());
    EXPECT_EQ(engine.Module().lost_bytes, 7u);
}

TEST(EngineLine, UnknownHostRateIsTakenAsMatching) {
    EngineOptions options = Unpaced();
    // The module starts at a rate other than the default 57600, so an answer shows that a host
    // rate not given is not taken as 57600.
    options.line_rate = 9600;
    Engine engine(options);
    Time now{};
    EXPECT_EQ(Show(Exchange(engine, now, H("02 00 02 31 90 A1 03"))),
              Show(H("02 00 02 00 00 00 03")));
}

TEST(EngineLine, PowerOnTakesItsOwnTime) {
    Engine engine(Unpaced());
    // The first time is for ordinary commands, the second for Slot_PowerON.
    engine.SetProcessingTime(2ms, 50ms);
    engine.Receive(H("02 00 05 32 22 00 00 10 00 03"), Time{});
    // Without pacing the bytes take no line time, so the answer is due exactly 50 ms after the
    // command.
    EXPECT_EQ(*engine.NextDue(), Time(50ms));
    // Takes the first answer out, so that NextDue below speaks of the second command.
    engine.Transmit(50ms);
    engine.Receive(H("02 00 02 31 90 A1 03"), Time(60ms));
    // 60 ms plus the ordinary 2 ms: the long power-on time applies to that command alone.
    EXPECT_EQ(*engine.NextDue(), Time(62ms));
}

}  // namespace
