// Command frames in, answer frames out.
//
//   command:  | 02 | LEN hi | LEN lo | type   | code   | data ... | BCC | 03 |
//   answer:   | 02 | LEN hi | LEN lo | stat 1 | stat 2 | data ... | BCC | 03 |
//                                    |<-------- LEN bytes -------->|
//   BCC = XOR of the LEN body bytes. A frame is LEN + 5 bytes; LEN is 2 to 267.
#ifndef VARNOK_SIM_FRAME_H
#define VARNOK_SIM_FRAME_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "varnok_sim.h"

namespace varnok::sim {

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::size_t kMinBodyLength = 2;
inline constexpr std::size_t kMaxBodyLength = 267;
// A begun frame that gets no further byte for this long is dropped.
inline constexpr Duration kFrameGapTimeout = std::chrono::milliseconds(50);

std::uint8_t Bcc(std::span<const std::uint8_t> body);

// An answer frame: STX, LEN, the status pair, `data`, BCC, ETX.
std::vector<std::uint8_t> AnswerFrame(Status status, std::span<const std::uint8_t> data = {});
std::vector<std::uint8_t> AnswerFrame(std::uint16_t status, std::span<const std::uint8_t> data);

// Finds command frames in a stream of received bytes (see the framing rules in varnok_sim.h).
class FrameAssembler {
public:
    // One byte received at `at`; returns a frame when this byte completes one.
    std::optional<std::vector<std::uint8_t>> Push(std::uint8_t byte, Time at);
    void Reset() { buffer_.clear(); }

private:
    std::optional<std::vector<std::uint8_t>> PushFresh(std::uint8_t byte);

    std::vector<std::uint8_t> buffer_;
    Time last_{};
};

}  // namespace varnok::sim

#endif
