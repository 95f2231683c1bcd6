// The driver core's framed transport over a serial line.
#include <chrono>

#include "varnok_link.h"

namespace varnok {

namespace {

using Clock = SerialLine::Clock;

// Settling never takes longer than this after the quiet spell it waits for began: a line that
// streams noise must not hold the next command for ever.
constexpr auto kLongestSettle = std::chrono::seconds(2);

}  // namespace

Error ErrorOf(LineError error) {
    switch (error) {
        case LineError::kNone:
            return Error::kNone;
        case LineError::kTimeout:
            return Error::kNoAnswer;
        case LineError::kCutOff:
            return Error::kCutOff;
        case LineError::kTooLong:
            return Error::kBadFrame;
        case LineError::kHangUp:
        case LineError::kNoDevice:
            return Error::kHangUp;
        case LineError::kCancelled:
            return Error::kCancelled;
        case LineError::kSettings:
        case LineError::kAccess:
        case LineError::kBusy:
        case LineError::kIo:
            return Error::kIo;
    }
    return Error::kIo;
}

LineTransport::LineTransport(SerialLine& line, LinkOptions options) noexcept
    : line_(&line), options_(options) {}

Received LineTransport::Exchange(std::span<const std::uint8_t> command,
                                 std::span<std::uint8_t, kFrameSize> answer,
                                 const ExchangeTiming& timing) {
    Received received;
    if (unsettled_) {
        // The last command's answer may still be on its way; it must not pass for this one's.
        if (nothing_came_ && Clock::now() < answer_due_by_) {
            const FrameRead late = line_->ReceiveFrame(scratch_, answer_due_by_);
            if (late.error == LineError::kHangUp || late.error == LineError::kIo ||
                late.error == LineError::kCancelled) {
                received.error = ErrorOf(late.error);
                return received;
            }
        }
        const LineError settled =
            line_->Settle(line_->InterByteTimeout(), Clock::now() + kLongestSettle, nullptr);
        if (settled != LineError::kNone) {
            received.error = ErrorOf(settled);
            return received;
        }
        unsettled_ = false;
    }

    LineError error = line_->DropInput();
    if (error == LineError::kNone) {
        error = line_->Write(command);
    }
    if (error != LineError::kNone) {
        // Some of the command may have gone out: its answer may come.
        unsettled_ = true;
        nothing_came_ = true;
        answer_due_by_ = Clock::now() + timing.deadline + options_.late_answer_grace;
        received.error = ErrorOf(error);
        return received;
    }

    const bool limited = timing.deadline.count() > 0;
    const Clock::time_point deadline =
        limited ? Clock::now() + timing.deadline : Clock::time_point::max();
    const FrameRead read = line_->ReceiveFrame(answer, deadline);
    received.noise = read.noise;
    switch (read.error) {
        case LineError::kNone:
            received.framed = true;
            received.length = read.stored;
            return received;
        case LineError::kTimeout:
        case LineError::kCancelled:
        case LineError::kHangUp:
        case LineError::kIo:
            // Not a byte of the answer came (a cut-off or noise would have shown otherwise); it
            // may still come up to the grace after the deadline.
            unsettled_ = true;
            nothing_came_ = true;
            answer_due_by_ = (limited ? deadline : Clock::now()) + options_.late_answer_grace;
            break;
        default:
            // Part of an answer came: the rest, if any, follows at once.
            unsettled_ = true;
            nothing_came_ = false;
            break;
    }
    received.error = ErrorOf(read.error);
    return received;
}

std::unique_ptr<ModuleLink> ModuleLink::Open(const std::string& path, std::uint32_t rate,
                                             LineError* error, std::string* reason,
                                             Deadlines deadlines, LinkOptions options) {
    std::unique_ptr<SerialLine> line = SerialLine::Open(path.c_str(), rate, error, reason);
    if (line == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<ModuleLink>(new ModuleLink(std::move(line), deadlines, options));
}

ModuleLink::ModuleLink(std::unique_ptr<SerialLine> line, Deadlines deadlines, LinkOptions options)
    : line_(std::move(line)), transport_(*line_, options), module_(transport_, deadlines) {}

}  // namespace varnok
