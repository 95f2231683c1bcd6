// Why "打开串口" failed, as the message box and standard error tell it, and the devices the port
// numbers map to, as the port box's tool tips show them.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "bench_fixture.h"
#include "control_ids.h"
#include "program_state.h"
#include "serial_connection.h"
#include "settings.h"
#include "ui/qt/qt_window.h"
#include "varnok_uart.h"

namespace {

// Used only as text that OpenFailureMessage quotes in its hint. The expected messages below spell
// the same path out, so both have to change together.
const std::string kSettingsFile = "/home/user/.config/VARNOK/VARNOK Test.ini";

// Sets an environment variable for as long as it exists, then puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name) {
        // The value is copied before setenv runs, because the pointer getenv returns may no longer
        // be valid after the environment changes. A variable that was unset leaves m_old empty,
        // which differs from one set to an empty string: the destructor removes the first and puts
        // the second back.
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }
    // A copy would restore the variable a second time, at the end of its own life, and could undo
    // a later change.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, and the destructor reads it again, so the name must outlive the
    // object. The callers here pass string literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Calls the two text functions directly, with no dialog or device. The error code selects the
// hint, a non-empty reason becomes a line of its own, and the port number is written into the
// hints that name a port. UART_ERROR_NO_DEVICE with port 3, for example, must give both
// COM3=/dev/ttyUSB0 and VARNOK_COM3.
TEST(OpenFailureText, ReasonAndHintForEachCause) {
    const struct {
        std::int32_t error;
        const char* reason;
        int port;
        std::string message;
    } cases[] = {
        {UART_ERROR_ACCESS, "/dev/ttyS0: Permission denied", 1,
         "串口打开失败!\n"
         "/dev/ttyS0: Permission denied\n"
         "没有读写该设备的权限：请把当前用户加入 dialout 组"
         "（sudo usermod -aG dialout $USER），然后重新登录。"},
        {UART_ERROR_NO_DEVICE, "/dev/ttyUSB0: No such file or directory", 1,
         "串口打开失败!\n"
         "/dev/ttyUSB0: No such file or directory\n"
         "可在设置文件 /home/user/.config/VARNOK/VARNOK Test.ini 的 [ports] 一节指定 COM1 的设备"
         "（如 COM1=/dev/ttyUSB0），或设置环境变量 VARNOK_COM1。"},
        {UART_ERROR_NO_DEVICE, "/dev/ttyS2: not a terminal device", 3,
         "串口打开失败!\n"
         "/dev/ttyS2: not a terminal device\n"
         "可在设置文件 /home/user/.config/VARNOK/VARNOK Test.ini 的 [ports] 一节指定 COM3 的设备"
         "（如 COM3=/dev/ttyUSB0），或设置环境变量 VARNOK_COM3。"},
        {UART_ERROR_NO_PORT,
         "settings file /home/user/.config/VARNOK/VARNOK Test.ini: [ports] COM9 is not one device "
         "path",
         9,
         "串口打开失败!\n"
         "settings file /home/user/.config/VARNOK/VARNOK Test.ini: [ports] COM9 is not one device "
         "path\n"
         "可在设置文件 /home/user/.config/VARNOK/VARNOK Test.ini 的 [ports] 一节指定 COM9 的设备"
         "（如 COM9=/dev/ttyUSB0），或设置环境变量 VARNOK_COM9。"},
        // Text typed into the port field: no port selected.
        {UART_ERROR_NO_PORT, "COM0 has no device: set VARNOK_COM0 to its path", 0,
         "串口打开失败!\n"
         "COM0 has no device: set VARNOK_COM0 to its path\n"
         "请在“串口号选择”中选择一个串口。"},
        {UART_ERROR_BUSY, "/dev/ttyUSB0: device busy: in use by another program", 1,
         "串口打开失败!\n"
         "/dev/ttyUSB0: device busy: in use by another program\n"
         "该设备正被另一个程序占用：请先关闭那个程序，再打开串口。"},
        {UART_ERROR_SETTINGS, "settings text \",n,8,1\" is not \"<rate>,n,8,1\"", 1,
         "串口打开失败!\n"
         "settings text \",n,8,1\" is not \"<rate>,n,8,1\"\n"
         "请在“波特率选择”中选择一个波特率。"},
        // Nothing the user can do about these from the window: the reason alone.
        {UART_ERROR_IO, "/dev/ttyS0: Input/output error", 1,
         "串口打开失败!\n/dev/ttyS0: Input/output error"},
        {UART_ERROR_ALREADY_OPEN, "/dev/ttyS0 is open: close it before opening a port", 1,
         "串口打开失败!\n/dev/ttyS0 is open: close it before opening a port"},
        // No reason known: the first line and the hint.
        {UART_ERROR_BUSY, "", 1,
         "串口打开失败!\n该设备正被另一个程序占用：请先关闭那个程序，再打开串口。"},
        {UART_OK, "", 1, "串口打开失败!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenFailureMessage(c.error, c.reason, c.port, kSettingsFile), c.message)
            << c.error << " " << c.reason;
    }
    // The log line carries the reason without any hint. With an empty reason it falls back on the
    // port number. PressOpen picks the program's lines out of standard error by this same prefix.
    EXPECT_EQ(OpenFailureLogLine("/dev/ttyS0: Permission denied", 1),
              "varnok-test: /dev/ttyS0: Permission denied");
    EXPECT_EQ(OpenFailureLogLine("", 4), "varnok-test: COM4 could not be opened");
}

// Root opens a file whatever its mode. While one of these exists, the calling thread works without
// the capabilities that allow it (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that a mode refuses
// it as it refuses any user; Dropped() tells whether that worked.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        // If the current sets cannot be read, m_dropped stays false, so nothing is changed here or
        // in the destructor.
        if (syscall(SYS_capget, &m_header, m_saved) != 0) {
            return;
        }
        __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
        std::memcpy(reduced, m_saved, sizeof reduced);
        // The sets are arrays of 32-bit words, so the number divided by 32 selects the word and
        // the remainder the bit. CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2: both lie in
        // word 0, with masks 2 and 4. Only the effective set loses them. They stay in the
        // permitted set, which is what lets the destructor raise them again.
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        }
        // True means that the call succeeded, not that the process had the capabilities before: an
        // ordinary user's thread gets the same result.
        m_dropped = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutPermissionOverride() {
        // Without this test a failed capget would lead to writing back the zeroed m_saved, which
        // would take every capability from the thread.
        if (m_dropped) {
            syscall(SYS_capset, &m_header, m_saved);
        }
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    // Process id 0 addresses the calling thread. This version of the interface uses two data
    // elements for each set of capabilities, hence the array size of m_saved.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3]{};
    bool m_dropped = false;
};

// A test that makes an open fail calls PressOpen, compares the two texts it returns and then calls
// ExpectClosed. An OpenPort after that shows that the failure does not block the next attempt.
class PortFailureTest : public BenchTest {
protected:
    // Presses "打开串口" and returns the one message box's text and the program's lines on
    // standard error (Qt's platform plugin may add lines of its own there).
    void PressOpen(std::string& boxText, std::string& errorOutput) {
        // Must exist before the click, because the click returns only once the modal box has been
        // answered.
        const ui::MessageBoxAnswerer answerer;
        testing::internal::CaptureStderr();
        Click(id::kOpenPortButton);
        const std::string captured = testing::internal::GetCapturedStderr();
        errorOutput.clear();
        // Each piece keeps its newline, so the result can be compared with whole lines. In
        // "a\nvarnok-test: b\n" the first piece ends at 1 and start moves to 2, where the second
        // piece matches the prefix. Text after the last newline is taken up to the end, and start
        // then equals the size, which ends the loop.
        for (std::size_t start = 0; start < captured.size();) {
            const std::size_t end = captured.find('\n', start);
            const std::string line =
                captured.substr(start, end == std::string::npos ? end : end + 1 - start);
            if (line.rfind("varnok-test: ", 0) == 0) {
                errorOutput += line;
            }
            start = end == std::string::npos ? captured.size() : end + 1;
        }
        // A failure here leaves only this helper: the caller goes on, with boxText still holding
        // its earlier value.
        ASSERT_EQ(answerer.Records().size(), 1u);
        boxText = answerer.Records()[0].text;
    }

    // The port stayed closed and the user can try again.
    void ExpectClosed() {
        EXPECT_EQ(PortHandle, -1);
        EXPECT_EQ(PortOpen, 0);
        EXPECT_TRUE(m_dialog->GetDlgItem(id::kOpenPortButton)->IsWindowEnabled());
        EXPECT_FALSE(m_dialog->GetDlgItem(id::kClosePortButton)->IsWindowEnabled());
    }
};

TEST_F(PortFailureTest, MissingAndBusyDevicesSayWhyAndWhatToDo) {
    const std::string missing = m_folder.filePath("no-such-device").toStdString();
    // Set after the fixture has built the dialog: the device is looked up when the button is
    // pressed, not when the dialog starts.
    setenv("VARNOK_COM1", missing.c_str(), 1);
    std::string box;
    std::string stderrText;
    PressOpen(box, stderrText);
    // Comparing with OpenFailureMessage shows that the dialog hands over the right error code,
    // reason, port number and settings path. The checks after it look for literal pieces, so they
    // hold independently of that function.
    EXPECT_EQ(box, OpenFailureMessage(UART_ERROR_NO_DEVICE, missing + ": No such file or directory",
                                      1, SettingsFilePath()));
    EXPECT_EQ(box.substr(0, box.find('\n')), "串口打开失败!");
    EXPECT_NE(box.find("\n" + missing + ": No such file or directory\n"), std::string::npos);
    EXPECT_NE(box.find("[ports]"), std::string::npos);
    EXPECT_NE(box.find("VARNOK_COM1"), std::string::npos);
    EXPECT_EQ(stderrText, "varnok-test: " + missing + ": No such file or directory\n");
    ExpectClosed();

    // Another program holds the emulator's terminal.
    setenv("VARNOK_COM1", m_module->DevicePath().c_str(), 1);
    // An flock lock belongs to the open file description. A lock taken through this descriptor
    // therefore conflicts with one requested through a separate open, even within the same
    // process, and the test can play the other program itself.
    const int holder = open(m_module->TerminalPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    PressOpen(box, stderrText);
    // Closing the only descriptor also releases the lock, which the final OpenPort depends on.
    close(holder);
    // The message names the path given in VARNOK_COM1, although the lock was taken through
    // TerminalPath.
    const std::string busy = m_module->DevicePath() + ": device busy: in use by another program";
    EXPECT_EQ(box, "串口打开失败!\n" + busy +
                       "\n该设备正被另一个程序占用：请先关闭那个程序，再打开串口。");
    EXPECT_EQ(stderrText, "varnok-test: " + busy + "\n");
    ExpectClosed();

    // Once the other program has let go, the same button opens it.
    OpenPort();
}

TEST_F(PortFailureTest, DeviceWithoutPermissionNamesTheDialoutGroup) {
    const std::string terminal = m_module->TerminalPath();
    struct stat before {};
    // The mode is recorded first so that it can be put back after the refused open.
    ASSERT_EQ(stat(terminal.c_str(), &before), 0);
    ASSERT_EQ(chmod(terminal.c_str(), 0), 0) << std::strerror(errno);
    std::string box;
    std::string stderrText;
    bool refused = false;
    {
        // The reduced capabilities must cover both the probe and the button press, and they end
        // with this block.
        const WithoutPermissionOverride asAnyUser;
        // The probe finds out whether mode 000 is enforced for this thread at all. Only EACCES
        // counts as a refusal, so another error cannot pass for a permission problem. O_NONBLOCK
        // keeps the open from waiting for a carrier.
        const int probe = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        refused = probe < 0 && errno == EACCES;
        if (probe >= 0) {
            close(probe);
        }
        if (refused) {
            PressOpen(box, stderrText);
        }
    }
    // Done before the skip and the comparisons, so that either way out leaves the terminal usable.
    // st_mode also holds the file type, and the mask keeps only the mode bits: 020620 becomes
    // 0620.
    chmod(terminal.c_str(), before.st_mode & 07777);
    // PressOpen did not run in this case, so box and stderrText are still empty and comparing them
    // would report a false failure.
    if (!refused) {
        GTEST_SKIP() << "this process opens a device of mode 000 (root whose CAP_DAC_OVERRIDE "
                        "cannot be dropped here); OpenFailureText covers the message";
    }
    const std::string denied = m_module->DevicePath() + ": Permission denied";
    EXPECT_EQ(box, "串口打开失败!\n" + denied +
                       "\n没有读写该设备的权限：请把当前用户加入 dialout 组"
                       "（sudo usermod -aG dialout $USER），然后重新登录。");
    EXPECT_EQ(stderrText, "varnok-test: " + denied + "\n");
    ExpectClosed();
    OpenPort();
}

TEST_F(PortFailureTest, FailureBoxShowsEveryCharacterAndFitsTheScreen) {
    setenv("VARNOK_COM1", m_folder.filePath("no-such-device").toUtf8().constData(), 1);
    QString shown;
    QStringList missingGlyphs;
    QSize boxSize;
    QImage shot;
    {
        ui::MessageBoxAnswerer answerer;
        // The callback runs while the box is on screen and stores what it sees in the variables
        // declared outside this block, which outlive the answerer.
        answerer.whileOpen = [&](const ui::MessageBoxRecord&) {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Returning early still makes the test fail: shown stays empty and shot stays null,
            // and both are checked below.
            if (box == nullptr) {
                return;
            }
            shown = box->text();
            // The frame geometry includes the title bar and borders, which have to fit on the
            // screen too.
            boxSize = box->frameGeometry().size();
            for (const QLabel* label : box->findChildren<QLabel*>()) {
                const QFontMetrics metrics(label->font());
                for (const QChar c : label->text()) {
                    // The text comparison alone would pass even if the font lacked a character and
                    // the user saw a placeholder. Spaces and line breaks need no glyph.
                    if (!c.isSpace() && !metrics.inFont(c)) {
                        missingGlyphs << QString(c);
                    }
                }
            }
            // The window with the box over it, as a user sees them.
            QWidget* window = ui::qt::Widget(m_dialog->GetSafeHwnd());
            // Grabbing a widget renders that widget alone, not the windows above it, so the box is
            // grabbed separately and painted on top. Both geometries are in screen coordinates: a
            // box at (220, 200) over a window at (100, 80) is drawn at (120, 120).
            shot = window->grab().toImage();
            QPainter painter(&shot);
            painter.drawImage(box->geometry().topLeft() - window->geometry().topLeft(),
                              box->grab().toImage());
        };
        // Keeps the expected failure line out of the test output; the captured text is discarded.
        testing::internal::CaptureStderr();
        Click(id::kOpenPortButton);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(answerer.Records().size(), 1u);
    }
    EXPECT_TRUE(shown.startsWith("串口打开失败!\n")) << shown.toStdString();
    EXPECT_TRUE(missingGlyphs.isEmpty()) << missingGlyphs.join(' ').toStdString();
    const QSize screen = QGuiApplication::primaryScreen()->availableSize();
    EXPECT_LE(boxSize.width(), screen.width());
    EXPECT_LE(boxSize.height(), screen.height());
    ASSERT_FALSE(shot.isNull());
    // Saving does not create folders, so the screenshot folder must already exist or the next
    // check fails.
    const QString path = QDir(VARNOK_SCREENSHOT_DIR).filePath("open-failure.png");
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
}

TEST_F(BenchTest, PortBoxTipsShowTheMappedDevices) {
    // COM1: the environment (the emulator); COM2: the settings file; COM3: the environment over
    // the settings file; COM4: the default; COM5: a settings entry the library refuses.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    ASSERT_TRUE(QDir(config.path()).mkpath("VARNOK"));
    QFile ini(config.filePath("VARNOK/VARNOK Test.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[ports]\nCOM2=/dev/ttyACM0\nCOM3=/dev/ttyACM1\nCOM5=/dev/a,/dev/b\n");
    // Closing flushes the text to disk before the new dialog looks for it.
    ini.close();
    // This and VARNOK_COM3 must be set before the dialog is created, because its first tips are
    // checked without any press of the button.
    const ScopedVariable configHome("XDG_CONFIG_HOME", config.path().toStdString());
    const ScopedVariable com3("VARNOK_COM3", "/dev/ttyUSB7");

    // A new start, with this mapping.
    m_dialog.reset();
    // The old dialog is reset beforehand because this assignment would otherwise build the new one
    // while the old one still existed.
    m_dialog = std::make_unique<CMainDialog>();
    ASSERT_TRUE(m_dialog->Create());
    CComboBox* ports = m_dialog->GetComboBox(id::kPortCombo);
    // Items count from 0 and ports from 1, so item 3 is COM4. The defaults have the same offset:
    // COM4 gives /dev/ttyS3 and COM9 gives /dev/ttyS8.
    EXPECT_EQ(ports->GetItemToolTip(0), m_module->DevicePath());
    EXPECT_EQ(ports->GetItemToolTip(1), "/dev/ttyACM0");
    EXPECT_EQ(ports->GetItemToolTip(2), "/dev/ttyUSB7");
    EXPECT_EQ(ports->GetItemToolTip(3), "/dev/ttyS3");
    EXPECT_NE(ports->GetItemToolTip(4).find("COM5"), std::string::npos) << ports->GetItemToolTip(4);
    EXPECT_EQ(ports->GetItemToolTip(8), "/dev/ttyS8");
    // In the drop-down list, over each item.
    auto* combo = qobject_cast<QComboBox*>(ui::qt::Widget(ports->GetSafeHwnd()));
    EXPECT_EQ(combo->itemData(3, Qt::ToolTipRole).toString(), QString("/dev/ttyS3"));

    // The tips follow the mapping at every press of "打开串口".
    const ScopedVariable com2("VARNOK_COM2", "/dev/ttyUSB9");
    OpenPort();
    EXPECT_EQ(ports->GetItemToolTip(1), "/dev/ttyUSB9");
}

}  // namespace
