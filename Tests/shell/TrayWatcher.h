#pragma once

#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

// A stand-in for the desktop's tray host: it owns the StatusNotifierWatcher name on the
// private session bus and records the tray items that register with it.
class TrayWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

    struct Registration {
        QString service;  // the bus name of the item
        qint64 at_ms;     // on `clock`
    };
    QList<Registration> registrations;
    QElapsedTimer clock;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) {
        const QString name = service.startsWith('/') ? message().service() : service;
        items_ << name;
        registrations << Registration{name, clock.isValid() ? clock.elapsed() : -1};
        Q_EMIT StatusNotifierItemRegistered(name);
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList items_;
};
