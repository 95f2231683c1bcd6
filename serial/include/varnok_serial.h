// varnok_serial: one serial line to one VARNOK module, over POSIX termios or, in the Windows build,
// the Windows communications API (a \\.\COM<n> device opened without sharing, SetCommState,
// COMMTIMEOUTS; see line_win32.cpp for what differs: no signal handlers, a cancellation seen
// within 50 ms, a hang-up seen by the next read or write).
//
// A SerialLine is opened by device path (a /dev/serial/by-id name too), exclusively, raw 8N1 at
// one rate, and moves bytes. Of the frames on the line it knows only where one starts and ends:
//
//   | 02 | LEN hi | LEN lo | LEN body bytes ... | BCC | 03 |     a frame is LEN + 5 bytes
//
// and nothing of commands. Every line has its own state (no globals), so a process drives many
// modules at once, one line per thread or several lines from one thread. A line's calls are made
// from one thread at a time, except Cancel, which any thread (or a signal handler) may call.
// Write, ReceiveFrame and Settle allocate no memory; Open allocates the line (about 64 KiB).
//
// Time-outs, with one character time c = 10 bits / rate:
//   frame       once its STX is in, a frame is complete when its LEN says so: it is given its
//               own wire time + 300 ms from its STX, and pauses of up to 300 ms between two
//               bytes (a loaded machine stalls the sender of a whole answer for 100 ms and
//               more); past either it is cut off;
//   inter-byte  4 c + 50 ms: a pause this long after noise ends the search for an STX (USB
//               adapters hand bytes over in bursts up to 16 ms apart);
//   noise       the wire time of 272 bytes + the inter-byte time-out, from the first noise byte.
//
// The one-port C interface of varnok_uart.h (UartOpen ...) is a facade over one SerialLine.
#ifndef VARNOK_SERIAL_H
#define VARNOK_SERIAL_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace varnok {

enum class LineError : std::uint8_t {
    kNone = 0,
    kSettings,   // a rate the line does not take
    kNoDevice,   // no such device, not a terminal, or a terminal that is no serial line (the
                 // program's own terminal, /dev/tty, /dev/console, a pseudo-terminal master)
    kAccess,     // no permission to open the device
    kBusy,       // another program (or another open) holds the device
    kIo,         // the system refused a read, write or setting
    kHangUp,     // the other end hung up, or the device went away
    kTimeout,    // nothing happened before the deadline (a write the device did not take for
                 // 1 s; no frame before the first-byte deadline)
    kCutOff,     // a frame began but stopped before its end
    kTooLong,    // a frame longer than the buffer: read to its end and dropped
    kCancelled,  // Cancel() was called
};

// Events a debug hook sees, with the bytes concerned and the seconds since the line opened.
enum class LineEvent : std::uint8_t {
    kSent,      // bytes written
    kReceived,  // bytes read, each once, whatever became of them
    kNoise,     // received bytes before an STX, dropped
    kStale,     // unread input dropped before a send, or while the line settles
    kOverflow,  // the part of a frame beyond the buffer, dropped
    kCutOff,    // the bytes of a frame that stopped before its end, dropped
    kHangUp,    // no bytes
    kIoError,   // bytes: the error text
    kOpened,    // bytes: the device path; seconds is 0 (only to a hook given to Open)
    kClosed,    // no bytes (from the destructor)
};

// `bytes` are valid only during the call.
using LineHook = void (*)(void* context, LineEvent event, std::span<const std::uint8_t> bytes,
                          double seconds);

// What a frame receive came to.
struct FrameRead {
    LineError error = LineError::kNone;  // kNone: a complete frame; kTimeout: none began
    std::size_t frame_length = 0;        // LEN + 5 of the frame read (also when too long, and
                                         // when cut off after its LEN); 0 when none began
    std::size_t stored = 0;              // bytes of it at the start of the buffer
    std::size_t noise = 0;               // bytes dropped before its STX
};

// Whether the line takes `rate` bit/s: 1200 2400 4800 9600 19200 38400 57600 115200 230400.
bool IsSupportedRate(std::uint32_t rate);

class SerialLine {
public:
    using Clock = std::chrono::steady_clock;

    // Opens `path` (followed if it is a link) exclusively: flock and TIOCEXCL, so no other open
    // in this or another process succeeds until the line is closed; raw, 8 data bits, no
    // parity, 1 stop bit, no flow control, modem lines ignored, at `rate` (IsSupportedRate).
    // Refuses (kNoDevice), changing nothing, what cannot be a module's line: a file that is no
    // terminal, this program's own terminal (the controlling one, or that of standard input,
    // output or error), /dev/tty, /dev/console, a virtual console, a pseudo-terminal master
    // (/dev/ptmx); a pseudo-terminal's slave is a line. Drops unread input. Returns the line,
    // or null with the cause in `error` and a text with the device and the reason in `reason`
    // (e.g. "/dev/ttyUSB0: Permission denied"); either may be null. `hook` (may be null) is the
    // line's hook from the start, and sees kOpened; SetHook changes it. Does not block.
    static std::unique_ptr<SerialLine> Open(const char* path, std::uint32_t rate, LineError* error,
                                            std::string* reason, LineHook hook = nullptr,
                                            void* context = nullptr);
    ~SerialLine();  // Close()
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Shows kClosed to the hook, puts back the device's settings as Open found them, ends the
    // exclusive mode, drops the lock and closes. kNone, or kIo when the settings could not be
    // put back or the close failed (a device that went away is no failure); the line is closed
    // in any case, and every later call but Close is a mistake. Does not block.
    LineError Close();

    const char* path() const;  // as given to Open
    std::uint32_t rate() const;
    // Sets the device to `rate` (IsSupportedRate), keeping everything else, and drops unread
    // input. kNone, kSettings (a rate not supported), kIo or kHangUp; on a failure the rate may
    // be either. Does not block.
    LineError SetRate(std::uint32_t rate);
    std::chrono::nanoseconds CharacterTime() const;  // 10 bits at the rate, rounded up
    std::chrono::nanoseconds InterByteTimeout() const;
    // What a begun frame is given beyond its own wire time, and the longest pause in it: 300 ms.
    std::chrono::nanoseconds FrameAllowance() const;

    // Drops every byte that has arrived and was not read (shown to the hook as stale). Does not
    // block, and leaves a pending cancellation for the next blocking call.
    LineError DropInput();
    // Reads and drops what arrives (shown to the hook as stale) until the line has been quiet
    // for `quiet`, or until `give_up`, whichever comes first; `frames` (may be null) counts the
    // complete frames that went by. kNone, or kHangUp, kIo, kCancelled.
    LineError Settle(std::chrono::nanoseconds quiet, Clock::time_point give_up, int* frames);
    // Writes all of `bytes` and returns once they are on the line: after the device drained
    // them, and no earlier than their wire time from the start of the write (a pseudo-terminal
    // drains at once). kTimeout when the device takes no byte for 1 s; kHangUp also when the
    // line hangs up during the wire time; after any error some bytes may have gone out.
    LineError Write(std::span<const std::uint8_t> bytes);
    // Reads one frame. Waits for its first byte until `first_byte_deadline` (a time in the past:
    // only what has arrived already; Clock::time_point::max(): no limit). Bytes before the STX
    // are noise, dropped and counted; they are looked through until the line pauses for the
    // inter-byte time-out, and for no longer than the noise time-out from the first of them,
    // whatever the deadline. No byte by the deadline, or no STX after the noise: kTimeout,
    // nothing stored. From the STX it reads until the frame is complete by its LEN, within the
    // frame time-out, and stores its first buffer.size() bytes; the rest of a
    // longer frame is read and dropped (kTooLong, `stored` = buffer.size()). Bytes after the frame
    // stay for the next call. A frame that stops before its end: kCutOff, nothing stored. Never
    // writes outside `buffer`, and only a complete frame (or its first buffer.size() bytes). On any
    // other error (kHangUp, kIo, kCancelled) nothing is stored.
    FrameRead ReceiveFrame(std::span<std::uint8_t> buffer, Clock::time_point first_byte_deadline);

    // Makes the blocking call in progress (Settle, Write, ReceiveFrame), or the next one, return
    // kCancelled at once; that call takes the cancellation, so the one after it runs normally.
    // Async-signal-safe (it keeps errno) and callable from any thread while the line exists.
    void Cancel();
    // Clears a cancellation that no call has taken yet.
    void ClearCancel();

    // The hook sees the traffic of this line (off, null, by default). It runs inside the line's
    // calls, on their thread, and must not call back into this line.
    void SetHook(LineHook hook, void* context);

    // The text of the last failure: the device and the system's reason where there is one. It
    // stays until the next failure; valid until then.
    const char* ErrorText() const;

private:
    SerialLine();
    struct State;
    std::unique_ptr<State> state_;
};

// A short English text for `error`.
const char* LineErrorText(LineError error);

}  // namespace varnok

#endif  // VARNOK_SERIAL_H
