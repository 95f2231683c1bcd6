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

}  // namespace

CTestApp theApp;

CTestApp::CTestApp() : CWinApp("VARNOK Test") {}

int CTestApp::ReadCommandLine(int argc, char* argv[]) {
    ProgramOptions options;
    if (const int status = AnswerWithoutWindow(argc, argv, options); status >= 0) {
        return status;
    }
    m_screenshotPath = options.screenshotPath;
    if (!options.logPath.empty()) {
        std::string error;
        if (!m_logFile.Open(options.logPath, error)) {
            std::fprintf(stderr, "%s: cannot open the log file %s\n", kProgramName, error.c_str());
            return kUsageExitStatus;
        }
        m_logging = true;
    }
    return -1;
}

BOOL CTestApp::InitInstance() {
    if (m_logging) {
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
        QTimer::singleShot(0, [&dialog, this] { TakeScreenshotAndEnd(dialog); });
    }
    dialog.DoModal();
    m_pMainWnd = nullptr;
    SetLogFile(nullptr);
    return FALSE;
}

void CTestApp::TakeScreenshotAndEnd(CMainDialog& dialog) {
    {
        const ui::MessageBoxAnswerer answerer;
        dialog.OnOpenPort();
        for (const ui::MessageBoxRecord& box : answerer.Records()) {
            std::printf("message box: %s\n", box.shown.c_str());
        }
    }
    // OnOpenPort has said why on standard error; the picture shows the window all the same.
    if (PortOpen != 1) {
        m_exitStatus = kScreenshotFailedExitStatus;
    }
    QTimer::singleShot(kScreenshotDelayMs, [this, &dialog] {
        QWidget* window = dialog.GetSafeHwnd();
        const std::string& path = m_screenshotPath;
        if (window != nullptr && window->grab().save(QString::fromStdString(path))) {
            std::printf("screenshot: %s\n", path.c_str());
        } else {
            std::fprintf(stderr, "%s: the screenshot could not be written to %s\n", kProgramName,
                         path.c_str());
            m_exitStatus = kScreenshotFailedExitStatus;
        }
        std::fflush(stdout);
        dialog.EndDialog(m_exitStatus == 0 ? IDOK : IDCANCEL);
    });
}

int CTestApp::ExitInstance() {
    return m_exitStatus != 0 ? m_exitStatus : CWinApp::ExitInstance();
}
