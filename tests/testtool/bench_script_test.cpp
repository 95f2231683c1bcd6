// The walk through the panels that the Windows program is tested with under wine
// (wintest/bench_script.h), played on the Linux program: both log the same records for the same
// clicks.
#include <string>

#include "bench_fixture.h"
#include "bench_script.h"
#include "command_log.h"
#include "control_ids.h"
#include "varnok_sim.h"

namespace {

// The record's five lines as the log shows them, with the tests' fixed time stamp.
std::vector<std::string> Lines(const bench_script::Record& record) {
    // A std::string, because kFixedStamp is a plain pointer and could not be joined to the
    // literals with +.
    const std::string stamp = kFixedStamp;
    return {kLogSeparator, stamp + " TX:" + record.tx, stamp + " RX:" + record.rx,
            stamp + "    " + record.result, kLogSeparator};
}

TEST_F(BenchTest, TheWindowsProgramsWalkLogsTheSameRecordsHere) {
    OpenPort();
    for (const bench_script::Step& step : bench_script::kSteps) {
        SCOPED_TRACE(step.name);
        for (const bench_script::Shown& typed : step.typed) {
            // Entries with a null text, a zero combo or a null tx are skipped, here and in the
            // loops below, so a step may fill only part of its tables.
            if (typed.text != nullptr) {
                TypeText(typed.id, typed.text);
            }
        }
        for (const auto& choice : step.chosen) {
            if (choice.combo != 0) {
                ChooseItem(choice.combo, choice.index);
            }
        }
        // The log keeps growing over the whole walk, so each step compares only the lines added
        // after this point. It is taken after the inputs are set, so that only the click is
        // measured.
        const std::size_t before = LogLines().size();
        Click(step.button);
        std::vector<std::string> expected;
        for (const bench_script::Record& record : step.records) {
            if (record.tx != nullptr) {
                const std::vector<std::string> lines = Lines(record);
                expected.insert(expected.end(), lines.begin(), lines.end());
            }
        }
        // Read directly after the click without pumping events, so a record must be in the log by
        // the time the click returns. A step without records expects no new lines.
        const std::vector<std::string> lines = LogLines();
        // Guards the iterator below, which would run past the end if the log had become shorter.
        ASSERT_GE(lines.size(), before);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
                  expected);
        for (const bench_script::Shown& shown : step.shows) {
            if (shown.text != nullptr) {
                EXPECT_EQ(Text(shown.id), shown.text) << "control " << shown.id;
            }
        }
    }
}

TEST_F(BenchTest, TheWindowsProgramsCardSearchLogsTheSameRecordHere) {
    OpenPort();
    // Empties the field so that the search has to wait and its intermediate state can be seen.
    m_module->RemoveCard();
    TypeText(id::kSearchTimeEdit, bench_script::kSearchTime);
    Click(id::kActivateCpuCardButton);
    // The card may only be placed once the dialog shows that the search is running; earlier, it
    // could be found before that state appears. PumpUntil keeps the window's events going
    // meanwhile.
    ASSERT_TRUE(PumpUntil([this] { return Text(id::kStatusEdit) == "激活中...."; }, 5000));
    m_module->PlaceCard(varnok::sim::MifareClassic1K());
    ASSERT_TRUE(PumpUntil([this] { return Text(id::kStatusEdit) == "激活成功"; }, 10000));
    // Compares the whole log, so the search must leave exactly one record, and neither opening the
    // port nor the waiting may add lines.
    EXPECT_EQ(LogLines(), Lines(bench_script::kSearchRecord));
    EXPECT_EQ(Text(id::kUidEdit), "A1B2C3D4");
    EXPECT_EQ(Text(id::kSlotCombo), "FFH");
}

}  // namespace
