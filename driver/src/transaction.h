// The command transaction shared by every command function: fresh buffers, frame, send, fixed
// wait, receive, status check.
#ifndef VARNOK_DRIVER_TRANSACTION_H
#define VARNOK_DRIVER_TRANSACTION_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace varnok {

// Command frames carry at most 267 body bytes: type, code and 265 data bytes.
inline constexpr std::size_t kMaxBodyLength = 267;
inline constexpr std::size_t kMaxDataLength = kMaxBodyLength - 2;

// One row of the command table.
struct CommandTraits {
    std::uint8_t type;
    std::uint8_t code;
    std::uint32_t wait_ms;       // passed to the delay function after the send
    std::uint32_t receive_size;  // maximum passed to the receive function
};

// Runs one exchange with the data bytes `head` followed by `tail`. Returns 0 when both status
// bytes of the answer in RxFrame are 0, else 1; also 1, touching nothing, when no complete
// transport is registered or the data would not fit TxFrame. Blocks for as long as the host's
// send, delay and receive functions take.
std::uint8_t Transact(const CommandTraits& command, std::span<const std::uint8_t> head,
                      std::span<const std::uint8_t> tail = {});

}  // namespace varnok

// Writes STX at offset 0, BCC at 3 + LEN and ETX at 4 + LEN of TxFrame, with LEN (0..267) read
// from offsets 1-2; returns the frame length LEN + 5.
std::uint16_t FinishFrame();

#endif
