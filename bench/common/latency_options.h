// What the latency benchmarks share: their command line, [--repetitions N] [--normal-priority],
// and running the measuring thread real-time, so that other programs busy on the machine do not
// count.
#ifndef VARNOK_BENCH_LATENCY_OPTIONS_H
#define VARNOK_BENCH_LATENCY_OPTIONS_H

#include <string>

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

}  // namespace varnok::bench

#endif
