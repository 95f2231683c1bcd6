// One APDU straight through the driver core, as the PC/SC driver sends it, timed.
//
//   pcsc_core_apdu_bench DEVICE RATE SLOT APDU-HEX REPETITIONS
//
// Powers the slot up, sends the APDU REPETITIONS times and prints one line per exchange, its
// time in microseconds. Exit 1 when the line does not open or a command fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "varnok_link.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s DEVICE RATE SLOT APDU-HEX REPETITIONS\n", argv[0]);
        return 2;
    }
    const auto rate = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto slot = static_cast<std::uint8_t>(std::strtoul(argv[3], nullptr, 16));
    std::vector<std::uint8_t> apdu;
    const std::string hex = argv[4];
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        apdu.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    const int repetitions = std::atoi(argv[5]);

    varnok::OpenOptions how;
    how.rate = rate;
    varnok::OpenReport report;
    auto link = varnok::ModuleLink::Open(argv[1], how, &report);
    if (!link) {
        std::fprintf(stderr, "%s\n", report.reason.c_str());
        return 1;
    }
    varnok::Module& module = link->module();
    if (!module.PowerOn(slot).ok()) {
        std::fprintf(stderr, "slot %02X does not power up\n", slot);
        return 1;
    }
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = module.Transmit(slot, apdu);
        const auto took = std::chrono::steady_clock::now() - start;
        if (!answer.ok()) {
            std::fprintf(stderr, "APDU %d: %s\n", i,
                         std::string(varnok::ErrorText(answer.error)).c_str());
            return 1;
        }
        std::printf("%lld\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    }
    module.PowerOff(slot);
    return 0;
}
