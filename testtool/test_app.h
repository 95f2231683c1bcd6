// The application object: runs the main dialog modally, then the program ends.
#ifndef VARNOK_TESTTOOL_TEST_APP_H
#define VARNOK_TESTTOOL_TEST_APP_H

#include <string>
#include <vector>

#include "command_log.h"
#include "ui/framework.h"

class CMainDialog;

class CTestApp : public CWinApp {
public:
    CTestApp();

    // Reads the program's command line before the window system starts and opens the --log file.
    // Returns the exit status when the program ends here: 2 (with the message on standard error)
    // for a command line it does not understand or a log file that cannot be opened, 0 after
    // --help or --version; -1 when the window is to run.
    int ReadCommandLine(const std::vector<std::string>& arguments);

    BOOL InitInstance() override;
    // 1 after a --screenshot run that could not open the port or write the picture; else the
    // framework's.
    int ExitInstance() override;

    // Set from the command line: after the dialog has started, open the port, save a picture of
    // the window to this file and end (for documentation and for runs without a person).
    std::string m_screenshotPath;

private:
    // Opens the port as the button does, answering its message box, then saves the window's
    // picture to m_screenshotPath and closes the dialog.
    void TakeScreenshotAndEnd(CMainDialog& dialog);

    // --log FILE: where the command log's records also go; open from ReadCommandLine on.
    LogFile m_logFile;
    bool m_logging = false;
    int m_exitStatus = 0;
};

extern CTestApp theApp;

#endif
