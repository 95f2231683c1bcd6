// Random faults on an injected clock: the seed decides everything, probabilities mean what they
// say, every kind shows on the line as the fixed fault of that kind does, and the counts are what
// the line showed. Then the settings from text, and what is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "sim_test_util.h"

namespace {

using namespace simtest;
using varnok::sim::Duration;
using varnok::sim::Fault;
using varnok::sim::FaultKindName;
using varnok::sim::RandomFaultRecord;
using varnok::sim::RandomFaults;
using varnok::sim::RandomFaultText;
using Kind = Fault::Kind;

// Sizes the per-kind arrays and bounds the loops that cast an index to Kind, so the enumerators
// have to run from 0 without gaps.
constexpr std::size_t kKinds = varnok::sim::kFaultKindCount;

// Three commands in turn, with their answers from the default module (written out from the
// protocol): 39, 7 and 17 bytes, so that cut-off answers have different lengths to be cut from.
struct Exchange {
    // Frames here are 02, a two-byte length, the data, a BCC that is the XOR of the data bytes,
    // and 03. So 31 90 gives BCC A1, and 12 data bytes (00 0C) make a 17-byte frame.
    Bytes command;
    Bytes answer;
};
const Exchange kCycle[] = {
    {H("02 00 02 31 11 20 03"),
     H("02 00 22 00 00 56 4E 4B 2D 53 49 4D 2D 30 30 30 30 30 30 30 31 0F "
       "56 41 52 4E 4F 4B 2D 53 49 4D 20 56 31 2E 30 26 03")},
    {H("02 00 02 31 90 A1 03"), H("02 00 02 00 00 00 03")},
    {H("02 00 04 32 24 00 00 16 03"), H("02 00 0C 00 00 1A 04 A1 B2 C3 D4 03 00 04 08 15 03")},
};
// The whole answer when the injected status is the default EF00: two data bytes, EF 00, whose XOR
// is the BCC EF. It is as long as the shortest answer of the cycle, so only its content tells the
// two apart.
const Bytes kInjectedStatus = H("02 00 02 EF 00 EF 03");

// Drive sends command i of this sequence and the tests look up answer i here, so both sides have
// to count from 0. Nth(7) is entry 7 % 3 = 1, the 7-byte answer.
const Exchange& Nth(std::size_t i) {
    return kCycle[i % std::size(kCycle)];
}

// What one command brought back on the line.
struct Seen {
    Bytes bytes;
    // Stays empty when no byte came at all, which Describe and Classify both rely on.
    std::optional<Duration> first_byte;  // after the command was received
    bool hang_up = false;
    // Compares timing and hang-up as well as the bytes, so an answer with the right bytes at
    // another time counts as different.
    bool operator==(const Seen&) const = default;
};

// Dividing the count by 1000 gives microseconds only while Duration counts nanoseconds. The
// division drops the remainder, so two texts can agree although the times differ by less than a
// microsecond.
std::string Describe(const Seen& s) {
    std::string out = "[" + Show(s.bytes) + "]";
    if (s.first_byte) {
        out += " after " + std::to_string(s.first_byte->count() / 1000) + " us";
    }
    return out + (s.hang_up ? " hang-up" : "");
}

// Sends a command (no pacing: it counts as received at once) and runs the engine until idle.
Seen Send(Engine& engine, Time& now, const Bytes& command) {
    // Works through everything the engine has due before returning, so a late answer is collected
    // here and cannot run into the next command. The caller's clock is moved along by reference
    // and successive calls on one engine have to share it.
    engine.Receive(command, now);
    const Time sent = now;
    Seen seen;
    // Ends only when nothing is due any more, so each Transmit has to use up what NextDue
    // announced.
    while (const auto next = engine.NextDue()) {
        // A due time may already have passed; taking the later of the two keeps the injected clock
        // from running backwards.
        now = std::max(now, *next);
        const varnok::sim::LineOutput out = engine.Transmit(now);
        // Output may come in several pieces. Only the first piece with bytes sets the time, and a
        // piece that carries nothing but a hang-up leaves it empty.
        if (!out.bytes.empty() && seen.bytes.empty()) {
            seen.first_byte = now - sent;
        }
        seen.bytes.insert(seen.bytes.end(), out.bytes.begin(), out.bytes.end());
        seen.hang_up = seen.hang_up || out.hang_up;
    }
    // Leaves a gap after the last output, so the next command is received strictly later, also
    // when nothing came back.
    now += 1ms;
    return seen;
}

// Per command: what the line showed, and the random faults the engine says it put in.
struct Trace {
    // Both vectors get one entry for each command, so index i means the same command in each, and
    // Nth(i) is what was sent.
    std::vector<Seen> seen;
    std::vector<std::optional<RandomFaultRecord>> records;
};

// "late:312 cut:5"; with `amounts` false "late cut"; "" for none.
std::string FaultsOf(const std::optional<RandomFaultRecord>& record, bool amounts = true) {
    // The order is that of the record, which the tests compare as text. A missing record gives an
    // empty list and so an empty string, the same text Classify returns for a clean answer.
    std::string text;
    for (const Fault& f : record ? record->faults : std::vector<Fault>{}) {
        text += (text.empty() ? "" : " ") +
                (amounts ? varnok::sim::FaultText(f) : std::string(FaultKindName(f.kind)));
    }
    return text;
}

std::vector<std::string> FaultsOf(const Trace& run) {
    std::vector<std::string> out;
    for (const auto& record : run.records) {
        out.push_back(FaultsOf(record));
    }
    return out;
}

// `commands` commands of the cycle on a fresh engine (or on `engine`), records read as they come.
Trace Drive(Engine& engine, std::size_t commands, Time& now) {
    Trace run;
    for (std::size_t i = 0; i < commands; ++i) {
        // The log alone cannot tell whether this command got a fault, because its last entry may
        // belong to an earlier one. The counter moves only when a command was faulted, so
        // comparing it before and after decides whether back() is about this command.
        const std::uint64_t before = engine.Module().random_fault_commands;
        run.seen.push_back(Send(engine, now, Nth(i).command));
        const bool faulted = engine.Module().random_fault_commands != before;
        // The record is copied into the trace, so it stays valid when the log changes with later
        // commands.
        run.records.push_back(faulted ? std::optional(engine.RandomFaultLog().back())
                                      : std::nullopt);
    }
    return run;
}

// A new engine and a clock at zero each time, so two calls with equal settings can be compared
// command by command. The check is EXPECT because the fatal ASSERT macros only work in functions
// returning void.
Trace Drive(const RandomFaults& faults, std::size_t commands) {
    Engine engine(Unpaced());
    EXPECT_TRUE(engine.SetRandomFaults(faults));
    Time now{};
    return Drive(engine, commands, now);
}

// "" when both saw the same, else the first command where they differ.
std::string FirstDifference(const std::vector<Seen>& a, const std::vector<Seen>& b) {
    // Only the common part is compared one by one; a run that is a pure prefix of the other is
    // reported by its length at the end.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (!(a[i] == b[i])) {
            return "command " + std::to_string(i) + ": " + Describe(a[i]) + " vs " + Describe(b[i]);
        }
    }
    return a.size() == b.size() ? "" : "different lengths";
}

// Settings as text: the spec, then fields by the console's names ("seed", "late-max", ...).
RandomFaultText Text(const char* spec,
                     std::initializer_list<std::pair<std::string_view, const char*>> fields = {}) {
    // Values are copied into the strings of the result, so callers may pass pointers to
    // short-lived text. An unknown field name throws instead of being skipped, since a misspelt
    // name would otherwise leave a default in place and the test would check something else.
    RandomFaultText text;
    text.spec = spec;
    for (const auto& [name, value] : fields) {
        std::string* field = name == "kinds"       ? &text.kinds
                             : name == "seed"      ? &text.seed
                             : name == "late-min"  ? &text.late_min
                             : name == "late-max"  ? &text.late_max
                             : name == "noise-max" ? &text.noise_max
                             : name == "status"    ? &text.status
                                                   : nullptr;
        if (field == nullptr) {
            throw std::invalid_argument("no field " + std::string(name));
        }
        *field = value;
    }
    return text;
}

// Goes through the text parser, so the tests use settings as a user would give them. When the text
// is refused, the failure is reported with the parser's reason and default settings are returned,
// as a non-void function cannot stop the test itself.
RandomFaults Settings(const char* spec, std::uint64_t seed, const char* kinds = "") {
    const std::string seed_text = std::to_string(seed);
    const RandomFaultText text = Text(spec, {{"seed", seed_text.c_str()}, {"kinds", kinds}});
    std::string error;
    const auto faults = varnok::sim::ParseRandomFaults(text, &error);
    EXPECT_TRUE(faults) << spec << ": " << error;
    return faults.value_or(RandomFaults{});
}

// Each kind is drawn on its own, so about 0.9^7 = 48% of the commands stay clean and the rest get
// one or more faults. That gives a run plenty of both.
const char kEachKindAtATenth[] =
    "silent=0.1,late=0.1,cut=0.1,noise=0.1,bcc=0.1,status=0.1,hangup=0.1";

// The single fault an answer shows, read from the line alone, as FaultText writes it; "" for a
// clean answer, "?" and the bytes for anything else.
std::string Classify(const Seen& s, const Bytes& clean) {
    // The tests are ordered: an empty line is settled first, because the later steps index into
    // the bytes and read first_byte. Apart from late, every fault that leaves bytes must start on
    // time, so two faults on one answer usually end at "?" and do not pass for one of them.
    const auto ms = [](Duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d);
    };
    if (s.bytes.empty()) {
        return s.hang_up ? "hangup" : "silent";
    }
    // An undisturbed answer starts 1 ms after the command. A late fault adds its amount to that,
    // so a first byte at 313 ms reads as late:312.
    const bool on_time = s.first_byte == Duration(1ms) && !s.hang_up;
    if (s.bytes == clean && !s.hang_up) {
        return on_time ? "" : "late:" + std::to_string(ms(*s.first_byte - 1ms).count());
    }
    if (on_time && s.bytes == kInjectedStatus) {
        return "status:EF00";
    }
    // A strict prefix of the clean answer. A cut after 0 bytes cannot be told from silence and
    // would already have been reported as silent.
    if (on_time && s.bytes.size() < clean.size() &&
        std::equal(s.bytes.begin(), s.bytes.end(), clean.begin())) {
        return "cut:" + std::to_string(s.bytes.size());
    }
    // Taking the smaller size first keeps the unsigned subtraction from wrapping: 5 bytes against
    // a clean 7 give 0, not a huge number. With 10 against 7 the extra is 3, and the clean answer
    // has to follow those 3 bytes unchanged.
    const std::size_t extra = s.bytes.size() - std::min(s.bytes.size(), clean.size());
    if (on_time && extra > 0 && std::equal(clean.begin(), clean.end(), s.bytes.begin() + extra) &&
        std::count(s.bytes.begin(), s.bytes.begin() + extra, 0x02) == 0) {
        return "noise:" + std::to_string(extra);
    }
    if (on_time && s.bytes.size() == clean.size()) {
        // The wrong BCC is the right one with all bits inverted, and it sits just before the
        // closing 03. Inverting it back and comparing the whole frame also proves that no other
        // byte was touched: 02 00 02 00 00 FF 03 turns into the clean 02 00 02 00 00 00 03.
        Bytes repaired = s.bytes;
        repaired[repaired.size() - 2] ^= 0xFF;
        if (repaired == clean) {
            return "bcc";
        }
    }
    return "? " + Describe(s);
}

// ---- Repeatability ----------------------------------------------------------------------------

TEST(RandomFaultSequence, TheSeedDecidesEveryFaultAmountAndNoiseByte) {
    const RandomFaults settings = Settings(kEachKindAtATenth, 42);
    const Trace first = Drive(settings, 2000);
    const Trace again = Drive(settings, 2000);
    EXPECT_EQ(FirstDifference(first.seen, again.seen), "");
    EXPECT_EQ(FaultsOf(first), FaultsOf(again));

    RandomFaults other = settings;
    // Only the seed differs, so a run that still matched would mean the seed is not used.
    other.seed = 43;
    const Trace different = Drive(other, 2000);
    EXPECT_NE(FirstDifference(first.seen, different.seen), "");
    EXPECT_NE(FaultsOf(first), FaultsOf(different));

    // On one engine, setting the same seed again starts the same sequence over, whatever came
    // before: fixed noise faults (which move the engine's own noise generator) included.
    Engine engine(Unpaced());
    Time now{};
    Fault noise;
    noise.kind = Kind::kNoise;
    noise.amount = 5;
    engine.SetFault(noise);
    Send(engine, now, Nth(0).command);
    ASSERT_TRUE(engine.SetRandomFaults(settings));
    // The clock runs on between the two runs while the command cycle starts again at 0. Equal
    // results therefore also show that the draws do not depend on the time.
    const Trace head = Drive(engine, 500, now);
    ASSERT_TRUE(engine.SetRandomFaults(settings));
    const Trace replay = Drive(engine, 500, now);
    EXPECT_EQ(FirstDifference(head.seen, replay.seen), "");
    // The engine with a past must also match the fresh engine of the first run, over the 500
    // commands they have in common.
    EXPECT_EQ(
        FirstDifference(head.seen, std::vector<Seen>(first.seen.begin(), first.seen.begin() + 500)),
        "");
}

TEST(RandomFaultSequence, AKindDrawsTheSameCommandsWhateverTheOtherKindsDo) {
    // Every command takes the same draws, so adding a kind does not move the others.
    const Trace late_only = Drive(Settings("late=0.05", 9), 3000);
    // The bare 0.1 puts one fault of a listed kind on a command, and late is left out of that list
    // on purpose. With late in it, the second run would have late faults the first lacks, and the
    // comparison below would fail.
    const Trace with_others =
        Drive(Settings("late=0.05,bcc=0.2,0.1", 9, "silent,cut,noise,bcc,status,hangup"), 3000);
    std::size_t late = 0;
    for (std::size_t i = 0; i < late_only.records.size(); ++i) {
        const std::string a = FaultsOf(late_only.records[i]);
        if (!a.empty()) {
            ++late;
        }
        const std::string b = FaultsOf(with_others.records[i]);
        // The late fault of the first run, amount and all, is in the second; and no other.
        const bool b_late = b.find("late:") != std::string::npos;
        EXPECT_EQ(!a.empty(), b_late) << i << ": " << a << " / " << b;
        if (!a.empty() && b_late) {
            EXPECT_NE(b.find(a), std::string::npos) << i << ": " << a << " / " << b;
        }
    }
    // 3000 commands at 0.05 give about 150 late faults. The bound makes sure the loop compared
    // real faults and not just empty texts.
    EXPECT_GT(late, 100u);
}

// ---- Probabilities 0 and 1 --------------------------------------------------------------------

struct CertainCase {
    const char* what;
    const char* spec;
    const char* kinds;
    // Every command gets exactly these kinds ("" none); "one" exactly one of any kind.
    const char* every_command;
};
// GoogleTest finds this overload by argument lookup and prints the case by name in failure
// messages, not as raw bytes.
void PrintTo(const CertainCase& c, std::ostream* os) {
    *os << c.what;
}

class RandomFaultsCertain : public ::testing::TestWithParam<CertainCase> {};

// 700 commands give each of the seven kinds about 100 turns when one fault is chosen at random, so
// a kind that never comes up points to the choice and not to chance.
TEST_P(RandomFaultsCertain, EveryCommandOrNone) {
    const CertainCase& c = GetParam();
    const std::size_t commands = 700;
    Engine engine(Unpaced());
    ASSERT_TRUE(engine.SetRandomFaults(Settings(c.spec, 5, c.kinds)));
    Time now{};
    const Trace run = Drive(engine, commands, now);
    std::map<std::string, int> kinds_seen;
    for (std::size_t i = 0; i < commands; ++i) {
        SCOPED_TRACE(i);
        // Without amounts, since the expected texts name kinds only and the amounts are random.
        const std::string text = FaultsOf(run.records[i], false);
        if (std::string(c.every_command) == "one") {
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.find(' '), std::string::npos) << text;
            ++kinds_seen[text];
        } else {
            EXPECT_EQ(text, c.every_command);
        }
        // A lone fault reads off the line as what the engine says it was.
        if (text.find(' ') == std::string::npos) {
            // An empty text has no blank either, so commands without a fault come here too and
            // must read as clean.
            EXPECT_EQ(Classify(run.seen[i], Nth(i).answer), FaultsOf(run.records[i]));
        }
    }
    const varnok::sim::ModuleState module = engine.Module();
    const bool none = std::string(c.every_command).empty();
    // This counts commands and not faults: with every kind at 1 it is 700, although 4900 faults
    // were recorded.
    EXPECT_EQ(module.random_fault_commands, none ? 0u : commands);
    EXPECT_EQ(engine.RandomFaultLog().empty(), none);
    if (std::string(c.every_command) == "one") {
        EXPECT_EQ(kinds_seen.size(), kKinds) << "every kind comes up";
    }
}

// With probabilities of 0 and 1 only, the seed has no say in which kinds come, except in the row
// where a bare 1 picks among all of them. The last row also fixes the order in which a record
// lists its kinds.
INSTANTIATE_TEST_SUITE_P(
    Specs, RandomFaultsCertain,
    ::testing::Values(
        CertainCase{"P 0", "0", "", ""},
        CertainCase{"every kind at 0", "silent=0,late=0,cut=0,noise=0,bcc=0,status=0,hangup=0", "",
                    ""},
        CertainCase{"P 1: one fault on each command", "1", "", "one"},
        CertainCase{"P 1 among bcc alone", "1", "bcc", "bcc"},
        CertainCase{"silent 1", "silent=1", "", "silent"},
        CertainCase{"late 1", "late=1", "", "late"}, CertainCase{"cut 1", "cut=1", "", "cut"},
        CertainCase{"noise 1", "noise=1", "", "noise"}, CertainCase{"bcc 1", "bcc=1", "", "bcc"},
        CertainCase{"status 1", "status=1", "", "status"},
        CertainCase{"hangup 1", "hangup=1", "", "hangup"},
        CertainCase{"every kind at 1", "silent=1,late=1,cut=1,noise=1,bcc=1,status=1,hangup=1", "",
                    "silent late cut noise bcc status hangup"}),
    CaseName<CertainCase>);

// ---- On the line as the fixed faults ----------------------------------------------------------

class RandomFaultsAsFixed : public ::testing::TestWithParam<const char*> {};

TEST_P(RandomFaultsAsFixed, SameLineAsTheFixedFaultsTheRecordsName) {
    // Each command's recorded faults, set as one-shot fixed faults on a second engine, give
    // the same line: bytes, timing, hang-up. Noise bytes come from different generators, so
    // only their number is compared (and that none is STX).
    const std::size_t commands = 400;
    Engine random_engine(Unpaced());
    ASSERT_TRUE(random_engine.SetRandomFaults(Settings(GetParam(), 11)));
    Engine fixed_engine(Unpaced());
    Time random_now{};
    Time fixed_now{};
    std::size_t faulted = 0;
    std::array<std::uint64_t, kKinds> tally{};
    for (std::size_t i = 0; i < commands; ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t before = random_engine.Module().random_fault_commands;
        Seen random_seen = Send(random_engine, random_now, Nth(i).command);
        std::size_t noise = 0;
        if (random_engine.Module().random_fault_commands != before) {
            ++faulted;
            const RandomFaultRecord& record = random_engine.RandomFaultLog().back();
            // A record carries the number of its command counted from 1, which right after the
            // command equals the engine's own count.
            EXPECT_EQ(record.command, random_engine.Module().commands);
            EXPECT_EQ(Show(record.frame), Show(Nth(i).command));
            for (const Fault& f : record.faults) {
                // Set before the same command goes to the second engine. Each fault is used up by
                // that one command, so nothing carries over into the next round.
                fixed_engine.SetFault(f);
                ++tally[static_cast<std::size_t>(f.kind)];
                if (f.kind == Kind::kNoise) {
                    noise = f.amount;
                }
            }
        }
        Seen fixed_seen = Send(fixed_engine, fixed_now, Nth(i).command);
        // Combined with other kinds, an answer may have fewer bytes than the noise amount, and
        // begin() + noise would then run past the end. In that case nothing is removed and the
        // lines are compared whole.
        if (noise > 0 && random_seen.bytes.size() >= noise && fixed_seen.bytes.size() >= noise) {
            for (Seen* s : {&random_seen, &fixed_seen}) {
                EXPECT_EQ(std::count(s->bytes.begin(), s->bytes.begin() + noise, 0x02), 0);
                s->bytes.erase(s->bytes.begin(), s->bytes.begin() + noise);
            }
        }
        // Compared as text so that a failure shows both lines; the text holds bytes, time and
        // hang-up, the time to the microsecond.
        EXPECT_EQ(Describe(random_seen), Describe(fixed_seen));
    }
    const varnok::sim::ModuleState module = random_engine.Module();
    EXPECT_EQ(module.random_fault_commands, faulted);
    for (std::size_t k = 0; k < kKinds; ++k) {
        EXPECT_EQ(module.random_faults[k], tally[k]) << k;
    }
    // Two engines without any fault would agree as well, so the test means something only if
    // faults did occur.
    EXPECT_GT(faulted, 0u);
}

// In the combined row a command stays clean with probability 0.8 * 0.7^5 * 0.8, about 11%, so most
// of the 400 commands carry faults and many carry several.
INSTANTIATE_TEST_SUITE_P(Kinds, RandomFaultsAsFixed,
                         ::testing::Values("silent=1", "late=1", "cut=1", "noise=1", "bcc=1",
                                           "status=1", "hangup=1",
                                           // Kinds combining on one answer.
                                           "silent=0.2,late=0.3,cut=0.3,noise=0.3,bcc=0.3,"
                                           "status=0.3,hangup=0.2"));

// ---- Counts and frequencies -------------------------------------------------------------------

std::size_t KindIndex(const std::string& fault_text) {
    // "late:150" is looked up as "late". A text without a colon, such as "bcc", is taken whole
    // because find returns npos. An unknown name fails the test but still returns 0, so the
    // caller's array index stays in range.
    const std::string name = fault_text.substr(0, fault_text.find(':'));
    for (std::size_t k = 0; k < kKinds; ++k) {
        if (FaultKindName(static_cast<Kind>(k)) == name) {
            return k;
        }
    }
    ADD_FAILURE() << "no kind in \"" << fault_text << "\"";
    return 0;
}

// Within five standard deviations of a binomial count's expected value.
void ExpectNearBinomial(std::uint64_t observed, std::size_t trials, double p, const char* what) {
    // The variance is n * p * (1 - p). For 7000 trials at 0.35 that means 2450 expected, a
    // deviation of about 40 and so a tolerance of about 200. At p = 0 the tolerance is 0 as well
    // and the count must be exactly 0.
    const double expected = static_cast<double>(trials) * p;
    EXPECT_NEAR(static_cast<double>(observed), expected, 5 * std::sqrt(expected * (1 - p))) << what;
}

// A bare 0.35 without a list of kinds is shared evenly by all seven, so each should come up on 5%
// of the commands, about 350 of the 7000.
TEST(RandomFaultCounts, OneFaultACommandMatchesTheLineCommandByCommand) {
    // One kind at a time, so that the line alone tells which fault each answer got. Non-default
    // ranges for the late and noise amounts.
    RandomFaultText text;
    text.spec = "0.35";
    text.seed = "2024";
    text.late_min = "100";
    text.late_max = "200";
    text.noise_max = "3";
    const auto settings = varnok::sim::ParseRandomFaults(text);
    ASSERT_TRUE(settings);
    Engine engine(Unpaced());
    ASSERT_TRUE(engine.SetRandomFaults(*settings));
    Time now{};
    const std::size_t commands = 7000;
    const Trace run = Drive(engine, commands, now);

    std::array<std::uint64_t, kKinds> from_line{};
    std::uint64_t faulted = 0;
    std::map<std::string, int> amounts;  // "late:150", "cut:6 of 7", ...
    for (std::size_t i = 0; i < commands; ++i) {
        const std::string shown = Classify(run.seen[i], Nth(i).answer);
        // This has to be an ASSERT: past it, a fault seen on the line guarantees that the command
        // has a record, and the code below dereferences that record without a check.
        ASSERT_EQ(shown, FaultsOf(run.records[i])) << "command " << i;
        if (shown.empty()) {
            continue;
        }
        ++faulted;
        ++from_line[KindIndex(shown)];
        const std::size_t kind = KindIndex(shown);
        const std::uint32_t amount = run.records[i]->faults.front().amount;
        if (kind == static_cast<std::size_t>(Kind::kLateAnswer)) {
            EXPECT_GE(amount, 100u);
            EXPECT_LE(amount, 200u);
        } else if (kind == static_cast<std::size_t>(Kind::kNoise)) {
            ++amounts[shown];
        } else if (kind == static_cast<std::size_t>(Kind::kCutOff)) {
            // No lower bound is needed here, as a cut after 0 bytes would have read as silent and
            // failed the comparison above.
            EXPECT_LE(amount, Nth(i).answer.size() - 1);
            ++amounts[shown + " of " + std::to_string(Nth(i).answer.size())];
        }
    }
    const varnok::sim::ModuleState module = engine.Module();
    EXPECT_EQ(module.random_fault_commands, faulted);
    for (std::size_t k = 0; k < kKinds; ++k) {
        EXPECT_EQ(module.random_faults[k], from_line[k]) << k;
        ExpectNearBinomial(from_line[k], commands, 0.35 / kKinds, "one kind");
    }
    ExpectNearBinomial(faulted, commands, 0.35, "commands with a fault");
    // Amounts cover their whole ranges: 1 to 3 noise bytes, a 7-byte answer cut after 1 to 6.
    for (const char* amount : {"noise:1", "noise:2", "noise:3", "cut:1 of 7", "cut:6 of 7"}) {
        // operator[] adds a missing key with 0, so an amount that never came fails the check
        // cleanly. The smallest group, one cut length of the 7-byte answer, is expected about 19
        // times.
        EXPECT_GT(amounts[amount], 0) << amount;
    }
    EXPECT_EQ(amounts.count("noise:4"), 0u);
}

TEST(RandomFaultCounts, EachKindOnItsOwnNearItsProbability) {
    // Indexed by Kind, so the values must be in enumerator order and agree with the spec text
    // below.
    const double p[kKinds] = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07};
    const RandomFaults settings =
        Settings("silent=0.01,late=0.02,cut=0.03,noise=0.04,bcc=0.05,status=0.06,hangup=0.07", 77);
    Engine engine(Unpaced());
    ASSERT_TRUE(engine.SetRandomFaults(settings));
    Time now{};
    const std::size_t commands = 20000;
    const Trace run = Drive(engine, commands, now);

    std::array<std::uint64_t, kKinds> tally{};
    std::uint64_t faulted = 0;
    std::uint64_t combined = 0;
    double late_sum = 0;
    std::uint32_t late_low = 0xFFFFFFFF;
    std::uint32_t late_high = 0;
    std::set<std::uint32_t> noise;
    for (std::size_t i = 0; i < commands; ++i) {
        if (!run.records[i]) {
            continue;
        }
        ++faulted;
        combined += run.records[i]->faults.size() > 1 ? 1 : 0;
        // The status has to be known before any cut is checked, and a record lists the cut ahead
        // of the status. Hence one pass to look for it and a second one to do the checks.
        bool status = false;
        for (const Fault& f : run.records[i]->faults) {
            status = status || f.kind == Kind::kErrorStatus;
        }
        for (const Fault& f : run.records[i]->faults) {
            ++tally[static_cast<std::size_t>(f.kind)];
            if (f.kind == Kind::kLateAnswer) {
                late_sum += f.amount;
                late_low = std::min(late_low, f.amount);
                late_high = std::max(late_high, f.amount);
            } else if (f.kind == Kind::kNoise) {
                noise.insert(f.amount);
            } else if (f.kind == Kind::kCutOff) {
                // Cut from the answer as it went out: the error status's when that came too.
                const std::size_t length = status ? kInjectedStatus.size() : Nth(i).answer.size();
                EXPECT_GE(f.amount, 1u);
                EXPECT_LE(f.amount, length - 1);
            }
        }
    }
    const varnok::sim::ModuleState module = engine.Module();
    EXPECT_EQ(module.random_fault_commands, faulted);
    // The kinds are independent, so the chance of no fault is the product of all 1 - p, about
    // 0.750. That leaves roughly 4990 of the 20000 commands with a fault.
    double none = 1;
    double exactly_one = 0;
    for (std::size_t k = 0; k < kKinds; ++k) {
        EXPECT_EQ(module.random_faults[k], tally[k]) << k;
        ExpectNearBinomial(tally[k], commands, p[k], FaultKindName(static_cast<Kind>(k)).data());
        none *= 1 - p[k];
        // Dividing by 1 - p[k] takes the miss of this kind out of the product and p[k] puts its
        // hit in; the product is multiplied in after the loop. The sum is about 0.295, so exactly
        // one fault has probability 0.221 and two or more 0.028. A p of 1 would divide by zero
        // here.
        exactly_one += p[k] / (1 - p[k]);
    }
    exactly_one *= none;
    ExpectNearBinomial(faulted, commands, 1 - none, "commands with a fault");
    ExpectNearBinomial(combined, commands, 1 - none - exactly_one, "commands with two or more");
    // Late by 1 to 1400 ms, about evenly; 1 to 8 noise bytes.
    const double late_count = static_cast<double>(tally[1]);
    EXPECT_GE(late_low, 1u);
    EXPECT_LE(late_high, 1400u);
    EXPECT_LT(late_low, 100u);
    EXPECT_GT(late_high, 1300u);
    // Even values from 1 to 1400 have mean 700.5 and standard deviation 1400 / sqrt(12), about
    // 404. The mean of some 400 draws varies by about 20, so the tolerance is near 100.
    EXPECT_NEAR(late_sum / late_count, 700.5, 5 * 404.0 / std::sqrt(late_count));
    // Equality of the sets checks both directions: no amount outside 1 to 8, and none inside that
    // never came.
    EXPECT_EQ(noise, (std::set<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// ---- Fixed faults on top ----------------------------------------------------------------------

TEST(RandomFaultsWithFixed, FixedFaultsComeOnTopAndTheirAmountWins) {
    Engine engine(Unpaced());
    // Both kinds at 1, so every command has a random cut and a random wrong BCC for the fixed
    // faults to meet.
    ASSERT_TRUE(engine.SetRandomFaults(Settings("bcc=1,cut=1", 3)));
    Time now{};
    Fault status;
    status.kind = Kind::kErrorStatus;
    status.status = 0x6A82;
    engine.SetFault(status);  // one-shot
    Fault cut;
    cut.kind = Kind::kCutOff;
    cut.amount = 6;
    // Unlike the status, this cut stays for the commands after the next one, until ClearFaults.
    cut.persistent = true;
    engine.SetFault(cut);
    // 02 00 02 6A 82 E8 03 with the BCC turned, cut after 6.
    EXPECT_EQ(Show(Send(engine, now, Nth(1).command).bytes), Show(H("02 00 02 6A 82 17")));
    // The record holds the cut amount that was really used, the fixed 6, and leaves out the status
    // because that was not a random fault.
    EXPECT_EQ(FaultsOf(engine.RandomFaultLog().back()), "cut:6 bcc");
    // The one-shot status is gone and the normal 00 00 is back, while the persistent cut still
    // takes off the closing 03. The BCC 00 shows inverted as FF.
    EXPECT_EQ(Show(Send(engine, now, Nth(1).command).bytes), Show(H("02 00 02 00 00 FF")));

    // Without the fixed faults the random ones go on, with their own cut.
    engine.ClearFaults();
    const Seen seen = Send(engine, now, Nth(0).command);
    const RandomFaultRecord& record = engine.RandomFaultLog().back();
    ASSERT_EQ(record.faults.size(), 2u);
    EXPECT_EQ(seen.bytes.size(), record.faults[0].amount);
    // The BCC is byte 38 of this 39-byte answer, so the bytes match the clean answer only if the
    // cut comes after at most 37. Another seed may cut after 38 and let the inverted BCC show.
    EXPECT_TRUE(std::equal(seen.bytes.begin(), seen.bytes.end(), Nth(0).answer.begin()));
    EXPECT_EQ(engine.Module().random_fault_commands, 3u);

    // Ended: a clean line, the counts kept.
    ASSERT_TRUE(engine.SetRandomFaults(RandomFaults{}));
    EXPECT_EQ(Show(Send(engine, now, Nth(0).command).bytes), Show(Nth(0).answer));
    EXPECT_EQ(engine.Module().random_fault_commands, 3u);
    EXPECT_EQ(engine.Module().random_faults[static_cast<std::size_t>(Kind::kWrongBcc)], 3u);
}

TEST(RandomFaultsWithFixed, ASearchAnswerGetsTheFaultsOfItsCommandWhenItComes) {
    varnok::sim::EngineOptions options = Unpaced();
    // With no card in the field the search below has nothing to answer yet and stays open.
    options.field_card.reset();
    // Here the settings go in through the engine options, the other way in besides
    // SetRandomFaults.
    options.random_faults = Settings("status=1", 8);
    options.random_faults.status = 0x6A82;
    Engine engine(options);
    engine.Receive(H("02 00 04 32 24 FF FF 16 03"), 0ms);  // search until a card comes
    EXPECT_EQ(engine.Module().random_fault_commands, 0u) << "nothing answered yet";
    ASSERT_TRUE(engine.PlaceCard(varnok::sim::MifareClassic1K(), 500ms));
    // The answer is due 1 ms after the card arrives, not after the command, and it carries the
    // status set above with its BCC 6A ^ 82 = E8.
    EXPECT_EQ(Show(engine.Transmit(501ms).bytes), Show(H("02 00 02 6A 82 E8 03")));
    ASSERT_EQ(engine.RandomFaultLog().size(), 1u);
    EXPECT_EQ(engine.RandomFaultLog().back().command, 1u);

    // A search ended by the next command never answers: its faults count nothing.
    engine.RemoveCard(1s);
    // The second command of this engine. The card was taken away first, since otherwise the search
    // would be answered at once.
    engine.Receive(H("02 00 04 32 24 FF FF 16 03"), 1s);
    Time now = 2s;
    Send(engine, now, Nth(1).command);
    // Three commands were received but only the first search and this last command were answered,
    // so the count is 2 while the newest record names command 3.
    EXPECT_EQ(engine.Module().random_fault_commands, 2u);
    EXPECT_EQ(engine.RandomFaultLog().back().command, 3u);
}

// ---- Settings ---------------------------------------------------------------------------------

TEST(RandomFaultSettings, FromText) {
    struct Case {
        RandomFaultText text;
        const char* settings;  // as RandomFaultsText writes them
    };
    // The expected texts are a normal form: 1e-3 becomes 0.001, kinds come out in their own order
    // whatever the input order, hex digits are upper case, a list naming all seven kinds is
    // dropped because it changes nothing, and settings that can never fault are just "off". Equal
    // late limits are allowed and fix the amount.
    const Case cases[] = {
        {Text("0.0025", {{"seed", "42"}}),
         "0.0025 seed 42 late-min 1 late-max 1400 noise-max 8 status EF00"},
        {Text("1e-3", {{"seed", "0"}}),
         "0.001 seed 0 late-min 1 late-max 1400 noise-max 8 status EF00"},
        {Text("late=0.01,cut=0.002", {{"seed", "1"}}),
         "late=0.01,cut=0.002 seed 1 late-min 1 late-max 1400 noise-max 8 status EF00"},
        {Text("hangup=1,bcc=0.5,0.25", {{"kinds", "late,hangup"},
                                        {"seed", "18446744073709551615"},
                                        {"late-min", "5"},
                                        {"late-max", "5"},
                                        {"noise-max", "1000"},
                                        {"status", "6a82"}}),
         "bcc=0.5,hangup=1,0.25 kinds late,hangup seed 18446744073709551615 late-min 5 late-max 5 "
         "noise-max 1000 status 6A82"},
        {Text("1", {{"kinds", "hangup,silent,late,cut,noise,bcc,status"}, {"seed", "2"}}),
         "1 seed 2 late-min 1 late-max 1400 noise-max 8 status EF00"},
        {Text("0", {{"seed", "3"}}), "off"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto faults = varnok::sim::ParseRandomFaults(c.text, &error);
        ASSERT_TRUE(faults) << c.text.spec << ": " << error;
        EXPECT_EQ(varnok::sim::RandomFaultsText(*faults), c.settings);
    }
    // Without a seed, one from the clock.
    const std::uint64_t before = varnok::sim::SeedFromClock();
    const auto faults = varnok::sim::ParseRandomFaults(Text("0.5"));
    const std::uint64_t after = varnok::sim::SeedFromClock();
    ASSERT_TRUE(faults);
    EXPECT_GE(faults->seed, before);
    EXPECT_LE(faults->seed, after);
}

struct RefusedCase {
    const char* what;
    RandomFaultText text;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.what;
}

// Each row spoils one thing and leaves the rest valid, so the refusal can only come from that. The
// table is built during static initialisation and has to stand above the INSTANTIATE that reads
// it; a wrong field name in a row would throw before any test runs.
const RefusedCase kRefused[] = {
    {"no spec", Text("")},
    {"P above 1", Text("1.5")},
    {"P below 0", Text("-0.1")},
    {"P not a number", Text("often")},
    {"P with a tail", Text("0.5x")},
    {"P as a fraction", Text("1/400")},
    {"NaN", Text("nan")},
    {"infinity", Text("inf")},
    {"kind without P", Text("late=")},
    {"kind at 2", Text("late=2")},
    {"unknown kind", Text("wobble=0.1")},
    {"kind given twice", Text("late=0.1,late=0.2")},
    {"empty item", Text("late=0.1,")},
    {"two bare P", Text("0.1,0.2")},
    {"blank inside", Text("late = 0.1")},
    {"kinds without a bare P", Text("late=0.1", {{"kinds", "late"}})},
    {"unknown kind in kinds", Text("0.1", {{"kinds", "late,wobble"}})},
    {"kind twice in kinds", Text("0.1", {{"kinds", "bcc,bcc"}})},
    {"empty item in kinds", Text("0.1", {{"kinds", "bcc,"}})},
    {"seed not a number", Text("0.1", {{"seed", "x"}})},
    {"negative seed", Text("0.1", {{"seed", "-1"}})},
    {"seed beyond 64 bits", Text("0.1", {{"seed", "18446744073709551616"}})},
    {"late-min 0", Text("0.1", {{"late-min", "0"}})},
    {"late-max beyond 600000", Text("0.1", {{"late-max", "600001"}})},
    {"late-min above the default late-max", Text("0.1", {{"late-min", "2000"}})},
    {"late-max not a number", Text("0.1", {{"late-max", "1s"}})},
    {"noise-max 0", Text("0.1", {{"noise-max", "0"}})},
    {"noise-max beyond 1000", Text("0.1", {{"noise-max", "1001"}})},
    {"status of one byte", Text("0.1", {{"status", "EF"}})},
    {"status not hex", Text("0.1", {{"status", "ZZZZ"}})},
    {"status of three bytes", Text("0.1", {{"status", "EF0000"}})},
};

class RandomFaultRefused : public ::testing::TestWithParam<RefusedCase> {};

// A refusal must also fill in the error text, which is what the user gets to see.
TEST_P(RandomFaultRefused, WithAReason) {
    std::string error;
    EXPECT_FALSE(varnok::sim::ParseRandomFaults(GetParam().text, &error));
    EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(Text, RandomFaultRefused, ::testing::ValuesIn(kRefused),
                         CaseName<RefusedCase>);

TEST(RandomFaultSettings, TheEngineRefusesWhatIsOutOfRangeAndKeepsWhatItHad) {
    // Has both a kind with its own P and a bare P, so taking away all kinds of the bare P leaves a
    // fault with nothing to choose from.
    const RandomFaults good = Settings("late=0.5,0.1", 12, "bcc");
    std::vector<std::pair<const char*, RandomFaults>> bad;
    // Changes a fresh copy of the good settings each time, so every entry differs from them only
    // by its own change.
    auto with = [&](const char* what, auto change) {
        RandomFaults f = good;
        change(f);
        bad.emplace_back(what, f);
    };
    // NaN compares false with everything, so a check written as "below 0 or above 1" would let it
    // through.
    with("NaN", [](RandomFaults& f) { f.each_kind[3] = std::nan(""); });
    with("below 0", [](RandomFaults& f) { f.each_kind[0] = -0.5; });
    with("above 1", [](RandomFaults& f) { f.each_kind[6] = 1.01; });
    with("one fault above 1", [](RandomFaults& f) { f.one_fault = 2; });
    with("one fault of no kind", [](RandomFaults& f) { f.one_fault_kinds.fill(false); });
    with("late 0", [](RandomFaults& f) { f.late_min_ms = 0; });
    with("late range reversed", [](RandomFaults& f) { f.late_min_ms = 10, f.late_max_ms = 5; });
    with("late beyond 600000", [](RandomFaults& f) { f.late_max_ms = 600001; });
    with("no noise", [](RandomFaults& f) { f.noise_max = 0; });
    with("noise beyond 1000", [](RandomFaults& f) { f.noise_max = 1001; });

    Engine engine(Unpaced());
    ASSERT_TRUE(engine.SetRandomFaults(good));
    for (const auto& [what, faults] : bad) {
        std::string error;
        EXPECT_FALSE(varnok::sim::CheckRandomFaults(faults, &error)) << what;
        EXPECT_FALSE(error.empty()) << what;
        EXPECT_FALSE(engine.SetRandomFaults(faults)) << what;
        // The engine takes settings whole or not at all: after each refusal the earlier ones are
        // still in force.
        EXPECT_EQ(RandomFaultsText(engine.RandomFaultSettings()), RandomFaultsText(good)) << what;
    }
    // Engine options that would be refused mean no random faults.
    varnok::sim::EngineOptions options = Unpaced();
    // The first entry, the one with NaN. A constructor has no result to refuse with, so the engine
    // starts without random faults and answers cleanly.
    options.random_faults = bad.front().second;
    Engine without(options);
    EXPECT_FALSE(without.RandomFaultSettings().Active());
    Time now{};
    EXPECT_EQ(Show(Send(without, now, Nth(0).command).bytes), Show(Nth(0).answer));
}

}  // namespace
