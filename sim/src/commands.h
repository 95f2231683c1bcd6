// The emulator's own tables of the module's commands and status pairs. The driver has tables of
// its own; these are kept apart on purpose, so that the emulator checks the driver rather than
// repeating it (a test holds the two against each other).
#ifndef VARNOK_SIM_COMMANDS_H
#define VARNOK_SIM_COMMANDS_H

#include <array>
#include <cstdint>

#include "varnok_sim.h"

namespace varnok::sim {

// Command type (high byte) and code (low byte).
enum Command : std::uint16_t {
    kSetBaud = 0x3001,
    kGetDeviceInfo = 0x3111,
    kSetBeep = 0x3113,
    kSetLed = 0x3114,
    kRfOpen = 0x3190,
    kRfOff = 0x3191,
    kSlotPowerOn = 0x3222,
    kSlotPowerOff = 0x3223,
    kActivate = 0x3224,
    kSendApdu = 0x3226,
    kAuthKey = 0x0246,
    kReadBlock = 0x0247,
    kWriteBlock = 0x0248,
    kSetValue = 0x0250,
    kReadValue = 0x0251,
    kOperValue = 0x024A,
};

// Every command the module knows; any other type and code gets E0 03.
inline constexpr std::array<Command, 16> kCommandTable = {
    kSetBaud,     kGetDeviceInfo, kSetBeep,   kSetLed,    kRfOpen,  kRfOff,
    kSlotPowerOn, kSlotPowerOff,  kActivate,  kSendApdu,  kAuthKey, kReadBlock,
    kWriteBlock,  kSetValue,      kReadValue, kOperValue,
};

// Every status pair the module sends of its own (Status::kInjected only comes from a fault).
inline constexpr std::array<Status, 21> kModuleStatuses = {
    Status::kOk,
    Status::kFrameBcc,
    Status::kFrameEtx,
    Status::kUnknownCommand,
    Status::kWrongLength,
    Status::kBadParameter,
    Status::kNoSamCard,
    Status::kSlotNotPowered,
    Status::kNoCard,
    Status::kFieldOff,
    Status::kNotActivated,
    Status::kNotIsoDep,
    Status::kAuthFailed,
    Status::kNotAuthenticated,
    Status::kAccessDenied,
    Status::kBlockOutOfRange,
    Status::kNotValueBlock,
    Status::kValueOverflow,
    Status::kUidMismatch,
    Status::kNotMifare,
    Status::kBadTrailer,
};

}  // namespace varnok::sim

#endif
