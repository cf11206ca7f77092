#include "platform/SingleInstance.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QtConcurrent/QtConcurrentRun>

using namespace voxtell;

namespace {

struct RecordedNotices : UserNotices {
    QStringList shown;
    void show(const QString& text) override { shown << text; }
};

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

    // A start that handed over ends with status 0 and tells the user nothing.
    RecordedNotices notices;
    auto third = QtConcurrent::run([folder, &notices] { return SingleInstance(folder).claimOrExit(notices, 1000); });
    while (!third.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(third.result(), 0);
    EXPECT_TRUE(notices.shown.isEmpty());
}

// A copy started in the background for an agent hands over without bringing up a window.
TEST(SingleInstance, BackgroundStartHandsOverWithoutAWindow) {
    const QString folder = test::freshFolder("runtime-background");
    SingleInstance first(folder);
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    QSignalSpy activated(&first, &SingleInstance::activationRequested);
    RecordedNotices notices;
    auto second = QtConcurrent::run(
        [folder, &notices] { return SingleInstance(folder).claimOrExit(notices, 1000, SingleInstance::Ask::run); });
    while (!second.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(second.result(), 0);
    EXPECT_TRUE(notices.shown.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(activated.size(), 0);
}

// A first copy that is frozen (here: its thread serves no events while the second one asks)
// keeps the lock and never answers. The second start ends with status 1 and tells the user, who
// would otherwise see nothing at all.
TEST(SingleInstance, FrozenFirstCopyIsToldToTheUser) {
    const QString folder = test::freshFolder("runtime-frozen");
    SingleInstance first(folder);
    ASSERT_EQ(first.claim(), SingleInstance::Role::primary);
    RecordedNotices notices;
    EXPECT_EQ(SingleInstance(folder).claimOrExit(notices, 300), 1);
    ASSERT_EQ(notices.shown.size(), 1);
    EXPECT_TRUE(notices.shown[0].contains(QStringLiteral("не отвечает"))) << notices.shown[0].toStdString();
}

TEST(SingleInstance, LeftoverSocketOfACrashedCopyIsReplaced) {
    const QString folder = test::freshFolder("runtime-stale");
    test::writeFile(SingleInstance(folder).socketPath(), "stale");
    SingleInstance instance(folder);
    EXPECT_EQ(instance.claim(), SingleInstance::Role::primary);
}

}  // namespace
