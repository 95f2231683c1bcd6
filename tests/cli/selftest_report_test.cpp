// The self-test's report: texts made safe for XML, the JUnit document as a strict parser reads
// it, and the sum of the rounds per step.
#include <gtest/gtest.h>

#include "junit_reader.h"
#include "selftest_report.h"

namespace {

using varnok::cli::FrameRecord;
using varnok::cli::JunitXml;
using varnok::cli::RoundRecord;
using varnok::cli::SelftestReport;
using varnok::cli::StepRecord;
using varnok::cli::TallySteps;
using varnok::cli::Verdict;
using varnok::cli::XmlText;

// These tests feed the report functions hand-made records and compare what comes out, with no
// module or emulator involved. XmlText is tried alone on raw byte strings. JunitXml is then given
// two invented rounds, and its document is read back through junit::Parse, so the assertions see
// the unescaped values a consumer would see rather than the markup. TallySteps gets four small
// rounds whose times are chosen so that a wrong median, or a skipped run counted as 0 ms, changes
// the result.
TEST(XmlText, EscapesAndReplacesWhatXmlCannotHold) {
    // The UTF-8 form of U+FFFD, the replacement character. Bytes that are not valid UTF-8 are
    // replaced one for one, so a broken three-byte sequence gives three of them, while the
    // well-formed but forbidden U+FFFE gives just one.
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string in;
        // Tab and newline are escaped in attributes only, because an XML parser turns them into
        // spaces there. A carriage return is escaped in both places, since a parser would
        // otherwise read it as a line end.
        bool attribute;
        std::string out;
    } cases[] = {
        {"a & b < c > d \" e ' f", true, "a &amp; b &lt; c &gt; d &quot; e &apos; f"},
        {"tab\there\nand\rthere", true, "tab&#9;here&#10;and&#13;there"},
        {"tab\there\nand\rthere", false, "tab\there\nand&#13;there"},
        {"\xE6\x88\x90\xE5\x8A\x9F OK", false, "\xE6\x88\x90\xE5\x8A\x9F OK"},  // kept as it is
        {"\xF0\x9F\x98\x80", false, "\xF0\x9F\x98\x80"},                        // four bytes
        {std::string("nul\0here", 8), false, "nul" + fffd + "here"},
        {"\x01\x1B[31m", false, fffd + fffd + "[31m"},
        {"\xFF\xFE", false, fffd + fffd},                        // no UTF-8 at all
        {"\xC0\x80", false, fffd + fffd},                        // overlong
        {"\xED\xA0\x80", false, fffd + fffd + fffd},             // a surrogate
        {"\xEF\xBF\xBE", false, fffd},                           // U+FFFE
        {"\xE6\x88", false, fffd + fffd},                        // cut short
        {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        // The input is also printed on failure, as several rows differ by nothing but their bytes.
        EXPECT_EQ(XmlText(c.in, c.attribute), c.out) << c.in;
    }
}

// Builds two rounds of three steps, one each of pass, fail and skip, so that each count in the
// document is known in advance: 6 tests, 2 failures, 2 skipped.
SelftestReport TwoRounds(const std::string& module_text) {
    SelftestReport report;
    report.port = "COM1";
    report.device = "/dev/ttyUSB0";
    report.rate = 57600;
    report.hostname = "bench <1>";
    report.version = module_text;
    // Includes a zero byte, which has to appear as a dot in the text form, and & and <, which have
    // to survive the escaping.
    report.module_data = std::vector<std::uint8_t>{0x56, 0x4E, 0x4B, 0x00, 0x26, 0x3C};
    FrameRecord frame;
    frame.sent_at = "22-05-01  03:04:05.123";
    frame.answered_at = "22-05-01  03:04:05.127";
    // The bytes are consistent: the length 00 05 covers 32 22 00 00 11, and the byte before the
    // closing 03 is their XOR, 01. In the answer E1 XOR 01 gives E0.
    frame.command = {0x02, 0x00, 0x05, 0x32, 0x22, 0x00, 0x00, 0x11, 0x01, 0x03};
    frame.answer = {0x02, 0x00, 0x02, 0xE1, 0x01, 0xE0, 0x03};
    frame.problem = "E1 01: no card in the contact slot";
    frame.result = "Slot_PowerON: failure: E1 01: no card in the contact slot";
    for (int n = 1; n <= 2; ++n) {
        RoundRecord round;
        round.number = n;
        round.timestamp = "2024-05-01T10:00:0" + std::to_string(n);
        // Gives 5 ms in round 1 and 6 ms in round 2, so a report that mixed up the rounds would
        // show in the times.
        round.steps.push_back({"version", Verdict::kPass, 4.0 + n, module_text, {}});
        round.steps.push_back(
            {"sam2 power-on", Verdict::kFail, 2.5, "E1 01: <no card> & \"gone\"", {frame}});
        round.steps.push_back({"sam2 apdu", Verdict::kSkip, 0, "sam2 did not power up", {}});
        report.rounds.push_back(round);
    }
    return report;
}

TEST(JunitXml, AStrictParserReadsBackWhatWasWritten) {
    // A version text as a module might send it: a control byte, bytes of no encoding, markup.
    const std::string module_text = "VARNOK \x01<V1.0>&\xFF\"";
    // One text serves as both the report's version and the message of the version step, so its bad
    // bytes pass through two places of the document.
    const std::string xml = JunitXml(TwoRounds(module_text));
    std::string error;
    const auto report = junit::Parse(xml, &error);
    // Has to be an ASSERT, because the optional is dereferenced right below; the document is
    // printed to show where the parser stopped.
    ASSERT_TRUE(report) << error << "\n" << xml;
    EXPECT_EQ(report->attributes.at("tests"), "6");
    EXPECT_EQ(report->attributes.at("failures"), "2");
    EXPECT_EQ(report->attributes.at("skipped"), "2");
    EXPECT_EQ(report->attributes.at("errors"), "0");
    ASSERT_EQ(report->suites.size(), 2u);
    for (int n = 0; n < 2; ++n) {
        const junit::TestSuite& suite = report->suites[static_cast<std::size_t>(n)];
        EXPECT_EQ(suite.attributes.at("name"), "round " + std::to_string(n + 1));
        EXPECT_EQ(suite.attributes.at("tests"), "3");
        EXPECT_EQ(suite.attributes.at("failures"), "1");
        EXPECT_EQ(suite.attributes.at("skipped"), "1");
        EXPECT_EQ(suite.attributes.at("timestamp"), "2024-05-01T10:00:0" + std::to_string(n + 1));
        EXPECT_EQ(suite.attributes.at("hostname"), "bench <1>");
        EXPECT_EQ(suite.properties.at("port"), "COM1");
        EXPECT_EQ(suite.properties.at("device"), "/dev/ttyUSB0");
        EXPECT_EQ(suite.properties.at("rate"), "57600");
        // The control byte and the lone FF have each become U+FFFD, while the angle brackets,
        // ampersand and quote come back unchanged.
        EXPECT_EQ(suite.properties.at("version"), "VARNOK \xEF\xBF\xBD<V1.0>&\xEF\xBF\xBD\"");
        EXPECT_EQ(suite.properties.at("module_data"), "564E4B00263C");
        EXPECT_EQ(suite.properties.at("module_data_text"), "VNK.&<");
        ASSERT_EQ(suite.cases.size(), 3u);
        EXPECT_EQ(suite.cases[0].attributes.at("name"), "version");
        // JUnit times are in seconds, so the 5 ms and 6 ms of the records read 0.005 and 0.006.
        EXPECT_EQ(suite.cases[0].attributes.at("time"), n == 0 ? "0.005" : "0.006");
        EXPECT_FALSE(suite.cases[0].failure_message);
        EXPECT_FALSE(suite.cases[0].skipped_message);
        EXPECT_EQ(suite.cases[1].failure_message, "E1 01: <no card> & \"gone\"");
        // The sent line carries sent_at; the received line and the result line both carry
        // answered_at.
        EXPECT_EQ(suite.cases[1].failure_text,
                  "22-05-01  03:04:05.123 TX:02 00 05 32 22 00 00 11 01 03 \n"
                  "22-05-01  03:04:05.127 RX:02 00 02 E1 01 E0 03 \n"
                  "22-05-01  03:04:05.127    Slot_PowerON: failure: E1 01: no card in the "
                  "contact slot\n");
        EXPECT_EQ(suite.cases[2].skipped_message, "sam2 did not power up");
        EXPECT_EQ(suite.cases[2].attributes.at("time"), "0.000");
    }
}

TEST(JunitXml, NoModuleDataWithoutIt) {
    SelftestReport report = TwoRounds("VARNOK-SIM V1.0");
    // With the optional empty the property has to be absent altogether, not present with an empty
    // value.
    report.module_data.reset();
    std::string error;
    const auto parsed = junit::Parse(JunitXml(report), &error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->suites[0].properties.count("module_data"), 0u);
    EXPECT_EQ(parsed->suites[0].properties.at("version"), "VARNOK-SIM V1.0");
}

TEST(TallySteps, CountsEachVerdictAndTimesOnlyTheRunsThatRan) {
    std::vector<RoundRecord> rounds;
    const double version_ms[] = {5, 1, 9, 3};
    const Verdict apdu[] = {Verdict::kPass, Verdict::kFail, Verdict::kSkip, Verdict::kPass};
    for (int n = 0; n < 4; ++n) {
        RoundRecord round;
        round.number = n + 1;
        round.steps.push_back({"version", Verdict::kPass, version_ms[n], "", {}});
        // The runs that ran take 10, 11 and 13 ms; the third is skipped and records 0, which would
        // pull the minimum down to 0 if it were counted. The failed run's 11 ms does count.
        round.steps.push_back(
            {"sam1 apdu", apdu[n], apdu[n] == Verdict::kSkip ? 0 : 10.0 + n, "", {}});
        round.steps.push_back({"never ran", Verdict::kSkip, 0, "", {}});
        rounds.push_back(round);
    }
    const auto tallies = TallySteps(rounds);
    // One tally for each step name, in the order the steps have within a round.
    ASSERT_EQ(tallies.size(), 3u);
    EXPECT_EQ(tallies[0].name, "version");
    EXPECT_EQ(tallies[0].passed, 4);
    EXPECT_DOUBLE_EQ(tallies[0].min_ms, 1);
    // With an even number of runs the median is the mean of the middle two, (3 + 5) / 2.
    EXPECT_DOUBLE_EQ(tallies[0].median_ms, 4);  // 1 3 5 9
    EXPECT_DOUBLE_EQ(tallies[0].max_ms, 9);
    EXPECT_EQ(tallies[1].name, "sam1 apdu");
    EXPECT_EQ(tallies[1].passed, 2);
    EXPECT_EQ(tallies[1].failed, 1);
    EXPECT_EQ(tallies[1].skipped, 1);
    EXPECT_DOUBLE_EQ(tallies[1].min_ms, 10);
    EXPECT_DOUBLE_EQ(tallies[1].median_ms, 11);  // 10 11 13
    EXPECT_DOUBLE_EQ(tallies[1].max_ms, 13);
    EXPECT_EQ(tallies[2].skipped, 4);
    // A step that was skipped in each round has no times at all, and its maximum stays 0.
    EXPECT_DOUBLE_EQ(tallies[2].max_ms, 0);
}

}  // namespace
