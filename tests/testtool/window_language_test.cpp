// The window's language: English on an English desktop, the Chinese texts otherwise and by
// default; every text, message box and menu of the English window is English, the command log
// stays as it is, and the texts of both languages fit their controls.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "control_ids.h"
#include "program_state.h"
#include "serial_connection.h"
#include "settings.h"
#include "ui/qt/qt_window.h"

namespace {

// The first range holds the ideographs and their punctuation, the second the full-width forms,
// such as "（" (U+FF08) and "！" (U+FF01). The ellipsis in "Save log…" is U+2026 and lies outside
// both, so it may stand in English text.
bool HasChinese(const QString& text) {
    for (const QChar c : text) {
        if ((c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) ||
            (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF)) {
            return true;
        }
    }
    return false;
}

// Every text the window shows outside its edits and its log: labels, buttons, check boxes, group
// boxes, combo box items and the title, each with what it is.
std::vector<std::pair<std::string, QString>> ShownTexts(QWidget* window) {
    // findChildren searches the whole tree below the window, so controls nested inside other
    // widgets are gathered too.
    std::vector<std::pair<std::string, QString>> texts{{"title", window->windowTitle()}};
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        // A label with a pixmap shows a picture and has no text to translate.
        if (label->pixmap().isNull()) {
            texts.push_back({"label", label->text()});
        }
    }
    // The base class takes in push buttons and check boxes alike.
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        texts.push_back({"button", button->text()});
    }
    for (const QGroupBox* group : window->findChildren<QGroupBox*>()) {
        texts.push_back({"group box", group->title()});
    }
    for (const QComboBox* combo : window->findChildren<QComboBox*>()) {
        // All entries are taken, not just the selected one, so an untranslated item further down
        // the list is found as well.
        for (int i = 0; i < combo->count(); ++i) {
            texts.push_back({"combo box item", combo->itemText(i)});
        }
    }
    return texts;
}

// What of the window's texts does not fit its control, one line each; empty when all fit.
// A label wraps at word breaks (Chinese between any two characters) within its rectangle; a push
// button needs its text and the style's margins; a check box its box, the gap and its text; a
// group box's title runs from 7 pixels in; a combo box's items are shown in its text field.
std::vector<std::string> Overflows(QWidget* window) {
    std::vector<std::string> found;
    const auto report = [&found](const QWidget* widget, const QString& text, int need, int have) {
        found.push_back("'" + text.toStdString() + "' needs " + std::to_string(need) +
                        " pixels, has " + std::to_string(have) + " (" +
                        widget->metaObject()->className() + ")");
    };
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->pixmap().isNull() || label->text().isEmpty()) {
            continue;
        }
        // The rectangle has the label's width but a height of 10000, so the text wraps as it would
        // in the label while its height stays free to grow. The result is the room the wrapped
        // text really takes.
        const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 10000),
                                                               Qt::TextWordWrap, label->text());
        // Wrapping cannot break a single long word, so the measured width can still exceed the
        // label's. Width is tested first, and a label gives at most one line in the result.
        if (needed.width() > label->width()) {
            report(label, label->text(), needed.width(), label->width());
        } else if (needed.height() > label->height()) {
            // The added word marks the pixel counts as heights, since report() itself prints bare
            // numbers.
            report(label, label->text() + "' (height", needed.height(), label->height());
        }
    }
    for (const QPushButton* button : window->findChildren<QPushButton*>()) {
        // A dialog owned by the window is also its child in Qt's tree. Its buttons belong to
        // another top-level window and are left out here.
        if (button->window() != window) {
            continue;
        }
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        // The '&' marks the shortcut letter and is not drawn as a character, so it must not count
        // towards the width. The style's margin is needed on both sides of the text.
        const int need =
            button->fontMetrics().horizontalAdvance(QString(button->text()).remove('&')) +
            2 * margin;
        if (need > button->width()) {
            report(button, button->text(), need, button->width());
        }
    }
    for (const QCheckBox* box : window->findChildren<QCheckBox*>()) {
        const QStyle* style = box->style();
        const int need = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                         style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box) +
                         box->fontMetrics().horizontalAdvance(box->text());
        if (need > box->width()) {
            report(box, box->text(), need, box->width());
        }
    }
    for (const QGroupBox* group : window->findChildren<QGroupBox*>()) {
        // A title 60 pixels wide, for example, needs 7 + 2 + 60 + 2 = 71 pixels.
        const int need = 7 + 2 + group->fontMetrics().horizontalAdvance(group->title()) + 2;
        if (need > group->width()) {
            report(group, group->title(), need, group->width());
        }
    }
    for (const QComboBox* combo : window->findChildren<QComboBox*>()) {
        // lineEdit() is null for a combo box that is not editable, so this function needs every
        // combo box in the window to be editable.
        const QLineEdit* field = combo->lineEdit();
        // The field's text starts 2 pixels in and keeps 2 free at its end.
        const int have = field->width() - 4;
        // The longest entry decides whether the field is wide enough, and it need not be the
        // selected one, so each entry is measured and reported by itself.
        for (int i = 0; i < combo->count(); ++i) {
            const int need = field->fontMetrics().horizontalAdvance(combo->itemText(i));
            if (need > have) {
                report(combo, combo->itemText(i), need, have);
            }
        }
    }
    return found;
}

// The English window: the translation is in use before the dialog is made.
class EnglishBenchTest : public BenchTest {
protected:
    void SetUp() override {
        // This has to come before the base SetUp, which makes the dialog: a window keeps the texts
        // of the language it was made in, as BackToChineseForTheNextWindow shows.
        ASSERT_TRUE(ui::SetWindowLanguage(ui::Language::English));
        BenchTest::SetUp();
    }
    void TearDown() override {
        BenchTest::TearDown();
        // The language is state of the whole process. Without this step a later BenchTest, such as
        // TheDefaultWindowShowsTheChineseTexts, would start in English.
        ui::SetWindowLanguage(ui::Language::Chinese);
    }
};

// The four values are passed as arguments instead of being read from the environment, so the
// result does not depend on the desktop the tests run on. The locale is settled first and LANGUAGE
// is weighed after it: "en" alone gives Chinese, because with no locale set it is ignored just as
// under C.
TEST(WindowLanguage, EnglishOnlyWhenTheDesktopSpeaksIt) {
    const struct {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
        ui::Language expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, ui::Language::Chinese},  // nothing set
        {nullptr, nullptr, "en_US.UTF-8", nullptr, ui::Language::English},
        {nullptr, nullptr, "en_GB", nullptr, ui::Language::English},
        {nullptr, nullptr, "en", nullptr, ui::Language::English},
        {nullptr, nullptr, "en@quot", nullptr, ui::Language::English},
        {nullptr, nullptr, "zh_CN.UTF-8", nullptr, ui::Language::Chinese},
        {nullptr, nullptr, "de_DE.UTF-8", nullptr, ui::Language::Chinese},
        {nullptr, nullptr, "C.UTF-8", nullptr, ui::Language::Chinese},
        {nullptr, nullptr, "POSIX", nullptr, ui::Language::Chinese},
        {nullptr, nullptr, "eng_XX", nullptr, ui::Language::Chinese},  // not the code "en"
        // LC_ALL, then LC_MESSAGES, then LANG; an empty variable counts as unset.
        {"de_DE.UTF-8", "en_US.UTF-8", "en_US.UTF-8", nullptr, ui::Language::Chinese},
        {"C", nullptr, "en_US.UTF-8", nullptr, ui::Language::Chinese},
        {nullptr, "en_US.UTF-8", "zh_CN.UTF-8", nullptr, ui::Language::English},
        {"", "", "en_US.UTF-8", nullptr, ui::Language::English},
        // LANGUAGE's first entry comes first, unless the locale is C.
        {nullptr, nullptr, "zh_CN.UTF-8", "en_US:en", ui::Language::English},
        {nullptr, nullptr, "en_US.UTF-8", "zh_CN:en", ui::Language::Chinese},
        {nullptr, nullptr, "en_US.UTF-8", "de:en", ui::Language::Chinese},
        {nullptr, nullptr, "C.UTF-8", "en", ui::Language::Chinese},
        {nullptr, nullptr, nullptr, "en", ui::Language::Chinese},
        {nullptr, nullptr, "de_DE.UTF-8", "", ui::Language::Chinese},
    };
    for (const auto& c : cases) {
        // Building a std::string from a null pointer is undefined, so null gets its own word. An
        // unset variable and an empty one, printed as '', also stay apart in the failure message.
        const auto shown = [](const char* value) {
            return value == nullptr ? std::string("(unset)") : "'" + std::string(value) + "'";
        };
        EXPECT_EQ(ui::LanguageOfLocale(c.lcAll, c.lcMessages, c.lang, c.language), c.expected)
            << "LC_ALL " << shown(c.lcAll) << " LC_MESSAGES " << shown(c.lcMessages) << " LANG "
            << shown(c.lang) << " LANGUAGE " << shown(c.language);
    }
}

TEST(WindowLanguage, FormatTextPutsTheArgumentsInPlace) {
    // A placeholder may occur more than once: %2 stands twice, and COM3 goes into both places.
    EXPECT_EQ(ui::FormatText("%1 的 %2（如 %2=x）", {"a", "COM3"}), "a 的 COM3（如 COM3=x）");
    // A doubled percent sign gives a single one. There is no third argument, so %3 gives nothing
    // and the blank before it remains at the end.
    EXPECT_EQ(ui::FormatText("100%% %1 %3", {"x"}), "100% x ");
    EXPECT_EQ(ui::FormatText("%1", {"%2"}), "%2");  // arguments are not read again
}

TEST_F(BenchTest, TheDefaultWindowShowsTheChineseTexts) {
    // No language is set in this test: it checks what the program uses when nobody has chosen.
    EXPECT_EQ(ui::WindowLanguage(), ui::Language::Chinese);
    QWidget* window = ui::qt::Widget(m_dialog->GetSafeHwnd());
    EXPECT_EQ(Text(id::kOpenPortButton), "打开串口");
    EXPECT_EQ(Text(id::kTypeACheck), "TypeA卡");
    EXPECT_EQ(m_dialog->GetComboBox(id::kSectorCombo)->GetLBText(15), "扇区15");
    EXPECT_EQ(m_dialog->GetComboBox(id::kSlotCombo)->GetLBText(0), "10H（SAM1）");
    bool sawGroup = false;
    for (const QGroupBox* group : window->findChildren<QGroupBox*>()) {
        sawGroup = sawGroup || group->title() == "APUD指令操作";
    }
    EXPECT_TRUE(sawGroup);
    // A spot check with two English phrases from the translation. It cannot look for Latin letters
    // in general, as Chinese texts such as "TypeA卡" contain them.
    for (const auto& [what, text] : ShownTexts(window)) {
        EXPECT_FALSE(text.contains("Open port") || text.contains("Module")) << what;
    }
    for (const std::string& overflow : Overflows(window)) {
        ADD_FAILURE() << "does not fit: " << overflow;
    }
}

TEST_F(EnglishBenchTest, EveryTextOfTheWindowIsEnglishAndFits) {
    EXPECT_EQ(ui::WindowLanguage(), ui::Language::English);
    QWidget* window = ui::qt::Widget(m_dialog->GetSafeHwnd());
    // The sweep proves only that no Chinese is left. The table further down pins the wording of
    // some controls, so a wrong but English text is caught there.
    for (const auto& [what, text] : ShownTexts(window)) {
        EXPECT_FALSE(HasChinese(text)) << what << " '" << text.toStdString() << "'";
    }
    EXPECT_EQ(window->windowTitle(), "VARNOK Test V1.00");
    const struct {
        int id;
        std::string text;
    } controls[] = {
        {id::kOpenPortButton, "Open port"},      {id::kGetDeviceInfoButton, "Module version"},
        {id::kAuthenticateButton, "Verify key"}, {id::kTypeACheck, "Type A"},
        {id::kSlotCombo, "10H (SAM1)"},          {id::kKeyTypeCombo, "Key A"},
    };
    for (const auto& c : controls) {
        // For the two combo boxes the expected text is the entry shown when the window opens, so a
        // different initial choice fails here too.
        EXPECT_EQ(Text(c.id), c.text) << c.id;
    }
    for (const std::string& overflow : Overflows(window)) {
        ADD_FAILURE() << "does not fit: " << overflow;
    }
}

TEST_F(EnglishBenchTest, MessageBoxesMenusAndStatusAreEnglishTheLogIsNot) {
    {
        // The answerer records the box and replies to it, so the click returns without a user. The
        // block ends its life before the next one is made.
        const ui::MessageBoxAnswerer answerer;
        Click(id::kOpenPortButton);
        ASSERT_EQ(answerer.Records().size(), 1u);
        EXPECT_EQ(answerer.Records()[0].text, "串口打开成功!");  // as the program gave it
        // The record holds both texts: the one the program passed in and the one displayed after
        // translation. Translation therefore happens on the way to the screen, and the calling
        // code keeps its Chinese text.
        EXPECT_EQ(answerer.Records()[0].shown, "Port opened!");
        EXPECT_EQ(answerer.Records()[0].caption, "VARNOK Test");
    }
    // Fatal, since the commands that follow need the open port.
    ASSERT_EQ(PortOpen, 1);

    // A command's record keeps its Chinese caption and result word: tools read the log.
    Click(id::kRfOpenButton);
    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(LogResults().empty());
    EXPECT_EQ(LogResults().back(), "打开模块射频 成功");

    // The status box and the activation box.
    Click(id::kActivateMifareButton);
    // The result of an activation may arrive after the click has returned, so the event loop is
    // run until the status box has text, for at most 5 seconds.
    EXPECT_TRUE(PumpUntil([this] { return !Text(id::kStatusEdit).empty(); }, 5000));
    EXPECT_EQ(Text(id::kStatusEdit), "Activated");
    // With the card taken away the same button has to lead to the failure text.
    ASSERT_TRUE(m_module->RemoveCard().has_value());
    Click(id::kActivateMifareButton);
    // The wait is for the exact final text, not for any text, because the box may pass through
    // other contents before the search gives up.
    EXPECT_TRUE(PumpUntil([this] { return Text(id::kActivateEdit) == "Activation failed"; }, 5000))
        << Text(id::kActivateEdit);

    // The framework's own box for a number that is none.
    {
        const ui::MessageBoxAnswerer answerer;
        TypeText(id::kBeepTimeEdit, "ten");
        Click(id::kSetBeepButton);
        ASSERT_EQ(answerer.Records().size(), 1u);
        EXPECT_EQ(answerer.Records()[0].shown, "Enter a whole number.");
    }

    // The log list's menu.
    {
        const ui::PopupMenuAnswerer menus(0);
        // The handler is called directly with the log list as the window clicked, so no mouse
        // event has to be simulated.
        m_dialog->OnContextMenu(m_dialog->GetDlgItem(id::kLogList), CPoint{10, 10});
        ASSERT_EQ(menus.Records().size(), 1u);
        // The size is settled before the entries are indexed.
        ASSERT_EQ(menus.Records()[0].items.size(), 2u);
        EXPECT_EQ(menus.Records()[0].items[0].shown, "Copy");
        EXPECT_EQ(menus.Records()[0].items[1].shown, "Save log…");
    }

    // The save dialog, and its failure.
    {
        // The chosen path lies in a folder that does not exist, so the file cannot be created and
        // saving must fail. Both answerers stand ready before OnSaveLog, since that one call
        // brings up the file dialog and then the failure box.
        const ui::FileDialogAnswerer files(
            m_folder.filePath("no-such-folder/log.txt").toStdString());
        const ui::MessageBoxAnswerer answerer;
        m_dialog->OnSaveLog();
        ASSERT_EQ(files.Records().size(), 1u);
        EXPECT_EQ(files.Records()[0].title, "Save As");
        EXPECT_EQ(files.Records()[0].filter, "Text files (*.txt)");
        ASSERT_EQ(answerer.Records().size(), 1u);
        // rfind with position 0 finds the text only at the very start. What follows the line break
        // is left open.
        EXPECT_EQ(answerer.Records()[0].shown.rfind("The log could not be saved!\n", 0), 0u)
            << answerer.Records()[0].shown;
    }
}

TEST_F(EnglishBenchTest, AFailedOpenSaysWhyInEnglish) {
    // The variable names the device used for COM1 and has to be set before the click that opens
    // the port. Nothing exists at that path, so the open fails with the system's "No such file or
    // directory".
    setenv("VARNOK_COM1", m_folder.filePath("no-such-device").toStdString().c_str(), 1);
    const ui::MessageBoxAnswerer answerer;
    Click(id::kOpenPortButton);
    ASSERT_EQ(answerer.Records().size(), 1u);
    const std::string device = m_folder.filePath("no-such-device").toStdString();
    // The whole message is compared, with two paths filled in: the device and the settings file.
    // The latter comes from SettingsFilePath(), so the expectation follows the configuration
    // folder in force.
    EXPECT_EQ(answerer.Records()[0].shown,
              "The port could not be opened!\n" + device +
                  ": No such file or directory\nName the device of COM1 in the [ports] section "
                  "of the settings file " +
                  SettingsFilePath() +
                  " (for instance COM1=/dev/ttyUSB0), or set the environment variable "
                  "VARNOK_COM1.");
    EXPECT_NE(PortOpen, 1);
}

TEST_F(EnglishBenchTest, TheAboutBoxAndTheSystemMenuAreEnglish) {
    CMenu* systemMenu = m_dialog->GetSystemMenu(FALSE);
    ASSERT_NE(systemMenu, nullptr);
    QString item;
    for (const QAction* action :
         ui::qt::Widget(m_dialog->GetSafeHwnd())->findChildren<QAction*>()) {
        // The entry is picked by the word "About". If it were not translated, item would stay
        // empty and the comparison below would fail.
        if (action->text().contains("About")) {
            item = action->text();
        }
    }
    EXPECT_EQ(item, "&About VARNOK Test...");

    QString title;
    QStringList texts;
    // The timer must be started before OnSysCommand, because the About box is modal and holds that
    // call until it closes. The box's own event loop fires the timer, and the locals captured by
    // reference are still alive then.
    QTimer::singleShot(50, [&] {
        // If no box is up after 50 ms, nothing is collected and the empty title fails the check at
        // the end.
        if (QWidget* box = QApplication::activeModalWidget()) {
            title = box->windowTitle();
            for (const auto* label : box->findChildren<QLabel*>()) {
                if (label->pixmap().isNull()) {
                    texts << label->text();
                }
            }
            for (const auto* button : box->findChildren<QPushButton*>()) {
                texts << button->text();
            }
            for (const std::string& overflow : Overflows(box)) {
                ADD_FAILURE() << "About box: does not fit: " << overflow;
            }
            // Closing the box is what lets OnSysCommand return. Without it the test would hang.
            box->close();
        }
    });
    m_dialog->OnSysCommand(id::kAboutCommand, 0);
    EXPECT_EQ(title, "About VARNOK Test");
    // The order matters: labels are gathered first and buttons after them, with the picture label
    // left out.
    EXPECT_EQ(texts, QStringList({"VARNOK Test version 1.0", "OK"}));
}

TEST_F(EnglishBenchTest, BackToChineseForTheNextWindow) {
    // Switched while the fixture's English window still exists, so both languages are on show in
    // one process.
    ASSERT_TRUE(ui::SetWindowLanguage(ui::Language::Chinese));
    CMainDialog another;
    ASSERT_TRUE(another.Create());
    EXPECT_EQ(another.GetDlgItem(id::kOpenPortButton)->GetWindowText(), "打开串口");
    // The window made before keeps its English.
    EXPECT_EQ(Text(id::kOpenPortButton), "Open port");
}

}  // namespace

namespace {

// The program itself, offscreen, with the emulator as COM1: --screenshot says in the desktop's
// language that the port opened and ends with 0; a port that cannot be opened, or a picture that
// cannot be written, ends it with 1 and the reason on standard error.
TEST(ProgramRun, ScreenshotStatusAndLanguage) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    varnok::sim::ServerOptions options;
    // The emulator gets its link inside the temporary folder, which keeps it apart from other runs
    // and removes it with the folder.
    options.link_path = folder.filePath("com1").toStdString();
    varnok::sim::PtyServer module(options);
    std::string error;
    ASSERT_TRUE(module.Start(&error)) << error;
    const QString device = QString::fromStdString(module.DevicePath());
    const QString missing = folder.filePath("no-such-device");
    const QString picture = folder.filePath("window.png");
    // The folder is never created, so the port opens but the picture cannot be saved. That tells
    // the two causes of exit status 1 apart.
    const QString unwritable = folder.filePath("no-such-folder/window.png");
    const struct {
        QString locale;
        QString com1;
        QString picture;
        int status;
        QString said;    // on standard output
        QString reason;  // on standard error
    } cases[] = {
        {"C.UTF-8", device, picture, 0, "message box: 串口打开成功!\n", ""},
        {"en_US.UTF-8", device, picture, 0, "message box: Port opened!\n", ""},
        {"en_US.UTF-8", missing, picture, 1, "message box: The port could not be opened!\n",
         "varnok-test: " + missing + ": No such file or directory\n"},
        {"zh_CN.UTF-8", missing, picture, 1, "message box: 串口打开失败!\n",
         "varnok-test: " + missing + ": No such file or directory\n"},
        {"C.UTF-8", device, unwritable, 1, "message box: 串口打开成功!\n",
         "varnok-test: the screenshot could not be written to " + unwritable + "\n"},
    };
    for (const auto& c : cases) {
        const std::string shown =
            c.locale.toStdString() + " " + c.com1.toStdString() + " " + c.picture.toStdString();
        // A picture left by the previous case would let the existence check pass even if this run
        // wrote none.
        QFile::remove(picture);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        // LC_ALL outranks LC_MESSAGES and LANG, so this value decides the locale whatever the
        // desktop has set.
        environment.insert("LC_ALL", c.locale);
        environment.insert("LANG", c.locale);
        // LANGUAGE would override the locale: an inherited "zh_CN" would turn the en_US cases
        // Chinese.
        environment.remove("LANGUAGE");
        environment.remove("LC_MESSAGES");
        environment.insert("HOME", folder.path());
        // Points the program at an empty configuration, so the user's own settings file has no
        // influence on the outcome.
        environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
        environment.insert("VARNOK_COM1", c.com1);
        program.setProcessEnvironment(environment);
        program.start(VARNOK_TEST_PROGRAM, {"--screenshot", c.picture});
        // Fatal after a minute without an end, because the exit status and output of a program
        // still running mean nothing.
        ASSERT_TRUE(program.waitForFinished(60000)) << shown;
        // The exit code is only meaningful after a normal end, so a crash is told apart here
        // first.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << shown;
        EXPECT_EQ(program.exitCode(), c.status) << shown;
        const QString output = QString::fromUtf8(program.readAllStandardOutput());
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        // Only the beginning is compared: the message box must be the first thing printed, and a
        // failure message goes on with further lines.
        EXPECT_TRUE(output.startsWith(c.said)) << shown << ": " << output.toStdString();
        // An empty reason marks the cases that succeed. They must name the picture on standard
        // output and leave it on disk; the others must give their reason on standard error.
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(output.contains("screenshot: " + c.picture + "\n")) << output.toStdString();
            EXPECT_TRUE(QFile::exists(c.picture)) << shown;
        } else {
            // Searched for anywhere in the stream, as Qt may write warnings of its own to standard
            // error.
            EXPECT_TRUE(errors.contains(c.reason)) << shown << ": " << errors.toStdString();
        }
    }
}

}  // namespace
