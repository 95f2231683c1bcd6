/*
 * Runs the program around one modal dialog. ReadCommandLine comes first and either ends the
 * program with a status or stores the options that InitInstance uses. InitInstance connects the
 * log, copies the settings into the shared program state and shows the dialog. With a screenshot
 * path set, a posted call opens the port, saves the picture and closes the dialog, and a failure
 * on the way reaches the exit status through ExitInstance.
 */
#include "test_app.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "main_dialog.h"
#include "program_options.h"
#include "program_state.h"
#include "settings.h"

namespace {

// Time the window is given to settle before the picture is taken.
constexpr std::chrono::milliseconds kScreenshotDelay{800};

}  // namespace

CTestApp theApp;

CTestApp::CTestApp() : CWinApp("VARNOK Test") {}

int CTestApp::ReadCommandLine(const std::vector<std::string>& arguments) {
    ProgramOptions options;
    // Zero or more means the program is done; a negative status lets the start continue.
    if (const int status = AnswerWithoutWindow(arguments, options); status >= 0) {
        return status;
    }
    m_screenshotPath = options.screenshotPath;
    if (!options.logPath.empty()) {
        std::string error;
        if (!m_logFile.Open(options.logPath, error)) {
            std::fprintf(stderr, "%s: cannot open the log file %s\n", kProgramName, error.c_str());
            return kUsageExitStatus;
        }
        // Set only after a successful open, so InitInstance never hands over an unopened log file.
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
    // The key and the address are in place before the dialog is constructed.
    std::memcpy(MifareKey, settings.default_key.data(), sizeof MifareKey);
    LogoAddress = settings.logo_url;

    CMainDialog dialog;
    m_pMainWnd = &dialog;
    if (!m_screenshotPath.empty()) {
        // Posted rather than called, because DoModal below does not return until the dialog ends.
        ui::PostCall(std::chrono::milliseconds(0),
                     [&dialog, this] { TakeScreenshotAndEnd(dialog); });
    }
    dialog.DoModal();
    // The dialog is a local variable, so the pointer must not outlive this function.
    m_pMainWnd = nullptr;
    SetLogFile(nullptr);
    // FALSE makes the framework skip its message loop and go on to the exit; the modal dialog has
    // already done the work.
    return FALSE;
}

void CTestApp::TakeScreenshotAndEnd(CMainDialog& dialog) {
    {
        // The answerer lives only in this block, around the open and its message boxes.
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
    ui::PostCall(kScreenshotDelay, [this, &dialog] {
        const std::string& path = m_screenshotPath;
        std::string error;
        if (ui::SaveWindowPicture(dialog, path, error)) {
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
    // A recorded failure takes precedence over the framework's own status.
    return m_exitStatus != 0 ? m_exitStatus : CWinApp::ExitInstance();
}
