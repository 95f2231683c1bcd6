// The IFD handler entry points pcscd calls (API v3). Each opens with its log line and finds the
// reader and slot of its Lun; the IFD_* code of every outcome comes from ResponseOf.
//
//   Lun = reader index << 16 | slot      reader index: one per reader.conf entry (0 ... 15)
//                                        slot: 0 field, 1 SAM1, 2 SAM2
// pcsc-lite's headers declare the entry points without C linkage of their own.
extern "C" {
#include <ifdhandler.h>
#include <reader.h>  // CM_IOCTL_GET_FEATURE_REQUEST, SCARD_ATTR_ATR_STRING
}

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "device_name.h"
#include "log.h"
#include "module_reader.h"
#include "varnok_ports.h"

#define IFD_EXPORT extern "C" __attribute__((visibility("default")))

namespace varnok::pcsc {
namespace {

constexpr std::size_t kMaxReaders = 16;  // pcscd's own limit of reader contexts
constexpr DWORD kGetFeatureRequest = CM_IOCTL_GET_FEATURE_REQUEST;

struct Location {
    std::shared_ptr<Reader> reader;
    int slot = 0;
};

// The readers, by reader index. A reader lives from its first slot's open to its last slot's
// close; an entry point holds its own reference for the duration of the call.
class ReaderTable {
public:
    Location Find(DWORD lun) {
        const DWORD index = lun >> 16;
        const DWORD slot = lun & 0xFFFF;
        if (index >= kMaxReaders || slot >= static_cast<DWORD>(kSlotCount)) {
            return {};
        }
        std::lock_guard lock(mutex_);
        return {readers_[index], static_cast<int>(slot)};
    }

    RESPONSECODE OpenSlot(DWORD lun, const char* device_text) {
        const DWORD index = lun >> 16;
        const DWORD slot = lun & 0xFFFF;
        if (index >= kMaxReaders || slot >= static_cast<DWORD>(kSlotCount)) {
            Log(LogLevel::kError, "Lun %lX: no such reader or slot", lun);
            return IFD_COMMUNICATION_ERROR;
        }
        const std::optional<DeviceName> name = ParseDeviceName(device_text);
        if (!name) {
            Log(LogLevel::kError,
                "DEVICENAME \"%s\": expected <path>[:<rate>][:timeout=<ms>], rate 9600, 19200, "
                "38400, 57600, 115200 or auto, timeout 100 to 600000",
                device_text);
            return IFD_COMMUNICATION_ERROR;
        }
        std::lock_guard lock(mutex_);
        std::shared_ptr<Reader>& reader = readers_[index];
        if (reader &&
            (reader->device().path != name->path || reader->device().rate != name->rate)) {
            Log(LogLevel::kError, "reader %lu is open on %s, not %s", index,
                reader->device().path.c_str(), device_text);
            return IFD_COMMUNICATION_ERROR;
        }
        if (!reader) {
            // A module that is not there yet still gets its reader, with its slots empty.
            reader = Reader::Open(*name, static_cast<int>(index));
        }
        reader->OpenSlot(static_cast<int>(slot));
        return IFD_SUCCESS;
    }

    RESPONSECODE CloseSlot(DWORD lun) {
        const Location at = Find(lun);
        if (!at.reader) {
            return IFD_COMMUNICATION_ERROR;
        }
        if (at.reader->CloseSlot(at.slot)) {
            std::shared_ptr<Reader> last;
            {
                std::lock_guard lock(mutex_);
                last.swap(readers_[lun >> 16]);
            }
            // `last` and `at` drop the reader here, outside the table's lock: its destructor
            // waits for the monitor's probe under way.
        }
        return IFD_SUCCESS;
    }

private:
    std::mutex mutex_;
    std::array<std::shared_ptr<Reader>, kMaxReaders> readers_{};
};

ReaderTable& Readers() {
    static ReaderTable table;
    return table;
}

RESPONSECODE ResponseOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::kOk:
            return IFD_SUCCESS;
        case Outcome::kNoCard:
            return IFD_ICC_NOT_PRESENT;
        case Outcome::kPowerFailed:
            return IFD_ERROR_POWER_ACTION;
        case Outcome::kNotOffered:
            return IFD_PROTOCOL_NOT_SUPPORTED;
        case Outcome::kTooLong:
            return IFD_ERROR_INSUFFICIENT_BUFFER;
        case Outcome::kLineDown:
        case Outcome::kRefused:
        case Outcome::kBadArgument:
        case Outcome::kCardReset:  // not "no card": pcscd would mark the reader empty for good
            return IFD_COMMUNICATION_ERROR;
    }
    return IFD_COMMUNICATION_ERROR;
}

// pcscd's polling thread of each slot waits here instead of polling every 400 ms.
RESPONSECODE WaitForCardEvent(DWORD lun, int timeout_ms) {
    const Location at = Readers().Find(lun);
    if (!at.reader) {
        return IFD_COMMUNICATION_ERROR;
    }
    at.reader->WaitForChange(at.slot, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms));
    return IFD_SUCCESS;
}

RESPONSECODE StopCardEvents(DWORD lun) {
    const Location at = Readers().Find(lun);
    if (at.reader) {
        at.reader->StopWaiting(at.slot);
    }
    return IFD_SUCCESS;
}

RESPONSECODE GiveByte(PDWORD length, PUCHAR value, UCHAR byte) {
    if (*length < 1) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    *length = 1;
    value[0] = byte;
    return IFD_SUCCESS;
}

template <typename Function>
RESPONSECODE GiveFunction(PDWORD length, PUCHAR value, Function* function) {
    if (*length < sizeof function) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    *length = sizeof function;
    std::memcpy(value, &function, sizeof function);
    return IFD_SUCCESS;
}

}  // namespace
}  // namespace varnok::pcsc

using namespace varnok::pcsc;

IFD_EXPORT RESPONSECODE IFDHCreateChannelByName(DWORD Lun, LPSTR DeviceName) {
    Log(LogLevel::kDebug, "CreateChannelByName Lun %lX %s", Lun, DeviceName ? DeviceName : "");
    if (DeviceName == nullptr) {
        return IFD_COMMUNICATION_ERROR;
    }
    return Readers().OpenSlot(Lun, DeviceName);
}

IFD_EXPORT RESPONSECODE IFDHCreateChannel(DWORD Lun, DWORD Channel) {
    // Entries without DEVICENAME: channel n is the system's device of COMn (varnok_ports.h),
    // /dev/ttyS<n-1>.
    Log(LogLevel::kDebug, "CreateChannel Lun %lX channel %lu", Lun, Channel);
    if (Channel < 1 || Channel > 256) {
        Log(LogLevel::kError, "CHANNELID %lu: expected 1 (/dev/ttyS0) ... 256", Channel);
        return IFD_COMMUNICATION_ERROR;
    }
    const std::string device = varnok::SystemPortDevice(static_cast<unsigned>(Channel));
    return Readers().OpenSlot(Lun, device.c_str());
}

IFD_EXPORT RESPONSECODE IFDHCloseChannel(DWORD Lun) {
    Log(LogLevel::kDebug, "CloseChannel Lun %lX", Lun);
    return Readers().CloseSlot(Lun);
}

IFD_EXPORT RESPONSECODE IFDHGetCapabilities(DWORD Lun, DWORD Tag, PDWORD Length, PUCHAR Value) {
    Log(LogLevel::kDebug, "GetCapabilities Lun %lX tag %lX", Lun, Tag);
    const Location at = Readers().Find(Lun);
    if (!at.reader || Length == nullptr || Value == nullptr) {
        return IFD_COMMUNICATION_ERROR;
    }
    switch (Tag) {
        case TAG_IFD_ATR:
        case SCARD_ATTR_ATR_STRING: {
            std::array<std::uint8_t, kMaxAtr> atr{};
            const std::size_t n = at.reader->CachedAtr(at.slot, atr);
            if (*Length < n) {
                return IFD_ERROR_INSUFFICIENT_BUFFER;
            }
            std::memcpy(Value, atr.data(), n);
            *Length = n;
            return IFD_SUCCESS;
        }
        case TAG_IFD_SLOTS_NUMBER:
            return GiveByte(Length, Value, kSlotCount);
        case TAG_IFD_SIMULTANEOUS_ACCESS:
            return GiveByte(Length, Value, kMaxReaders);
        case TAG_IFD_THREAD_SAFE:
        case TAG_IFD_SLOT_THREAD_SAFE:
            // Each reader has its own lock and sends one command at a time on its line.
            return GiveByte(Length, Value, 1);
        case TAG_IFD_POLLING_THREAD_KILLABLE:
            return GiveByte(Length, Value, 0);
        case TAG_IFD_POLLING_THREAD_WITH_TIMEOUT:
            return GiveFunction(Length, Value, &WaitForCardEvent);
        case TAG_IFD_STOP_POLLING_THREAD:
            return GiveFunction(Length, Value, &StopCardEvents);
        default:
            return IFD_ERROR_TAG;
    }
}

IFD_EXPORT RESPONSECODE IFDHSetCapabilities(DWORD Lun, DWORD Tag, DWORD Length, PUCHAR Value) {
    Log(LogLevel::kDebug, "SetCapabilities Lun %lX tag %lX", Lun, Tag);
    (void)Length;
    (void)Value;
    return IFD_ERROR_TAG;
}

IFD_EXPORT RESPONSECODE IFDHSetProtocolParameters(DWORD Lun, DWORD Protocol, UCHAR Flags,
                                                  UCHAR PTS1, UCHAR PTS2, UCHAR PTS3) {
    Log(LogLevel::kDebug, "SetProtocolParameters Lun %lX protocol %lu", Lun, Protocol);
    // The module negotiates the cards' speed itself: nothing to do with PTS.
    (void)Flags;
    (void)PTS1;
    (void)PTS2;
    (void)PTS3;
    const Location at = Readers().Find(Lun);
    if (!at.reader) {
        return IFD_COMMUNICATION_ERROR;
    }
    return ResponseOf(at.reader->SetProtocol(at.slot, Protocol));
}

IFD_EXPORT RESPONSECODE IFDHPowerICC(DWORD Lun, DWORD Action, PUCHAR Atr, PDWORD AtrLength) {
    Log(LogLevel::kDebug, "PowerICC Lun %lX action %lu", Lun, Action);
    const Location at = Readers().Find(Lun);
    if (AtrLength != nullptr) {
        *AtrLength = 0;
    }
    if (!at.reader) {
        return IFD_COMMUNICATION_ERROR;
    }
    switch (Action) {
        case IFD_POWER_UP:
        case IFD_RESET: {
            if (Atr == nullptr || AtrLength == nullptr) {
                return IFD_COMMUNICATION_ERROR;
            }
            std::array<std::uint8_t, kMaxAtr> atr{};
            std::size_t n = 0;
            const Outcome outcome = at.reader->PowerUp(at.slot, atr, &n);
            if (outcome == Outcome::kOk) {
                std::memcpy(Atr, atr.data(), n);
                *AtrLength = n;
            }
            return ResponseOf(outcome);
        }
        case IFD_POWER_DOWN:
            return ResponseOf(at.reader->PowerDown(at.slot));
        default:
            return IFD_NOT_SUPPORTED;
    }
}

IFD_EXPORT RESPONSECODE IFDHTransmitToICC(DWORD Lun, SCARD_IO_HEADER SendPci, PUCHAR TxBuffer,
                                          DWORD TxLength, PUCHAR RxBuffer, PDWORD RxLength,
                                          PSCARD_IO_HEADER RecvPci) {
    Log(LogLevel::kDebug, "TransmitToICC Lun %lX %lu bytes", Lun, TxLength);
    const Location at = Readers().Find(Lun);
    if (RxLength == nullptr) {
        return IFD_COMMUNICATION_ERROR;
    }
    const DWORD room = *RxLength;
    *RxLength = 0;
    if (!at.reader || (TxBuffer == nullptr && TxLength != 0) || RxBuffer == nullptr) {
        return IFD_COMMUNICATION_ERROR;
    }
    std::size_t n = 0;
    const Outcome outcome =
        at.reader->Transmit(at.slot, std::span<const std::uint8_t>(TxBuffer, TxLength),
                            std::span<std::uint8_t>(RxBuffer, room), &n);
    if (outcome == Outcome::kOk) {
        *RxLength = n;
        if (RecvPci != nullptr) {
            RecvPci->Protocol = SendPci.Protocol;
            RecvPci->Length = sizeof *RecvPci;
        }
    }
    return ResponseOf(outcome);
}

IFD_EXPORT RESPONSECODE IFDHICCPresence(DWORD Lun) {
    const Location at = Readers().Find(Lun);
    if (!at.reader) {
        return IFD_COMMUNICATION_ERROR;
    }
    return at.reader->Present(at.slot) ? IFD_ICC_PRESENT : IFD_ICC_NOT_PRESENT;
}

IFD_EXPORT RESPONSECODE IFDHControl(DWORD Lun, DWORD dwControlCode, PUCHAR TxBuffer, DWORD TxLength,
                                    PUCHAR RxBuffer, DWORD RxLength, LPDWORD pdwBytesReturned) {
    Log(LogLevel::kDebug, "Control Lun %lX code %lX", Lun, dwControlCode);
    (void)TxBuffer;
    (void)TxLength;
    (void)RxBuffer;
    (void)RxLength;
    if (pdwBytesReturned != nullptr) {
        *pdwBytesReturned = 0;
    }
    if (!Readers().Find(Lun).reader) {
        return IFD_COMMUNICATION_ERROR;
    }
    // Asked of every reader by OpenSC and others: this reader has no features (no PIN pad).
    if (dwControlCode == kGetFeatureRequest) {
        return IFD_SUCCESS;
    }
    return IFD_ERROR_NOT_SUPPORTED;
}
