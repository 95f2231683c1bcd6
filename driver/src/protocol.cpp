// The frame finisher and the frame check of the protocol (frames: see varnok_protocol.h).
#include <algorithm>

#include "varnok_protocol.h"

namespace varnok {

// The caller must first write LEN at offsets 1-2 and the body from offset 3, because both are read
// here. The BCC covers the body alone, not STX or LEN. LEN bytes 01 0B mean 267, which puts ETX at
// offset 271.
std::size_t FinishFrame(std::span<std::uint8_t, kFrameSize> frame) {
    const std::size_t length = (std::size_t{frame[1]} << 8) | frame[2];
    // Every command writes a LEN that fits; the bound only keeps the writes inside the frame.
    const std::size_t body = std::min(length, kMaxBodyLength);
    frame[0] = kStx;
    frame[3 + body] = Bcc(frame.subspan(3, body));
    frame[4 + body] = kEtx;
    return body + 5;
}

FrameCheck CheckFrameBytes(std::span<const std::uint8_t> bytes) {
    FrameCheck check;
    if (bytes.empty()) {
        check.Add(FrameProblem::kNoBytes);
        return check;
    }
    if (bytes[0] != kStx) {
        check.Add(FrameProblem::kNoStx);
        return check;
    }
    if (bytes.size() < 3) {
        check.Add(FrameProblem::kNoLength);
        return check;
    }
    check.has_length = true;
    check.length = (std::size_t{bytes[1]} << 8) | bytes[2];
    // A bad LEN is recorded but does not end the check, so one result can hold several problems.
    if (check.length < kMinBodyLength || check.length > kMaxBodyLength) {
        check.Add(FrameProblem::kLengthOutOfRange);
    }
    // A cut frame still gets a BCC over the body bytes that are there.
    const std::size_t body = std::min(check.length, bytes.size() - 3);
    check.bcc = Bcc(bytes.subspan(3, body));
    check.complete = bytes.size() >= check.length + 5;
    if (!check.complete) {
        check.Add(FrameProblem::kShort);
        return check;
    }
    // The completeness test above keeps these two reads in bounds and the subtraction below from
    // wrapping: LEN 2 needs 7 bytes.
    check.sent_bcc = bytes[3 + check.length];
    check.after_bcc = bytes[4 + check.length];
    check.trailing = bytes.size() - (check.length + 5);
    if (check.sent_bcc != check.bcc) {
        check.Add(FrameProblem::kBadBcc);
    }
    if (check.after_bcc != kEtx) {
        check.Add(FrameProblem::kNoEtx);
    }
    if (check.trailing != 0) {
        check.Add(FrameProblem::kTrailing);
    }
    return check;
}

}  // namespace varnok
