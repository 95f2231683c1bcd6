// GoogleTest main for tests with real Qt widgets (run on the offscreen platform by ctest).
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/framework.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery at build time) needs no window system.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    QApplication application(argc, argv);
    CWinApp theApp("VARNOK Test");
    return RUN_ALL_TESTS();
}
