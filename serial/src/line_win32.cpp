// The device of a serial line on Windows: a communications device (\\.\COM<n>) opened with
// CreateFileW without sharing, so no other open of it succeeds until it is closed; 8 data bits,
// no parity, 1 stop bit, no flow control and the rate through SetCommState; every wait a ReadFile
// with the port's read time-outs set for it (COMMTIMEOUTS):
//
//   ReadIntervalTimeout = MAXDWORD, ReadTotalTimeoutMultiplier = MAXDWORD,
//   ReadTotalTimeoutConstant = t (ms)    ReadFile returns with what has arrived as soon as a byte
//                                        is there, or with nothing after t
//   MAXDWORD, 0, 0                       ReadFile returns at once with what has arrived
//
// A wait is taken in slices of at most kWaitSliceMs, so that a cancellation (a flag, set from
// any thread) ends it within one slice.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <string>
#include <thread>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "line_internal.h"
#include "varnok_text_win32.h"

namespace varnok::detail {

struct LineDevice {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB original{};  // the port's settings before the open, put back at close
    COMMTIMEOUTS originalTimeouts{};
    DWORD readTimeoutMs = 0;  // the read time-out set now (kNoReadTimeout: none set yet)
    std::atomic<bool> cancel{false};
};

void DeviceDeleter::operator()(LineDevice* device) const {
    if (device != nullptr) {
        if (device->handle != INVALID_HANDLE_VALUE) {
            CloseHandle(device->handle);
        }
        delete device;
    }
}

namespace {

// The longest single wait: a cancellation is seen within it.
constexpr DWORD kWaitSliceMs = 50;
constexpr DWORD kNoReadTimeout = MAXDWORD;
constexpr std::int64_t kNsPerMs = 1'000'000;

// An adapter pulled out, or a port that went away, answers these from then on.
bool MeansGone(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_COMMAND:
        case ERROR_DEVICE_REMOVED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_GEN_FAILURE:
        case ERROR_INVALID_HANDLE:
        case ERROR_OPERATION_ABORTED:
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return true;
        default:
            return false;
    }
}

LineError SystemFailure(LineState& s, const char* call) {
    const DWORD error = GetLastError();
    const std::string what = std::string(call) + ": " + text::SystemReasonInSentence(error);
    return s.Fail(MeansGone(error) ? LineError::kHangUp : LineError::kIo, what.c_str());
}

// The whole DCB of a raw 8N1 line at `rate` without flow control, from the port's own.
DCB RawSettings(const DCB& from, std::uint32_t rate) {
    DCB dcb = from;
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = rate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // An error on the line must not stop every later read and write until it is cleared.
    dcb.fAbortOnError = FALSE;
    return dcb;
}

bool TookSettings(const DCB& wanted, const DCB& got) {
    return got.BaudRate == wanted.BaudRate && got.ByteSize == 8 && got.Parity == NOPARITY &&
           got.StopBits == ONESTOPBIT && !got.fOutxCtsFlow && !got.fOutxDsrFlow && !got.fOutX &&
           !got.fInX;
}

// Sets the read time-outs for one ReadFile: `ms` 0 returns at once with what has arrived.
bool SetReadTimeout(LineDevice& d, DWORD ms) {
    if (d.readTimeoutMs == ms) {
        return true;
    }
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = ms == 0 ? 0 : MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = ms;
    // A write may take its wire time plus the stall allowance; the multiplier is set per write.
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(kWriteStallNs / kNsPerMs);
    if (!SetCommTimeouts(d.handle, &timeouts)) {
        d.readTimeoutMs = kNoReadTimeout;
        return false;
    }
    d.readTimeoutMs = ms;
    return true;
}

// One ReadFile of what arrives within `ms` (0: what has arrived).
LineError ReadWithin(LineState& s, std::uint8_t* into, std::size_t count, DWORD ms,
                     std::size_t* got) {
    LineDevice& d = *s.device;
    if (!SetReadTimeout(d, ms)) {
        return SystemFailure(s, "SetCommTimeouts");
    }
    DWORD n = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(count, MAXDWORD));
    if (!ReadFile(d.handle, into, wanted, &n, nullptr)) {
        return SystemFailure(s, "ReadFile");
    }
    if (n > 0) {
        s.Report(LineEvent::kReceived, into, n, NowNs());
    }
    *got = n;
    return LineError::kNone;
}

// Milliseconds from now until `until_ns`, rounded up, at most one slice.
DWORD SliceUntil(std::int64_t until_ns) {
    if (until_ns == kNoLimit) {
        return kWaitSliceMs;
    }
    const std::int64_t left = until_ns - NowNs();
    if (left <= 0) {
        return 0;
    }
    return static_cast<DWORD>(
        std::min<std::int64_t>((left + kNsPerMs - 1) / kNsPerMs, kWaitSliceMs));
}

}  // namespace

bool DeviceTakesRate(std::uint32_t rate) {
    return rate > 0;
}

std::unique_ptr<LineDevice, DeviceDeleter> OpenDevice(const char* path, std::uint32_t rate,
                                                      LineError* error, std::string* why) {
    const auto refuse = [error, why](LineError cause, const std::string& reason) {
        *error = cause;
        *why = reason;
        return nullptr;
    };
    std::unique_ptr<LineDevice, DeviceDeleter> device(new (std::nothrow) LineDevice());
    if (device == nullptr) {
        return refuse(LineError::kIo, "out of memory");
    }
    const std::wstring wide = text::Wide(path);
    if (wide.empty()) {
        return refuse(LineError::kNoDevice, "not a device name");
    }
    // No sharing: a second open of the port, here or in another program, is refused until
    // this one is closed.
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD cause = GetLastError();
        LineError code = LineError::kIo;
        switch (cause) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_INVALID_NAME:
            case ERROR_BAD_PATHNAME:
            case ERROR_BAD_NETPATH:
                code = LineError::kNoDevice;
                break;
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
                // Windows answers "access denied" for a port that another program holds.
                code = LineError::kBusy;
                break;
            default:
                break;
        }
        return refuse(code, text::SystemReasonInSentence(cause));
    }
    device->handle = handle;
    DCB current{};
    current.DCBlength = sizeof current;
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &current)) {
        return refuse(LineError::kNoDevice, "not a serial port");
    }
    if (!GetCommTimeouts(handle, &device->originalTimeouts)) {
        return refuse(LineError::kIo, text::SystemReasonInSentence(GetLastError()));
    }
    device->original = current;
    DCB wanted = RawSettings(current, rate);
    DCB check{};
    check.DCBlength = sizeof check;
    if (!SetCommState(handle, &wanted) || !GetCommState(handle, &check)) {
        const std::string reason = text::SystemReasonInSentence(GetLastError());
        SetCommState(handle, &device->original);
        return refuse(LineError::kIo, reason);
    }
    if (!TookSettings(wanted, check)) {
        SetCommState(handle, &device->original);
        return refuse(LineError::kIo, "the device does not take this rate with 8N1");
    }
    device->readTimeoutMs = kNoReadTimeout;
    if (!SetReadTimeout(*device, 0)) {
        const std::string reason = text::SystemReasonInSentence(GetLastError());
        SetCommState(handle, &device->original);
        return refuse(LineError::kIo, reason);
    }
    PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    *error = LineError::kNone;
    return device;
}

LineError CloseDevice(LineState& s) {
    LineDevice& d = *s.device;
    // The port is left as it was found. A port that went away takes its settings with it: only
    // another refusal counts.
    LineError error = LineError::kNone;
    DCB original = d.original;
    COMMTIMEOUTS originalTimeouts = d.originalTimeouts;
    if (!SetCommState(d.handle, &original) || !SetCommTimeouts(d.handle, &originalTimeouts)) {
        const DWORD cause = GetLastError();
        if (!MeansGone(cause)) {
            const std::string what = "putting the settings back: " + text::SystemReasonInSentence(cause);
            error = s.Fail(LineError::kIo, what.c_str());
        }
    }
    if (!CloseHandle(d.handle) && error == LineError::kNone) {
        const std::string what = "CloseHandle: " + text::SystemReasonInSentence(GetLastError());
        error = s.Fail(LineError::kIo, what.c_str());
    }
    d.handle = INVALID_HANDLE_VALUE;
    s.device.reset();
    return error;
}

LineError SetDeviceRate(LineState& s, std::uint32_t rate) {
    LineDevice& d = *s.device;
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(d.handle, &settings)) {
        return SystemFailure(s, "GetCommState");
    }
    settings.BaudRate = rate;
    DCB check{};
    check.DCBlength = sizeof check;
    if (!SetCommState(d.handle, &settings) || !GetCommState(d.handle, &check)) {
        return SystemFailure(s, "SetCommState");
    }
    if (check.BaudRate != rate) {
        return s.Fail(LineError::kIo, "the device does not take this rate");
    }
    return LineError::kNone;
}

LineError ReadAvailable(LineState& s, std::uint8_t* into, std::size_t count, std::size_t* got) {
    return ReadWithin(s, into, count, 0, got);
}

LineError ReadBefore(LineState& s, std::uint8_t* into, std::size_t count, std::int64_t until_ns,
                     std::size_t* got) {
    for (;;) {
        if (TakeCancel(s)) {
            return s.Cancelled();
        }
        const DWORD slice = SliceUntil(until_ns);
        const LineError error = ReadWithin(s, into, count, slice, got);
        if (error != LineError::kNone || *got > 0 || slice == 0) {
            return error;
        }
        if (until_ns != kNoLimit && NowNs() >= until_ns) {
            return LineError::kNone;
        }
    }
}

LineError WriteAndDrain(LineState& s, std::span<const std::uint8_t> bytes) {
    LineDevice& d = *s.device;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Each write may take its wire time and the stall allowance; less written means the
        // device stopped taking bytes.
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - sent, 4096));
        COMMTIMEOUTS timeouts{};
        if (!GetCommTimeouts(d.handle, &timeouts)) {
            return SystemFailure(s, "GetCommTimeouts");
        }
        timeouts.WriteTotalTimeoutMultiplier =
            static_cast<DWORD>((s.character_ns + kNsPerMs - 1) / kNsPerMs);
        timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(kWriteStallNs / kNsPerMs);
        if (!SetCommTimeouts(d.handle, &timeouts)) {
            return SystemFailure(s, "SetCommTimeouts");
        }
        DWORD n = 0;
        if (!WriteFile(d.handle, bytes.data() + sent, part, &n, nullptr)) {
            return SystemFailure(s, "WriteFile");
        }
        if (n > 0) {
            s.Report(LineEvent::kSent, bytes.data() + sent, n, NowNs());
            sent += n;
        }
        if (n < part) {
            return s.Fail(LineError::kTimeout, "write: the line took no byte for 1 s");
        }
        if (TakeCancel(s)) {
            return s.Cancelled();
        }
    }
    // Returns once the port has sent everything it was given.
    if (!bytes.empty() && !FlushFileBuffers(d.handle)) {
        return SystemFailure(s, "FlushFileBuffers");
    }
    return LineError::kNone;
}

LineError WaitUntil(LineState& s, std::int64_t until_ns) {
    // Windows tells of a hang-up only to the next read or write, which reports it.
    for (;;) {
        if (TakeCancel(s)) {
            return s.Cancelled();
        }
        const DWORD slice = SliceUntil(until_ns);
        if (slice == 0) {
            return LineError::kNone;
        }
        Sleep(slice);
    }
}

LineError DiscardInput(LineState& s) {
    if (!PurgeComm(s.device->handle, PURGE_RXCLEAR)) {
        return SystemFailure(s, "PurgeComm");
    }
    return LineError::kNone;
}

void CancelDevice(LineState& s) {
    if (LineDevice* device = s.device.get()) {
        device->cancel.store(true);
    }
}

bool TakeCancel(LineState& s) {
    LineDevice* device = s.device.get();
    return device != nullptr && device->cancel.exchange(false);
}

}  // namespace varnok::detail
