/*
 * Carries the program's traffic with the desktop portal over D-Bus: plain calls, property reads,
 * requests answered later by a Response signal, and sessions that either side may end. Calls and
 * reads first pass `whenRegistered`, which holds them until the app id, if one is set, has been
 * accepted or refused. A request goes through `call` too, but its reply only names the object that
 * will answer; a `ResponseListener` waits there. `ownerChanged` forgets what a departed portal
 * said and tells the open sessions. Work belongs to a context object, and its handlers are dropped
 * when that object dies.
 */
#include "platform/WaylandPortal.h"

#include "core/DiagnosticsLog.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QRandomGenerator>
#include <QTimer>

#include <atomic>
#include <memory>
#include <utility>

namespace voxtell {

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// Registering the app id: how often, a second apart, while the portal does not know its entry.
constexpr int kRegisterAttempts = 5;

// Calls `done` with the reply once it is there, unless `context` has gone by then.
void whenAnswered(const QDBusConnection& bus, const QDBusMessage& call, QObject* context,
                  WaylandPortal::ReplyHandler done, int timeout_ms) {
    // The watcher is a child of `context`: if that is destroyed first, the pending reply goes with
    // it and `done` is not called.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeout_ms), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->reply());
    });
}

// Response's results arrive as a{sv}, which Qt hands over as a QDBusArgument.
QVariantMap resultsOf(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    // A missing value gives an empty map, so a Response without results still reaches its handler.
    return value.toMap();
}

// Receives one Response and disconnects itself.
class ResponseListener final : public QObject {
    Q_OBJECT
public:
    // `done` is shared with the request's failure path and with a listener that may replace this
    // one. Whichever comes first empties it, so the handler runs once at most.
    ResponseListener(QDBusConnection bus, QString path, std::shared_ptr<WaylandPortal::ResponseHandler> done,
                     QObject* context)
        : QObject(context), bus_(std::move(bus)), path_(std::move(path)), done_(std::move(done)) {
        // False when the signal could not be subscribed to; no Response would then arrive, and the
        // maker must check `listening()`.
        listening_ = bus_.connect(QString::fromLatin1(WaylandPortal::kService), path_, kRequestInterface,
                                  QStringLiteral("Response"), this, SLOT(responded(QDBusMessage)));
    }
    ~ResponseListener() override { stop(); }

    bool listening() const { return listening_; }
    const QString& path() const { return path_; }

    void stop() {
        // Makes a second call harmless: `responded` stops the listener, and the destructor does so
        // again.
        if (!std::exchange(listening_, false)) return;
        bus_.disconnect(QString::fromLatin1(WaylandPortal::kService), path_, kRequestInterface,
                        QStringLiteral("Response"), this, SLOT(responded(QDBusMessage)));
    }

private Q_SLOTS:
    void responded(const QDBusMessage& message) {
        const QVariantList args = message.arguments();
        WaylandPortal::Response response;
        const uint code = args.value(0).toUInt();
        // Codes 0 to 2 are taken as the outcome itself; anything above, say 7, counts as ended.
        response.status = code <= 2 ? WaylandPortal::Response::Outcome(code) : WaylandPortal::Response::ended;
        response.results = resultsOf(args.value(1));
        stop();
        deleteLater();
        // Comes last, and takes the handler out before calling it: the handler may destroy
        // `context` and this listener with it, so no member may be touched afterwards.
        if (auto done = std::exchange(*done_, nullptr)) done(response);
    }

private:
    QDBusConnection bus_;
    QString path_;
    std::shared_ptr<WaylandPortal::ResponseHandler> done_;
    bool listening_ = false;
};

}  // namespace

WaylandPortal::WaylandPortal(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    // Without a bus there is no owner to watch; the methods below then report failure through the
    // event loop.
    if (!bus_.isConnected()) return;
    auto* watcher =
        new QDBusServiceWatcher(QLatin1String(kService), bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(
        watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString& oldOwner, const QString& newOwner) { ownerChanged(oldOwner, newOwner); });
}

// A portal that restarts is another process: what the last one answered holds no more. A
// registration that failed (no portal answered it: the one the bus started failed) is tried
// again with the portal that takes the name.
void WaylandPortal::ownerChanged(const QString& oldOwner, const QString& newOwner) {
    versions_.clear();
    if (!oldOwner.isEmpty()) {
        // A registration still running is left alone, since its own reply will settle it;
        // resetting it here would let the next call start a second one beside it. When one portal
        // replaces another directly, both owners are set and both halves of this method run, the
        // departure first.
        if (registration_ != Registration::running) registration_ = Registration::none;
        Paster::log(QStringLiteral("portal: the desktop portal left the bus"));
        Q_EMIT serviceLeft();
    }
    if (!newOwner.isEmpty()) {
        if (registration_ == Registration::failed) registration_ = Registration::none;
        Paster::log(QStringLiteral("portal: the desktop portal is on the bus"));
        Q_EMIT serviceArrived();
    }
}

// Unique within the process by the counter and, very probably, between processes by the random
// salt: salt 42 and the first call give `voxtell_0000002a_1`. Letters, digits and underscores are
// all that a D-Bus path element allows.
QString WaylandPortal::newToken() {
    static std::atomic<quint32> counter{0};
    static const quint32 salt = QRandomGenerator::global()->generate();
    return QStringLiteral("voxtell_%1_%2").arg(salt, 8, 16, QLatin1Char('0')).arg(++counter);
}

// The object path the portal will derive from our bus name and the token, known before the call is
// made. It must match the portal's own rule exactly, or the signal is missed.
QString WaylandPortal::handlePath(const QString& kind, const QString& token) const {
    // ":1.42" becomes "1_42".
    QString sender = bus_.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("%1/%2/%3/%4").arg(QLatin1String(kPath), kind, sender, token);
}

void WaylandPortal::property(const QString& interface, const QString& name, QObject* context,
                             std::function<void(const QVariant&)> done) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << name;
    if (!bus_.isConnected()) {
        QMetaObject::invokeMethod(
            context, [done = std::move(done)] { done(QVariant()); }, Qt::QueuedConnection);
        // Queued, so `done` does not run before `property` has returned, just as with a real
        // reply.
        return;
    }
    whenRegistered(context, [this, get, context, done = std::move(done)]() mutable {
        whenAnswered(
            bus_, get, context,
            [done = std::move(done)](const QDBusMessage& reply) {
                // Get wraps its value in a variant, which is taken off here. An error or an empty
                // reply gives an invalid QVariant.
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return done(QVariant());
                done(reply.arguments().first().value<QDBusVariant>().variant());
            },
            -1);
    });
}

void WaylandPortal::version(const QString& interface, QObject* context, std::function<void(uint)> done) {
    if (const auto known = versions_.constFind(interface); known != versions_.cend()) {
        QMetaObject::invokeMethod(
            context, [done = std::move(done), v = *known] { done(v); }, Qt::QueuedConnection);
        return;
    }
    // The pending read belongs to `context`, which may outlive the portal object; the cache is
    // written only if that still exists.
    QPointer<WaylandPortal> self(this);
    property(interface, QStringLiteral("version"), context,
             [self, interface, done = std::move(done)](const QVariant& v) {
                 // A failed read counts as version 0 and is kept like any other until the portal's
                 // owner changes.
                 const uint version = v.isValid() ? v.toUInt() : 0;
                 if (self) self->versions_.insert(interface, version);
                 done(version);
             });
}

void WaylandPortal::call(const QString& interface, const QString& method, const QVariantList& args, QObject* context,
                         ReplyHandler done, int timeout_ms) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath), interface, method);
    message.setArguments(args);
    if (!bus_.isConnected()) {
        const QDBusMessage error = message.createErrorReply(QDBusError::Disconnected, QStringLiteral("no session bus"));
        QMetaObject::invokeMethod(
            context, [done = std::move(done), error] { done(error); }, Qt::QueuedConnection);
        return;
    }
    // `timeout_ms` starts when the message is sent, so time spent waiting for the registration
    // does not count against it.
    whenRegistered(context, [this, message, context, done = std::move(done), timeout_ms]() mutable {
        whenAnswered(bus_, message, context, std::move(done), timeout_ms);
    });
}

void WaylandPortal::setAppId(const QString& id) { appId_ = id; }

void WaylandPortal::whenRegistered(QObject* context, std::function<void()> go) {
    // A failed registration lets calls through as well: they go out without the id rather than not
    // at all.
    if (appId_.isEmpty() || registration_ == Registration::done || registration_ == Registration::failed) return go();
    waiting_.append({QPointer<QObject>(context), std::move(go)});
    // The first caller starts the registration and later ones join the queue: three early calls
    // cause one Register, then go out in order.
    if (registration_ == Registration::running) return;
    registration_ = Registration::running;
    registerAppId(1);
}

void WaylandPortal::registerAppId(int attempt) {
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                          QStringLiteral("org.freedesktop.host.portal.Registry"),
                                                          QStringLiteral("Register"));
    message << appId_ << QVariantMap();
    // Sent directly, not through `call`, which would queue it behind the registration it is meant
    // to finish.
    whenAnswered(
        bus_, message, this,
        [this, attempt](const QDBusMessage& reply) {
            if (reply.type() != QDBusMessage::ReplyMessage) {
                // "App info not found": the desktop entry may have been written a moment ago.
                if (reply.errorName() == QLatin1String("org.freedesktop.portal.Error.Failed") &&
                    attempt < kRegisterAttempts) {
                    // The state stays running through the pause, so new calls keep queueing. With
                    // five attempts there are at most four pauses; any other error settles the
                    // matter at once.
                    QTimer::singleShot(1000, this, [this, attempt] { registerAppId(attempt + 1); });
                    return;
                }
                Paster::log(QStringLiteral("portal: %1 not registered: %2").arg(appId_, reply.errorMessage()));
            }
            // Set before the queue is run, so that whatever the waiting calls start passes
            // straight through. The queue is swapped out first, as they may reach `waiting_`
            // again.
            registration_ = reply.type() == QDBusMessage::ReplyMessage ? Registration::done : Registration::failed;
            for (auto& [context, go] : std::exchange(waiting_, {}))
                if (context) go();
        },
        -1);
}

void WaylandPortal::listenForResponse(const QString& path, QObject* context,
                                      const std::shared_ptr<ResponseHandler>& done) {
    new ResponseListener(bus_, path, done, context);
}

void WaylandPortal::request(const QString& interface, const QString& method, const QVariantList& args,
                            QVariantMap options, QObject* context, ResponseHandler done) {
    auto handler = std::make_shared<ResponseHandler>(std::move(done));
    // Does nothing once a Response has taken the handler, so an error reply that comes late cannot
    // report a second outcome.
    const auto fail = [handler](const QString& error) {
        Response response;
        response.status = Response::failed;
        response.error = error;
        if (auto done = std::exchange(*handler, nullptr)) done(response);
    };
    if (!bus_.isConnected()) {
        QMetaObject::invokeMethod(
            context, [fail] { fail(QStringLiteral("no session bus")); }, Qt::QueuedConnection);
        return;
    }
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    // Listening before the call: a portal that answers at once sends Response before its reply.
    auto* listener = new ResponseListener(bus_, handlePath(QStringLiteral("request"), token), handler, context);
    if (!listener->listening()) {
        delete listener;
        QMetaObject::invokeMethod(
            context, [fail] { fail(QStringLiteral("cannot listen for the portal's answer")); }, Qt::QueuedConnection);
        return;
    }
    // The listener may have had its Response and deleted itself before the method's reply is
    // handled.
    QPointer<ResponseListener> expected(listener);
    QVariantList all = args;
    all << options;
    call(interface, method, all, context, [this, expected, handler, fail, context](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            if (expected) expected->deleteLater();
            return fail(reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
        }
        // A portal older than handle_token names another path: listen there instead.
        const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
        // `*handler` is empty when the answer has already come; a new listener would then wait for
        // nothing.
        if (expected && !path.isEmpty() && path != expected->path() && *handler) {
            expected->deleteLater();
            listenForResponse(path, context, handler);
        }
    });
}

PortalSession::PortalSession(WaylandPortal& portal, QString handle, QObject* parent)
    : QObject(parent), portal_(&portal), handle_(std::move(handle)) {
    QDBusConnection bus = portal.bus();
    // The slot is found by its text at run time: `portalClosedIt` must remain a slot taking
    // exactly a QDBusMessage, or Closed goes unheard.
    bus.connect(QString::fromLatin1(WaylandPortal::kService), handle_, kSessionInterface, QStringLiteral("Closed"),
                this, SLOT(portalClosedIt(QDBusMessage)));
    connect(&portal, &WaylandPortal::serviceLeft, this, &PortalSession::portalVanished);
}

PortalSession::~PortalSession() { close(); }

void PortalSession::endHere() {
    // Cleared first, since `close`, `portalClosedIt` and `portalVanished` all test it: whichever
    // comes first ends the session, and the others do nothing.
    open_ = false;
    if (!portal_) return;
    QDBusConnection bus = portal_->bus();
    bus.disconnect(QString::fromLatin1(WaylandPortal::kService), handle_, kSessionInterface, QStringLiteral("Closed"),
                   this, SLOT(portalClosedIt(QDBusMessage)));
}

// Ending from our side, also on destruction, emits no `closed`; that signal tells of an end that
// came from the portal. The reply to Close is not awaited.
void PortalSession::close() {
    if (!open_) return;
    endHere();
    if (!portal_ || !portal_->connected()) return;
    const QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(WaylandPortal::kService), handle_,
                                                             kSessionInterface, QStringLiteral("Close"));
    portal_->bus().asyncCall(call);
}

void PortalSession::portalClosedIt(const QDBusMessage&) {
    if (!open_) return;
    endHere();
    // Emitted last, when the session is already marked ended: a handler that deletes it causes no
    // Close to be sent.
    Q_EMIT closed(End::closed);
}

// No Close is sent, as the process that knew this handle is gone. `ownerChanged` emits
// `serviceLeft` before `serviceArrived`, so old sessions end before a new portal is announced.
void PortalSession::portalVanished() {
    if (!open_) return;
    endHere();
    Q_EMIT closed(End::portalLeft);
}

}  // namespace voxtell

#include "WaylandPortal.moc"
