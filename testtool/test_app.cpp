#include "test_app.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "main_dialog.h"
#include "program_state.h"
#include "settings.h"

namespace {

// Time the window is given to settle before the picture is taken.
constexpr int kScreenshotDelayMs = 800;

// Opens the port as the button does, answering its message box, then saves the window's picture
// and closes the dialog.
void TakeScreenshotAndEnd(CMainDialog& dialog, const std::string& path) {
    {
        const ui::MessageBoxAnswerer answerer;
        dialog.OnOpenPort();
        for (const ui::MessageBoxRecord& box : answerer.Records()) {
            std::printf("message box: %s\n", box.text.c_str());
        }
    }
    QTimer::singleShot(kScreenshotDelayMs, [&dialog, path] {
        QWidget* window = dialog.GetSafeHwnd();
        const bool saved = window != nullptr && window->grab().save(QString::fromStdString(path));
        std::printf(saved ? "screenshot: %s\n" : "screenshot could not be written: %s\n",
                    path.c_str());
        std::fflush(stdout);
        dialog.EndDialog(saved ? IDOK : IDCANCEL);
    });
}

}  // namespace

CTestApp theApp;

CTestApp::CTestApp() : CWinApp("VARNOK Test") {}

BOOL CTestApp::InitInstance() {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "VARNOK Test: bench program for the VARNOK card-reader module.\n"
        "Ports: COM<n> is the device in $VARNOK_COM<n>, else [ports] COM<n> of the settings "
        "file (~/.config/VARNOK/VARNOK Test.ini), else /dev/ttyS<n-1>.");
    parser.addHelpOption();
    const QCommandLineOption screenshot(
        "screenshot", "Open the selected port, save a picture of the window to <file>, and end.",
        "file");
    parser.addOption(screenshot);
    parser.process(*QCoreApplication::instance());
    m_screenshotPath = parser.value(screenshot).toStdString();

    const ProgramSettings settings = LoadSettings();
    for (const std::string& problem : settings.problems) {
        std::fprintf(stderr, "VARNOK Test: settings: %s; using the default\n", problem.c_str());
    }
    std::memcpy(MifareKey, settings.default_key.data(), sizeof MifareKey);
    LogoAddress = settings.logo_url;

    CMainDialog dialog;
    m_pMainWnd = &dialog;
    if (!m_screenshotPath.empty()) {
        QTimer::singleShot(0, [&dialog, this] { TakeScreenshotAndEnd(dialog, m_screenshotPath); });
    }
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
