// Command latency over a real pseudo-terminal against the emulator pacing the line at 9600 and at
// 115200 bit/s (processing 1 ms), and at 115200 bit/s with a module that takes 30 ms over every
// command, through the driver with the bench program's transport (UartSend, UartReceive and a
// sleep), for GetDvcInfo, M1_ReadBlock and a 255-byte Send_APDU.
//
// Each command's median time (the lowest of three sets' medians, the sets of the commands taken in
// turn; see common/latency_options.h) is divided by its floor, the
// least time the exchange can take:
//
//   floor = wire(command frame) + max(driver's fixed wait, processing + wire(answer frame))
//
// with wire(n bytes) = 10 bits a byte at the line rate and the emulator's processing time. With
// 30 ms of processing the answer starts long after the fixed wait, and the receive that follows
// the send waits for it. The
// program prints every ratio and exits with status 1 when one is above 1.05 (time lost on top of
// the line), or below 0.98 (faster than the line allows: the floor is not being honoured).
//
// For comparison it then runs the same commands with a naive receive that reads only what has
// happened to arrive when the fixed wait ends. At 9600 bit/s most answers are still on the line
// then, and the driver reports success with the wrong data; the program also exits with status 1
// when that does not show, since the line would then not be paced like a real one.
//
// The program's thread runs real-time (SCHED_FIFO at the lowest priority) where the system allows
// it, as the emulator's thread does of itself, so that other programs busy on the machine do not
// count: what is measured is the time that the driver, varnok_uart, the terminal and the sleeps
// add to the line's own. --normal-priority leaves the program's thread at normal priority.
//
// Usage: line_latency_bench [--repetitions N] [--normal-priority]
//        (3 sets of 21 runs a command by default, after one warm-up run)
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "latency_options.h"
#include "varnok_drive.h"
#include "varnok_sim.h"
#include "varnok_uart.h"
#include "varnok_uart_transport.h"

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPort = 9;
constexpr const char* kPortVariable = "VARNOK_COM9";
constexpr double kFixedWaitMs = 10.0;  // the driver's wait for every command measured here
constexpr double kHighestRatio = 1.05;
constexpr double kLowestRatio = 0.98;
constexpr int kNaiveRuns = 5;

const Bytes kBlockData = {0x56, 0x41, 0x52, 0x4E, 0x4F, 0x4B, 0x20, 0x62,
                          0x65, 0x6E, 0x63, 0x68, 0x00, 0x02, 0x03, 0xFF};
const std::string kVersionText = "VARNOK-SIM V1.0";

// ---- A naive transport, for comparison ----------------------------------------------------------

// The naive line: sends like UartSend (drop unread input, write, wait out the wire time), but
// receives with one read of whatever is there.
int g_naive_fd = -1;
std::int64_t g_naive_character_ns = 0;

std::uint8_t NaiveSend(const std::uint8_t* bytes, std::uint32_t count) {
    const auto start = Clock::now();
    tcflush(g_naive_fd, TCIFLUSH);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t n = write(g_naive_fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return 1;
        }
    }
    tcdrain(g_naive_fd);
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(count * g_naive_character_ns));
    return 0;
}
std::uint8_t NaiveReceive(std::uint8_t* buffer, std::uint32_t maximum) {
    return read(g_naive_fd, buffer, maximum) > 0 ? 0 : 1;
}

bool OpenNaive(std::uint32_t rate, speed_t speed) {
    char path[4096];
    if (UartDevicePath(kPort, path, sizeof path) < 0) {
        return false;
    }
    g_naive_fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios raw{};
    if (g_naive_fd < 0 || tcgetattr(g_naive_fd, &raw) != 0) {
        return false;
    }
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&raw, speed);
    cfsetospeed(&raw, speed);
    g_naive_character_ns = 10'000'000'000LL / rate;
    return tcsetattr(g_naive_fd, TCSANOW, &raw) == 0 && tcflush(g_naive_fd, TCIOFLUSH) == 0;
}

void CloseNaive() {
    if (g_naive_fd >= 0) {
        close(g_naive_fd);
        g_naive_fd = -1;
    }
}

// ---- The measured commands ----------------------------------------------------------------------

// What one run of a command gave: the driver's result, and whether the output is right.
struct Outcome {
    std::uint8_t result;
    bool right;
};

struct Command {
    const char* name;
    std::size_t frame_bytes;  // its command frame on the line
    Outcome (*run)();
};

Outcome RunGetDvcInfo() {
    std::uint8_t text[250];
    std::uint8_t length = 0;
    const std::uint8_t result = GetDvcInfo(text, &length);
    return {result, result == 0 && std::string(text, text + length) == kVersionText};
}

Outcome RunReadBlock() {
    std::uint8_t block[16];
    const std::uint8_t result = M1_ReadBlock(block, 4);
    return {result, result == 0 && std::equal(kBlockData.begin(), kBlockData.end(), block)};
}

Outcome RunSendApdu() {
    // SELECT by a 250-byte name that the card does not know: 255 bytes in, 6A 82 back.
    ApduBuffer command{};
    const std::uint8_t header[] = {0x00, 0xA4, 0x04, 0x00, 0xFA};
    std::memcpy(command.data, header, sizeof header);
    std::memset(command.data + sizeof header, 0x41, 250);
    command.length = 255;
    ApduBuffer response{};
    const std::uint8_t result = Send_APDU(0x11, &command, &response);
    return {result, result == 0 && response.length == 2 && response.data[0] == 0x6A &&
                        response.data[1] == 0x82};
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
    std::uint8_t atr[94];
    return Active_ICCard(0, 0, &card) == 0 && M1_AuthKey(0x60, card.uid, key, 4) == 0 &&
           M1_WriteBlock(kBlockData.data(), 4) == 0 && Slot_PowerON(0, 0, 0x11, atr) == 0;
}

struct Figures {
    double median_ms = 0;  // the lowest set median
    double worst_set_ms = 0;
    double floor_ms = 0;
    double ratio = 0;
    int wrong = 0;  // runs that failed or gave the wrong output
};

// Every command in sets taken in turn (one set of each command, then the next), after a warm-up run
// of each that also gives its answer's length for the floor.
std::vector<Figures> MeasureAll(std::uint32_t rate, double processing_ms, int repetitions) {
    std::vector<Figures> figures(std::size(kCommands));
    std::vector<varnok::bench::SetMedians> medians(std::size(kCommands));
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        figures[i].wrong = kCommands[i].run().right ? 0 : 1;
        figures[i].floor_ms = WireMs(kCommands[i].frame_bytes, rate) +
                              std::max(kFixedWaitMs, processing_ms + WireMs(AnswerBytes(), rate));
    }
    for (int set = 0; set < varnok::bench::kSets; ++set) {
        for (std::size_t i = 0; i < std::size(kCommands); ++i) {
            medians[i].AddSet([i] { return kCommands[i].run().right; }, repetitions);
        }
    }
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        figures[i].median_ms = medians[i].lowest_ms();
        figures[i].worst_set_ms = medians[i].highest_ms();
        figures[i].wrong += medians[i].wrong();
        figures[i].ratio = figures[i].median_ms / figures[i].floor_ms;
    }
    return figures;
}

struct NaiveCount {
    int right = 0;
    int wrong_data = 0;  // reported success with the wrong output
    int failed = 0;
};

NaiveCount RunNaive(const Command& command) {
    NaiveCount count;
    for (int i = 0; i < kNaiveRuns; ++i) {
        // Let the rest of the last answer go by; the send drops it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const Outcome outcome = command.run();
        if (outcome.right) {
            ++count.right;
        } else if (outcome.result == 0) {
            ++count.wrong_data;
        } else {
            ++count.failed;
        }
    }
    return count;
}

struct Rate {
    std::uint32_t bits_per_second;
    speed_t speed;
    const char* settings;
    int processing_ms;  // the emulator's time from a command to its answer
    bool naive;         // also run the naive receive
};

}  // namespace

int main(int argc, char** argv) {
    varnok::bench::LatencyOptions run;
    run.repetitions = 21;
    if (!varnok::bench::ParseLatencyOptions(argc, argv, &run)) {
        return 2;
    }
    const int repetitions = run.repetitions;

    const Rate rates[] = {{9600, B9600, "9600,n,8,1", 1, true},
                          {115200, B115200, "115200,n,8,1", 1, true},
                          {115200, B115200, "115200,n,8,1", 30, false}};
    bool within = true;
    bool naive_failed_at_9600 = false;
    std::printf(
        "Command latency over a pseudo-terminal, emulator pacing the line; lowest median of %d "
        "sets of %d runs\n",
        varnok::bench::kSets, repetitions);
    std::printf("floor = wire(command) + max(%.0f ms, processing + wire(answer))\n", kFixedWaitMs);
    const std::string scheduling = varnok::bench::RunRealTime(run);
    std::printf("scheduling: %s\n\n", scheduling.c_str());
    std::printf("%8s %5s  %-16s %10s %10s %7s %10s\n", "bit/s", "proc", "command", "median ms",
                "floor ms", "ratio", "worst set");

    std::vector<std::string> naive_lines;
    for (const Rate& rate : rates) {
        varnok::sim::ServerOptions options;
        options.engine.line_rate = rate.bits_per_second;
        options.engine.pacing = true;
        options.engine.processing_time = std::chrono::milliseconds(rate.processing_ms);
        varnok::sim::PtyServer server(options);
        std::string error;
        if (!server.Start(&error)) {
            std::fprintf(stderr, "emulator: %s\n", error.c_str());
            return 1;
        }
        setenv(kPortVariable, server.DevicePath().c_str(), 1);
        const std::int32_t handle = UartOpen(kPort, rate.settings);
        if (handle < 0) {
            std::fprintf(stderr, "open: %s\n", UartLastErrorText());
            return 1;
        }
        varnok::RegisterUartTransport();
        if (!Prepare()) {
            std::fprintf(stderr, "preparing the card and the SAM failed at %u bit/s\n",
                         rate.bits_per_second);
            return 1;
        }
        const std::vector<Figures> figures =
            MeasureAll(rate.bits_per_second, rate.processing_ms, repetitions);
        for (std::size_t i = 0; i < std::size(kCommands); ++i) {
            const Command& command = kCommands[i];
            const Figures& f = figures[i];
            const bool ok = f.wrong == 0 && f.ratio <= kHighestRatio && f.ratio >= kLowestRatio;
            within = within && ok;
            std::printf("%8u %3d ms  %-16s %10.2f %10.2f %7.3f %10.2f%s\n", rate.bits_per_second,
                        rate.processing_ms, command.name, f.median_ms, f.floor_ms, f.ratio,
                        f.worst_set_ms,
                        f.wrong > 0 ? "  WRONG RESULTS"
                        : ok        ? ""
                                    : "  OUT OF RANGE");
        }
        UartClose(handle);
        if (!rate.naive) {
            unsetenv(kPortVariable);
            continue;
        }

        if (!OpenNaive(rate.bits_per_second, rate.speed)) {
            std::fprintf(stderr, "naive open failed: %s\n", std::strerror(errno));
            return 1;
        }
        OutSideRegister(NaiveSend, NaiveReceive, varnok::UartPortDelay);
        for (const Command& command : kCommands) {
            const NaiveCount n = RunNaive(command);
            char line[160];
            std::snprintf(line, sizeof line,
                          "%8u  %-16s right %d, success with wrong data %d, failed %d (of %d)",
                          rate.bits_per_second, command.name, n.right, n.wrong_data, n.failed,
                          kNaiveRuns);
            naive_lines.emplace_back(line);
            if (rate.bits_per_second == 9600 && n.right < kNaiveRuns) {
                naive_failed_at_9600 = true;
            }
        }
        CloseNaive();
        unsetenv(kPortVariable);
    }

    std::printf("\nNaive receive (one read of what is there after the fixed wait):\n");
    for (const std::string& line : naive_lines) {
        std::printf("%s\n", line.c_str());
    }
    if (!naive_failed_at_9600) {
        std::printf(
            "\nFAILED: the naive receive got every answer right at 9600 bit/s; the line is "
            "not paced like a real one\n");
        return 1;
    }
    if (!within) {
        std::printf("\nFAILED: a ratio is outside %.2f..%.2f or a command gave a wrong result\n",
                    kLowestRatio, kHighestRatio);
        return 1;
    }
    std::printf("\nAll ratios within %.2f..%.2f\n", kLowestRatio, kHighestRatio);
    return 0;
}
