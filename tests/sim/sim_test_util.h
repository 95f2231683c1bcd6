// Helpers of the emulator tests. Expected answers are written out in full in the tests; the
// command builder and the answer reader here work out BCCs on their own, never with the
// emulator's code.
#ifndef VARNOK_TESTS_SIM_TEST_UTIL_H
#define VARNOK_TESTS_SIM_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hex_text.h"
#include "varnok_sim.h"

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using varnok::sim::Engine;
using varnok::sim::Time;
using namespace std::chrono_literals;

using varnok::hextext::Cat;
using varnok::hextext::H;
using varnok::hextext::Show;

// A command frame: STX, LEN, type, code, data, BCC, ETX.
inline Bytes Command(std::uint8_t type, std::uint8_t code, const Bytes& data = {}) {
    const std::size_t length = data.size() + 2;
    Bytes frame{0x02, static_cast<std::uint8_t>(length >> 8),
                static_cast<std::uint8_t>(length & 0xFF), type, code};
    frame.insert(frame.end(), data.begin(), data.end());
    std::uint8_t bcc = 0;
    for (std::size_t i = 3; i < frame.size(); ++i) {
        bcc ^= frame[i];
    }
    frame.push_back(bcc);
    frame.push_back(0x03);
    return frame;
}

// An answer frame taken apart; `well_formed` only when STX, LEN, BCC and ETX all hold.
struct Answer {
    bool well_formed = false;
    std::uint16_t status = 0x0101;
    Bytes data;
};

inline Answer Parse(const Bytes& frame) {
    Answer a;
    if (frame.size() < 7 || frame[0] != 0x02) {
        return a;
    }
    const std::size_t length = (std::size_t{frame[1]} << 8) | frame[2];
    if (length < 2 || frame.size() != length + 5 || frame.back() != 0x03) {
        return a;
    }
    std::uint8_t bcc = 0;
    for (std::size_t i = 3; i < 3 + length; ++i) {
        bcc ^= frame[i];
    }
    a.well_formed = bcc == frame[3 + length];
    a.status = static_cast<std::uint16_t>((frame[3] << 8) | frame[4]);
    a.data.assign(frame.begin() + 5, frame.begin() + 3 + static_cast<std::ptrdiff_t>(length));
    return a;
}

// Runs the engine until nothing is due any more and returns every byte it put on the line;
// `now` ends at the time of the last event. `hang_up` (if given) is set when it hung up.
inline Bytes RunUntilIdle(Engine& engine, Time& now, bool* hang_up = nullptr) {
    Bytes out;
    for (int guard = 0; guard < 100000; ++guard) {
        const auto next = engine.NextDue();
        if (!next) {
            break;
        }
        now = std::max(now, *next);
        const varnok::sim::LineOutput o = engine.Transmit(now);
        out.insert(out.end(), o.bytes.begin(), o.bytes.end());
        if (o.hang_up && hang_up != nullptr) {
            *hang_up = true;
        }
    }
    return out;
}

// Sends one command to an engine and returns all that comes back.
inline Bytes Exchange(Engine& engine, Time& now, const Bytes& command) {
    engine.Receive(command, now);
    Bytes out = RunUntilIdle(engine, now);
    now += 1ms;
    return out;
}

inline varnok::sim::EngineOptions Unpaced() {
    varnok::sim::EngineOptions options;
    options.pacing = false;
    return options;
}

// A parameterised test's name from its case's `what`: the index, then letters and digits.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char* c = info.param.what; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += *c;
        }
    }
    return name;
}

}  // namespace simtest

#endif
