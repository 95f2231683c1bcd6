// Soak of the driver core on a serial line: many commands against the emulator with random
// faults on about 1 command in 400 (every kind the emulator has: no answer, late answer, cut-off
// answer, noise before the answer, wrong BCC, error status, hang-up).
//
// Every command's answer is checked against what the module holds; the program exits with
// status 1 when
//   - a command succeeded with wrong data (an answer taken for another command's, or a damaged
//     one that passed),
//   - a command took longer than bringing the line in step and its deadline allow (a hang),
//   - resident memory grew by 1 MiB or more between the end of the warm-up and the end,
//   - a core command allocated heap memory (counted on the calling thread, inside the calls),
//   - the emulator injected no faults at all (the soak would prove nothing).
// After a failure the program recovers as a host would: it activates the card, authenticates
// its sector and powers the SAMs again; after a hang-up it opens the line again.
//
// Usage: soak [--commands N] [--seed N] [--rate BPS] [--no-pacing] [--fault-rate P]
//        (100000 commands, seed 1, 115200 bit/s paced, P = 1/400)
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "counting_allocator.h"
#include "varnok_core.h"
#include "varnok_link.h"
#include "varnok_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using varnok::Error;

const std::uint8_t kKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const varnok::Block kBlock4 = {0x53, 0x4F, 0x41, 0x4B, 0x20, 0x62, 0x6C, 0x6F,
                               0x63, 0x6B, 0x20, 0x34, 0x00, 0x11, 0x22, 0x33};
const varnok::Block kBlock5 = {0x53, 0x4F, 0x41, 0x4B, 0x20, 0x62, 0x6C, 0x6F,
                               0x63, 0x6B, 0x20, 0x35, 0x44, 0x55, 0x66, 0x77};
constexpr std::int32_t kValue = 1000;  // in value block 6
const std::string kVersionText = "VARNOK-SIM V1.0";
// SELECT of the master file: the T=1 SAM answers with the file's FCI, the T=0 SAM with 61 09.
const std::uint8_t kSelect[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00, 0x00};
const std::uint8_t kFci[] = {0x6F, 0x07, 0x83, 0x02, 0x3F, 0x00, 0x82, 0x01, 0x38, 0x90, 0x00};
const std::uint8_t kSelectT0[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
const std::uint8_t kMoreData[] = {0x61, 0x09};

// The longest a command may take: bringing the line back in step before it (the version
// answer's limit, 5 s, and the quiet spell after it), its deadline (5 s for the SAM commands),
// the frame allowance of its answer, and a generous allowance for a loaded machine.
constexpr auto kHangBound = 5000ms + 100ms + 5000ms + 300ms + 1500ms;

long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

struct Tally {
    std::uint64_t commands = 0;
    std::uint64_t ok = 0;
    std::uint64_t wrong = 0;
    std::uint64_t allocations = 0;
    std::uint64_t reopened = 0;
    std::map<Error, std::uint64_t> errors;
    Clock::duration longest{};
};

class Soak {
public:
    Soak(varnok::sim::PtyServer& server, std::uint32_t rate) : server_(server), rate_(rate) {}

    bool Open() {
        // After a hang-up the emulator makes a fresh terminal at the same path. A fault on the
        // version request that brings the line in step fails an open as well: the next try
        // sends another one.
        varnok::OpenOptions how;
        how.rate = rate_;
        how.patient = false;
        how.tell_other_rates = false;
        for (int tries = 0; tries < 200; ++tries) {
            link_ = varnok::ModuleLink::Open(server_.DevicePath(), how, nullptr);
            if (link_ != nullptr) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Runs one command of the mix; false only when the line cannot be opened again.
    bool Step(std::uint64_t n) {
        bool right = true;
        const varnok::Result result = Run(n % 7, &right);
        if (result.ok()) {
            tally_.wrong += right ? 0 : 1;
            return true;
        }
        return Recover(result);
    }

    // Gets the card and the SAMs ready after a failure; every command here counts too.
    bool Recover(varnok::Result failed) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (failed.error == Error::kHangUp || failed.error == Error::kIo) {
                link_.reset();
                if (!Open()) {
                    return false;
                }
                ++tally_.reopened;
            }
            failed = Prepare();
            if (failed.ok()) {
                return true;
            }
        }
        return false;
    }

    varnok::Result Prepare() {
        varnok::Module& m = link_->module();
        varnok::Answer<varnok::CardAnswer> card;
        varnok::Result r = Count([&] {
            card = m.Activate(0);
            return static_cast<varnok::Result>(card);
        });
        if (!r.ok()) {
            return r;
        }
        const auto uid = std::span<const std::uint8_t, 4>(card.value.uid.data(), 4);
        for (auto step : {0, 1, 2}) {
            r = Count([&] {
                switch (step) {
                    case 0:
                        return m.Authenticate(varnok::kKeyA, uid,
                                              std::span<const std::uint8_t, 6>(kKey, 6), 4);
                    case 1:
                        return static_cast<varnok::Result>(m.PowerOn(varnok::kSam1));
                    default:
                        return static_cast<varnok::Result>(m.PowerOn(varnok::kSam2));
                }
            });
            if (!r.ok()) {
                return r;
            }
        }
        return r;
    }

    // The card's contents for the mix, written once.
    bool Fill() {
        varnok::Module& m = link_->module();
        return Prepare().ok() && m.WriteBlock(4, kBlock4).ok() && m.WriteBlock(5, kBlock5).ok() &&
               m.SetValue(6, kValue).ok();
    }

    const Tally& tally() const { return tally_; }

private:
    template <typename F>
    varnok::Result Count(F command) {
        const auto start = Clock::now();
        const std::uint64_t allocations = varnok::bench::AllocationsOnThisThread();
        const varnok::Result result = command();
        tally_.allocations += varnok::bench::AllocationsOnThisThread() - allocations;
        tally_.longest = std::max(tally_.longest, Clock::now() - start);
        ++tally_.commands;
        if (result.ok()) {
            ++tally_.ok;
        } else {
            ++tally_.errors[result.error];
        }
        return result;
    }

    varnok::Result Run(std::uint64_t which, bool* right) {
        varnok::Module& m = link_->module();
        switch (which) {
            case 0: {
                varnok::Answer<varnok::VersionInfo> a;
                const varnok::Result r = Count([&] {
                    a = m.GetVersion();
                    return static_cast<varnok::Result>(a);
                });
                *right = a.value.Text() == kVersionText;
                return r;
            }
            case 1:
            case 2: {
                const std::uint8_t block = which == 1 ? 4 : 5;
                varnok::Answer<varnok::Block> a;
                const varnok::Result r = Count([&] {
                    a = m.ReadBlock(block);
                    return static_cast<varnok::Result>(a);
                });
                *right = a.value == (block == 4 ? kBlock4 : kBlock5);
                return r;
            }
            case 3: {
                varnok::Answer<varnok::ApduAnswer> a;
                const varnok::Result r = Count([&] {
                    a = m.Transmit(varnok::kSam2, kSelect);
                    return static_cast<varnok::Result>(a);
                });
                *right = std::ranges::equal(a.value.Bytes(), kFci);
                return r;
            }
            case 4: {
                varnok::Answer<std::int32_t> a;
                const varnok::Result r = Count([&] {
                    a = m.ReadValue(6);
                    return static_cast<varnok::Result>(a);
                });
                *right = a.value == kValue;
                return r;
            }
            case 5:
                return Count([&] { return m.WriteBlock(4, kBlock4); });
            default: {
                varnok::Answer<varnok::ApduAnswer> a;
                const varnok::Result r = Count([&] {
                    a = m.Transmit(varnok::kSam1, kSelectT0);
                    return static_cast<varnok::Result>(a);
                });
                *right = std::ranges::equal(a.value.Bytes(), kMoreData);
                return r;
            }
        }
    }

    varnok::sim::PtyServer& server_;
    std::uint32_t rate_;
    std::unique_ptr<varnok::ModuleLink> link_;
    Tally tally_;
};

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t commands = 100000;
    std::uint64_t seed = 1;
    std::uint32_t rate = 115200;
    bool pacing = true;
    double fault_rate = 1.0 / 400;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--commands") == 0 && has_value) {
            commands = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--seed") == 0 && has_value) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--rate") == 0 && has_value) {
            rate = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--fault-rate") == 0 && has_value) {
            fault_rate = std::strtod(argv[++i], nullptr);
        } else if (std::strcmp(argv[i], "--no-pacing") == 0) {
            pacing = false;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--commands N] [--seed N] [--rate BPS] [--no-pacing] "
                         "[--fault-rate P]\n",
                         argv[0]);
            return 2;
        }
    }
    if (commands < 1000 || !varnok::IsSupportedRate(rate) || fault_rate <= 0 || fault_rate > 1) {
        std::fprintf(stderr, "at least 1000 commands, a supported rate, a fault rate in (0, 1]\n");
        return 2;
    }

    if (!varnok::bench::AllocationCounterCounts()) {
        std::fprintf(stderr, "the allocation counter does not count\n");
        return 1;
    }
    varnok::sim::ServerOptions options;
    options.engine.line_rate = rate;
    options.engine.pacing = pacing;
    varnok::sim::PtyServer server(options);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        return 1;
    }
    Soak soak(server, rate);
    if (!soak.Open() || !soak.Fill()) {
        std::fprintf(stderr, "preparing the card failed\n");
        return 1;
    }
    varnok::sim::RandomFaults faults;
    faults.one_fault = fault_rate;
    faults.seed = seed;
    if (!server.SetRandomFaults(faults)) {
        std::fprintf(stderr, "the emulator refused the random faults\n");
        return 1;
    }
    std::printf("Soak: %llu commands, %u bit/s%s, a random fault on 1 command in %.0f, seed %llu\n",
                static_cast<unsigned long long>(commands), rate, pacing ? " paced" : "",
                1 / fault_rate, static_cast<unsigned long long>(seed));

    const auto start = Clock::now();
    const std::uint64_t warm_up = 1000;
    long rss_after_warm_up = 0;
    for (std::uint64_t n = 0; soak.tally().commands < commands; ++n) {
        if (!soak.Step(n)) {
            std::printf("FAILED: the line could not be opened again after %llu commands\n",
                        static_cast<unsigned long long>(soak.tally().commands));
            return 1;
        }
        if (rss_after_warm_up == 0 && soak.tally().commands >= warm_up) {
            rss_after_warm_up = ResidentKib();
        }
        if (n % 10000 == 9999) {
            std::fprintf(stderr, "%llu commands, %.0f s\n",
                         static_cast<unsigned long long>(soak.tally().commands),
                         std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long rss_end = ResidentKib();
    const Tally& t = soak.tally();
    const varnok::sim::ModuleState state = server.Module();

    std::printf(
        "%llu commands in %.0f s: %llu succeeded, %llu failed, line opened again %llu times\n",
        static_cast<unsigned long long>(t.commands), seconds, static_cast<unsigned long long>(t.ok),
        static_cast<unsigned long long>(t.commands - t.ok),
        static_cast<unsigned long long>(t.reopened));
    std::printf("faults injected: %llu commands;",
                static_cast<unsigned long long>(state.random_fault_commands));
    for (std::size_t kind = 0; kind < varnok::sim::kFaultKindCount; ++kind) {
        std::printf(
            " %s %llu",
            std::string(varnok::sim::FaultKindName(static_cast<varnok::sim::Fault::Kind>(kind)))
                .c_str(),
            static_cast<unsigned long long>(state.random_faults[kind]));
    }
    std::printf("\nfailures by error:");
    for (const auto& [kind, count] : t.errors) {
        std::printf(" %s %llu;", std::string(varnok::ErrorText(kind)).c_str(),
                    static_cast<unsigned long long>(count));
    }
    const double longest_ms = std::chrono::duration<double, std::milli>(t.longest).count();
    std::printf(
        "\nsuccess with wrong data: %llu\nlongest command: %.0f ms (a hang above %.0f ms)\n",
        static_cast<unsigned long long>(t.wrong), longest_ms,
        std::chrono::duration<double, std::milli>(kHangBound).count());
    std::printf("resident memory: %ld KiB after the warm-up, %ld KiB at the end (growth %ld KiB)\n",
                rss_after_warm_up, rss_end, rss_end - rss_after_warm_up);
    std::printf("heap allocations in core commands: %llu (%.3f per command)\n",
                static_cast<unsigned long long>(t.allocations),
                static_cast<double>(t.allocations) / static_cast<double>(t.commands));

    bool passed = true;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::printf("FAILED: %s\n", what);
            passed = false;
        }
    };
    check(t.wrong == 0, "a command succeeded with wrong data");
    check(t.longest <= kHangBound, "a command hung");
    check(rss_end - rss_after_warm_up < 1024, "resident memory grew by 1 MiB or more");
    check(t.allocations == 0, "core commands allocated heap memory");
    check(state.random_fault_commands > 0, "the emulator injected no fault");
    if (passed) {
        std::printf("PASSED\n");
    }
    return passed ? 0 : 1;
}
