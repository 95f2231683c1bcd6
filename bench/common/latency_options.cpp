/*
 * Turns the command line into a LatencyOptions and then puts the calling thread under real-time
 * scheduling if those options still ask for it. Parsing has to come first, as RunRealTime reads
 * real_time and overwrites it with the outcome.
 */
#include "latency_options.h"

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varnok::bench {

bool ParseLatencyOptions(int argc, char** argv, LatencyOptions* options) {
    for (int i = 1; i < argc; ++i) {
        // As the last argument, without a number after it, this falls through to the usage
        // message.
        if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) {
            options->repetitions = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--normal-priority") == 0) {
            options->real_time = false;
        } else {
            std::fprintf(stderr, "usage: %s [--repetitions N] [--normal-priority]\n", argv[0]);
            return false;
        }
    }
    // atoi gives 0 for text without a number, so that ends here too.
    if (options->repetitions < 1) {
        std::fprintf(stderr, "--repetitions takes a number above 0\n");
        return false;
    }
    return true;
}

std::string RunRealTime(LatencyOptions& options) {
    if (!options.real_time) {
        return "normal priority";
    }
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
    // The call returns the error number itself, which strerror turns into text below.
    const int refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest);
    options.real_time = refused == 0;
    return refused == 0
               ? "real-time (SCHED_FIFO, lowest priority)"
               : std::string("normal priority (real-time refused: ") + std::strerror(refused) + ")";
}

}  // namespace varnok::bench
