// Test entry point: no test may touch a real user's files, so HOME and the XDG folders
// point at a temporary folder for the whole process, set before Qt or any test runs.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/voxtell-test-XXXXXX"));
    if (!home.isValid()) return 2;
    voxtell::test::pointHomeAt(home.path());

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
