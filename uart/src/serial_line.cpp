// One serial line over POSIX termios: opening it exclusively, writing at the line's pace,
// receiving one frame at a time, settling, cancelling.
//
// What the line knows of a frame, and no more:
//
//   offset   0      1        2        3 ...            LEN+3   LEN+4
//          | 02 | LEN hi | LEN lo | LEN body bytes  | BCC  |  03  |     LEN + 5 bytes
//
// Bytes before the STX are noise; the frame ends by its LEN, whatever its BCC and ETX hold.
//
// Every wait is a ppoll on the device and on the line's eventfd, so that Cancel (one write to
// the eventfd, safe in a signal handler) ends it at once.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "varnok_line.h"

namespace varnok {

namespace {

using Clock = SerialLine::Clock;

constexpr std::uint8_t kStx = 0x02;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNoLimit = INT64_MAX;
constexpr std::int64_t kBitsPerCharacter = 10;  // start bit, 8 data bits, stop bit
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
// A write fails when the device takes no byte for this long.
constexpr std::int64_t kWriteStallNs = kNsPerSecond;
// LEN is 16 bits wide.
constexpr std::size_t kLongestFrame = 0xFFFF + 5;
// Room for a device path and the reason after it.
constexpr std::size_t kErrorTextSize = 4096 + 256;

struct RateEntry {
    std::uint32_t rate;
    speed_t speed;
};

constexpr RateEntry kRates[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

std::int64_t ToNs(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

timespec ToTimespec(std::int64_t ns) {
    timespec result{};
    result.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    result.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return result;
}

// The system's text for `error`; strerror is not safe while other lines fail on other threads.
const char* Reason(int error, char* scratch, std::size_t size) {
    return strerror_r(error, scratch, size);
}

// Where a wait ended.
enum class Woke { kDevice, kTime, kCancel, kFailed };

// The terminal behind `fd` as the kernel numbers it (dev_t's low 32 bits, as in /proc): /dev/tty
// and /dev/console stand for another terminal, which TIOCGDEV names.
std::uint32_t TerminalNumber(int fd) {
    unsigned int number = 0;
    if (ioctl(fd, TIOCGDEV, &number) == 0) {
        return number;
    }
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<std::uint32_t>(st.st_rdev) : 0;
}

// This process's controlling terminal (field 7 of /proc/self/stat), 0 when it has none.
std::uint32_t ControllingTerminal() {
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) {
        return 0;
    }
    text[n] = '\0';
    // The program name (field 2) is in parentheses and may hold blanks and parentheses itself.
    const char* fields = std::strrchr(text, ')');
    unsigned long state_to_tty[5] = {};
    char state = 0;
    if (fields == nullptr ||
        std::sscanf(fields + 1, " %c %lu %lu %lu %lu", &state, &state_to_tty[0], &state_to_tty[1],
                    &state_to_tty[2], &state_to_tty[3]) != 5) {
        return 0;
    }
    return static_cast<std::uint32_t>(state_to_tty[3]);
}

// Why the terminal open on `fd` cannot be a module's line, or null when it can be one. A
// pseudo-terminal's slave (/dev/pts/N) can: the emulator is one.
const char* NotALine(int fd) {
    unsigned int pty_number = 0;
    if (ioctl(fd, TIOCGPTN, &pty_number) == 0) {
        return "a pseudo-terminal master, not a line (its slave /dev/pts/N is one)";
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return nullptr;  // the settings that follow fail on a device this broken
    }
    if (st.st_rdev == makedev(5, 0)) {
        return "the controlling terminal (/dev/tty), not a module's line";
    }
    if (st.st_rdev == makedev(5, 1)) {
        return "the system console, not a module's line";
    }
    if (major(st.st_rdev) == 4 && minor(st.st_rdev) < 64) {
        return "a virtual console, not a module's line";
    }
    const std::uint32_t device = TerminalNumber(fd);
    bool own = device != 0 && device == ControllingTerminal();
    for (int standard = 0; standard <= 2 && !own; ++standard) {
        own = isatty(standard) && TerminalNumber(standard) == device;
    }
    return own ? "this program's own terminal, not a module's line" : nullptr;
}

}  // namespace

struct SerialLine::State {
    int fd = -1;
    int cancel_fd = -1;  // an eventfd: readable while a cancellation is pending
    std::uint32_t rate = 0;
    std::int64_t character_ns = 0;  // wire time of one byte, rounded up
    termios original{};             // the device's settings before the open, put back at close
    std::int64_t opened_ns = 0;
    std::string path;
    LineHook hook = nullptr;
    void* hook_context = nullptr;
    char error_text[kErrorTextSize] = "";
    // A frame is gathered here and reaches the caller's buffer only once it is complete.
    std::uint8_t frame[kLongestFrame];

    std::int64_t WireNs(std::int64_t bytes) const { return bytes * character_ns; }
    std::int64_t InterByteNs() const {
        return kInterByteCharacters * character_ns + kSchedulingAllowanceNs;
    }

    void Report(LineEvent event, const std::uint8_t* bytes, std::size_t count,
                std::int64_t at_ns) const {
        if (hook == nullptr) {
            return;
        }
        const double seconds = static_cast<double>(at_ns - opened_ns) / kNsPerSecond;
        hook(hook_context, event, std::span<const std::uint8_t>(bytes, count), seconds);
    }

    void SetText(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(error_text, sizeof error_text, format, arguments);
        va_end(arguments);
    }

    // A failure of the open line: recorded, shown to the hook, returned.
    LineError Fail(LineError error, const char* what) {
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

    LineError SystemFailure(const char* call) {
        const int error = errno;
        char scratch[128];
        char what[192];
        std::snprintf(what, sizeof what, "%s: %s", call, Reason(error, scratch, sizeof scratch));
        // A pseudo-terminal whose other end closed, or a USB adapter pulled out, answers EIO,
        // ENXIO or ENODEV from then on.
        const bool gone = error == EIO || error == ENXIO || error == ENODEV;
        return Fail(gone ? LineError::kHangUp : LineError::kIo, what);
    }

    LineError Cancelled() {
        SetText("%s: cancelled", path.c_str());
        return LineError::kCancelled;
    }

    // Takes a pending cancellation: true when there was one.
    bool TakeCancel() {
        std::uint64_t count = 0;
        for (;;) {
            const ssize_t n = read(cancel_fd, &count, sizeof count);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n == static_cast<ssize_t>(sizeof count);
        }
    }

    // Waits until the device has one of `events` (0: only a hang-up or an error counts), a
    // cancellation is pending, or the time is `until_ns` (kNoLimit: no limit). A hung-up
    // device counts as ready: the read or write that follows reports it. On kCancel and
    // kFailed, `error` holds what to return.
    Woke Wait(short events, std::int64_t until_ns, LineError* error) {
        for (;;) {
            pollfd entries[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
            timespec left{};
            const timespec* timeout = nullptr;
            if (until_ns != kNoLimit) {
                const std::int64_t now = NowNs();
                left = ToTimespec(until_ns > now ? until_ns - now : 0);
                timeout = &left;
            }
            const int ready = ppoll(entries, 2, timeout, nullptr);
            if (ready < 0 && errno == EINTR) {
                continue;  // a signal handler may just have cancelled: the next ppoll sees it
            }
            if (ready < 0) {
                *error = SystemFailure("poll");
                return Woke::kFailed;
            }
            if ((entries[1].revents & POLLIN) && TakeCancel()) {
                *error = Cancelled();
                return Woke::kCancel;
            }
            if (ready == 0) {
                return Woke::kTime;
            }
            if (entries[0].revents & POLLNVAL) {
                *error = Fail(LineError::kIo, "poll: bad descriptor");
                return Woke::kFailed;
            }
            if (entries[0].revents & (events | POLLHUP | POLLERR)) {
                return Woke::kDevice;
            }
        }
    }

    // Reads up to `count` bytes that have arrived into `into`; `got` is 0 when none are there.
    LineError ReadWaiting(std::uint8_t* into, std::size_t count, std::size_t* got) {
        for (;;) {
            const ssize_t n = read(fd, into, count);
            if (n > 0) {
                Report(LineEvent::kReceived, into, static_cast<std::size_t>(n), NowNs());
                *got = static_cast<std::size_t>(n);
                return LineError::kNone;
            }
            // With VMIN 1 and O_NONBLOCK an empty line gives EAGAIN, so 0 means the line hung up.
            if (n == 0) {
                return Fail(LineError::kHangUp, "end of input");
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                *got = 0;
                return LineError::kNone;
            }
            return SystemFailure("read");
        }
    }

    // Reads up to `count` bytes, waiting for the first of them until `until_ns`; `got` is 0
    // when the time came first.
    LineError ReadBefore(std::uint8_t* into, std::size_t count, std::int64_t until_ns,
                         std::size_t* got) {
        for (;;) {
            LineError error = LineError::kNone;
            switch (Wait(POLLIN, until_ns, &error)) {
                case Woke::kDevice:
                    break;
                case Woke::kTime:
                    *got = 0;
                    return LineError::kNone;
                case Woke::kCancel:
                case Woke::kFailed:
                    return error;
            }
            error = ReadWaiting(into, count, got);
            if (error != LineError::kNone || *got > 0) {
                return error;
            }
        }
    }

    // Waits for the first byte until `deadline_ns`, then looks through noise for an STX
    // (consumed): until a pause of the inter-byte time-out after a noise byte, and for no longer
    // than the noise time-out from the first one. `found` false: no STX by then. `noise` counts
    // the bytes dropped.
    LineError FindStx(std::int64_t deadline_ns, bool* found, std::size_t* noise,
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
                Report(LineEvent::kNoise, dropped, pending, last_ns);
                pending = 0;
            }
            std::int64_t until_ns = deadline_ns;
            if (*noise > 0) {
                if (NowNs() >= budget_end_ns) {
                    break;  // a line that streams noise still lets the call return
                }
                until_ns = std::min(last_ns + InterByteNs(), budget_end_ns);
            }
            std::uint8_t byte = 0;
            std::size_t got = 0;
            error = ReadBefore(&byte, 1, until_ns, &got);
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
                budget_end_ns = last_ns + WireNs(kNoiseBudgetCharacters) + InterByteNs();
            }
            dropped[pending++] = byte;
            ++*noise;
        }
        if (pending > 0) {
            Report(LineEvent::kNoise, dropped, pending, last_ns);
        }
        return error;
    }
};

bool IsSupportedRate(std::uint32_t rate) {
    return std::any_of(std::begin(kRates), std::end(kRates),
                       [rate](const RateEntry& entry) { return entry.rate == rate; });
}

SerialLine::SerialLine() = default;

std::unique_ptr<SerialLine> SerialLine::Open(const char* path, std::uint32_t rate, LineError* error,
                                             std::string* reason, LineHook hook, void* context) {
    const auto refuse = [error, reason](LineError cause, const char* where, const char* why) {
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
    const RateEntry* entry =
        std::find_if(std::begin(kRates), std::end(kRates),
                     [rate](const RateEntry& candidate) { return candidate.rate == rate; });
    if (entry == std::end(kRates)) {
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

    char scratch[128];
    // O_NONBLOCK: a modem port must not wait for carrier here, and every wait is a poll.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int cause = errno;
        LineError code = LineError::kIo;
        if (cause == ENOENT || cause == ENOTDIR || cause == EISDIR || cause == ENODEV ||
            cause == ENXIO) {
            code = LineError::kNoDevice;
        } else if (cause == EBUSY) {
            code = LineError::kBusy;
        } else if (cause == EACCES || cause == EPERM) {
            code = LineError::kAccess;
        }
        return refuse(code, path, Reason(cause, scratch, sizeof scratch));
    }
    // Closing also drops the lock and the exclusive mode, where they were taken.
    const auto refuse_open = [fd, path, &refuse](LineError cause, const char* why) {
        close(fd);
        return refuse(cause, path, why);
    };
    if (!isatty(fd)) {
        return refuse_open(LineError::kNoDevice, "not a terminal device");
    }
    // Nothing is changed on a terminal that is not a line to a module.
    if (const char* why = NotALine(fd)) {
        return refuse_open(LineError::kNoDevice, why);
    }
    // TIOCEXCL alone does not stop root, so the lock is what keeps a second program out. A lock
    // belongs to one open of the device, so it also keeps out a second open in this process.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return refuse_open(LineError::kBusy, "device busy: in use by another program");
        }
        return refuse_open(LineError::kIo, Reason(errno, scratch, sizeof scratch));
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        return refuse_open(LineError::kIo, Reason(errno, scratch, sizeof scratch));
    }
    // From here on a failure also ends the exclusive mode, which is ours now.
    const auto refuse_exclusive = [fd, &refuse_open](LineError cause, const char* why) {
        ioctl(fd, TIOCNXCL);
        return refuse_open(cause, why);
    };
    termios raw{};
    if (tcgetattr(fd, &raw) != 0) {
        return refuse_exclusive(LineError::kIo, Reason(errno, scratch, sizeof scratch));
    }
    state.original = raw;
    // From here on a failure also puts the settings back.
    const auto refuse_changed = [fd, &state, &refuse_exclusive](LineError cause, const char* why) {
        tcsetattr(fd, TCSANOW, &state.original);
        return refuse_exclusive(cause, why);
    };
    cfmakeraw(&raw);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | PARENB | CSIZE);
    raw.c_cflag |= CS8 | CLOCAL | CREAD;
    // VMIN 1: with O_NONBLOCK an empty line reads EAGAIN, and 0 is left to mean hang-up.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    cfsetispeed(&raw, entry->speed);
    cfsetospeed(&raw, entry->speed);
    termios check{};
    if (tcsetattr(fd, TCSANOW, &raw) != 0 || tcgetattr(fd, &check) != 0) {
        return refuse_changed(LineError::kIo, Reason(errno, scratch, sizeof scratch));
    }
    // tcsetattr succeeds when any one change took, so see that all of them did.
    if (cfgetospeed(&check) != entry->speed || cfgetispeed(&check) != entry->speed ||
        (check.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS)) != CS8) {
        return refuse_changed(LineError::kIo, "the device does not take this rate with 8N1");
    }
    const int cancel_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancel_fd < 0) {
        return refuse_changed(LineError::kIo, Reason(errno, scratch, sizeof scratch));
    }
    tcflush(fd, TCIOFLUSH);

    state.fd = fd;
    state.cancel_fd = cancel_fd;
    state.rate = rate;
    state.character_ns = (kBitsPerCharacter * kNsPerSecond + rate - 1) / rate;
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
    if (state_ == nullptr || state_->fd < 0) {
        return LineError::kNone;
    }
    State& s = *state_;
    s.Report(LineEvent::kClosed, nullptr, 0, NowNs());
    // The device is left as it was found. A device that went away takes its settings with it:
    // only another refusal counts.
    LineError error = LineError::kNone;
    if (tcsetattr(s.fd, TCSANOW, &s.original) != 0 && errno != EIO && errno != ENXIO &&
        errno != ENODEV) {
        char scratch[128];
        char what[192];
        std::snprintf(what, sizeof what, "putting the settings back: %s",
                      Reason(errno, scratch, sizeof scratch));
        error = s.Fail(LineError::kIo, what);
    }
    // Both fail harmlessly on a hung-up line; close drops the lock in any case.
    ioctl(s.fd, TIOCNXCL);
    flock(s.fd, LOCK_UN);
    if (close(s.fd) != 0 && errno != EINTR && errno != EIO && error == LineError::kNone) {
        char scratch[128];
        char what[192];
        std::snprintf(what, sizeof what, "close: %s", Reason(errno, scratch, sizeof scratch));
        error = s.Fail(LineError::kIo, what);
    }
    close(s.cancel_fd);
    s.fd = -1;
    s.cancel_fd = -1;
    return error;
}

LineError SerialLine::SetRate(std::uint32_t rate) {
    State& s = *state_;
    const RateEntry* entry =
        std::find_if(std::begin(kRates), std::end(kRates),
                     [rate](const RateEntry& candidate) { return candidate.rate == rate; });
    if (entry == std::end(kRates)) {
        s.SetText("%s: rate %u bit/s is not supported", s.path.c_str(),
                  static_cast<unsigned>(rate));
        return LineError::kSettings;
    }
    termios settings{};
    if (tcgetattr(s.fd, &settings) != 0) {
        return s.SystemFailure("tcgetattr");
    }
    cfsetispeed(&settings, entry->speed);
    cfsetospeed(&settings, entry->speed);
    termios check{};
    if (tcsetattr(s.fd, TCSANOW, &settings) != 0 || tcgetattr(s.fd, &check) != 0) {
        return s.SystemFailure("tcsetattr");
    }
    if (cfgetospeed(&check) != entry->speed || cfgetispeed(&check) != entry->speed) {
        return s.Fail(LineError::kIo, "the device does not take this rate");
    }
    s.rate = rate;
    s.character_ns = (kBitsPerCharacter * kNsPerSecond + rate - 1) / rate;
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
        // Read what tcflush would drop, so that the hook shows a late answer being dropped.
        std::uint8_t stale[256];
        for (std::size_t total = 0; total < kLongestFrame;) {
            std::size_t got = 0;
            const LineError error = s.ReadWaiting(stale, sizeof stale, &got);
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
    if (tcflush(s.fd, TCIFLUSH) != 0) {
        return s.SystemFailure("tcflush");
    }
    return LineError::kNone;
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
        const LineError error = s.ReadBefore(late, sizeof late, quiet_until_ns, &got);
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
    if (s.TakeCancel()) {
        return s.Cancelled();
    }
    const std::int64_t start_ns = NowNs();
    std::int64_t stall_end_ns = start_ns + kWriteStallNs;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(s.fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            s.Report(LineEvent::kSent, bytes.data() + sent, static_cast<std::size_t>(n), NowNs());
            sent += static_cast<std::size_t>(n);
            stall_end_ns = NowNs() + kWriteStallNs;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return s.SystemFailure("write");
        }
        LineError error = LineError::kNone;
        switch (s.Wait(POLLOUT, stall_end_ns, &error)) {
            case Woke::kDevice:
                break;
            case Woke::kTime:
                return s.Fail(LineError::kTimeout, "write: the line took no byte for 1 s");
            case Woke::kCancel:
            case Woke::kFailed:
                return error;
        }
    }
    while (tcdrain(s.fd) != 0) {
        if (errno != EINTR) {
            return s.SystemFailure("tcdrain");
        }
        if (s.TakeCancel()) {
            return s.Cancelled();
        }
    }
    // A pseudo-terminal "drains" at once; a real line takes the wire time, and so does this.
    const std::int64_t on_line_ns = start_ns + s.WireNs(static_cast<std::int64_t>(bytes.size()));
    LineError error = LineError::kNone;
    switch (s.Wait(0, on_line_ns, &error)) {
        case Woke::kTime:
            return LineError::kNone;
        case Woke::kDevice:
            return s.Fail(LineError::kHangUp, "while the bytes went out");
        case Woke::kCancel:
        case Woke::kFailed:
            return error;
    }
    return LineError::kNone;
}

FrameRead SerialLine::ReceiveFrame(std::span<std::uint8_t> buffer,
                                   Clock::time_point first_byte_deadline) {
    State& s = *state_;
    FrameRead result;
    bool found = false;
    std::int64_t last_ns = 0;
    result.error = s.FindStx(ToNs(first_byte_deadline), &found, &result.noise, &last_ns);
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
        const LineError error = s.ReadBefore(s.frame + have, want - have, until_ns, &got);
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
    // Called from signal handlers: one write, and errno as the interrupted code left it.
    const int saved = errno;
    const std::uint64_t one = 1;
    (void)!write(state_->cancel_fd, &one, sizeof one);
    errno = saved;
}

void SerialLine::ClearCancel() {
    state_->TakeCancel();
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
