// What the latency benchmarks share: their command line, [--repetitions N] [--normal-priority],
// running the measuring thread real-time, so that other programs busy on the machine do not
// count, and timing a command in sets.
#ifndef VARNOK_BENCH_LATENCY_OPTIONS_H
#define VARNOK_BENCH_LATENCY_OPTIONS_H

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace varnok::bench {

struct LatencyOptions {
    int repetitions = 21;   // runs a command, above 0
    bool real_time = true;  // false with --normal-priority
};

// Reads argv into `options` (which holds the defaults). False, with the usage on standard error,
// for anything else.
bool ParseLatencyOptions(int argc, char** argv, LatencyOptions* options);

// Unless `options.real_time` is false, makes the calling thread real-time (SCHED_FIFO at the
// lowest priority) where the system allows it, and sets `options.real_time` to whether it did.
// Returns how the thread runs, for the report: "real-time (SCHED_FIFO, lowest priority)" or
// "normal priority (real-time refused: ...)".
std::string RunRealTime(LatencyOptions& options);

// A command timed in several sets of runs. On a virtual machine a stretch of a second or more now
// and then runs slower when the host takes the processor away; that says nothing about what is
// measured, so the lowest set median counts, and the highest is there to be shown beside it. A
// benchmark runs the sets of its commands in turn (one set of each, then the next), so that one
// command's sets lie apart in time.
inline constexpr int kSets = 3;

class SetMedians {
public:
    // Times `repetitions` runs of `run` (a callable returning whether the run gave the right
    // result) as one more set.
    template <typename Run>
    void AddSet(Run&& run, int repetitions) {
        using Milliseconds = std::chrono::duration<double, std::milli>;
        std::vector<double> times;
        for (int i = 0; i < repetitions; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const bool right = run();
            times.push_back(Milliseconds(std::chrono::steady_clock::now() - start).count());
            wrong_ += right ? 0 : 1;
        }
        std::sort(times.begin(), times.end());
        const double median = times[times.size() / 2];
        lowest_ms_ = sets_ == 0 ? median : std::min(lowest_ms_, median);
        highest_ms_ = std::max(highest_ms_, median);
        ++sets_;
    }

    double lowest_ms() const { return lowest_ms_; }
    double highest_ms() const { return highest_ms_; }
    int wrong() const { return wrong_; }  // runs that gave the wrong result

private:
    int sets_ = 0;
    double lowest_ms_ = 0;
    double highest_ms_ = 0;
    int wrong_ = 0;
};

}  // namespace varnok::bench

#endif
