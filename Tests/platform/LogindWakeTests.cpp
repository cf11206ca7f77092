// Runs on a private session bus (with-services.sh dbus) that stands in for the system bus.
#include "platform/LogindWakeNotifier.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

void sendPrepareForSleep(QDBusConnection& bus, bool starting) {
    auto signal =
        QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << starting;
    ASSERT_TRUE(bus.send(signal));
}

// `owner` takes the name; returns once this process's bus connection knows the new owner.
void takeName(QDBusConnection& owner, const QString& name) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
    QSignalSpy announced(&watcher, &QDBusServiceWatcher::serviceRegistered);
    // A call on the same connection returns only after the bus has the watcher's match rule.
    ASSERT_FALSE(bus.interface()->isServiceRegistered(name).value());
    ASSERT_TRUE(owner.registerService(name));
    ASSERT_TRUE(announced.wait(voxtell::test::scaled(5000)));
}

// Waits until this process has handled everything `sender` sent before: the bus passes on one
// sender's messages in order, so a name `sender` takes now is announced here only after them.
void waitForDelivery(QDBusConnection& sender) {
    static int round = 0;
    const QString name = QStringLiteral("org.voxtell.Test.Delivered%1").arg(++round);
    takeName(sender, name);
    sender.unregisterService(name);
}

TEST(LogindWakeNotifier, WakesOnlyOnLogindsEndOfSleep) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
    LogindWakeNotifier notifier(QDBusConnection::sessionBus());
    ASSERT_TRUE(notifier.isListening());
    QSignalSpy woke(&notifier, &WakeNotifier::didWake);

    // Anyone else on the bus sending the same signal is not heard.
    QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stranger");
    sendPrepareForSleep(stranger, false);
    waitForDelivery(stranger);
    EXPECT_EQ(woke.count(), 0);

    QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "logind");
    takeName(logind, "org.freedesktop.login1");
    sendPrepareForSleep(logind, true);
    waitForDelivery(logind);
    EXPECT_EQ(woke.count(), 0) << "going to sleep is no wake";
    sendPrepareForSleep(logind, false);
    waitForDelivery(logind);
    EXPECT_EQ(woke.count(), 1);
}

}  // namespace
