// Internals of varnok_uart shared by its source files; nothing here is exported.
#ifndef VARNOK_UART_INTERNAL_H
#define VARNOK_UART_INTERNAL_H

#include <cstddef>
#include <cstdint>

// printf's format checks; MinGW's printf is the C99 one (__USE_MINGW_ANSI_STDIO).
#ifdef __MINGW32__
#define VARNOK_UART_PRINTF(index, first) __attribute__((format(gnu_printf, index, first)))
#else
#define VARNOK_UART_PRINTF(index, first) __attribute__((format(printf, index, first)))
#endif

namespace varnok::uart {

// Records the result of the current call: the code and a printf-style text (code 0 clears both).
void SetError(int32_t code, const char* format, ...) VARNOK_UART_PRINTF(2, 3);

// Stores in `rate` the rate in bit/s of a settings text "<rate>,n,8,1" (parity letter n or N);
// false (and an error recorded) when the text is not of that form or names a rate the serial
// line does not take.
bool ParseLineSettings(const char* text, uint32_t* rate);

// Largest device path, with its terminating zero.
constexpr std::size_t kPathSize = 4096;

// Writes the device path of `port` into `path` (kPathSize bytes); false (and an error recorded)
// when the port has no device or its settings-file entry is malformed.
bool ResolvePort(uint16_t port, char* path);

// How long the receive that follows a send waits for the answer's first byte, unless the
// settings file says otherwise ([line] answer_timeout_ms): a module may take longer than the
// driver's fixed pause over a SAM APDU or a card write, and a USB adapter holds short answers
// for up to 16 ms before passing them on.
constexpr int64_t kDefaultAnswerWaitMs = 300;
constexpr int64_t kMaxAnswerWaitMs = 60'000;

// Stores the answer wait in ms in `wait_ms`; false (and an error recorded) when the settings
// file gives a value that is not a whole number of ms from 0 to kMaxAnswerWaitMs, or cannot be
// read.
bool ResolveAnswerWait(int64_t* wait_ms);

}  // namespace varnok::uart

#endif  // VARNOK_UART_INTERNAL_H
