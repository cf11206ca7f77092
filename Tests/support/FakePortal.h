#pragma once

// A stand-in for the desktop portal (org.freedesktop.portal.Desktop) on the session bus of
// the test (a private one: with-services.sh dbus), with the Request and Session machinery every
// portal interface shares. The interfaces themselves (RemoteDesktop, Clipboard,
// GlobalShortcuts, …) are added by the tests, each in a file of its own, through `offer`,
// `onCall` and `onRequest`.
//
// The host registry (org.freedesktop.host.portal.Registry) is the portal's own, as on the
// desktops: it ties an app id to the caller's connection, only before that connection's first
// call to a portal interface, and only once.
//
// It owns the portal's name on a bus connection of its own and answers in the test's thread,
// so a client under test must make no blocking call to it from that thread (as the program's
// clients, on the main thread, make none).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace voxtell::test {

class FakePortal : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kRegistry = "org.freedesktop.host.portal.Registry";

    // A call that reached the portal.
    struct Call {
        QString interface;
        QString method;
        QString path;
        QVariantList args;    // as received: containers as QVariantMap and QVariantList, object paths as strings
        QVariantMap options;  // the last argument when it is an a{sv}
        QString sender;
        QDBusMessage message;
    };

    // A request the portal has taken: its handler answers it now or keeps it for later.
    struct Request {
        Call call;
        QString path;  // the Request object's path, from the caller and its handle_token
    };

    explicit FakePortal(QObject* parent = nullptr);
    ~FakePortal() override;

    // Whether it holds the portal's name on the session bus.
    bool ok() const { return ok_; }
    QDBusConnection bus() const { return bus_; }

    // Offers `interface` at `version` (its `version` property), with further properties.
    void offer(const QString& interface, uint version, const QVariantMap& properties = {});
    // (Withdrawing the registry makes a portal older than it.)
    void withdraw(const QString& interface);

    // The app ids callers registered, and the one a caller's connection has (empty: none).
    QStringList registeredIds() const { return registered_.values(); }
    QString appIdOf(const QString& sender) const { return registered_.value(sender); }
    // Registrations to refuse as a portal does while it has not found the program's desktop entry.
    int unknownEntry = 0;

    // A plain method: the handler returns the reply (call.message.createReply(…) or
    // createErrorReply(…)). Unhandled methods get an UnknownMethod error.
    using CallHandler = std::function<QDBusMessage(const Call&)>;
    void onCall(const QString& interface, const QString& method, CallHandler handler);

    // A request method: the caller gets the Request's path at once, then the handler runs; it
    // answers with `respond` (now or later) or leaves the request pending.
    using RequestHandler = std::function<void(const Request&)>;
    void onRequest(const QString& interface, const QString& method, RequestHandler handler);

    // Sends the Response of a pending request (after the call's reply has gone out).
    void respond(const QString& requestPath, uint code, const QVariantMap& results = {});
    // Requests answered by nobody yet, oldest first.
    QList<Request> pendingRequests() const { return pending_; }
    // Requests the client closed before an answer (org.freedesktop.portal.Request.Close).
    QStringList closedRequests() const { return closedRequests_; }

    // Makes the session a CreateSession request asks for (its session_handle_token) and
    // returns its handle, for the handler to put into the response's `session_handle`.
    QString openSession(const Request& request);
    bool sessionOpen(const QString& handle) const { return sessions_.contains(handle); }
    QStringList sessions() const { return QStringList(sessions_.cbegin(), sessions_.cend()); }
    // The desktop ends the session (the user revoked it): Session.Closed is sent.
    void closeSession(const QString& handle);

    // The portal quits: its name leaves the bus, and every session and request with it, and
    // what it knew of its callers' app ids. Nobody is told of its sessions' end (no Closed).
    // What the desktop keeps beside it (the permission store: FakeRemoteDesktop's tokens) stays.
    // `comeBack` takes the name again, as the portal started anew. While it is away no call
    // must go to it: the bus would start a real portal.
    void leave();
    bool comeBack();
    // The portal restarts: another connection, queued for the name, takes it as this one lets it
    // go, so that no call can find the name without an owner. The same loss as `leave`.
    bool restart();

    // Sends a signal from the portal object (Activated, SelectionOwnerChanged, …).
    void emitSignal(const QString& interface, const QString& name, const QVariantList& args,
                    const QString& path = QString::fromLatin1(kPath));

    // Every call received, in order.
    const QList<Call>& calls() const { return calls_; }
    QList<Call> callsOf(const QString& interface, const QString& method) const;

    // a{sv} as it comes off the bus.
    static QVariantMap toMap(const QVariant& value);

Q_SIGNALS:
    void called(const voxtell::test::FakePortal::Call& call);
    void left();

private:
    class Object;
    friend class Object;
    bool takeName();
    void forget();
    void handle(const QDBusMessage& message);
    QDBusMessage properties(const Call& call);
    QDBusMessage registerAppId(const Call& call);

    QDBusConnection bus_{QString()};
    bool ok_ = false;
    std::unique_ptr<Object> object_;
    QMap<QString, QVariantMap> interfaces_;  // interface → properties, `version` among them
    QMap<QString, CallHandler> calls_handlers_;
    QMap<QString, RequestHandler> requestHandlers_;
    QList<Request> pending_;
    QStringList closedRequests_;
    QSet<QString> sessions_;
    QList<Call> calls_;
    QMap<QString, QString> registered_;  // sender → app id
    QSet<QString> associated_;           // senders that called a portal interface or registered
};

}  // namespace voxtell::test
