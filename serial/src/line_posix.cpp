// The device of a serial line on POSIX: a terminal opened exclusively (flock and TIOCEXCL), set
// raw 8N1 through termios, every wait a ppoll on the device and on the line's eventfd, so that a
// cancellation (one write to the eventfd, safe in a signal handler) ends it at once.
#include <algorithm>
#include <cerrno>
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

#include "line_internal.h"

namespace varnok::detail {

struct LineDevice {
    int fd = -1;
    int cancel_fd = -1;  // an eventfd: readable while a cancellation is pending
    termios original{};  // the device's settings before the open, put back at close
};

void DeviceDeleter::operator()(LineDevice* device) const {
    if (device != nullptr) {
        if (device->fd >= 0) {
            close(device->fd);
        }
        if (device->cancel_fd >= 0) {
            close(device->cancel_fd);
        }
        delete device;
    }
}

namespace {

struct RateEntry {
    std::uint32_t rate;
    speed_t speed;
};

constexpr RateEntry kRates[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

const RateEntry* FindRate(std::uint32_t rate) {
    const RateEntry* entry =
        std::find_if(std::begin(kRates), std::end(kRates),
                     [rate](const RateEntry& candidate) { return candidate.rate == rate; });
    return entry != std::end(kRates) ? entry : nullptr;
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

LineError SystemFailure(LineState& s, const char* call) {
    const int error = errno;
    char scratch[128];
    char what[192];
    std::snprintf(what, sizeof what, "%s: %s", call, Reason(error, scratch, sizeof scratch));
    // A pseudo-terminal whose other end closed, or a USB adapter pulled out, answers EIO,
    // ENXIO or ENODEV from then on.
    const bool gone = error == EIO || error == ENXIO || error == ENODEV;
    return s.Fail(gone ? LineError::kHangUp : LineError::kIo, what);
}

// Waits until the device has one of `events` (0: only a hang-up or an error counts), a
// cancellation is pending, or the time is `until_ns` (kNoLimit: no limit). A hung-up device
// counts as ready: the read or write that follows reports it. On kCancel and kFailed, `error`
// holds what to return.
Woke Wait(LineState& s, short events, std::int64_t until_ns, LineError* error) {
    LineDevice& d = *s.device;
    for (;;) {
        pollfd entries[2] = {{d.fd, events, 0}, {d.cancel_fd, POLLIN, 0}};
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
            *error = SystemFailure(s, "poll");
            return Woke::kFailed;
        }
        if ((entries[1].revents & POLLIN) && TakeCancel(s)) {
            *error = s.Cancelled();
            return Woke::kCancel;
        }
        if (ready == 0) {
            return Woke::kTime;
        }
        if (entries[0].revents & POLLNVAL) {
            *error = s.Fail(LineError::kIo, "poll: bad descriptor");
            return Woke::kFailed;
        }
        if (entries[0].revents & (events | POLLHUP | POLLERR)) {
            return Woke::kDevice;
        }
    }
}

}  // namespace

bool DeviceTakesRate(std::uint32_t rate) {
    return FindRate(rate) != nullptr;
}

std::unique_ptr<LineDevice, DeviceDeleter> OpenDevice(const char* path, std::uint32_t rate,
                                                      LineError* error, std::string* why) {
    const RateEntry* entry = FindRate(rate);
    std::unique_ptr<LineDevice, DeviceDeleter> device(new (std::nothrow) LineDevice());
    const auto refuse = [error, why](LineError cause, const char* reason) {
        *error = cause;
        *why = reason;
        return nullptr;
    };
    if (entry == nullptr) {
        return refuse(LineError::kSettings, "rate not supported");
    }
    if (device == nullptr) {
        return refuse(LineError::kIo, "out of memory");
    }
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
        return refuse(code, Reason(cause, scratch, sizeof scratch));
    }
    // Closing also drops the lock and the exclusive mode, where they were taken.
    const auto refuse_open = [fd, &refuse](LineError cause, const char* reason) {
        close(fd);
        return refuse(cause, reason);
    };
    if (!isatty(fd)) {
        return refuse_open(LineError::kNoDevice, "not a terminal device");
    }
    // Nothing is changed on a terminal that is not a line to a module.
    if (const char* reason = NotALine(fd)) {
        return refuse_open(LineError::kNoDevice, reason);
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
    const auto refuse_exclusive = [fd, &refuse_open](LineError cause, const char* reason) {
        ioctl(fd, TIOCNXCL);
        return refuse_open(cause, reason);
    };
    termios raw{};
    if (tcgetattr(fd, &raw) != 0) {
        return refuse_exclusive(LineError::kIo, Reason(errno, scratch, sizeof scratch));
    }
    device->original = raw;
    // From here on a failure also puts the settings back.
    const auto refuse_changed = [fd, &device, &refuse_exclusive](LineError cause,
                                                                 const char* reason) {
        tcsetattr(fd, TCSANOW, &device->original);
        return refuse_exclusive(cause, reason);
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

    device->fd = fd;
    device->cancel_fd = cancel_fd;
    *error = LineError::kNone;
    return device;
}

LineError CloseDevice(LineState& s) {
    LineDevice& d = *s.device;
    // The device is left as it was found. A device that went away takes its settings with it:
    // only another refusal counts.
    LineError error = LineError::kNone;
    if (tcsetattr(d.fd, TCSANOW, &d.original) != 0 && errno != EIO && errno != ENXIO &&
        errno != ENODEV) {
        char scratch[128];
        char what[192];
        std::snprintf(what, sizeof what, "putting the settings back: %s",
                      Reason(errno, scratch, sizeof scratch));
        error = s.Fail(LineError::kIo, what);
    }
    // Both fail harmlessly on a hung-up line; close drops the lock in any case.
    ioctl(d.fd, TIOCNXCL);
    flock(d.fd, LOCK_UN);
    if (close(d.fd) != 0 && errno != EINTR && errno != EIO && error == LineError::kNone) {
        char scratch[128];
        char what[192];
        std::snprintf(what, sizeof what, "close: %s", Reason(errno, scratch, sizeof scratch));
        error = s.Fail(LineError::kIo, what);
    }
    d.fd = -1;
    s.device.reset();
    return error;
}

LineError SetDeviceRate(LineState& s, std::uint32_t rate) {
    LineDevice& d = *s.device;
    const RateEntry* entry = FindRate(rate);
    termios settings{};
    if (tcgetattr(d.fd, &settings) != 0) {
        return SystemFailure(s, "tcgetattr");
    }
    cfsetispeed(&settings, entry->speed);
    cfsetospeed(&settings, entry->speed);
    termios check{};
    if (tcsetattr(d.fd, TCSANOW, &settings) != 0 || tcgetattr(d.fd, &check) != 0) {
        return SystemFailure(s, "tcsetattr");
    }
    if (cfgetospeed(&check) != entry->speed || cfgetispeed(&check) != entry->speed) {
        return s.Fail(LineError::kIo, "the device does not take this rate");
    }
    return LineError::kNone;
}

LineError ReadAvailable(LineState& s, std::uint8_t* into, std::size_t count, std::size_t* got) {
    for (;;) {
        const ssize_t n = read(s.device->fd, into, count);
        if (n > 0) {
            s.Report(LineEvent::kReceived, into, static_cast<std::size_t>(n), NowNs());
            *got = static_cast<std::size_t>(n);
            return LineError::kNone;
        }
        // With VMIN 1 and O_NONBLOCK an empty line gives EAGAIN, so 0 means the line hung up.
        if (n == 0) {
            return s.Fail(LineError::kHangUp, "end of input");
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            *got = 0;
            return LineError::kNone;
        }
        return SystemFailure(s, "read");
    }
}

LineError ReadBefore(LineState& s, std::uint8_t* into, std::size_t count, std::int64_t until_ns,
                     std::size_t* got) {
    for (;;) {
        LineError error = LineError::kNone;
        switch (Wait(s, POLLIN, until_ns, &error)) {
            case Woke::kDevice:
                break;
            case Woke::kTime:
                *got = 0;
                return LineError::kNone;
            case Woke::kCancel:
            case Woke::kFailed:
                return error;
        }
        error = ReadAvailable(s, into, count, got);
        if (error != LineError::kNone || *got > 0) {
            return error;
        }
    }
}

LineError WriteAndDrain(LineState& s, std::span<const std::uint8_t> bytes) {
    const int fd = s.device->fd;
    std::int64_t stall_end_ns = NowNs() + kWriteStallNs;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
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
            return SystemFailure(s, "write");
        }
        LineError error = LineError::kNone;
        switch (Wait(s, POLLOUT, stall_end_ns, &error)) {
            case Woke::kDevice:
                break;
            case Woke::kTime:
                return s.Fail(LineError::kTimeout, "write: the line took no byte for 1 s");
            case Woke::kCancel:
            case Woke::kFailed:
                return error;
        }
    }
    while (tcdrain(fd) != 0) {
        if (errno != EINTR) {
            return SystemFailure(s, "tcdrain");
        }
        if (TakeCancel(s)) {
            return s.Cancelled();
        }
    }
    return LineError::kNone;
}

LineError WaitUntil(LineState& s, std::int64_t until_ns) {
    LineError error = LineError::kNone;
    switch (Wait(s, 0, until_ns, &error)) {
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

LineError DiscardInput(LineState& s) {
    if (tcflush(s.device->fd, TCIFLUSH) != 0) {
        return SystemFailure(s, "tcflush");
    }
    return LineError::kNone;
}

void CancelDevice(LineState& s) {
    if (s.device == nullptr) {
        return;  // closed: nothing blocks on it any more
    }
    // Called from signal handlers: one write, and errno as the interrupted code left it.
    const int saved = errno;
    const std::uint64_t one = 1;
    (void)!write(s.device->cancel_fd, &one, sizeof one);
    errno = saved;
}

bool TakeCancel(LineState& s) {
    if (s.device == nullptr) {
        return false;
    }
    std::uint64_t count = 0;
    for (;;) {
        const ssize_t n = read(s.device->cancel_fd, &count, sizeof count);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n == static_cast<ssize_t>(sizeof count);
    }
}

}  // namespace varnok::detail
