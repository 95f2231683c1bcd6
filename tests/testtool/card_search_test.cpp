// Contactless activation with the CPU-card panel's "激活卡片" and the background card search, end
// to end against the emulator (and, for answers the emulator cannot make, a module end of the
// test's own).
#include <QElapsedTimer>
#include <algorithm>
#include <cstring>
#include <optional>

#include "../serial/module_end.h"
#include "bench_fixture.h"
#include "control_ids.h"
#include "program_state.h"
#include "varnok_drive.h"

namespace {

using std::chrono::milliseconds;
using varnok::sim::ContactlessCard;
using varnok::sim::Fault;

const char kSearchFailed[] = "非接触卡激活 失败";
const char kSearchSucceeded[] = "非接触卡激活 成功";

std::string Stamped(const char* text) {
    return std::string(kFixedStamp) + text;
}

class CardSearchTest : public BenchTest {
protected:
    BOOL Checked(int id) { return m_dialog->GetButton(id)->GetCheck(); }
    // The last record's caption and word; empty when the log holds no record.
    std::string LastResult() {
        const std::vector<std::string> results = LogResults();
        return results.empty() ? std::string() : results.back();
    }

    // Lets the window run until the status box shows `text`; the time from `since` then, or
    // nothing when it did not come within `maxMs`. Every status shown meanwhile is kept in
    // m_statusesSeen.
    std::optional<qint64> WaitForStatus(const std::string& text, const QElapsedTimer& since,
                                        int maxMs) {
        const bool shown = PumpUntil(
            [&] {
                const std::string now = Text(id::kStatusEdit);
                if (m_statusesSeen.empty() || m_statusesSeen.back() != now) {
                    m_statusesSeen.push_back(now);
                }
                return now == text;
            },
            maxMs);
        if (!shown) {
            return std::nullopt;
        }
        return since.elapsed();
    }

    bool Saw(const std::string& status) const {
        return std::find(m_statusesSeen.begin(), m_statusesSeen.end(), status) !=
               m_statusesSeen.end();
    }

    // Neither timer runs any more (killing one that is not running does nothing).
    void ExpectNoTimerRunning() {
        EXPECT_FALSE(m_dialog->KillTimer(SearchTimeoutTimer));
        EXPECT_FALSE(m_dialog->KillTimer(SearchPollTimer));
    }

    std::vector<std::string> m_statusesSeen;
};

ContactlessCard WithType(ContactlessCard card, std::uint8_t type, Bytes extra) {
    card.type_code = type;
    card.extra = std::move(extra);
    return card;
}

TEST_F(CardSearchTest, CardInTheFieldAtThePressIsShownAtOnce) {
    const struct {
        const char* name;
        ContactlessCard card;
        BOOL typeA, mifare, typeB;
        const char* uid;
        const char* response;
        const char* rxLine;  // null: not checked
    } cases[] = {
        {"Mifare 1K", varnok::sim::MifareClassic1K(), FALSE, TRUE, FALSE, "A1B2C3D4", "00 04 08 ",
         " RX:02 00 0C 00 00 1A 04 A1 B2 C3 D4 03 00 04 08 15 03 "},
        {"Type A", WithType(varnok::sim::TypeACard({0x1A, 0x2B, 0x3C, 0x4D}), 0x0A, {0x05, 0x78}),
         TRUE, FALSE, FALSE, "1A2B3C4D", "05 78 ",
         " RX:02 00 0B 00 00 0A 04 1A 2B 3C 4D 02 05 78 31 03 "},
        {"Type B", varnok::sim::TypeBCard(), FALSE, FALSE, TRUE, "5B6C7D8E",
         "50 5B 6C 7D 8E 56 41 52 4E 00 81 71 ", nullptr},
        {"unknown type, 7-byte UID, no further bytes",
         WithType(varnok::sim::TypeACard({1, 2, 3, 4, 5, 6, 7}), 0x33, {}), FALSE, FALSE, FALSE,
         "01020304050607", "", nullptr},
    };
    OpenPort();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_module->PlaceCard(c.card));
        // Leftovers that the press must clear.
        for (int box : {id::kTypeACheck, id::kMifareCheck, id::kTypeBCheck}) {
            m_dialog->GetButton(box)->SetCheck(BST_CHECKED);
        }
        TypeText(id::kUidEdit, "old");
        TypeText(id::kResponseEdit, "old");
        m_dialog->m_slotCombo.SetCurSel(0);
        const std::size_t linesBefore = LogLines().size();

        Click(id::kActivateCpuCardButton);

        EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex("02 00 04 32 24 07 D0 C1 03")});
        EXPECT_EQ(Text(id::kStatusEdit), "激活成功");
        EXPECT_EQ(Checked(id::kTypeACheck), c.typeA);
        EXPECT_EQ(Checked(id::kMifareCheck), c.mifare);
        EXPECT_EQ(Checked(id::kTypeBCheck), c.typeB);
        EXPECT_EQ(Text(id::kUidEdit), c.uid);
        EXPECT_EQ(Text(id::kResponseEdit), c.response);
        EXPECT_EQ(m_dialog->m_slotCombo.GetCurSel(), 2);
        EXPECT_EQ(Text(id::kSlotCombo), "FFH");
        EXPECT_EQ(SearchTimeoutActive, 0);
        EXPECT_EQ(SearchPollActive, 0);
        ExpectNoTimerRunning();

        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), linesBefore + 5);
        EXPECT_EQ(lines[linesBefore + 1], Stamped(" TX:02 00 04 32 24 07 D0 C1 03 "));
        if (c.rxLine != nullptr) {
            EXPECT_EQ(lines[linesBefore + 2], Stamped(c.rxLine));
        }
        EXPECT_EQ(LastResult(), kSearchSucceeded);
    }
}

TEST_F(CardSearchTest, SearchWithoutACardEndsInOneFailure) {
    const struct {
        const char* name;
        const char* searchTime;
        std::optional<Fault> fault;
        const char* frame;
        bool searches;  // the press starts a search (else it fails at once)
        qint64 earliestMs, latestMs;
        const char* rxLine;  // null: not checked
    } cases[] = {
        // The module answers E2 01 after its 2000 ms; the time-out would follow at 2010 ms.
        {"07 D0, module gives up", "07 D0", std::nullopt, "02 00 04 32 24 07 D0 C1 03", true, 1900,
         2400, nullptr},
        // A module that never answers: the time-out, 0x00FF + 10 = 265 ms.
        {"00 FF, module silent", "00 FF", Fault{Fault::Kind::kNoAnswer},
         "02 00 04 32 24 00 FF E9 03", true, 250, 700, " RX:01 01 01 01 01 01 "},
        // At once: the command, the driver's 10 ms and the record's 20 ms, with room for a
        // loaded machine (a sanitizer build took 114 ms), still far below any search.
        {"00 00, no search", "00 00", std::nullopt, "02 00 04 32 24 00 00 16 03", false, 0, 500,
         " RX:02 00 02 E2 01 E3 03 "},
    };
    ASSERT_TRUE(m_module->RemoveCard().has_value());
    OpenPort();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_statusesSeen.clear();
        TypeText(id::kSearchTimeEdit, c.searchTime);
        if (c.fault) {
            m_module->SetFault(*c.fault);
        }
        const std::size_t linesBefore = LogLines().size();
        QElapsedTimer sincePress;
        sincePress.start();
        Click(id::kActivateCpuCardButton);

        if (c.searches) {
            EXPECT_EQ(Text(id::kStatusEdit), "");
            EXPECT_EQ(SearchPollActive, 1);
            EXPECT_EQ(SearchTimeoutActive, 1);
            EXPECT_EQ(LogLines().size(), linesBefore);
        }
        const std::optional<qint64> failedAt = WaitForStatus("激活失败", sincePress, 4000);
        ASSERT_TRUE(failedAt.has_value());
        EXPECT_GE(*failedAt, c.earliestMs);
        EXPECT_LE(*failedAt, c.latestMs);
        EXPECT_EQ(Saw("激活中...."), c.searches);
        // Read only now: a search command may reach the module's side a little after the press.
        EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex(c.frame)});
        EXPECT_EQ(SearchTimeoutActive, 0);
        EXPECT_EQ(SearchPollActive, 0);
        ExpectNoTimerRunning();

        Pump(100);  // nothing follows
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), linesBefore + 5);
        EXPECT_EQ(lines[linesBefore + 1], Stamped(" TX:") + c.frame + " ");
        if (c.rxLine != nullptr) {
            EXPECT_EQ(lines[linesBefore + 2], Stamped(c.rxLine));
        }
        EXPECT_EQ(LastResult(), kSearchFailed);
        EXPECT_EQ(Text(id::kStatusEdit), "激活失败");
        m_module->ClearFaults();
    }
}

TEST_F(CardSearchTest, CardArrivingDuringTheSearchIsShownAsIfFoundAtOnce) {
    ASSERT_TRUE(m_module->RemoveCard().has_value());
    OpenPort();
    ASSERT_TRUE(m_module->PlaceCardAfter(milliseconds(1500), varnok::sim::MifareClassic1K()));
    QElapsedTimer sincePress;
    sincePress.start();
    Click(id::kActivateCpuCardButton);
    EXPECT_TRUE(LogLines().empty());

    const std::optional<qint64> foundAt = WaitForStatus("激活成功", sincePress, 3000);
    ASSERT_TRUE(foundAt.has_value());
    EXPECT_GE(*foundAt, 1400);
    EXPECT_LE(*foundAt, 1900);
    EXPECT_TRUE(Saw("激活中...."));
    EXPECT_EQ(Text(id::kUidEdit), "A1B2C3D4");
    EXPECT_EQ(Text(id::kResponseEdit), "00 04 08 ");
    EXPECT_EQ(Checked(id::kMifareCheck), TRUE);
    EXPECT_EQ(LastCard.cardType, 0x1A);
    EXPECT_EQ(SearchTimeoutActive, 0);
    EXPECT_EQ(SearchPollActive, 0);
    EXPECT_EQ(SendActivation, 1);
    ExpectNoTimerRunning();
    // The one record: the search's activation command and the late answer.
    const std::vector<std::string> expected = {
        std::string(101, '='),
        Stamped(" TX:02 00 04 32 24 07 D0 C1 03 "),
        Stamped(" RX:02 00 0C 00 00 1A 04 A1 B2 C3 D4 03 00 04 08 15 03 "),
        Stamped("    非接触卡激活 成功"),
        std::string(101, '='),
    };
    EXPECT_EQ(LogLines(), expected);

    // No time-out follows, and stray ticks of either timer do nothing.
    Pump(static_cast<int>(std::max<qint64>(0, 2300 - sincePress.elapsed())));
    m_dialog->OnTimer(SearchPollTimer);
    m_dialog->OnTimer(SearchTimeoutTimer);
    EXPECT_EQ(LogLines(), expected);
    EXPECT_EQ(Text(id::kStatusEdit), "激活成功");
    EXPECT_EQ(TakeFrames().size(), 1u);
}

TEST_F(CardSearchTest, UnlimitedAndLongSearchesWaitPastTheDefaultTime) {
    const struct {
        const char* searchTime;
        const char* frame;
        std::uint8_t timeoutActive;
    } cases[] = {
        {"FF FF", "02 00 04 32 24 FF FF 16 03", 0},  // no limit: only the poll timer
        {"FF 00", "02 00 04 32 24 FF 00 E9 03", 1},  // 65 290 ms, a timed search
    };
    OpenPort();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.searchTime);
        m_statusesSeen.clear();
        ASSERT_TRUE(m_module->RemoveCard().has_value());
        TypeText(id::kSearchTimeEdit, c.searchTime);
        const std::size_t linesBefore = LogLines().size();
        Click(id::kActivateCpuCardButton);
        EXPECT_EQ(SearchPollActive, 1);
        EXPECT_EQ(SearchTimeoutActive, c.timeoutActive);
        if (c.timeoutActive == 0) {
            EXPECT_FALSE(m_dialog->KillTimer(SearchTimeoutTimer));
        }

        Pump(300);
        EXPECT_EQ(TakeFrames(), std::vector<Bytes>{ParseHex(c.frame)});
        EXPECT_EQ(Text(id::kStatusEdit), "激活中....");
        EXPECT_EQ(LogLines().size(), linesBefore);

        ASSERT_TRUE(m_module->PlaceCard(varnok::sim::MifareClassic1K()));
        QElapsedTimer sincePlaced;
        sincePlaced.start();
        ASSERT_TRUE(WaitForStatus("激活成功", sincePlaced, 1000).has_value());
        EXPECT_EQ(LogLines().size(), linesBefore + 5);
        EXPECT_EQ(LastResult(), kSearchSucceeded);
        EXPECT_EQ(SearchPollActive, 0);
        EXPECT_EQ(SearchTimeoutActive, 0);
        ExpectNoTimerRunning();
    }
}

TEST_F(CardSearchTest, AnotherCommandEndsTheSearchWithoutItsRecord) {
    const struct {
        const char* name;
        int button;
        bool cardArrives;  // a card is put in the field before the button is pressed
        const char* txLine;
        const char* result;
        const char* status;
    } cases[] = {
        {"a second press, card now present", id::kActivateCpuCardButton, true,
         " TX:02 00 04 32 24 01 F4 E3 03 ", kSearchSucceeded, "激活成功"},
        {"Mifare activation", id::kActivateMifareButton, false, " TX:02 00 04 32 24 00 00 16 03 ",
         kSearchFailed, ""},
        {"Mifare read", id::kReadBlocksButton, false, " TX:02 00 03 02 47 00 45 03 ",
         "数据块00读取 失败", ""},
    };
    OpenPort();
    TypeText(id::kSearchTimeEdit, "01 F4");  // 500 ms
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_module->RemoveCard();
        m_dialog->m_logList.ResetContent();
        Click(id::kActivateCpuCardButton);
        ASSERT_EQ(SearchPollActive, 1);
        Pump(100);
        if (c.cardArrives) {
            ASSERT_TRUE(m_module->PlaceCard(varnok::sim::MifareClassic1K()));
        }
        Click(c.button);
        EXPECT_EQ(TakeFrames().size(), 2u);

        // Only the new command's record, now and after the old search's time has run out.
        for (int round = 0; round < 2; ++round) {
            const std::vector<std::string> lines = LogLines();
            ASSERT_EQ(lines.size(), 5u) << "round " << round;
            EXPECT_EQ(lines[1], Stamped(c.txLine));
            EXPECT_EQ(LastResult(), c.result);
            EXPECT_EQ(Text(id::kStatusEdit), c.status);
            EXPECT_EQ(SearchTimeoutActive, 0);
            EXPECT_EQ(SearchPollActive, 0);
            Pump(600);
        }
        // Stray ticks after the search was ended find a success answer in RxFrame (that of the
        // command that ended it, or a fresh one here) and must still do nothing.
        ASSERT_EQ(RF_OPEN(), 0);
        m_dialog->OnTimer(SearchPollTimer);
        m_dialog->OnTimer(SearchTimeoutTimer);
        EXPECT_EQ(LogLines().size(), 5u);
        EXPECT_EQ(Text(id::kStatusEdit), "");
        TakeFrames();
    }
}

TEST_F(CardSearchTest, ClosingThePortLetsATimedSearchRunOutWithoutRecord) {
    ASSERT_TRUE(m_module->RemoveCard().has_value());
    OpenPort();
    TypeText(id::kSearchTimeEdit, "01 F4");  // 500 ms
    QElapsedTimer sincePress;
    sincePress.start();
    Click(id::kActivateCpuCardButton);
    Pump(100);
    Click(id::kClosePortButton);
    ASSERT_EQ(PortOpen, 0);
    m_statusesSeen.clear();
    // A card that comes now is not seen: the poll reads nothing while the port is closed.
    ASSERT_TRUE(m_module->PlaceCard(varnok::sim::MifareClassic1K()));

    const std::optional<qint64> failedAt = WaitForStatus("激活失败", sincePress, 2000);
    ASSERT_TRUE(failedAt.has_value());
    EXPECT_GE(*failedAt, 480);
    EXPECT_LE(*failedAt, 900);
    EXPECT_TRUE(Saw("激活中...."));
    EXPECT_FALSE(Saw("激活成功"));
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(SearchTimeoutActive, 0);
    EXPECT_EQ(SearchPollActive, 0);
    ExpectNoTimerRunning();
}

// A success answer that does not fit LastCard is a failed activation, and LastCard keeps the
// card it held.
TEST_F(CardSearchTest, OversizedAnswerIsAFailedActivation) {
    std::vector<std::uint8_t> longUid(11);
    for (std::size_t i = 0; i < longUid.size(); ++i) {
        longUid[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
    }
    const struct {
        const char* name;
        ContactlessCard card;
        bool atThePress;  // else it arrives during the search
        const char* rxStart;
    } cases[] = {
        {"11-byte UID, late", varnok::sim::TypeACard(longUid), false,
         " RX:02 00 18 00 00 0A 0B 11"},
        {"51 further bytes, late", WithType(varnok::sim::TypeACard(), 0x0A, Bytes(51, 0x5A)), false,
         " RX:02 00 3C 00 00 0A 04 3A 4B 5C 6D 33 5A"},
        // The driver refuses it within its own wait, so a search starts; its first tick finds
        // the same answer still in RxFrame.
        {"11-byte UID, at the press", varnok::sim::TypeACard(longUid), true,
         " RX:02 00 18 00 00 0A 0B 11"},
    };
    OpenPort();
    CardInfo earlier{};
    earlier.cardType = 0x1A;
    earlier.uidLength = 4;
    std::memset(earlier.uid, 0xC5, sizeof earlier.uid);
    earlier.extraLength = 3;
    std::memset(earlier.extra, 0x77, sizeof earlier.extra);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LastCard = earlier;
        m_dialog->m_logList.ResetContent();
        if (c.atThePress) {
            ASSERT_TRUE(m_module->PlaceCard(c.card));
        } else {
            m_module->RemoveCard();
            ASSERT_TRUE(m_module->PlaceCardAfter(milliseconds(200), c.card));
        }
        QElapsedTimer sincePress;
        sincePress.start();
        Click(id::kActivateCpuCardButton);
        ASSERT_EQ(SearchPollActive, 1);

        const std::optional<qint64> failedAt = WaitForStatus("激活失败", sincePress, 3000);
        ASSERT_TRUE(failedAt.has_value());
        EXPECT_LE(*failedAt, 1000);  // the answer ended it, not the time-out
        EXPECT_EQ(std::memcmp(&LastCard, &earlier, sizeof LastCard), 0);
        EXPECT_EQ(Text(id::kUidEdit), "");
        EXPECT_EQ(Text(id::kResponseEdit), "");
        EXPECT_EQ(Checked(id::kTypeACheck), FALSE);
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[2].rfind(Stamped(c.rxStart), 0), 0u) << lines[2];
        EXPECT_EQ(LogResults(), std::vector<std::string>{kSearchFailed});
        EXPECT_EQ(SearchTimeoutActive, 0);
        EXPECT_EQ(SearchPollActive, 0);
        ASSERT_TRUE(m_module->RemoveCard().has_value());
        TakeFrames();
    }
}

// Answers no module sends whole: lengths that reach past the bytes that arrived. The test plays
// the module on a pseudo-terminal of its own.
TEST_F(CardSearchTest, AnswerReachingPastItsBytesIsAFailedActivation) {
    const struct {
        const char* name;
        const char* answer;
    } cases[] = {
        // LEN 6: type 0A and a UID length of 8, but only two UID bytes follow.
        {"UID past the end", "02 00 06 00 00 0A 08 A1 B2 11 03"},
        // LEN 9: a further-bytes length of 5 after the UID, and nothing after it.
        {"further bytes past the end", "02 00 09 00 00 0A 04 A1 B2 C3 D4 05 0F 03"},
    };
    ModuleEnd module;
    ASSERT_TRUE(module.ok());
    setenv("VARNOK_COM1", module.device().c_str(), 1);
    OpenPort();
    const CardInfo earlier = LastCard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dialog->m_logList.ResetContent();
        QElapsedTimer sincePress;
        sincePress.start();
        Click(id::kActivateCpuCardButton);
        EXPECT_EQ(module.Read(9, milliseconds(500)), ParseHex("02 00 04 32 24 07 D0 C1 03"));
        ASSERT_EQ(SearchPollActive, 1);
        Pump(50);
        ASSERT_TRUE(module.Write(ParseHex(c.answer)));

        const std::optional<qint64> failedAt = WaitForStatus("激活失败", sincePress, 3000);
        ASSERT_TRUE(failedAt.has_value());
        EXPECT_LE(*failedAt, 1000);  // the answer ended it, not the time-out
        EXPECT_EQ(std::memcmp(&LastCard, &earlier, sizeof LastCard), 0);
        EXPECT_EQ(Text(id::kUidEdit), "");
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[2], Stamped(" RX:") + c.answer + " ");
        EXPECT_EQ(LogResults(), std::vector<std::string>{kSearchFailed});
    }
}

}  // namespace
