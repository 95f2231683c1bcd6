// One serial line to one module: receiving one frame at a time, settling, writing at the line's
// pace. The device beneath (opening it exclusively, reading with a deadline, writing, cancelling)
// is the system's: line_posix.cpp (termios) or line_win32.cpp (the Windows communications API).
//
// What the line knows of a frame, and no more:
//
//   offset   0      1        2        3 ...            LEN+3   LEN+4
//          | 02 | LEN hi | LEN lo | LEN body bytes  | BCC  |  03  |     LEN + 5 bytes
//
// Bytes before the STX are noise; the frame ends by its LEN, whatever its BCC and ETX hold.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "line_internal.h"
#include "varnok_serial.h"

namespace varnok {

using namespace detail;

namespace {

using Clock = SerialLine::Clock;

// A pause of this many character times ends noise before a frame...
constexpr std::int64_t kInterByteCharacters = 4;
// ...plus this much: a USB adapter hands bytes over in bursts up to 16 ms apart (FTDI's latency
// timer), and on a loaded machine the process at the other end of a pseudo-terminal may not run
// for tens of milliseconds.
constexpr std::int64_t kSchedulingAllowanceNs = 50'000'000;
// Once a frame has begun it is complete when its LEN says so. It is given its own wire time and
// this much more, and may pause this long between two bytes: a loaded machine stalls the sender
// of a whole answer for 100 ms and more, and an answer cut off for such a stall would be a
// command lost. Only a frame that really stopped pays for it.
constexpr std::int64_t kFrameAllowanceNs = 300'000'000;
// Noise is looked through for at most the wire time of the longest frame the driver takes.
constexpr std::int64_t kNoiseBudgetCharacters = 272;

constexpr std::uint32_t kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};

std::int64_t ToNs(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

std::int64_t CharacterNs(std::uint32_t rate) {
    return (kBitsPerCharacter * kNsPerSecond + rate - 1) / rate;
}

// Waits for the first byte until `deadline_ns`, then looks through noise for an STX
// (consumed): until a pause of the inter-byte time-out after a noise byte, and for no longer
// than the noise time-out from the first one. `found` false: no STX by then. `noise` counts
// the bytes dropped.
LineError FindStx(LineState& s, std::int64_t deadline_ns, bool* found, std::size_t* noise,
                  std::int64_t* stx_ns) {
    std::uint8_t dropped[256];  // noise not shown to the hook yet
    std::size_t pending = 0;
    std::int64_t budget_end_ns = 0;
    std::int64_t last_ns = 0;
    LineError error = LineError::kNone;
    *found = false;
    *noise = 0;
    for (;;) {
        if (pending == sizeof dropped) {
            s.Report(LineEvent::kNoise, dropped, pending, last_ns);
            pending = 0;
        }
        std::int64_t until_ns = deadline_ns;
        if (*noise > 0) {
            if (NowNs() >= budget_end_ns) {
                break;  // a line that streams noise still lets the call return
            }
            until_ns = std::min(last_ns + s.InterByteNs(), budget_end_ns);
        }
        std::uint8_t byte = 0;
        std::size_t got = 0;
        error = ReadBefore(s, &byte, 1, until_ns, &got);
        if (error != LineError::kNone || got == 0) {
            break;
        }
        last_ns = NowNs();
        if (byte == kStx) {
            *stx_ns = last_ns;
            *found = true;
            break;
        }
        if (*noise == 0) {
            budget_end_ns = last_ns + s.WireNs(kNoiseBudgetCharacters) + s.InterByteNs();
        }
        dropped[pending++] = byte;
        ++*noise;
    }
    if (pending > 0) {
        s.Report(LineEvent::kNoise, dropped, pending, last_ns);
    }
    return error;
}

}  // namespace

namespace detail {

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

std::int64_t LineState::InterByteNs() const {
    return kInterByteCharacters * character_ns + kSchedulingAllowanceNs;
}

void LineState::Report(LineEvent event, const std::uint8_t* bytes, std::size_t count,
                       std::int64_t at_ns) const {
    if (hook == nullptr) {
        return;
    }
    const double seconds = static_cast<double>(at_ns - opened_ns) / kNsPerSecond;
    hook(hook_context, event, std::span<const std::uint8_t>(bytes, count), seconds);
}

void LineState::SetText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error_text, sizeof error_text, format, arguments);
    va_end(arguments);
}

LineError LineState::Fail(LineError error, const char* what) {
    if (error == LineError::kHangUp) {
        SetText("%s: hang-up (%s)", path.c_str(), what);
        Report(LineEvent::kHangUp, nullptr, 0, NowNs());
    } else {
        SetText("%s: %s", path.c_str(), what);
        Report(LineEvent::kIoError, reinterpret_cast<const std::uint8_t*>(error_text),
               std::strlen(error_text), NowNs());
    }
    return error;
}

LineError LineState::Cancelled() {
    SetText("%s: cancelled", path.c_str());
    return LineError::kCancelled;
}

}  // namespace detail

// The state of a line is the shared LineState; SerialLine::State names it.
struct SerialLine::State : LineState {};

bool IsSupportedRate(std::uint32_t rate) {
    return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates) &&
           DeviceTakesRate(rate);
}

SerialLine::SerialLine() = default;

std::unique_ptr<SerialLine> SerialLine::Open(const char* path, std::uint32_t rate, LineError* error,
                                             std::string* reason, LineHook hook, void* context) {
    const auto refuse = [error, reason](LineError cause, const char* where,
                                        const std::string& why) {
        if (error != nullptr) {
            *error = cause;
        }
        if (reason != nullptr) {
            *reason = std::string(where) + ": " + why;
        }
        return nullptr;
    };
    if (path == nullptr) {
        return refuse(LineError::kNoDevice, "(null)", "no device path");
    }
    if (!IsSupportedRate(rate)) {
        char why[64];
        std::snprintf(why, sizeof why, "rate %u bit/s is not supported",
                      static_cast<unsigned>(rate));
        return refuse(LineError::kSettings, path, why);
    }
    // Everything that can fail for want of memory is done before the device is touched.
    std::unique_ptr<SerialLine> line(new (std::nothrow) SerialLine());
    if (line != nullptr) {
        line->state_.reset(new (std::nothrow) State());
    }
    if (line == nullptr || line->state_ == nullptr) {
        return refuse(LineError::kIo, path, "out of memory");
    }
    State& state = *line->state_;
    state.path = path;

    LineError cause = LineError::kNone;
    std::string why;
    state.device = OpenDevice(path, rate, &cause, &why);
    if (state.device == nullptr) {
        return refuse(cause, path, why);
    }
    state.rate = rate;
    state.character_ns = CharacterNs(rate);
    state.opened_ns = NowNs();
    state.hook = hook;
    state.hook_context = context;
    state.Report(LineEvent::kOpened, reinterpret_cast<const std::uint8_t*>(state.path.c_str()),
                 state.path.size(), state.opened_ns);
    if (error != nullptr) {
        *error = LineError::kNone;
    }
    return line;
}

SerialLine::~SerialLine() {
    Close();
}

LineError SerialLine::Close() {
    if (state_ == nullptr || state_->device == nullptr) {
        return LineError::kNone;
    }
    State& s = *state_;
    s.Report(LineEvent::kClosed, nullptr, 0, NowNs());
    return CloseDevice(s);
}

LineError SerialLine::SetRate(std::uint32_t rate) {
    State& s = *state_;
    if (!IsSupportedRate(rate)) {
        s.SetText("%s: rate %u bit/s is not supported", s.path.c_str(),
                  static_cast<unsigned>(rate));
        return LineError::kSettings;
    }
    if (const LineError error = SetDeviceRate(s, rate); error != LineError::kNone) {
        return error;
    }
    s.rate = rate;
    s.character_ns = CharacterNs(rate);
    // What came at the old rate is no byte the module sent at the new one.
    return DropInput();
}

const char* SerialLine::path() const {
    return state_->path.c_str();
}

std::uint32_t SerialLine::rate() const {
    return state_->rate;
}

std::chrono::nanoseconds SerialLine::CharacterTime() const {
    return std::chrono::nanoseconds(state_->character_ns);
}

std::chrono::nanoseconds SerialLine::InterByteTimeout() const {
    return std::chrono::nanoseconds(state_->InterByteNs());
}

std::chrono::nanoseconds SerialLine::FrameAllowance() const {
    return std::chrono::nanoseconds(kFrameAllowanceNs);
}

LineError SerialLine::DropInput() {
    State& s = *state_;
    if (s.hook != nullptr) {
        // Read what the flush would drop, so that the hook shows a late answer being dropped.
        std::uint8_t stale[256];
        for (std::size_t total = 0; total < kLongestFrame;) {
            std::size_t got = 0;
            const LineError error = ReadAvailable(s, stale, sizeof stale, &got);
            if (error != LineError::kNone) {
                return error;
            }
            if (got == 0) {
                break;
            }
            s.Report(LineEvent::kStale, stale, got, NowNs());
            total += got;
        }
    }
    return DiscardInput(s);
}

LineError SerialLine::Settle(std::chrono::nanoseconds quiet, Clock::time_point give_up,
                             int* frames) {
    State& s = *state_;
    const std::int64_t quiet_ns = std::max<std::int64_t>(0, quiet.count());
    const std::int64_t give_up_ns = ToNs(give_up);
    // Follows the dropped bytes frame by frame: STX, LEN hi, LEN lo, then LEN + 2 more.
    enum class Step { kStx, kLengthHigh, kLengthLow, kRest } step = Step::kStx;
    std::size_t rest = 0;
    std::uint8_t length_high = 0;
    if (frames != nullptr) {
        *frames = 0;
    }
    std::uint8_t late[256];
    for (;;) {
        const std::int64_t now = NowNs();
        const std::int64_t quiet_until_ns =
            now >= give_up_ns || give_up_ns - now <= quiet_ns ? give_up_ns : now + quiet_ns;
        std::size_t got = 0;
        const LineError error = ReadBefore(s, late, sizeof late, quiet_until_ns, &got);
        if (error != LineError::kNone || got == 0) {
            return error;
        }
        s.Report(LineEvent::kStale, late, got, NowNs());
        for (std::size_t i = 0; i < got; ++i) {
            const std::uint8_t byte = late[i];
            switch (step) {
                case Step::kStx:
                    step = byte == kStx ? Step::kLengthHigh : Step::kStx;
                    break;
                case Step::kLengthHigh:
                    length_high = byte;
                    step = Step::kLengthLow;
                    break;
                case Step::kLengthLow:
                    rest = ((static_cast<std::size_t>(length_high) << 8) | byte) + 2;
                    step = Step::kRest;
                    break;
                case Step::kRest:
                    if (--rest == 0) {
                        step = Step::kStx;
                        if (frames != nullptr) {
                            ++*frames;
                        }
                    }
                    break;
            }
        }
        if (NowNs() >= give_up_ns) {
            return LineError::kNone;
        }
    }
}

LineError SerialLine::Write(std::span<const std::uint8_t> bytes) {
    State& s = *state_;
    if (TakeCancel(s)) {
        return s.Cancelled();
    }
    const std::int64_t start_ns = NowNs();
    if (const LineError error = WriteAndDrain(s, bytes); error != LineError::kNone) {
        return error;
    }
    // A pseudo-terminal "drains" at once; a real line takes the wire time, and so does this.
    return WaitUntil(s, start_ns + s.WireNs(static_cast<std::int64_t>(bytes.size())));
}

FrameRead SerialLine::ReceiveFrame(std::span<std::uint8_t> buffer,
                                   Clock::time_point first_byte_deadline) {
    State& s = *state_;
    FrameRead result;
    bool found = false;
    std::int64_t last_ns = 0;
    result.error = FindStx(s, ToNs(first_byte_deadline), &found, &result.noise, &last_ns);
    if (result.error != LineError::kNone) {
        return result;
    }
    if (!found) {
        s.SetText("%s: no frame before the deadline", s.path.c_str());
        result.error = LineError::kTimeout;
        return result;
    }
    const std::int64_t stx_ns = last_ns;

    s.frame[0] = kStx;
    std::size_t have = 1;
    std::size_t want = 3;
    std::int64_t frame_end_ns = stx_ns + s.WireNs(3) + kFrameAllowanceNs;
    while (have < want) {
        const std::int64_t until_ns = std::min(last_ns + kFrameAllowanceNs, frame_end_ns);
        std::size_t got = 0;
        const LineError error = ReadBefore(s, s.frame + have, want - have, until_ns, &got);
        if (error != LineError::kNone) {
            result.error = error;
            return result;
        }
        if (got == 0) {
            s.Report(LineEvent::kCutOff, s.frame, have, NowNs());
            if (result.frame_length > 0) {
                s.SetText("%s: frame cut off after %zu of %zu bytes", s.path.c_str(), have,
                          result.frame_length);
            } else {
                s.SetText("%s: frame cut off after %zu bytes, before its LEN", s.path.c_str(),
                          have);
            }
            result.error = LineError::kCutOff;
            return result;
        }
        have += got;
        last_ns = NowNs();
        if (result.frame_length == 0 && have >= 3) {
            result.frame_length = ((static_cast<std::size_t>(s.frame[1]) << 8) | s.frame[2]) + 5;
            want = result.frame_length;
            frame_end_ns = stx_ns + s.WireNs(static_cast<std::int64_t>(result.frame_length)) +
                           kFrameAllowanceNs;
        }
    }
    result.stored = std::min(result.frame_length, buffer.size());
    if (result.stored > 0) {
        std::memcpy(buffer.data(), s.frame, result.stored);
    }
    if (result.stored < result.frame_length) {
        s.Report(LineEvent::kOverflow, s.frame + result.stored, result.frame_length - result.stored,
                 last_ns);
        s.SetText("%s: a frame of %zu bytes, longer than the buffer of %zu", s.path.c_str(),
                  result.frame_length, buffer.size());
        result.error = LineError::kTooLong;
    }
    return result;
}

void SerialLine::Cancel() {
    CancelDevice(*state_);
}

void SerialLine::ClearCancel() {
    TakeCancel(*state_);
}

void SerialLine::SetHook(LineHook hook, void* context) {
    state_->hook = hook;
    state_->hook_context = context;
}

const char* SerialLine::ErrorText() const {
    return state_->error_text;
}

const char* LineErrorText(LineError error) {
    switch (error) {
        case LineError::kNone:
            return "no error";
        case LineError::kSettings:
            return "rate not supported";
        case LineError::kNoDevice:
            return "no such device, or not a serial line";
        case LineError::kAccess:
            return "no permission to open the device";
        case LineError::kBusy:
            return "device busy: in use by another program";
        case LineError::kIo:
            return "the system refused a read, write or setting";
        case LineError::kHangUp:
            return "the line hung up";
        case LineError::kTimeout:
            return "nothing before the deadline";
        case LineError::kCutOff:
            return "frame cut off";
        case LineError::kTooLong:
            return "frame longer than the buffer";
        case LineError::kCancelled:
            return "cancelled";
    }
    return "unknown error";
}

}  // namespace varnok
