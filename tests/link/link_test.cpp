// The driver core on a real serial line: every command against the emulator over a
// pseudo-terminal, each line fault, and several modules driven at once from several threads.
//
//   test --> Module --> LineTransport --> SerialLine --> /dev/pts/N <-- PtyServer (own thread)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hex_text.h"
#include "varnok_core.h"
#include "varnok_link.h"
#include "varnok_sim.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using varnok::Error;
using varnok::hextext::H;
using varnok::hextext::Show;
using varnok::sim::Fault;

Bytes ToBytes(std::span<const std::uint8_t> bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const Bytes kFactoryKey = H("FF FF FF FF FF FF");

// One emulator on a pseudo-terminal and the core on a line to it.
struct Bench {
    explicit Bench(varnok::sim::EngineOptions engine = {}, varnok::Deadlines deadlines = {}) {
        varnok::sim::ServerOptions options;
        options.engine = std::move(engine);
        server = std::make_unique<varnok::sim::PtyServer>(options);
        std::string error;
        started = server->Start(&error);
        EXPECT_TRUE(started) << error;
        if (started) {
            Connect(deadlines);
        }
    }

    void Connect(varnok::Deadlines deadlines = {}) {
        varnok::OpenOptions how;
        how.rate = server->LineRate();
        varnok::OpenReport report;
        link = varnok::ModuleLink::Open(server->DevicePath(), how, &report, deadlines);
        ASSERT_NE(link, nullptr) << report.reason;
        EXPECT_EQ(report.rate, server->LineRate());
    }

    varnok::Module& module() { return link->module(); }

    std::unique_ptr<varnok::sim::PtyServer> server;
    std::unique_ptr<varnok::ModuleLink> link;
    bool started = false;
};

TEST(CoreOnLine, EveryCommandGivesTheModulesStatusAndFields) {
    Bench bench;
    ASSERT_TRUE(bench.started);
    varnok::Module& m = bench.module();

    // Module control.
    const auto version = m.GetVersion();
    ASSERT_TRUE(version.ok()) << varnok::ErrorText(version.error);
    EXPECT_EQ(version.status, 0x0000);
    EXPECT_EQ(version.value.Text(), "VARNOK-SIM V1.0");
    EXPECT_EQ(std::string(version.value.module_data.begin(), version.value.module_data.end()),
              "VNK-SIM-00000001");
    EXPECT_EQ(Show(ToBytes(m.LastCommand())), "02 00 02 31 11 20 03");
    EXPECT_TRUE(m.SetLineRate(3).ok());
    EXPECT_TRUE(m.Beep(100, 2).ok());
    EXPECT_TRUE(m.SetLeds(0xC0).ok());
    const varnok::sim::ModuleState state = bench.server->Module();
    EXPECT_EQ(state.leds, 0xC0);
    EXPECT_EQ(state.beep_time, 100);
    EXPECT_EQ(state.beep_count, 2);
    const varnok::Result bad_rate = m.SetLineRate(9);
    EXPECT_EQ(bad_rate.error, Error::kModule);
    EXPECT_EQ(bad_rate.status, 0xE005);

    // The field off: no card answers.
    ASSERT_TRUE(m.FieldOff().ok());
    const auto no_field = m.Activate(0);
    EXPECT_EQ(no_field.error, Error::kModule);
    EXPECT_EQ(no_field.status, 0xE202);
    ASSERT_TRUE(m.FieldOn().ok());

    // Contact slots.
    const auto t0 = m.PowerOn(varnok::kSam1);
    ASSERT_TRUE(t0.ok()) << varnok::ErrorText(t0.error);
    EXPECT_EQ(t0.value.Protocol(), 0);
    EXPECT_EQ(Show(ToBytes(t0.value.Atr())), "3B 6D 00 00 80 31 80 65 B0 89 40 01 F2 83 00 90 00");
    const auto t1 = m.PowerOn(varnok::kSam2);
    ASSERT_TRUE(t1.ok());
    EXPECT_EQ(t1.value.Protocol(), 1);
    EXPECT_EQ(Show(ToBytes(t1.value.Atr())),
              "3B DF 18 FF 81 F1 FE 43 00 3F 03 83 4D 49 46 41 52 45 20 50 6C 75 73 20 53 41 4D "
              "3B");
    const auto select = m.Transmit(varnok::kSam2, H("00 A4 00 00 02 3F 00 00"));
    ASSERT_TRUE(select.ok());
    EXPECT_EQ(Show(ToBytes(select.value.Bytes())), "6F 07 83 02 3F 00 82 01 38 90 00");
    const auto unknown = m.Transmit(varnok::kSam1, H("00 A4 00 00 02 12 34"));
    ASSERT_TRUE(unknown.ok());
    EXPECT_EQ(Show(ToBytes(unknown.value.Bytes())), "6A 82");
    ASSERT_TRUE(m.PowerOff(varnok::kSam1).ok());
    const auto unpowered = m.Transmit(varnok::kSam1, H("00 A4 00 00 02 3F 00"));
    EXPECT_EQ(unpowered.error, Error::kModule);
    EXPECT_EQ(unpowered.status, 0xE102);

    // An APDU too long for a frame goes nowhere.
    bench.server->ClearReceivedFrames();
    const Bytes too_long(265, 0x00);
    EXPECT_EQ(m.Transmit(varnok::kSam2, too_long).error, Error::kArgument);
    EXPECT_TRUE(bench.server->ReceivedFrames().empty());

    // Contactless activation and Mifare Classic.
    const auto card = m.Activate(0);
    ASSERT_TRUE(card.ok());
    EXPECT_EQ(card.value.type, 0x1A);
    EXPECT_EQ(Show(ToBytes(card.value.Uid())), "A1 B2 C3 D4");
    EXPECT_TRUE(card.value.has_extra);
    EXPECT_EQ(Show(ToBytes(card.value.Extra())), "00 04 08");
    const auto uid = std::span<const std::uint8_t, 4>(card.value.uid.data(), 4);
    const auto key = std::span<const std::uint8_t, 6>(kFactoryKey.data(), 6);
    ASSERT_TRUE(m.Authenticate(varnok::kKeyA, uid, key, 4).ok());
    const Bytes data = H("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF");
    ASSERT_TRUE(m.WriteBlock(4, std::span<const std::uint8_t, 16>(data.data(), 16)).ok());
    const auto block = m.ReadBlock(4);
    ASSERT_TRUE(block.ok());
    EXPECT_EQ(ToBytes(block.value), data);
    ASSERT_TRUE(m.SetValue(5, 100).ok());
    ASSERT_TRUE(m.OperateValue(varnok::kIncrement, 5, 5, 5).ok());
    ASSERT_TRUE(m.OperateValue(varnok::kDecrement, 5, 10, 6).ok());
    EXPECT_EQ(m.ReadValue(5).value, 105);
    const auto moved = m.ReadValue(6);
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved.value, 95);
    const auto outside = m.ReadBlock(8);
    EXPECT_EQ(outside.error, Error::kModule);
    EXPECT_EQ(outside.status, 0xE302);
    const Bytes wrong_key = H("00 00 00 00 00 00");
    const varnok::Result refused = m.Authenticate(
        varnok::kKeyA, uid, std::span<const std::uint8_t, 6>(wrong_key.data(), 6), 4);
    EXPECT_EQ(refused.error, Error::kModule);
    EXPECT_EQ(refused.status, 0xE301);
}

// After each fault the next command gets its own answer, never the faulty command's.
struct FaultCase {
    const char* what;
    Fault fault;
    Error error;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.what;
}

class LineFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LineFault, IsAClearErrorAndTheNextCommandGetsItsOwnAnswer) {
    const FaultCase& c = GetParam();
    varnok::Deadlines deadlines;
    deadlines.command = 300ms;
    Bench bench({}, deadlines);
    ASSERT_TRUE(bench.started);
    varnok::Module& m = bench.module();
    ASSERT_TRUE(m.Activate(0).ok());

    bench.server->SetFault(c.fault);
    const auto start = Clock::now();
    const auto faulty = m.GetVersion();
    EXPECT_EQ(faulty.error, c.error) << varnok::ErrorText(faulty.error);
    EXPECT_LT(MsSince(start), 2000.0);

    if (c.error == Error::kHangUp) {
        // The emulator serves a fresh terminal at the same path: open it again.
        for (int tries = 0; tries < 50 && bench.server->HangUps() == 0; ++tries) {
            std::this_thread::sleep_for(10ms);
        }
        bench.link.reset();
        bench.Connect(deadlines);
    }
    // A command whose answer is long and distinct from the version's.
    const auto select = bench.module().Transmit(varnok::kSam2, H("00 A4 00 00 02 3F 00"));
    EXPECT_EQ(select.error, Error::kModule) << "SAM2 is not powered: E1 02 expected";
    ASSERT_TRUE(bench.module().PowerOn(varnok::kSam2).ok());
    const auto answer = bench.module().Transmit(varnok::kSam2, H("00 A4 00 00 02 3F 00 00"));
    ASSERT_TRUE(answer.ok()) << varnok::ErrorText(answer.error);
    EXPECT_EQ(Show(ToBytes(answer.value.Bytes())), "6F 07 83 02 3F 00 82 01 38 90 00");
    const auto version = bench.module().GetVersion();
    ASSERT_TRUE(version.ok()) << varnok::ErrorText(version.error);
    EXPECT_EQ(version.value.Text(), "VARNOK-SIM V1.0");
}

Fault MakeFault(Fault::Kind kind, std::uint32_t amount = 0, std::uint16_t status = 0xEF00) {
    Fault fault;
    fault.kind = kind;
    fault.amount = amount;
    fault.status = status;
    return fault;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LineFault,
    ::testing::Values(
        FaultCase{"silent", MakeFault(Fault::Kind::kNoAnswer), Error::kNoAnswer},
        // Late past the deadline: dropped while the line settles before the next command.
        FaultCase{"late_past_the_deadline", MakeFault(Fault::Kind::kLateAnswer, 500),
                  Error::kNoAnswer},
        FaultCase{"late_within_the_deadline", MakeFault(Fault::Kind::kLateAnswer, 150),
                  Error::kNone},
        FaultCase{"cut_after_4", MakeFault(Fault::Kind::kCutOff, 4), Error::kCutOff},
        FaultCase{"cut_after_2", MakeFault(Fault::Kind::kCutOff, 2), Error::kCutOff},
        FaultCase{"noise", MakeFault(Fault::Kind::kNoise, 3), Error::kNoise},
        FaultCase{"wrong_bcc", MakeFault(Fault::Kind::kWrongBcc), Error::kBadBcc},
        FaultCase{"error_status", MakeFault(Fault::Kind::kErrorStatus, 0, 0xE303), Error::kModule},
        FaultCase{"hang_up", MakeFault(Fault::Kind::kHangUp), Error::kHangUp}),
    [](const auto& test) { return std::string(test.param.what); });

// ---- Answers that come late: never another command's ---------------------------------------

// SAM2's answer to SELECT of the master file (T=1): long and like no other answer.
const char* const kSam2Fci = "6F 07 83 02 3F 00 82 01 38 90 00";

Fault Late(std::uint32_t ms) {
    return MakeFault(Fault::Kind::kLateAnswer, ms);
}

// The default deadlines: 1 s for a block read, 5 s for a card command.
struct LateCase {
    const char* what;
    std::uint32_t late_ms;
    bool block_read;  // else an APDU to SAM2
    Error error;
};

void PrintTo(const LateCase& c, std::ostream* out) {
    *out << c.what;
}

class LateAnswer : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateAnswer, FailsOrCountsByItsDeadlineAndIsNeverTheNextCommands) {
    const LateCase& c = GetParam();
    Bench bench;
    ASSERT_TRUE(bench.started);
    varnok::Module& m = bench.module();
    const auto card = m.Activate(0);
    ASSERT_TRUE(card.ok());
    const auto uid = std::span<const std::uint8_t, 4>(card.value.uid.data(), 4);
    ASSERT_TRUE(m.Authenticate(varnok::kKeyA, uid,
                               std::span<const std::uint8_t, 6>(kFactoryKey.data(), 6), 4)
                    .ok());
    const Bytes block4 = H("B4 B4 B4 B4 B4 B4 B4 B4 B4 B4 B4 B4 B4 B4 B4 B4");
    const Bytes block5 = H("B5 B5 B5 B5 B5 B5 B5 B5 B5 B5 B5 B5 B5 B5 B5 B5");
    ASSERT_TRUE(m.WriteBlock(4, std::span<const std::uint8_t, 16>(block4.data(), 16)).ok());
    ASSERT_TRUE(m.WriteBlock(5, std::span<const std::uint8_t, 16>(block5.data(), 16)).ok());
    ASSERT_TRUE(m.PowerOn(varnok::kSam2).ok());

    bench.server->SetFault(Late(c.late_ms));
    const auto start = Clock::now();
    if (c.block_read) {
        const auto late = m.ReadBlock(4);
        EXPECT_EQ(late.error, c.error) << varnok::ErrorText(late.error);
        if (late.ok()) {
            EXPECT_EQ(ToBytes(late.value), block4);
        }
    } else {
        const auto late = m.Transmit(varnok::kSam2, H("00 A4 00 00 02 3F 00 00"));
        EXPECT_EQ(late.error, c.error) << varnok::ErrorText(late.error);
        if (late.ok()) {
            EXPECT_EQ(Show(ToBytes(late.value.Bytes())), kSam2Fci);
        }
        // Waited for until it came, or until the card commands' deadline.
        EXPECT_GE(MsSince(start), std::min(c.late_ms, 5000u) - 1.0);
    }
    // The next commands get their own answers, whatever the late one does meanwhile.
    const auto next = m.ReadBlock(5);
    ASSERT_TRUE(next.ok()) << varnok::ErrorText(next.error);
    EXPECT_EQ(ToBytes(next.value), block5);
    const auto apdu = m.Transmit(varnok::kSam2, H("00 A4 00 00 02 3F 00 00"));
    ASSERT_TRUE(apdu.ok()) << varnok::ErrorText(apdu.error);
    EXPECT_EQ(Show(ToBytes(apdu.value.Bytes())), kSam2Fci);
    EXPECT_EQ(m.GetVersion().value.Text(), "VARNOK-SIM V1.0");
}

INSTANTIATE_TEST_SUITE_P(
    Deadlines, LateAnswer,
    ::testing::Values(
        // Past the block read's 1 s: it failed, and its answer must not be block 5's.
        LateCase{"block_read_1600_ms_late", 1600, true, Error::kNoAnswer},
        LateCase{"block_read_900_ms_late", 900, true, Error::kNone},
        // A SAM that takes 3 s over a command (a key generation, a signature) is answered.
        LateCase{"sam_apdu_3000_ms_late", 3000, false, Error::kNone},
        // Past the card commands' 5 s: dropped while the line is brought back in step.
        LateCase{"sam_apdu_5600_ms_late", 5600, false, Error::kNoAnswer}),
    [](const auto& test) { return std::string(test.param.what); });

// A line opened while an earlier host's answer is still on its way (that host gone, or killed):
// the answer is dropped, and the first command gets its own.
TEST(LineInStep, AtOpenAnEarlierHostsLateAnswerIsDropped) {
    Bench bench;
    ASSERT_TRUE(bench.started);
    ASSERT_TRUE(bench.module().PowerOn(varnok::kSam2).ok());
    bench.link.reset();
    // The earlier host: a slow SAM command, then gone before its answer.
    bench.server->SetFault(Late(1500));
    {
        varnok::LineError error = varnok::LineError::kNone;
        auto raw = varnok::SerialLine::Open(bench.server->DevicePath().c_str(),
                                            bench.server->LineRate(), &error, nullptr);
        ASSERT_NE(raw, nullptr);
        // READ BINARY of 8 bytes.
        ASSERT_EQ(raw->Write(H("02 00 08 32 26 11 00 B0 00 00 08 BD 03")), varnok::LineError::kNone)
            << raw->ErrorText();
    }
    bench.Connect();
    const varnok::SyncReport& sync = bench.link->transport().last_sync();
    EXPECT_GE(sync.dropped, 9u) << "the late READ BINARY answer";
    EXPECT_EQ(sync.stray_versions, 0);
    // GET CHALLENGE: 4 bytes and 90 00, never the READ BINARY's 8.
    const auto challenge = bench.module().Transmit(varnok::kSam2, H("00 84 00 00 04"));
    ASSERT_TRUE(challenge.ok()) << varnok::ErrorText(challenge.error);
    EXPECT_EQ(challenge.value.length, 6u) << Show(ToBytes(challenge.value.Bytes()));
}

// An earlier host that asked for the version itself (a killed `info`, or a killed host's own
// bringing in step): its version answer comes first and ours right behind it; the line is in
// step only after ours.
TEST(LineInStep, AnEarlierHostsVersionAnswerIsNotTakenForOurs) {
    Bench bench;
    ASSERT_TRUE(bench.started);
    ASSERT_TRUE(bench.module().PowerOn(varnok::kSam2).ok());
    bench.link.reset();
    bench.server->SetFault(Late(800));
    {
        varnok::LineError error = varnok::LineError::kNone;
        auto raw = varnok::SerialLine::Open(bench.server->DevicePath().c_str(),
                                            bench.server->LineRate(), &error, nullptr);
        ASSERT_NE(raw, nullptr);
        ASSERT_EQ(raw->Write(varnok::kVersionRequest), varnok::LineError::kNone);
    }
    bench.Connect();
    EXPECT_EQ(bench.link->transport().last_sync().stray_versions, 1);
    // Taken one answer early, the line would give this APDU our version answer.
    const auto apdu = bench.module().Transmit(varnok::kSam2, H("00 A4 00 00 02 3F 00 00"));
    ASSERT_TRUE(apdu.ok()) << varnok::ErrorText(apdu.error);
    EXPECT_EQ(Show(ToBytes(apdu.value.Bytes())), kSam2Fci);
}

// The same in one process, with a module slow over every command: the version request that
// missed its deadline is answered first, the one that brings the line back in step 1.3 s later;
// the line is in step only after both.
TEST(LineInStep, OurOwnLateVersionAnswerIsNotTakenForTheNext) {
    Bench bench;
    ASSERT_TRUE(bench.started);
    varnok::Module& m = bench.module();
    ASSERT_TRUE(m.PowerOn(varnok::kSam2).ok());
    bench.server->ClearReceivedFrames();
    bench.server->SetProcessingTime(std::chrono::milliseconds(1300),
                                    std::chrono::milliseconds(1300));
    EXPECT_EQ(m.GetVersion().error, Error::kNoAnswer);
    const auto apdu = m.Transmit(varnok::kSam2, H("00 A4 00 00 02 3F 00 00"));
    bench.server->SetProcessingTime(std::chrono::milliseconds(1), std::chrono::milliseconds(20));
    ASSERT_TRUE(apdu.ok()) << varnok::ErrorText(apdu.error);
    EXPECT_EQ(Show(ToBytes(apdu.value.Bytes())), kSam2Fci);
    EXPECT_EQ(bench.link->transport().last_sync().stray_versions, 1);
    const auto frames = bench.server->ReceivedFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Show(frames[1].bytes), "02 00 02 31 11 20 03");
}

// A module that does not answer: the line stays out of step, and commands are not sent.
TEST(LineInStep, NoVersionAnswerWithinTheLimitSendsNothing) {
    Bench bench;
    ASSERT_TRUE(bench.started);
    varnok::LinkOptions options;
    options.sync_limit = std::chrono::milliseconds(400);
    bench.link->transport().set_options(options);
    bench.server->SetFault(MakeFault(Fault::Kind::kNoAnswer));
    EXPECT_EQ(bench.module().Beep(10, 1).error, Error::kNoAnswer);
    bench.server->SetFault({Fault::Kind::kNoAnswer, 0, 0xEF00, true});
    bench.server->ClearReceivedFrames();
    const auto start = Clock::now();
    const varnok::Result beep = bench.module().Beep(10, 1);
    EXPECT_EQ(beep.error, Error::kOutOfStep);
    EXPECT_GE(MsSince(start), 399.0);
    const auto frames = bench.server->ReceivedFrames();
    ASSERT_EQ(frames.size(), 1u) << "the version request, and not the beep";
    EXPECT_EQ(Show(frames[0].bytes), "02 00 02 31 11 20 03");
    // Once the module answers again, so does the line.
    bench.server->ClearFaults();
    EXPECT_TRUE(bench.module().Beep(10, 1).ok());
}

// ---- The module's rate --------------------------------------------------------------------------

TEST(ModuleRate, WithNoneGivenThePowerOnRateFirstThenTheOthers) {
    for (const std::uint32_t rate : {57600u, 115200u, 9600u}) {
        SCOPED_TRACE(rate);
        varnok::sim::ServerOptions options;
        options.engine.line_rate = rate;
        varnok::sim::PtyServer server(options);
        ASSERT_TRUE(server.Start());
        varnok::OpenReport report;
        const auto link = varnok::ModuleLink::Open(server.DevicePath(), {}, &report);
        ASSERT_NE(link, nullptr) << report.reason;
        EXPECT_EQ(report.rate, rate);
        EXPECT_EQ(link->line().rate(), rate);
        EXPECT_EQ(link->module().GetVersion().value.Text(), "VARNOK-SIM V1.0");
        // Only the version requests that found it went out at its rate.
        std::size_t versions = 0;
        for (const auto& frame : server.ReceivedFrames()) {
            versions += Show(frame.bytes) == "02 00 02 31 11 20 03" ? 1 : 0;
        }
        EXPECT_EQ(versions, 2u) << "the one that found it and GetVersion";
    }
}

TEST(ModuleRate, GivenAndNotAnsweringSaysWhichRateAnswers) {
    varnok::sim::ServerOptions options;
    options.engine.line_rate = 115200;
    varnok::sim::PtyServer server(options);
    ASSERT_TRUE(server.Start());
    varnok::OpenOptions how;
    how.rate = 57600;
    how.patient = false;
    varnok::OpenReport report;
    EXPECT_EQ(varnok::ModuleLink::Open(server.DevicePath(), how, &report), nullptr);
    EXPECT_EQ(report.error, Error::kOutOfStep);
    EXPECT_EQ(report.other_rate, 115200u);
    EXPECT_EQ(report.reason, server.DevicePath() +
                                 ": no module answers at 57600 bit/s; one answers at 115200 bit/s");

    server.Stop();
    varnok::sim::PtyServer silent(options);
    ASSERT_TRUE(silent.Start());
    silent.SetFault({Fault::Kind::kNoAnswer, 0, 0xEF00, true});
    EXPECT_EQ(varnok::ModuleLink::Open(silent.DevicePath(), how, &report), nullptr);
    EXPECT_EQ(report.other_rate, 0u);
    EXPECT_EQ(report.reason, silent.DevicePath() +
                                 ": no module answers at 57600 bit/s (nor at 115200, 38400, "
                                 "19200, 9600)");
}

// Several modules at once, one thread each: every answer is its own module's.
class ManyModules : public ::testing::TestWithParam<int> {};

TEST_P(ManyModules, RunAtOnceWithNoFrameCrossingOver) {
    const int count = GetParam();
    std::vector<std::unique_ptr<Bench>> benches;
    for (int i = 0; i < count; ++i) {
        varnok::sim::EngineOptions engine;
        engine.version_text = "MODULE-" + std::to_string(i);
        engine.line_rate = 115200;
        benches.push_back(std::make_unique<Bench>(engine));
        ASSERT_TRUE(benches.back()->started);
    }
    constexpr int kRounds = 60;
    std::atomic<int> wrong{0};
    std::atomic<int> late{0};
    std::atomic<int> damaged{0};
    std::vector<int> failed(static_cast<std::size_t>(count), 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            varnok::Module& m = benches[static_cast<std::size_t>(i)]->module();
            // A line that misses its timing on a loaded machine (a pause inside an answer, an
            // answer after the deadline) fails a command; an answer that reached the wrong line
            // or came damaged would show as wrong data or a broken frame.
            auto tally = [&](const varnok::Result& result) {
                failed[static_cast<std::size_t>(i)] += result.ok() ? 0 : 1;
                if (result.error == Error::kCutOff || result.error == Error::kNoAnswer) {
                    ++late;
                } else if (!result.ok()) {
                    ++damaged;
                }
                return result.ok();
            };
            const auto card = m.Activate(0);
            const Bytes key = kFactoryKey;
            if (!tally(card) ||
                !tally(m.Authenticate(varnok::kKeyA,
                                      std::span<const std::uint8_t, 4>(card.value.uid.data(), 4),
                                      std::span<const std::uint8_t, 6>(key.data(), 6), 4))) {
                return;
            }
            Bytes data(16, static_cast<std::uint8_t>(0x10 * (i + 1)));
            for (int round = 0; round < kRounds; ++round) {
                data[15] = static_cast<std::uint8_t>(round);
                if (!tally(m.WriteBlock(4, std::span<const std::uint8_t, 16>(data.data(), 16)))) {
                    continue;
                }
                const auto block = m.ReadBlock(4);
                const auto version = m.GetVersion();
                if (tally(block) && ToBytes(block.value) != data) {
                    ++wrong;
                }
                if (tally(version) && version.value.Text() != "MODULE-" + std::to_string(i)) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(damaged.load(), 0);
    // Timing misses are the machine's, not the driver's; still, nearly every command succeeds.
    EXPECT_LE(late.load(), count * (2 + 3 * kRounds) / 20);
    for (int i = 0; i < count; ++i) {
        // Each module saw its own commands only: never more than its thread sent, with the
        // version request that brought the line in step at its open and one after each failure.
        const auto index = static_cast<std::size_t>(i);
        EXPECT_LE(benches[index]->server->Module().commands,
                  1u + 2u + 3 * kRounds + static_cast<unsigned>(failed[index]));
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, ManyModules, ::testing::Values(2, 4));

}  // namespace
