/*
 * Turns frame sizes into line time, picks medians, and runs a program as a child process timed by
 * the steady clock. RunTimed prepares the argument vector and spawn settings first, reads the
 * clock just before the spawn and again once the wait returns, so the preparation stays out of the
 * figure.
 */
#include "cli_bench.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "varnok_link.h"

extern char** environ;

namespace varnok::bench {

double WireMs(int bytes, std::uint32_t rate) {
    // 39 bytes at 57600 bit/s: 39 * 10 * 1000 / 57600 = 6.77 ms.
    return bytes * 10.0 * 1000.0 / rate;
}

double QuietMs(std::uint32_t rate) {
    return WireMs(kVersionAnswerBytes, rate) +
           std::chrono::duration<double, std::milli>(LinkOptions{}.sync_quiet_margin).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Needs at least one value.
    return values[values.size() / 2];
}

double RunTimed(const char* program, const std::vector<std::string>& args, bool real_time,
                Clock::time_point* started) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        // These pointers lead into the strings of `all`, which must stay unchanged until the spawn
        // returns.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (real_time) {
        sched_param lowest{};
        lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
        posix_spawnattr_setschedpolicy(&attributes, SCHED_FIFO);
        posix_spawnattr_setschedparam(&attributes, &lowest);
        // Without this flag the policy and priority set above are ignored and the child inherits
        // this process's scheduling.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSCHEDULER);
    }
    // What it prints is not what is measured.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    *started = start;
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program, &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // posix_spawn returns the error number itself, so errno is not consulted.
        std::fprintf(stderr, "cannot start %s: %s\n", program, std::strerror(spawned));
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Without WUNTRACED the wait reports only an exit or a death by signal.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with %s %d\n", program,
                     WIFEXITED(status) ? "status" : "signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        return -1;
    }
    return ms;
}

}  // namespace varnok::bench
