// Exported Mifare Classic commands: authentication, block read/write, value blocks.
#include <cstring>

#include "exported_module.h"
#include "varnok_drive.h"

using varnok::exported_module;
using varnok::ResultCode;

extern "C" {

// The fixed-extent spans take their lengths as given, so the caller must supply at least 4
// readable bytes at cardUid and 6 at key.
VARNOK_API uint8_t VARNOK_CALL M1_AuthKey(uint8_t authMode, const uint8_t* cardUid,
                                          const uint8_t* key, uint8_t block) {
    return ResultCode(
        exported_module.Authenticate(authMode, std::span<const std::uint8_t, 4>{cardUid, 4},
                                     std::span<const std::uint8_t, 6>{key, 6}, block));
}

// Exactly answer.value.size() bytes are written to blockData, and only on success; a failed read
// returns 1 before the copy, so the caller's buffer keeps its old contents.
VARNOK_API uint8_t VARNOK_CALL M1_ReadBlock(uint8_t* blockData, uint8_t block) {
    const auto answer = exported_module.ReadBlock(block);
    if (!answer.ok()) {
        return 1;
    }
    std::memcpy(blockData, answer.value.data(), answer.value.size());
    return 0;
}

// blockData must point to a whole block of 16 readable bytes, since the span carries that length
// whatever the caller's buffer holds.
VARNOK_API uint8_t VARNOK_CALL M1_WriteBlock(const uint8_t* blockData, uint8_t block) {
    return ResultCode(
        exported_module.WriteBlock(block, std::span<const std::uint8_t, 16>{blockData, 16}));
}

VARNOK_API uint8_t VARNOK_CALL M1_SetValue(int32_t value, uint8_t block) {
    return ResultCode(exported_module.SetValue(block, value));
}

// As with M1_ReadBlock, *value changes only when 0 is returned.
VARNOK_API uint8_t VARNOK_CALL M1_ReadValue(int32_t* value, uint8_t block) {
    const auto answer = exported_module.ReadValue(block);
    if (!answer.ok()) {
        return 1;
    }
    *value = answer.value;
    return 0;
}

VARNOK_API uint8_t VARNOK_CALL M1_OperValue(uint8_t operMode, uint8_t srcBlock, int32_t operand,
                                            uint8_t dstBlock) {
    return ResultCode(exported_module.OperateValue(operMode, srcBlock, operand, dstBlock));
}

}  // extern "C"
