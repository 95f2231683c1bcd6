// Opening and closing a port: settings texts, port numbers to devices, the settings file,
// missing and busy devices.
#include <QSettings>
#include <QString>

#include <cstdlib>
#include <fstream>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "uart_fixture.h"

namespace {

// ---- settings text -------------------------------------------------------------------------

struct SettingsCase {
    // Null and "" are separate rows: both pass to UartOpen as they stand, and both must be
    // refused.
    const char* text;
    bool accepted;
    speed_t speed;  // when accepted
};

// GoogleTest finds this by its name and prints the row with it when a check fails. The brackets
// make a leading blank or an empty text visible. Null gets its own branch because building a
// std::string from a null pointer is undefined.
void PrintTo(const SettingsCase& c, std::ostream* out) {
    *out << (c.text != nullptr ? "[" + std::string(c.text) + "]" : std::string("null"));
}

class SettingsText : public UartTest, public ::testing::WithParamInterface<SettingsCase> {};

// One body serves both kinds of row. The line is read after the open attempt in either case, so a
// refusal is judged by the state of the terminal as well as by its error code. The speed of a
// refused row is a filler: the test returns before comparing it.
TEST_P(SettingsText, OpensRaw8N1AtTheRateOrRefusesWithoutTouchingTheLine) {
    const SettingsCase& c = GetParam();
    const int32_t handle = UartOpen(1, c.text);
    if (handle >= 0) {
        m_handle = handle;  // closed by TearDown, also when it should not have opened
    }
    const termios line = m_module->LineSettings();
    if (!c.accepted) {
        EXPECT_EQ(handle, -1);
        EXPECT_EQ(UartLastError(), UART_ERROR_SETTINGS);
        EXPECT_NE(std::string(UartLastErrorText()), "");
        // The line keeps a new terminal's settings: nothing was opened or set.
        EXPECT_TRUE(line.c_lflag & ICANON);
        return;
    }
    ASSERT_GE(handle, 0) << UartLastErrorText();
    EXPECT_EQ(UartLastError(), UART_OK);
    EXPECT_EQ(cfgetospeed(&line), c.speed);
    EXPECT_EQ(cfgetispeed(&line), c.speed);
    // CSIZE masks a field of several bits, so the whole field is compared with CS8; testing single
    // bits could take another character size for it.
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // The three flags clear mean no parity, one stop bit and no RTS/CTS handshake, which is the
    // "n" and the "1" of the settings text.
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // With any of these set, the terminal would alter binary data on its way in: IXON takes 0x11
    // and 0x13 as flow control, the CR and LF flags swap or drop bytes, and ISTRIP clears the top
    // bit. The commands sent further down contain 0x11 and bytes above 0x7F.
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    // ICANON would hold input back until a line end arrives, ECHO would send it back, and ISIG
    // would by default turn 0x03, the last byte of the commands below, into an interrupt signal.
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

// The refused rows keep the reading of the text strict: no sign, blank, leading zero, missing item
// or trailing character gets by, while "N" passes as "n". 4294967296 is 2^32, which would wrap to
// 0 in 32 bits; 12345 is a plain number but no supported rate.
INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsText,
    ::testing::Values(
        SettingsCase{"57600,n,8,1", true, B57600}, SettingsCase{"115200,n,8,1", true, B115200},
        SettingsCase{"9600,n,8,1", true, B9600}, SettingsCase{"19200,n,8,1", true, B19200},
        SettingsCase{"38400,n,8,1", true, B38400}, SettingsCase{"1200,n,8,1", true, B1200},
        SettingsCase{"2400,n,8,1", true, B2400}, SettingsCase{"4800,n,8,1", true, B4800},
        SettingsCase{"230400,n,8,1", true, B230400}, SettingsCase{"57600,N,8,1", true, B57600},
        SettingsCase{",n,8,1", false, B0},  // no rate item selected
        SettingsCase{"57600", false, B0}, SettingsCase{"", false, B0},
        SettingsCase{nullptr, false, B0}, SettingsCase{"57600,e,8,1", false, B0},
        SettingsCase{"57600,o,8,1", false, B0}, SettingsCase{"12345,n,8,1", false, B0},
        SettingsCase{"57600,n,8,1x", false, B0}, SettingsCase{"57600,n,7,1", false, B0},
        SettingsCase{"57600,n,8,2", false, B0}, SettingsCase{" 57600,n,8,1", false, B0},
        SettingsCase{"057600,n,8,1", false, B0}, SettingsCase{"+9600,n,8,1", false, B0},
        SettingsCase{"57600,n ,8,1", false, B0}, SettingsCase{"57600;n;8;1", false, B0},
        SettingsCase{"57600,n,8,1,n,8,1", false, B0}, SettingsCase{"4294967296,n,8,1", false, B0}));

// ---- port number to device -----------------------------------------------------------------

struct MappingCase {
    const char* name;
    uint16_t port;
    // "" means set but empty, which is not the same as nullptr: the lookup then goes on to the
    // file as if the variable were unset.
    const char* variable;  // VARNOK_COM<port>, or nullptr for unset
    const char* file;      // the settings file, or nullptr for none
    const char* path;      // expected path, or nullptr for UART_ERROR_NO_PORT
};

void PrintTo(const MappingCase& c, std::ostream* out) {
    *out << c.name;
}

class PortMapping : public UartTest, public ::testing::WithParamInterface<MappingCase> {};

// Each row sets up its sources, asks for the path and expects the first source that has an answer:
// the variable, then the file, then the built-in default.
TEST_P(PortMapping, EnvironmentThenSettingsFileThenDefault) {
    const MappingCase& c = GetParam();
    // SetUp has pointed VARNOK_COM1 at the pseudo-terminal. Left set, it would win in the
    // default_COM1 row, which expects /dev/ttyS0.
    UnsetPortVariables();
    if (c.variable != nullptr) {
        setenv(("VARNOK_COM" + std::to_string(c.port)).c_str(), c.variable, 1);
    }
    if (c.file != nullptr) {
        WriteSettingsFile(c.file);
    }
    char path[256];
    // The filling lets the refusal branch see that a failed lookup leaves the start of the
    // caller's buffer alone.
    std::fill(std::begin(path), std::end(path), 'x');
    const int32_t result = UartDevicePath(c.port, path, sizeof path);
    if (c.path == nullptr) {
        EXPECT_EQ(result, UART_ERROR_NO_PORT);
        EXPECT_EQ(UartLastError(), UART_ERROR_NO_PORT);
        EXPECT_EQ(path[0], 'x');
        // Opening goes through the same mapping, so an unmapped port must fail there with the same
        // cause. The settings text is a valid one, to leave the port number as the only reason.
        ExpectOpenFails(c.port, "57600,n,8,1", UART_ERROR_NO_PORT);
        return;
    }
    // The result is the length without the terminating zero: "/dev/from-env" gives 13.
    EXPECT_EQ(result, static_cast<int32_t>(std::strlen(c.path)));
    EXPECT_STREQ(path, c.path);
}

constexpr const char* kFileCom3 = "[ports]\nCOM3=/dev/from-file\n";

// Defaults exist for COM1 to COM9 and count from zero, so COM3 is /dev/ttyS2 and COM9 is
// /dev/ttyS8. COM0 and COM10 have none, and a COM10 line in the file does not help. A variable
// works for those numbers too, up to 65535, the largest a uint16_t holds.
INSTANTIATE_TEST_SUITE_P(
    Sources, PortMapping,
    ::testing::Values(
        MappingCase{"variable", 3, "/dev/from-env", nullptr, "/dev/from-env"},
        MappingCase{"file", 3, nullptr, kFileCom3, "/dev/from-file"},
        MappingCase{"variable_before_file", 3, "/dev/from-env", kFileCom3, "/dev/from-env"},
        MappingCase{"empty_variable_then_file", 3, "", kFileCom3, "/dev/from-file"},
        MappingCase{"default_COM3", 3, nullptr, nullptr, "/dev/ttyS2"},
        MappingCase{"default_COM1", 1, nullptr, nullptr, "/dev/ttyS0"},
        MappingCase{"default_COM9_file_without_it", 9, nullptr, "[ports]\nCOM1=/dev/from-file\n",
                    "/dev/ttyS8"},
        MappingCase{"COM0_unmapped", 0, nullptr, nullptr, nullptr},
        MappingCase{"COM10_unmapped", 10, nullptr, nullptr, nullptr},
        MappingCase{"COM10_not_from_file", 10, nullptr, "[ports]\nCOM10=/dev/from-file\n", nullptr},
        MappingCase{"COM0_variable", 0, "/dev/zero-port", nullptr, "/dev/zero-port"},
        MappingCase{"COM10_variable", 10, "/dev/tenth", nullptr, "/dev/tenth"},
        MappingCase{"COM65535_variable", 65535, "/dev/last", nullptr, "/dev/last"}));

// ---- the settings file as text -------------------------------------------------------------

struct FileCase {
    const char* name;
    const char* content;
    const char* com2;  // expected path of COM2, or nullptr for UART_ERROR_NO_PORT
};

void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class SettingsFile : public UartTest, public ::testing::WithParamInterface<FileCase> {};

// SetUp sets a variable for COM1 alone, so COM2 is answered by the file or, where the file has no
// usable line for it, by the default /dev/ttyS1. A line that is there but is not one plain text
// must give an error, not the default.
TEST_P(SettingsFile, ReadsComTwoAsQSettingsWould) {
    WriteSettingsFile(GetParam().content);
    char path[256] = "";
    const int32_t result = UartDevicePath(2, path, sizeof path);
    if (GetParam().com2 == nullptr) {
        EXPECT_EQ(result, UART_ERROR_NO_PORT);
        EXPECT_NE(std::string(UartLastErrorText()).find("COM2"), std::string::npos)
            << UartLastErrorText();
        return;
    }
    EXPECT_GE(result, 0) << UartLastErrorText();
    EXPECT_STREQ(path, GetParam().com2);
}

// The doubled backslashes are for C++; the file holds one. So \x7aone\101 in the file reads as
// 'z', "one" and octal 101, which is 'A': the hex escape ends at 'o', which is no hex digit. A
// bare comma makes a list and is refused, while a quoted one belongs to the path. Section and key
// names match by case, and an empty value counts as no value.
INSTANTIATE_TEST_SUITE_P(
    Formats, SettingsFile,
    ::testing::Values(
        FileCase{"plain", "[ports]\nCOM1=/dev/ttyUSB0\nCOM2=/dev/ttyUSB1\n", "/dev/ttyUSB1"},
        FileCase{"crlf_after_general",
                 "[General]\r\nurl=http://example.com\r\n\r\n[ports]\r\nCOM2=/dev/crlf\r\n",
                 "/dev/crlf"},
        FileCase{"blanks_around", "[ports]\n  COM2 =  /dev/blanks \t \n", "/dev/blanks"},
        FileCase{"quoted_comma", "[ports]\nCOM2=\"/dev/serial/by-id/usb-Adapter,port0\"\n",
                 "/dev/serial/by-id/usb-Adapter,port0"},
        FileCase{"quoted_blanks_kept", "[ports]\nCOM2=\" /dev/kept blanks \"\n",
                 " /dev/kept blanks "},
        FileCase{"escapes", "[ports]\nCOM2=/dev/back\\\\slash\\x4e\\\"q\n", "/dev/back\\slashN\"q"},
        FileCase{"hex_and_octal", "[ports]\nCOM2=/dev/\\x7aone\\101\n", "/dev/zoneA"},
        FileCase{"comments", "; bench ports\n[ports]\nCOM2=/dev/ttyUSB1 ; the left adapter\n",
                 "/dev/ttyUSB1"},
        FileCase{"last_line_wins", "[ports]\nCOM2=/dev/first\nCOM2=/dev/last\n", "/dev/last"},
        FileCase{"utf8_bom", "\xEF\xBB\xBF[ports]\nCOM2=/dev/bom\n", "/dev/bom"},
        FileCase{"utf8_path", "[ports]\nCOM2=/dev/\xE7\xAB\xAF\xE5\x8F\xA3\n",
                 "/dev/\xE7\xAB\xAF\xE5\x8F\xA3"},
        FileCase{"double_at", "[ports]\nCOM2=@@at\n", "@at"},
        FileCase{"empty_value_default", "[ports]\nCOM2=\n", "/dev/ttyS1"},
        FileCase{"other_section_default", "[other]\nCOM2=/dev/elsewhere\n", "/dev/ttyS1"},
        FileCase{"section_case_default", "[Ports]\nCOM2=/dev/elsewhere\n", "/dev/ttyS1"},
        FileCase{"similar_keys_default", "[ports]\nCOM22=/dev/a\nCOM=/dev/b\ncom2=/dev/c\n",
                 "/dev/ttyS1"},
        FileCase{"list_refused", "[ports]\nCOM2=/dev/a, /dev/b\n", nullptr},
        FileCase{"typed_value_refused", "[ports]\nCOM2=@ByteArray(/dev/a)\n", nullptr},
        FileCase{"zero_refused", "[ports]\nCOM2=/dev/nul\\0l\n", nullptr}));

// A NUL byte in a value would end the path short, at another device than the one written.
TEST_F(UartTest, NulByteInAPathIsRefused) {
    // The length is given because a string built from the literal alone would end at the zero
    // byte. It adds up as 8 for the section line, 17 up to the zero, 1 for it, 5 for ".old" and
    // its line end, and 18 for the COM3 line: 49.
    WriteSettingsFile(std::string("[ports]\nCOM2=/dev/ttyUSB1\0.old\nCOM3=/dev/ttyUSB3\n", 49));
    char path[256] = "";
    EXPECT_EQ(UartDevicePath(2, path, sizeof path), UART_ERROR_NO_PORT);
    EXPECT_NE(std::string(UartLastErrorText()).find("COM2 is not one text"), std::string::npos)
        << UartLastErrorText();
    EXPECT_STREQ(path, "");
    // The bad value spoils its own port alone: COM3 from the same file still resolves, with the 12
    // characters of its path as the result.
    EXPECT_EQ(UartDevicePath(3, path, sizeof path), 12) << UartLastErrorText();
    EXPECT_STREQ(path, "/dev/ttyUSB3");
}

// A settings file that is a FIFO (or a device) would hold the reader until someone writes to
// it: it is refused at once, as a file that cannot be read is.
TEST_F(UartTest, SettingsFileThatIsNoRegularFileIsRefusedAtOnce) {
    // WriteSettingsFile would create a regular file, so the folder and the FIFO are made by hand
    // at the same path.
    std::filesystem::create_directories(m_config / "VARNOK");
    const std::filesystem::path file = m_config / "VARNOK" / "VARNOK Test.ini";
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    // The clock runs over both the lookup and the open, since each of them reads the settings
    // file.
    const auto start = std::chrono::steady_clock::now();
    char path[256] = "";
    EXPECT_EQ(UartDevicePath(2, path, sizeof path), UART_ERROR_NO_PORT);
    EXPECT_NE(std::string(UartLastErrorText()).find("not a regular file"), std::string::npos)
        << UartLastErrorText();
    // COM1 maps by its variable, but the answer wait comes from the same file.
    ExpectOpenFails(1, "57600,n,8,1", UART_ERROR_SETTINGS);
    EXPECT_NE(std::string(UartLastErrorText()).find("not a regular file"), std::string::npos)
        << UartLastErrorText();
    EXPECT_LT(MillisecondsSince(start), 1000.0);
}

TEST_F(UartTest, SettingsFolderFollowsXdgConfigHomeElseHome) {
    // The home folder lies inside m_config, so TearDown removes it with the rest.
    const std::filesystem::path home = m_config / "home";
    std::filesystem::create_directories(home / ".config" / "VARNOK");
    std::ofstream(home / ".config" / "VARNOK" / "VARNOK Test.ini") << "[ports]\nCOM4=/dev/home\n";
    // Both files map COM4 but to different paths, so the answer tells which of them was read.
    WriteSettingsFile("[ports]\nCOM4=/dev/xdg\n");
    setenv("HOME", home.c_str(), 1);

    struct {
        const char* xdg;  // nullptr: unset
        const char* expected;
    } const cases[] = {
        {m_config.c_str(), "/dev/xdg"},
        {nullptr, "/dev/home"},
        {"", "/dev/home"},
        {"relative/folder", "/dev/home"},
    };
    // The rows run in one process with the environment changing between them. A folder remembered
    // from the first lookup would still give /dev/xdg in the rows that expect /dev/home, so the
    // folder has to be worked out anew. An empty or relative XDG_CONFIG_HOME counts as unset.
    for (const auto& c : cases) {
        if (c.xdg != nullptr) {
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        char path[64] = "";
        EXPECT_GE(UartDevicePath(4, path, sizeof path), 0) << (c.xdg ? c.xdg : "(unset)");
        EXPECT_STREQ(path, c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
    setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
}

// The file the bench program's QSettings writes is the file read here, whatever the values hold.
TEST_F(UartTest, ReadsTheFileQSettingsWrites) {
    // The value at index i is written as COM(i+1), and both loops below run over these six. The
    // first is the real pseudo-terminal, for the open at the end; the others hold what the INI
    // format must quote or escape: a comma, outer blanks, backslashes, quotes, non-ASCII
    // characters and a leading '@'.
    const QString values[] = {
        QString::fromStdString(m_module->device()),
        "/dev/serial/by-id/usb-Adapter_A1,if00-port0",
        " /dev/leading and trailing ",
        "/dev/back\\slash \"quoted\" semi;colon equals=sign",
        QString::fromUtf8("/dev/\xE7\xAB\xAF\xE5\x8F\xA3"),
        "@at",
    };
    // QSettings settles its folder at its first use in a process, so it gets a process of its
    // own that sees this test's XDG_CONFIG_HOME.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // A failed check in the child would not reach the parent's test result, so the exit status
        // carries the outcome: 1 for a write error, 2 for a file in another place.
        int code = 0;
        {
            QSettings settings(QSettings::IniFormat, QSettings::UserScope, "VARNOK", "VARNOK Test");
            settings.setValue("web/address", "http://example.com/a,b");
            for (int i = 0; i < 6; ++i) {
                settings.setValue(QString("ports/COM%1").arg(i + 1), values[i]);
            }
            // Writes the file now, so that status() below also covers errors from the writing.
            settings.sync();
            if (settings.status() != QSettings::NoError) {
                code = 1;
            } else if (settings.fileName().toStdString() !=
                       (m_config / "VARNOK" / "VARNOK Test.ini").string()) {
                code = 2;
            }
        }
        // Leaves without returning into GoogleTest, which would otherwise run the remaining tests
        // a second time in the child. _exit runs no destructors, so the block above ends first to
        // destroy the QSettings object.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 1) << "QSettings could not write its file";
    ASSERT_NE(WEXITSTATUS(status), 2) << "QSettings keeps its file elsewhere";
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The variable from SetUp comes before the file and would hide the COM1 line that is to be
    // read.
    unsetenv("VARNOK_COM1");
    for (int i = 0; i < 6; ++i) {
        char path[256] = "";
        EXPECT_GE(UartDevicePath(static_cast<uint16_t>(i + 1), path, sizeof path), 0)
            << UartLastErrorText();
        EXPECT_EQ(std::string(path), values[i].toStdString()) << "COM" << i + 1;
    }
    // COM1 leads to the pseudo-terminal through the file alone.
    Open("57600,n,8,1", 1);
}

TEST_F(UartTest, DevicePathRefusesABufferTooSmall) {
    setenv("VARNOK_COM5", "/dev/ttyUSB7", 1);  // 12 characters
    char path[13];
    std::fill(std::begin(path), std::end(path), 'x');
    // Twelve bytes hold the characters but not the terminating zero, so the call is refused.
    // Thirteen are just enough, and the result is still 12.
    EXPECT_EQ(UartDevicePath(5, path, 12), UART_ERROR_ARGUMENT);
    // Compares the full array, the byte beyond the stated size included: a refused call writes no
    // shortened path.
    EXPECT_EQ(std::string(path, 13), std::string(13, 'x'));
    EXPECT_EQ(UartDevicePath(5, path, 13), 12);
    EXPECT_STREQ(path, "/dev/ttyUSB7");
    EXPECT_EQ(UartDevicePath(5, nullptr, 13), UART_ERROR_ARGUMENT);
}

// ---- devices that cannot be opened ---------------------------------------------------------

TEST_F(UartTest, MissingOrNonTerminalDeviceFails) {
    const std::filesystem::path plain_file = m_config / "not-a-tty";
    std::ofstream(plain_file) << "x";
    // The paths are std::string because string() returns a temporary; a pointer into it would
    // dangle once the array is built.
    struct {
        std::string path;
        int32_t code;
    } const cases[] = {
        {"/dev/varnok-no-such-device", UART_ERROR_NO_DEVICE},
        {"/nonexistent-folder/ttyS0", UART_ERROR_NO_DEVICE},
        {"/dev/null", UART_ERROR_NO_DEVICE},
        {plain_file.string(), UART_ERROR_NO_DEVICE},
        {m_config.string(), UART_ERROR_NO_DEVICE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // COM2 carries the bad devices, so that COM1 keeps its pseudo-terminal for the open at the
        // end.
        setenv("VARNOK_COM2", c.path.c_str(), 1);
        ExpectOpenFails(2, "57600,n,8,1", c.code);
        EXPECT_NE(std::string(UartLastErrorText()).find(c.path), std::string::npos)
            << UartLastErrorText();
    }
    // None of them left a port open.
    Open();
}

// ---- exclusive use -------------------------------------------------------------------------

TEST_F(UartTest, DeviceLockedByAnotherProgramIsBusy) {
    const int other = open(m_module->device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // A flock lock belongs to the open file description, not to the process. This second open()
    // therefore conflicts with the library's own just as another program's would, without a fork.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    ExpectOpenFails(1, "57600,n,8,1", UART_ERROR_BUSY);
    // The refused open did not change the other program's line.
    EXPECT_TRUE(m_module->LineSettings().c_lflag & ICANON);
    // Closing the last descriptor of that description drops the lock, so the open after it must
    // succeed.
    close(other);
    Open();
}

// A second process that holds the port, until it is told to close it and end.
class PortHolder {
public:
    // Forks a child that opens COM1, reports the outcome as one byte and then blocks until its go
    // pipe ends. The parent asks with Opened and ends it with Finish. If a pipe or the fork fails,
    // m_pid stays at -1, so Opened gives false and Finish gives -1.
    PortHolder() {
        if (pipe(m_to_parent) != 0 || pipe(m_to_child) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(m_to_parent[0]);
            // The child must drop its own copy of the write end. While any copy is open its read
            // below sees no end of file, and it would wait for itself for ever.
            close(m_to_child[1]);
            const int32_t handle = UartOpen(1, "57600,n,8,1");
            const char opened = handle >= 0 ? '1' : '0';
            (void)!write(m_to_parent[1], &opened, 1);
            char go = 0;
            (void)!read(m_to_child[0], &go, 1);  // also returns when the parent is gone
            // Status 0 needs both the open and the close to have worked. _exit keeps the child
            // from running on into the parent's tests.
            _exit(handle >= 0 && UartClose(handle) == UART_OK ? 0 : 1);
        }
        // With the parent's copy of the write end closed, a child that dies before reporting makes
        // the read in Opened return 0 instead of blocking.
        close(m_to_parent[1]);
        close(m_to_child[0]);
    }
    // Whether the child has the port open.
    bool Opened() {
        // Waits for the child's report and consumes it, so call this once: a second call would
        // block until the child ends and then give false.
        char opened = 0;
        return m_pid > 0 && read(m_to_parent[0], &opened, 1) == 1 && opened == '1';
    }
    // Tells the child to close the port and end; its exit status, or -1.
    int Finish() {
        if (m_pid <= 0) {
            return -1;
        }
        close(m_to_child[1]);  // the child's read returns
        // Marks the end as closed, so that the destructor does not close a number that may by then
        // belong to another file.
        m_to_child[1] = -1;
        int status = 0;
        const bool ended = waitpid(m_pid, &status, 0) == m_pid;
        // The child has been waited for and its process number may be reused; -1 keeps the
        // destructor from killing a stranger.
        m_pid = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Covers a test that leaves early at a failed assertion, with the child still holding the
    // port. Killing it releases the port, and the wait keeps it from staying behind as a zombie.
    ~PortHolder() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_to_parent[0], m_to_child[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

private:
    pid_t m_pid = -1;
    // As pipe() fills them, index 0 is the read end and index 1 the write end; -1 means not open.
    int m_to_parent[2] = {-1, -1};
    int m_to_child[2] = {-1, -1};
};

TEST_F(UartTest, PortOpenInAnotherProcessIsBusyUntilThatProcessClosesIt) {
    PortHolder holder;
    // Waiting for the report first rules out a race: the refusal below is checked once the child
    // really has the port.
    ASSERT_TRUE(holder.Opened());
    ExpectOpenFails(1, "57600,n,8,1", UART_ERROR_BUSY);
    EXPECT_EQ(holder.Finish(), 0);
    Open();
}

TEST_F(UartTest, OpenWhileOpenIsRefusedAndKeepsThePortThatIsOpen) {
    Open();
    ModuleEnd second;
    ASSERT_TRUE(second.ok());
    setenv("VARNOK_COM2", second.device().c_str(), 1);
    // The second device is free and valid, so the refusal comes from the port already open in this
    // process, not from a lock on the device.
    ExpectOpenFails(2, "57600,n,8,1", UART_ERROR_ALREADY_OPEN);
    ExpectOpenFails(1, "57600,n,8,1", UART_ERROR_ALREADY_OPEN);

    const Bytes command = {0x02, 0x00, 0x02, 0x31, 0x90, 0xA1, 0x03};
    // The command arriving at the first pseudo-terminal shows that the refused opens neither
    // closed nor replaced the port.
    ASSERT_EQ(UartSend(command.data(), command.size()), UART_OK);
    EXPECT_EQ(m_module->Read(command.size(), std::chrono::milliseconds(1000)), command);
}

TEST_F(UartTest, CloseReleasesThePortForTheNextOpen) {
    EXPECT_EQ(UartClose(0), UART_ERROR_NOT_OPEN);
    for (int round = 0; round < 3; ++round) {
        Open();
        // A wrong handle gives another error than a closed port and must not close anything, which
        // the send below proves. The rounds repeat the cycle to show that a close leaves nothing
        // behind that blocks the next open.
        EXPECT_EQ(UartClose(m_handle + 1), UART_ERROR_ARGUMENT);  // not this port's handle
        const Bytes command = {0x02, 0x00, 0x02, 0x31, 0x11, 0x20, 0x03};
        ASSERT_EQ(UartSend(command.data(), command.size()), UART_OK) << "still open";
        EXPECT_EQ(m_module->Read(command.size(), std::chrono::milliseconds(1000)), command);
        EXPECT_EQ(UartClose(m_handle), UART_OK);
        EXPECT_EQ(UartClose(m_handle), UART_ERROR_NOT_OPEN);
        // Keeps TearDown from closing a handle that is already closed.
        m_handle = -1;
    }
    // Closed means unlocked: another program can take the device now.
    const int other = open(m_module->device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
}

}  // namespace
