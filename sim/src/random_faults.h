// The random faults' draw for one command, apart from the engine that applies it.
#ifndef VARNOK_SIM_RANDOM_FAULTS_H
#define VARNOK_SIM_RANDOM_FAULTS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>

#include "varnok_sim.h"

namespace varnok::sim {

// What one command drew.
struct RandomDraw {
    std::uint8_t kinds = 0;             // a bit (1 << Fault::Kind) per fault drawn; 0: none
    std::chrono::milliseconds late{0};  // kLateAnswer: how late
    std::uint64_t cut = 0;              // kCutOff: the draw RandomCut places in the answer
    std::size_t noise = 0;              // kNoise: the count of noise bytes
    std::uint8_t noise_start = 0;       // kNoise: the state the noise bytes start from

    bool Has(Fault::Kind kind) const { return ((kinds >> static_cast<unsigned>(kind)) & 1u) != 0; }
};

// Draws one command's faults by `faults` (active ones) from `source`. Takes the same count of
// numbers from `source` whatever comes out, so that the n-th command's faults depend on the seed
// and n alone. The standard fixes mt19937_64's output for a seed; the numbers are turned into
// faults here, not by the library's distributions, whose results differ between implementations.
RandomDraw DrawFaults(const RandomFaults& faults, std::mt19937_64& source);

// Where a drawn cut falls in an answer of `size` bytes (2 or more): it keeps 1 to size - 1.
std::size_t RandomCut(std::uint64_t draw, std::size_t size);

}  // namespace varnok::sim

#endif
