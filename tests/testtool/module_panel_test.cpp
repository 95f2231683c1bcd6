// The module function panel: line rate, buzzer, LEDs, antenna and version, clicked through
// against the emulator.
#include <cstring>
#include <optional>

#include "control_ids.h"
#include "panel_fixture.h"
#include "program_state.h"

namespace {

using varnok::sim::Fault;

TEST_F(PanelTest, BuzzerSendsTheLowBitsOfTimeAndCount) {
    const struct {
        const char* time;   // typed into 1017; null: the start value 100
        const char* count;  // typed into 1018; null: the start value 1
        const char* frame;
    } cases[] = {
        {nullptr, nullptr, "02 00 05 31 13 00 64 01 47 03"},
        {"1000", "3", "02 00 05 31 13 03 E8 03 CA 03"},
        {"70000", "256", "02 00 05 31 13 11 70 00 43 03"},  // 0x11170 and 0x100
        {"-1", "-1", "02 00 05 31 13 FF FF FF DD 03"},
    };
    OpenPort();
    for (const auto& c : cases) {
        const std::size_t linesBefore = LogLines().size();
        if (c.time != nullptr) {
            TypeText(id::kBeepTimeEdit, c.time);
            TypeText(id::kBeepCountEdit, c.count);
        }
        Click(id::kSetBeepButton);
        EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex(c.frame)}) << c.frame;
        ExpectOneRecord(linesBefore, "设置蜂鸣器操作 ", "成功");
    }
}

TEST_F(PanelTest, BuzzerWithANonIntegerTimeStillSendsTheLastValues) {
    OpenPort();
    TypeText(id::kBeepTimeEdit, "abc");
    TypeText(id::kBeepCountEdit, "5");  // after the failing box: not read
    const ui::MessageBoxAnswerer answerer;
    Click(id::kSetBeepButton);

    ASSERT_EQ(answerer.Records().size(), 1u);
    EXPECT_EQ(answerer.Records()[0].text, "请键入一个整数。");
    EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex("02 00 05 31 13 00 64 01 47 03")});
    ExpectOneRecord(0, "设置蜂鸣器操作 ", "成功");
}

TEST_F(PanelTest, LedButtonSendsTheBitsOfTheTwoBoxes) {
    const struct {
        bool red, green;
        const char* frame;
    } cases[] = {
        {true, true, "02 00 03 31 14 C0 E5 03"},  // the start state
        {true, false, "02 00 03 31 14 40 65 03"},
        {false, true, "02 00 03 31 14 80 A5 03"},
        {false, false, "02 00 03 31 14 00 25 03"},
    };
    OpenPort();
    for (const auto& c : cases) {
        const std::size_t linesBefore = LogLines().size();
        SetCheck(id::kRedLedCheck, c.red);
        SetCheck(id::kGreenLedCheck, c.green);
        Click(id::kSetLedButton);
        EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex(c.frame)}) << c.frame;
        EXPECT_EQ(m_module->Module().leds, ParseHex(c.frame)[5]);
        ExpectOneRecord(linesBefore, "设置LED状态 ", "成功");
    }
}

TEST_F(PanelTest, ModuleRateSendsTheItemPositionOr0xFF) {
    // The module switches after its answer; the user then reopens the port at the new rate (the
    // port rate list has the same items in the same order) and the module answers there.
    const struct {
        int item;  // -1: text typed into the field, no selection
        const char* frame;
        const char* word;
        std::uint32_t moduleRate;
    } cases[] = {
        {0, "02 00 03 30 01 00 31 03", "成功", 9600},
        {1, "02 00 03 30 01 01 30 03", "成功", 19200},
        {2, "02 00 03 30 01 02 33 03", "成功", 38400},
        {3, "02 00 03 30 01 03 32 03", "成功", 57600},
        {4, "02 00 03 30 01 04 35 03", "成功", 115200},
        {-1, "02 00 03 30 01 FF CE 03", "失败", 115200},  // E0 05: no such rate
    };
    OpenPort();
    for (const auto& c : cases) {
        if (c.item >= 0) {
            ChooseItem(id::kModuleBaudCombo, c.item);
        } else {
            TypeIntoCombo(id::kModuleBaudCombo, "4800");
        }
        const std::size_t linesBefore = LogLines().size();
        Click(id::kSetModuleBaudButton);
        EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex(c.frame)}) << c.frame;
        ExpectOneRecord(linesBefore, "波特率设置 ", c.word);
        EXPECT_EQ(m_module->LineRate(), c.moduleRate) << c.frame;

        Click(id::kClosePortButton);
        if (c.item >= 0) {
            ChooseItem(id::kPortBaudCombo, c.item);
        }
        OpenPort();
        Click(id::kRfOpenButton);
        ExpectOneRecord(linesBefore + 5, "打开模块射频 ", "成功");
        TakeFrames();
    }
}

TEST_F(PanelTest, RfButtonsSwitchTheField) {
    OpenPort();
    Click(id::kRfOffButton);
    EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex("02 00 02 31 91 A0 03")});
    EXPECT_FALSE(m_module->Module().field_on);
    ExpectOneRecord(0, "关闭射频 ", "成功");

    Click(id::kRfOpenButton);
    EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex("02 00 02 31 90 A1 03")});
    EXPECT_TRUE(m_module->Module().field_on);
    ExpectOneRecord(5, "打开模块射频 ", "成功");
}

TEST_F(PanelTest, VersionBoxShowsTheLastSuccessfulText) {
    const std::string longest(76, 'L');  // the most a well-formed answer carries
    const struct {
        std::optional<std::string> moduleText;  // set before the click
        bool fail;                              // the module answers with an error status
        std::string shown;
        const char* word;
    } steps[] = {
        {std::nullopt, true, "", "失败"},  // before any success: empty
        {std::nullopt, false, "VARNOK-SIM V1.0", "成功"},
        {"V2", false, "V2", "成功"},  // shorter: replaces the whole text
        {std::nullopt, true, "V2", "失败"},
        {longest, false, longest, "成功"},
        {"", false, "", "成功"},
    };
    OpenPort();
    for (const auto& step : steps) {
        if (step.moduleText) {
            ASSERT_TRUE(m_module->SetVersionText(*step.moduleText));
        }
        if (step.fail) {
            m_module->SetFault(Fault{Fault::Kind::kErrorStatus});
        }
        const std::size_t linesBefore = LogLines().size();
        Click(id::kGetDeviceInfoButton);
        EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex("02 00 02 31 11 20 03")});
        EXPECT_EQ(Text(id::kVersionEdit), step.shown);
        EXPECT_EQ(m_dialog->m_versionText, step.shown);
        ExpectOneRecord(linesBefore, "获取模块信息 ", step.word);
    }
}

TEST_F(PanelTest, VersionQueryKeepsEntriesItReadFirst) {
    // The query reads the dialog before it writes it back: a value typed since stays.
    OpenPort();
    TypeText(id::kBeepTimeEdit, "555");
    SetCheck(id::kRedLedCheck, false);
    Click(id::kGetDeviceInfoButton);
    EXPECT_EQ(Text(id::kBeepTimeEdit), "555");
    EXPECT_EQ(m_dialog->m_beepTime, 555);
    EXPECT_EQ(m_dialog->GetButton(id::kRedLedCheck)->GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(Text(id::kVersionEdit), "VARNOK-SIM V1.0");
}

TEST_F(PanelTest, VersionTextOfTheDriversLongestLengthStaysInItsBuffer) {
    // Length byte 250: the driver copies 250 bytes from its frame buffer, most of them never
    // received (the answer outgrows the 100 bytes read). 251 and more it refuses.
    OpenPort();
    const std::string text(250, 'V');
    ASSERT_TRUE(m_module->SetVersionText(text));
    Click(id::kGetDeviceInfoButton);
    ExpectOneRecord(0, "获取模块信息 ", "成功");
    EXPECT_EQ(VersionLength, 250);
    // Offsets 22 to 99 of the 100 bytes received are text.
    EXPECT_EQ(std::memcmp(VersionText, text.data(), 78), 0);
    EXPECT_EQ(Text(id::kVersionEdit).substr(0, 78), text.substr(0, 78));

    const std::string shown = Text(id::kVersionEdit);
    ASSERT_TRUE(m_module->SetVersionText(std::string(251, 'W')));
    Click(id::kGetDeviceInfoButton);
    ExpectOneRecord(5, "获取模块信息 ", "失败");
    EXPECT_EQ(VersionLength, 250);
    EXPECT_EQ(Text(id::kVersionEdit), shown);
}

}  // namespace
