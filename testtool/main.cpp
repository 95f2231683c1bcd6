#include "program_options.h"
#include "ui/framework.h"

int main(int argc, char* argv[]) {
    // --help, --version and a bad command line need no window system, nor a display.
    if (const int status = AnswerWithoutWindow(argc, argv); status >= 0) {
        return status;
    }
    return AfxWinMain(argc, argv);
}
