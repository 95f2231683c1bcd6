// The bench program against a module that takes its time: answers that start after the driver's
// fixed 10 ms pause are still taken, a card search's poll never waits, and a module that stays
// silent costs one answer wait per command.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "control_ids.h"
#include "panel_fixture.h"
#include "program_state.h"

namespace {

using std::chrono::milliseconds;
using varnok::sim::Fault;

// The serial library reads its answer wait from the settings file when the port opens; every
// test here gets a folder of its own, so a user's file never counts.
class SlowModuleTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        m_oldConfig = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_CONFIG_HOME", m_folder.filePath("config").toUtf8().constData(), 1);
    }
    void TearDown() override {
        PanelTest::TearDown();
        if (m_oldConfig) {
            setenv("XDG_CONFIG_HOME", m_oldConfig->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }
    void WriteAnswerWait(int ms) {
        ASSERT_TRUE(QDir().mkpath(m_folder.filePath("config/VARNOK")));
        QFile file(m_folder.filePath("config/VARNOK/VARNOK Test.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("[line]\nanswer_timeout_ms=" + std::to_string(ms) + "\n").c_str());
    }
    // Clicks `id` and returns how long the window was busy with it.
    qint64 TimedClick(int id) {
        QElapsedTimer timer;
        timer.start();
        Click(id);
        return timer.elapsed();
    }

    std::optional<std::string> m_oldConfig;
};

// After the module and slot panels: the Mifare card activated and its sector 0 authenticated
// before its blocks.
const PanelButton kMifareButtons[] = {
    {id::kActivateMifareButton, "非接触卡激活 "},
    {id::kAuthenticateButton, "密钥验证"},
    {id::kReadBlocksButton, "数据块01读取 "},
    {id::kSetValueButton, "设置值块操作 "},
    {id::kReadValueButton, "读取数值 "},
    {id::kIncrementButton, "充值 "},
    {id::kDecrementButton, "扣费 "},
};

class ProcessingTime : public SlowModuleTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProcessingTime, EveryPanelCommandSucceedsAndLogsSuccess) {
    const int processing = GetParam();
    m_module->SetProcessingTime(milliseconds(processing), milliseconds(std::max(20, processing)));
    OpenPort();
    ChooseItem(id::kModuleBaudCombo, 3);
    // Block 1 of sector 0 is read; value operations on block 1 as well.
    ChooseItem(id::kStartBlockCombo, 1);
    ChooseItem(id::kValueBlockCombo, 1);
    for (const auto& buttons : {std::span<const PanelButton>(kModuleAndSlotButtons),
                                std::span<const PanelButton>(kMifareButtons)}) {
        for (const PanelButton& button : buttons) {
            const std::size_t linesBefore = LogLines().size();
            Click(button.id);
            EXPECT_EQ(TakeFrames().size(), 1u) << button.caption;
            ExpectOneRecord(linesBefore, button.caption, "成功");
        }
    }
    EXPECT_EQ(Text(id::kVersionEdit), "VARNOK-SIM V1.0");
}

INSTANTIATE_TEST_SUITE_P(Milliseconds, ProcessingTime, ::testing::Values(1, 12, 30, 90));

TEST_F(SlowModuleTest, CardSearchPollsWithoutStallingAndFindsALateCard) {
    m_module->SetProcessingTime(milliseconds(30), milliseconds(30));
    ASSERT_TRUE(m_module->RemoveCard().has_value());
    OpenPort();
    QElapsedTimer sincePress;
    sincePress.start();
    // The press itself waits for the activation's answer, up to the answer wait.
    Click(id::kActivateCpuCardButton);
    ASSERT_EQ(SearchPollActive, 1);
    ASSERT_TRUE(m_module->PlaceCardAfter(milliseconds(1200), varnok::sim::MifareClassic1K()));

    // From then on the window runs its poll every 10 ms and is never held up by it.
    QElapsedTimer gap;
    gap.start();
    qint64 longestGap = 0;
    bool sawSearching = false;
    const bool found = PumpUntil(
        [&] {
            longestGap = std::max(longestGap, gap.restart());
            sawSearching = sawSearching || Text(id::kStatusEdit) == "激活中....";
            return Text(id::kStatusEdit) == "激活成功";
        },
        3000);
    ASSERT_TRUE(found) << Text(id::kStatusEdit);
    EXPECT_TRUE(sawSearching);
    EXPECT_LT(longestGap, 150) << "the window stalled during the search";
    EXPECT_GE(sincePress.elapsed(), 1200);
    EXPECT_EQ(Text(id::kUidEdit), "A1B2C3D4");
    const std::vector<std::string> results = LogResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], "非接触卡激活 成功");
}

TEST_F(SlowModuleTest, SilentModuleFailsEachCommandAfterAboutTheAnswerWait) {
    const struct {
        int configured;  // -1: no setting, the default
        int expected;
    } waits[] = {{-1, 300}, {150, 150}};
    for (const auto& wait : waits) {
        SCOPED_TRACE(wait.expected);
        if (wait.configured >= 0) {
            WriteAnswerWait(wait.configured);
        }
        OpenPort();
        m_module->SetFault(Fault{Fault::Kind::kNoAnswer, 0, 0, true});
        const std::size_t linesBefore = LogLines().size();
        // The 10 ms pause, the answer wait, the log's 20 ms: generous around that.
        const qint64 busy = TimedClick(id::kGetDeviceInfoButton);
        EXPECT_GE(busy, wait.expected);
        EXPECT_LT(busy, wait.expected + 400);
        ExpectOneRecord(linesBefore, "获取模块信息 ", "失败");
        EXPECT_EQ(LastRxLine(), std::string(kFixedStamp) + " RX:01 01 01 01 01 01 ");

        // Once the module answers again, so does the window, at once.
        m_module->ClearFaults();
        const qint64 answered = TimedClick(id::kGetDeviceInfoButton);
        EXPECT_LT(answered, wait.expected + 300);
        ExpectOneRecord(linesBefore + 5, "获取模块信息 ", "成功");
        Click(id::kClosePortButton);
    }
}

}  // namespace
