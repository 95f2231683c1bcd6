// The parts of a SerialLine shared by its frame logic (serial_line.cpp) and its device, which the
// system gives: termios (line_posix.cpp) or the Windows communications API (line_win32.cpp).
// Nothing here is exported.
#ifndef VARNOK_LINE_INTERNAL_H
#define VARNOK_LINE_INTERNAL_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "varnok_serial.h"

// printf's format checks; MinGW's printf is the C99 one (__USE_MINGW_ANSI_STDIO).
#ifdef __MINGW32__
#define VARNOK_LINE_PRINTF(index, first) __attribute__((format(gnu_printf, index, first)))
#else
#define VARNOK_LINE_PRINTF(index, first) __attribute__((format(printf, index, first)))
#endif

namespace varnok::detail {

constexpr std::uint8_t kStx = 0x02;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNoLimit = INT64_MAX;
constexpr std::int64_t kBitsPerCharacter = 10;  // start bit, 8 data bits, stop bit
// A write fails when the device takes no byte for this long.
constexpr std::int64_t kWriteStallNs = kNsPerSecond;
// LEN is 16 bits wide.
constexpr std::size_t kLongestFrame = 0xFFFF + 5;
// Room for a device path and the reason after it.
constexpr std::size_t kErrorTextSize = 4096 + 256;

// The monotonic clock in ns.
std::int64_t NowNs();

// The system's part of an open line: its handle, the settings it had before the open, the means
// to cancel a wait. Made by OpenDevice, ended by CloseDevice (or by DeviceDeleter when the line
// goes without).
struct LineDevice;
struct DeviceDeleter {
    void operator()(LineDevice* device) const;
};

struct LineState {
    std::unique_ptr<LineDevice, DeviceDeleter> device;
    std::uint32_t rate = 0;
    std::int64_t character_ns = 0;  // wire time of one byte, rounded up
    std::int64_t opened_ns = 0;
    std::string path;
    LineHook hook = nullptr;
    void* hook_context = nullptr;
    char error_text[kErrorTextSize] = "";
    // A frame is gathered here and reaches the caller's buffer only once it is complete.
    std::uint8_t frame[kLongestFrame];

    std::int64_t WireNs(std::int64_t bytes) const { return bytes * character_ns; }
    std::int64_t InterByteNs() const;

    void Report(LineEvent event, const std::uint8_t* bytes, std::size_t count,
                std::int64_t at_ns) const;
    void SetText(const char* format, ...) VARNOK_LINE_PRINTF(2, 3);
    // A failure of the open line: recorded ("<path>: <what>", or "<path>: hang-up (<what>)"),
    // shown to the hook, returned.
    LineError Fail(LineError error, const char* what);
    LineError Cancelled();
};

// ---- the device: one implementation for each system ---------------------------------------------

// Whether the system's serial device takes `rate`.
bool DeviceTakesRate(std::uint32_t rate);

// Opens `path` exclusively as a raw 8N1 line at `rate` without flow control, dropping unread
// input; refuses (kNoDevice), changing nothing, what cannot be a module's line. On failure: null,
// the cause in `error` and the system's reason (without the path) in `why`.
std::unique_ptr<LineDevice, DeviceDeleter> OpenDevice(const char* path, std::uint32_t rate,
                                                      LineError* error, std::string* why);
// Puts back the settings the device had, ends the exclusive hold and closes it; kIo (through
// state.Fail) when the settings could not be put back or the close failed. The device is gone
// afterwards in any case.
LineError CloseDevice(LineState& state);
// The device at another rate, everything else kept.
LineError SetDeviceRate(LineState& state, std::uint32_t rate);

// Reads up to `count` bytes that have arrived, without waiting and without taking a pending
// cancellation; `got` is 0 when none are there.
LineError ReadAvailable(LineState& state, std::uint8_t* into, std::size_t count, std::size_t* got);
// Reads up to `count` bytes, waiting for the first of them until `until_ns` (kNoLimit: no limit;
// a time past: only what has arrived); `got` is 0 when the time came first. kCancelled for a
// pending cancellation.
LineError ReadBefore(LineState& state, std::uint8_t* into, std::size_t count, std::int64_t until_ns,
                     std::size_t* got);
// Writes all of `bytes` (each part shown to the hook as sent), kTimeout when the device takes no
// byte for kWriteStallNs, then waits until the device has sent them.
LineError WriteAndDrain(LineState& state, std::span<const std::uint8_t> bytes);
// Waits until `until_ns`; a hang-up meanwhile gives kHangUp, a cancellation kCancelled.
LineError WaitUntil(LineState& state, std::int64_t until_ns);
// Drops every byte that has arrived and was not read.
LineError DiscardInput(LineState& state);
// Makes the blocking call in progress, or the next one, return kCancelled (any thread; on POSIX
// also a signal handler). TakeCancel takes a pending cancellation: true when there was one.
void CancelDevice(LineState& state);
bool TakeCancel(LineState& state);

}  // namespace varnok::detail

#endif  // VARNOK_LINE_INTERNAL_H
