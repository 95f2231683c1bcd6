// A full `varnok selftest` (every step, the line at all five rates and back, both SAMs, the
// default Mifare Classic 1K card) against its floor, at 57600 and 115200 bit/s.
//
// The emulator runs on a pseudo-terminal pacing the line (10 bits a byte) with 1 ms of processing
// a command (20 ms for Slot_PowerON), its default cards in place. The floor is what the line and
// the module cannot do faster: each command's frame and its answer on the wire at the rate they
// go at, and the module's processing of it,
//
//   floor = sum over the commands of  wire(command) + processing + wire(answer)
//           + the quiet spell after the version answer that brings the line in step at the open
//
// where the commands are those the self-test needs (below, 54 at 57600 bit/s): with each move to
// another rate the line is brought in step there by a version request before the version check.
// `varnok` is timed as users run it, from the start of the process to its end (program start,
// port opening and the report included).
//
// The program prints the lowest of three sets' medians (the highest beside it; see
// latency_options.h), the floor and their ratio, and exits with status 1 when a ratio is above
// 1.20 (or below 0.98, which would mean the floor is not honoured), when a run fails, when the
// emulator got another number of commands than the floor counts, or when the test block or the
// rate is not as it was afterwards.
//
// Like the other benchmarks it runs real-time (SCHED_FIFO, lowest priority) where the system
// allows it, and so does each varnok it starts; --normal-priority leaves both at normal priority.
//
// Usage: selftest_bench [--repetitions N] [--normal-priority]   (sets of 5 runs by default)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli_bench.h"
#include "latency_options.h"
#include "varnok_sim.h"

namespace {

using varnok::bench::Clock;
using varnok::bench::WireMs;

constexpr double kProcessingMs = 1.0;
constexpr double kPowerOnMs = 20.0;
constexpr double kHighestRatio = 1.20;
constexpr double kLowestRatio = 0.98;
constexpr std::uint32_t kRates[] = {9600, 19200, 38400, 57600, 115200};

// One command and its answer, frame sizes on the line (LEN + 5).
struct Exchange {
    int command;
    int answer;
    double processing_ms = kProcessingMs;
};

constexpr Exchange kVersion{varnok::bench::kVersionRequestBytes,
                            varnok::bench::kVersionAnswerBytes};
constexpr Exchange kBeep{10, 7}, kLed{8, 7}, kField{7, 7};
constexpr Exchange kSetLineRate{8, 7};
constexpr Exchange kActivateNoCard{9, 7};  // with the antenna off
constexpr Exchange kActivate{9, 17};       // 4-byte UID, ATQA and SAK
// SAM1 (T=0, 17-byte ATR) and SAM2 (T=1, 28-byte ATR): power-on, the SELECT (61 09, 90 00),
// power-off, and the same SELECT refused.
constexpr Exchange kPowerOnT0{10, 25, kPowerOnMs}, kPowerOnT1{10, 36, kPowerOnMs};
constexpr Exchange kSelect{15, 9}, kPowerOff{8, 7}, kSelectRefused{15, 7};
constexpr Exchange kAuth{19, 7}, kRead{8, 23}, kWrite{24, 7};
constexpr Exchange kSetValue{12, 7}, kReadValue{8, 11}, kOperateValue{14, 7};

struct Floor {
    double ms = 0;
    int commands = 0;
    void Add(const Exchange& e, std::uint32_t rate, int times = 1) {
        ms += times * (WireMs(e.command + e.answer, rate) + e.processing_ms);
        commands += times;
    }
};

// The self-test's commands from a start at `start` bit/s, as it sends them.
Floor FloorOf(std::uint32_t start) {
    Floor f;
    f.Add(kVersion, start);  // the line brought in step at the open
    f.ms += varnok::bench::QuietMs(start);
    f.Add(kVersion, start);  // version
    f.Add(kBeep, start);
    f.Add(kLed, start, 3);
    f.Add(kField, start);  // antenna off, and the activation no card answers
    f.Add(kActivateNoCard, start);
    f.Add(kField, start);  // antenna on
    std::uint32_t at = start;
    for (const std::uint32_t rate : kRates) {
        f.Add(kSetLineRate, at);   // answered at the old rate
        f.Add(kVersion, rate, 2);  // the line brought in step at the new one, the check
        at = rate;
    }
    if (at != start) {
        f.Add(kSetLineRate, at);
        f.Add(kVersion, start, 2);
    } else {
        f.Add(kVersion, start);  // at the start rate already: the check alone
    }
    for (const Exchange& power_on : {kPowerOnT0, kPowerOnT1}) {
        f.Add(power_on, start);
        f.Add(kSelect, start);
        f.Add(kPowerOff, start);
        f.Add(kSelectRefused, start);
    }
    f.Add(kActivate, start);
    f.Add(kAuth, start);
    f.Add(kRead, start);  // the original
    // The write: the key found by authentication and the trailer's access bits, the write, the
    // read-back.
    f.Add(kAuth, start);
    f.Add(kRead, start);
    f.Add(kWrite, start);
    f.Add(kRead, start);
    // Set, increment, decrement: each sent, its block read back, its value read.
    f.Add(kSetValue, start);
    f.Add(kOperateValue, start, 2);
    f.Add(kRead, start, 3);
    f.Add(kReadValue, start, 3);
    // The restore: read, written back, read back.
    f.Add(kRead, start, 2);
    f.Add(kWrite, start);
    return f;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    varnok::bench::LatencyOptions run;
    run.repetitions = 5;
    if (!varnok::bench::ParseLatencyOptions(argc, argv, &run)) {
        return 2;
    }
    const std::string scheduling = varnok::bench::RunRealTime(run);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("varnok-selftest-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    std::printf(
        "varnok selftest, every step (the line at 9600 to 115200 bit/s and back, both SAMs, a "
        "Mifare Classic 1K card), against the emulator pacing the line, %.0f ms processing a "
        "command (%.0f ms a power-on); lowest median of %d sets of %d runs\n",
        kProcessingMs, kPowerOnMs, varnok::bench::kSets, run.repetitions);
    std::printf(
        "floor = wire time of each command and its answer at its rate + the module's processing "
        "+ the quiet spell after the version answer at the open\n");
    std::string load = ReadFile("/proc/loadavg");
    load = load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
    std::printf("scheduling: %s; load average %s\n\n", scheduling.c_str(), load.c_str());
    std::printf("%8s %9s %12s %10s %7s %10s\n", "bit/s", "commands", "varnok ms", "floor ms",
                "ratio", "worst set");

    bool within = true;
    for (const std::uint32_t rate : {57600u, 115200u}) {
        varnok::sim::ServerOptions options;
        options.engine.line_rate = rate;
        options.engine.pacing = true;
        options.engine.processing_time = std::chrono::milliseconds(1);
        options.engine.power_on_time = std::chrono::milliseconds(20);
        options.link_path = (folder / "module").string();
        varnok::sim::PtyServer server(options);
        std::string error;
        if (!server.Start(&error)) {
            std::fprintf(stderr, "emulator: %s\n", error.c_str());
            return 1;
        }
        const auto block = server.ReadBlock(60);
        const Floor floor = FloorOf(rate);
        std::vector<double> times;
        double lowest_set = 0, highest_set = 0;
        std::size_t frames = 0;
        bool right = true;
        for (int i = 0; i <= run.repetitions * varnok::bench::kSets && right; ++i) {
            server.ClearReceivedFrames();
            Clock::time_point started;
            const double ms =
                varnok::bench::RunTimed(VARNOK_PROGRAM,
                                        {"--quiet", "--port", server.DevicePath(), "--rate",
                                         std::to_string(rate), "selftest", "--card", "mifare1k"},
                                        run.real_time, &started);
            frames = server.ReceivedFrames().size();
            if (ms < 0) {
                right = false;
            } else if (frames != static_cast<std::size_t>(floor.commands)) {
                std::fprintf(stderr, "%zu commands reached the module, the floor counts %d\n",
                             frames, floor.commands);
                right = false;
            } else if (server.ReadBlock(60) != block || server.LineRate() != rate) {
                std::fprintf(stderr, "the block or the rate is not as it was\n");
                right = false;
            } else if (i > 0) {  // the first run warms up
                times.push_back(ms);
                if (times.size() == static_cast<std::size_t>(run.repetitions)) {
                    const double set = varnok::bench::Median(times);
                    lowest_set = lowest_set == 0 ? set : std::min(lowest_set, set);
                    highest_set = std::max(highest_set, set);
                    times.clear();
                }
            }
        }
        if (!right) {
            std::printf("%8u  WRONG: a self-test failed, or left the module otherwise\n", rate);
            within = false;
            continue;
        }
        const double ratio = lowest_set / floor.ms;
        const bool ok = ratio <= kHighestRatio && ratio >= kLowestRatio;
        within = within && ok;
        std::printf("%8u %9d %12.1f %10.1f %7.3f %10.1f%s\n", rate, floor.commands, lowest_set,
                    floor.ms, ratio, highest_set, ok ? "" : "  OUT OF RANGE");
    }
    std::filesystem::remove_all(folder);
    if (!within) {
        std::printf("\nFAILED: a ratio is outside %.2f..%.2f, or a self-test went wrong\n",
                    kLowestRatio, kHighestRatio);
        return 1;
    }
    std::printf("\nAll ratios within %.2f..%.2f\n", kLowestRatio, kHighestRatio);
    return 0;
}
