// A process that never called OutSideRegister: the driver's state as loaded. This file is its own
// test program so that no other test can have registered a transport first.
#include <gtest/gtest.h>

#include "test_support.h"
#include "varnok_drive.h"

namespace varnok::test {
namespace {

TEST(NeverRegistered, BuffersAreZeroAndEveryCommandFailsWithoutTouchingAnything) {
    ASSERT_EQ(TxFrameBytes(), Bytes(VARNOK_FRAME_SIZE, 0x00));
    ASSERT_EQ(RxFrameBytes(), Bytes(VARNOK_FRAME_SIZE, 0x00));

    Outputs out;
    ApduBuffer command{};
    command.length = 5;
    const std::uint8_t uid[4] = {1, 2, 3, 4};
    const std::uint8_t key[6] = {};
    const std::uint8_t block[16] = {};
    // Calling through a null transport function would crash the test program.
    const std::uint8_t results[] = {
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
    for (std::uint8_t result : results) {
        EXPECT_EQ(result, 1);
    }
    EXPECT_EQ(out.Diff(), "");
    EXPECT_EQ(TxFrameBytes(), Bytes(VARNOK_FRAME_SIZE, 0x00));
    EXPECT_EQ(RxFrameBytes(), Bytes(VARNOK_FRAME_SIZE, 0x00));
}

}  // namespace
}  // namespace varnok::test
