/*
 * Joins byte strings, dumps them as hex, and runs a fixed list of sixteen driver commands against
 * guarded outputs.
 */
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

std::string Hex(const Bytes& bytes) {
    return hextext::Show(bytes);
}

std::vector<std::uint8_t> RunEveryCommand(Outputs& out) {
    ApduBuffer command{};
    command.length = 5;
    const std::uint8_t uid[4] = {1, 2, 3, 4};
    const std::uint8_t key[6] = {};
    const std::uint8_t block[16] = {};
    // The elements of a braced list are evaluated from left to right, so the commands run in the
    // order written and result i belongs to call i. Output pointers lead into out; the inputs are
    // locals that outlive the calls.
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
