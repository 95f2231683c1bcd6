// The contact slot and APDU panel: slot power, the slot choice, APDU exchanges, clicked through
// against the emulator's SAM cards and contactless card.
#include <optional>
#include <string>

#include "control_ids.h"
#include "panel_fixture.h"
#include "program_state.h"
#include "varnok_drive.h"

namespace {

using varnok::sim::Fault;

constexpr std::uint8_t kSam1 = 0x10;
constexpr std::uint8_t kSam2 = 0x11;

// An answer with status 00 00 and no data bytes.
Fault EmptySuccess() {
    Fault fault{Fault::Kind::kErrorStatus};
    fault.status = 0x0000;
    return fault;
}

TEST_F(PanelTest, PowerOnShowsProtocolAndAnswerToReset) {
    const struct {
        int item;
        std::uint8_t slot;
        const char* frame;
        const char* shown;
    } cases[] = {
        {0, kSam1, "02 00 05 32 22 00 00 10 00 03",
         "T=0\r\n3B 6D 00 00 80 31 80 65 B0 89 40 01 F2 83 00 90 00 "},
        {1, kSam2, "02 00 05 32 22 00 00 11 01 03",
         "T=1\r\n3B DF 18 FF 81 F1 FE 43 00 3F 03 83 4D 49 46 41 52 45 20 50 6C 75 73 20 53 41 4D "
         "3B "},
    };
    OpenPort();
    for (const auto& c : cases) {
        ChooseItem(id::kSlotCombo, c.item);
        TypeText(id::kResponseEdit, "earlier text");
        const std::size_t linesBefore = LogLines().size();
        Click(id::kSlotPowerOnButton);
        EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex(c.frame)}) << c.frame;
        EXPECT_EQ(Text(id::kResponseEdit), c.shown);
        EXPECT_TRUE(m_module->Sam(c.slot).powered);
        ExpectOneRecord(linesBefore, "SAM卡座上电 ", "成功");
    }
}

TEST_F(PanelTest, PowerOnWithoutAnAnswerToResetShowsNothing) {
    OpenPort();
    // A T=1 card first leaves its protocol byte in the answer record.
    ChooseItem(id::kSlotCombo, 1);
    Click(id::kSlotPowerOnButton);
    ASSERT_EQ(SlotAnswer[1], 1);

    // Success without data bytes: no protocol line from the stale byte.
    m_module->SetFault(EmptySuccess());
    Click(id::kSlotPowerOnButton);
    EXPECT_EQ(Text(id::kResponseEdit), "");
    ExpectOneRecord(5, "SAM卡座上电 ", "成功");

    // No card in the slot (E1 01): the box stays empty.
    ASSERT_TRUE(m_module->SetSam(kSam2, std::nullopt));
    Click(id::kSlotPowerOnButton);
    EXPECT_EQ(Text(id::kResponseEdit), "");
    EXPECT_EQ(LastRxLine(), std::string(kFixedStamp) + " RX:02 00 02 E1 01 E0 03 ");
    ExpectOneRecord(10, "SAM卡座上电 ", "失败");
}

TEST_F(PanelTest, PowerOffSendsTheSlotAndEmptiesTheBox) {
    const struct {
        int item;
        std::uint8_t slot;
        const char* frame;
    } cases[] = {
        {0, kSam1, "02 00 03 32 23 10 01 03"},
        {1, kSam2, "02 00 03 32 23 11 00 03"},
    };
    OpenPort();
    for (const auto& c : cases) {
        ChooseItem(id::kSlotCombo, c.item);
        Click(id::kSlotPowerOnButton);
        ASSERT_TRUE(m_module->Sam(c.slot).powered);
        TakeFrames();
        // Power off exchanges no dialog data: a typed value stays in its box only.
        TypeText(id::kBeepTimeEdit, "555");
        const std::size_t linesBefore = LogLines().size();
        Click(id::kSlotPowerOffButton);
        EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex(c.frame)}) << c.frame;
        EXPECT_FALSE(m_module->Sam(c.slot).powered);
        EXPECT_EQ(Text(id::kResponseEdit), "");
        EXPECT_EQ(Text(id::kBeepTimeEdit), "555");
        EXPECT_EQ(m_dialog->m_beepTime, 100);
        ExpectOneRecord(linesBefore, "SAM卡座下电 ", "成功");
    }
}

TEST_F(PanelTest, ContactlessChoiceIsRefusedForPowerOnAndOff) {
    const struct {
        bool typed;  // false: item "FFH"; true: text typed into the field, no selection
        int button;
    } cases[] = {
        {false, id::kSlotPowerOnButton},
        {false, id::kSlotPowerOffButton},
        {true, id::kSlotPowerOnButton},
        {true, id::kSlotPowerOffButton},
    };
    OpenPort();
    for (const auto& c : cases) {
        if (c.typed) {
            TypeIntoCombo(id::kSlotCombo, "10H");
        } else {
            ChooseItem(id::kSlotCombo, 2);
        }
        TypeText(id::kResponseEdit, "earlier text");
        const ui::MessageBoxAnswerer answerer;
        Click(c.button);
        ASSERT_EQ(answerer.Records().size(), 1u) << c.button;
        EXPECT_EQ(answerer.Records()[0].text, "卡座号选择错误，请重新选择！");
        EXPECT_EQ(answerer.Records()[0].caption, "VARNOK Test");
        EXPECT_EQ(answerer.Records()[0].owner, m_dialog.get());
        EXPECT_EQ(Text(id::kResponseEdit), "");
        EXPECT_TRUE(TakeFrames().empty());
        EXPECT_TRUE(LogLines().empty());
    }
    EXPECT_FALSE(m_module->Sam(kSam1).powered);
}

TEST_F(PanelTest, SendGoesToTheContactlessCardWithoutAContactSlot) {
    OpenPort();
    ASSERT_TRUE(m_module->PlaceCard(varnok::sim::TypeACard()));
    CardInfo card{};
    ASSERT_EQ(Active_ICCard(0, 0, &card), 0);
    TakeFrames();

    const struct {
        bool typed;
        const char* frame;
    } cases[] = {
        {false, "02 00 0A 32 26 FF 00 A4 00 00 02 3F 00 72 03"},
        {true, "02 00 0A 32 26 FF 00 A4 00 00 02 3F 00 72 03"},
    };
    for (const auto& c : cases) {
        if (c.typed) {
            TypeIntoCombo(id::kSlotCombo, "FF");
        } else {
            ChooseItem(id::kSlotCombo, 2);
        }
        const std::size_t linesBefore = LogLines().size();
        const ui::MessageBoxAnswerer answerer;
        Click(id::kSendApduButton);
        EXPECT_TRUE(answerer.Records().empty());
        EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex(c.frame)});
        EXPECT_EQ(Text(id::kResponseEdit), "90 00 ");
        ExpectOneRecord(linesBefore, "APDU指令执行 ", "成功");
    }
}

TEST_F(PanelTest, ApduCommandBoxGivesTheBytesSent) {
    // n = (characters + 1) / 3: a trailing group of one digit is not sent.
    const struct {
        int item;
        const char* command;  // null: the box as it starts
        const char* frame;
        const char* shown;
    } cases[] = {
        {0, nullptr, "02 00 0A 32 26 10 00 A4 00 00 02 3F 00 9D 03", "61 09 "},  // n = 7
        {0, "00 C0 00 00 09", "02 00 08 32 26 10 00 C0 00 00 09 CD 03",
         "6F 07 83 02 3F 00 82 01 38 90 00 "},
        {1, "00 A4 00 00 02 3F 00", "02 00 0A 32 26 11 00 A4 00 00 02 3F 00 9C 03", "90 00 "},
        {0, "", "02 00 03 32 26 10 04 03", "67 00 "},   // n = 0
        {0, "0", "02 00 03 32 26 10 04 03", "67 00 "},  // n = 0
        {0, "00 A4 00 00 02 3F 0", "02 00 09 32 26 10 00 A4 00 00 02 3F 9D 03", "67 00 "},
    };
    OpenPort();
    std::uint8_t answer[300];
    ASSERT_EQ(Slot_PowerON(0, 0, kSam1, answer), 0);
    ASSERT_EQ(Slot_PowerON(0, 0, kSam2, answer), 0);
    TakeFrames();
    for (const auto& c : cases) {
        ChooseItem(id::kSlotCombo, c.item);
        if (c.command != nullptr) {
            TypeText(id::kApduEdit, c.command);
        }
        const std::size_t linesBefore = LogLines().size();
        Click(id::kSendApduButton);
        EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex(c.frame)}) << c.frame;
        EXPECT_EQ(Text(id::kResponseEdit), c.shown) << c.frame;
        ExpectOneRecord(linesBefore, "APDU指令执行 ", "成功");
    }
}

TEST_F(PanelTest, ApduOf255BytesGoesOutWhole) {
    OpenPort();
    std::uint8_t answer[300];
    ASSERT_EQ(Slot_PowerON(0, 0, kSam1, answer), 0);
    TakeFrames();

    // 00 01 02 ... FE; their XOR is FF, so BCC = 32 ^ 26 ^ 10 ^ FF = FB.
    std::string command;
    Bytes frame = {0x02, 0x01, 0x02, 0x32, 0x26, 0x10};
    for (int i = 0; i < 255; ++i) {
        static const char kDigits[] = "0123456789ABCDEF";
        command += kDigits[i >> 4];
        command += kDigits[i & 15];
        if (i != 254) {
            command += ' ';
        }
        frame.push_back(static_cast<std::uint8_t>(i));
    }
    frame.push_back(0xFB);
    frame.push_back(0x03);
    ASSERT_EQ(command.size(), 764u);
    ASSERT_EQ(frame.size(), 263u);

    TypeText(id::kApduEdit, command);
    Click(id::kSendApduButton);
    EXPECT_EQ(TakeFrames(), std::vector<Bytes>{frame});
    EXPECT_EQ(Text(id::kResponseEdit), "67 00 ");
    ExpectOneRecord(0, "APDU指令执行 ", "成功");
    // The log prints a long frame only as far as its third byte + 5.
    EXPECT_EQ(LogLines()[1], std::string(kFixedStamp) + " TX:02 01 02 32 26 10 00 ");
}

TEST_F(PanelTest, ApduFailureAndEmptyResponseLeaveTheBoxEmpty) {
    OpenPort();
    // Slot not powered: E1 02.
    TypeText(id::kResponseEdit, "earlier text");
    Click(id::kSendApduButton);
    EXPECT_EQ(Text(id::kResponseEdit), "");
    EXPECT_EQ(LastRxLine(), std::string(kFixedStamp) + " RX:02 00 02 E1 02 E3 03 ");
    ExpectOneRecord(0, "APDU指令执行 ", "失败");

    // A successful answer with no bytes.
    TypeText(id::kResponseEdit, "earlier text");
    m_module->SetFault(EmptySuccess());
    Click(id::kSendApduButton);
    EXPECT_EQ(Text(id::kResponseEdit), "");
    EXPECT_EQ(ApduResponse.length, 0u);
    ExpectOneRecord(5, "APDU指令执行 ", "成功");
}

TEST_F(PanelTest, ApduAfterARejectedEntryAppendsToTheEarlierResponse) {
    // The exchange stops at the non-integer in 1017, before box 1055: the response text keeps
    // what it held and the new bytes follow it.
    OpenPort();
    std::uint8_t answer[300];
    ASSERT_EQ(Slot_PowerON(0, 0, kSam2, answer), 0);
    ChooseItem(id::kSlotCombo, 1);
    Click(id::kSendApduButton);
    ASSERT_EQ(Text(id::kResponseEdit), "90 00 ");

    TypeText(id::kBeepTimeEdit, "abc");
    const ui::MessageBoxAnswerer answerer;
    Click(id::kSendApduButton);
    ASSERT_EQ(answerer.Records().size(), 1u);
    EXPECT_EQ(answerer.Records()[0].text, "请键入一个整数。");
    EXPECT_EQ(Text(id::kResponseEdit), "90 00 90 00 ");
    ExpectOneRecord(5, "APDU指令执行 ", "成功");
}

TEST_F(PanelTest, PowerOnRewritesEntriesTypedSinceTheLastRead) {
    OpenPort();
    // "发送" reads the dialog: 555 becomes the member's value.
    TypeText(id::kBeepTimeEdit, "555");
    Click(id::kSendApduButton);
    ASSERT_EQ(m_dialog->m_beepTime, 555);

    // Typed and ticked since: a power-on puts the members' values back.
    TypeText(id::kBeepTimeEdit, "777");
    SetCheck(id::kRedLedCheck, false);
    Click(id::kSlotPowerOnButton);
    EXPECT_EQ(Text(id::kBeepTimeEdit), "555");
    EXPECT_EQ(m_dialog->m_beepTime, 555);
    EXPECT_EQ(m_dialog->GetButton(id::kRedLedCheck)->GetCheck(), BST_CHECKED);
    EXPECT_EQ(Text(id::kResponseEdit).rfind("T=0\r\n3B 6D ", 0), 0u);
}

}  // namespace
