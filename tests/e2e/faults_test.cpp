// What reaches the driver's caller when the line or the module misbehaves: an error status,
// a hang-up, noise, a cut-off answer, a late answer, a rate mismatch. The rule throughout: a
// command fails (result 1, no output written) or succeeds with the right data, returns within
// bounded time, and the line works again afterwards.
#include <functional>
#include <string>
#include <thread>

#include "e2e_support.h"

namespace e2e {
namespace {

using e2e::PrintTo;
using varnok::sim::Fault;
using varnok::sim::PtyServer;
using Kind = Fault::Kind;

// The text the emulator gives in its version answer. Tests read it back after a fault to show that
// a full, correct answer got through again.
const char* const kVersion = "VARNOK-SIM V1.0";
// SELECT by name: the fifth byte, 08, counts the name bytes F0 to 01, and the closing 00 asks for
// the answer data. The answer repeats this name, which ExpectRightOutput checks.
const Bytes kSelectApplication = H("00 A4 04 00 08 F0 56 41 52 4E 4F 4B 01 00");

// The Run functions share one signature so that a case table can hold them as plain function
// pointers. Each writes only into the Outputs it is given, so Untouched() can tell whether a
// failed command wrote anything.
std::uint8_t RunGetDvcInfo(Outputs& o) {
    return GetDvcInfo(o.text, &o.text_length);
}
std::uint8_t RunPowerOnSam1(Outputs& o) {
    return Slot_PowerON(0, 0, 0x10, o.atr);
}
std::uint8_t RunActivate(Outputs& o) {
    return Active_ICCard(0x00, 0x00, &o.card);
}
// Needs SAM1 powered to reach the card. Without that the module answers E1 02, which one of the
// error cases relies on.
std::uint8_t RunSelectOnSam1(Outputs& o) {
    const ApduBuffer command = Apdu(H("00 A4 00 00 02 3F 00"));
    return Send_APDU(0x10, &command, &o.response);
}
std::uint8_t RunSelectOnSam2(Outputs& o) {
    const ApduBuffer command = Apdu(kSelectApplication);
    return Send_APDU(0x11, &command, &o.response);
}
// 0xFF addresses the card in the field instead of a SAM slot. The error cases run it with a card
// not yet activated (E2 03) and with a Mifare card (E2 04).
std::uint8_t RunSelectInTheField(Outputs& o) {
    const ApduBuffer command = Apdu(kSelectApplication);
    return Send_APDU(0xFF, &command, &o.response);
}
std::uint8_t RunReadBlock4(Outputs& o) {
    return M1_ReadBlock(o.block, 4);
}
std::uint8_t RunReadValue5(Outputs& o) {
    return M1_ReadValue(&o.value, 5);
}

// The answer to reset goes into a local buffer, so the Outputs under test stay untouched. A failed
// ASSERT leaves only this function: the caller goes on, with the test already marked as failed.
void PowerOnSam(std::uint8_t slot) {
    std::uint8_t atr[94];
    ASSERT_EQ(Slot_PowerON(0, 0, slot, atr), 0);
}

// ---- Error statuses -----------------------------------------------------------------------------

struct ErrorCase {
    const char* what;
    // Runs before the Outputs exist, so whatever it reads or writes cannot count as output of the
    // failing command.
    std::function<void(PtyServer&)> setup;
    std::uint8_t (*run)(Outputs&);
    const char* answer;
};

class ErrorStatus : public LineTest, public ::testing::WithParamInterface<ErrorCase> {};

// The result alone would also be 1 if no answer came. Comparing the received frame as well proves
// that the failure came from this very status. In an answer such as 02 00 02 6A 82 E8 03, 00 02 is
// the length of the status, and E8 is 6A XOR 82.
TEST_P(ErrorStatus, GivesResultOneAndWritesNoOutput) {
    const ErrorCase& c = GetParam();
    c.setup(*m_server);
    Outputs out;
    EXPECT_EQ(c.run(out), 1);
    EXPECT_EQ(Show(AnswerInRxFrame()), Show(H(c.answer)));
    EXPECT_TRUE(out.Untouched());
    // A refused command must leave the line rate alone. This matters most for VARNOK_SETBDR with
    // index 5, which the module turns down with E0 05.
    EXPECT_EQ(m_server->LineRate(), 57600u);
}

// The status goes out high byte first: 0x6A82 appears on the line as 6A 82. The fault hits the
// next answer, so call this after any preparing commands.
void Inject(PtyServer& server, std::uint16_t status) {
    server.SetFault(MakeFault(Kind::kErrorStatus, 0, status));
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ErrorStatus,
    ::testing::Values(
        // Statuses injected in place of an answer that would have succeeded.
        ErrorCase{"GetDvcInfo 6A 82", [](PtyServer& s) { Inject(s, 0x6A82); }, RunGetDvcInfo,
                  "02 00 02 6A 82 E8 03"},
        ErrorCase{"Slot_PowerON EF 00", [](PtyServer& s) { Inject(s, 0xEF00); }, RunPowerOnSam1,
                  "02 00 02 EF 00 EF 03"},
        ErrorCase{"Active_ICCard 00 01", [](PtyServer& s) { Inject(s, 0x0001); }, RunActivate,
                  "02 00 02 00 01 01 03"},
        ErrorCase{"Send_APDU 01 00",
                  [](PtyServer& s) {
                      // With the slot unpowered, the module would fail the APDU by itself with E1
                      // 02, and the case would not show the injected status.
                      PowerOnSam(0x10);
                      Inject(s, 0x0100);
                  },
                  RunSelectOnSam1, "02 00 02 01 00 01 03"},
        ErrorCase{"M1_ReadBlock 00 01",
                  [](PtyServer& s) {
                      // Makes the read one that would succeed; without it the module's own E3 02
                      // would be the reason for the failure.
                      ActivateAndAuthenticate(4);
                      Inject(s, 0x0001);
                  },
                  RunReadBlock4, "02 00 02 00 01 01 03"},
        ErrorCase{"M1_ReadValue EF 00",
                  [](PtyServer& s) {
                      ActivateAndAuthenticate(4);
                      // Block 5 must hold a value first, or the read would fail with E3 05. The
                      // authentication for block 4 covers it, as both lie in the same sector.
                      ASSERT_EQ(M1_SetValue(100, 5), 0);
                      Inject(s, 0xEF00);
                  },
                  RunReadValue5, "02 00 02 EF 00 EF 03"},
        // The module's own errors.
        ErrorCase{"Slot_PowerON empty slot",
                  [](PtyServer& s) { ASSERT_TRUE(s.SetSam(0x10, std::nullopt)); }, RunPowerOnSam1,
                  "02 00 02 E1 01 E0 03"},
        ErrorCase{"Send_APDU slot not powered", [](PtyServer&) {}, RunSelectOnSam1,
                  "02 00 02 E1 02 E3 03"},
        ErrorCase{"Active_ICCard no card", [](PtyServer& s) { ASSERT_TRUE(s.RemoveCard()); },
                  RunActivate, "02 00 02 E2 01 E3 03"},
        ErrorCase{"Send_APDU FF card not activated",
                  [](PtyServer& s) { ASSERT_TRUE(s.PlaceCard(varnok::sim::TypeACard())); },
                  RunSelectInTheField, "02 00 02 E2 03 E1 03"},
        ErrorCase{"Send_APDU FF to a Mifare card",
                  [](PtyServer&) {
                      // A local card takes the activation data, because writing it to the test's
                      // Outputs would break the check that they are untouched.
                      CardInfo card{};
                      ASSERT_EQ(Active_ICCard(0x00, 0x00, &card), 0);
                  },
                  RunSelectInTheField, "02 00 02 E2 04 E6 03"},
        ErrorCase{"M1_ReadBlock not authenticated",
                  [](PtyServer&) {
                      CardInfo card{};
                      ASSERT_EQ(Active_ICCard(0x00, 0x00, &card), 0);
                  },
                  RunReadBlock4, "02 00 02 E3 02 E1 03"},
        ErrorCase{"M1_ReadValue not a value block", [](PtyServer&) { ActivateAndAuthenticate(4); },
                  RunReadValue5, "02 00 02 E3 05 E6 03"},
        ErrorCase{"VARNOK_SETBDR index 5", [](PtyServer&) {},
                  [](Outputs&) { return VARNOK_SETBDR(5); }, "02 00 02 E0 05 E5 03"}),
    CaseName<ErrorCase>);

// ---- Hang-up ------------------------------------------------------------------------------------

struct HangUpCase {
    const char* what;
    std::uint32_t rate;  // of the emulator and the port
    std::function<void(PtyServer&)> setup;
    // Faults set together act on the same answer. A cut-off at 5 with a hang-up lets through STX,
    // two length bytes and the status 00 00, and then the line goes.
    std::vector<Fault> faults;
    int hang_up_after_ms;  // HangUp() this long after the command starts; -1: none
    std::uint8_t (*run)(Outputs&);
    // Shows how far the command got. If the line went before the command was complete, this is
    // still the frame of the setup command before it.
    const char* last_received;  // the last frame the emulator took in
};

class HangUp : public LineTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(HangUp, FailsWithoutHangingAndTheNextOpenWorks) {
    const HangUpCase& c = GetParam();
    const std::string settings = std::to_string(c.rate) + ",n,8,1";
    // The fixture starts at 57600. For another rate both ends must change, and before the setup
    // below, which already sends commands over the line.
    if (c.rate != 57600) {
        varnok::sim::EngineOptions options;
        options.line_rate = c.rate;
        Serve(options);
        OpenPort(settings.c_str());
    }
    // The setup comes before the faults, since its own commands would otherwise run into them.
    c.setup(*m_server);
    for (const Fault& fault : c.faults) {
        m_server->SetFault(fault);
    }
    std::thread hang_up;
    if (c.hang_up_after_ms >= 0) {
        // The thread uses the fixture through this, so it has to be joined before the test ends.
        // Keep ASSERT macros out of the stretch up to the join: an early return would destroy a
        // joinable thread and end the whole program.
        hang_up = std::thread([this, after = c.hang_up_after_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(after));
            m_server->HangUp();
        });
    }
    Outputs out;
    const auto start = Clock::now();
    const std::uint8_t result = c.run(out);
    const double took = MsSince(start);
    if (hang_up.joinable()) {
        hang_up.join();
    }
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(out.Untouched());
    EXPECT_LT(took, 2000.0);
    EXPECT_EQ(Show(LastReceived()), Show(H(c.last_received)));

    // Once the line has hung up, every command fails at once with the hang-up.
    for (int i = 0; i < 200 && m_server->HangUps() == 0; ++i) {
        // The emulator notices the hang-up on its own thread, so its count may lag behind the
        // failed command. The wait is at most 200 times 10 ms, or 2 s.
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(m_server->HangUps(), 1);
    const auto again = Clock::now();
    EXPECT_EQ(RF_OPEN(), 1);
    EXPECT_EQ(UartLastError(), UART_ERROR_HANGUP) << UartLastErrorText();
    EXPECT_LT(MsSince(again), 500.0);

    // Closed and opened again, the same port number reaches the emulator's fresh terminal.
    ClosePort();
    OpenPort(settings.c_str());
    Outputs fresh;
    ASSERT_EQ(GetDvcInfo(fresh.text, &fresh.text_length), 0);
    EXPECT_EQ(std::string(fresh.text, fresh.text + fresh.text_length), kVersion);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, HangUp,
    ::testing::Values(
        HangUpCase{"in place of the answer",
                   57600,
                   [](PtyServer&) {},
                   {MakeFault(Kind::kHangUp)},
                   -1,
                   RunGetDvcInfo,
                   "02 00 02 31 11 20 03"},
        HangUpCase{"after the status bytes 00 00",
                   57600,
                   [](PtyServer&) {},
                   {MakeFault(Kind::kCutOff, 5), MakeFault(Kind::kHangUp)},
                   -1,
                   RunGetDvcInfo,
                   "02 00 02 31 11 20 03"},
        HangUpCase{"in the middle of a 265 byte answer",
                   57600,
                   [](PtyServer&) { PowerOnSam(0x11); },
                   {MakeFault(Kind::kCutOff, 100), MakeFault(Kind::kHangUp)},
                   -1,
                   [](Outputs& o) {
                       // Le 00 asks for 256 bytes. With 90 00 that makes 258, and STX, two length
                       // bytes, two status bytes, BCC and ETX bring the frame to 265. The cut at
                       // 100 leaves 95 bytes of APDU data.
                       const ApduBuffer challenge = Apdu(H("00 84 00 00 00"));
                       return Send_APDU(0x11, &challenge, &o.response);
                   },
                   "02 00 08 32 26 11 00 84 00 00 00 81 03"},
        // The module is still waiting for the card's answer to reset when the line goes.
        HangUpCase{"during the power on wait",
                   57600,
                   [](PtyServer& s) { s.SetProcessingTime(1ms, 300ms); },
                   {},
                   100,
                   RunPowerOnSam1,
                   "02 00 05 32 22 00 00 10 00 03"},
        // 263 bytes take 274 ms at 9600 bit/s; the module never hears the whole command.
        HangUpCase{"while the command is on the line at 9600",
                   9600,
                   [](PtyServer&) { PowerOnSam(0x11); },
                   {},
                   100,
                   [](Outputs& o) {
                       // FA is the length of the 250 data bytes, giving an APDU of 255 bytes. The
                       // frame adds 8: STX, two length bytes, 32 26 11, BCC and ETX. After 100 ms
                       // at 9600 bit/s only about 96 of the 263 bytes are through, so the last
                       // whole frame is the power on.
                       const ApduBuffer select = Apdu(Cat(H("00 A4 04 00 FA"), Bytes(250, 0x41)));
                       return Send_APDU(0x11, &select, &o.response);
                   },
                   "02 00 05 32 22 00 00 11 01 03"}),
    CaseName<HangUpCase>);

// ---- Noise and cut-off answers ------------------------------------------------------------------

enum class Target { kVersionText, kBlock, kApdu };

// One full block of 16 bytes. The last is 02, the value that also starts a frame, so the data
// itself contains something that looks like a frame start.
const Bytes kBlockData = H("C0 FF EE 00 11 22 33 44 55 66 77 88 99 AA BB 02");

// Puts the module in the state the command needs: block 4 written and authenticated, or SAM2
// powered.
void Prepare(Target target) {
    // Authentication has to come before the write. This must run before any fault is set, or these
    // commands would meet the fault instead of the one under test.
    if (target == Target::kBlock) {
        ActivateAndAuthenticate(4);
        ASSERT_EQ(M1_WriteBlock(kBlockData.data(), 4), 0);
    } else if (target == Target::kApdu) {
        PowerOnSam(0x11);
    }
}

std::uint8_t RunOn(Target target, Outputs& out) {
    switch (target) {
        case Target::kVersionText:
            return RunGetDvcInfo(out);
        case Target::kBlock:
            return RunReadBlock4(out);
        case Target::kApdu:
            return RunSelectOnSam2(out);
    }
    // Reached only with a value outside the enum; it counts as a failed command.
    return 1;
}

void ExpectRightOutput(Target target, const Outputs& out) {
    switch (target) {
        case Target::kVersionText:
            EXPECT_EQ(std::string(out.text, out.text + out.text_length), kVersion);
            // The byte right after the text must still be the canary: the text did not run past
            // its reported length.
            EXPECT_EQ(out.text[out.text_length], kCanary);
            break;
        case Target::kBlock:
            EXPECT_EQ(Show(First(out.block, 16)), Show(kBlockData));
            break;
        case Target::kApdu:
            // 0D is 13: ten bytes for 84 08 and the name, three for 82 01 38. The status 90 00
            // follows outside that count.
            EXPECT_EQ(Show(First(out.response.data, out.response.length)),
                      "6F 0D 84 08 F0 56 41 52 4E 4F 4B 01 82 01 38 90 00");
            break;
    }
}

struct GarbleCase {
    const char* what;
    Target target;
    std::vector<Fault> faults;
    bool succeeds;  // false: fails and writes nothing
};

class GarbledAnswer : public LineTest, public ::testing::WithParamInterface<GarbleCase> {};

// The actual result, not the expected one, picks the check. A command that succeeds against
// expectation still has its data compared, so wrong data shows up as such and not just as a wrong
// result.
TEST_P(GarbledAnswer, FailsOrGivesTheRightDataNeverWrongData) {
    const GarbleCase& c = GetParam();
    Prepare(c.target);
    for (const Fault& fault : c.faults) {
        m_server->SetFault(fault);
    }
    Outputs out;
    const auto start = Clock::now();
    const std::uint8_t result = RunOn(c.target, out);
    EXPECT_LT(MsSince(start), 1000.0);
    if (result == 0) {
        ExpectRightOutput(c.target, out);
    } else {
        EXPECT_TRUE(out.Untouched()) << "a failed command wrote output";
    }
    EXPECT_EQ(result, c.succeeds ? 0 : 1);

    // The rest of a garbled answer is dropped with the next command: it gets its own answer.
    ASSERT_TRUE(WaitUntilAllAnswered());
    Outputs next;
    // Prepare is not called again, so this also shows that the authentication or the SAM's power
    // outlasted the fault.
    ASSERT_EQ(RunOn(c.target, next), 0) << LineState();
    ExpectRightOutput(c.target, next);
}

// The cut points follow the 39 byte version answer: 5 bytes up to the status, 16 of module data,
// the text length, 15 of text, BCC, ETX. A cut at 21 stops just before the text length; at 38 only
// ETX is missing, and the command must still fail. A block answer has 23 bytes, so a cut at 12
// leaves 7 data bytes.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, GarbledAnswer,
    ::testing::Values(
        GarbleCase{"one noise byte", Target::kVersionText, {MakeFault(Kind::kNoise, 1)}, true},
        GarbleCase{"40 noise bytes", Target::kVersionText, {MakeFault(Kind::kNoise, 40)}, true},
        GarbleCase{
            "200 noise bytes before a block", Target::kBlock, {MakeFault(Kind::kNoise, 200)}, true},
        GarbleCase{
            "noise before an APDU answer", Target::kApdu, {MakeFault(Kind::kNoise, 17)}, true},
        // More noise than the library looks through for a frame (98 ms at 57600 bit/s; these
        // take 347 ms): no answer, nothing written.
        GarbleCase{
            "2000 noise bytes", Target::kVersionText, {MakeFault(Kind::kNoise, 2000)}, false},
        GarbleCase{"wrong BCC", Target::kVersionText, {MakeFault(Kind::kWrongBcc)}, true},
        GarbleCase{"noise and wrong BCC",
                   Target::kApdu,
                   {MakeFault(Kind::kNoise, 3), MakeFault(Kind::kWrongBcc)},
                   true},
        GarbleCase{"cut after STX", Target::kVersionText, {MakeFault(Kind::kCutOff, 1)}, false},
        GarbleCase{"cut after LEN", Target::kVersionText, {MakeFault(Kind::kCutOff, 3)}, false},
        GarbleCase{
            "cut after status 00 00", Target::kVersionText, {MakeFault(Kind::kCutOff, 5)}, false},
        GarbleCase{"cut before the text length",
                   Target::kVersionText,
                   {MakeFault(Kind::kCutOff, 21)},
                   false},
        GarbleCase{"cut before ETX", Target::kVersionText, {MakeFault(Kind::kCutOff, 38)}, false},
        GarbleCase{"cut in the block data", Target::kBlock, {MakeFault(Kind::kCutOff, 12)}, false},
        GarbleCase{"cut in the APDU answer", Target::kApdu, {MakeFault(Kind::kCutOff, 9)}, false},
        GarbleCase{"noise then cut",
                   Target::kBlock,
                   {MakeFault(Kind::kNoise, 5), MakeFault(Kind::kCutOff, 20)},
                   false}),
    CaseName<GarbleCase>);

// ---- Late answers -------------------------------------------------------------------------------

struct LateCase {
    const char* what;
    std::uint8_t next_block;  // the next command reads this block
    bool next_succeeds;
    const char* next_answer;  // the answer the next command must get
};

class LateAnswer : public LineTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateAnswer, IsNotTakenForTheNextCommandsAnswer) {
    const LateCase& c = GetParam();
    ActivateAndAuthenticate(4);
    // Each block is filled with its own byte, so the data shows which block an answer belongs to.
    const Bytes block4(16, 0x44);
    const Bytes block5(16, 0x55);
    ASSERT_EQ(M1_WriteBlock(block4.data(), 4), 0);
    ASSERT_EQ(M1_WriteBlock(block5.data(), 5), 0);

    // Set after the writes, so that it delays the answer to the read of block 4 and not theirs.
    m_server->SetFault(MakeFault(Kind::kLateAnswer, 500));
    Outputs out;
    const auto start = Clock::now();
    EXPECT_EQ(M1_ReadBlock(out.block, 4), 1);
    EXPECT_LT(MsSince(start), 500.0) << "the receive waited for the late answer";
    EXPECT_TRUE(out.Untouched());
    // With no frame received, the whole buffer holds 01, so nothing of an earlier answer can be
    // mistaken for this one's.
    EXPECT_EQ(First(RxFrame, VARNOK_FRAME_SIZE), Bytes(VARNOK_FRAME_SIZE, 0x01));

    // The late answer is on the line, unread, when the next command goes out.
    ASSERT_TRUE(WaitUntilAllAnswered());
    Outputs next;
    const std::uint8_t result = M1_ReadBlock(next.block, c.next_block);
    EXPECT_EQ(result, c.next_succeeds ? 0 : 1);
    // In the successful answer the length 00 12 is 18: two status bytes and 16 of data. Its BCC is
    // 00, because sixteen equal bytes cancel out under XOR.
    EXPECT_EQ(Show(AnswerInRxFrame()), Show(H(c.next_answer)));
    if (c.next_succeeds) {
        // Assumes that a case which succeeds reads block 5. A new case for another block needs its
        // own expected data.
        EXPECT_EQ(Show(First(next.block, 16)), Show(block5));
    } else {
        EXPECT_TRUE(next.Untouched());
    }
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, LateAnswer,
    ::testing::Values(
        LateCase{"next succeeds with its own data", 5, true,
                 "02 00 12 00 00 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 00 03"},
        // Block 8 lies outside the authenticated sector: the late success must not stand in
        // for this failure.
        LateCase{"next fails with its own error", 8, false, "02 00 02 E3 02 E1 03"}),
    CaseName<LateCase>);

// ---- Rate mismatch ------------------------------------------------------------------------------

struct MismatchCase {
    const char* what;
    const char* settings;
};

class RateMismatch : public LineTest, public ::testing::WithParamInterface<MismatchCase> {};

// Only the host's rate changes; the module stays at 57600. Reopening the port is therefore enough
// to recover, with no restart of the emulator.
TEST_P(RateMismatch, FailsCleanlyUntilThePortIsReopenedAtTheModulesRate) {
    OpenPort(GetParam().settings);
    Outputs out;
    const auto start = Clock::now();
    EXPECT_EQ(GetDvcInfo(out.text, &out.text_length), 1);
    EXPECT_LT(MsSince(start), 1000.0);
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(First(RxFrame, VARNOK_FRAME_SIZE), Bytes(VARNOK_FRAME_SIZE, 0x01));
    EXPECT_TRUE(m_server->ReceivedFrames().empty());
    // The version request is 7 bytes long. The emulator counts them as lost, which shows that the
    // command did go out but never became a frame.
    EXPECT_GE(m_server->Module().lost_bytes, 7u);

    OpenPort("57600,n,8,1");
    // The same Outputs can be used again because the failed call left them untouched.
    ASSERT_EQ(GetDvcInfo(out.text, &out.text_length), 0);
    EXPECT_EQ(std::string(out.text, out.text + out.text_length), kVersion);
}

// Covers a host slower than the module as well as one faster.
INSTANTIATE_TEST_SUITE_P(EndToEnd, RateMismatch,
                         ::testing::Values(MismatchCase{"host 9600", "9600,n,8,1"},
                                           MismatchCase{"host 38400", "38400,n,8,1"},
                                           MismatchCase{"host 115200", "115200,n,8,1"}),
                         CaseName<MismatchCase>);

}  // namespace
}  // namespace e2e
