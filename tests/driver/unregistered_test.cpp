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
    // Calling through a null transport function would crash the test program.
    const std::vector<std::uint8_t> results = RunEveryCommand(out);
    ASSERT_EQ(results.size(), 16u);
    for (std::uint8_t result : results) {
        EXPECT_EQ(result, 1);
    }
    EXPECT_EQ(out.Diff(), "");
    EXPECT_EQ(TxFrameBytes(), Bytes(VARNOK_FRAME_SIZE, 0x00));
    EXPECT_EQ(RxFrameBytes(), Bytes(VARNOK_FRAME_SIZE, 0x00));
}

}  // namespace
}  // namespace varnok::test
