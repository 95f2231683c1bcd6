// The activation search on an injected clock, and every fault.
#include <gtest/gtest.h>

#include "sim_test_util.h"

namespace {

using namespace simtest;
using varnok::sim::EngineOptions;
using varnok::sim::Fault;

// Bytes 5 and 6 of the search command are its time limit in milliseconds, high byte first: 00 00
// asks for one look, 07 D0 is 2000, and FF FF searches without a limit. The BCC covers type to
// data, so 32 ^ 24 ^ 07 ^ D0 = C1 in the timed form.
const Bytes kSearchNone = H("02 00 04 32 24 00 00 16 03");
const Bytes kSearch2000 = H("02 00 04 32 24 07 D0 C1 03");
const Bytes kSearchForever = H("02 00 04 32 24 FF FF 16 03");
// An answer carries its two status bytes where a command has type and code. Here the status is E2
// 01 and there is no data, so LEN is 2 and the BCC is E2 ^ 01 = E3.
const Bytes kNoCard = H("02 00 02 E2 01 E3 03");
const Bytes kMifareFound = H("02 00 0C 00 00 1A 04 A1 B2 C3 D4 03 00 04 08 15 03");
const Bytes kRfOpen = H("02 00 02 31 90 A1 03");
const Bytes kOk = H("02 00 02 00 00 00 03");

// An empty field, no pacing, processing 1 ms.
class Search : public ::testing::Test {
protected:
    // Static because the initialiser of engine_ calls it while the fixture is still being built.
    // The card is taken out here so that a search cannot succeed until a test places one.
    static EngineOptions Options() {
        EngineOptions o = Unpaced();
        o.field_card.reset();
        return o;
    }
    // gtest builds a new fixture for every test, so each starts with a fresh engine and may count
    // its times from 0 ms.
    Engine engine_{Options()};
};

TEST_F(Search, ZeroAnswersAtOnce) {
    engine_.Receive(kSearchNone, 0ms);
    EXPECT_EQ(*engine_.NextDue(), Time(1ms));
    EXPECT_EQ(Show(engine_.Transmit(1ms).bytes), Show(kNoCard));
}

// The time-out answer is due exactly at the limit, without the 1 ms of processing added: nothing
// at 1999 ms, the answer at 2000 ms. A found card differs, since its answer follows the arrival by
// 1 ms.
TEST_F(Search, TimedSearchAnswersNoCardAtItsEnd) {
    engine_.Receive(kSearch2000, 0ms);
    EXPECT_TRUE(engine_.Transmit(1999ms).bytes.empty());
    EXPECT_EQ(*engine_.NextDue(), Time(2000ms));
    EXPECT_EQ(Show(engine_.Transmit(2000ms).bytes), Show(kNoCard));
    EXPECT_FALSE(engine_.NextDue());
}

TEST_F(Search, CardArrivingMidSearchIsAnsweredThen) {
    engine_.Receive(kSearch2000, 0ms);
    // The first argument is a delay counted from the last one, so the card enters the field at 0 +
    // 1500 ms, inside the 2000 ms search.
    ASSERT_TRUE(engine_.PlaceCardAfter(1500ms, varnok::sim::MifareClassic1K(), 0ms));
    EXPECT_TRUE(engine_.Transmit(1500ms).bytes.empty());  // found, answered after processing
    EXPECT_EQ(Show(engine_.Transmit(1501ms).bytes), Show(kMifareFound));
    // This jumps past 2000 ms, where the search would have timed out; finding the card must have
    // cancelled that deadline.
    EXPECT_TRUE(engine_.Transmit(5000ms).bytes.empty());  // no time-out answer afterwards
    EXPECT_FALSE(engine_.NextDue());
}

TEST_F(Search, CardPlacedByHandMidSearch) {
    engine_.Receive(kSearch2000, 0ms);
    ASSERT_TRUE(engine_.PlaceCard(varnok::sim::TypeACard(), 700ms));
    const Bytes out = engine_.Transmit(701ms).bytes;
    ASSERT_FALSE(out.empty());
    // Index 5 is the first data byte, after STX, two LEN bytes and two status bytes. It is 0A for
    // this card and 1A in kMifareFound, which tells the two kinds apart.
    EXPECT_EQ(out[5], 0x0A);
}

TEST_F(Search, ForeverWaitsUntilACardComes) {
    engine_.Receive(kSearchForever, 0ms);
    // With no deadline and no card there is no next event. RunUntilIdle would return at once in
    // this state, so the test moves the clock itself.
    EXPECT_FALSE(engine_.NextDue());
    EXPECT_TRUE(engine_.Transmit(100s).bytes.empty());
    ASSERT_TRUE(engine_.PlaceCard(varnok::sim::MifareClassic1K(), 100s));
    EXPECT_EQ(Show(engine_.Transmit(100s + 1ms).bytes), Show(kMifareFound));
}

TEST_F(Search, NewCommandEndsTheSearchWithoutAnAnswer) {
    engine_.Receive(kSearchForever, 0ms);
    engine_.Receive(kRfOpen, 500ms);
    EXPECT_EQ(Show(engine_.Transmit(501ms).bytes), Show(kOk));
    // A card that arrives after the search was ended must not bring its answer back, so the line
    // stays silent up to 10 s.
    ASSERT_TRUE(engine_.PlaceCard(varnok::sim::MifareClassic1K(), 600ms));
    EXPECT_TRUE(engine_.Transmit(10s).bytes.empty());

    // The same for a timed search: no answer at its end either.
    engine_.RemoveCard(10s);
    // The field had to be emptied first, or this search would find the card at once. Its own end
    // would be at 12 s, so reading at 20 s and seeing only the answer to kRfOpen proves that the
    // time-out was dropped.
    engine_.Receive(kSearch2000, 10s);
    engine_.Receive(kRfOpen, 10s + 100ms);
    EXPECT_EQ(Show(engine_.Transmit(20s).bytes), Show(kOk));
}

// The second command replaces the first and its limit counts from its own arrival: 1500 + 2000 =
// 3500 ms. The silent read at 3499 ms also covers 2000 ms, when the first search would have ended.
TEST_F(Search, NewSearchRestartsTheClock) {
    engine_.Receive(kSearch2000, 0ms);
    engine_.Receive(kSearch2000, 1500ms);
    EXPECT_TRUE(engine_.Transmit(3499ms).bytes.empty());
    EXPECT_EQ(Show(engine_.Transmit(3500ms).bytes), Show(kNoCard));
}

// Removal at 500 ms must also drop a card that is only scheduled. Otherwise it would arrive at
// 1000 ms and be answered at 1001 ms, and the read at 1999 ms would not be empty.
TEST_F(Search, RemovingCancelsAnArrival) {
    engine_.Receive(kSearch2000, 0ms);
    ASSERT_TRUE(engine_.PlaceCardAfter(1000ms, varnok::sim::MifareClassic1K(), 0ms));
    engine_.RemoveCard(500ms);
    EXPECT_TRUE(engine_.Transmit(1999ms).bytes.empty());
    EXPECT_EQ(Show(engine_.Transmit(2000ms).bytes), Show(kNoCard));
    EXPECT_FALSE(engine_.FieldCard());
}

// After command 31 91 even a search without a limit is answered after the 1 ms of processing, with
// status E2 02 in place of the E2 01 for an empty field.
TEST_F(Search, FieldOffAnswersAtOnce) {
    Time now{};
    Exchange(engine_, now, H("02 00 02 31 91 A0 03"));
    engine_.Receive(kSearchForever, now);
    EXPECT_EQ(Show(engine_.Transmit(now + 1ms).bytes), Show(H("02 00 02 E2 02 E0 03")));
}

// ---- Faults -----------------------------------------------------------------------------------

struct FaultCase {
    // Also the source of the test's name: CaseName puts the index in front and keeps letters and
    // digits only, so "cut after 4 bytes" at index 1 becomes 1_cutafter4bytes.
    const char* what;
    Fault fault;
    const char* answer;  // to RF_OPEN
    bool hang_up;
};
// gtest finds this by argument-dependent lookup and prints the label when a case fails, instead of
// the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.what;
}

// Sets amount and status for every kind, whether or not the kind uses them. For kCutOff the amount
// is the number of bytes let through. The EF 00 expected in the "default error status" case comes
// from the default argument here.
Fault Make(Fault::Kind kind, std::uint32_t amount = 0, std::uint16_t status = 0xEF00) {
    Fault f;
    f.kind = kind;
    f.amount = amount;
    f.status = status;
    return f;
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, OneShotAppliesToTheNextCommandOnly) {
    Engine engine(Unpaced());
    Time now{};
    engine.SetFault(GetParam().fault);
    bool hung_up = false;
    // Receive and RunUntilIdle are called separately because Exchange does not report a hang-up.
    // The 1 ms step that Exchange would add follows by hand.
    engine.Receive(kRfOpen, now);
    EXPECT_EQ(Show(RunUntilIdle(engine, now, &hung_up)), Show(H(GetParam().answer)));
    EXPECT_EQ(hung_up, GetParam().hang_up);
    now += 1ms;
    EXPECT_EQ(Show(Exchange(engine, now, kRfOpen)), Show(kOk));
}

// Two rounds show that the fault outlives its first use, and the clean answer after ClearFaults
// shows that nothing of it remains. In the hang-up case this also needs the engine to go on taking
// commands after hanging up.
TEST_P(Faults, PersistentAppliesUntilCleared) {
    Engine engine(Unpaced());
    Time now{};
    Fault fault = GetParam().fault;
    fault.persistent = true;
    engine.SetFault(fault);
    for (int i = 0; i < 2; ++i) {
        bool hung_up = false;
        engine.Receive(kRfOpen, now);
        EXPECT_EQ(Show(RunUntilIdle(engine, now, &hung_up)), Show(H(GetParam().answer)));
        EXPECT_EQ(hung_up, GetParam().hang_up);
        now += 1ms;
    }
    engine.ClearFaults();
    EXPECT_EQ(Show(Exchange(engine, now, kRfOpen)), Show(kOk));
}

// Each answer is derived from the normal one, 02 00 02 00 00 00 03. The cut keeps its first 4
// bytes and the wrong BCC turns 00 into FF. An error status keeps a correct BCC, for example 6A ^
// 82 = E8, so a reader must judge the status and not the frame.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Faults,
    ::testing::Values(
        FaultCase{"no answer", Make(Fault::Kind::kNoAnswer), "", false},
        FaultCase{"cut after 4 bytes", Make(Fault::Kind::kCutOff, 4), "02 00 02 00", false},
        FaultCase{"wrong BCC", Make(Fault::Kind::kWrongBcc), "02 00 02 00 00 FF 03", false},
        FaultCase{"error status", Make(Fault::Kind::kErrorStatus, 0, 0x6A82),
                  "02 00 02 6A 82 E8 03", false},
        FaultCase{"default error status", Make(Fault::Kind::kErrorStatus), "02 00 02 EF 00 EF 03",
                  false},
        FaultCase{"hang-up", Make(Fault::Kind::kHangUp), "", true}),
    CaseName<FaultCase>);

TEST(FaultsTimed, LateAnswerComesLate) {
    Engine engine(Unpaced());
    Fault late;
    late.kind = Fault::Kind::kLateAnswer;
    late.amount = 50;
    engine.SetFault(late);
    engine.Receive(kRfOpen, 0ms);
    EXPECT_TRUE(engine.Transmit(50ms).bytes.empty());
    // The delay is added to the processing time: 1 + 50 = 51 ms.
    EXPECT_EQ(Show(engine.Transmit(51ms).bytes), Show(kOk));
}

TEST(FaultsTimed, NoiseComesFirstAndNeverHoldsStx) {
    Engine engine(Unpaced());
    Fault noise;
    noise.kind = Fault::Kind::kNoise;
    noise.amount = 300;
    noise.persistent = true;
    engine.SetFault(noise);
    for (int i = 0; i < 3; ++i) {
        Time now = Time(std::chrono::seconds(i));
        const Bytes out = Exchange(engine, now, kRfOpen);
        // 300 bytes of noise and the 7 bytes of the normal answer. The noise must not contain 02,
        // or a reader looking for STX would start a frame too early.
        ASSERT_EQ(out.size(), 307u);
        EXPECT_EQ(std::count(out.begin(), out.begin() + 300, 0x02), 0);
        EXPECT_EQ(Show(Bytes(out.begin() + 300, out.end())), Show(kOk));
    }
}

// Pending faults add up instead of replacing each other: both act on the one command, and the
// three bytes still go out in the same output that reports the hang-up.
TEST(FaultsTimed, CutOffThenHangUp) {
    Engine engine(Unpaced());
    engine.SetFault(Make(Fault::Kind::kCutOff, 3));
    engine.SetFault(Make(Fault::Kind::kHangUp));
    engine.Receive(kRfOpen, 0ms);
    const varnok::sim::LineOutput out = engine.Transmit(1ms);
    EXPECT_EQ(Show(out.bytes), Show(H("02 00 02")));
    EXPECT_TRUE(out.hang_up);
}

TEST(FaultsTimed, HangUpDropsWhatIsQueuedAndTheModuleGoesOn) {
    EngineOptions options = Unpaced();
    options.field_card.reset();
    Engine engine(options);
    // Two commands in a row; the second one hangs up.
    engine.Receive(H("02 00 03 31 14 40 65 03"), 0ms);  // SET_LED 40
    // Set between the two commands on purpose: a fault does not touch a command received before
    // it, even though that answer has not been transmitted yet.
    engine.SetFault(Make(Fault::Kind::kHangUp));
    engine.Receive(kRfOpen, 0ms);
    const varnok::sim::LineOutput out = engine.Transmit(1ms);
    EXPECT_EQ(Show(out.bytes), Show(kOk));  // the first answer went out before it
    EXPECT_TRUE(out.hang_up);
    EXPECT_EQ(engine.Module().leds, 0x40);  // the module kept its state
    Time now = 10ms;
    EXPECT_EQ(Show(Exchange(engine, now, kRfOpen)), Show(kOk));
}

// The fault waits with the open search and acts on its eventual answer: the card comes at 300 ms,
// plus 1 ms of processing and 100 ms of delay, gives 401 ms.
TEST(FaultsTimed, FaultsApplyToTheSearchAnswer) {
    EngineOptions options = Unpaced();
    options.field_card.reset();
    Engine engine(options);
    Fault late;
    late.kind = Fault::Kind::kLateAnswer;
    late.amount = 100;
    engine.SetFault(late);
    engine.Receive(kSearchForever, 0ms);
    ASSERT_TRUE(engine.PlaceCard(varnok::sim::MifareClassic1K(), 300ms));
    EXPECT_TRUE(engine.Transmit(400ms).bytes.empty());
    EXPECT_EQ(Show(engine.Transmit(401ms).bytes), Show(kMifareFound));
}

TEST(FaultsTimed, LateAnswersQueueBehindEachOther) {
    // An answer never overtakes the one before it on the line.
    Engine engine(Unpaced());
    Fault late;
    late.kind = Fault::Kind::kLateAnswer;
    late.amount = 100;
    engine.SetFault(late);
    engine.Receive(H("02 00 02 31 11 20 03"), 0ms);
    // The one-shot fault is used up by the first command, whose answer is due at 0 + 1 + 100 = 101
    // ms. This answer would be ready at 11 ms but has to wait, so its 7 bytes must be the last of
    // the 46.
    engine.Receive(kRfOpen, 10ms);
    const Bytes out = engine.Transmit(200ms).bytes;
    ASSERT_EQ(out.size(), 39u + 7u);
    EXPECT_EQ(Show(Bytes(out.end() - 7, out.end())), Show(kOk));
}

}  // namespace
