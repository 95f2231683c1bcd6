/*
 * Connects the program and the emulator for one test, then works the dialog through its Qt widgets
 * and reads back what it shows, logs and sends. SetUp starts the emulator first, because its
 * device path must be in VARNOK_COM1 before a port is opened; TearDown undoes this in reverse.
 * Input goes from a control id through GetDlgItem to the widget behind it. Results come from the
 * control texts, the log list and the frames the emulator received. The program state and the log
 * clock are global, so both are set anew for each test.
 */
#include "bench_fixture.h"
#include "ui/qt/qt_window.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "command_log.h"
#include "control_ids.h"
#include "program_state.h"

namespace {

// Has the signature of std::time, including the optional out pointer, so that it can stand in as
// the log's clock. Building the moment from local time makes the stamp the same in every time
// zone.
std::time_t FixedClock(std::time_t* out) {
    std::tm local{};
    // The tm fields count years from 1900 and months from 0, so 4 is May.
    local.tm_year = 2024 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 1;
    local.tm_hour = 15;
    local.tm_min = 12;
    local.tm_sec = 45;
    // Negative lets mktime work out whether daylight saving applies; a fixed value could shift the
    // hour in some zones.
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    if (out != nullptr) {
        *out = when;
    }
    return when;
}

}  // namespace

// Must agree with FixedClock. The hour is on a 12-hour scale, so 15:12:45 appears as 03:12:45.
// LogResults also relies on the length, 18 characters.
const char* const kFixedStamp = "24-05-01  03:12:45";

// Groups are split at white space and read as base 16. Empty text gives no bytes, a group that
// does not start as a number makes std::stoul throw, and a value above FF keeps its low byte only.
Bytes ParseHex(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    std::string group;
    while (in >> group) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(group, nullptr, 16)));
    }
    return bytes;
}

void BenchTest::SetUp() {
    ResetProgramState();
    SetLogClock(FixedClock);
    // A failed ASSERT leaves SetUp early and gtest still runs TearDown, which therefore has to
    // cope with a dialog that was never made.
    ASSERT_TRUE(m_folder.isValid());

    varnok::sim::ServerOptions options;
    options.link_path = m_folder.filePath("com1").toStdString();
    m_module = std::make_unique<varnok::sim::PtyServer>(options);
    std::string error;
    ASSERT_TRUE(m_module->Start(&error)) << error;
    setenv("VARNOK_COM1", m_module->DevicePath().c_str(), 1);

    m_dialog = std::make_unique<CMainDialog>();
    ASSERT_TRUE(m_dialog->Create());
}

void BenchTest::TearDown() {
    // The port is closed while the emulator still holds the other end, and the dialog goes before
    // the emulator for the same reason.
    if (m_dialog != nullptr && PortOpen == 1) {
        m_dialog->OnClosePort();
    }
    m_dialog.reset();
    m_module.reset();
    unsetenv("VARNOK_COM1");
    SetLogClock(nullptr);
}

void BenchTest::OpenPort() {
    // Has to exist before the click, because the message box opens while the click is being
    // handled and needs its answer there.
    const ui::MessageBoxAnswerer answerer;
    Click(id::kOpenPortButton);
    ASSERT_EQ(answerer.Records().size(), 1u);
    ASSERT_EQ(answerer.Records()[0].text, "串口打开成功!");
    ASSERT_EQ(PortOpen, 1);
    // Forgets any frames from the opening, so that TakeFrames starts with those the test itself
    // causes.
    m_module->ClearReceivedFrames();
}

void BenchTest::Click(int id) {
    QWidget* widget = ui::qt::Widget(m_dialog->GetDlgItem(id)->GetSafeHwnd());
    ASSERT_NE(widget, nullptr) << "no control " << id;
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void BenchTest::ChooseItem(int id, int index) {
    auto* combo = qobject_cast<QComboBox*>(ui::qt::Widget(m_dialog->GetDlgItem(id)->GetSafeHwnd()));
    ASSERT_NE(combo, nullptr) << "no combo box " << id;
    ASSERT_TRUE(index >= 0 && index < combo->count());
    // The arrow keys, as a user moves through a closed drop-down list.
    combo->setFocus();
    // Each key press moves one item, so going from 0 to 3 passes through 1 and 2. If the item is
    // already selected no key is sent and no change is reported.
    while (combo->currentIndex() != index) {
        const int before = combo->currentIndex();
        QTest::keyClick(combo, before < index ? Qt::Key_Down : Qt::Key_Up);
        // Ends the loop when a key press has no effect; otherwise it would never finish.
        ASSERT_NE(combo->currentIndex(), before) << "combo box " << id << " did not move";
    }
}

void BenchTest::TypeText(int id, const std::string& text) {
    QWidget* widget = ui::qt::Widget(m_dialog->GetDlgItem(id)->GetSafeHwnd());
    // qobject_cast gives null for a null widget or another type, so a wrong id falls through both
    // branches to FAIL.
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setText(QString::fromStdString(text));
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
        box->setPlainText(QString::fromStdString(text));
    } else {
        FAIL() << "no edit " << id;
    }
}

void BenchTest::Pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents returns once nothing is pending, so the short sleep keeps the loop from
        // using a full core.
        QTest::qSleep(1);
    }
}

bool BenchTest::PumpUntil(const std::function<bool()>& done, int maxMs) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the time limit, so one that already holds succeeds even with
    // maxMs 0.
    while (!done()) {
        if (timer.elapsed() >= maxMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(1);
    }
    return true;
}

std::string BenchTest::Text(int id) {
    return m_dialog->GetDlgItem(id)->GetWindowText();
}

std::vector<std::string> BenchTest::LogLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < m_dialog->m_logList.GetCount(); ++i) {
        lines.push_back(m_dialog->m_logList.GetText(i));
    }
    return lines;
}

std::vector<std::string> BenchTest::LogResults() {
    // Stamp, four blanks, then the caption and the word.
    const std::size_t textStart = std::string(kFixedStamp).size() + 4;
    std::vector<std::string> results;
    const std::vector<std::string> lines = LogLines();
    // A record takes five lines: separator, TX, RX, result, separator. The results are therefore
    // at 3, 8, 13 and so on, provided the log holds nothing but whole records.
    for (std::size_t line = 3; line < lines.size(); line += 5) {
        // Cuts 18 + 4 = 22 characters. The min keeps substr from throwing on a shorter line, which
        // then gives an empty result and fails in the comparison.
        results.push_back(lines[line].substr(std::min(textStart, lines[line].size())));
    }
    return results;
}

std::vector<Bytes> BenchTest::TakeFrames() {
    std::vector<Bytes> frames;
    for (const auto& frame : m_module->ReceivedFrames()) {
        frames.push_back(frame.bytes);
    }
    m_module->ClearReceivedFrames();
    return frames;
}
