// The four port operations over POSIX termios, the debug hook and the last error.
//
// The one open port is module-level state: the bench program opens one port at a time and calls
// everything from its window thread.
//
// What UartReceive knows of a frame, and no more:
//
//   offset   0      1        2        3 ...            LEN+3   LEN+4
//          | 02 | LEN hi | LEN lo | LEN body bytes  | BCC  |  03  |     LEN + 5 bytes
//
// Bytes before the STX are noise; the frame ends by its LEN, whatever its BCC and ETX hold.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "uart_internal.h"
#include "varnok_uart.h"

namespace varnok::uart {

namespace {

constexpr uint8_t kStx = 0x02;
constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kBitsPerCharacter = 10;  // start bit, 8 data bits, stop bit
// A pause of this many character times ends a frame as cut off...
constexpr int64_t kInterByteCharacters = 4;
// ...plus this much: a USB adapter hands bytes over in bursts up to 16 ms apart (FTDI's latency
// timer), and on a loaded machine the process at the other end of a pseudo-terminal may not run
// for tens of milliseconds. Only a frame that really stopped pays for it.
constexpr int64_t kSchedulingAllowanceNs = 50'000'000;
// Noise is looked through for at most the wire time of the longest frame the driver takes.
constexpr int64_t kNoiseBudgetCharacters = 272;
// A send fails when the device takes no byte for this long.
constexpr int64_t kWriteStallNs = kNsPerSecond;
// LEN is 16 bits wide.
constexpr std::size_t kLongestFrame = 0xFFFF + 5;

struct OpenPort {
    int fd = -1;
    int32_t handle = -1;
    int64_t opened_ns = 0;
    int64_t character_ns = 0;  // wire time of one byte at the open rate, rounded up
    // A command went out and no complete frame has come since: its answer may still be on its way.
    bool answer_outstanding = false;
    // The next receive is the first since a send: it waits up to answer_wait_ns for the answer's
    // first byte. Every other receive returns at once when nothing has arrived.
    bool receive_waits = false;
    int64_t answer_wait_ns = 0;
    char path[kPathSize] = {};
};

OpenPort g_port;
int32_t g_next_handle = 0;
UartDebugHook g_hook = nullptr;
void* g_hook_context = nullptr;
int32_t g_last_error = UART_OK;
char g_last_error_text[kPathSize + 256] = "";
// A frame is gathered here and reaches the caller's buffer only once it is complete.
uint8_t g_frame[kLongestFrame];

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

timespec ToTimespec(int64_t ns) {
    timespec result{};
    result.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    result.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return result;
}

void SleepUntil(int64_t deadline_ns) {
    const timespec deadline = ToTimespec(deadline_ns);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

int64_t WireNs(int64_t bytes) {
    return bytes * g_port.character_ns;
}

int64_t InterByteTimeoutNs() {
    return kInterByteCharacters * g_port.character_ns + kSchedulingAllowanceNs;
}

void Report(int event, const uint8_t* bytes, std::size_t count, int64_t at_ns) {
    if (g_hook == nullptr) {
        return;
    }
    const double seconds = static_cast<double>(at_ns - g_port.opened_ns) / kNsPerSecond;
    g_hook(g_hook_context, event, count > 0 ? bytes : nullptr, static_cast<uint32_t>(count),
           seconds);
}

void ClearError() {
    g_last_error = UART_OK;
    g_last_error_text[0] = '\0';
}

// A failure of the open line: recorded, shown to the hook, returned.
int32_t LineFailure(int32_t code, const char* what) {
    if (code == UART_ERROR_HANGUP) {
        SetError(code, "%s: hang-up (%s)", g_port.path, what);
        Report(UART_EVENT_HANGUP, nullptr, 0, NowNs());
    } else {
        SetError(code, "%s: %s", g_port.path, what);
        Report(UART_EVENT_IO_ERROR, reinterpret_cast<const uint8_t*>(g_last_error_text),
               std::strlen(g_last_error_text), NowNs());
    }
    return code;
}

int32_t SystemFailure(const char* call) {
    const int error = errno;
    char what[128];
    std::snprintf(what, sizeof what, "%s: %s", call, std::strerror(error));
    // A pseudo-terminal whose other end closed, or a USB adapter pulled out, answers EIO,
    // ENXIO or ENODEV from then on.
    const bool gone = error == EIO || error == ENXIO || error == ENODEV;
    return LineFailure(gone ? UART_ERROR_HANGUP : UART_ERROR_IO, what);
}

// Waits until the port has `events` or the time is `deadline_ns`: 1 ready, 0 time out, or an
// error code. A hung-up port counts as ready (the read or write that follows reports it).
int WaitFor(short events, int64_t deadline_ns) {
    for (;;) {
        const timespec left = ToTimespec(std::max<int64_t>(0, deadline_ns - NowNs()));
        pollfd entry{g_port.fd, events, 0};
        const int ready = ppoll(&entry, 1, &left, nullptr);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return SystemFailure("poll");
        }
        if (ready == 0) {
            return 0;
        }
        if (entry.revents & (events | POLLHUP | POLLERR)) {
            return 1;
        }
        return LineFailure(UART_ERROR_IO, "poll: bad descriptor");
    }
}

// Reads up to `count` bytes that have arrived: how many (> 0), 0 when none are there, or an
// error code.
long ReadWaiting(uint8_t* into, std::size_t count) {
    for (;;) {
        const ssize_t n = read(g_port.fd, into, count);
        if (n > 0) {
            Report(UART_EVENT_RECEIVED, into, static_cast<std::size_t>(n), NowNs());
            return n;
        }
        // With VMIN 1 and O_NONBLOCK an empty line gives EAGAIN, so 0 means the line hung up.
        if (n == 0) {
            return LineFailure(UART_ERROR_HANGUP, "end of input");
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        return SystemFailure("read");
    }
}

// Reads up to `count` bytes, waiting for the first of them until `deadline_ns`: how many,
// 0 at the deadline, or an error code.
long ReadBefore(uint8_t* into, std::size_t count, int64_t deadline_ns) {
    for (;;) {
        const long n = ReadWaiting(into, count);
        if (n != 0) {
            return n;
        }
        const int ready = WaitFor(POLLIN, deadline_ns);
        if (ready <= 0) {
            return ready;
        }
    }
}

// Looks through noise for an STX. 1 found (consumed), 0 none before a pause or the noise
// budget, or an error code.
int FindStx(int64_t* stx_ns) {
    uint8_t noise[256];
    std::size_t noise_count = 0;
    const int64_t start_ns = NowNs();
    const int64_t budget_end_ns = start_ns + WireNs(kNoiseBudgetCharacters) + InterByteTimeoutNs();
    int64_t last_ns = start_ns;
    int result = 0;
    for (;;) {
        if (noise_count == sizeof noise) {
            Report(UART_EVENT_NOISE, noise, noise_count, last_ns);
            noise_count = 0;
        }
        const int64_t deadline_ns = std::min(last_ns + InterByteTimeoutNs(), budget_end_ns);
        if (NowNs() >= budget_end_ns) {
            break;
        }
        uint8_t byte = 0;
        const long n = ReadBefore(&byte, 1, deadline_ns);
        if (n <= 0) {
            result = static_cast<int>(n);
            break;
        }
        last_ns = NowNs();
        if (byte == kStx) {
            *stx_ns = last_ns;
            result = 1;
            break;
        }
        noise[noise_count++] = byte;
    }
    if (noise_count > 0) {
        Report(UART_EVENT_NOISE, noise, noise_count, last_ns);
    }
    return result;
}

// Reads and drops what arrives until the line has been quiet for the inter-byte time-out, or at
// most for the wire time of the longest answer the driver takes plus that time-out. 0, or an
// error code.
int SettleLine() {
    uint8_t late[256];
    const int64_t give_up_ns = NowNs() + WireNs(kNoiseBudgetCharacters) + InterByteTimeoutNs();
    for (;;) {
        const int64_t quiet_until_ns = std::min(NowNs() + InterByteTimeoutNs(), give_up_ns);
        const long n = ReadBefore(late, sizeof late, quiet_until_ns);
        if (n <= 0) {
            return static_cast<int>(n);
        }
        Report(UART_EVENT_STALE, late, static_cast<std::size_t>(n), NowNs());
        if (NowNs() >= give_up_ns) {
            return 0;
        }
    }
}

}  // namespace

void SetError(int32_t code, const char* format, ...) {
    g_last_error = code;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(g_last_error_text, sizeof g_last_error_text, format, arguments);
    va_end(arguments);
}

}  // namespace varnok::uart

using namespace varnok::uart;

extern "C" {

int32_t UartOpen(uint16_t port, const char* settings) {
    ClearError();
    LineSettings line{};
    if (!ParseLineSettings(settings, &line)) {
        return UART_ERROR_FAILED;
    }
    if (g_port.fd >= 0) {
        SetError(UART_ERROR_ALREADY_OPEN, "%s is open: close it before opening a port",
                 g_port.path);
        return UART_ERROR_FAILED;
    }
    char path[kPathSize];
    if (!ResolvePort(port, path)) {
        return UART_ERROR_FAILED;
    }
    int64_t answer_wait_ms = 0;
    if (!ResolveAnswerWait(&answer_wait_ms)) {
        return UART_ERROR_FAILED;
    }
    // O_NONBLOCK: a modem port must not wait for carrier here, and every wait below is a poll.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        int32_t code = UART_ERROR_IO;
        if (error == ENOENT || error == ENOTDIR || error == EISDIR || error == ENODEV ||
            error == ENXIO) {
            code = UART_ERROR_NO_DEVICE;
        } else if (error == EBUSY) {
            code = UART_ERROR_BUSY;
        } else if (error == EACCES || error == EPERM) {
            code = UART_ERROR_ACCESS;
        }
        SetError(code, "%s: %s", path, std::strerror(error));
        return UART_ERROR_FAILED;
    }
    // Closing also drops the lock and the exclusive mode, where they were taken.
    auto refuse = [fd, path](int32_t code, const char* reason) {
        SetError(code, "%s: %s", path, reason);
        close(fd);
        return UART_ERROR_FAILED;
    };
    if (!isatty(fd)) {
        return refuse(UART_ERROR_NO_DEVICE, "not a terminal device");
    }
    // TIOCEXCL alone does not stop root, so the lock is what keeps a second program out.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return refuse(UART_ERROR_BUSY, "device busy: in use by another program");
        }
        return refuse(UART_ERROR_IO, std::strerror(errno));
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        return refuse(UART_ERROR_IO, std::strerror(errno));
    }
    // From here on a failure also ends the exclusive mode, which is ours now.
    auto refuse_exclusive = [fd, &refuse](int32_t code, const char* reason) {
        ioctl(fd, TIOCNXCL);
        return refuse(code, reason);
    };
    termios raw{};
    if (tcgetattr(fd, &raw) != 0) {
        return refuse_exclusive(UART_ERROR_IO, std::strerror(errno));
    }
    cfmakeraw(&raw);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | PARENB | CSIZE);
    raw.c_cflag |= CS8 | CLOCAL | CREAD;
    // VMIN 1: with O_NONBLOCK an empty line reads EAGAIN, and 0 is left to mean hang-up.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    cfsetispeed(&raw, line.speed);
    cfsetospeed(&raw, line.speed);
    termios check{};
    if (tcsetattr(fd, TCSANOW, &raw) != 0 || tcgetattr(fd, &check) != 0) {
        return refuse_exclusive(UART_ERROR_IO, std::strerror(errno));
    }
    // tcsetattr succeeds when any one change took, so see that all of them did.
    if (cfgetospeed(&check) != line.speed || cfgetispeed(&check) != line.speed ||
        (check.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS)) != CS8) {
        return refuse_exclusive(UART_ERROR_IO, "the device does not take this rate with 8N1");
    }
    tcflush(fd, TCIOFLUSH);

    g_port.fd = fd;
    g_port.handle = g_next_handle;
    g_next_handle = g_next_handle == INT32_MAX ? 0 : g_next_handle + 1;
    g_port.opened_ns = NowNs();
    g_port.character_ns = (kBitsPerCharacter * kNsPerSecond + line.rate - 1) / line.rate;
    g_port.answer_wait_ns = answer_wait_ms * 1'000'000;
    std::strcpy(g_port.path, path);
    Report(UART_EVENT_OPENED, reinterpret_cast<const uint8_t*>(g_port.path),
           std::strlen(g_port.path), g_port.opened_ns);
    return g_port.handle;
}

int32_t UartClose(int32_t handle) {
    ClearError();
    if (g_port.fd < 0) {
        SetError(UART_ERROR_NOT_OPEN, "no port is open");
        return UART_ERROR_NOT_OPEN;
    }
    if (handle != g_port.handle) {
        SetError(UART_ERROR_ARGUMENT, "handle %d is not that of the open port %s",
                 static_cast<int>(handle), g_port.path);
        return UART_ERROR_ARGUMENT;
    }
    Report(UART_EVENT_CLOSED, nullptr, 0, NowNs());
    // Both fail harmlessly on a hung-up line; close drops the lock in any case.
    ioctl(g_port.fd, TIOCNXCL);
    flock(g_port.fd, LOCK_UN);
    close(g_port.fd);
    g_port = OpenPort{};
    return UART_OK;
}

int32_t UartSend(const uint8_t* bytes, uint32_t count) {
    ClearError();
    if (g_port.fd < 0) {
        SetError(UART_ERROR_NOT_OPEN, "no port is open");
        return UART_ERROR_NOT_OPEN;
    }
    if (bytes == nullptr && count > 0) {
        SetError(UART_ERROR_ARGUMENT, "no bytes to send");
        return UART_ERROR_ARGUMENT;
    }
    if (g_hook != nullptr) {
        // Read what tcflush would drop, so that the hook shows a late answer being dropped.
        uint8_t stale[256];
        for (std::size_t total = 0; total < kLongestFrame;) {
            const long n = ReadWaiting(stale, sizeof stale);
            if (n < 0) {
                return static_cast<int32_t>(n);
            }
            if (n == 0) {
                break;
            }
            Report(UART_EVENT_STALE, stale, static_cast<std::size_t>(n), NowNs());
            total += static_cast<std::size_t>(n);
        }
    }
    if (g_port.answer_outstanding) {
        // The last command's answer never came complete. It may still be on its way (a module
        // that took longer than the host waited, a slow USB adapter): let it arrive and drop it,
        // so that it can never be taken for this command's answer.
        const int settled = SettleLine();
        if (settled < 0) {
            return settled;
        }
    }
    if (tcflush(g_port.fd, TCIFLUSH) != 0) {
        return SystemFailure("tcflush");
    }

    const int64_t start_ns = NowNs();
    int64_t stall_end_ns = start_ns + kWriteStallNs;
    uint32_t sent = 0;
    while (sent < count) {
        const ssize_t n = write(g_port.fd, bytes + sent, count - sent);
        if (n > 0) {
            Report(UART_EVENT_SENT, bytes + sent, static_cast<std::size_t>(n), NowNs());
            sent += static_cast<uint32_t>(n);
            stall_end_ns = NowNs() + kWriteStallNs;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return SystemFailure("write");
        }
        const int ready = WaitFor(POLLOUT, stall_end_ns);
        if (ready < 0) {
            return ready;
        }
        if (ready == 0) {
            return LineFailure(UART_ERROR_TIMEOUT, "write: the line took no byte for 1 s");
        }
    }
    while (tcdrain(g_port.fd) != 0) {
        if (errno != EINTR) {
            return SystemFailure("tcdrain");
        }
    }
    // A pseudo-terminal "drains" at once; a real line takes the wire time, and so does this.
    SleepUntil(start_ns + WireNs(count));
    g_port.answer_outstanding = count > 0;
    g_port.receive_waits = count > 0;
    return UART_OK;
}

int32_t UartReceive(uint8_t* buffer, uint32_t maximum) {
    ClearError();
    if (g_port.fd < 0) {
        SetError(UART_ERROR_NOT_OPEN, "no port is open");
        return UART_ERROR_NOT_OPEN;
    }
    if (buffer == nullptr && maximum > 0) {
        SetError(UART_ERROR_ARGUMENT, "no buffer to receive into");
        return UART_ERROR_ARGUMENT;
    }
    if (maximum == 0) {
        return 0;
    }
    // The answer to a command just sent may start well after the caller's fixed pause; any other
    // call finds nothing there and is back at once (the card search asks every 10 ms).
    const int64_t first_byte_deadline_ns =
        g_port.receive_waits ? NowNs() + g_port.answer_wait_ns : NowNs();
    g_port.receive_waits = false;
    const int ready = WaitFor(POLLIN, first_byte_deadline_ns);
    if (ready <= 0) {
        return ready;
    }
    int64_t last_ns = 0;
    const int found = FindStx(&last_ns);
    if (found <= 0) {
        return found;
    }
    const int64_t stx_ns = last_ns;

    g_frame[0] = kStx;
    std::size_t have = 1;
    std::size_t frame_length = 0;  // known once LEN is in
    std::size_t want = 3;
    int64_t frame_end_ns = INT64_MAX;
    while (have < want) {
        const int64_t deadline_ns = std::min(last_ns + InterByteTimeoutNs(), frame_end_ns);
        const long n = ReadBefore(g_frame + have, want - have, deadline_ns);
        if (n < 0) {
            return static_cast<int32_t>(n);
        }
        if (n == 0) {
            Report(UART_EVENT_CUT_OFF, g_frame, have, NowNs());
            if (frame_length > 0) {
                SetError(UART_ERROR_CUT_OFF, "%s: frame cut off after %zu of %zu bytes",
                         g_port.path, have, frame_length);
            } else {
                SetError(UART_ERROR_CUT_OFF, "%s: frame cut off after %zu bytes, before its LEN",
                         g_port.path, have);
            }
            return UART_ERROR_CUT_OFF;
        }
        have += static_cast<std::size_t>(n);
        last_ns = NowNs();
        if (frame_length == 0 && have >= 3) {
            frame_length = ((static_cast<std::size_t>(g_frame[1]) << 8) | g_frame[2]) + 5;
            want = frame_length;
            frame_end_ns =
                stx_ns + 2 * WireNs(static_cast<int64_t>(frame_length)) + InterByteTimeoutNs();
        }
    }
    const std::size_t stored = std::min<std::size_t>(frame_length, maximum);
    std::memcpy(buffer, g_frame, stored);
    g_port.answer_outstanding = false;
    if (stored < frame_length) {
        Report(UART_EVENT_OVERFLOW, g_frame + stored, frame_length - stored, last_ns);
    }
    return static_cast<int32_t>(stored);
}

void UartSetDebugHook(UartDebugHook hook, void* context) {
    g_hook = hook;
    g_hook_context = context;
}

int32_t UartLastError(void) {
    return g_last_error;
}

const char* UartLastErrorText(void) {
    return g_last_error_text;
}

int32_t UartDevicePath(uint16_t port, char* path, uint32_t size) {
    ClearError();
    if (path == nullptr) {
        SetError(UART_ERROR_ARGUMENT, "no buffer for the path");
        return UART_ERROR_ARGUMENT;
    }
    char resolved[kPathSize];
    if (!ResolvePort(port, resolved)) {
        return g_last_error;
    }
    const std::size_t length = std::strlen(resolved);
    if (length >= size) {
        SetError(UART_ERROR_ARGUMENT, "COM%u: the path needs %zu bytes",
                 static_cast<unsigned>(port), length + 1);
        return UART_ERROR_ARGUMENT;
    }
    std::memcpy(path, resolved, length + 1);
    return static_cast<int32_t>(length);
}

}  // extern "C"
