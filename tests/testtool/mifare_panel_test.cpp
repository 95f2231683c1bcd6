// The Mifare Classic panel end to end against the emulator's Mifare Classic 1K card (UID A1 B2
// C3 D4, factory keys FF FF FF FF FF FF).
#include <array>
#include <cstring>

#include "control_ids.h"
#include "panel_fixture.h"
#include "program_state.h"
#include "varnok_drive.h"

namespace {

using Block = std::array<std::uint8_t, 16>;

// Doubles as a source of padding: four bytes with their spaces take 11 characters, so substr(11)
// gives the remaining twelve zero bytes with the leading space.
const std::string kZeroBlock = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// Adds to the panel fixture what these tests share: reading the last log result, bringing the card
// to an authenticated state, and turning hex text into frames and blocks for comparison.
class MifarePanelTest : public PanelTest {
protected:
    BOOL Checked(int id) { return m_dialog->GetButton(id)->GetCheck(); }
    // The last record's caption and word; empty when the log holds no record.
    std::string LastResult() {
        const std::vector<std::string> results = LogResults();
        return results.empty() ? std::string() : results.back();
    }

    // Activates the card, picks sector, start block and block count, and authenticates with key A
    // and the key in the box; asserts that both commands succeeded.
    void Prepare(int sector, int startBlock, int countItem) {
        // The order matters. Authentication sends the UID that activation delivered, and the block
        // number that the start block and sector choices produce, so both must be settled before
        // the click. countItem is a list index: item 2 means three blocks.
        Click(id::kActivateMifareButton);
        ChooseItem(id::kStartBlockCombo, startBlock);
        ChooseItem(id::kSectorCombo, sector);
        ChooseItem(id::kBlockCountCombo, countItem);
        Click(id::kAuthenticateButton);
        const std::vector<std::string> results = LogResults();
        // The log may hold records from before this call, so only the last two are looked at. The
        // size check keeps size() - 2 from wrapping below zero.
        ASSERT_GE(results.size(), 2u);
        ASSERT_EQ(results[results.size() - 2], "非接触卡激活 成功");
        ASSERT_EQ(results.back(), "密钥验证成功");
        // Drops the frames and log lines of the preparation, so that a test afterwards sees only
        // what its own clicks produced.
        TakeFrames();
        m_dialog->m_logList.ResetContent();
    }

    // Comparing bytes and not texts keeps the spacing of the hex strings in the tables from
    // mattering.
    static std::vector<Bytes> Frames(const std::vector<const char*>& texts) {
        std::vector<Bytes> frames;
        for (const char* text : texts) {
            frames.push_back(ParseHex(text));
        }
        return frames;
    }

    static Block BlockOf(const std::string& text) {
        // The block starts as zeros, so a shorter text leaves the rest zero. The text must not
        // hold more than 16 bytes, as the copy is bounded by the text's length and not by the
        // block's.
        Block block{};
        const Bytes bytes = ParseHex(text);
        std::copy(bytes.begin(), bytes.end(), block.begin());
        return block;
    }
};

TEST_F(MifarePanelTest, ActivationShowsTheUidAndAppendsFurtherBytes) {
    OpenPort();
    Click(id::kActivateMifareButton);
    // The third byte counts the bytes between itself and the check byte, here the four bytes 32 24
    // 00 00. The check byte is their exclusive or: 32 xor 24 = 16. The other frames in these tests
    // follow the same pattern.
    EXPECT_EQ(TakeFrames(), Frames({"02 00 04 32 24 00 00 16 03"}));
    EXPECT_EQ(Text(id::kActivateEdit), "UID=A1B2C3D4");
    EXPECT_EQ(Text(id::kUidEdit), "A1B2C3D4");
    // The trailing space belongs to the expected text: it separates these bytes from those that
    // the next activation appends.
    EXPECT_EQ(Text(id::kResponseEdit), "00 04 08 ");
    EXPECT_EQ(Checked(id::kMifareCheck), TRUE);
    EXPECT_EQ(Checked(id::kTypeACheck), FALSE);
    EXPECT_EQ(Checked(id::kTypeBCheck), FALSE);
    EXPECT_EQ(Text(id::kStatusEdit), "激活成功");
    EXPECT_EQ(m_dialog->m_slotCombo.GetCurSel(), 0);  // the CPU-card panel's slot is left alone

    // The further bytes go after what the box held.
    Click(id::kActivateMifareButton);
    EXPECT_EQ(Text(id::kResponseEdit), "00 04 08 00 04 08 ");
    EXPECT_EQ(Text(id::kActivateEdit), "UID=A1B2C3D4");

    // A Type A card: its own kind and UID; no further bytes here, so the box keeps its text.
    varnok::sim::ContactlessCard typeA = varnok::sim::TypeACard({0x1A, 0x2B, 0x3C, 0x4D});
    // With no further bytes on the card, the append has nothing to add, which makes an unchanged
    // response box the expected outcome.
    typeA.extra.clear();
    ASSERT_TRUE(m_module->PlaceCard(typeA));
    Click(id::kActivateMifareButton);
    EXPECT_EQ(Text(id::kActivateEdit), "UID=1A2B3C4D");
    EXPECT_EQ(Text(id::kUidEdit), "1A2B3C4D");
    EXPECT_EQ(Checked(id::kTypeACheck), TRUE);
    EXPECT_EQ(Checked(id::kMifareCheck), FALSE);
    EXPECT_EQ(Text(id::kResponseEdit), "00 04 08 00 04 08 ");

    // No card: the failure text, the UID box emptied, everything else as it was.
    ASSERT_TRUE(m_module->RemoveCard().has_value());
    // A copy taken after the last successful activation. The failed one below must leave LastCard
    // byte for byte as it is here.
    const CardInfo before = LastCard;
    Click(id::kActivateMifareButton);
    EXPECT_EQ(Text(id::kActivateEdit), "激活失败");
    EXPECT_EQ(Text(id::kUidEdit), "");
    EXPECT_EQ(Checked(id::kTypeACheck), TRUE);
    EXPECT_EQ(Text(id::kResponseEdit), "00 04 08 00 04 08 ");
    EXPECT_EQ(Text(id::kStatusEdit), "");
    EXPECT_EQ(std::memcmp(&LastCard, &before, sizeof LastCard), 0);

    // The log was not cleared in between, so it shows one record for each of the four activations,
    // in order.
    const std::vector<std::string> expected = {"非接触卡激活 成功", "非接触卡激活 成功",
                                               "非接触卡激活 成功", "非接触卡激活 失败"};
    EXPECT_EQ(LogResults(), expected);
}

TEST_F(MifarePanelTest, BlockAddressesFollowSectorAndStartBlock) {
    // The first block is sector x 4 + start block, kept in eight bits: 3 x 4 + 1 = 13. The labels
    // add 0, 1 and 2 to it without that limit, so 15 x 4 + 2 = 62 gives 0x40 as its third label.
    // The cases build on each other: the last one needs the sector 1 that the case before it
    // leaves behind.
    const struct {
        const char* name;
        const char* typedStart;  // typed into the start-block field (no selection), else chosen
        int startItem;
        const char* typedSector;  // typed into the sector field, else chosen
        int sectorItem;
        std::uint8_t firstBlock;
        const char* labels[3];
    } cases[] = {
        {"sector 3, block 1", nullptr, 1, nullptr, 3, 13, {"0x0D", "0x0E", "0x0F"}},
        {"sector 15, block 2", nullptr, 2, nullptr, 15, 62, {"0x3E", "0x3F", "0x40"}},
        // No selection counts as 255: 0 x 4 + 255; the labels do not wrap.
        {"sector 0, no start block", "7", -1, nullptr, 0, 255, {"0xFF", "0x100", "0x101"}},
        // 1 x 4 + 255 wraps to 3.
        {"sector 1, no start block", "x", -1, nullptr, 1, 3, {"0x03", "0x04", "0x05"}},
        // A start-block change takes the stored sector (1), not the field's lack of a selection.
        {"start block 0, sector field typed into",
         nullptr,
         0,
         "9",
         -1,
         4,
         {"0x04", "0x05", "0x06"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The start block is set before the sector in each case. In the last case this computes 1
        // x 4 + 0 = 4 from the stored sector, and typing "9" into the sector field afterwards
        // leaves that 4 in place.
        if (c.typedStart != nullptr) {
            TypeIntoCombo(id::kStartBlockCombo, c.typedStart);
        } else {
            ChooseItem(id::kStartBlockCombo, c.startItem);
        }
        if (c.typedSector != nullptr) {
            TypeIntoCombo(id::kSectorCombo, c.typedSector);
        } else {
            ChooseItem(id::kSectorCombo, c.sectorItem);
        }
        EXPECT_EQ(FirstBlock, c.firstBlock);
        EXPECT_EQ(Text(id::kBlockAddr1), c.labels[0]);
        EXPECT_EQ(Text(id::kBlockAddr2), c.labels[1]);
        EXPECT_EQ(Text(id::kBlockAddr3), c.labels[2]);
    }
}

TEST_F(MifarePanelTest, BlockCountEnablesTheBoxesInUse) {
    // Item n stands for n + 1 blocks. The cases run from three blocks down to one, so they show
    // boxes being disabled again as well as enabled; the dialog starts with a count of 1.
    const struct {
        int item;
        std::uint8_t count;
        bool second, third;
    } cases[] = {{2, 3, true, true}, {1, 2, true, false}, {0, 1, false, false}};
    for (const auto& c : cases) {
        ChooseItem(id::kBlockCountCombo, c.item);
        EXPECT_EQ(BlockCount, c.count);
        EXPECT_TRUE(m_dialog->GetDlgItem(id::kBlockEdit1)->IsWindowEnabled());
        // IsWindowEnabled gives a BOOL, which may be another nonzero value than 1; the comparison
        // with FALSE turns it into a bool that can be matched with the table.
        EXPECT_EQ(m_dialog->GetDlgItem(id::kBlockEdit2)->IsWindowEnabled() != FALSE, c.second);
        EXPECT_EQ(m_dialog->GetDlgItem(id::kBlockEdit3)->IsWindowEnabled() != FALSE, c.third);
    }
}

TEST_F(MifarePanelTest, AuthenticationSendsModeUidKeyAndFirstBlock) {
    // The first case must stay first: it relies on no card having been activated yet, so the UID
    // goes out as four zero bytes. After 60 for key A or 61 for key B come the UID, the six key
    // bytes and the first block, 3 x 4 + 1 = 0D.
    const struct {
        const char* name;
        bool activateFirst;
        const char* typedKeyType;  // typed into the key-type field (no selection), else chosen
        int keyTypeItem;
        const char* key;
        const char* frame;
        const char* result;
    } cases[] = {
        {"before any activation", false, nullptr, 0, "FF FF FF FF FF FF",
         "02 00 0E 02 46 60 00 00 00 00 FF FF FF FF FF FF 00 24 03", "密钥验证失败"},
        {"key A, sector 3 block 1", true, nullptr, 0, "FF FF FF FF FF FF",
         "02 00 0E 02 46 60 A1 B2 C3 D4 FF FF FF FF FF FF 0D 2D 03", "密钥验证成功"},
        {"key B", true, nullptr, 1, "FF FF FF FF FF FF",
         "02 00 0E 02 46 61 A1 B2 C3 D4 FF FF FF FF FF FF 0D 2C 03", "密钥验证成功"},
        {"no key type selected: key A", true, "C", -1, "FF FF FF FF FF FF",
         "02 00 0E 02 46 60 A1 B2 C3 D4 FF FF FF FF FF FF 0D 2D 03", "密钥验证成功"},
        {"two key bytes: the rest sent as 0", true, nullptr, 0, "12 34",
         "02 00 0E 02 46 60 A1 B2 C3 D4 12 34 00 00 00 00 0D 0B 03", "密钥验证失败"},
    };
    OpenPort();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.activateFirst) {
            Click(id::kActivateMifareButton);
            ChooseItem(id::kStartBlockCombo, 1);
            ChooseItem(id::kSectorCombo, 3);
            // Discards the activation frame, so that the comparison below sees the authentication
            // frame alone.
            TakeFrames();
        }
        if (c.typedKeyType != nullptr) {
            TypeIntoCombo(id::kKeyTypeCombo, c.typedKeyType);
        } else {
            ChooseItem(id::kKeyTypeCombo, c.keyTypeItem);
        }
        TypeText(id::kKeyEdit, c.key);
        Click(id::kAuthenticateButton);
        EXPECT_EQ(TakeFrames(), Frames({c.frame}));
        EXPECT_EQ(LastResult(), c.result);
    }
    // The last case typed only two bytes. The stored key has to match what was sent, with four
    // zero bytes filling it up to six.
    const std::uint8_t lastKey[6] = {0x12, 0x34, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(MifareKey, lastKey, sizeof lastKey), 0);
    EXPECT_EQ(Text(id::kKeyEdit), "12 34");  // the box is only read
}

TEST_F(MifarePanelTest, WriteAndReadOneTwoAndThreeBlocks) {
    // The blocks avoid the trailers, which are blocks 3, 7, 11 and so on. A trailer holds the keys
    // and access bytes of its sector, so writing this test's pattern there would lock out the
    // steps that follow.
    const struct {
        int sector, startItem, countItem;
        std::vector<std::uint8_t> blocks;
        std::vector<const char*> writes;
        std::vector<const char*> reads;
    } cases[] = {
        {1,
         0,
         0,
         {0x04},
         {"02 00 13 02 48 04 A4 A4 A4 A4 00 00 00 00 00 00 00 00 00 00 00 00 4E 03"},
         {"02 00 03 02 47 04 41 03"}},
        {3,
         1,
         1,
         {0x0D, 0x0E},
         {"02 00 13 02 48 0D AD AD AD AD 00 00 00 00 00 00 00 00 00 00 00 00 47 03",
          "02 00 13 02 48 0E AE AE AE AE 00 00 00 00 00 00 00 00 00 00 00 00 44 03"},
         {"02 00 03 02 47 0D 48 03", "02 00 03 02 47 0E 4B 03"}},
        {2,
         0,
         2,
         {0x08, 0x09, 0x0A},
         {"02 00 13 02 48 08 A8 A8 A8 A8 00 00 00 00 00 00 00 00 00 00 00 00 42 03",
          "02 00 13 02 48 09 A9 A9 A9 A9 00 00 00 00 00 00 00 00 00 00 00 00 43 03",
          "02 00 13 02 48 0A AA AA AA AA 00 00 00 00 00 00 00 00 00 00 00 00 40 03"},
         {"02 00 03 02 47 08 4D 03", "02 00 03 02 47 09 4C 03", "02 00 03 02 47 0A 4F 03"}},
    };
    const int boxes[] = {id::kBlockEdit1, id::kBlockEdit2, id::kBlockEdit3};
    OpenPort();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks.size());
        // Each case moves to another sector, and an authentication covers one sector only, so the
        // card is prepared anew every time.
        Prepare(c.sector, c.startItem, c.countItem);

        std::vector<std::string> written, writeResults, readResults;
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            char text[16];
            // Each block gets a pattern of its own, so swapped blocks would be noticed: block 0D
            // is filled with AD. Only four of the sixteen bytes are typed, which leaves the
            // padding to the program.
            std::snprintf(text, sizeof text, "%02X %02X %02X %02X", 0xA0 + c.blocks[i],
                          0xA0 + c.blocks[i], 0xA0 + c.blocks[i], 0xA0 + c.blocks[i]);
            TypeText(boxes[i], text);
            // The full form expected after the write: the 11 typed characters plus twelve zero
            // bytes, " 00 00" and so on.
            written.push_back(std::string(text) + kZeroBlock.substr(11));
            char caption[32];
            std::snprintf(caption, sizeof caption, "数据块%02X写入 成功", c.blocks[i]);
            writeResults.push_back(caption);
            std::snprintf(caption, sizeof caption, "数据块%02X读取 成功", c.blocks[i]);
            readResults.push_back(caption);
        }
        Click(id::kWriteBlocksButton);
        EXPECT_EQ(TakeFrames(), Frames(c.writes));
        EXPECT_EQ(LogResults(), writeResults);
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(Text(boxes[i]), written[i]) << "box " << i;  // in the box's own form
            EXPECT_EQ(m_module->ReadBlock(c.blocks[i]), BlockOf(written[i])) << "block " << i;
            // The boxes are reset between writing and reading. Otherwise the written text would
            // still stand there, and the check after the read would pass even if nothing had been
            // read.
            TypeText(boxes[i], kZeroBlock);
        }

        m_dialog->m_logList.ResetContent();
        Click(id::kReadBlocksButton);
        EXPECT_EQ(TakeFrames(), Frames(c.reads));
        EXPECT_EQ(LogResults(), readResults);
        for (std::size_t i = 0; i < c.blocks.size(); ++i) {
            EXPECT_EQ(Text(boxes[i]), written[i]) << "box " << i;
        }
    }
}

TEST_F(MifarePanelTest, CrossingASectorBorderStopsAtTheFirstFailedBlock) {
    OpenPort();
    // Read blocks 2 and 3 of sector 0 and block 0 of sector 1, which is not authenticated.
    Prepare(0, 2, 2);
    // A marker that no read in this test would produce. Finding it unchanged later shows that the
    // failed read did not touch the box.
    TypeText(id::kBlockEdit3, "33 33");
    Click(id::kReadBlocksButton);
    EXPECT_EQ(TakeFrames(), Frames({"02 00 03 02 47 02 47 03", "02 00 03 02 47 03 46 03",
                                    "02 00 03 02 47 04 41 03"}));
    const std::vector<std::string> reads = {"数据块02读取 成功", "数据块03读取 成功",
                                            "数据块04读取 失败"};
    EXPECT_EQ(LogResults(), reads);
    EXPECT_EQ(Text(id::kBlockEdit1), kZeroBlock);
    // The trailer as the card lets it be read: key A as zeros, access bytes, key B.
    EXPECT_EQ(Text(id::kBlockEdit2), "00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF");
    EXPECT_EQ(Text(id::kBlockEdit3), "33 33");
    // Three records make fifteen lines, five for each, so index 12 = 2 x 5 + 2 is the third line
    // of the last record, the failed read. Its reply has two bytes, with the check byte E3 xor 02
    // = E1.
    ASSERT_EQ(LogLines().size(), 15u);
    EXPECT_EQ(LogLines()[12], std::string(kFixedStamp) + " RX:02 00 02 E3 02 E1 03 ");

    // Write blocks 6 and 7 (the trailer, rewritten as it was) of sector 1 and block 0 of sector 2.
    Prepare(1, 2, 2);
    // Remembers block 8 as it is before the write, so that the refused write can be shown to have
    // left the card unchanged. The ASSERT comes first because the next line dereferences the
    // result.
    ASSERT_TRUE(m_module->ReadBlock(8).has_value());
    const Block block8 = *m_module->ReadBlock(8);
    TypeText(id::kBlockEdit1, "A6 A6 A6 A6");
    // Key A must be typed as FF bytes here. It reads back as zeros, so writing the text read from
    // a trailer would replace key A with zeros.
    TypeText(id::kBlockEdit2, "FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF FF");
    TypeText(id::kBlockEdit3, "A8 A8 A8 A8");
    Click(id::kWriteBlocksButton);
    const std::vector<Bytes> frames = TakeFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], ParseHex("02 00 13 02 48 06 A6 A6 A6 A6 00 00 00 00 00 00 00 00 00 00 00 "
                                  "00 4C 03"));
    EXPECT_EQ(frames[2], ParseHex("02 00 13 02 48 08 A8 A8 A8 A8 00 00 00 00 00 00 00 00 00 00 00 "
                                  "00 42 03"));
    const std::vector<std::string> writes = {"数据块06写入 成功", "数据块07写入 成功",
                                             "数据块08写入 失败"};
    EXPECT_EQ(LogResults(), writes);
    EXPECT_EQ(m_module->ReadBlock(8), block8);
    EXPECT_EQ(Text(id::kBlockEdit3), "A8 A8 A8 A8");  // not rewritten: the write failed
}

TEST_F(MifarePanelTest, ReadWhoseSecondBlockFailsKeepsThatBoxAndStops) {
    // Sector 1's access bytes DD 25 A2: its block 1 (block 5) can never be read.
    ASSERT_TRUE(m_module->FieldCard().has_value());
    // A copy of the card is changed and then put back in the field. The size check covers the
    // indexes used below: 64 blocks x 16 bytes = 1024.
    varnok::sim::ContactlessCard card = *m_module->FieldCard();
    ASSERT_EQ(card.memory.size(), 1024u);
    // Block 7 is the trailer of sector 1 and starts at byte 7 x 16 = 112, so the access bytes are
    // bytes 118 to 120. They hold each access bit once plain and once inverted, so the three
    // values belong together: the plain 2 in 25 goes with an inverted D in DD.
    card.memory[7 * 16 + 6] = 0xDD;
    card.memory[7 * 16 + 7] = 0x25;
    card.memory[7 * 16 + 8] = 0xA2;
    ASSERT_TRUE(m_module->PlaceCard(card));
    OpenPort();
    // This has to follow PlaceCard, so that the changed card is the one activated and
    // authenticated. It selects blocks 4, 5 and 6.
    Prepare(1, 0, 2);
    TypeText(id::kBlockEdit1, "11 11");
    TypeText(id::kBlockEdit2, "EE EE");
    TypeText(id::kBlockEdit3, "33 33");
    Click(id::kReadBlocksButton);

    // Block 6 is neither read nor logged.
    EXPECT_EQ(TakeFrames(), Frames({"02 00 03 02 47 04 41 03", "02 00 03 02 47 05 40 03"}));
    const std::vector<std::string> results = {"数据块04读取 成功", "数据块05读取 失败"};
    EXPECT_EQ(LogResults(), results);
    // Block 4 was read before the failure, so its box holds the card's zeros in place of "11 11";
    // a later failure does not undo it.
    EXPECT_EQ(Text(id::kBlockEdit1), kZeroBlock);
    EXPECT_EQ(Text(id::kBlockEdit2), "EE EE");
    EXPECT_EQ(Text(id::kBlockEdit3), "33 33");
}

TEST_F(MifarePanelTest, ValueOperationsOnTheValueBlock) {
    OpenPort();
    Prepare(0, 0, 0);
    ChooseItem(id::kValueBlockCombo, 1);
    ASSERT_EQ(ValueBlock, 1);

    // The steps run on one value: -5, then +10 gives 5, then -3 gives 2. Amounts travel as four
    // bytes, lowest first, with negatives in two's complement, so -5 is FB FF FF FF. Only reading
    // refreshes the value box; after the increment it still shows -5. The single authentication
    // for sector 0 serves all six steps.
    const struct {
        int button;
        const char* operand;  // typed into 1045 first, or null
        const char* frame;
        const char* result;
        const char* valueShown;  // 1041 afterwards
    } steps[] = {
        {id::kSetValueButton, "-5", "02 00 07 02 50 01 FB FF FF FF 57 03", "设置值块操作 成功",
         "0"},
        {id::kReadValueButton, nullptr, "02 00 03 02 51 01 52 03", "读取数值 成功", "-5"},
        {id::kIncrementButton, "10", "02 00 09 02 4A C1 01 0A 00 00 00 01 83 03", "充值 成功",
         "-5"},
        {id::kReadValueButton, nullptr, "02 00 03 02 51 01 52 03", "读取数值 成功", "5"},
        {id::kDecrementButton, "3", "02 00 09 02 4A C0 01 03 00 00 00 01 8B 03", "扣费 成功", "5"},
        {id::kReadValueButton, nullptr, "02 00 03 02 51 01 52 03", "读取数值 成功", "2"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.result);
        if (step.operand != nullptr) {
            TypeText(id::kOperandEdit, step.operand);
        }
        Click(step.button);
        EXPECT_EQ(TakeFrames(), Frames({step.frame}));
        EXPECT_EQ(LastResult(), step.result);
        EXPECT_EQ(Text(id::kValueEdit), step.valueShown);
    }
}

TEST_F(MifarePanelTest, OnlyValueBlockChoiceAndReadValueMoveTheValueBlock) {
    OpenPort();
    ChooseItem(id::kValueBlockCombo, 1);  // sector 0: block 1
    // The first block follows the new sector at once, 2 x 4 + 0 = 8, while the value block stays
    // where the earlier choice put it.
    ChooseItem(id::kSectorCombo, 2);
    EXPECT_EQ(FirstBlock, 8);
    EXPECT_EQ(ValueBlock, 1);
    // The card was neither activated nor authenticated in this test, so only the frames sent are
    // compared and not the outcome of the operations.
    TypeText(id::kOperandEdit, "1");
    Click(id::kIncrementButton);
    EXPECT_EQ(TakeFrames(), Frames({"02 00 09 02 4A C1 01 01 00 00 00 01 88 03"}));

    // "读取数值" recomputes it from the sector now chosen: block 9 from then on.
    Click(id::kReadValueButton);
    // 2 x 4 + 1 = 9: the sector is the new one, the item in the value block box is still 1.
    EXPECT_EQ(TakeFrames(), Frames({"02 00 03 02 51 09 5A 03"}));
    EXPECT_EQ(ValueBlock, 9);
    Click(id::kIncrementButton);
    // The frame names the value block twice, before and after the amount, and both places must
    // have moved from 1 to 9.
    EXPECT_EQ(TakeFrames(), Frames({"02 00 09 02 4A C1 09 01 00 00 00 09 88 03"}));
}

TEST_F(MifarePanelTest, WithThePortClosedAReadStopsAfterOneMessage) {
    // Three blocks are needed for the test to mean anything: with one block, a loop that went on
    // after a failure would also show a single message.
    ChooseItem(id::kBlockCountCombo, 2);
    for (int button : {id::kReadBlocksButton, id::kWriteBlocksButton}) {
        // Created anew for each button, so the count of one applies to that click alone.
        const ui::MessageBoxAnswerer answerer;
        Click(button);
        ASSERT_EQ(answerer.Records().size(), 1u) << button;
        EXPECT_EQ(answerer.Records()[0].text, "请先打开串口");
    }
    // The attempt ends before anything is logged or sent.
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(TakeFrames().empty());
}

}  // namespace
