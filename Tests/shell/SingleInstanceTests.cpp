#include "platform/SingleInstance.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QtConcurrent/QtConcurrentRun>

using namespace voxtell;

namespace {

TEST(SingleInstance, SecondStartHandsOverToTheFirst) {
    const QString folder = test::freshFolder("runtime");
    SingleInstance first(folder);
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    QSignalSpy activated(&first, &SingleInstance::activationRequested);

    // The second copy blocks while it waits for the answer, so it runs on another thread
    // while this one serves the first copy's socket.
    auto second = QtConcurrent::run([folder] { return SingleInstance(folder).claim(1000); });
    while (!second.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(second.result(), SingleInstance::Role::handedOver);
    EXPECT_EQ(activated.size(), 1);
}

TEST(SingleInstance, LeftoverSocketOfACrashedCopyIsReplaced) {
    const QString folder = test::freshFolder("runtime-stale");
    test::writeFile(SingleInstance(folder).socketPath(), "stale");
    SingleInstance instance(folder);
    EXPECT_EQ(instance.claim(), SingleInstance::Role::primary);
}

}  // namespace
