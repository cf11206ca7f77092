// Runs on a private session bus (with-services.sh dbus) that stands in for the system bus.
#include "platform/LogindWakeNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

void sendPrepareForSleep(QDBusConnection& bus, bool starting) {
    auto signal =
        QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << starting;
    ASSERT_TRUE(bus.send(signal));
}

TEST(LogindWakeNotifier, WakesOnlyOnLogindsEndOfSleep) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
    LogindWakeNotifier notifier(QDBusConnection::sessionBus());
    ASSERT_TRUE(notifier.isListening());
    QSignalSpy woke(&notifier, &WakeNotifier::didWake);

    // Anyone else on the bus sending the same signal is not heard.
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stranger");
    sendPrepareForSleep(stranger, false);
    EXPECT_FALSE(woke.wait(500));

    QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "logind");
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
    QTest::qWait(200);  // the notifier learns the name's new owner
    sendPrepareForSleep(logind, true);
    EXPECT_FALSE(woke.wait(500)) << "going to sleep is no wake";
    sendPrepareForSleep(logind, false);
    EXPECT_TRUE(woke.wait(2000));
    EXPECT_EQ(woke.count(), 1);
}

}  // namespace
