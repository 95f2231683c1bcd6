/*
 * Builds answer frames and cuts command frames out of a byte stream. AnswerFrame writes the
 * header, status pair and data, then calls Bcc over the body. Push measures the gap since the
 * previous byte, then hands over to PushFresh, which gathers bytes in buffer_ until the length
 * field is met.
 */
#include "frame.h"

namespace varnok::sim {

std::uint8_t Bcc(std::span<const std::uint8_t> body) {
    std::uint8_t bcc = 0;
    for (std::uint8_t byte : body) {
        bcc ^= byte;
    }
    return bcc;
}

std::vector<std::uint8_t> AnswerFrame(Status status, std::span<const std::uint8_t> data) {
    return AnswerFrame(static_cast<std::uint16_t>(status), data);
}

std::vector<std::uint8_t> AnswerFrame(std::uint16_t status, std::span<const std::uint8_t> data) {
    const std::size_t length = data.size() + 2;
    std::vector<std::uint8_t> frame;
    frame.reserve(length + 5);
    frame.push_back(kStx);
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.push_back(static_cast<std::uint8_t>(length & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(status >> 8));
    frame.push_back(static_cast<std::uint8_t>(status & 0xFF));
    frame.insert(frame.end(), data.begin(), data.end());
    // The body starts after STX and two length bytes, hence offset 3.
    frame.push_back(Bcc(std::span(frame).subspan(3, length)));
    frame.push_back(kEtx);
    return frame;
}

std::optional<std::vector<std::uint8_t>> FrameAssembler::Push(std::uint8_t byte, Time at) {
    if (!buffer_.empty() && at - last_ > kFrameGapTimeout) {
        buffer_.clear();
    }
    last_ = at;
    return PushFresh(byte);
}

std::optional<std::vector<std::uint8_t>> FrameAssembler::PushFresh(std::uint8_t byte) {
    if (buffer_.empty() && byte != kStx) {
        return std::nullopt;  // line noise between frames
    }
    buffer_.push_back(byte);
    if (buffer_.size() < 3) {
        return std::nullopt;
    }
    const std::size_t length = (std::size_t{buffer_[1]} << 8) | buffer_[2];
    // Bytes 02 02 00 read as length 512, above 267, so 02 00 goes in again and stays as a possible
    // new start.
    if (length < kMinBodyLength || length > kMaxBodyLength) {
        // That STX was not the start of a frame; look for one in the bytes after it.
        const std::vector<std::uint8_t> rest(buffer_.begin() + 1, buffer_.end());
        buffer_.clear();
        std::optional<std::vector<std::uint8_t>> frame;
        for (std::uint8_t b : rest) {
            frame = PushFresh(b);  // two bytes at most: cannot complete a frame
        }
        return frame;
    }
    // Length alone decides completion; the BCC and last byte are returned as received.
    if (buffer_.size() < length + 5) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> frame;
    // The swap leaves buffer_ empty, so the next frame must begin with STX.
    frame.swap(buffer_);
    return frame;
}

}  // namespace varnok::sim
