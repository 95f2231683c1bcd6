#include "test_app.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "main_dialog.h"
#include "program_options.h"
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
    ProgramOptions options;
    std::string message;
    if (!ParseProgramOptions(QCoreApplication::arguments(), options, message)) {
        std::fprintf(stderr, "%s: %s (see --help)\n", kProgramName, message.c_str());
        m_exitStatus = kUsageExitStatus;
        return FALSE;
    }
    if (options.help) {
        std::fputs(ProgramOptionsHelp().c_str(), stdout);
        return FALSE;
    }
    m_screenshotPath = options.screenshotPath;
    if (!options.logPath.empty()) {
        std::string error;
        if (!m_logFile.Open(options.logPath, error)) {
            std::fprintf(stderr, "%s: cannot open the log file %s\n", kProgramName, error.c_str());
            m_exitStatus = kUsageExitStatus;
            return FALSE;
        }
        SetLogFile(&m_logFile);
    }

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
    SetLogFile(nullptr);
    return FALSE;
}

int CTestApp::ExitInstance() {
    return m_exitStatus != 0 ? m_exitStatus : CWinApp::ExitInstance();
}
