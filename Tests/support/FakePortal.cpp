/*
 * Serves D-Bus method calls on the portal's name and object tree with handlers that tests install.
 * A message enters through the virtual object, perhaps on Qt's bus thread, is queued to the
 * FakePortal's thread, and is logged and routed in handle. A plain call is answered by its
 * handler's return value, while a request call gets an object path at once and its result later,
 * through respond, as a Response signal. Sessions, pending requests and app ids are dropped when
 * the portal leaves or restarts, but handlers, offered interfaces and the call log remain. An
 * interface must be offered before its handlers can be reached.
 */
#include "support/FakePortal.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMetaObject>

#include <atomic>

namespace voxtell::test {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Both handler maps use this one form, so "a.b.C" and "Start" give "a.b.C.Start". D-Bus method
// names hold no dots, so two different pairs cannot share a key.
QString key(const QString& interface, const QString& method) { return interface + QLatin1Char('.') + method; }

// ":1.42" → "1_42", as the portal names a caller in its object paths.
QString senderElement(QString sender) {
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    return sender.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// What a message's arguments hold, with the containers demarshalled.
QVariant plain(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    if (!value.canConvert<QDBusArgument>()) {
        // A variant is unwrapped and goes through plain again, because it may hold a container or
        // a further variant.
        if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
            return plain(value.value<QDBusVariant>().variant());
        return value;
    }
    // QDBusArgument is read like a stream: each asVariant moves the position on, and each begin
    // needs its matching end before the next element can be read.
    const QDBusArgument arg = value.value<QDBusArgument>();
    switch (arg.currentType()) {
    case QDBusArgument::MapType: {
        QVariantMap map;
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            QVariant k, v;
            // The key comes first in the stream, so these two reads must stay in this order.
            k = arg.asVariant();
            v = arg.asVariant();
            // Keys become strings whatever their type on the bus: a numeric key 3 is found under
            // "3".
            map.insert(plain(k).toString(), plain(v));
            arg.endMapEntry();
        }
        arg.endMap();
        return map;
    }
    case QDBusArgument::ArrayType: {
        QVariantList list;
        arg.beginArray();
        while (!arg.atEnd()) list << plain(arg.asVariant());
        arg.endArray();
        return list;
    }
    case QDBusArgument::StructureType: {
        // A structure loses its type and keeps only the order of its fields: ("a", 1) comes out as
        // a list of "a" and 1, just as an array would.
        QVariantList fields;
        arg.beginStructure();
        while (!arg.atEnd()) fields << plain(arg.asVariant());
        arg.endStructure();
        return fields;
    }
    default: return plain(arg.asVariant());
    }
}

}  // namespace

// The portal object and everything below it (requests, sessions). Qt may call it on its bus
// thread: each message goes on to the fake's thread.
class FakePortal::Object final : public QDBusVirtualObject {
public:
    explicit Object(FakePortal& portal) : portal_(portal) {}
    QString introspect(const QString& path) const override {
        // Only the portal object describes itself, and by interface names alone; its methods and
        // properties are not listed, and paths below it return nothing.
        if (path != QLatin1String(kPath)) return {};
        QString xml;
        for (const QString& interface : portal_.interfaces_.keys())
            xml += QStringLiteral("<interface name=\"%1\"/>").arg(interface);
        return xml;
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // A message the portal that quit had taken in goes with it: the one that takes its place
        // never sees it (the caller is told the recipient left).
        QMetaObject::invokeMethod(
            &portal_,
            [p = &portal_, message, received = connection.name()] {
                // This runs on the portal's thread, where restart swaps bus_ for a connection with
                // another name, so messages queued under the old name no longer match. As portal_
                // is also the context object, Qt drops calls still queued when it is destroyed.
                if (p->bus_.name() == received) p->handle(message);
            },
            Qt::QueuedConnection);
        // True tells Qt that the message is taken, so Qt sends no error of its own; the answer
        // follows from handle.
        return true;
    }

private:
    FakePortal& portal_;
};

FakePortal::FakePortal(QObject* parent) : QObject(parent) {
    // connectToBus returns the existing connection when a name is already in use, so each fake in
    // the process needs a name of its own.
    static std::atomic<int> count{0};
    bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QStringLiteral("voxtell-fake-portal-%1").arg(++count));
    object_ = std::make_unique<Object>(*this);
    offer(QLatin1String(kRegistry), 1);
    // The object is registered before the name is taken, so a client that sees the name appear
    // finds something answering behind it.
    ok_ = bus_.isConnected() &&
          bus_.registerVirtualObject(QLatin1String(kPath), object_.get(), QDBusConnection::SubPath) && takeName();
}

// Succeeds only if this connection owns the name at once. DontAllowReplacement keeps a later
// claimant from taking it away, which restart relies on to get its new connection queued.
bool FakePortal::takeName() {
    return bus_.interface()
               ->registerService(QLatin1String(kService), QDBusConnectionInterface::ReplaceExistingService,
                                 QDBusConnectionInterface::DontAllowReplacement)
               .value() == QDBusConnectionInterface::ServiceRegistered;
}

// Only the name is given up. The connection and the registered object stay, which is why comeBack
// has nothing to do but take the name again.
void FakePortal::leave() {
    bus_.unregisterService(QLatin1String(kService));
    forget();
}

// What a portal that quits takes with it.
void FakePortal::forget() {
    sessions_.clear();
    pending_.clear();
    registered_.clear();
    associated_.clear();
    // Emitted last, so a listener finds the sessions, requests and app ids already gone. Dropped
    // requests get no Response, and a later respond for one of them does nothing.
    Q_EMIT left();
}

bool FakePortal::comeBack() { return takeName(); }

// The portal must hold the name when this is called: the new connection has to end up queued
// behind the old one, and any other outcome returns false before anything is forgotten.
bool FakePortal::restart() {
    static std::atomic<int> count{0};
    QDBusConnection next = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                         QStringLiteral("voxtell-fake-portal-next-%1").arg(++count));
    if (!next.isConnected() || !next.registerVirtualObject(QLatin1String(kPath), object_.get(), QDBusConnection::SubPath))
        return false;
    if (next.interface()
            ->registerService(QLatin1String(kService), QDBusConnectionInterface::QueueService,
                              QDBusConnectionInterface::DontAllowReplacement)
            .value() != QDBusConnectionInterface::ServiceQueued)
        return false;
    // Listeners to left run here while bus_ is still the old connection.
    forget();
    // Read before bus_ is overwritten, since the old connection can only be closed by its name.
    const QString name = bus_.name();
    // Letting the name go makes the bus pass it to the next in its queue, the connection prepared
    // above.
    bus_.unregisterService(QLatin1String(kService));
    bus_.unregisterObject(QLatin1String(kPath), QDBusConnection::UnregisterTree);
    bus_ = next;
    QDBusConnection::disconnectFromBus(name);
    // Asks the bus who owns the name now and compares that with the new connection's unique name,
    // so a handover to someone else counts as failure.
    return bus_.interface()->serviceOwner(QLatin1String(kService)).value() == bus_.baseService();
}

FakePortal::~FakePortal() {
    if (bus_.isConnected()) {
        bus_.unregisterService(QLatin1String(kService));
        // The bus connection does not own the virtual object, so it must be unregistered before
        // object_ is destroyed with the other members.
        bus_.unregisterObject(QLatin1String(kPath), QDBusConnection::UnregisterTree);
    }
    const QString name = bus_.name();
    // A QDBusConnection is a shared handle, and the connection closes only when the last one is
    // gone, so the member lets go of its own first.
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

// Offering an interface again replaces all its properties. The version argument wins over a
// "version" entry in the map.
void FakePortal::offer(const QString& interface, uint version, const QVariantMap& properties) {
    QVariantMap all = properties;
    all.insert(QStringLiteral("version"), version);
    interfaces_.insert(interface, all);
}

// The interface's handlers stay installed: calls get UnknownInterface until it is offered again,
// and then reach them as before.
void FakePortal::withdraw(const QString& interface) { interfaces_.remove(interface); }

// A second handler for the same method replaces the first. If a method has both a plain and a
// request handler, handle picks the plain one.
void FakePortal::onCall(const QString& interface, const QString& method, CallHandler handler) {
    calls_handlers_.insert(key(interface, method), std::move(handler));
}

void FakePortal::onRequest(const QString& interface, const QString& method, RequestHandler handler) {
    requestHandlers_.insert(key(interface, method), std::move(handler));
}

QVariantMap FakePortal::toMap(const QVariant& value) { return plain(value).toMap(); }

QList<FakePortal::Call> FakePortal::callsOf(const QString& interface, const QString& method) const {
    QList<Call> found;
    for (const Call& call : calls_)
        if (call.interface == interface && call.method == method) found << call;
    return found;
}

void FakePortal::handle(const QDBusMessage& message) {
    if (message.type() != QDBusMessage::MethodCallMessage) return;
    Call call;
    call.interface = message.interface();
    call.method = message.member();
    call.path = message.path();
    call.sender = message.service();
    call.message = message;
    for (const QVariant& arg : message.arguments()) call.args << plain(arg);
    // The signature decides, not the value: for "oa{sv}" the second argument becomes the options,
    // while for "os" they stay empty.
    if (!message.arguments().isEmpty() && message.signature().endsWith(QLatin1String("a{sv}")))
        call.options = call.args.last().toMap();
    // Logged before anything is checked, so refused calls and property reads are in the list too.
    // It never shrinks, so its size can number paths for callers that send no token.
    calls_ << call;
    Q_EMIT called(call);

    const auto reply = [this, &message](const QDBusMessage& answer) {
        // Only an ordinary return is held back from a caller that wants no reply; an error still
        // goes out.
        if (!message.isReplyRequired() && answer.type() == QDBusMessage::ReplyMessage) return;
        bus_.send(answer);
    };

    // Answered before the sender is marked as associated, so a client may read properties such as
    // the version and still register its app id afterwards.
    if (call.interface == kProperties) return reply(properties(call));

    if (call.path != QLatin1String(kPath)) {
        // A request or a session below the portal object.
        if (call.interface == kRequestInterface && call.method == QLatin1String("Close")) {
            for (qsizetype i = 0; i < pending_.size(); ++i)
                if (pending_[i].path == call.path) {
                    // Once it is out of pending_, a later respond for this path finds nothing, and
                    // the client gets no Response after its Close.
                    pending_.removeAt(i);
                    closedRequests_ << call.path;
                    return reply(message.createReply());
                }
        } else if (call.interface == kSessionInterface && call.method == QLatin1String("Close") &&
                   sessions_.remove(call.path)) {
            return reply(message.createReply());
        }
        // A second Close of the same request or session ends here, since the first one removed the
        // entry.
        return reply(message.createErrorReply(QDBusError::UnknownObject, call.path));
    }

    if (!interfaces_.contains(call.interface))
        return reply(message.createErrorReply(QDBusError::UnknownInterface, call.interface));
    // Must come before the sender is marked below, or each registration would be refused because
    // of its own call.
    if (call.interface == QLatin1String(kRegistry) && call.method == QLatin1String("Register"))
        return reply(registerAppId(call));
    // Marked before the handler is looked up, so even a method nobody handles ends the sender's
    // chance to register.
    associated_.insert(call.sender);
    const QString k = key(call.interface, call.method);
    if (const auto handler = calls_handlers_.constFind(k); handler != calls_handlers_.cend())
        return reply((*handler)(call));
    const auto handler = requestHandlers_.constFind(k);
    if (handler == requestHandlers_.cend())
        return reply(message.createErrorReply(QDBusError::UnknownMethod, k));

    Request request;
    request.call = call;
    const QString token = call.options.value(QStringLiteral("handle_token")).toString();
    // For sender ":1.42" the path ends in "/request/1_42/" and the token. Without a token, the
    // third call logged gets "t3", as the call itself is already counted.
    request.path = QStringLiteral("%1/request/%2/%3")
                       .arg(QLatin1String(kPath), senderElement(call.sender),
                            token.isEmpty() ? QStringLiteral("t%1").arg(calls_.size()) : token);
    // Listed before the handler runs, because a handler that calls respond straight away must find
    // the request here.
    pending_ << request;
    reply(message.createReply(QVariant::fromValue(QDBusObjectPath(request.path))));
    (*handler)(request);
}

QDBusMessage FakePortal::properties(const Call& call) {
    const QString interface = call.args.value(0).toString();
    const auto found = interfaces_.constFind(interface);
    if (call.path != QLatin1String(kPath) || found == interfaces_.cend())
        return call.message.createErrorReply(QDBusError::UnknownInterface, interface);
    if (call.method == QLatin1String("Get")) {
        const QString name = call.args.value(1).toString();
        if (!found->contains(name)) return call.message.createErrorReply(QDBusError::UnknownProperty, name);
        // Get returns a variant on the bus, so the value is wrapped; unwrapped, it would go out
        // under its bare type.
        return call.message.createReply(QVariant::fromValue(QDBusVariant(found->value(name))));
    }
    if (call.method == QLatin1String("GetAll")) return call.message.createReply(QVariant(*found));
    // Set lands here, as does any other method of the properties interface.
    return call.message.createErrorReply(QDBusError::PropertyReadOnly, call.method);
}

QDBusMessage FakePortal::registerAppId(const Call& call) {
    const QString failed = QStringLiteral("org.freedesktop.portal.Error.Failed");
    if (associated_.contains(call.sender))
        return call.message.createErrorReply(
            failed, QStringLiteral("Could not register app ID: Connection already associated with an application ID"));
    // With 2 set, two attempts fail and the third succeeds. A refused sender is not marked as
    // associated, so the same connection may try again, and a sender that is already associated
    // uses up none of the count.
    if (unknownEntry > 0) {
        --unknownEntry;
        return call.message.createErrorReply(failed, QStringLiteral("Could not register app ID: App info not found"));
    }
    associated_.insert(call.sender);
    registered_.insert(call.sender, call.args.value(0).toString());
    return call.message.createReply();
}

void FakePortal::respond(const QString& requestPath, uint code, const QVariantMap& results) {
    for (qsizetype i = 0; i < pending_.size(); ++i) {
        if (pending_[i].path != requestPath) continue;
        // The request leaves the list now although the signal goes out later, so a second respond
        // for the same path sends nothing.
        pending_.removeAt(i);
        // Queued: a handler answering at once still answers after the call's reply, as the
        // real portal does.
        QMetaObject::invokeMethod(
            this,
            [this, requestPath, code, results] {
                emitSignal(kRequestInterface, QStringLiteral("Response"), {code, results}, requestPath);
            },
            Qt::QueuedConnection);
        return;
    }
}

// Only records the session and builds its handle; telling the client is up to the handler. The
// same sender and token give the same handle again, kept once in the set.
QString FakePortal::openSession(const Request& request) {
    const QString token = request.call.options.value(QStringLiteral("session_handle_token")).toString();
    const QString handle = QStringLiteral("%1/session/%2/%3")
                               .arg(QLatin1String(kPath), senderElement(request.call.sender),
                                    token.isEmpty() ? QStringLiteral("s%1").arg(calls_.size()) : token);
    sessions_.insert(handle);
    return handle;
}

void FakePortal::closeSession(const QString& handle) {
    // An unknown or already closed handle sends no signal, so the client sees Closed at most once
    // for a session.
    if (!sessions_.remove(handle)) return;
    emitSignal(kSessionInterface, QStringLiteral("Closed"), {QVariantMap()}, handle);
}

void FakePortal::emitSignal(const QString& interface, const QString& name, const QVariantList& args,
                            const QString& path) {
    // The signal names no destination, so the bus passes it to every connection that subscribed to
    // it, not only to the session's or request's owner.
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(args);
    bus_.send(signal);
}

}  // namespace voxtell::test
