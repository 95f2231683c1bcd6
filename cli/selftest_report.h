// What a self-test found, kept for people and for machines: every step of every round with its
// verdict, its time and, when it failed, the frames it exchanged; the sum of the rounds per step;
// and the JUnit XML report that CI servers and test-management tools read:
//
//   <testsuites name="varnok selftest" tests= failures= errors="0" skipped= time=>
//     <testsuite name="round 1" tests= failures= errors="0" skipped= time= timestamp= hostname=>
//       <properties> port, device, rate, version [, module_data, module_data_text] </properties>
//       <testcase classname="varnok.selftest" name="version" time="0.004"/>
//       <testcase ... name="sam2 power-on" time="0.003">
//         <failure message="E1 01: ..." type="failure">the step's frames, as --verbose
//           writes them (varnok decode reads them)</failure>
//       </testcase>
//       <testcase ... name="sam2 apdu" time="0.000"><skipped message="..."/></testcase>
//     </testsuite>
//     ... one testsuite a round
//   </testsuites>
//
// Texts that come from the module (its version text) may hold any byte: the XML holds them as
// well-formed UTF-8 with every character XML 1.0 forbids replaced.
#ifndef VARNOK_CLI_SELFTEST_REPORT_H
#define VARNOK_CLI_SELFTEST_REPORT_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hex.h"

namespace varnok::cli {

enum class Verdict : std::uint8_t { kPass, kFail, kSkip };
const char* VerdictName(Verdict verdict);  // "pass", "fail", "skip"

// One command of a step and what came back.
struct FrameRecord {
    std::string sent_at;      // LogTimeStampMs (varnok_text.h) at the send
    std::string answered_at;  // LogTimeStampMs when the exchange ended
    Bytes command;            // the frame as sent
    Bytes answer;             // what came (empty: nothing)
    std::string problem;      // empty: a well-formed answer with status 00 00; else what was wrong
    std::string result;       // the trace's result line: "Slot_PowerON: failure: E1 01: ..."
};

struct StepRecord {
    std::string name;  // "version", "sam2 power-on"
    Verdict verdict = Verdict::kSkip;
    double ms = 0;                    // how long the step took (0 when skipped)
    std::string detail;               // what came back, why it failed, or why it was skipped
    std::vector<FrameRecord> frames;  // a failed step's commands
};

struct RoundRecord {
    int number = 0;         // from 1
    std::string timestamp;  // local time at its start, "2024-05-01T10:00:00"
    std::vector<StepRecord> steps;
};

struct SelftestReport {
    std::string port;    // as given: "COM1", "/dev/ttyUSB0"
    std::string device;  // where it leads
    std::uint32_t rate = 0;
    std::string hostname;
    std::string version;  // the module's version text, when it was read
    std::optional<std::vector<std::uint8_t>> module_data;  // with --module-id, when it was read
    std::vector<RoundRecord> rounds;
};

// A step summed over the rounds. Times of the rounds in which it ran (passed or failed).
struct StepTally {
    std::string name;
    int passed = 0, failed = 0, skipped = 0;
    double min_ms = 0, median_ms = 0, max_ms = 0;  // 0 when it never ran
};
// One tally a step, in the order the steps first ran.
std::vector<StepTally> TallySteps(const std::vector<RoundRecord>& rounds);

// The frames as `varnok --verbose` writes them: "<stamp> TX:02 00 ... ", "<stamp> RX:... " and
// the result line "<stamp>    <command>: success|failure: <why>", which `varnok decode` reads.
std::string FramesText(const std::vector<FrameRecord>& frames);

// The JUnit XML document (above), ending in a newline.
std::string JunitXml(const SelftestReport& report);

// `text` as XML character data (attribute: true, for an attribute's value in double quotes):
// & < > " ' and CR escaped (tab and LF too in an attribute, which XML would otherwise fold), every
// byte that is no part of well-formed UTF-8 and every character XML 1.0 does not allow as
// U+FFFD.
std::string XmlText(std::string_view text, bool attribute);

// Bytes as ASCII, every byte outside 20-7E as '.': "VNK-SIM-00000001".
std::string PrintableAscii(std::span<const std::uint8_t> bytes);

}  // namespace varnok::cli

#endif
