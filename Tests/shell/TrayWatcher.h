#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <functional>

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

// The stand-in tray host on the private session bus, registered once for every test.
inline TrayWatcher* trayHost() {
    static TrayWatcher* host = [] {
        auto* watcher = new TrayWatcher;
        const bool registered = QDBusConnection::sessionBus().registerObject("/StatusNotifierWatcher", watcher,
                                                                             QDBusConnection::ExportAllSlots |
                                                                                 QDBusConnection::ExportAllProperties |
                                                                                 QDBusConnection::ExportAllSignals) &&
                                QDBusConnection::sessionBus().registerService("org.kde.StatusNotifierWatcher");
        return registered ? watcher : nullptr;
    }();
    return host;
}

// Walks the menu layout that GetLayout returns, entry by entry, depth first.
inline void walkMenu(const QDBusArgument& arg, const std::function<void(int id, const QVariantMap&)>& visit) {
    int id = 0;
    QVariantMap properties;
    arg.beginStructure();
    arg >> id >> properties;
    visit(id, properties);
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        walkMenu(qvariant_cast<QDBusArgument>(child.variant()), visit);
    }
    arg.endArray();
    arg.endStructure();
}

// The menu's entries by label, with their ids, and the menu's object path.
struct TrayMenu {
    QString service;
    QString path;
    QMap<QString, int> ids;
};

inline TrayMenu trayMenu(const QString& service) {
    TrayMenu menu{service, {}, {}};
    QDBusInterface item(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem");
    menu.path = qvariant_cast<QDBusObjectPath>(item.property("Menu")).path();
    QDBusMessage call = QDBusMessage::createMethodCall(service, menu.path, "com.canonical.dbusmenu", "GetLayout");
    call << 0 << -1 << QStringList{"label"};
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() >= 2)
        walkMenu(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), [&menu](int id, const QVariantMap& properties) {
            if (id != 0) menu.ids.insert(properties.value("label").toString(), id);
        });
    return menu;
}

// Chooses an entry as the tray host does when the user clicks it.
inline bool choose(const TrayMenu& menu, const QString& label) {
    if (!menu.ids.contains(label)) return false;
    QDBusMessage event = QDBusMessage::createMethodCall(menu.service, menu.path, "com.canonical.dbusmenu", "Event");
    event << menu.ids.value(label) << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return QDBusConnection::sessionBus().call(event, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}
