// How the driver core judges answers: every framing fault of a framed transport is its own error
// and never a success; the answer rules' limits, framed (the frame's LEN) and raw (the exported
// functions' lenient reading of what the receive stored); the rules at the exact end of their
// view; the last frames a command leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core_fake.h"
#include "hex_text.h"
#include "varnok_core.h"

namespace varnok::test {
namespace {

using hextext::Cat;
using hextext::H;
using hextext::Show;

Bytes Span(std::span<const std::uint8_t> bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// ---- Framing faults ----------------------------------------------------------------------------

// A block read's well-formed answer: status 00 00, B0 ... BF (their XOR is 0, so BCC 00).
const Bytes kGoodBlock = H("02 00 12 00 00 B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF 00 03");

Bytes With(Bytes bytes, std::size_t offset, std::uint8_t value) {
    bytes[offset] = value;
    return bytes;
}

Reply Reported(Bytes bytes, Error error = Error::kNone, std::size_t noise = 0,
               std::optional<std::size_t> length = std::nullopt) {
    Reply reply;
    reply.bytes = std::move(bytes);
    reply.error = error;
    reply.noise = noise;
    reply.length = length;
    return reply;
}

struct FaultCase {
    const char* name;
    Reply reply;
    Error error;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// A LEN of 268: one body byte more than a frame may carry (273 bytes in all).
const Bytes kLen268 = Cat(Cat(H("02 01 0C 00 00"), Bytes(266, 0x00)), H("00 03"));

const FaultCase kFaults[] = {
    {"well_formed_control", Reported(kGoodBlock), Error::kNone},
    {"noise_before_STX", Reported(kGoodBlock, Error::kNone, 3), Error::kNoise},
    {"LEN_0", Reported(H("02 00 00 00 03")), Error::kBadFrame},
    {"LEN_1", Reported(H("02 00 01 00 00 03")), Error::kBadFrame},
    {"LEN_268_longer_than_the_buffer", Reported(kLen268), Error::kBadFrame},
    {"LEN_268_reported_as_272_bytes", Reported(kLen268, Error::kNone, 0, 272), Error::kBadFrame},
    {"LEN_FFFF", Reported(H("02 FF FF 00 00 00 03")), Error::kBadFrame},
    {"length_short_of_LEN_plus_5", Reported(kGoodBlock, Error::kNone, 0, 22), Error::kCutOff},
    {"length_past_LEN_plus_5", Reported(Cat(kGoodBlock, H("00"))), Error::kBadFrame},
    {"wrong_BCC", Reported(With(kGoodBlock, 21, 0x55)), Error::kBadBcc},
    {"no_ETX", Reported(With(kGoodBlock, 22, 0x00)), Error::kBadFrame},
    {"no_STX", Reported(With(kGoodBlock, 0, 0x7E)), Error::kBadFrame},
    // A frame fault is reported even where the status pair says error: the pair is not to be
    // trusted either.
    {"error_status_with_wrong_BCC", Reported(H("02 00 02 E2 01 00 03")), Error::kBadBcc},
    {"cut_off", Reported(Bytes(kGoodBlock.begin(), kGoodBlock.begin() + 12), Error::kCutOff),
     Error::kCutOff},
    {"cut_off_reported_complete", Reported(Bytes(kGoodBlock.begin(), kGoodBlock.begin() + 12)),
     Error::kCutOff},
    {"only_STX_and_LEN_hi", Reported(H("02 00")), Error::kCutOff},
    {"no_answer", Reported({}, Error::kNoAnswer), Error::kNoAnswer},
    {"nothing_reported_complete", Reported({}), Error::kNoAnswer},
    {"hang_up", Reported(H("02 00 12"), Error::kHangUp), Error::kHangUp},
    {"cancelled", Reported({}, Error::kCancelled), Error::kCancelled},
    {"io_error", Reported({}, Error::kIo), Error::kIo},
    {"too_long_for_the_buffer", Reported(Bytes(kFrameSize, 0x00), Error::kBadFrame),
     Error::kBadFrame},
};

class FramingFault : public ::testing::TestWithParam<FaultCase> {};

// The fault is the command's error with no status pair; the value is untouched, though every
// faulty answer here carries the bytes of a good block; LastAnswer shows what was reported.
TEST_P(FramingFault, IsItsOwnErrorAndNeverASuccess) {
    const FaultCase& c = GetParam();
    ScriptedModule module;
    Module core(module);
    module.Queue(c.reply);

    const auto answer = core.ReadBlock(4);

    EXPECT_TRUE(Is(answer, c.error));
    if (c.error == Error::kNone) {
        EXPECT_EQ(Render(answer.value), "B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF");
    } else {
        EXPECT_EQ(Render(answer.value), Render(Block{}));
    }
    Bytes buffer(kFrameSize, 0x01);
    std::copy_n(c.reply.bytes.begin(), std::min(c.reply.bytes.size(), kFrameSize), buffer.begin());
    const std::size_t reported =
        std::min(c.reply.length.value_or(c.reply.bytes.size()), kFrameSize);
    EXPECT_EQ(Show(Span(core.LastAnswer())),
              Show(Bytes(buffer.begin(), buffer.begin() + reported)));
}

INSTANTIATE_TEST_SUITE_P(Faults, FramingFault, ::testing::ValuesIn(kFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// The frame check lists every problem it sees (a decoder shows them all); the Module's judgement
// is the first of them in its documented order.
TEST(FrameCheck, ListsEveryProblemAndTheModuleTakesTheFirst) {
    using P = FrameProblem;
    const struct {
        const char* what;
        const char* bytes;
        std::vector<P> problems;
        Error module;
    } cases[] = {
        {"well formed", "02 00 02 00 00 00 03", {}, Error::kNone},
        {"nothing", "", {P::kNoBytes}, Error::kNoAnswer},
        {"no STX", "7E 00 02 00 00 00 03", {P::kNoStx}, Error::kBadFrame},
        {"cut off before LEN", "02 00", {P::kNoLength}, Error::kCutOff},
        {"short", "02 00 03 00 00 00", {P::kShort}, Error::kCutOff},
        {"BCC, ETX and a byte after",
         "02 00 02 00 00 01 04 FF",
         {P::kBadBcc, P::kNoEtx, P::kTrailing},
         Error::kBadFrame},
        {"BCC alone", "02 00 02 E2 01 00 03", {P::kBadBcc}, Error::kBadBcc},
        {"LEN 1 and its BCC",
         "02 00 01 00 7E 03",
         {P::kLengthOutOfRange, P::kBadBcc},
         Error::kBadFrame},
        {"LEN 268 and short",
         "02 01 0C 00 00",
         {P::kLengthOutOfRange, P::kShort},
         Error::kBadFrame},
    };
    for (const auto& c : cases) {
        const Bytes bytes = H(c.bytes);
        const FrameCheck check = CheckFrameBytes(bytes);
        for (unsigned p = 0; p <= static_cast<unsigned>(P::kTrailing); ++p) {
            const bool listed =
                std::count(c.problems.begin(), c.problems.end(), static_cast<P>(p)) != 0;
            EXPECT_EQ(check.Has(static_cast<P>(p)), listed) << c.what << ": problem " << p;
        }
        EXPECT_EQ(check.ok(), c.problems.empty()) << c.what;
        EXPECT_EQ(CheckFrame(bytes), c.module) << c.what;
    }
    const FrameCheck trailing = CheckFrameBytes(H("02 00 02 00 00 01 04 FF"));
    EXPECT_EQ(trailing.length, 2u);
    EXPECT_EQ(trailing.bcc, 0x00);
    EXPECT_EQ(trailing.sent_bcc, 0x01);
    EXPECT_EQ(trailing.after_bcc, 0x04);
    EXPECT_EQ(trailing.trailing, 1u);
}

// ---- Answer rules through a Module, framed and raw ---------------------------------------------

struct Expected {
    Error error;
    std::string value;  // when kNone
};

struct LimitCase {
    const char* name;
    std::function<Outcome(Module&)> run;
    Bytes answer;  // what the module sends
    Expected framed;
    Expected raw;  // the receive stores the command's receive size of it
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

Outcome RunVersion(Module& m) {
    return OutcomeOf(m.GetVersion());
}
Outcome RunPowerOn(Module& m) {
    return OutcomeOf(m.PowerOn(kSam1));
}
Outcome RunActivate(Module& m) {
    return OutcomeOf(m.Activate(0));
}
Outcome RunTransmit(Module& m) {
    return OutcomeOf(m.Transmit(kSam2, H("00 84 00 00 08")));
}
Outcome RunReadBlock(Module& m) {
    return OutcomeOf(m.ReadBlock(8));
}
Outcome RunReadValue(Module& m) {
    return OutcomeOf(m.ReadValue(9));
}

const Bytes kDeviceId = Sequence(16, 0x40);  // 40 ... 4F: XOR 0
const std::string kDeviceIdText = "data " + Show(kDeviceId);

Bytes VersionData(std::uint8_t length, const std::string& text) {
    return Cat(Cat(kDeviceId, {length}), Bytes(text.begin(), text.end()));
}

const Expected kMalformed{Error::kMalformed, ""};
const Expected kBadFrame{Error::kBadFrame, ""};

const LimitCase kLimits[] = {
    // Version text: at most 250 bytes; framed inside the frame, raw up to the end of RxFrame.
    {"version_empty_text",
     RunVersion,
     AnswerFrame(0, VersionData(0, "")),
     {Error::kNone, kDeviceIdText + " text(0) "},
     {Error::kNone, kDeviceIdText + " text(0) "}},
    // The raw reading takes BCC 6A, ETX and the 01 fill for text.
    {"version_text_length_past_the_answer",
     RunVersion,
     AnswerFrame(0, VersionData(10, "abc")),
     kMalformed,
     {Error::kNone, kDeviceIdText + " text(10) abcj\x03\x01\x01\x01\x01\x01"}},
    {"version_text_length_250",
     RunVersion,
     AnswerFrame(0, VersionData(250, "abc")),
     kMalformed,
     {Error::kNone, kDeviceIdText + " text(250) abc\x9A\x03" + std::string(245, '\x01')}},
    {"version_text_length_251", RunVersion, AnswerFrame(0, VersionData(251, "abc")), kMalformed,
     kMalformed},
    {"version_answer_without_the_length_byte",
     RunVersion,
     AnswerFrame(0, kDeviceId),
     kMalformed,
     {Error::kNone, kDeviceIdText + " text(0) "}},

    // Power-on: N = LEN - 2 <= 93; raw by the low LEN byte.
    {"power_on_no_bytes",
     RunPowerOn,
     AnswerFrame(0),
     {Error::kNone, "length 0 protocol 0 atr "},
     {Error::kNone, "length 0 protocol 0 atr "}},
    {"power_on_93_bytes",
     RunPowerOn,
     AnswerFrame(0, Sequence(93, 0x20)),
     {Error::kNone, "length 93 protocol 32 atr " + Show(Sequence(92, 0x21))},
     {Error::kNone, "length 93 protocol 32 atr " + Show(Sequence(92, 0x21))}},
    {"power_on_94_bytes", RunPowerOn, AnswerFrame(0, Sequence(94, 0x20)), kMalformed, kMalformed},
    {"power_on_LEN_0104",
     RunPowerOn,
     AnswerFrame(0, Sequence(258, 0x30)),
     kMalformed,
     {Error::kNone, "length 2 protocol 48 atr 31"}},

    // Activation: U <= 10, X <= 50, each inside the answer (framed) or the 100 bytes (raw).
    {"card_uid_10_extra_50",
     RunActivate,
     AnswerFrame(0, Cat(Cat(H("0A 0A"), Sequence(10, 0x10)), Cat(H("32"), Sequence(50, 0x80)))),
     {Error::kNone,
      "type 0A uid " + Show(Sequence(10, 0x10)) + " extra(50) " + Show(Sequence(50, 0x80))},
     {Error::kNone,
      "type 0A uid " + Show(Sequence(10, 0x10)) + " extra(50) " + Show(Sequence(50, 0x80))}},
    {"card_uid_11", RunActivate, AnswerFrame(0, Cat(H("0A 0B"), Sequence(11))), kMalformed,
     kMalformed},
    {"card_extra_51", RunActivate, AnswerFrame(0, Cat(H("1A 04 01 02 03 04 33"), Sequence(51))),
     kMalformed, kMalformed},
    // X = 5 with two bytes sent: raw reads on into BCC 3C, ETX and the fill.
    {"card_extra_past_the_answer",
     RunActivate,
     AnswerFrame(0, H("0A 04 A1 B2 C3 D4 05 11 22")),
     kMalformed,
     {Error::kNone, "type 0A uid A1 B2 C3 D4 extra(5) 11 22 3C 03 01"}},
    // No U at all: raw takes the BCC (0A) for U and reads ETX and the fill as the UID.
    {"card_without_uid_length",
     RunActivate,
     AnswerFrame(0, H("0A")),
     kMalformed,
     {Error::kNone, "type 0A uid 03 01 01 01 01 01 01 01 01 01 no extra"}},

    // APDU answer: LEN - 2 bytes, at most 267; a frame carries at most 265.
    {"apdu_265_bytes",
     RunTransmit,
     AnswerFrame(0, Sequence(265)),
     {Error::kNone, "(265) " + Show(Sequence(265))},
     {Error::kNone, "(265) " + Show(Sequence(265))}},
    {"apdu_LEN_269_fills_RxFrame",
     RunTransmit,
     AnswerWithLen(269, Sequence(267)),
     kBadFrame,
     {Error::kNone, "(267) " + Show(Sequence(267))}},
    {"apdu_LEN_270", RunTransmit, AnswerWithLen(270, Sequence(267)), kBadFrame, kMalformed},
    {"apdu_LEN_1", RunTransmit, H("02 00 01 00 00 03"), kBadFrame, kMalformed},

    // Mifare reads: 16 or 4 bytes at offset 5; raw at fixed positions, whatever was stored.
    {"block_16_bytes",
     RunReadBlock,
     AnswerFrame(0, Sequence(16, 0xB0)),
     {Error::kNone, Show(Sequence(16, 0xB0))},
     {Error::kNone, Show(Sequence(16, 0xB0))}},
    {"block_15_bytes",
     RunReadBlock,
     AnswerFrame(0, Sequence(15, 0xB1)),
     kMalformed,
     {Error::kNone, Show(Cat(Sequence(15, 0xB1), H("B0")))}},
    {"block_no_data",
     RunReadBlock,
     AnswerFrame(0),
     kMalformed,
     {Error::kNone, Show(Cat(H("00 03"), Bytes(14, 0x01)))}},
    {"value_4_bytes",
     RunReadValue,
     AnswerFrame(0, H("FE FF FF FF")),
     {Error::kNone, "-2"},
     {Error::kNone, "-2"}},
    // Raw: 78 56 34 and the BCC 1A.
    {"value_3_bytes",
     RunReadValue,
     AnswerFrame(0, H("78 56 34")),
     kMalformed,
     {Error::kNone, "439637624"}},
};

class AnswerLimit : public ::testing::TestWithParam<LimitCase> {
protected:
    static void Check(const Outcome& outcome, const Expected& expected) {
        EXPECT_TRUE(Is(outcome.result, expected.error));
        if (expected.error == Error::kNone) {
            EXPECT_EQ(outcome.value, expected.value);
        } else {
            EXPECT_EQ(outcome.value, outcome.default_value);
        }
    }
};

TEST_P(AnswerLimit, Framed) {
    const LimitCase& c = GetParam();
    ScriptedModule module(ScriptedModule::Kind::kFramed);
    Module core(module);
    module.Answer(c.answer);
    Check(c.run(core), c.framed);
}

TEST_P(AnswerLimit, Raw) {
    const LimitCase& c = GetParam();
    ScriptedModule module(ScriptedModule::Kind::kRaw);
    Module core(module);
    module.Answer(c.answer);
    Check(c.run(core), c.raw);
}

INSTANTIATE_TEST_SUITE_P(Rules, AnswerLimit, ::testing::ValuesIn(kLimits),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- The rules at the end of their view --------------------------------------------------------

// Each rule on an answer whose last field byte is at `end - 1`: it succeeds with exactly `end`
// readable bytes, and with one fewer it fails and leaves the earlier value alone. The frame sits
// in a heap block of exactly `limit` bytes, so that a read past the limit is an address-sanitizer
// finding.
struct EdgeCase {
    const char* name;
    Bytes frame;
    std::size_t end;
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

template <typename T>
std::string ReadAt(bool (*rule)(const AnswerView&, T*), const Bytes& frame, std::size_t limit,
                   T* out, bool* ok) {
    std::vector<std::uint8_t> exact(frame.begin(), frame.begin() + limit);
    exact.shrink_to_fit();
    const std::size_t len = (std::size_t{frame[1]} << 8) | frame[2];
    *ok = rule({exact.data(), len, limit}, out);
    return Render(*out);
}

template <typename T>
void CheckEdge(bool (*rule)(const AnswerView&, T*), const EdgeCase& c) {
    T value{};
    bool ok = false;
    const std::string at_end = ReadAt(rule, c.frame, c.end, &value, &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(at_end, Render(T{}));
    const std::string short_of_end = ReadAt(rule, c.frame, c.end - 1, &value, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(short_of_end, at_end);
}

class RuleEdge : public ::testing::TestWithParam<std::pair<int, EdgeCase>> {};

const std::pair<int, EdgeCase> kEdges[] = {
    {0, {"version", AnswerFrame(0, Cat(kDeviceId, H("03 78 79 7A"))), 25}},
    {1, {"power_on", AnswerFrame(0, H("00 3B 00")), 8}},
    {2, {"card_uid_only", AnswerFrame(0, H("0A 02 11 22")), 9}},
    {2, {"card_with_extra", AnswerFrame(0, H("0A 02 11 22 01 33")), 11}},
    {3, {"apdu", AnswerFrame(0, H("90 00")), 7}},
    {4, {"block", AnswerFrame(0, Sequence(16, 0x60)), 21}},
    {5, {"value", AnswerFrame(0, H("01 02 03 04")), 9}},
};

TEST_P(RuleEdge, ReadsUpToItsLimitAndNoFurther) {
    const auto& [rule, c] = GetParam();
    switch (rule) {
        case 0:
            CheckEdge(ReadVersion, c);
            break;
        case 1:
            CheckEdge(ReadPowerOn, c);
            break;
        case 2:
            CheckEdge(ReadCard, c);
            break;
        case 3:
            CheckEdge(ReadApdu, c);
            break;
        case 4:
            CheckEdge(ReadBlockData, c);
            break;
        default:
            CheckEdge(ReadValueData, c);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, RuleEdge, ::testing::ValuesIn(kEdges),
                         [](const auto& p) { return std::string(p.param.second.name); });

// ---- Raw transports and the last frames ---------------------------------------------------------

// A raw receive that stored nothing leaves the 01 fill: status 01 01, the module's "error".
TEST(RawAnswer, NothingStoredIsStatus0101) {
    ScriptedModule module(ScriptedModule::Kind::kRaw);
    Module core(module);
    const auto answer = core.ReadBlock(1);
    EXPECT_TRUE(Is(answer, Error::kModule, 0x0101));
    EXPECT_EQ(Show(Span(core.LastAnswer())), Show(Bytes(kFrameSize, 0x01)));
}

// Raw: the status bytes alone decide; a bad BCC, no ETX or noise are not looked at.
TEST(RawAnswer, OnlyTheStatusBytesAreJudged) {
    ScriptedModule module(ScriptedModule::Kind::kRaw);
    Module core(module);
    module.Answer(H("7E 00 02 00 00 55"));
    EXPECT_TRUE(Is(core.FieldOn(), Error::kNone));
    module.Answer(H("02 00 02 6A 82 00 03"));
    EXPECT_TRUE(Is(core.FieldOn(), Error::kModule, 0x6A82));
    // The whole answer frame is the last answer: what was stored, then the fill.
    EXPECT_EQ(Show(Span(core.LastAnswer())),
              Show(Cat(H("02 00 02 6A 82 00 03"), Bytes(kFrameSize - 7, 0x01))));
}

// Before the first command both last frames are empty; each command replaces both.
TEST(LastFrames, EmptyUntilTheFirstCommandThenTheLastExchange) {
    ScriptedModule module;
    Module core(module);
    EXPECT_TRUE(core.LastCommand().empty());
    EXPECT_TRUE(core.LastAnswer().empty());

    module.Answer(AnswerFrame(0, Sequence(16)));
    ASSERT_TRUE(core.ReadBlock(4).ok());
    EXPECT_EQ(Show(Span(core.LastCommand())), "02 00 03 02 47 04 41 03");

    // No answer this time: the command frame is the new one, the answer empty.
    EXPECT_TRUE(Is(core.FieldOff(), Error::kNoAnswer));
    EXPECT_EQ(Show(Span(core.LastCommand())), "02 00 02 31 91 A0 03");
    EXPECT_TRUE(core.LastAnswer().empty());
}

// After a transport's error the last answer is what it reported, whether or not it calls the
// failed exchange framed.
class FailingTransport final : public Transport {
public:
    Received Exchange(std::span<const std::uint8_t>, std::span<std::uint8_t, kFrameSize> answer,
                      const ExchangeTiming&) override {
        std::copy_n(H("02 00 12 00").begin(), 4, answer.begin());
        return {Error::kCutOff, reported, 0, false};
    }
    std::size_t reported = 0;
};

TEST(LastFrames, AfterATransportErrorTheBytesItReported) {
    FailingTransport transport;
    Module core(transport);
    EXPECT_TRUE(Is(core.ReadBlock(4), Error::kCutOff));
    EXPECT_TRUE(core.LastAnswer().empty());
    transport.reported = 4;
    EXPECT_TRUE(Is(core.ReadBlock(4), Error::kCutOff));
    EXPECT_EQ(Show(Span(core.LastAnswer())), "02 00 12 00");
}

// A Module on the host's frames builds in them: the host sees the command and the answer there,
// and the rest of the command frame is cleared.
TEST(LastFrames, HostFramesHoldTheExchange) {
    ScriptedModule module;
    Frame tx;
    Frame rx;
    tx.fill(0xEE);
    rx.fill(0x00);
    Module core(module, tx, rx);
    module.Answer(H("02 00 02 00 00 00 03"));
    ASSERT_TRUE(core.SetLeds(0x40).ok());
    EXPECT_EQ(Show(Bytes(tx.begin(), tx.end())),
              Show(Cat(H("02 00 03 31 14 40 65 03"), Bytes(kFrameSize - 8, 0x00))));
    EXPECT_EQ(Show(Bytes(rx.begin(), rx.end())),
              Show(Cat(H("02 00 02 00 00 00 03"), Bytes(kFrameSize - 7, 0x01))));
    EXPECT_EQ(core.LastCommand().data(), tx.data());
    EXPECT_EQ(core.LastAnswer().data(), rx.data());
}

// The version answer by which a line transport knows that the line is in step again: whole,
// well formed, 00 00, and with fields GetVersion would take. Frames written out by hand.
TEST(VersionAnswer, IsRecognisedOnlyWhenWholeAndWellFormed) {
    const struct {
        const char* what;
        const char* frame;
        bool version;
    } cases[] = {
        {"the emulator's",
         "02 00 22 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 0F 56 41 52 4E 4F 4B "
         "2D 53 49 4D 20 56 31 2E 30 26 03",
         true},
        {"no text", "02 00 13 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 00 05 03",
         true},
        {"a wrong BCC",
         "02 00 22 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 0F 56 41 52 4E 4F 4B "
         "2D 53 49 4D 20 56 31 2E 30 27 03",
         false},
        {"without its ETX",
         "02 00 22 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 0F 56 41 52 4E 4F 4B "
         "2D 53 49 4D 20 56 31 2E 30 26",
         false},
        {"a text length past its end",
         "02 00 22 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 10 56 41 52 4E 4F 4B "
         "2D 53 49 4D 20 56 31 2E 30 39 03",
         false},
        {"an error status", "02 00 02 E0 03 E3 03", false},
        {"a block read's answer",
         "02 00 12 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 03", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsVersionAnswer(H(c.frame)), c.version) << c.what;
    }
}

// Every error has its own text, so that a log line tells them apart.
TEST(ErrorTexts, AreDistinct) {
    std::vector<std::string_view> texts;
    for (int e = 0; e <= static_cast<int>(Error::kOutOfStep); ++e) {
        const std::string_view text = ErrorText(static_cast<Error>(e));
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.push_back(text);
    }
}

}  // namespace
}  // namespace varnok::test
