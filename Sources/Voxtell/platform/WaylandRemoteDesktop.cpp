#include "platform/WaylandRemoteDesktop.h"

#include "core/DiagnosticsLog.h"
#include "core/Storage.h"

#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QMetaObject>

#include <fcntl.h>

namespace voxtell {

namespace {

const char* consentName(WaylandRemoteDesktop::Consent c) {
    switch (c) {
    case WaylandRemoteDesktop::Consent::unknown: return "unknown";
    case WaylandRemoteDesktop::Consent::unavailable: return "unavailable";
    case WaylandRemoteDesktop::Consent::notAsked: return "not asked";
    case WaylandRemoteDesktop::Consent::asking: return "asking";
    case WaylandRemoteDesktop::Consent::granted: return "granted";
    case WaylandRemoteDesktop::Consent::refused: return "refused";
    case WaylandRemoteDesktop::Consent::revoked: return "revoked";
    case WaylandRemoteDesktop::Consent::failed: return "failed";
    }
    return "?";
}

}  // namespace

WaylandRemoteDesktop::WaylandRemoteDesktop(WaylandPortal& portal, QString tokenFile, QObject* parent)
    : QObject(parent),
      portal_(portal),
      tokenFile_(std::move(tokenFile)),
      tokenKept_(!readToken(tokenFile_).isEmpty()),
      calls_(std::make_unique<QObject>()) {
    connect(&portal_, &WaylandPortal::serviceLeft, this, &WaylandRemoteDesktop::portalLeft);
    connect(&portal_, &WaylandPortal::serviceArrived, this, &WaylandRemoteDesktop::portalArrived);
}

WaylandRemoteDesktop::~WaylandRemoteDesktop() {
    // Whoever still waits for a connection gets none.
    for (EisWaiter& w : std::exchange(eisWaiters_, {}))
        if (w.context) w.done(-1);
}

QString WaylandRemoteDesktop::readToken(const QString& file) {
    const auto bytes = Storage::readStoreFile(file, 4096);
    return bytes ? QString::fromUtf8(*bytes).trimmed() : QString();
}

bool WaylandRemoteDesktop::keysAllowed() const {
    return consent_ == Consent::granted || consent_ == Consent::asking || (consent_ == Consent::unknown && tokenKept_);
}

bool WaylandRemoteDesktop::askable() const {
    return consent_ == Consent::notAsked || consent_ == Consent::refused || consent_ == Consent::revoked ||
           consent_ == Consent::failed;
}

QString WaylandRemoteDesktop::sessionHandle() const {
    return session_ && session_->isOpen() ? session_->handle() : QString();
}

void WaylandRemoteDesktop::setConsent(Consent consent) {
    if (consent_ == consent) return;
    Paster::log(QStringLiteral("input: desktop consent %1 -> %2")
                    .arg(QLatin1String(consentName(consent_)), QLatin1String(consentName(consent))));
    const bool wasPending = answerPending();
    consent_ = consent;
    if (!wasPending && answerPending()) ++questions_;
    Q_EMIT consentChanged();
}

void WaylandRemoteDesktop::start() {
    if (std::exchange(started_, true)) return;
    portal_.version(QLatin1String(kInterface), this, [this](uint version) {
        portal_.version(QLatin1String(kClipboardInterface), this,
                        [this, version](uint clipboard) { offered(version, clipboard); });
    });
}

void WaylandRemoteDesktop::offered(uint version, uint clipboardVersion) {
    clipboardVersion_ = clipboardVersion;
    if (version < kEisVersion) {
        Paster::log(QStringLiteral("input: the desktop portal offers no emulated input (RemoteDesktop version %1)")
                        .arg(version));
        setConsent(Consent::unavailable);
        answerEisWaiters();
        return;
    }
    if (!readToken(tokenFile_).isEmpty()) return createSession(true);
    setConsent(Consent::notAsked);
    if (std::exchange(askWhenKnown_, false)) createSession(false);
}

void WaylandRemoteDesktop::ask() {
    switch (consent_) {
    case Consent::unknown:
        askWhenKnown_ = true;
        start();
        return;
    case Consent::unavailable:
    case Consent::asking:
    case Consent::granted: return;
    case Consent::notAsked:
    case Consent::refused:
    case Consent::revoked:
    case Consent::failed: createSession(false); return;
    }
}

void WaylandRemoteDesktop::fail(Consent consent, const QString& why) {
    Paster::log(QStringLiteral("input: ") + why);
    if (consent != Consent::failed) afterRestart_ = false;
    if (!pendingHandle_.isEmpty()) {
        // A session created and never started is ended at once.
        PortalSession(portal_, std::exchange(pendingHandle_, QString())).close();
    }
    setConsent(consent);
    answerEisWaiters();
}

// The steps of a session: CreateSession, SelectDevices (the keyboard, kept until revoked, with
// the token when there is one), RequestClipboard, Start. Each answers to `calls_`; a new attempt
// replaces it, which drops the answers of the earlier one.
void WaylandRemoteDesktop::createSession(bool restoring) {
    if (!restoring) afterRestart_ = false;
    setConsent(Consent::asking);
    calls_ = std::make_unique<QObject>();
    const QString token = restoring ? readToken(tokenFile_) : QString();
    portal_.request(QLatin1String(kInterface), QStringLiteral("CreateSession"), {},
                    {{QStringLiteral("session_handle_token"), WaylandPortal::newToken()}}, calls_.get(),
                    [this, token](const WaylandPortal::Response& created) {
                        if (!created.ok())
                            return fail(Consent::failed, QStringLiteral("no remote desktop session: ") + created.error);
                        pendingHandle_ = created.results.value(QStringLiteral("session_handle")).toString();
                        selectDevices(token);
                    });
}

void WaylandRemoteDesktop::selectDevices(const QString& token) {
    QVariantMap devices{{QStringLiteral("types"), kKeyboard}, {QStringLiteral("persist_mode"), kPersistUntilRevoked}};
    if (!token.isEmpty()) devices.insert(QStringLiteral("restore_token"), token);
    portal_.request(QLatin1String(kInterface), QStringLiteral("SelectDevices"), {pendingSession()}, devices,
                    calls_.get(), [this, token](const WaylandPortal::Response& selected) {
                        if (!selected.ok())
                            return fail(Consent::failed, QStringLiteral("no keyboard offered: ") + selected.error);
                        if (clipboardVersion_ < 1) return startSession(token);
                        // The clipboard is asked for with the devices, before the start.
                        portal_.call(QLatin1String(kClipboardInterface), QStringLiteral("RequestClipboard"),
                                     {pendingSession(), QVariantMap()}, calls_.get(),
                                     [this, token](const QDBusMessage& reply) {
                                         if (reply.type() != QDBusMessage::ReplyMessage)
                                             Paster::log(QStringLiteral("input: no clipboard with the session: ") +
                                                         reply.errorMessage());
                                         startSession(token);
                                     });
                    });
}

// The desktop's dialog, unless the token restores the session.
void WaylandRemoteDesktop::startSession(const QString& token) {
    portal_.request(QLatin1String(kInterface), QStringLiteral("Start"), {pendingSession(), QString()}, {}, calls_.get(),
                    [this, token](const WaylandPortal::Response& started) {
                        const bool keyboard = started.results.value(QStringLiteral("devices")).toUInt() & kKeyboard;
                        // Refused, or agreed to without the keyboard (GNOME's switch left off).
                        if (started.status == WaylandPortal::Response::cancelled || (started.ok() && !keyboard)) {
                            forgetToken();
                            return fail(Consent::refused, QStringLiteral("the desktop refused input control"));
                        }
                        // (A restore the portal failed after a restart keeps the token: the desktop
                        // took nothing back, and the next portal restores from it.)
                        if (!started.ok()) {
                            if (!token.isEmpty() && !afterRestart_) forgetToken();
                            return fail(Consent::failed,
                                        QStringLiteral("the remote desktop session did not start ") + started.error);
                        }
                        granted(started.results, token);
                    });
}

void WaylandRemoteDesktop::granted(const QVariantMap& results, const QString& token) {
    const QString next = results.value(QStringLiteral("restore_token")).toString();
    if (!next.isEmpty() && next != token) keepToken(next);
    clipboard_ = results.value(QStringLiteral("clipboard_enabled")).toBool();
    session_ = std::make_unique<PortalSession>(portal_, std::exchange(pendingHandle_, {}));
    connect(session_.get(), &PortalSession::closed, this, &WaylandRemoteDesktop::ended);
    afterRestart_ = false;
    setConsent(Consent::granted);
    Q_EMIT sessionStarted();
    answerEisWaiters();
}

QVariant WaylandRemoteDesktop::pendingSession() const { return QVariant::fromValue(QDBusObjectPath(pendingHandle_)); }

void WaylandRemoteDesktop::keepToken(const QString& token) {
    if (Storage::writeAtomically(tokenFile_, token.toUtf8()))
        tokenKept_ = true;
    else
        Paster::log(QStringLiteral("input: the restore token could not be kept"));
}

void WaylandRemoteDesktop::forgetToken() {
    QFile::remove(tokenFile_);
    tokenKept_ = false;
}

// A session that ran has ended. The desktop ended it: the user stopped it, and its token goes
// too, so that the next start does not take it up again unasked. The portal left the bus (it
// restarted, or crashed): the user took nothing back, and the session is restored from its
// token at once, from the portal that takes the name or that the call has the bus start.
void WaylandRemoteDesktop::ended(PortalSession::End how) {
    clipboard_ = false;
    session_.release()->deleteLater();  // it is the sender of this call
    if (how == PortalSession::End::portalLeft) {
        Paster::log(QStringLiteral("input: the remote desktop session went with the portal; restoring it"));
        afterRestart_ = true;
        setConsent(Consent::unknown);
        started_ = false;
        start();
    } else {
        forgetToken();
        afterRestart_ = false;
        Paster::log(QStringLiteral("input: the desktop ended the remote desktop session"));
        setConsent(Consent::revoked);
    }
    Q_EMIT sessionEnded();
}

// The portal left while a session was being asked for or restored: its answer will never come.
// A restore starts again, as for a session that ran; the user's dialog went with the portal,
// and can be asked for again. (A session that ran ends through `ended`.)
void WaylandRemoteDesktop::portalLeft() {
    if (consent_ != Consent::asking) return;
    calls_ = std::make_unique<QObject>();  // drops the answers still awaited
    pendingHandle_.clear();
    Paster::log(QStringLiteral("input: the portal left the bus while the remote desktop session was asked for"));
    started_ = false;
    afterRestart_ = tokenKept_;
    if (tokenKept_) {
        setConsent(Consent::unknown);
        start();
        return;
    }
    setConsent(Consent::notAsked);
    answerEisWaiters();
}

// A portal took the name after a restore that a restart began had failed (the portal that
// answered was still starting, or the one the bus started failed): it is restored again from
// the token, from this portal. Nothing else: a portal that lacks the interface on a fresh start,
// or the user's refusal, stays as it is until the user asks.
void WaylandRemoteDesktop::portalArrived() {
    if (!afterRestart_ || (consent_ != Consent::unavailable && consent_ != Consent::failed)) return;
    Paster::log(QStringLiteral("input: a desktop portal took the name; restoring the remote desktop session"));
    started_ = false;
    setConsent(Consent::unknown);
    start();
}

void WaylandRemoteDesktop::connectToEis(QObject* context, std::function<void(int fd)> done) {
    if (consent_ == Consent::asking || consent_ == Consent::unknown) {
        eisWaiters_.append({context, std::move(done)});
        if (consent_ == Consent::unknown) start();
        return;
    }
    const QString handle = sessionHandle();
    if (handle.isEmpty()) {
        QMetaObject::invokeMethod(
            context, [done = std::move(done)] { done(-1); }, Qt::QueuedConnection);
        return;
    }
    portal_.call(QLatin1String(kInterface), QStringLiteral("ConnectToEIS"),
                 {QVariant::fromValue(QDBusObjectPath(handle)), QVariantMap()}, context,
                 [done = std::move(done)](const QDBusMessage& reply) {
                     if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                         Paster::log(QStringLiteral("input: no emulated-input connection: ") + reply.errorMessage());
                         return done(-1);
                     }
                     const auto fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
                     done(fd.isValid() ? ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1);
                 });
}

void WaylandRemoteDesktop::answerEisWaiters() {
    for (EisWaiter& w : std::exchange(eisWaiters_, {}))
        if (w.context) connectToEis(w.context, std::move(w.done));
}

}  // namespace voxtell
