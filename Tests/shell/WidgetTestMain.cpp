// Entry point of the widget tests: HOME and the XDG folders point at a temporary folder
// before Qt starts, and a QApplication exists for the widgets.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    voxtell::test::TemporaryHome home;
    if (!home.isValid()) return 2;
#ifdef VOXTELL_X11_TEST
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
#else
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
