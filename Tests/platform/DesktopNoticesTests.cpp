// Runs on a private session bus (with-services.sh dbus), where a stand-in notification service
// comes and goes.
#include "platform/DesktopNotices.h"
#include "support/Await.h"
#include "support/NotificationServer.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace voxtell;

namespace {

struct Shown {
    QStringList texts;
    std::unique_ptr<QObject> window;  // the fallback's window, closed by resetting
    DesktopNotices::Fallback fallback() {
        return [this](const QString& text) {
            texts << text;
            window = std::make_unique<QObject>();
            return window.get();
        };
    }
};

TEST(DesktopNotices, ShownByTheNotificationService) {
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-server");
    ASSERT_TRUE(server.isConnected());
    test::NotificationServer notifications;
    ASSERT_TRUE(
        server.registerObject("/org/freedesktop/Notifications", &notifications, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));

    Shown shown;
    DesktopNotices notices(shown.fallback());
    QSignalSpy settled(&notices, &DesktopNotices::settled);
    notices.show("Voxtell уже запущен, но не отвечает.");
    EXPECT_TRUE(notices.busy());
    ASSERT_TRUE(settled.wait(voxtell::test::scaled(5000)));
    EXPECT_FALSE(notices.busy());
    EXPECT_EQ(notifications.bodies, QStringList{"Voxtell уже запущен, но не отвечает."});
    EXPECT_EQ(notifications.apps, QStringList{"Voxtell"});
    EXPECT_TRUE(shown.texts.isEmpty());

    server.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("notification-server");
}

// Without a notification service the text gets a window of its own; the notices settle once
// that window is closed.
TEST(DesktopNotices, WindowWhereNoServiceAnswers) {
    Shown shown;
    DesktopNotices notices(shown.fallback());
    QSignalSpy settled(&notices, &DesktopNotices::settled);
    notices.show("Файл настроек недоступен.");
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !shown.texts.isEmpty(); }, 5000));
    EXPECT_EQ(shown.texts, QStringList{"Файл настроек недоступен."});
    EXPECT_TRUE(notices.busy());
    shown.window.reset();
    EXPECT_FALSE(notices.busy());
    EXPECT_GE(settled.size(), 1);

    // No session bus at all: the window at once.
    DesktopNotices offline(shown.fallback(), QDBusConnection(QString()));
    offline.show("x");
    EXPECT_EQ(shown.texts.size(), 2);
}

}  // namespace
