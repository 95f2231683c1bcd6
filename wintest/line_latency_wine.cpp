// Command latency of the Windows build through wine's serial layer, against the emulator pacing
// the line (processing 1 ms) on COM1: the driver with the bench program's transport (UartSend,
// UartReceive over line_win32.cpp, and a sleep) for GetDvcInfo, M1_ReadBlock and a 255-byte
// Send_APDU, as bench/line_latency_bench measures them on Linux.
//
// Each command's median time (the lowest of three sets' medians) is divided by its floor, the
// least time the exchange can take:
//
//   floor = wire(command frame) + max(driver's fixed wait, processing + wire(answer frame))
//
// with wire(n bytes) = 10 bits a byte at the line rate. It prints every ratio and exits with
// status 1 when one is above the limit (time lost on top of the line: wine's serial layer takes
// a round trip through its server for each read, write and time-out setting) or below 0.98
// (faster than the line allows: the floor is not being honoured), or when a command gave a wrong
// result.
//
//   line_latency_wine.exe RATE [REPETITIONS]     (the emulator runs at RATE; 21 runs a set)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "latency_options.h"
#include "varnok_drive.h"
#include "varnok_uart.h"
#include "varnok_uart_transport.h"

namespace {

constexpr double kFixedWaitMs = 10.0;  // the driver's wait for every command measured here
constexpr double kProcessingMs = 1.0;  // the emulator's, as the script starts it
constexpr double kHighestRatio = 1.25;
constexpr double kLowestRatio = 0.98;

const std::uint8_t kBlockData[16] = {0x56, 0x41, 0x52, 0x4E, 0x4F, 0x4B, 0x20, 0x62,
                                     0x65, 0x6E, 0x63, 0x68, 0x00, 0x02, 0x03, 0xFF};
const std::string kVersionText = "VARNOK-SIM V1.0";

struct Command {
    const char* name;
    std::size_t frame_bytes;  // its command frame on the line
    bool (*run)();            // whether it gave the right result
};

bool RunGetDvcInfo() {
    std::uint8_t text[250];
    std::uint8_t length = 0;
    return GetDvcInfo(text, &length) == 0 && std::string(text, text + length) == kVersionText;
}

bool RunReadBlock() {
    std::uint8_t block[16];
    return M1_ReadBlock(block, 4) == 0 &&
           std::equal(std::begin(kBlockData), std::end(kBlockData), block);
}

bool RunSendApdu() {
    // SELECT by a 250-byte name that the card does not know: 255 bytes in, 6A 82 back.
    ApduBuffer command{};
    const std::uint8_t header[] = {0x00, 0xA4, 0x04, 0x00, 0xFA};
    std::memcpy(command.data, header, sizeof header);
    std::memset(command.data + sizeof header, 0x41, 250);
    command.length = 255;
    ApduBuffer response{};
    return Send_APDU(0x11, &command, &response) == 0 && response.length == 2 &&
           response.data[0] == 0x6A && response.data[1] == 0x82;
}

const Command kCommands[] = {
    {"GetDvcInfo", 7, RunGetDvcInfo},
    {"M1_ReadBlock", 8, RunReadBlock},
    {"Send_APDU 255 B", 263, RunSendApdu},
};

double WireMs(std::size_t bytes, std::uint32_t rate) {
    return static_cast<double>(bytes) * 10.0 * 1000.0 / rate;
}

// The answer that the last command left in RxFrame: its length on the line.
std::size_t AnswerBytes() {
    return ((std::size_t{RxFrame[1]} << 8) | RxFrame[2]) + 5;
}

// Activates and authenticates the Mifare card, writes the block that is read, powers SAM2 on.
bool Prepare() {
    CardInfo card{};
    const std::uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint8_t atr[300];
    return Active_ICCard(0, 0, &card) == 0 && M1_AuthKey(0x60, card.uid, key, 4) == 0 &&
           M1_WriteBlock(kBlockData, 4) == 0 && Slot_PowerON(0, 0, 0x11, atr) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::uint32_t rate =
        argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 0;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 21;
    if (rate == 0 || repetitions <= 0 || argc > 3) {
        std::fprintf(stderr, "usage: line_latency_wine RATE [REPETITIONS]\n");
        return 2;
    }
    const std::string settings = std::to_string(rate) + ",n,8,1";
    const std::int32_t handle = UartOpen(1, settings.c_str());
    if (handle < 0) {
        std::fprintf(stderr, "COM1 at %s: %s\n", settings.c_str(), UartLastErrorText());
        return 1;
    }
    varnok::RegisterUartTransport();
    if (!Prepare()) {
        std::fprintf(stderr, "the card and SAM could not be prepared\n");
        return 1;
    }
    // One warm-up run each, which also gives the answer's length for the floor.
    double floors[std::size(kCommands)];
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        kCommands[i].run();
        floors[i] = WireMs(kCommands[i].frame_bytes, rate) +
                    std::max(kFixedWaitMs, kProcessingMs + WireMs(AnswerBytes(), rate));
    }
    varnok::bench::SetMedians medians[std::size(kCommands)];
    for (int set = 0; set < varnok::bench::kSets; ++set) {
        for (std::size_t i = 0; i < std::size(kCommands); ++i) {
            medians[i].AddSet(kCommands[i].run, repetitions);
        }
    }
    UartClose(handle);

    std::printf(
        "Command latency through wine's serial layer, emulator pacing the line; lowest "
        "median of %d sets of %d runs\n",
        varnok::bench::kSets, repetitions);
    std::printf("floor = wire(command) + max(%.0f ms, processing %.0f ms + wire(answer))\n",
                kFixedWaitMs, kProcessingMs);
    std::printf("%8s  %-16s %10s %10s %7s %10s\n", "bit/s", "command", "median ms", "floor ms",
                "ratio", "worst set");
    bool ok = true;
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        const double ratio = medians[i].lowest_ms() / floors[i];
        const bool fine =
            medians[i].wrong() == 0 && ratio <= kHighestRatio && ratio >= kLowestRatio;
        ok = ok && fine;
        std::printf("%8u  %-16s %10.2f %10.2f %7.3f %10.2f%s\n", static_cast<unsigned>(rate),
                    kCommands[i].name, medians[i].lowest_ms(), floors[i], ratio,
                    medians[i].highest_ms(), fine ? "" : "  <-- out of bounds");
        if (medians[i].wrong() != 0) {
            std::printf("          %d runs gave a wrong result\n", medians[i].wrong());
        }
    }
    std::printf(ok ? "All ratios within %.2f..%.2f\n" : "FAILED: a ratio outside %.2f..%.2f\n",
                kLowestRatio, kHighestRatio);
    return ok ? 0 : 1;
}
