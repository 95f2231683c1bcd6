// The application object: runs the main dialog modally, then the program ends.
#ifndef VARNOK_TESTTOOL_TEST_APP_H
#define VARNOK_TESTTOOL_TEST_APP_H

#include <string>

#include "ui/framework.h"

class CTestApp : public CWinApp {
public:
    CTestApp();
    BOOL InitInstance() override;

    // Set from the command line: after the dialog has started, open the port, save a picture of
    // the window to this file and end (for documentation and for runs without a person).
    std::string m_screenshotPath;
};

extern CTestApp theApp;

#endif
