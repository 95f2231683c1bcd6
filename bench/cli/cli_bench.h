// What the command-line tool's benchmarks share: the floor's arithmetic (a frame's wire time at
// 10 bits a byte, the quiet spell after the version answer that brings the line in step at the
// open), medians, and `varnok` run as users run it, timed from its start to its end.
#ifndef VARNOK_BENCH_CLI_BENCH_H
#define VARNOK_BENCH_CLI_BENCH_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace varnok::bench {

using Clock = std::chrono::steady_clock;

// The emulator's version answer: its text "VARNOK-SIM V1.0" after the 16 bytes of module data.
inline constexpr int kVersionRequestBytes = 7, kVersionAnswerBytes = 39;

// `bytes` on the line at `rate`, 10 bits a byte, in ms.
double WireMs(int bytes, std::uint32_t rate);

// The quiet spell after the version answer that brings the line in step at the open: that
// answer's wire time and the link's margin (LinkOptions::sync_quiet_margin, 50 ms).
double QuietMs(std::uint32_t rate);

// The middle value (the upper one of an even count).
double Median(std::vector<double> values);

// Runs `program` with `args` (argv[0] is `program`), its standard output going to /dev/null, and
// waits for it, real-time at the lowest SCHED_FIFO priority when `real_time`. Its time from the
// spawn to its end in ms, or a negative number, with the reason on standard error, when it could
// not start or did not exit 0. `started`: when it was started (the emulator's clock is the same
// steady clock).
double RunTimed(const char* program, const std::vector<std::string>& args, bool real_time,
                Clock::time_point* started);

}  // namespace varnok::bench

#endif
