#include "test_support.h"

#include "hex_text.h"

namespace varnok::test {

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes Sequence(std::size_t count, std::uint8_t first) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(first + i);
    }
    return out;
}

Bytes AnswerFrame(std::uint8_t status1, std::uint8_t status2, const Bytes& data) {
    const std::size_t len = 2 + data.size();
    Bytes out = {0x02, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), status1,
                 status2};
    out.insert(out.end(), data.begin(), data.end());
    std::uint8_t bcc = 0;
    for (std::size_t i = 3; i < out.size(); ++i) {
        bcc ^= out[i];
    }
    out.push_back(bcc);
    out.push_back(0x03);
    return out;
}

Bytes AnswerWithLen(std::uint16_t len, const Bytes& data) {
    Bytes out = {0x02, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len), 0x00,
                 0x00};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::string Hex(const Bytes& bytes) {
    return hextext::Show(bytes);
}

std::vector<std::uint8_t> RunEveryCommand(Outputs& out) {
    ApduBuffer command{};
    command.length = 5;
    const std::uint8_t uid[4] = {1, 2, 3, 4};
    const std::uint8_t key[6] = {};
    const std::uint8_t block[16] = {};
    return {
        VARNOK_SETBDR(4),
        GetDvcInfo(out.text.get()->data(), out.text_length.get()),
        SET_Beep(100, 1),
        SET_LED(0xC0),
        RF_OPEN(),
        RF_OFF(),
        Slot_PowerON(0, 0, 0x10, out.atr.get()->data()),
        Slot_PowerOFF(0x10),
        Active_ICCard(0x07, 0xD0, out.card.get()),
        Send_APDU(0xFF, &command, out.response.get()),
        M1_AuthKey(0x60, uid, key, 4),
        M1_ReadBlock(out.block.get()->data(), 4),
        M1_WriteBlock(block, 4),
        M1_SetValue(1, 5),
        M1_ReadValue(out.value.get(), 5),
        M1_OperValue(0xC1, 5, 1, 5),
    };
}

}  // namespace varnok::test
