/*
 * Runs one command exchange through three host functions, which OutSideRegister stores and
 * Transact requires. Transact lays out the command in TxFrame, has FinishFrame close it, then
 * sends, waits, receives into RxFrame and judges the status there. Pointers and buffers are shared
 * by all calls without a lock, so exchanges must not overlap, and an answer lasts only until the
 * next one.
 */
#include "transaction.h"

#include <cstring>

#include "varnok_drive.h"

uint8_t TxFrame[VARNOK_FRAME_SIZE];
uint8_t RxFrame[VARNOK_FRAME_SIZE];

namespace {

SendFn g_send = nullptr;
RecvFn g_receive = nullptr;
DelayFn g_delay = nullptr;

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
// What RxFrame holds where the receive function stored nothing: status 01 01 reads as failure.
constexpr std::uint8_t kReceiveFill = 0x01;

}  // namespace

extern "C" VARNOK_API void VARNOK_CALL OutSideRegister(SendFn send, RecvFn receive, DelayFn delay) {
    g_send = send;
    g_receive = receive;
    g_delay = delay;
}

std::uint16_t FinishFrame() {
    const std::size_t length = (std::size_t{TxFrame[1]} << 8) | TxFrame[2];
    // Every caller has written a LEN that fits; the bound only keeps the writes inside TxFrame.
    const std::size_t body = length <= varnok::kMaxBodyLength ? length : varnok::kMaxBodyLength;
    std::uint8_t bcc = 0;
    for (std::size_t i = 0; i < body; ++i) {
        bcc ^= TxFrame[3 + i];
    }
    TxFrame[0] = kStx;
    TxFrame[3 + body] = bcc;
    TxFrame[4 + body] = kEtx;
    return static_cast<std::uint16_t>(body + 5);
}

namespace varnok {

std::uint8_t Transact(const CommandTraits& command, std::span<const std::uint8_t> head,
                      std::span<const std::uint8_t> tail) {
    if (g_send == nullptr || g_receive == nullptr || g_delay == nullptr) {
        return 1;
    }
    const std::size_t data_length = head.size() + tail.size();
    if (data_length > kMaxDataLength) {
        return 1;
    }

    std::memset(RxFrame, kReceiveFill, sizeof RxFrame);
    std::memset(TxFrame, 0, sizeof TxFrame);
    // LEN counts type and code too: 265 data bytes give 267, stored as 01 0B.
    const std::size_t body_length = data_length + 2;
    TxFrame[1] = static_cast<std::uint8_t>(body_length >> 8);
    TxFrame[2] = static_cast<std::uint8_t>(body_length);
    TxFrame[3] = command.type;
    TxFrame[4] = command.code;
    // An empty span may have a null data pointer, which memcpy must not be given.
    if (!head.empty()) {
        std::memcpy(TxFrame + 5, head.data(), head.size());
    }
    if (!tail.empty()) {
        std::memcpy(TxFrame + 5 + head.size(), tail.data(), tail.size());
    }
    const std::uint16_t frame_length = FinishFrame();

    g_send(TxFrame, frame_length);
    g_delay(command.wait_ms);
    g_receive(RxFrame, command.receive_size);

    // The host functions' return codes play no part; a silent receive leaves the fill, which
    // yields 1.
    return (RxFrame[3] == 0 && RxFrame[4] == 0) ? 0 : 1;
}

}  // namespace varnok
