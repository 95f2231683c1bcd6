// Exported commands for the contact slots, APDUs and contactless activation, and the activation
// answer reader for hosts that link the driver in.
#include <cstring>

#include "exported_module.h"
#include "varnok_drive.h"

namespace {

using varnok::exported_module;
using varnok::ResultCode;

// The longest command APDU the core takes fits ApduBuffer::data, and the core's card fields
// are CardInfo's.
static_assert(varnok::kMaxApduCommand <= sizeof(ApduBuffer{}.data));
static_assert(sizeof(CardInfo{}.uid) == std::tuple_size_v<decltype(varnok::CardAnswer{}.uid)>);
static_assert(sizeof(CardInfo{}.extra) == std::tuple_size_v<decltype(varnok::CardAnswer{}.extra)>);

// Fills `card` from an activation answer: UID bytes past U keep their contents; so do extra
// bytes past X when the answer went on after the UID, and otherwise all of extra is zeroed.
void FillCardInfo(const varnok::CardAnswer& answer, CardInfo* card) {
    card->cardType = answer.type;
    card->uidLength = answer.uid_length;
    if (answer.uid_length != 0) {
        std::memcpy(card->uid, answer.uid.data(), answer.uid_length);
    }
    card->extraLength = answer.extra_length;
    if (!answer.has_extra) {
        std::memset(card->extra, 0, sizeof card->extra);
    } else if (answer.extra_length != 0) {
        std::memcpy(card->extra, answer.extra.data(), answer.extra_length);
    }
}

// The smallest answer CardInfoFromAnswer reads: STX, LEN, status, type, U.
constexpr std::uint32_t kCardAnswerHead = 7;

}  // namespace

extern "C" {

uint8_t CardInfoFromAnswer(const uint8_t* frame, uint32_t available, CardInfo* card) {
    if (frame == nullptr || available < kCardAnswerHead) {
        return 1;
    }
    // Like Active_ICCard: only the low LEN byte counts.
    const varnok::AnswerView view{frame, frame[2], available};
    varnok::CardAnswer answer;
    if (!varnok::ReadCard(view, &answer)) {
        return 1;
    }
    FillCardInfo(answer, card);
    return 0;
}

VARNOK_API uint8_t VARNOK_CALL Slot_PowerON(uint8_t option1, uint8_t option2, uint8_t slot,
                                            uint8_t* atrOut) {
    const auto answer = exported_module.PowerOn(slot, option1, option2);
    if (!answer.ok()) {
        return 1;
    }
    const std::uint8_t count = answer.value.length;
    atrOut[0] = count;
    if (count != 0) {
        std::memcpy(atrOut + 1, answer.value.bytes.data(), count);
    }
    return 0;
}

VARNOK_API uint8_t VARNOK_CALL Slot_PowerOFF(uint8_t slot) {
    return ResultCode(exported_module.PowerOff(slot));
}

VARNOK_API uint8_t VARNOK_CALL Active_ICCard(uint8_t searchTimeHi, uint8_t searchTimeLo,
                                             CardInfo* card) {
    const auto search_ms = static_cast<std::uint16_t>((searchTimeHi << 8) | searchTimeLo);
    const auto answer = exported_module.Activate(search_ms);
    if (!answer.ok()) {
        return 1;
    }
    FillCardInfo(answer.value, card);
    return 0;
}

VARNOK_API uint8_t VARNOK_CALL Send_APDU(uint8_t slot, const ApduBuffer* command,
                                         ApduBuffer* response) {
    // Refused here, before a span over command->data could reach past its 300 bytes.
    if (command->length > varnok::kMaxApduCommand) {
        return 1;
    }
    const auto answer = exported_module.Transmit(slot, {command->data, command->length});
    if (!answer.ok()) {
        return 1;
    }
    const std::uint16_t count = answer.value.length;
    response->length = count;
    if (count != 0) {
        std::memcpy(response->data, answer.value.bytes.data(), count);
    }
    return 0;
}

}  // extern "C"
