#pragma once

#include "platform/WaylandPortal.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace voxtell {

// The desktop's consent to control the computer in a Wayland session: a session of the
// portal's RemoteDesktop interface with the keyboard, and with the clipboard where the portal
// offers it. Main thread.
//
// The desktop asks the user once (`ask`: the first-run step and the home page's card) and
// hands back a restore token, kept in a file of its own (`tokenFile`); `start` restores the
// session from it without a dialog at the next start. Keys go through the emulated-input
// connection (`connectToEis`), which needs the interface's version 2.
//
// Only the desktop ending the session (its Closed signal: the user stopped it) takes the
// consent back. A portal that leaves the bus (restarted, or crashed) takes its sessions with it
// and nothing else: the token stays, and the session is restored from it at once, from the
// portal that takes the name again or that the restore's first call has the bus start. Where
// that restore fails (the portal is still starting, or the one started fails), the next portal
// that takes the name restores it again.
class WaylandRemoteDesktop final : public QObject {
    Q_OBJECT
public:
    enum class Consent {
        unknown,      // the portal has not said yet what it offers (or left the bus)
        unavailable,  // no portal, or none with an emulated-input connection
        notAsked,     // offered, never granted (no token)
        asking,       // the desktop's dialog is up, or a session is being restored
        granted,      // the session runs
        refused,      // the user said no
        revoked,      // the desktop ended the session after it ran
        failed,       // the portal refused the calls
    };
    static constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
    static constexpr const char* kClipboardInterface = "org.freedesktop.portal.Clipboard";
    // The portal's keyboard device type and its "until revoked" persistence.
    static constexpr uint kKeyboard = 1;
    static constexpr uint kPersistUntilRevoked = 2;
    // The first version with ConnectToEIS.
    static constexpr uint kEisVersion = 2;

    WaylandRemoteDesktop(WaylandPortal& portal, QString tokenFile, QObject* parent = nullptr);
    ~WaylandRemoteDesktop() override;

    Consent consent() const { return consent_; }
    // Whether keys may be sent now or once a session under way is up: granted, being asked or
    // restored, or (before the portal has answered) a token is kept.
    bool keysAllowed() const;
    // Whether the user can be asked (again): not asked, refused, revoked, or the portal failed.
    bool askable() const;
    // Whether the desktop has yet to answer: its dialog is up, or a session is being restored
    // from the token.
    bool answerPending() const { return keysAllowed() && consent_ != Consent::granted; }
    // Counts the times the desktop came to have an answer pending: a new question each.
    quint64 questions() const { return questions_; }
    bool clipboardEnabled() const { return clipboard_; }
    // The running session's handle; empty when none runs.
    QString sessionHandle() const;

    // Asks the portal what it offers; restores the session from a stored token without asking
    // the user. Once.
    void start();
    // Starts a session, which shows the desktop's dialog unless a stored token restores it.
    // Nothing while one runs or is being asked for.
    void ask();

    // The running session's emulated-input connection: `done` gets its descriptor (the caller
    // owns it), or -1 when there is none. Waits for a session being asked for or restored.
    void connectToEis(QObject* context, std::function<void(int fd)> done);

    // The stored restore token; empty when none.
    static QString readToken(const QString& file);

Q_SIGNALS:
    void consentChanged();
    // A session with the clipboard is up, and when it has ended.
    void sessionStarted();
    void sessionEnded();

private:
    void offered(uint version, uint clipboardVersion);
    void createSession(bool restoring);
    void selectDevices(const QString& token);
    void startSession(const QString& token);
    void granted(const QVariantMap& results, const QString& token);
    QVariant pendingSession() const;
    void fail(Consent consent, const QString& why);
    void setConsent(Consent consent);
    void ended(PortalSession::End how);
    void portalLeft();
    void portalArrived();
    void keepToken(const QString& token);
    void forgetToken();
    void answerEisWaiters();

    WaylandPortal& portal_;
    QString tokenFile_;
    bool tokenKept_;  // the token file holds one
    Consent consent_ = Consent::unknown;
    quint64 questions_ = 0;
    bool started_ = false;
    bool askWhenKnown_ = false;
    // The session is being restored, or failed to be, because the portal left the bus.
    bool afterRestart_ = false;
    uint clipboardVersion_ = 0;
    bool clipboard_ = false;
    std::unique_ptr<PortalSession> session_;
    QString pendingHandle_;  // a session created but not yet started
    struct EisWaiter {
        QPointer<QObject> context;
        std::function<void(int)> done;
    };
    QList<EisWaiter> eisWaiters_;
    std::unique_ptr<QObject> calls_;  // the context of the calls under way; replaced to drop them
};

}  // namespace voxtell
