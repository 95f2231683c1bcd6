// The program's settings file: defaults, the logo address, the default Mifare key.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "settings.h"

namespace {

using Key = std::array<std::uint8_t, 6>;

// Blanks between, before and after the byte pairs are optional, but the text must give exactly six
// whole bytes. The refused rows miss that by count, by a lone digit, by a non-hex letter or by a
// pair torn apart.
TEST(Settings, KeyText) {
    const struct {
        const char* text;
        bool ok;
        Key key;
    } cases[] = {
        {"FF FF FF FF FF FF", true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"a0a1a2a3a4a5", true, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}},
        {" D3 F7 D3 F7 D3 F7 ", true, {0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7}},
        {"FF FF FF FF FF", false, {}},        // five bytes
        {"FF FF FF FF FF FF FF", false, {}},  // seven
        {"FF FF FF FF FF F", false, {}},      // a lone digit
        {"FF FF FF FF FF GG", false, {}},
        {"F F FF FF FF FF FF", false, {}},  // a group split by a blank
        {"", false, {}},
    };
    for (const auto& c : cases) {
        // The key starts as 1 to 6, not as zeros, so the second check can prove that a refused
        // text leaves the caller's key untouched. A parser that stored bytes as it read them would
        // fail on "FF FF FF FF FF", leaving FF in the first five places.
        Key key = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(ParseKey(c.text, key), c.ok) << c.text;
        EXPECT_EQ(key, (c.ok ? c.key : Key{1, 2, 3, 4, 5, 6})) << c.text;
    }
}

TEST(Settings, OnlyWebAddressesAreOpened) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"https://www.varnok.com/", true}, {"http://example.org/products?id=7", true},
        {"file:///bin/sh", false},         {"javascript:alert(1)", false},
        {"www.varnok.com", false},         {"https://", false},
        {"ftp://example.org/", false},     {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsWebAddress(c.text), c.ok) << c.text;
    }
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        // The file is where the serial library looks too: under XDG_CONFIG_HOME.
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        // qgetenv gives an empty array both for an unset and for an empty variable, so this flag
        // is what lets TearDown choose between restoring and unsetting.
        m_hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_folder.path().toUtf8());
    }
    void TearDown() override {
        if (m_hadConfig) {
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
        } else {
            qunsetenv("XDG_CONFIG_HOME");
        }
    }

    void Write(const char* text) {
        // Opening a file for writing does not create its folder, so the folder comes first.
        ASSERT_TRUE(QDir(m_folder.path()).mkpath("VARNOK"));
        QFile file(m_folder.filePath("VARNOK/VARNOK Test.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Deleted with its contents when the fixture goes. Googletest makes a new fixture for each
    // test, so no settings file carries over to the next one.
    QTemporaryDir m_folder;
    QByteArray m_oldConfig;
    bool m_hadConfig = false;
};

TEST_F(SettingsFile, NoFileGivesTheDefaults) {
    const ProgramSettings settings = LoadSettings();
    EXPECT_EQ(settings.default_key, (Key{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(settings.logo_url, "https://www.varnok.com/");
    EXPECT_TRUE(settings.problems.empty());
}

TEST_F(SettingsFile, ValuesFromTheFile) {
    Write("[logo]\nurl=https://example.org/varnok\n[mifare]\ndefault_key=A0 A1 A2 A3 A4 A5\n");
    const ProgramSettings settings = LoadSettings();
    EXPECT_EQ(settings.default_key, (Key{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(settings.logo_url, "https://example.org/varnok");
    EXPECT_TRUE(settings.problems.empty());
}

TEST_F(SettingsFile, UnusableValuesKeepTheDefaultsAndAreReported) {
    // Two separate refusals: a file: address is no web address, and FF FF is two bytes instead of
    // six. Each adds its own entry, hence the two problems below.
    Write("[logo]\nurl=\"file:///usr/bin/xterm\"\n[mifare]\ndefault_key=FF FF\n");
    const ProgramSettings settings = LoadSettings();
    EXPECT_EQ(settings.default_key, (Key{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(settings.logo_url, "https://www.varnok.com/");
    EXPECT_EQ(settings.problems.size(), 2u);
}

TEST_F(SettingsFile, IsWhereTheSerialLibraryLooks) {
    EXPECT_EQ(SettingsFilePath(), m_folder.filePath("VARNOK/VARNOK Test.ini").toStdString());
}

// A FIFO as the settings file once held the program at its start for good.
TEST_F(SettingsFile, NoRegularFileIsNotReadAndIsReported) {
    ASSERT_TRUE(QDir(m_folder.path()).mkpath("VARNOK"));
    const QByteArray fifo = m_folder.filePath("VARNOK/VARNOK Test.ini").toLocal8Bit();
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
    // LoadSettings has to look at the file's type before opening it, or this test never returns.
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    const ProgramSettings settings = LoadSettings();
    EXPECT_EQ(settings.default_key, (Key{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(settings.logo_url, "https://www.varnok.com/");
    // Fatal, because the next check indexes the first entry.
    ASSERT_EQ(settings.problems.size(), 1u);
    EXPECT_NE(settings.problems[0].find("is not a regular file"), std::string::npos)
        << settings.problems[0];
}

}  // namespace
