// Throughput of several modules driven at once from one process: one emulator and one thread per
// module, each thread reading Mifare blocks through the driver core on its own serial line for a
// fixed time. The figure is the total commands per second with four modules over that with one;
// the lines are independent, so the ideal is 4. The program exits with status 1 below 3.6, or
// when a command failed or gave another module's data.
//
// Usage: multi_module_bench [--seconds S] [--modules N]   (3 s, 4 modules)
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "varnok_core.h"
#include "varnok_link.h"
#include "varnok_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 115200;
// Holds for four modules; main scales it to the number asked for.
constexpr double kLeastSpeedUp = 3.6;
const std::uint8_t kKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// One thread's tally. Failed and wrong commands are counted in `done` as well.
struct Counts {
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    std::uint64_t wrong = 0;
};

// One module: its emulator, its line, and the block only it holds.
struct Station {
    // Declared before the link, so it is destroyed after it: the line closes while its emulator
    // still exists.
    std::unique_ptr<varnok::sim::PtyServer> server;
    std::unique_ptr<varnok::ModuleLink> link;
    varnok::Block block{};
};

// Starts the emulator, opens the line to it and leaves block 4 written and its sector
// authenticated, which the reads in Run rely on, as they never authenticate again. On false, the
// station is not ready for use.
bool Prepare(Station& station, int index, std::string* error) {
    varnok::sim::ServerOptions options;
    options.engine.line_rate = kRate;
    options.engine.pacing = true;
    station.server = std::make_unique<varnok::sim::PtyServer>(options);
    if (!station.server->Start(error)) {
        return false;
    }
    varnok::OpenOptions how;
    how.rate = kRate;
    varnok::OpenReport report;
    station.link = varnok::ModuleLink::Open(station.server->DevicePath(), how, &report);
    if (station.link == nullptr) {
        *error = report.reason;
        return false;
    }
    varnok::Module& module = station.link->module();
    // Fills the block with one byte per station: 0x11 for index 0, 0x44 for index 3. The cast
    // keeps the low byte, so index 15 gives 0x10; the first 256 indexes still get different
    // values.
    station.block.fill(static_cast<std::uint8_t>(0x11 * (index + 1)));
    const auto card = module.Activate(0);
    // The order matters: authentication needs the uid from the activation, and the write follows
    // the authentication. The first failure skips the rest.
    if (!card.ok() ||
        !module
             .Authenticate(varnok::kKeyA,
                           std::span<const std::uint8_t, 4>(card.value.uid.data(), 4),
                           std::span<const std::uint8_t, 6>(kKey, 6), 4)
             .ok() ||
        !module.WriteBlock(4, station.block).ok()) {
        *error = "preparing the card failed";
        return false;
    }
    return true;
}

// Acts on the calling thread only, so each measuring thread calls it for itself. The result is
// ignored: where the system refuses, the thread measures at the priority it had.
void RealTime() {
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest);
}

// Runs `modules` stations at once for `seconds`; commands per second in all.
double Run(int modules, double seconds, Counts* total) {
    std::vector<Station> stations(static_cast<std::size_t>(modules));
    // All stations are ready before the first thread starts, which keeps the preparation out of
    // the measured time.
    for (int i = 0; i < modules; ++i) {
        std::string error;
        if (!Prepare(stations[static_cast<std::size_t>(i)], i, &error)) {
            std::fprintf(stderr, "module %d: %s\n", i, error.c_str());
            std::exit(1);
        }
    }
    // Each thread writes only its own element, and the sums are read after the joins, so the
    // counts need no lock. The vector is never resized while threads hold references into it.
    std::vector<Counts> counts(static_cast<std::size_t>(modules));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    const auto length = std::chrono::duration<double>(seconds);
    for (int i = 0; i < modules; ++i) {
        // `i` is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            RealTime();
            Station& station = stations[static_cast<std::size_t>(i)];
            Counts& mine = counts[static_cast<std::size_t>(i)];
            // Holds back the threads created first, which would otherwise have their lines running
            // before the others.
            while (!go.load()) {
                std::this_thread::yield();
            }
            const auto end = Clock::now() + length;
            // The time is checked only between commands, so the last one runs past `end` and is
            // still counted.
            while (Clock::now() < end) {
                const auto answer = station.link->module().ReadBlock(4);
                ++mine.done;
                if (!answer.ok()) {
                    ++mine.failed;
                } else if (answer.value != station.block) {
                    // The answer was good but the data is not this station's, as when lines get
                    // mixed up.
                    ++mine.wrong;
                }
            }
        });
    }
    // Taken before the threads are released, so no command can start ahead of the clock.
    const auto start = Clock::now();
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The measured time, not `seconds`, is the divisor, because it includes the last commands that
    // ran over.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (const Counts& c : counts) {
        total->done += c.done;
        total->failed += c.failed;
        total->wrong += c.wrong;
    }
    return static_cast<double>(total->done) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3.0;
    int modules = 4;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--modules") == 0 && i + 1 < argc) {
            modules = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--modules N]\n", argv[0]);
            return 2;
        }
    }
    // Text without a number reads as 0 and is refused here. One module is refused as well, since
    // the run is compared with a single module.
    if (seconds <= 0 || modules < 2) {
        std::fprintf(stderr, "--seconds takes a time above 0, --modules a number above 1\n");
        return 2;
    }
    std::printf(
        "M1_ReadBlock through the driver core, %u bit/s lines paced by the emulator, %.1f s\n",
        kRate, seconds);
    Counts one_counts;
    const double one = Run(1, seconds, &one_counts);
    std::printf("1 module : %8.1f commands/s (%llu commands)\n", one,
                static_cast<unsigned long long>(one_counts.done));
    Counts many_counts;
    const double many = Run(modules, seconds, &many_counts);
    std::printf("%d modules: %8.1f commands/s (%llu commands)\n", modules, many,
                static_cast<unsigned long long>(many_counts.done));
    const double speed_up = many / one;
    // Scales the limit in proportion: 3.6 for 4 modules, 1.8 for 2, 7.2 for 8.
    const double least = kLeastSpeedUp * modules / 4.0;
    std::printf("throughput %d modules / 1 module: %.2f (at least %.2f)\n", modules, speed_up,
                least);
    const std::uint64_t failed = one_counts.failed + many_counts.failed;
    const std::uint64_t wrong = one_counts.wrong + many_counts.wrong;
    // Checked apart from the speed-up, because failed and wrong commands count towards the
    // throughput and could hide behind a good figure.
    if (failed != 0 || wrong != 0) {
        std::printf("FAILED: %llu commands failed, %llu gave another block\n",
                    static_cast<unsigned long long>(failed),
                    static_cast<unsigned long long>(wrong));
        return 1;
    }
    if (speed_up < least) {
        std::printf("FAILED: below %.2f\n", least);
        return 1;
    }
    return 0;
}
