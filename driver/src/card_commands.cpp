// Contact slot power, APDU exchange and contactless activation.
#include <cstring>

#include "transaction.h"
#include "varnok_drive.h"

namespace {

using varnok::CommandTraits;

constexpr CommandTraits kSlotPowerOn{0x32, 0x22, 380, 100};
constexpr CommandTraits kSlotPowerOff{0x32, 0x23, 10, 100};
constexpr CommandTraits kActivate{0x32, 0x24, 10, 100};
constexpr CommandTraits kSendApdu{0x32, 0x26, 10, VARNOK_FRAME_SIZE};

constexpr std::size_t kDataOffset = 5;
// A power-on answer within the 100 bytes received: 5 header bytes, N, BCC, ETX.
constexpr std::size_t kMaxPowerOnData = 93;
// An APDU answer may fill RxFrame from the data offset to its end.
constexpr std::size_t kMaxApduAnswer = VARNOK_FRAME_SIZE - kDataOffset;  // 267
constexpr std::size_t kMaxApduCommand = varnok::kMaxDataLength - 1;      // 264, after the slot

constexpr std::size_t kMaxUid = sizeof(CardInfo{}.uid);
constexpr std::size_t kMaxExtra = sizeof(CardInfo{}.extra);

}  // namespace

extern "C" {

uint8_t CardInfoFromAnswer(const uint8_t* frame, uint32_t available, CardInfo* card) {
    // Layout from the data offset: type, U, U UID bytes, then (when LEN says so) X, X bytes.
    if (available < 7) {
        return 1;
    }
    const std::size_t uid_length = frame[6];
    if (uid_length > kMaxUid || 7 + uid_length > available) {
        return 1;
    }
    const bool has_extra = frame[2] > uid_length + 4;
    std::size_t extra_length = 0;
    if (has_extra) {
        if (8 + uid_length > available) {
            return 1;
        }
        extra_length = frame[7 + uid_length];
        if (extra_length > kMaxExtra || 8 + uid_length + extra_length > available) {
            return 1;
        }
    }

    card->cardType = frame[5];
    card->uidLength = static_cast<uint8_t>(uid_length);
    if (uid_length != 0) {
        std::memcpy(card->uid, frame + 7, uid_length);
    }
    card->extraLength = static_cast<uint8_t>(extra_length);
    if (!has_extra) {
        std::memset(card->extra, 0, sizeof card->extra);
    } else if (extra_length != 0) {
        std::memcpy(card->extra, frame + 8 + uid_length, extra_length);
    }
    return 0;
}

VARNOK_API uint8_t VARNOK_CALL Slot_PowerON(uint8_t option1, uint8_t option2, uint8_t slot,
                                            uint8_t* atrOut) {
    const uint8_t data[] = {option1, option2, slot};
    if (varnok::Transact(kSlotPowerOn, data) != 0) {
        return 1;
    }
    // The answer is shorter than 256 bytes: only the low LEN byte counts.
    const uint8_t length = RxFrame[2];
    if (length < 2 || length - 2u > kMaxPowerOnData) {
        return 1;
    }
    const uint8_t count = static_cast<uint8_t>(length - 2);
    atrOut[0] = count;
    if (count != 0) {
        std::memcpy(atrOut + 1, RxFrame + kDataOffset, count);
    }
    return 0;
}

VARNOK_API uint8_t VARNOK_CALL Slot_PowerOFF(uint8_t slot) {
    const uint8_t data[] = {slot};
    return varnok::Transact(kSlotPowerOff, data);
}

VARNOK_API uint8_t VARNOK_CALL Active_ICCard(uint8_t searchTimeHi, uint8_t searchTimeLo,
                                             CardInfo* card) {
    const uint8_t data[] = {searchTimeHi, searchTimeLo};
    if (varnok::Transact(kActivate, data) != 0) {
        return 1;
    }
    return CardInfoFromAnswer(RxFrame, kActivate.receive_size, card);
}

VARNOK_API uint8_t VARNOK_CALL Send_APDU(uint8_t slot, const ApduBuffer* command,
                                         ApduBuffer* response) {
    if (command->length > kMaxApduCommand) {
        return 1;
    }
    const uint8_t head[] = {slot};
    if (varnok::Transact(kSendApdu, head, {command->data, command->length}) != 0) {
        return 1;
    }
    const std::size_t length = (std::size_t{RxFrame[1]} << 8) | RxFrame[2];
    if (length < 2 || length - 2 > kMaxApduAnswer) {
        return 1;
    }
    const std::size_t count = length - 2;
    response->length = static_cast<uint32_t>(count);
    if (count != 0) {
        std::memcpy(response->data, RxFrame + kDataOffset, count);
    }
    return 0;
}

}  // extern "C"
