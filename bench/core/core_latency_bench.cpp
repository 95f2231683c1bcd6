// Command latency through the driver core on a serial line, against the line's floor, and the
// same commands through the 17 exported functions (the bench program's transport: UartSend, the
// fixed pause, UartReceive), side by side in one run. Over a real pseudo-terminal against the
// emulator pacing the line at 9600 and at 115200 bit/s, for GetDvcInfo, M1_ReadBlock and a
// 255-byte Send_APDU.
//
//   floor = wire(command frame) + processing + wire(answer frame)
//
// with wire(n bytes) = 10 bits a byte at the line rate and the emulator's processing time (1 ms).
// The core ends a command as soon as its answer is complete, so its median over the floor is the
// time that the core, the line object, the terminal and the scheduler add. The program prints
// every ratio and the core's speed-up over the exported functions, and exits with status 1 when a
// core ratio is above 1.10 (or below 0.98: faster than the line allows, the floor is not honoured)
// or a command gave a wrong result.
//
// The measuring thread runs real-time (SCHED_FIFO, lowest priority) where the system allows, as
// the emulator's thread does, so that other programs on the machine do not count. The commands are
// measured in three sets of runs each, taken in turn, and a command's lowest set median counts
// (see latency_options.h); its highest set median is printed beside it.
//
// Usage: core_latency_bench [--repetitions N] [--normal-priority]   (3 sets of 21 runs a command)
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "latency_options.h"
#include "varnok_core.h"
#include "varnok_drive.h"
#include "varnok_link.h"
#include "varnok_sim.h"
#include "varnok_uart.h"
#include "varnok_uart_transport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPort = 9;
constexpr const char* kPortVariable = "VARNOK_COM9";
constexpr double kProcessingMs = 1.0;
constexpr double kHighestRatio = 1.10;
constexpr double kLowestRatio = 0.98;

const Bytes kBlockData = {0x56, 0x41, 0x52, 0x4E, 0x4F, 0x4B, 0x20, 0x63,
                          0x6F, 0x72, 0x65, 0x00, 0x01, 0x02, 0x03, 0xFF};
const std::string kVersionText = "VARNOK-SIM V1.0";
const std::uint8_t kKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// SELECT by a 250-byte name that SAM2 does not know: 255 bytes in, 6A 82 back.
Bytes LongSelect() {
    Bytes apdu = {0x00, 0xA4, 0x04, 0x00, 0xFA};
    apdu.resize(255, 0x41);
    return apdu;
}

double WireMs(std::size_t bytes, std::uint32_t rate) {
    return static_cast<double>(bytes) * 10.0 * 1000.0 / rate;
}

// ---- The 17 exported functions on the bench program's transport ---------------------------------

bool ExportedGetVersion() {
    std::uint8_t text[250];
    std::uint8_t length = 0;
    return GetDvcInfo(text, &length) == 0 && std::string(text, text + length) == kVersionText;
}
bool ExportedReadBlock() {
    std::uint8_t block[16];
    return M1_ReadBlock(block, 4) == 0 && std::equal(kBlockData.begin(), kBlockData.end(), block);
}
bool ExportedApdu() {
    static const Bytes select = LongSelect();
    ApduBuffer command{};
    std::memcpy(command.data, select.data(), select.size());
    command.length = static_cast<std::uint32_t>(select.size());
    ApduBuffer response{};
    return Send_APDU(0x11, &command, &response) == 0 && response.length == 2 &&
           response.data[0] == 0x6A && response.data[1] == 0x82;
}

// ---- The same through the core ------------------------------------------------------------------

varnok::Module* g_module = nullptr;

bool CoreGetVersion() {
    const auto answer = g_module->GetVersion();
    return answer.ok() && answer.value.Text() == kVersionText;
}
bool CoreReadBlock() {
    const auto answer = g_module->ReadBlock(4);
    return answer.ok() && std::equal(kBlockData.begin(), kBlockData.end(), answer.value.begin());
}
bool CoreApdu() {
    static const Bytes select = LongSelect();
    const auto answer = g_module->Transmit(varnok::kSam2, select);
    return answer.ok() && answer.value.length == 2 && answer.value.bytes[0] == 0x6A &&
           answer.value.bytes[1] == 0x82;
}

struct Command {
    const char* name;
    bool (*exported)();
    bool (*core)();
};

const Command kCommands[] = {
    {"GetDvcInfo", ExportedGetVersion, CoreGetVersion},
    {"M1_ReadBlock", ExportedReadBlock, CoreReadBlock},
    {"Send_APDU 255 B", ExportedApdu, CoreApdu},
};

// Every command's sets, taken in turn (one set of each command, then the next); each command has
// run once before, to warm up. Gives the runs that gave a wrong result.
int MeasureAll(bool (*const Command::*run)(), varnok::bench::SetMedians* medians, int repetitions) {
    for (int set = 0; set < varnok::bench::kSets; ++set) {
        for (std::size_t i = 0; i < std::size(kCommands); ++i) {
            medians[i].AddSet(kCommands[i].*run, repetitions);
        }
    }
    int wrong = 0;
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        wrong += medians[i].wrong();
    }
    return wrong;
}

}  // namespace

int main(int argc, char** argv) {
    varnok::bench::LatencyOptions run;
    run.repetitions = 21;
    if (!varnok::bench::ParseLatencyOptions(argc, argv, &run)) {
        return 2;
    }
    const int repetitions = run.repetitions;
    const std::string scheduling = varnok::bench::RunRealTime(run);
    std::printf(
        "Driver core on a serial line vs the 17 exported functions; lowest median of %d sets of "
        "%d runs, %s\n",
        varnok::bench::kSets, repetitions, scheduling.c_str());
    std::printf("floor = wire(command) + processing %.0f ms + wire(answer)\n\n", kProcessingMs);
    std::printf("%8s  %-16s %9s %9s %7s %10s %12s %9s\n", "bit/s", "command", "floor ms", "core ms",
                "ratio", "worst set", "exported ms", "speed-up");

    bool within = true;
    const struct {
        std::uint32_t rate;
        const char* settings;
    } rates[] = {{9600, "9600,n,8,1"}, {115200, "115200,n,8,1"}};
    for (const auto& rate : rates) {
        varnok::sim::ServerOptions options;
        options.engine.line_rate = rate.rate;
        options.engine.pacing = true;
        options.engine.processing_time =
            std::chrono::microseconds(static_cast<int>(kProcessingMs * 1000));
        varnok::sim::PtyServer server(options);
        std::string error;
        if (!server.Start(&error)) {
            std::fprintf(stderr, "emulator: %s\n", error.c_str());
            return 1;
        }

        // The core first: prepares the card (activation, authentication, the block) and SAM2.
        varnok::OpenOptions how;
        how.rate = rate.rate;
        varnok::OpenReport report;
        auto link = varnok::ModuleLink::Open(server.DevicePath(), how, &report);
        if (link == nullptr) {
            std::fprintf(stderr, "open: %s\n", report.reason.c_str());
            return 1;
        }
        g_module = &link->module();
        const auto card = g_module->Activate(0);
        if (!card.ok() ||
            !g_module
                 ->Authenticate(varnok::kKeyA,
                                std::span<const std::uint8_t, 4>(card.value.uid.data(), 4),
                                std::span<const std::uint8_t, 6>(kKey, 6), 4)
                 .ok() ||
            !g_module->WriteBlock(4, std::span<const std::uint8_t, 16>(kBlockData.data(), 16))
                 .ok() ||
            !g_module->PowerOn(varnok::kSam2).ok()) {
            std::fprintf(stderr, "preparing the card and SAM2 failed at %u bit/s\n", rate.rate);
            return 1;
        }
        double floor[std::size(kCommands)];
        int core_wrong = 0;
        for (std::size_t i = 0; i < std::size(kCommands); ++i) {
            core_wrong += kCommands[i].core() ? 0 : 1;
            // The frames as they went over the line.
            floor[i] = WireMs(g_module->LastCommand().size(), rate.rate) + kProcessingMs +
                       WireMs(g_module->LastAnswer().size(), rate.rate);
        }
        varnok::bench::SetMedians core[std::size(kCommands)];
        core_wrong += MeasureAll(&Command::core, core, repetitions);
        link.reset();

        // The same line through the exported functions; the card keeps its authentication.
        setenv(kPortVariable, server.DevicePath().c_str(), 1);
        const std::int32_t handle = UartOpen(kPort, rate.settings);
        if (handle < 0) {
            std::fprintf(stderr, "open: %s\n", UartLastErrorText());
            return 1;
        }
        varnok::RegisterUartTransport();
        varnok::bench::SetMedians exported[std::size(kCommands)];
        int exported_wrong = 0;
        for (const Command& command : kCommands) {
            exported_wrong += command.exported() ? 0 : 1;  // warm-up
        }
        exported_wrong += MeasureAll(&Command::exported, exported, repetitions);
        for (std::size_t i = 0; i < std::size(kCommands); ++i) {
            const double core_ms = core[i].lowest_ms();
            const double exported_ms = exported[i].lowest_ms();
            const double ratio = core_ms / floor[i];
            const bool ok = ratio <= kHighestRatio && ratio >= kLowestRatio;
            within = within && ok && core_wrong == 0 && exported_wrong == 0;
            std::printf("%8u  %-16s %9.2f %9.2f %7.3f %10.2f %12.2f %8.2fx%s\n", rate.rate,
                        kCommands[i].name, floor[i], core_ms, ratio, core[i].highest_ms(),
                        exported_ms, exported_ms / core_ms, ok ? "" : "  OUT OF RANGE");
        }
        if (core_wrong > 0 || exported_wrong > 0) {
            std::printf(
                "%8u  WRONG RESULTS: %d through the core, %d through the exported functions\n",
                rate.rate, core_wrong, exported_wrong);
        }
        UartClose(handle);
        unsetenv(kPortVariable);
    }
    if (!within) {
        std::printf(
            "\nFAILED: a core ratio is outside %.2f..%.2f or a command gave a wrong result\n",
            kLowestRatio, kHighestRatio);
        return 1;
    }
    std::printf("\nAll core ratios within %.2f..%.2f\n", kLowestRatio, kHighestRatio);
    return 0;
}
