// The log outside the window: the log list's menu (复制, 保存日志…), the file of --log, and the
// command line that asks for it.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "command_log.h"
#include "control_ids.h"
#include "program_options.h"
#include "program_state.h"
#include "ui/qt/qt_window.h"

namespace {

using namespace std::chrono_literals;

std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + end;
    }
    return text;
}

std::string FileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("(none)");
}

class LogMenuTest : public BenchTest {
protected:
    QListWidget* List() {
        return qobject_cast<QListWidget*>(ui::qt::Widget(m_dialog->m_logList.GetSafeHwnd()));
    }

    // Opens the port and runs three commands through their buttons: fifteen lines.
    void RunCommands() {
        OpenPort();
        Click(id::kRfOpenButton);
        Click(id::kGetDeviceInfoButton);
        Click(id::kRfOffButton);
        ASSERT_EQ(LogResults(), (std::vector<std::string>{"打开模块射频 成功", "获取模块信息 成功",
                                                          "关闭射频 成功"}));
    }

    // A left click on line `row`: in this list it toggles the line's selection.
    void ClickLine(int row) {
        QListWidget* list = List();
        list->scrollToItem(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualItemRect(list->item(row)).center());
    }

    // A right click on the list, where the mouse gives it: a press and release of the right
    // button over the list's area, which brings the context menu.
    void RightClickList() {
        QWidget* viewport = List()->viewport();
        const QPoint at = viewport->rect().center();
        QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, at);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &menu);
        QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, at);
    }

    // The menu's answer: `choice` is chosen; returns what the menu offered.
    std::vector<ui::MenuItemRecord> ChooseFromMenu(int choice) {
        const ui::PopupMenuAnswerer answerer(static_cast<UINT_PTR>(choice));
        RightClickList();
        EXPECT_EQ(answerer.Records().size(), 1u);
        return answerer.Records().empty() ? std::vector<ui::MenuItemRecord>{}
                                          : answerer.Records()[0].items;
    }
};

TEST_F(LogMenuTest, MenuOffersCopyAndSaveOnlyWithLinesToGive) {
    auto items = ChooseFromMenu(0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, "复制");
    EXPECT_EQ(items[1].text, "保存日志…");
    EXPECT_TRUE(items[0].grayed);
    EXPECT_TRUE(items[1].grayed);

    // Nothing in the list: choosing "复制" (were it possible) leaves the clipboard alone.
    QGuiApplication::clipboard()->setText("before");
    ChooseFromMenu(id::kCopyLogCommand);
    m_dialog->OnCopyLog();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("before"));

    RunCommands();
    items = ChooseFromMenu(0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[0].grayed);
    EXPECT_FALSE(items[1].grayed);
    EXPECT_EQ(items[0].id, UINT_PTR{id::kCopyLogCommand});
    EXPECT_EQ(items[1].id, UINT_PTR{id::kSaveLogCommand});
}

TEST_F(LogMenuTest, CopyGivesTheSelectedLinesElseAll) {
    RunCommands();
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 15u);

    // No selection: all fifteen, joined by line breaks, none after the last.
    ChooseFromMenu(id::kCopyLogCommand);
    std::string all = Joined(lines, "\n");
    all.pop_back();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), all);

    // Lines picked out of order come in list order; the right click itself selects nothing.
    ClickLine(8);
    ClickLine(3);
    ClickLine(13);
    ChooseFromMenu(id::kCopyLogCommand);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              lines[3] + "\n" + lines[8] + "\n" + lines[13]);
    EXPECT_EQ(m_dialog->m_logList.GetSelCount(), 3);

    ClickLine(8);
    ClickLine(13);
    ChooseFromMenu(id::kCopyLogCommand);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), lines[3]);

    // Copying changed nothing of the list.
    EXPECT_EQ(LogLines(), lines);
    EXPECT_EQ(LogLineCount, 15);
}

TEST_F(LogMenuTest, SaveWritesEveryLineOfTheList) {
    RunCommands();
    ClickLine(1);  // a selection does not narrow what is saved
    const QString path = m_folder.filePath("bench.txt");
    {
        const ui::FileDialogAnswerer files(path.toStdString());
        const ui::MessageBoxAnswerer boxes;
        ChooseFromMenu(id::kSaveLogCommand);
        ASSERT_EQ(files.Records().size(), 1u);
        const ui::FileDialogRecord& asked = files.Records()[0];
        EXPECT_FALSE(asked.open);
        EXPECT_EQ(asked.fileName, "varnok-log-2024-05-01.txt");
        EXPECT_EQ(asked.filter, "文本文件 (*.txt)");
        EXPECT_EQ(asked.defaultExt, "txt");
        EXPECT_EQ(asked.owner, m_dialog.get());
        EXPECT_TRUE(boxes.Records().empty());
    }
    EXPECT_EQ(FileText(path), Joined(LogLines(), "\n"));

    // A name without an extension gets .txt; an existing file is replaced.
    {
        const ui::FileDialogAnswerer files(m_folder.filePath("bench").toStdString());
        Click(id::kRfOpenButton);
        ChooseFromMenu(id::kSaveLogCommand);
    }
    EXPECT_EQ(LogLines().size(), 20u);
    EXPECT_EQ(FileText(path), Joined(LogLines(), "\n"));

    // Cancel writes nothing.
    {
        const ui::FileDialogAnswerer files("");
        ChooseFromMenu(id::kSaveLogCommand);
    }
    EXPECT_EQ(QDir(m_folder.path()).entryList({"*.txt"}, QDir::Files), QStringList{"bench.txt"});
}

TEST_F(LogMenuTest, FileThatCannotBeWrittenIsReported) {
    RunCommands();
    const std::string badPath = m_folder.filePath("no-such-folder/log.txt").toStdString();
    const ui::FileDialogAnswerer files(badPath);
    const ui::MessageBoxAnswerer boxes;
    ChooseFromMenu(id::kSaveLogCommand);
    ASSERT_EQ(boxes.Records().size(), 1u);
    const std::string& text = boxes.Records()[0].text;
    EXPECT_EQ(text.rfind("日志保存失败!\n" + badPath + ": ", 0), 0u) << text;
    EXPECT_GT(text.size(), ("日志保存失败!\n" + badPath + ": ").size()) << "no reason given";
    EXPECT_FALSE(QFile::exists(QString::fromStdString(badPath)));
    EXPECT_EQ(LogLines().size(), 15u);  // the log itself is untouched
}

TEST(SaveLogLines, ReplacesOnlyWhenEverythingIsWritten) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath("log.txt").toStdString();
    std::string error;
    ASSERT_TRUE(SaveLogLines(path, {"第一行", "", "last"}, error)) << error;
    EXPECT_EQ(FileText(QString::fromStdString(path)), "第一行\n\nlast\n");
    ASSERT_TRUE(SaveLogLines(path, {}, error)) << error;
    EXPECT_EQ(FileText(QString::fromStdString(path)), "");

    // A folder in the way: nothing is written, and the reason names the path.
    const std::string folderPath = folder.path().toStdString();
    EXPECT_FALSE(SaveLogLines(folderPath, {"x"}, error));
    EXPECT_EQ(error.rfind(folderPath + ": ", 0), 0u) << error;
    EXPECT_EQ(DefaultLogFileName(0).size(), std::string("varnok-log-1970-01-01.txt").size());
}

TEST_F(LogMenuTest, ScreenshotOfTheMenuOverTheLog) {
    RunCommands();
    QImage shot;
    QStringList offered;
    {
        ui::PopupMenuAnswerer answerer(0, 100ms);
        answerer.whileOpen = [&](const ui::PopupMenuRecord&) {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) {
                return;
            }
            for (QAction* action : menu->actions()) {
                if (action->isVisible() && menu->actionGeometry(action).isValid()) {
                    offered << action->text();
                }
            }
            QWidget* window = ui::qt::Widget(m_dialog->GetSafeHwnd());
            shot = window->grab().toImage();
            QPainter painter(&shot);
            painter.drawImage(menu->geometry().topLeft() - window->geometry().topLeft(),
                              menu->grab().toImage());
        };
        RightClickList();
    }
    EXPECT_EQ(offered, (QStringList{"复制", "保存日志…"}));
    ASSERT_FALSE(shot.isNull());
    const QString path = QDir(VARNOK_SCREENSHOT_DIR).filePath("log-menu.png");
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
}

// ---- --log FILE ---------------------------------------------------------------------------------

TEST_F(BenchTest, LogFileGetsEveryRecordAsTheListDoes) {
    const QString path = m_folder.filePath("run.log");
    {
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier run\n");
    }
    LogFile file;
    std::string error;
    ASSERT_TRUE(file.Open(path.toStdString(), error)) << error;
    SetLogFile(&file);

    OpenPort();
    Click(id::kRfOpenButton);
    // Written when the record is: the file holds it before the next command.
    EXPECT_EQ(FileText(path), "an earlier run\n" + Joined(LogLines(), "\n"));
    Click(id::kGetDeviceInfoButton);
    const std::vector<std::string> twoRecords = LogLines();
    EXPECT_EQ(FileText(path), "an earlier run\n" + Joined(twoRecords, "\n"));

    // Past the list's hundred lines the list starts afresh; the file keeps everything.
    std::vector<std::string> everything = twoRecords;
    for (int record = 3; record <= 22; ++record) {
        m_dialog->LogCommand("打开模块射频 ", 0);
        const std::vector<std::string> lines = LogLines();
        everything.insert(everything.end(), lines.end() - 5, lines.end());
    }
    EXPECT_EQ(m_dialog->m_logList.GetCount(), 5);
    EXPECT_EQ(FileText(path), "an earlier run\n" + Joined(everything, "\n"));
    SetLogFile(nullptr);

    // With the port closed nothing is logged, in the list or the file.
    m_dialog->OnClosePort();
    m_dialog->LogCommand("打开模块射频 ", 0);
    EXPECT_EQ(FileText(path), "an earlier run\n" + Joined(everything, "\n"));
}

TEST_F(BenchTest, LogFileThatRefusesARecordIsReportedAndTheListGoesOn) {
    LogFile full;
    std::string error;
    ASSERT_TRUE(full.Open("/dev/full", error)) << error;
    SetLogFile(&full);
    OpenPort();
    testing::internal::CaptureStderr();
    Click(id::kRfOpenButton);
    const std::string said = testing::internal::GetCapturedStderr();
    SetLogFile(nullptr);
    // (Qt's platform plugin may add lines of its own.)
    EXPECT_NE(said.find("varnok-test: log file: /dev/full: No space left on device\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(LogResults(), std::vector<std::string>{"打开模块射频 成功"});
}

TEST(LogFile, OpenAndAppend) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string error;
    LogFile file;
    EXPECT_FALSE(file.Append({"x"}, error));  // not open
    EXPECT_FALSE(error.empty());

    const std::string missing = folder.filePath("no-such-folder/run.log").toStdString();
    EXPECT_FALSE(file.Open(missing, error));
    EXPECT_EQ(error, missing + ": No such file or directory");
    EXPECT_FALSE(file.Open(folder.path().toStdString(), error));  // a folder
    EXPECT_EQ(error, folder.path().toStdString() + ": Is a directory");

    const std::string path = folder.filePath("run.log").toStdString();
    ASSERT_TRUE(file.Open(path, error)) << error;
    ASSERT_TRUE(file.Append({"=====", "24-05-01  03:12:45    设置LED状态 成功"}, error)) << error;
    ASSERT_TRUE(file.Append({}, error)) << error;
    ASSERT_TRUE(file.Append({""}, error)) << error;
    EXPECT_EQ(FileText(QString::fromStdString(path)),
              "=====\n24-05-01  03:12:45    设置LED状态 成功\n\n");
}

TEST(ProgramOptionsTest, CommandLines) {
    const struct {
        std::vector<std::string> arguments;
        bool ok;
        std::string screenshot;
        std::string log;
        bool help;
        std::string message;
    } cases[] = {
        {{"varnok-test"}, true, "", "", false, ""},
        {{"varnok-test", "--log", "run.log"}, true, "", "run.log", false, ""},
        {{"varnok-test", "--log=/tmp/a b.log"}, true, "", "/tmp/a b.log", false, ""},
        {{"varnok-test", "--screenshot", "w.png", "--log", "r.log"},
         true,
         "w.png",
         "r.log",
         false,
         ""},
        {{"varnok-test", "--screenshot", "w.png"}, true, "w.png", "", false, ""},
        {{"varnok-test", "-h"}, true, "", "", true, ""},
        {{"varnok-test", "--help"}, true, "", "", true, ""},
        {{"varnok-test", "--log"}, false, "", "", false, "Missing value after '--log'"},
        {{"varnok-test", "--log="}, false, "", "", false, "--log needs a file name"},
        {{"varnok-test", "--screenshot="}, false, "", "", false, "--screenshot needs a file name"},
        {{"varnok-test", "--logs", "x"}, false, "", "", false, "Unknown option 'logs'"},
        {{"varnok-test", "run.log"}, false, "", "", false, "unexpected argument: run.log"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments) {
            shown += (shown.empty() ? "" : " ") + argument;
        }
        ProgramOptions options;
        options.logPath = "unchanged";
        std::string message;
        EXPECT_EQ(ParseProgramOptions(c.arguments, options, message), c.ok) << shown;
        if (c.ok) {
            EXPECT_EQ(options.screenshotPath, c.screenshot) << shown;
            EXPECT_EQ(options.logPath, c.log) << shown;
            EXPECT_EQ(options.help, c.help) << shown;
        } else {
            EXPECT_EQ(message, c.message) << shown;
            EXPECT_EQ(options.logPath, "unchanged") << shown;
        }
    }
    const std::string help = ProgramOptionsHelp();
    EXPECT_NE(help.find("--log <file>"), std::string::npos) << help;
    EXPECT_NE(help.find("--screenshot <file>"), std::string::npos) << help;
}

// The program itself: a log file it cannot open ends it with status 2 before the window system
// starts, with or without a display (a window would wait for a person, and the run would not
// end).
TEST(ProgramRun, UnopenableLogFileEndsWithStatusTwo) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct {
        QStringList arguments;
        int status;
        QString said;
    } cases[] = {
        {{"--log", folder.filePath("no-such-folder/run.log")},
         2,
         "varnok-test: cannot open the log file " + folder.filePath("no-such-folder/run.log") +
             ": No such file or directory\n"},
        {{"--log", folder.path()},
         2,
         "varnok-test: cannot open the log file " + folder.path() + ": Is a directory\n"},
        {{"--verbose"}, 2, "varnok-test: Unknown option 'verbose' (see --help)\n"},
        {{"--help"}, 0, ""},
    };
    for (const auto& c : cases) {
        QProcess program;
        // No window system at all: a bad option, a log file that cannot be opened and --help are
        // answered before the program would need one.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        program.setProcessEnvironment(environment);
        program.start(VARNOK_TEST_PROGRAM, c.arguments);
        ASSERT_TRUE(program.waitForFinished(30000)) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.status) << c.arguments.join(' ').toStdString();
        // Qt may add lines of its own about the platform; ours is there whole.
        const QString errorOutput = QString::fromUtf8(program.readAllStandardError());
        if (!c.said.isEmpty()) {
            EXPECT_TRUE(errorOutput.contains(c.said)) << errorOutput.toStdString();
        } else {
            EXPECT_TRUE(program.readAllStandardOutput().contains("--log <file>"));
        }
        EXPECT_FALSE(QFile::exists(folder.filePath("no-such-folder")));
    }

    QProcess version;
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    bare.remove("DISPLAY");
    bare.remove("WAYLAND_DISPLAY");
    bare.remove("QT_QPA_PLATFORM");
    version.setProcessEnvironment(bare);
    version.start(VARNOK_TEST_PROGRAM, {"--version"});
    ASSERT_TRUE(version.waitForFinished(30000));
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(version.readAllStandardOutput()),
              QString::fromStdString(ProgramVersionText() + "\n"));
    EXPECT_TRUE(QString::fromStdString(ProgramVersionText()).startsWith("varnok-test 1."));
}

}  // namespace
