#pragma once

// The desktop's notification service, as far as a notice needs it: what it was asked to show.
// A test registers it on its session bus (with-services.sh dbus); list this header among the
// test program's sources, for moc.
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace voxtell::test {

class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList bodies;
    QStringList apps;

    // The one on the test's own connection to the session bus, registered at the first call;
    // null when the bus refused it.
    static NotificationServer* onSessionBus() {
        static NotificationServer* server = [] {
            auto* s = new NotificationServer;
            QDBusConnection bus = QDBusConnection::sessionBus();
            const bool registered =
                bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), s,
                                   QDBusConnection::ExportAllSlots) &&
                bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
            return registered ? s : nullptr;
        }();
        return server;
    }

public Q_SLOTS:
    uint Notify(const QString& app, uint, const QString&, const QString&, const QString& body, const QStringList&,
                const QVariantMap&, int) {
        apps << app;
        bodies << body;
        return uint(bodies.size());
    }
};

}  // namespace voxtell::test
