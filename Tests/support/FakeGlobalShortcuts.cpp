/*
 * Answers the GlobalShortcuts portal calls from handlers that the constructor registers on the
 * FakePortal. A bind runs from its handler either straight to respond, when the ids are all known,
 * or into a queue that approve and refuse empty from the front. The known keys outlive sessions,
 * while the map of bound sessions decides who gets signals and which binds are turned down.
 * Handlers and signals alike go through the one portal, which also tells whether a session is
 * still open.
 */
#include "support/FakeGlobalShortcuts.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>

namespace voxtell::test {
namespace {

// a(sa{sv}), as the portal sends it.
struct Entry {
    QString id;
    QVariantMap properties;
};

// Both operators must go through the fields in the same order, as the D-Bus signature follows from
// what is streamed.
QDBusArgument& operator<<(QDBusArgument& arg, const Entry& e) {
    arg.beginStructure();
    arg << e.id << e.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Entry& e) {
    arg.beginStructure();
    arg >> e.id >> e.properties;
    arg.endStructure();
    return arg;
}

}  // namespace
}  // namespace voxtell::test

// The macro specialises a Qt template and has to stand outside the namespaces, which are therefore
// closed before it and opened again after.
Q_DECLARE_METATYPE(voxtell::test::Entry)

namespace voxtell::test {
namespace {

// A session handle may come as an object path or as a plain string; both end up as the same text,
// so they can serve as one key.
QString pathOf(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// How the desktop describes the keys it gives for a wish.
QString described(const QString& trigger) { return trigger.isEmpty() ? QString() : QStringLiteral("Press ") + trigger; }

}  // namespace

FakeGlobalShortcuts::FakeGlobalShortcuts(FakePortal& portal, uint version) : portal_(portal) {
    // The static makes the registration happen once per process, however many fakes are built, and
    // before any entry is sent.
    static const bool registered = [] {
        qDBusRegisterMetaType<Entry>();
        qDBusRegisterMetaType<QList<Entry>>();
        return true;
    }();
    (void)registered;
    const QString interface = QString::fromLatin1(kInterface);
    portal_.offer(interface, version);
    portal_.onRequest(interface, QStringLiteral("CreateSession"), [this](const FakePortal::Request& r) {
        // Ending wins over holding when both are set. With only holdSessions the request stays
        // without a response.
        if (endSessions) return portal_.respond(r.path, 2);
        if (!holdSessions) portal_.respond(r.path, 0, {{QStringLiteral("session_handle"), portal_.openSession(r)}});
    });
    // The sessions and open questions go with the portal; known and the record of binds stay.
    connect(&portal_, &FakePortal::left, this, [this] {
        pending_.clear();
        bound_.clear();
    });
    portal_.onRequest(interface, QStringLiteral("BindShortcuts"), [this](const FakePortal::Request& r) {
        Bind bind{pathOf(r.call.args.value(0)), {}, r.path};
        for (const QVariant& item : r.call.args.value(1).toList()) {
            const QVariantList fields = item.toList();
            const QVariantMap props = fields.value(1).toMap();
            bind.shortcuts << Wish{fields.value(0).toString(), props.value(QStringLiteral("description")).toString(),
                                   props.value(QStringLiteral("preferred_trigger")).toString()};
        }
        // Looked up before the insert below, which would otherwise make every bind look like a
        // second one.
        const bool again = bound_.contains(bind.session);
        binds_ << bind;
        if (again || !portal_.sessionOpen(bind.session)) return portal_.respond(r.path, 2);
        // The session is entered with no ids while the user is still being asked: another bind in
        // it is already refused, yet no press is sent to it.
        bound_.insert(bind.session, {});
        bool unknown = false;
        // One new id is enough to hold back the whole bind: with only "a" known, a bind of "a" and
        // "b" waits, and "a" is not bound early.
        for (const Wish& w : std::as_const(bind.shortcuts)) unknown = unknown || !known.contains(w.id);
        if (unknown)
            pending_ << bind;
        else
            respond(bind);
    });
    if (version >= 2)
        portal_.onCall(interface, QStringLiteral("ConfigureShortcuts"), [this](const FakePortal::Call& call) {
            configured_ << pathOf(call.args.value(0));
            return call.message.createReply();
        });
}

void FakeGlobalShortcuts::approve(const QHash<QString, QString>& keys) {
    if (pending_.isEmpty()) return;
    const Bind bind = pending_.takeFirst();
    // Ids already known keep their keys, whatever is passed in. For a new one, keys given win even
    // when empty; otherwise a wish for "CTRL+a" is remembered as "Press CTRL+a".
    for (const Wish& w : bind.shortcuts)
        if (!known.contains(w.id)) known.insert(w.id, keys.contains(w.id) ? keys.value(w.id) : described(w.preferredTrigger));
    respond(bind);
}

void FakeGlobalShortcuts::refuse() {
    if (pending_.isEmpty()) return;
    const Bind bind = pending_.takeFirst();
    // Forgetting the session lets it bind again, which a granted one cannot.
    bound_.remove(bind.session);
    portal_.respond(bind.requestPath, 1);
}

void FakeGlobalShortcuts::respond(const Bind& bind) {
    QStringList ids;
    for (const Wish& w : bind.shortcuts) ids << w.id;
    // Has to precede the response, since shortcutsOf reads the ids back from this map.
    bound_.insert(bind.session, ids);
    lastSession_ = bind.session;
    portal_.respond(bind.requestPath, 0, {{QStringLiteral("shortcuts"), shortcutsOf(bind.session)}});
}

QVariant FakeGlobalShortcuts::shortcutsOf(const QString& session) const {
    QList<Entry> list;
    for (const QString& id : bound_.value(session))
        list << Entry{id, {{QStringLiteral("description"), id}, {QStringLiteral("trigger_description"), known.value(id)}}};
    return QVariant::fromValue(list);
}

void FakeGlobalShortcuts::changeKeys(const QString& id, const QString& description) {
    // Remembered even if no open session has the id, so a later bind gets the new keys; the signal
    // goes only to open sessions that bound it.
    known.insert(id, description);
    for (auto it = bound_.cbegin(); it != bound_.cend(); ++it)
        if (it.value().contains(id) && portal_.sessionOpen(it.key()))
            portal_.emitSignal(QString::fromLatin1(kInterface), QStringLiteral("ShortcutsChanged"),
                               {QVariant::fromValue(QDBusObjectPath(it.key())), shortcutsOf(it.key())});
}

void FakeGlobalShortcuts::press(const QString& id) { emitFor(QStringLiteral("Activated"), id); }
void FakeGlobalShortcuts::release(const QString& id) { emitFor(QStringLiteral("Deactivated"), id); }

void FakeGlobalShortcuts::emitFor(const QString& name, const QString& id) {
    // Each open session that bound the id gets a signal of its own, with a timestamp of 0 and no
    // options.
    for (auto it = bound_.cbegin(); it != bound_.cend(); ++it)
        if (it.value().contains(id) && portal_.sessionOpen(it.key()))
            portal_.emitSignal(QString::fromLatin1(kInterface), name,
                               {QVariant::fromValue(QDBusObjectPath(it.key())), id, qulonglong(0), QVariantMap()});
}

}  // namespace voxtell::test
