/*
 * varnok_uart: the serial-port library of the VARNOK bench program (POSIX termios; on Windows the
 * communications API, linked into the program).
 *
 * One port at a time: UartOpen opens it, UartSend and UartReceive act on it, UartClose releases
 * it. The library knows no command; of the frames on the line it only knows where one ends:
 *
 *   | 02 | LEN hi | LEN lo | LEN body bytes ... | BCC | 03 |     a frame is LEN + 5 bytes
 *
 * Usable from C and C++. Not thread-safe: call it from one thread (the bench program calls it
 * from its window thread). uart/README.md describes the port mapping, the settings file, the
 * time-outs and the error codes at more length.
 *
 * Port numbers, named so for every program by varnok_ports.h. UartOpen(n, ...) opens the first
 * of
 *   1. the environment variable VARNOK_COM<n> (any n from 0 to 65535; empty counts as unset),
 *   2. key COM<n> of section [ports] in the bench program's settings file (n from 1 to 9),
 *      $XDG_CONFIG_HOME/VARNOK/VARNOK Test.ini, or ~/.config/VARNOK/VARNOK Test.ini when
 *      XDG_CONFIG_HOME is unset, empty or relative (on Windows "VARNOK Test.ini" beside the
 *      program, else %APPDATA%\VARNOK\VARNOK Test.ini); the file is only read,
 *   3. the default /dev/ttyS<n-1> (n from 1 to 9: COM1 is /dev/ttyS0); on Windows \\.\COM<n>.
 * Port 0 and ports above 9 have a device only through their environment variable.
 *
 * Time-outs, with one character time c = 10 bits / rate (1.04 ms at 9600 bit/s):
 *   answer wait           300 ms, or [line] answer_timeout_ms of the settings file: how long
 *                         the first UartReceive after a UartSend waits for the first byte;
 *   frame time-out        a begun frame is complete when its LEN says so: it is given its wire
 *                         time + 300 ms from its STX, and pauses of up to 300 ms between two
 *                         bytes (a loaded machine stalls the sender 100 ms and more); past
 *                         either it is cut off;
 *   inter-byte time-out   4 c + 50 ms: a pause this long after noise ends the search for an STX;
 *   noise time-out        the wire time of 272 bytes + the inter-byte time-out, from the call's
 *                         first byte: a line that streams noise still lets UartReceive return.
 */
#ifndef VARNOK_UART_H
#define VARNOK_UART_H

#include <stdint.h>

#if defined(__GNUC__)
#define VARNOK_UART_API __attribute__((visibility("default")))
#else
#define VARNOK_UART_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Results. UartOpen gives -1 on any failure; the other functions give one of these codes, and
 * UartLastError tells what made the last call fail.
 */
enum UartResult {
    UART_OK = 0,
    UART_ERROR_FAILED = -1,       /* UartOpen's failure result; see UartLastError for the cause */
    UART_ERROR_NOT_OPEN = -2,     /* no port is open */
    UART_ERROR_ARGUMENT = -3,     /* null pointer, handle of no open port, path buffer too small */
    UART_ERROR_SETTINGS = -4,     /* settings text not "<rate>,n,8,1", a rate not supported, or
                                     a malformed [line] answer_timeout_ms in the settings file */
    UART_ERROR_NO_PORT = -5,      /* the port number maps to no device, its entry is malformed,
                                     or the settings file cannot be read or is no regular file */
    UART_ERROR_NO_DEVICE = -6,    /* the device does not exist or cannot be a module's line */
    UART_ERROR_BUSY = -7,         /* another program (or another open) holds the device */
    UART_ERROR_ALREADY_OPEN = -8, /* this library already has a port open */
    UART_ERROR_ACCESS = -9,       /* no permission to open the device */
    UART_ERROR_IO = -10,          /* the system refused a read, write or setting */
    UART_ERROR_HANGUP = -11,      /* the other end hung up or the device went away */
    UART_ERROR_CUT_OFF = -12,     /* a frame began but stopped before its end */
    UART_ERROR_TIMEOUT = -13      /* the line took no byte for 1 s while sending */
};

/*
 * Opens the device of port number `port` exclusively (no other open of it, in this or another
 * process, succeeds until UartClose) as a raw line: `settings` is "<rate>,n,8,1" exactly, the
 * parity letter also upper case "N", rate one of 1200 2400 4800 9600 19200 38400 57600 115200
 * 230400; 8 data bits, no parity, 1 stop bit, no flow control, modem lines ignored. Unread input
 * is dropped. A device that cannot be a module's line is refused and left as it is: no terminal,
 * the program's own terminal, /dev/tty, /dev/console, a virtual console, /dev/ptmx.
 * Result: a handle >= 0 for UartClose, or -1 (bad text, unknown rate, a settings-file answer
 * wait that is not a whole number of ms, a settings file that is no regular file, no such port
 * or device, device busy, a port already open: the open port stays open). Does not block.
 */
VARNOK_UART_API int32_t UartOpen(uint16_t port, const char* settings);

/*
 * Releases the port that UartOpen gave `handle` for (the device and its lock), putting back the
 * settings the device had before UartOpen; a later UartOpen of the same port works. Result: 0,
 * UART_ERROR_NOT_OPEN, UART_ERROR_ARGUMENT when `handle` is not the open port's (which then
 * stays open), or UART_ERROR_IO when the settings could not be put back (the port is released
 * all the same).
 */
VARNOK_UART_API int32_t UartClose(int32_t handle);

/*
 * Drops every byte that has arrived and was not read (so an answer that came late to an earlier
 * command is never taken for the next one), then writes `count` bytes and returns once they are
 * on the line: after the device has drained them, and no earlier than their wire time at the
 * open rate (10 bits a byte) from the start of the write, as a real line takes, even on a
 * pseudo-terminal that drains at once.
 * When no complete frame has been received since the previous send (its answer never came, or
 * came cut off), the late answer may still be on its way: send first waits until the line has
 * been quiet for the inter-byte time-out, dropping what arrives, but no longer than the wire
 * time of 272 bytes plus that time-out.
 * Blocks for about the wire time of `count` bytes, plus that wait. Result: 0, UART_ERROR_NOT_OPEN,
 * UART_ERROR_ARGUMENT (null `bytes` with a count), UART_ERROR_HANGUP, UART_ERROR_IO or
 * UART_ERROR_TIMEOUT; after an error some of the bytes may have gone out.
 */
VARNOK_UART_API int32_t UartSend(const uint8_t* bytes, uint32_t count);

/*
 * Reads at most one frame into `buffer`.
 * - The first call after a UartSend waits for the answer's first byte up to the answer wait
 *   (300 ms, or [line] answer_timeout_ms of the settings file, 0 to 60000): an answer may start
 *   well after the caller's own pause. Nothing by then: returns 0; the buffer is not touched.
 * - Any other call, when nothing has arrived: returns 0 at once; the buffer is not touched.
 * - Bytes before an STX (0x02) are line noise and are dropped; only noise, then a pause of the
 *   inter-byte time-out: returns 0, the buffer not touched.
 * - From an STX: reads until the frame is complete by its LEN (LEN + 5 bytes), stores its first
 *   `maximum` bytes at the start of the buffer and returns how many it stored; the rest of a
 *   frame longer than `maximum` is read and dropped. Bytes after the frame stay for the next call.
 * - A frame that stops before its end (frame time-out): UART_ERROR_CUT_OFF, the buffer not
 *   touched, the bytes of that frame dropped.
 * Never writes outside buffer[0 .. maximum-1], and writes only a complete frame (or its first
 * `maximum` bytes). Blocks for the answer wait (first call after a send only) and while bytes
 * are arriving, up to the time-outs in the header's comment at the top. Other results:
 * UART_ERROR_NOT_OPEN, UART_ERROR_ARGUMENT (null `buffer` with a maximum), UART_ERROR_HANGUP,
 * UART_ERROR_IO; the buffer is not touched.
 */
VARNOK_UART_API int32_t UartReceive(uint8_t* buffer, uint32_t maximum);

/* Events a debug hook sees; `bytes` and `count` as given. */
enum UartEvent {
    UART_EVENT_SENT = 0,     /* bytes written to the line */
    UART_EVENT_RECEIVED = 1, /* bytes read from the line, each once, whatever became of them */
    UART_EVENT_NOISE = 2,    /* received bytes before an STX, dropped */
    UART_EVENT_STALE = 3,    /* unread input dropped by UartSend (bytes that could still be read) */
    UART_EVENT_OVERFLOW = 4, /* the part of a frame beyond `maximum`, dropped */
    UART_EVENT_CUT_OFF = 5,  /* the bytes of a frame that stopped before its end, dropped */
    UART_EVENT_HANGUP = 6,   /* the line hung up; no bytes */
    UART_EVENT_IO_ERROR = 7, /* bytes: the error text, without a terminating zero */
    UART_EVENT_OPENED = 8,   /* bytes: the device path; seconds is 0 */
    UART_EVENT_CLOSED = 9    /* no bytes */
};

/*
 * Debug hook: called from inside the library's functions, on the caller's thread, with
 * `context` as given to UartSetDebugHook, an event of enum UartEvent, the bytes concerned
 * (valid only during the call; null when count is 0) and the time in seconds since the port was
 * opened (monotonic clock). It must not call back into this library.
 */
typedef void (*UartDebugHook)(void* context, int event, const uint8_t* bytes, uint32_t count,
                              double seconds);

/* Sets the debug hook, or turns it off with null (the default). */
VARNOK_UART_API void UartSetDebugHook(UartDebugHook hook, void* context);

/* The result code of the last call into the library: 0 when it succeeded. */
VARNOK_UART_API int32_t UartLastError(void);

/*
 * Text of the last call's failure, with the device and the system's reason where there is one,
 * e.g. "/dev/ttyUSB0: device busy: in use by another program"; "" when the last call succeeded.
 * Valid until the next call into the library.
 */
VARNOK_UART_API const char* UartLastErrorText(void);

/*
 * Stores in `path` the device path that UartOpen(port, ...) would open (see "Port numbers"
 * above) as a zero-terminated text. Result: the length of the path without the zero,
 * UART_ERROR_NO_PORT, or UART_ERROR_ARGUMENT when `path` is null or `size` too small (nothing
 * is written then).
 */
VARNOK_UART_API int32_t UartDevicePath(uint16_t port, char* path, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* VARNOK_UART_H */
