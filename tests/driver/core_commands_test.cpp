// Every command of the driver core against a scripted framed module: the frame it sends (bytes
// written out by hand from the frame layout), the table row and deadline it hands the transport,
// the answer's fields on success, and the module's own status pair on an error answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core_fake.h"
#include "hex_text.h"
#include "varnok_core.h"

namespace varnok::test {
namespace {

using hextext::H;
using hextext::Show;
using std::chrono::milliseconds;

struct CommandCase {
    const char* name;
    std::function<Outcome(Module&)> run;
    Bytes frame;                  // the command frame, by hand
    const CommandTraits* traits;  // the row the transport is handed
    milliseconds deadline;        // with the default Deadlines
    Bytes answer_data;            // a success answer's data
    std::string value;            // the value read from it
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

const std::uint8_t kUid[4] = {0x11, 0x22, 0x33, 0x44};
const std::uint8_t kKey[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const std::uint8_t kBlockData[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                     0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
const Bytes kSelect = H("00 A4 04 00 00");

// GetVersion's answer data: the 16-byte device id, the text length, the text.
const Bytes kVersionData =
    H("56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31  0F"
      "56 41 52 4E 4F 4B 2D 53 49 4D 20 56 31 2E 30");

const CommandCase kCommands[] = {
    {"SetLineRate",
     [](Module& m) { return OutcomeOf(m.SetLineRate(4)); },
     H("02 00 03 30 01 04 35 03"),
     &command::kSetLineRate,
     milliseconds{1000},
     {},
     ""},
    {"GetVersion", [](Module& m) { return OutcomeOf(m.GetVersion()); }, H("02 00 02 31 11 20 03"),
     &command::kGetVersion, milliseconds{1000}, kVersionData,
     "data 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 text(15) VARNOK-SIM V1.0"},
    {"Beep",
     [](Module& m) { return OutcomeOf(m.Beep(1000, 3)); },
     H("02 00 05 31 13 03 E8 03 CA 03"),
     &command::kBeep,
     milliseconds{1000},
     {},
     ""},
    {"SetLeds",
     [](Module& m) { return OutcomeOf(m.SetLeds(0xC0)); },
     H("02 00 03 31 14 C0 E5 03"),
     &command::kSetLeds,
     milliseconds{1000},
     {},
     ""},
    {"FieldOn",
     [](Module& m) { return OutcomeOf(m.FieldOn()); },
     H("02 00 02 31 90 A1 03"),
     &command::kFieldOn,
     milliseconds{1000},
     {},
     ""},
    {"FieldOff",
     [](Module& m) { return OutcomeOf(m.FieldOff()); },
     H("02 00 02 31 91 A0 03"),
     &command::kFieldOff,
     milliseconds{1000},
     {},
     ""},
    {"PowerOn_SAM1", [](Module& m) { return OutcomeOf(m.PowerOn(kSam1)); },
     H("02 00 05 32 22 00 00 10 00 03"), &command::kPowerOn, milliseconds{5000},
     H("00 3B 6D 00 00 80 31 80 65 B0 89 40 01 F2 83 00 90 00"),
     "length 18 protocol 0 atr 3B 6D 00 00 80 31 80 65 B0 89 40 01 F2 83 00 90 00"},
    // The options go first, the slot last.
    {"PowerOn_SAM2_options", [](Module& m) { return OutcomeOf(m.PowerOn(kSam2, 0xA5, 0x5A)); },
     H("02 00 05 32 22 A5 5A 11 FE 03"), &command::kPowerOn, milliseconds{5000}, H("01 3B DF 18"),
     "length 4 protocol 1 atr 3B DF 18"},
    {"PowerOff",
     [](Module& m) { return OutcomeOf(m.PowerOff(kSam2)); },
     H("02 00 03 32 23 11 00 03"),
     &command::kPowerOff,
     milliseconds{1000},
     {},
     ""},
    // Activation: the search time big-endian; the deadline is the search time plus the margin.
    {"Activate_2000ms", [](Module& m) { return OutcomeOf(m.Activate(2000)); },
     H("02 00 04 32 24 07 D0 C1 03"), &command::kActivate, milliseconds{3000},
     H("1A 04 A1 B2 C3 D4 03 00 04 08"), "type 1A uid A1 B2 C3 D4 extra(3) 00 04 08"},
    {"Activate_no_search", [](Module& m) { return OutcomeOf(m.Activate(0)); },
     H("02 00 04 32 24 00 00 16 03"), &command::kActivate, milliseconds{1000},
     H("0B 04 5B 6C 7D 8E"), "type 0B uid 5B 6C 7D 8E no extra"},
    {"Activate_forever_has_no_deadline",
     [](Module& m) { return OutcomeOf(m.Activate(kSearchForever)); },
     H("02 00 04 32 24 FF FF 16 03"), &command::kActivate, milliseconds{0},
     H("0A 07 04 11 22 33 44 55 66 00"), "type 0A uid 04 11 22 33 44 55 66 extra(0) "},
    {"Transmit_select", [](Module& m) { return OutcomeOf(m.Transmit(kContactless, kSelect)); },
     H("02 00 08 32 26 FF 00 A4 04 00 00 4B 03"), &command::kTransmit, milliseconds{5000},
     H("6F 02 84 00 90 00"), "(6) 6F 02 84 00 90 00"},
    {"Transmit_empty", [](Module& m) { return OutcomeOf(m.Transmit(kSam1, {})); },
     H("02 00 03 32 26 10 04 03"), &command::kTransmit, milliseconds{5000}, H("6E 00"),
     "(2) 6E 00"},
    {"Authenticate",
     [](Module& m) { return OutcomeOf(m.Authenticate(kKeyA, kUid, kKey, 4)); },
     H("02 00 0E 02 46 60 11 22 33 44 A0 A1 A2 A3 A4 A5 04 65 03"),
     &command::kAuthenticate,
     milliseconds{1000},
     {},
     ""},
    {"ReadBlock", [](Module& m) { return OutcomeOf(m.ReadBlock(4)); }, H("02 00 03 02 47 04 41 03"),
     &command::kReadBlock, milliseconds{1000}, Sequence(16, 0xF0),
     "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF"},
    {"WriteBlock",
     [](Module& m) { return OutcomeOf(m.WriteBlock(4, kBlockData)); },
     H("02 00 13 02 48 04 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 4E 03"),
     &command::kWriteBlock,
     milliseconds{1000},
     {},
     ""},
    // Values travel low byte first, in two's complement.
    {"SetValue",
     [](Module& m) { return OutcomeOf(m.SetValue(9, 0x12345678)); },
     H("02 00 07 02 50 09 78 56 34 12 53 03"),
     &command::kSetValue,
     milliseconds{1000},
     {},
     ""},
    {"SetValue_minus_1",
     [](Module& m) { return OutcomeOf(m.SetValue(5, -1)); },
     H("02 00 07 02 50 05 FF FF FF FF 57 03"),
     &command::kSetValue,
     milliseconds{1000},
     {},
     ""},
    {"ReadValue", [](Module& m) { return OutcomeOf(m.ReadValue(5)); }, H("02 00 03 02 51 05 56 03"),
     &command::kReadValue, milliseconds{1000}, H("78 56 34 12"), "305419896"},
    {"ReadValue_most_negative", [](Module& m) { return OutcomeOf(m.ReadValue(5)); },
     H("02 00 03 02 51 05 56 03"), &command::kReadValue, milliseconds{1000}, H("00 00 00 80"),
     "-2147483648"},
    {"OperateValue",
     [](Module& m) { return OutcomeOf(m.OperateValue(kDecrement, 8, -2, 9)); },
     H("02 00 09 02 4A C0 08 FE FF FF FF 09 88 03"),
     &command::kOperateValue,
     milliseconds{1000},
     {},
     ""},
    {"OperateValue_increment",
     [](Module& m) { return OutcomeOf(m.OperateValue(kIncrement, 5, 1, 5)); },
     H("02 00 09 02 4A C1 05 01 00 00 00 05 88 03"),
     &command::kOperateValue,
     milliseconds{1000},
     {},
     ""},
};

class CoreCommand : public ::testing::TestWithParam<CommandCase> {
protected:
    ScriptedModule m_module;
    Module m_core{m_module};
};

// One exchange of exactly the frame, with a fresh (0x01-filled) answer frame, the command's
// row and deadline; the success answer's fields come back; the last frames are those bytes.
TEST_P(CoreCommand, SendsItsFrameAndReadsTheAnswer) {
    const CommandCase& c = GetParam();
    const Bytes answer = AnswerFrame(0x0000, c.answer_data);
    m_module.Answer(answer);

    const Outcome outcome = c.run(m_core);

    EXPECT_TRUE(Is(outcome.result, Error::kNone));
    EXPECT_EQ(outcome.value, c.value);
    ASSERT_EQ(m_module.exchanges().size(), 1u);
    const Exchanged& exchanged = m_module.exchanges()[0];
    EXPECT_EQ(Show(exchanged.command), Show(c.frame));
    EXPECT_EQ(exchanged.traits, c.traits);
    EXPECT_EQ(exchanged.deadline.count(), c.deadline.count());
    EXPECT_TRUE(exchanged.answer_was_filled);
    EXPECT_EQ(Show(Bytes(m_core.LastCommand().begin(), m_core.LastCommand().end())), Show(c.frame));
    EXPECT_EQ(Show(Bytes(m_core.LastAnswer().begin(), m_core.LastAnswer().end())), Show(answer));
}

// An answer with another status pair is the module's error, with that pair; the value is left
// alone even though the answer carries the data a success would.
TEST_P(CoreCommand, ErrorStatusIsTheModulesOwnPair) {
    const CommandCase& c = GetParam();
    for (std::uint16_t status : {0xE302, 0x0001, 0x0100, 0x0101}) {
        SCOPED_TRACE(status);
        m_module.Answer(AnswerFrame(status, c.answer_data));
        const Outcome outcome = c.run(m_core);
        EXPECT_TRUE(Is(outcome.result, Error::kModule, status));
        EXPECT_EQ(outcome.value, outcome.default_value);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, CoreCommand, ::testing::ValuesIn(kCommands),
                         [](const auto& p) { return std::string(p.param.name); });

// Deadlines are the Module's own: a host changes them between commands.
TEST(CoreDeadlines, CommandCardAndSearchMarginAreTheModules) {
    ScriptedModule module;
    Module core(module, Deadlines{milliseconds{250}, milliseconds{900}, milliseconds{40}});
    core.FieldOn();
    core.PowerOn(kSam1);
    core.Activate(100);
    core.set_deadlines({milliseconds{5}, milliseconds{6}, milliseconds{7}});
    core.Activate(0);

    ASSERT_EQ(module.exchanges().size(), 4u);
    EXPECT_EQ(module.exchanges()[0].deadline.count(), 250);
    EXPECT_EQ(module.exchanges()[1].deadline.count(), 900);
    EXPECT_EQ(module.exchanges()[2].deadline.count(), 140);
    EXPECT_EQ(module.exchanges()[3].deadline.count(), 7);
}

// A 264-byte APDU fills the frame (LEN 01 0B, 272 bytes); one byte more is refused before any
// frame is touched.
TEST(CoreTransmit, LongestApduFillsTheFrameAndALongerOneIsRefused) {
    ScriptedModule module;
    Module core(module);
    const Bytes apdu = Sequence(264);
    module.Answer(AnswerFrame(0x0000, H("90 00")));
    ASSERT_TRUE(Is(core.Transmit(kSam1, apdu), Error::kNone));
    ASSERT_EQ(module.exchanges().size(), 1u);
    // BCC of 32 26 10 and 00 01 ... 07 (the XOR of 00..FF is 0) is 04, as the driver tests have it.
    const Bytes frame = hextext::Cat(hextext::Cat(H("02 01 0B 32 26 10"), apdu), H("04 03"));
    EXPECT_EQ(Show(module.exchanges()[0].command), Show(frame));
    const Bytes last_answer(core.LastAnswer().begin(), core.LastAnswer().end());

    const Bytes too_long = Sequence(265);
    const auto refused = core.Transmit(kSam1, too_long);
    EXPECT_TRUE(Is(refused, Error::kArgument));
    EXPECT_EQ(module.exchanges().size(), 1u);
    EXPECT_EQ(Show(Bytes(core.LastCommand().begin(), core.LastCommand().end())), Show(frame));
    EXPECT_EQ(Show(Bytes(core.LastAnswer().begin(), core.LastAnswer().end())), Show(last_answer));
}

// A transport that cannot run an exchange: every command fails with kNoTransport and touches
// neither the transport nor the host's frames.
TEST(CoreTransport, NotReadyTouchesNothing) {
    ScriptedModule module;
    module.SetReady(false);
    Frame tx;
    Frame rx;
    tx.fill(0x5A);
    rx.fill(0x00);
    Module core(module, tx, rx);

    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = c.run(core);
        EXPECT_TRUE(Is(outcome.result, Error::kNoTransport));
        EXPECT_EQ(outcome.value, outcome.default_value);
    }
    EXPECT_TRUE(module.exchanges().empty());
    EXPECT_EQ(Show(Bytes(tx.begin(), tx.end())), Show(Bytes(kFrameSize, 0x5A)));
    EXPECT_EQ(Show(Bytes(rx.begin(), rx.end())), Show(Bytes(kFrameSize, 0x00)));
    EXPECT_TRUE(core.LastCommand().empty());
    EXPECT_TRUE(core.LastAnswer().empty());
}

}  // namespace
}  // namespace varnok::test
