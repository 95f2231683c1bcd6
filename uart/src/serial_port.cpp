// The one-port C interface (UartOpen ...) over one SerialLine: handles, the last error, the
// debug hook, and the send/receive rules of the bench program around the line's calls.
//
// The one open port is module-level state: the bench program opens one port at a time and calls
// everything from its window thread. How bytes move, and what a frame is, is the line's
// business (serial_line.cpp).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "uart_internal.h"
#include "varnok_serial.h"
#include "varnok_uart.h"

namespace varnok::uart {

namespace {

using Clock = SerialLine::Clock;

// Late answers are waited for at most the wire time of the longest frame the driver takes, plus
// the inter-byte time-out.
constexpr int64_t kLongestAnswerCharacters = 272;

struct OpenPort {
    // Never destroyed at exit: closing then would call a debug hook whose context may be gone.
    SerialLine* line = nullptr;
    int32_t handle = -1;
    // A command went out and no complete frame has come since: its answer may still be on its way.
    bool answer_outstanding = false;
    // The next receive is the first since a send: it waits up to answer_wait for the answer's
    // first byte. Every other receive returns at once when nothing has arrived.
    bool receive_waits = false;
    std::chrono::milliseconds answer_wait{0};
};

OpenPort g_port;
int32_t g_next_handle = 0;
UartDebugHook g_hook = nullptr;
void* g_hook_context = nullptr;
int32_t g_last_error = UART_OK;
char g_last_error_text[kPathSize + 256] = "";

// The line's hook while a debug hook is set: the same events under their C numbers.
void ForwardEvent(void*, LineEvent event, std::span<const uint8_t> bytes, double seconds) {
    static constexpr struct {
        LineEvent line;
        int uart;
    } kEvents[] = {
        {LineEvent::kSent, UART_EVENT_SENT},         {LineEvent::kReceived, UART_EVENT_RECEIVED},
        {LineEvent::kNoise, UART_EVENT_NOISE},       {LineEvent::kStale, UART_EVENT_STALE},
        {LineEvent::kOverflow, UART_EVENT_OVERFLOW}, {LineEvent::kCutOff, UART_EVENT_CUT_OFF},
        {LineEvent::kHangUp, UART_EVENT_HANGUP},     {LineEvent::kIoError, UART_EVENT_IO_ERROR},
        {LineEvent::kOpened, UART_EVENT_OPENED},     {LineEvent::kClosed, UART_EVENT_CLOSED},
    };
    if (g_hook == nullptr) {
        return;
    }
    for (const auto& entry : kEvents) {
        if (entry.line == event) {
            g_hook(g_hook_context, entry.uart, bytes.empty() ? nullptr : bytes.data(),
                   static_cast<uint32_t>(bytes.size()), seconds);
            return;
        }
    }
}

LineHook LineHookNow() {
    return g_hook != nullptr ? &ForwardEvent : nullptr;
}

int32_t CodeOf(LineError error) {
    switch (error) {
        case LineError::kNone:
        case LineError::kTooLong:  // the caller asked for at most its maximum
            return UART_OK;
        case LineError::kSettings:
            return UART_ERROR_SETTINGS;
        case LineError::kNoDevice:
            return UART_ERROR_NO_DEVICE;
        case LineError::kAccess:
            return UART_ERROR_ACCESS;
        case LineError::kBusy:
            return UART_ERROR_BUSY;
        case LineError::kHangUp:
            return UART_ERROR_HANGUP;
        case LineError::kTimeout:
            return UART_ERROR_TIMEOUT;
        case LineError::kCutOff:
            return UART_ERROR_CUT_OFF;
        case LineError::kIo:
        case LineError::kCancelled:  // nothing here cancels; should it happen, the call failed
            return UART_ERROR_IO;
    }
    return UART_ERROR_IO;
}

// A failure of a line call: its code, with the line's text, recorded and returned.
int32_t LineFailure(LineError error) {
    const int32_t code = CodeOf(error);
    SetError(code, "%s", g_port.line->ErrorText());
    return code;
}

void ClearError() {
    g_last_error = UART_OK;
    g_last_error_text[0] = '\0';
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

using namespace varnok;
using namespace varnok::uart;

extern "C" {

int32_t UartOpen(uint16_t port, const char* settings) {
    ClearError();
    uint32_t rate = 0;
    if (!ParseLineSettings(settings, &rate)) {
        return UART_ERROR_FAILED;
    }
    if (g_port.line != nullptr) {
        SetError(UART_ERROR_ALREADY_OPEN, "%s is open: close it before opening a port",
                 g_port.line->path());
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
    LineError error = LineError::kNone;
    std::string reason;
    std::unique_ptr<SerialLine> line =
        SerialLine::Open(path, rate, &error, &reason, LineHookNow(), nullptr);
    if (line == nullptr) {
        SetError(CodeOf(error), "%s", reason.c_str());
        return UART_ERROR_FAILED;
    }
    g_port.line = line.release();
    g_port.handle = g_next_handle;
    g_next_handle = g_next_handle == INT32_MAX ? 0 : g_next_handle + 1;
    g_port.answer_wait = std::chrono::milliseconds(answer_wait_ms);
    return g_port.handle;
}

int32_t UartClose(int32_t handle) {
    ClearError();
    if (g_port.line == nullptr) {
        SetError(UART_ERROR_NOT_OPEN, "no port is open");
        return UART_ERROR_NOT_OPEN;
    }
    if (handle != g_port.handle) {
        SetError(UART_ERROR_ARGUMENT, "handle %d is not that of the open port %s",
                 static_cast<int>(handle), g_port.line->path());
        return UART_ERROR_ARGUMENT;
    }
    // Shows CLOSED to the hook, puts the device's settings back, ends the exclusive mode, drops
    // the lock; the port is released whatever came of it.
    const LineError closed = g_port.line->Close();
    int32_t result = UART_OK;
    if (closed != LineError::kNone) {
        result = LineFailure(closed);
    }
    delete g_port.line;
    g_port = OpenPort{};
    return result;
}

int32_t UartSend(const uint8_t* bytes, uint32_t count) {
    ClearError();
    if (g_port.line == nullptr) {
        SetError(UART_ERROR_NOT_OPEN, "no port is open");
        return UART_ERROR_NOT_OPEN;
    }
    if (bytes == nullptr && count > 0) {
        SetError(UART_ERROR_ARGUMENT, "no bytes to send");
        return UART_ERROR_ARGUMENT;
    }
    SerialLine& line = *g_port.line;
    if (g_port.answer_outstanding) {
        // The last command's answer never came complete. It may still be on its way (a module
        // that took longer than the host waited, a slow USB adapter): let it arrive and drop it,
        // so that it can never be taken for this command's answer.
        const Clock::time_point give_up = Clock::now() +
                                          line.CharacterTime() * kLongestAnswerCharacters +
                                          line.InterByteTimeout();
        const LineError settled = line.Settle(line.InterByteTimeout(), give_up, nullptr);
        if (settled != LineError::kNone) {
            return LineFailure(settled);
        }
    }
    LineError error = line.DropInput();
    if (error == LineError::kNone) {
        error = line.Write(std::span<const uint8_t>(bytes, count));
    }
    if (error != LineError::kNone) {
        return LineFailure(error);
    }
    g_port.answer_outstanding = count > 0;
    g_port.receive_waits = count > 0;
    return UART_OK;
}

int32_t UartReceive(uint8_t* buffer, uint32_t maximum) {
    ClearError();
    if (g_port.line == nullptr) {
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
    const Clock::time_point now = Clock::now();
    const Clock::time_point first_byte_deadline =
        g_port.receive_waits ? now + g_port.answer_wait : now;
    g_port.receive_waits = false;
    const FrameRead read =
        g_port.line->ReceiveFrame(std::span<uint8_t>(buffer, maximum), first_byte_deadline);
    switch (read.error) {
        case LineError::kNone:
        case LineError::kTooLong:
            g_port.answer_outstanding = false;
            return static_cast<int32_t>(read.stored);
        case LineError::kTimeout:
            return 0;  // nothing began: not an error, the buffer untouched
        default:
            return LineFailure(read.error);
    }
}

void UartSetDebugHook(UartDebugHook hook, void* context) {
    g_hook = hook;
    g_hook_context = context;
    if (g_port.line != nullptr) {
        g_port.line->SetHook(LineHookNow(), nullptr);
    }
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
