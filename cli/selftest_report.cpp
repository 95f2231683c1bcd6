/*
 * Turns the recorded rounds of a self-test into summary figures and into a JUnit XML document.
 * TallySteps condenses the rounds into one entry per step name, while JunitXml writes them out
 * round by round with counts and times from CountRound. Text taken from the records passes through
 * XmlText, which relies on Utf8Sequence and AllowedInXml to keep the document well-formed whatever
 * bytes arrive. The functions work on their arguments alone and share no mutable state, so they
 * can be called in any order.
 */
#include "selftest_report.h"

#include <algorithm>
#include <cstdio>

namespace varnok::cli {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at `at` and its code point, or 0.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, std::uint32_t* code) {
    // Plain char may be signed, so the cast is what lets bytes from 0x80 up compare as 128 to 255.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // the second byte's range (no overlong forms)
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        *code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        *code = lead & 0x0Fu;
        // E0 80 80 would be an overlong zero; requiring A0 or more keeps three-byte codes at
        // U+0800 and above.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        // ED A0 80 would decode to U+D800, the first surrogate.
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        *code = lead & 0x07u;
        // F0 needs 90 or more to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Lands here for a stray continuation byte (80 to BF), for C0 and C1, which could only
        // start overlong forms, and for F5 and above.
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end of a sequence cut short.
    if (at + length > text.size()) {
        return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    // After a return of 0, *code may hold a partial value and must not be used.
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t b = byte(at + i);
        if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) {
            return 0;
        }
        *code = (*code << 6) | (b & 0x3Fu);
    }
    return length;
}

// Surrogates are not tested here because Utf8Sequence has already refused them.
bool AllowedInXml(std::uint32_t code) {
    if (code < 0x20) {
        return code == 0x09 || code == 0x0A || code == 0x0D;
    }
    return code != 0xFFFE && code != 0xFFFF;
}

std::string Seconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms / 1000.0);
    return text;
}

struct Counts {
    int tests = 0, failures = 0, skipped = 0;
    double ms = 0;
};

// The time includes whatever ms a skipped step carries, unlike the timings in TallySteps.
Counts CountRound(const RoundRecord& round) {
    Counts c;
    for (const StepRecord& step : round.steps) {
        ++c.tests;
        c.failures += step.verdict == Verdict::kFail ? 1 : 0;
        c.skipped += step.verdict == Verdict::kSkip ? 1 : 0;
        c.ms += step.ms;
    }
    return c;
}

// Starts with a space so that it can follow an element name or another attribute directly. Errors
// are a constant 0, since a step that goes wrong is counted as a failure.
std::string CountAttributes(const Counts& c) {
    return " tests=\"" + std::to_string(c.tests) + "\" failures=\"" + std::to_string(c.failures) +
           "\" errors=\"0\" skipped=\"" + std::to_string(c.skipped) + "\" time=\"" + Seconds(c.ms) +
           "\"";
}

std::string Property(std::string_view name, std::string_view value) {
    return "      <property name=\"" + XmlText(name, true) + "\" value=\"" + XmlText(value, true) +
           "\"/>\n";
}

}  // namespace

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kPass:
            return "pass";
        case Verdict::kFail:
            return "fail";
        case Verdict::kSkip:
            return "skip";
    }
    return "?";
}

// Entries keep the order in which step names first appear, and steps with the same name are
// merged, even within one round.
std::vector<StepTally> TallySteps(const std::vector<RoundRecord>& rounds) {
    std::vector<StepTally> tallies;
    // times[i] holds the durations for tallies[i], so the two vectors must grow together.
    std::vector<std::vector<double>> times;
    for (const RoundRecord& round : rounds) {
        for (const StepRecord& step : round.steps) {
            auto it = std::find_if(tallies.begin(), tallies.end(),
                                   [&](const StepTally& t) { return t.name == step.name; });
            if (it == tallies.end()) {
                tallies.push_back({step.name});
                times.emplace_back();
                // push_back may have moved the elements, so the iterator is taken afresh.
                it = tallies.end() - 1;
            }
            std::vector<double>& ran = times[static_cast<std::size_t>(it - tallies.begin())];
            switch (step.verdict) {
                case Verdict::kPass:
                    ++it->passed;
                    ran.push_back(step.ms);
                    break;
                case Verdict::kFail:
                    ++it->failed;
                    ran.push_back(step.ms);
                    break;
                // A skipped step adds no duration, as it would distort the minimum and median.
                case Verdict::kSkip:
                    ++it->skipped;
                    break;
            }
        }
    }
    for (std::size_t i = 0; i < tallies.size(); ++i) {
        std::vector<double>& ran = times[i];
        // A step skipped in every round keeps its initial timings; front() on an empty vector
        // would be undefined.
        if (ran.empty()) {
            continue;
        }
        std::sort(ran.begin(), ran.end());
        tallies[i].min_ms = ran.front();
        tallies[i].max_ms = ran.back();
        // Needs the sorted order. For 10, 20, 40, 50 middle is 2, giving (20 + 40) / 2 = 30; for
        // three values it is index 1, the central one.
        const std::size_t middle = ran.size() / 2;
        tallies[i].median_ms =
            ran.size() % 2 == 1 ? ran[middle] : (ran[middle - 1] + ran[middle]) / 2.0;
    }
    return tallies;
}

// Gives three lines per exchange: the command, the answer and the result, the last two under the
// same time stamp.
std::string FramesText(const std::vector<FrameRecord>& frames) {
    std::string text;
    for (const FrameRecord& f : frames) {
        text += text::LogFrameLine(f.sent_at, "TX", f.command) + "\n";
        text += text::LogFrameLine(f.answered_at, "RX", f.answer) + "\n";
        text += f.answered_at + "    " + f.result + "\n";
    }
    return text;
}

std::string XmlText(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        std::uint32_t code = 0;
        const std::size_t length = Utf8Sequence(text, at, &code);
        // A malformed byte is replaced alone, so decoding resumes at the very next one: E2 82
        // followed by "A" gives two replacements and keeps the "A". A well-formed but forbidden
        // character is replaced once as a whole.
        if (length == 0 || !AllowedInXml(code)) {
            out += kReplacement;
            at += length == 0 ? 1 : length;
            continue;
        }
        switch (code) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '\r':  // a parser would turn it into a newline, even in character data
                out += "&#13;";
                break;
            case '\t':
            case '\n':
                // Parsers normalise a literal tab or newline in an attribute to a space, so there
                // a newline is written as &#10;. In character data it stays literal, which keeps
                // the frame log readable.
                out += attribute ? "&#" + std::to_string(code) + ";" : std::string(1, text[at]);
                break;
            default:
                out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::string PrintableAscii(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    }
    return text;
}

std::string JunitXml(const SelftestReport& report) {
    // Totals are summed first because the root element carries them ahead of the suites.
    Counts all;
    for (const RoundRecord& round : report.rounds) {
        const Counts c = CountRound(round);
        all.tests += c.tests;
        all.failures += c.failures;
        all.skipped += c.skipped;
        all.ms += c.ms;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"varnok selftest\"" + CountAttributes(all) + ">\n";
    // Built once and repeated in each suite, since the values hold for the whole run.
    std::string properties = "    <properties>\n";
    properties += Property("port", report.port);
    properties += Property("device", report.device);
    properties += Property("rate", std::to_string(report.rate));
    if (!report.version.empty()) {
        properties += Property("version", report.version);
    }
    if (report.module_data) {
        properties += Property("module_data", HexRun(*report.module_data));
        properties += Property("module_data_text", PrintableAscii(*report.module_data));
    }
    properties += "    </properties>\n";
    for (const RoundRecord& round : report.rounds) {
        // Round numbers count from 1 and ids from 0, so round 1 gets id 0.
        xml += "  <testsuite name=\"round " + std::to_string(round.number) + "\" id=\"" +
               std::to_string(round.number - 1) + "\" package=\"varnok.selftest\"" +
               CountAttributes(CountRound(round)) + " timestamp=\"" +
               XmlText(round.timestamp, true) + "\" hostname=\"" + XmlText(report.hostname, true) +
               "\">\n";
        xml += properties;
        for (const StepRecord& step : round.steps) {
            xml += "    <testcase classname=\"varnok.selftest\" name=\"" +
                   XmlText(step.name, true) + "\" time=\"" + Seconds(step.ms) + "\"";
            switch (step.verdict) {
                case Verdict::kPass:
                    xml += "/>\n";
                    break;
                case Verdict::kSkip:
                    xml += ">\n      <skipped message=\"" + XmlText(step.detail, true) +
                           "\"/>\n    </testcase>\n";
                    break;
                // The reason goes into the message attribute and the recorded frames into the
                // element's body, where their line breaks survive.
                case Verdict::kFail:
                    xml += ">\n      <failure message=\"" + XmlText(step.detail, true) +
                           "\" type=\"failure\">" + XmlText(FramesText(step.frames), false) +
                           "</failure>\n    </testcase>\n";
                    break;
            }
        }
        xml += "  </testsuite>\n";
    }
    xml += "</testsuites>\n";
    return xml;
}

}  // namespace varnok::cli
