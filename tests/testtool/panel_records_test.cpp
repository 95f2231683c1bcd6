// Every button of the module panel and the slot panel: one log record per command while the port
// is open, and none (only the transport's message) while it is closed.
#include <string>

#include "control_ids.h"
#include "panel_fixture.h"

namespace {

using varnok::sim::Fault;

TEST_F(PanelTest, EveryCommandWritesOneRecordWithItsCaption) {
    OpenPort();
    ChooseItem(id::kModuleBaudCombo, 3);
    for (const PanelButton& button : kModuleAndSlotButtons) {
        const std::size_t linesBefore = LogLines().size();
        Click(button.id);
        EXPECT_EQ(TakeFrames().size(), 1u) << button.caption;
        ExpectOneRecord(linesBefore, button.caption, "成功");
    }
    for (const PanelButton& button : kModuleAndSlotButtons) {
        m_module->SetFault(Fault{Fault::Kind::kErrorStatus});
        const std::size_t linesBefore = LogLines().size();
        Click(button.id);
        EXPECT_EQ(TakeFrames().size(), 1u) << button.caption;
        ExpectOneRecord(linesBefore, button.caption, "失败");
        EXPECT_EQ(LastRxLine(), std::string(kFixedStamp) + " RX:02 00 02 EF 00 EF 03 ");
    }
}

TEST_F(PanelTest, WithThePortClosedEveryButtonShowsOneMessageAndLogsNothing) {
    OpenPort();
    Click(id::kGetDeviceInfoButton);
    ASSERT_EQ(Text(id::kVersionEdit), "VARNOK-SIM V1.0");
    Click(id::kClosePortButton);
    const std::size_t linesBefore = LogLines().size();
    TakeFrames();

    for (const PanelButton& button : kModuleAndSlotButtons) {
        TypeText(id::kResponseEdit, "earlier text");
        const ui::MessageBoxAnswerer answerer;
        Click(button.id);
        ASSERT_EQ(answerer.Records().size(), 1u) << button.caption;
        EXPECT_EQ(answerer.Records()[0].text, "请先打开串口");
        EXPECT_EQ(LogLines().size(), linesBefore) << button.caption;
        EXPECT_TRUE(TakeFrames().empty()) << button.caption;
        if (button.id == id::kSlotPowerOnButton || button.id == id::kSlotPowerOffButton ||
            button.id == id::kSendApduButton) {
            EXPECT_EQ(Text(id::kResponseEdit), "") << button.caption;
        }
    }
    // The failed query shows the last successful text again.
    EXPECT_EQ(Text(id::kVersionEdit), "VARNOK-SIM V1.0");
}

}  // namespace
