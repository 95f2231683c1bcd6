// A full Mifare Classic 1K dump with `varnok mifare dump`, against its floor and against the same
// dump through the 17 exported functions, side by side, at 57600 and 115200 bit/s.
//
// The emulator runs on a pseudo-terminal pacing the line (10 bits a byte) with 1 ms of processing
// per command, its default 1K card in the field. A dump needs one activation, then per sector one
// authentication and four block reads: 81 commands. Before them `varnok` brings the line in step
// with the module (varnok_link.h): a version request and its answer, then the quiet spell that
// makes sure no earlier host's version answer is still behind it (the answer's wire time plus the
// link's margin, 50 ms). That is work the tool does, and it counts in the floor:
//
//   floor = sum over the 81 commands and the version request of
//               wire(command frame) + processing + wire(answer frame)
//           + wire(version answer) + quiet margin
//
// (the 17 exported functions, in the same process with the port already open, do no such step).
//
// `varnok` is timed as users run it: from the start of the process to its end, program start,
// port opening and the file written included. The exported functions run the same 81 commands
// in this process, over varnok_uart with the bench program's transport (UartSend, UartReceive
// and a sleep for the driver's fixed 10 ms pause). Both dumps are checked against the card's
// memory.
//
// The program prints the median of each (for varnok the lowest of three sets' medians, as in the
// latency benchmarks; the highest beside it), the ratio of varnok's to the floor and the speed-up
// over the exported functions, and exits with status 1 when a ratio is above 1.10 (or below
// 0.98, which would mean the floor is not honoured), or when a dump is wrong.
//
// Like the latency benchmark, it runs real-time (SCHED_FIFO, lowest priority) where the system
// allows it, and so does each varnok it starts, so that other programs busy on the machine do not
// count; --normal-priority leaves both at normal priority.
//
// Usage: dump_bench [--repetitions N] [--normal-priority]   (sets of 7 runs by default)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cli_bench.h"
#include "latency_options.h"
#include "varnok_drive.h"
#include "varnok_link.h"
#include "varnok_sim.h"
#include "varnok_uart.h"
#include "varnok_uart_transport.h"

namespace {

using varnok::bench::Clock;
using varnok::bench::Median;
using varnok::bench::QuietMs;
using varnok::bench::WireMs;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr std::uint16_t kPort = 9;
constexpr const char* kPortVariable = "VARNOK_COM9";
constexpr double kProcessingMs = 1.0;
constexpr double kHighestRatio = 1.10;
constexpr double kLowestRatio = 0.98;
constexpr int kSectors = 16;

// Frame sizes on the line (LEN + 5) of what a dump sends and gets back.
constexpr int kActivate = 9, kActivateAnswer = 17;  // 4-byte UID, ATQA and SAK
constexpr int kAuth = 19, kAuthAnswer = 7;
constexpr int kRead = 8, kReadAnswer = 23;
constexpr int kVersion = varnok::bench::kVersionRequestBytes;
constexpr int kVersionAnswer = varnok::bench::kVersionAnswerBytes;
constexpr int kDumpCommands = 1 + kSectors * 5;
constexpr int kCommands = 1 + kDumpCommands;  // and the version request at the open

double FloorMs(std::uint32_t rate) {
    const int bytes = kVersion + kVersionAnswer + kActivate + kActivateAnswer +
                      kSectors * (kAuth + kAuthAnswer + 4 * (kRead + kReadAnswer));
    return WireMs(bytes, rate) + kCommands * kProcessingMs + QuietMs(rate);
}

// ---- varnok -------------------------------------------------------------------------------------

// One `varnok mifare dump`; its time in ms, or a negative number when it failed. `started`: when
// the process was started.
double RunVarnok(const std::string& link, std::uint32_t rate, const std::string& file,
                 bool real_time, Clock::time_point* started) {
    return varnok::bench::RunTimed(
        VARNOK_PROGRAM,
        {"--quiet", "--port", link, "--rate", std::to_string(rate), "mifare", "dump", "-o", file},
        real_time, started);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- the exported functions ---------------------------------------------------------------------

// The same dump through the 17 functions; false when a command failed.
bool DumpByFunctions(std::string* memory) {
    CardInfo card{};
    if (Active_ICCard(0, 0, &card) != 0) {
        return false;
    }
    const std::uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    memory->assign(kSectors * 64, '\0');
    for (int sector = 0; sector < kSectors; ++sector) {
        const auto trailer = static_cast<std::uint8_t>(sector * 4 + 3);
        if (M1_AuthKey(0x60, card.uid, key, trailer) != 0) {
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            std::uint8_t block[16];
            if (M1_ReadBlock(block, static_cast<std::uint8_t>(sector * 4 + i)) != 0) {
                return false;
            }
            std::memcpy(memory->data() + (sector * 4 + i) * 16, block, 16);
        }
        // As the dump tools do: the key that opened the sector into its trailer.
        std::memcpy(memory->data() + trailer * 16, key, 6);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    varnok::bench::LatencyOptions run;
    run.repetitions = 7;
    if (!varnok::bench::ParseLatencyOptions(argc, argv, &run)) {
        return 2;
    }
    const int repetitions = run.repetitions;
    const std::string scheduling = varnok::bench::RunRealTime(run);
    const bool real_time = run.real_time;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("varnok-dump-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "card.mfd").string();

    std::printf(
        "Mifare Classic 1K dump (%d commands) against the emulator pacing the line, %.0f ms "
        "processing a command; varnok: lowest median of %d sets of %d runs\n",
        kDumpCommands, kProcessingMs, varnok::bench::kSets, repetitions);
    std::printf(
        "floor = wire time of the %d commands and answers (with the version request that brings "
        "the line in step at the open) + their processing + the quiet spell after the version "
        "answer (%.1f ms at 57600, %.1f ms at 115200 bit/s)\n",
        kCommands, QuietMs(57600), QuietMs(115200));
    // Outliers of a loaded machine add up over 81 exchanges; the load tells how far to trust it.
    std::string load = ReadFile("/proc/loadavg");
    load = load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
    std::printf("scheduling: %s; load average %s\n\n", scheduling.c_str(), load.c_str());
    std::printf("%8s %12s %10s %7s %10s %18s %9s   %8s %12s\n", "bit/s", "varnok ms", "floor ms",
                "ratio", "worst set", "17 functions ms", "speed-up", "start ms", "1st-82nd ms");

    bool within = true;
    for (std::uint32_t rate : {57600u, 115200u}) {
        varnok::sim::ServerOptions options;
        options.engine.line_rate = rate;
        options.engine.pacing = true;
        options.engine.processing_time = std::chrono::milliseconds(1);
        options.link_path = (folder / "module").string();
        varnok::sim::PtyServer server(options);
        std::string error;
        if (!server.Start(&error)) {
            std::fprintf(stderr, "emulator: %s\n", error.c_str());
            return 1;
        }
        const auto card = server.FieldCard();
        const std::string memory(card->memory.begin(), card->memory.end());

        // varnok's runs in sets; the set with the lowest median counts (see latency_options.h).
        std::vector<double> varnok_ms, startup_ms, line_ms;
        double lowest_set_ms = 0;
        double highest_set_ms = 0;
        bool right = true;
        std::size_t frames = 0;
        for (int i = 0; i <= repetitions * varnok::bench::kSets; ++i) {  // the first run warms up
            server.ClearReceivedFrames();
            std::filesystem::remove(file);
            Clock::time_point started;
            const double ms = RunVarnok(server.DevicePath(), rate, file, real_time, &started);
            const auto received = server.ReceivedFrames();
            frames = received.size();
            if (ms < 0 || received.empty()) {
                right = false;
                break;
            }
            if (ReadFile(file) != memory) {
                std::fprintf(stderr, "the dump differs from the card's memory\n");
                right = false;
                break;
            }
            if (i > 0) {
                varnok_ms.push_back(ms);
                if (varnok_ms.size() == static_cast<std::size_t>(repetitions)) {
                    const double set = Median(varnok_ms);
                    lowest_set_ms = lowest_set_ms == 0 ? set : std::min(lowest_set_ms, set);
                    highest_set_ms = std::max(highest_set_ms, set);
                    varnok_ms.clear();
                }
                // The emulator's clock is the steady clock: from the start of the process to
                // the first command on the line, and from there to the last command.
                const double first = std::chrono::duration<double, std::milli>(
                                         received.front().at - started.time_since_epoch())
                                         .count() -
                                     kVersion * 10.0 * 1000.0 / rate;
                startup_ms.push_back(first);
                line_ms.push_back(std::chrono::duration<double, std::milli>(received.back().at -
                                                                            received.front().at)
                                      .count());
            }
        }

        setenv(kPortVariable, server.DevicePath().c_str(), 1);
        const std::string settings = std::to_string(rate) + ",n,8,1";
        const std::int32_t handle = UartOpen(kPort, settings.c_str());
        if (handle < 0) {
            std::fprintf(stderr, "open: %s\n", UartLastErrorText());
            return 1;
        }
        varnok::RegisterUartTransport();
        // The exported functions have no second try: a run that a loaded machine spoils (an
        // answer cut off) is counted and left out, as long as most runs go through.
        std::vector<double> functions_ms;
        int functions_failed = 0;
        for (int i = 0; i <= repetitions && right; ++i) {
            std::string dumped;
            const auto start = Clock::now();
            const bool ok = DumpByFunctions(&dumped);
            const double ms = Milliseconds(Clock::now() - start).count();
            if (ok && dumped != memory) {
                std::fprintf(stderr, "the dump through the functions differs from the card\n");
                right = false;
            } else if (!ok) {
                ++functions_failed;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            } else if (i > 0) {
                functions_ms.push_back(ms);
            }
        }
        if (functions_ms.size() * 2 < static_cast<std::size_t>(repetitions)) {
            std::fprintf(stderr, "the dump through the functions failed %d times\n",
                         functions_failed);
            right = false;
        }
        UartClose(handle);
        unsetenv(kPortVariable);
        if (!right) {
            std::printf("%8u  WRONG: a dump failed or differs from the card (%zu frames)\n", rate,
                        frames);
            within = false;
            continue;
        }
        const double floor = FloorMs(rate);
        const double median = lowest_set_ms;
        const double ratio = median / floor;
        const double functions = Median(functions_ms);
        const bool ok = ratio <= kHighestRatio && ratio >= kLowestRatio && frames == kCommands;
        within = within && ok;
        std::printf(
            "%8u %12.1f %10.1f %7.3f %10.1f %18.1f %8.2fx   %8.1f %12.1f%s%s\n", rate, median,
            floor, ratio, highest_set_ms, functions, functions / median, Median(startup_ms),
            Median(line_ms),
            functions_failed > 0
                ? ("  (17 functions: " + std::to_string(functions_failed) + " runs failed)").c_str()
                : "",
            ok                    ? ""
            : frames != kCommands ? (" " + std::to_string(frames) + " COMMANDS SENT").c_str()
                                  : "  OUT OF RANGE");
    }
    std::filesystem::remove_all(folder);
    if (!within) {
        std::printf("\nFAILED: a ratio is outside %.2f..%.2f, or a dump was wrong\n", kLowestRatio,
                    kHighestRatio);
        return 1;
    }
    std::printf("\nAll ratios within %.2f..%.2f\n", kLowestRatio, kHighestRatio);
    return 0;
}
