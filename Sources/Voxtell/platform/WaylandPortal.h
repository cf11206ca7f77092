#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace voxtell {

// The desktop portal (org.freedesktop.portal.Desktop on the session bus), the way every
// portal client here talks to it. Main thread: every call is asynchronous and every answer
// comes back on the portal's thread, to a callback that runs only while its `context` lives.
//
// A request (a method that answers later, after a dialog perhaps) gets a handle_token of our
// own, so its Request object's path is known before the call: the Response signal is listened
// for on that path before the call goes out, and only from the portal's owner.
class WaylandPortal final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";

    // How a request ended. The portal's own codes are 0, 1 and 2; `failed` is a call the portal
    // refused outright (an error reply: no portal, no such interface, bad arguments).
    struct Response {
        // (Not "Status": Xlib defines that name as a macro.)
        enum Outcome { success = 0, cancelled = 1, ended = 2, failed = 3 };
        Outcome status = failed;
        QVariantMap results;
        QString error;  // the D-Bus error's name and message when `failed`
        bool ok() const { return status == success; }
    };
    using ResponseHandler = std::function<void(const Response&)>;
    using ReplyHandler = std::function<void(const QDBusMessage&)>;  // a reply or an error message

    explicit WaylandPortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    QDBusConnection bus() const { return bus_; }
    bool connected() const { return bus_.isConnected(); }

    // The application id the portal is to know this program by. A program that is no sandboxed
    // app has none, and the portal refuses it sessions ("An app id is required"), so the id is
    // registered (org.freedesktop.host.portal.Registry) before the first call goes out, and
    // every call waits for that. The portal accepts an id only once a desktop entry of that
    // name is installed, and may notice a new entry a moment late: a refusal is tried again a
    // few times, a second apart, before the calls go out without it.
    void setAppId(const QString& id);

    // The `version` property of a portal interface; 0 when the portal does not offer it (or
    // there is no portal). Asked once per interface; later asks are answered from memory, until
    // the portal's service leaves the bus or another takes its name.
    void version(const QString& interface, QObject* context, std::function<void(uint)> done);
    // Any property of a portal interface; an invalid variant when it cannot be read.
    void property(const QString& interface, const QString& name, QObject* context,
                  std::function<void(const QVariant&)> done);

    // A plain method call on the portal object; `done` gets the reply or the error message.
    void call(const QString& interface, const QString& method, const QVariantList& args, QObject* context,
              ReplyHandler done, int timeout_ms = -1);

    // A request: `args` then `options` (the a{sv} every request method takes last) with our
    // handle_token set in it. `done` runs once, with the Response or the failure.
    void request(const QString& interface, const QString& method, const QVariantList& args, QVariantMap options,
                 QObject* context, ResponseHandler done);

    // A fresh token for handle_token or session_handle_token: a valid object path element,
    // never the same twice in this process.
    static QString newToken();
    // The object path a request (kind "request") or session (kind "session") with `token`
    // gets from the portal, for this connection's unique name.
    QString handlePath(const QString& kind, const QString& token) const;

Q_SIGNALS:
    // The portal's service left the bus (it quit, crashed or was replaced): every session it
    // held is gone with it, and a portal that takes the name again, or that the next call has
    // the bus start, knows nothing of this program (its app id is registered again first).
    void serviceLeft();
    // A portal took the service's name: one started anew (by a call, or by anyone else) or one
    // that replaced the last. Calls go to it from now on.
    void serviceArrived();

private:
    void ownerChanged(const QString& oldOwner, const QString& newOwner);
    void listenForResponse(const QString& path, QObject* context, const std::shared_ptr<ResponseHandler>& done);
    // Runs `go` once the app id is registered (at once when there is none to register), unless
    // `context` has gone by then.
    void whenRegistered(QObject* context, std::function<void()> go);
    void registerAppId(int attempt);

    QDBusConnection bus_;
    QMap<QString, uint> versions_;
    QString appId_;
    // `failed`: the calls went out without the id (no portal answered, or it refused the id).
    enum class Registration { none, running, done, failed } registration_ = Registration::none;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> waiting_;
};

// A portal session (RemoteDesktop, GlobalShortcuts, …), from the handle a CreateSession
// response gave. `closed` is emitted once, when the portal closes it (`End::closed`: the
// desktop ended it, as when the user revoked it) or leaves the bus (`End::portalLeft`: the
// session is gone, nobody ended it); `close` ends it from our side and emits nothing.
class PortalSession final : public QObject {
    Q_OBJECT
public:
    enum class End { closed, portalLeft };
    Q_ENUM(End)

    PortalSession(WaylandPortal& portal, QString handle, QObject* parent = nullptr);
    ~PortalSession() override;

    const QString& handle() const { return handle_; }
    bool isOpen() const { return open_; }
    void close();

Q_SIGNALS:
    void closed(voxtell::PortalSession::End how);

private Q_SLOTS:
    void portalClosedIt(const QDBusMessage& message);
    void portalVanished();

private:
    void endHere();

    QPointer<WaylandPortal> portal_;
    QString handle_;
    bool open_ = true;
};

}  // namespace voxtell
