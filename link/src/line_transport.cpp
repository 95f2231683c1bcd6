// The driver core's framed transport over a serial line, how it keeps the line in step, and how
// a module's line is opened and its rate found.
#include <algorithm>
#include <chrono>

#include "varnok_link.h"

namespace varnok {

namespace {

using Clock = SerialLine::Clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

bool IsVersionRequest(std::span<const std::uint8_t> command) {
    return std::ranges::equal(command, kVersionRequest);
}

std::string RateList(std::uint32_t skip) {
    std::string text;
    for (const std::uint32_t rate : kSearchRates) {
        if (rate != skip) {
            text += (text.empty() ? "" : ", ") + std::to_string(rate);
        }
    }
    return text;
}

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

SyncReport LineTransport::Synchronise(milliseconds limit) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point give_up = start + (limit.count() > 0 ? limit : options_.sync_limit);
    SyncReport report;
    in_step_ = false;
    ForgetPendingBefore(start - options_.sync_limit);
    const std::uint32_t rate = line_->rate();
    // Whatever an earlier exchange left unread is no answer to what is sent now.
    LineError error = line_->DropInput();
    if (error == LineError::kNone) {
        error = line_->Write(kVersionRequest);
    }
    RememberPending(rate, start);
    // Our version requests at this rate that may still be answered, this one the last: the
    // module answers them in order, so ours is the last version answer.
    const std::size_t ours = PendingCount(rate);
    const bool quiet_wanted = strangers_;
    // Version answers since the last other frame, and whether the line has been quiet since.
    std::size_t heard = 0;
    Clock::time_point until = give_up;
    while (error == LineError::kNone) {
        const FrameRead read = line_->ReceiveFrame(scratch_, until);
        report.dropped += read.noise;
        if (read.error == LineError::kTimeout) {
            const bool quiet = read.noise == 0;
            if (heard >= ours && heard > 0 && quiet) {
                in_step_ = true;  // all of ours answered, and the quiet spell after them passed
                break;
            }
            if (Clock::now() >= give_up) {
                // An earlier request of ours whose answer was lost (it came while the line was
                // at another rate, or the module never had it): the last answer was ours.
                in_step_ = heard > 0 && quiet;
                report.error = in_step_ ? Error::kNone : Error::kOutOfStep;
                break;
            }
            if (!quiet) {
                heard = 0;  // noise after a version answer: something is still coming
            }
            until = give_up;
            continue;
        }
        if (read.error == LineError::kNone &&
            IsVersionAnswer(std::span<const std::uint8_t>(scratch_).first(read.stored))) {
            if (heard > 0) {
                report.dropped += read.stored;  // the one before was not the last
            }
            ++heard;
            if (heard < ours) {
                until = give_up;
                continue;
            }
            if (!quiet_wanted) {
                in_step_ = true;  // no other version request can be unanswered: this is ours
                break;
            }
            // An earlier host's version request would be answered right ahead of ours: wait
            // for one more answer as long as one takes, and a margin.
            until =
                Clock::now() + line_->CharacterTime() * read.stored + options_.sync_quiet_margin;
            continue;
        }
        if (read.error == LineError::kNone || read.error == LineError::kTooLong ||
            read.error == LineError::kCutOff) {
            // A late answer of another command, or what is left of one. Version answers ahead
            // of it were not ours either.
            report.dropped += read.error == LineError::kCutOff ? 0 : read.frame_length;
            heard = 0;
            until = give_up;
            continue;
        }
        error = read.error;
    }
    if (error != LineError::kNone) {
        report.error = ErrorOf(error);
    }
    if (in_step_) {
        report.stray_versions = static_cast<int>(heard) - 1;
        strangers_ = false;
        pending_count_ = 0;  // answered, or lost at a rate the module is not at
    }
    report.took = duration_cast<microseconds>(Clock::now() - start);
    last_sync_ = report;
    return report;
}

std::size_t LineTransport::PendingCount(std::uint32_t rate) const {
    return static_cast<std::size_t>(std::count_if(
        pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_count_),
        [rate](const PendingVersion& p) { return p.rate == rate; }));
}

void LineTransport::RememberPending(std::uint32_t rate, Clock::time_point sent) {
    if (pending_count_ == pending_.size()) {
        // The oldest makes room; it may still be answered.
        std::move(pending_.begin() + 1, pending_.end(), pending_.begin());
        --pending_count_;
        strangers_ = true;
    }
    pending_[pending_count_++] = {rate, sent};
}

void LineTransport::ForgetPendingBefore(Clock::time_point oldest) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pending_count_; ++i) {
        if (pending_[i].sent >= oldest) {
            pending_[kept++] = pending_[i];
        } else {
            strangers_ = true;  // no longer waited for, but it may still be answered
        }
    }
    pending_count_ = kept;
}

Received LineTransport::Exchange(std::span<const std::uint8_t> command,
                                 std::span<std::uint8_t, kFrameSize> answer,
                                 const ExchangeTiming& timing) {
    Received received;
    if (!in_step_) {
        // An answer still on its way from an earlier command must not pass for this one's.
        const SyncReport sync = Synchronise();
        if (sync.error != Error::kNone) {
            received.error = sync.error;
            return received;
        }
    }

    const Clock::time_point sent = Clock::now();
    LineError error = line_->DropInput();
    if (error == LineError::kNone) {
        error = line_->Write(command);
    }
    if (error != LineError::kNone) {
        // Some of the command may have gone out: its answer may come.
        Unanswered(command, sent, true);
        received.error = ErrorOf(error);
        return received;
    }

    const bool limited = timing.deadline.count() > 0;
    const Clock::time_point deadline =
        limited ? Clock::now() + timing.deadline : Clock::time_point::max();
    const FrameRead read = line_->ReceiveFrame(answer, deadline);
    received.noise = read.noise;
    if (read.error == LineError::kNone) {
        received.framed = true;
        received.length = read.stored;
        // A frame after noise, or a broken one, was most likely this command's answer; the
        // next command makes sure.
        if (read.noise != 0 || CheckFrame(answer.first(read.stored)) != Error::kNone) {
            in_step_ = false;
        }
        return received;
    }
    // No answer whole: it may still be on its way, or the rest of it.
    Unanswered(command, sent,
               read.error == LineError::kTimeout || read.error == LineError::kCancelled);
    received.error = ErrorOf(read.error);
    return received;
}

void LineTransport::Unanswered(std::span<const std::uint8_t> command, Clock::time_point sent,
                               bool nothing_came) {
    in_step_ = false;
    if (IsVersionRequest(command) && nothing_came) {
        // GetVersion's own request: its answer would come ahead of the next one's.
        RememberPending(line_->rate(), sent);
    }
}

OpenReport FindModule(LineTransport& transport, const OpenOptions& how) {
    OpenReport r;
    SerialLine& line = transport.line();
    const std::string path = line.path();

    // True when the module answered at `rate`; false with the cause in r.error.
    const auto answers_at = [&](std::uint32_t rate, milliseconds wait) {
        if (line.rate() != rate) {
            const LineError error = line.SetRate(rate);
            if (error != LineError::kNone) {
                r.error = ErrorOf(error);
                r.reason = line.ErrorText();
                return false;
            }
        }
        r.sync = transport.Synchronise(wait);
        r.error = r.sync.error;
        if (r.error == Error::kNone) {
            r.rate = rate;
            return true;
        }
        if (r.error != Error::kOutOfStep) {
            r.reason = line.ErrorText();
        }
        return false;
    };
    const auto line_failed = [&] { return r.error != Error::kOutOfStep; };
    const milliseconds limit = transport.options().sync_limit;

    if (how.rate != 0) {
        if (answers_at(how.rate, how.patient ? limit : how.probe_wait) || line_failed()) {
            return r;
        }
        const SyncReport at_rate = r.sync;
        if (how.tell_other_rates) {
            for (const std::uint32_t other : kSearchRates) {
                if (other != how.rate && answers_at(other, how.probe_wait)) {
                    r.other_rate = other;
                    break;
                }
                if (line_failed()) {
                    return r;
                }
            }
        }
        r.rate = 0;
        r.error = Error::kOutOfStep;
        r.sync = at_rate;
        r.reason = path + ": no module answers at " + std::to_string(how.rate) + " bit/s";
        if (r.other_rate != 0) {
            r.reason += "; one answers at " + std::to_string(r.other_rate) + " bit/s";
        } else if (how.tell_other_rates) {
            r.reason += " (nor at " + RateList(how.rate) + ")";
        }
    } else {
        for (const std::uint32_t rate : kSearchRates) {
            if (answers_at(rate, how.probe_wait) || line_failed()) {
                return r;
            }
        }
        // A module busy with a late answer of an earlier host answers nothing for a while.
        if (how.patient && (answers_at(kSearchRates[0], limit) || line_failed())) {
            return r;
        }
        r.reason = path + ": no module answers at " + RateList(0) + " bit/s";
    }
    if (r.sync.dropped > 0) {
        r.reason +=
            " (" + std::to_string(r.sync.dropped) + " bytes came, none of them a version answer)";
    }
    return r;
}

std::unique_ptr<ModuleLink> ModuleLink::Open(const std::string& path, const OpenOptions& how,
                                             OpenReport* report, Deadlines deadlines,
                                             LinkOptions options) {
    OpenReport local;
    OpenReport& r = report != nullptr ? *report : local;
    r = OpenReport{};
    const std::uint32_t first = how.rate != 0 ? how.rate : kSearchRates[0];
    std::unique_ptr<SerialLine> line =
        SerialLine::Open(path.c_str(), first, &r.line_error, &r.reason);
    if (line == nullptr) {
        r.error = ErrorOf(r.line_error);
        return nullptr;
    }
    std::unique_ptr<ModuleLink> link(new ModuleLink(std::move(line), deadlines, options));
    r = FindModule(link->transport_, how);
    return r.error == Error::kNone ? std::move(link) : nullptr;
}

ModuleLink::ModuleLink(std::unique_ptr<SerialLine> line, Deadlines deadlines, LinkOptions options)
    : line_(std::move(line)), transport_(*line_, options), module_(transport_, deadlines) {}

}  // namespace varnok
