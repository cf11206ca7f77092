/*
 * Chooses between the target window and the Google Test run; the flag is checked first because
 * each branch makes its own QApplication.
 */
#include "TargetWindow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstring>

int targetWindowTestMain(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--target-window") == 0) return runTargetWindow(argc, argv);
    voxtell::test::TemporaryHome home;
    if (!home.isValid()) return 2;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
