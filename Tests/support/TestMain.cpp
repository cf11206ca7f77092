// Test entry point: no test may touch a real user's files, so HOME and the XDG folders
// point at a temporary folder for the whole process, set before Qt or any test runs.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    voxtell::test::TemporaryHome home;
    if (!home.isValid()) return 2;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
