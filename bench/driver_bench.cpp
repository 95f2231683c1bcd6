// CPU cost of one driver command over a transport that does no I/O (the send does nothing, the
// delay returns at once, the receive copies a canned success answer), and heap allocations per
// command, which must be 0: the exported functions, and the core's Module over a framed
// transport that hands back a canned answer frame (so every frame check and answer rule runs).
//
// Allocations are counted by replacing the C allocator for the whole process
// (common/counting_allocator.h): every allocation made by the driver or anything it calls is
// seen. The program checks that the counter counts before it trusts it, reports "allocs_per_cmd"
// for each benchmark, and exits with status 1 when any command allocated.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "counting_allocator.h"
#include "varnok_core.h"
#include "varnok_drive.h"

namespace {

// ---- Transport without I/O ------------------------------------------------------------------

const std::uint8_t* g_answer = nullptr;
std::uint32_t g_answer_size = 0;

std::uint8_t SendNothing(const std::uint8_t*, std::uint32_t) {
    return 0;
}
void NoDelay(std::uint32_t) {}
std::uint8_t ReceiveCanned(std::uint8_t* buffer, std::uint32_t maximum) {
    const std::uint32_t stored = g_answer_size < maximum ? g_answer_size : maximum;
    std::memcpy(buffer, g_answer, stored);
    return 0;
}

// Answers: status 00 00, then the data the command copies out.
const std::uint8_t kEmptySuccess[] = {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03};
const std::uint8_t kBlockAnswer[] = {0x02, 0x00, 0x12, 0x00, 0x00, 0x00, 0x11, 0x22,
                                     0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                     0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x03};
const std::uint8_t kStatusWordAnswer[] = {0x02, 0x00, 0x04, 0x00, 0x00, 0x90, 0x00, 0x90, 0x03};

std::uint64_t g_command_allocations = 0;

template <typename Command>
void MeasureCommand(benchmark::State& state, const std::uint8_t* answer, std::uint32_t size,
                    Command command) {
    OutSideRegister(SendNothing, ReceiveCanned, NoDelay);
    g_answer = answer;
    g_answer_size = size;
    if (command() != 0) {
        state.SkipWithError("the command did not succeed against the canned answer");
        return;
    }
    const std::uint64_t before = varnok::bench::AllocationsInAll();
    for (auto _ : state) {
        benchmark::DoNotOptimize(command());
        benchmark::ClobberMemory();
    }
    const std::uint64_t allocations = varnok::bench::AllocationsInAll() - before;
    g_command_allocations += allocations;
    state.counters["allocs_per_cmd"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void BM_RF_OPEN(benchmark::State& state) {
    MeasureCommand(state, kEmptySuccess, sizeof kEmptySuccess, [] { return RF_OPEN(); });
}
BENCHMARK(BM_RF_OPEN);

void BM_M1_ReadBlock(benchmark::State& state) {
    std::uint8_t block[16];
    MeasureCommand(state, kBlockAnswer, sizeof kBlockAnswer,
                   [&block] { return M1_ReadBlock(block, 4); });
}
BENCHMARK(BM_M1_ReadBlock);

void BM_Send_APDU_255(benchmark::State& state) {
    static ApduBuffer command;
    static ApduBuffer response;
    for (std::uint32_t i = 0; i < 255; ++i) {
        command.data[i] = static_cast<std::uint8_t>(i);
    }
    command.length = 255;
    MeasureCommand(state, kStatusWordAnswer, sizeof kStatusWordAnswer,
                   [] { return Send_APDU(0x10, &command, &response); });
}
BENCHMARK(BM_Send_APDU_255);

// ---- The core over a framed transport without I/O -------------------------------------------

class CannedFrame final : public varnok::Transport {
public:
    void Set(const std::uint8_t* answer, std::size_t size) {
        answer_ = answer;
        size_ = size;
    }

    varnok::Received Exchange(std::span<const std::uint8_t>,
                              std::span<std::uint8_t, varnok::kFrameSize> answer,
                              const varnok::ExchangeTiming&) override {
        std::memcpy(answer.data(), answer_, size_);
        return {varnok::Error::kNone, size_, 0, true};
    }

private:
    const std::uint8_t* answer_ = nullptr;
    std::size_t size_ = 0;
};

CannedFrame g_canned_frame;
varnok::Module g_core(g_canned_frame);

// Answer frames of the core's commands with fields (status 00 00, BCC and ETX right).
const std::uint8_t kCardAnswer[] = {0x02, 0x00, 0x0C, 0x00, 0x00, 0x1A, 0x04, 0xA1, 0xB2,
                                    0xC3, 0xD4, 0x03, 0x00, 0x04, 0x08, 0x15, 0x03};
// 16 bytes of device id 00, text length 4, "V1.0".
const std::uint8_t kVersionAnswer[] = {0x02, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x04, 0x56, 0x31, 0x2E, 0x30, 0x7D, 0x03};

template <typename Command>
void MeasureCoreCommand(benchmark::State& state, const std::uint8_t* answer, std::size_t size,
                        Command command) {
    g_canned_frame.Set(answer, size);
    if (!command(g_core)) {
        state.SkipWithError("the core command did not succeed against the canned answer");
        return;
    }
    const std::uint64_t before = varnok::bench::AllocationsInAll();
    for (auto _ : state) {
        benchmark::DoNotOptimize(command(g_core));
        benchmark::ClobberMemory();
    }
    const std::uint64_t allocations = varnok::bench::AllocationsInAll() - before;
    g_command_allocations += allocations;
    state.counters["allocs_per_cmd"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

void BM_Core_FieldOn(benchmark::State& state) {
    MeasureCoreCommand(state, kEmptySuccess, sizeof kEmptySuccess,
                       [](varnok::Module& m) { return m.FieldOn().ok(); });
}
BENCHMARK(BM_Core_FieldOn);

void BM_Core_GetVersion(benchmark::State& state) {
    MeasureCoreCommand(state, kVersionAnswer, sizeof kVersionAnswer,
                       [](varnok::Module& m) { return m.GetVersion().ok(); });
}
BENCHMARK(BM_Core_GetVersion);

void BM_Core_Activate(benchmark::State& state) {
    MeasureCoreCommand(state, kCardAnswer, sizeof kCardAnswer,
                       [](varnok::Module& m) { return m.Activate(0).ok(); });
}
BENCHMARK(BM_Core_Activate);

void BM_Core_ReadBlock(benchmark::State& state) {
    MeasureCoreCommand(state, kBlockAnswer, sizeof kBlockAnswer,
                       [](varnok::Module& m) { return m.ReadBlock(4).ok(); });
}
BENCHMARK(BM_Core_ReadBlock);

void BM_Core_Transmit_255(benchmark::State& state) {
    static std::uint8_t apdu[255];
    for (std::size_t i = 0; i < sizeof apdu; ++i) {
        apdu[i] = static_cast<std::uint8_t>(i);
    }
    MeasureCoreCommand(state, kStatusWordAnswer, sizeof kStatusWordAnswer,
                       [](varnok::Module& m) { return m.Transmit(varnok::kSam1, apdu).ok(); });
}
BENCHMARK(BM_Core_Transmit_255);

}  // namespace

int main(int argc, char** argv) {
    if (!varnok::bench::AllocationCounterCounts()) {
        std::fprintf(stderr, "the allocation counter does not see allocations\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_command_allocations != 0) {
        std::fprintf(stderr, "FAILED: %llu heap allocations during driver commands\n",
                     static_cast<unsigned long long>(g_command_allocations));
        return 1;
    }
    std::printf("heap allocations during driver commands: 0\n");
    return 0;
}
