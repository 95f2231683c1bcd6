#include "test_app.h"
#include "ui/framework.h"

int main(int argc, char* argv[]) {
    // Everything the command line can get wrong, the log file included, and --help and --version
    // are answered before the window system starts: they need no display.
    if (const int status = theApp.ReadCommandLine(ui::ProgramArguments(argc, argv)); status >= 0) {
        return status;
    }
    return AfxWinMain(argc, argv);
}
