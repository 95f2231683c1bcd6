// The host programs' byte text: each printer's exact form, the two parsers, and the log's line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "varnok_text.h"

namespace {

using namespace varnok::text;

// HexGroups puts a blank after the last byte too, HexSpaced only between bytes. No bytes give an
// empty text from all three, not a lone separator.
TEST(HexTextTest, EachPrinterHasItsOwnSeparators) {
    const Bytes bytes = {0x00, 0xA4, 0x0f, 0xFF};
    EXPECT_EQ(HexSpaced(bytes), "00 A4 0F FF");
    EXPECT_EQ(HexRun(bytes), "00A40FFF");
    EXPECT_EQ(HexGroups(bytes), "00 A4 0F FF ");
    EXPECT_EQ(HexByte(0xb7), "B7");
    EXPECT_EQ(HexSpaced({}), "");
    EXPECT_EQ(HexRun({}), "");
    EXPECT_EQ(HexGroups({}), "");
}

// Blanks end a run, and digits are not paired across them: "00 A40 4" holds six digits, yet fails
// at its three-digit run 'A40', which the message quotes.
TEST(HexTextTest, ParseHexTakesRunsOfWholeBytesBetweenBlanks) {
    struct Case {
        const char* text;
        std::optional<Bytes> bytes;
        const char* error;
    };
    const Case cases[] = {
        {"00 A4 04 00", Bytes{0x00, 0xA4, 0x04, 0x00}, ""},
        {"00a40400", Bytes{0x00, 0xA4, 0x04, 0x00}, ""},
        {" \t00a4\t0400 ", Bytes{0x00, 0xA4, 0x04, 0x00}, ""},
        {"", Bytes{}, ""},
        {"00 A4 0", std::nullopt, "'0' has an odd number of hex digits"},
        {"00 A40 4", std::nullopt, "'A40' has an odd number of hex digits"},
        {"00:A4", std::nullopt, "'00:A4' is not hex"},
        {"0G", std::nullopt, "'0G' is not hex"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(ParseHex(c.text, &error), c.bytes) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // The error pointer may be null; the failure then shows in the nullopt alone.
    EXPECT_EQ(ParseHex("zz", nullptr), std::nullopt);
}

TEST(HexTextTest, ParseHexDigitsSkipsEverythingButDigits) {
    EXPECT_EQ(ParseHexDigits("02-00:31 | 1a"), (Bytes{0x02, 0x00, 0x31, 0x1A}));
    // Here digits do pair across separators, unlike in ParseHex: '0' and '2' make 02, while the
    // three digits of the next case leave one over and give nullopt.
    EXPECT_EQ(ParseHexDigits("0 2"), (Bytes{0x02}));
    EXPECT_EQ(ParseHexDigits("02 0"), std::nullopt);
}

class LogLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned.
        m_savedTz = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        // An unset TZ is kept apart from an empty one, so later tests in this process find the
        // environment as it was.
        if (m_savedTz) {
            setenv("TZ", m_savedTz->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> m_savedTz;
};

TEST_F(LogLineTest, StampsAreOnTheTwelveHourClockWithOrWithoutMilliseconds) {
    // 2026-12-18 23:12:22 UTC and 00:05:09 UTC.
    const std::time_t evening = 1797635542;
    const std::time_t midnight = 1797552309;
    EXPECT_EQ(LogTimeStamp(evening), "26-12-18  11:12:22");
    // Hour 0 prints as 12 and hour 23 as 11, with no mark for morning or evening.
    EXPECT_EQ(LogTimeStamp(midnight), "26-12-18  12:05:09");
    const auto at = std::chrono::system_clock::from_time_t(evening) + std::chrono::milliseconds(54);
    EXPECT_EQ(LogTimeStampMs(at), "26-12-18  11:12:22.054");
    // 54 + 946 ms is a full second, so it must carry: 22 becomes 23 and the fraction restarts at
    // 000.
    EXPECT_EQ(LogTimeStampMs(at + std::chrono::milliseconds(946)), "26-12-18  11:12:23.000");
}

TEST_F(LogLineTest, AFrameLineEndsEachByteWithABlank) {
    const Bytes frame = {0x02, 0x00, 0x02, 0x31, 0x11, 0x20, 0x03};
    EXPECT_EQ(LogFrameLine("26-12-17  11:12:22.054", "TX", frame),
              "26-12-17  11:12:22.054 TX:02 00 02 31 11 20 03 ");
    // A blank follows the colon even with no bytes, although HexGroups gives nothing for an empty
    // frame.
    EXPECT_EQ(LogFrameLine("26-12-17  11:12:22", "RX", {}), "26-12-17  11:12:22 RX: ");
}

}  // namespace
