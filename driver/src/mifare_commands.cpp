// Mifare Classic commands: authentication, block read/write, value blocks.
#include <cstring>

#include "transaction.h"
#include "varnok_drive.h"

namespace {

using varnok::CommandTraits;

constexpr CommandTraits kAuthKey{0x02, 0x46, 10, 50};
constexpr CommandTraits kReadBlock{0x02, 0x47, 10, 50};
constexpr CommandTraits kWriteBlock{0x02, 0x48, 10, 50};
constexpr CommandTraits kSetValue{0x02, 0x50, 10, 50};
constexpr CommandTraits kReadValue{0x02, 0x51, 10, 50};
constexpr CommandTraits kOperValue{0x02, 0x4A, 10, 50};

constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kUidBytes = 4;
constexpr std::size_t kKeyBytes = 6;
constexpr std::size_t kDataOffset = 5;

// Values and operands travel low byte first, in two's complement.
void PutLittleEndian(int32_t value, uint8_t* out) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}

}  // namespace

extern "C" {

VARNOK_API uint8_t VARNOK_CALL M1_AuthKey(uint8_t authMode, const uint8_t* cardUid,
                                          const uint8_t* key, uint8_t block) {
    uint8_t data[1 + kUidBytes + kKeyBytes + 1];
    data[0] = authMode;
    std::memcpy(data + 1, cardUid, kUidBytes);
    std::memcpy(data + 1 + kUidBytes, key, kKeyBytes);
    data[1 + kUidBytes + kKeyBytes] = block;
    return varnok::Transact(kAuthKey, data);
}

VARNOK_API uint8_t VARNOK_CALL M1_ReadBlock(uint8_t* blockData, uint8_t block) {
    const uint8_t data[] = {block};
    if (varnok::Transact(kReadBlock, data) != 0) {
        return 1;
    }
    // Fixed positions: bytes the module did not send are copied as the receive fill.
    std::memcpy(blockData, RxFrame + kDataOffset, kBlockSize);
    return 0;
}

VARNOK_API uint8_t VARNOK_CALL M1_WriteBlock(const uint8_t* blockData, uint8_t block) {
    const uint8_t head[] = {block};
    return varnok::Transact(kWriteBlock, head, {blockData, kBlockSize});
}

VARNOK_API uint8_t VARNOK_CALL M1_SetValue(int32_t value, uint8_t block) {
    uint8_t data[5];
    data[0] = block;
    PutLittleEndian(value, data + 1);
    return varnok::Transact(kSetValue, data);
}

VARNOK_API uint8_t VARNOK_CALL M1_ReadValue(int32_t* value, uint8_t block) {
    const uint8_t data[] = {block};
    if (varnok::Transact(kReadValue, data) != 0) {
        return 1;
    }
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) {
        bits = (bits << 8) | RxFrame[kDataOffset + i];
    }
    *value = static_cast<int32_t>(bits);
    return 0;
}

VARNOK_API uint8_t VARNOK_CALL M1_OperValue(uint8_t operMode, uint8_t srcBlock, int32_t operand,
                                            uint8_t dstBlock) {
    uint8_t data[7];
    data[0] = operMode;
    data[1] = srcBlock;
    PutLittleEndian(operand, data + 2);
    data[6] = dstBlock;
    return varnok::Transact(kOperValue, data);
}

}  // extern "C"
