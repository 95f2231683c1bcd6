// The application object: runs the main dialog modally, then the program ends.
#ifndef VARNOK_TESTTOOL_TEST_APP_H
#define VARNOK_TESTTOOL_TEST_APP_H

#include <string>

#include "command_log.h"
#include "ui/framework.h"

class CTestApp : public CWinApp {
public:
    CTestApp();
    BOOL InitInstance() override;
    // 2 after a bad command line or a log file that cannot be opened; else the framework's.
    int ExitInstance() override;

    // Set from the command line: after the dialog has started, open the port, save a picture of
    // the window to this file and end (for documentation and for runs without a person).
    std::string m_screenshotPath;

private:
    // --log FILE: where the command log's records also go.
    LogFile m_logFile;
    int m_exitStatus = 0;
};

extern CTestApp theApp;

#endif
