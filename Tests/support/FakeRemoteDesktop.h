#pragma once

// The portal's RemoteDesktop and Clipboard interfaces on a FakePortal: the desktop's consent
// dialog answered as the test says, restore tokens, the emulated-input connection the test
// hands out, and a Wayland clipboard that other programs copy to and paste from.
#include "support/FakePortal.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <functional>
#include <optional>

namespace voxtell::test {

class FakeRemoteDesktop : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
    static constexpr const char* kClipboard = "org.freedesktop.portal.Clipboard";

    // What the desktop's dialog does with the next Start that no token restores.
    enum class Dialog { grant, refuse, hold, noKeyboard };

    explicit FakeRemoteDesktop(FakePortal& portal, uint version = 2, bool clipboard = true);

    Dialog dialog = Dialog::grant;
    // Restores from a token left unanswered (the token is spent only by an answer), until
    // `releaseRestores` answers them.
    bool holdRestores = false;
    void releaseRestores();
    // Starts to end at once (code 2), as a backend that failed ends them.
    bool endStarts = false;
    // The emulated-input connection ConnectToEIS hands out (the test's receiver); -1: an error.
    std::function<int()> eisConnection;

    // Answers a held dialog.
    void answer(bool grant);
    // How many dialogs were shown (Starts no token restored).
    int dialogs() const { return dialogs_; }
    // The tokens the desktop knows: each restores once, for the app id it was granted to (empty:
    // a caller without one), and is replaced by the next.
    QStringList knownTokens() const { return tokens_.keys(); }
    void forgetTokens() { tokens_.clear(); }
    QString appIdOfToken(const QString& token) const { return tokens_.value(token); }
    // A grant to `appId`, as the user's consent leaves it: the token that restores it.
    QString grantTo(const QString& appId);
    // The session that runs (empty when none): the desktop ends it as its stop button would.
    QString runningSession() const { return running_; }
    void revoke();
    // The options SelectDevices got last.
    QVariantMap lastDeviceOptions() const { return deviceOptions_; }

    // The clipboard as Wayland clients see it.
    struct Selection {
        QMap<QString, QByteArray> data;  // by mime type; filled from the session when it owns it
        bool ownedBySession = false;
    };
    const Selection& selection() const { return selection_; }
    // Another program copies: the session hears of the new owner and may read it.
    void copyByOther(const QMap<QString, QByteArray>& data);
    // A Wayland client pastes `mime`: the owner's bytes, asked of the session when it owns the
    // clipboard (none when it does not answer within a few seconds).
    std::optional<QByteArray> paste(const QString& mime);
    // Whether a SetSelection makes the session the owner as other programs see it (a desktop
    // that never confirms: false), and whether it is refused outright.
    bool confirmSelections = true;
    bool refuseSelections = false;
    // Whether the desktop names the clipboard's owner to a session as it starts (GNOME does,
    // right after its answer to Start, so that it comes as the session's first offer goes out).
    bool announcesOwnerAtStart = false;
    // Whether the desktop reads the text of each clipboard a session sets as it takes it over,
    // right after telling it so, as GNOME's keeper of the clipboard does.
    bool readsWhatItTakesOver = false;
    // Whether a read made before the desktop has finished the last one is refused, as GNOME
    // refuses it: it finishes a read a moment after the reader has all of it.
    bool readsOneAtATime = false;
    // Types it names but never gives (an X11 owner's TIMESTAMP on GNOME: "Internal error").
    QStringList unreadable;
    // What SetSelection offered last.
    QStringList offered() const { return offered_; }
    int selectionsSet() const { return selectionsSet_; }

private:
    void start(const FakePortal::Request& request, const QString& session);
    QDBusMessage setSelection(const FakePortal::Call& call);
    QDBusMessage selectionWrite(const FakePortal::Call& call);
    QDBusMessage selectionRead(const FakePortal::Call& call);

    FakePortal& portal_;
    int dialogs_ = 0;
    QMap<QString, QString> tokens_;  // token → the app id it was granted to
    QString running_;
    QString clipboardSession_;
    QString announced_;  // the session the owner was named to
    std::optional<FakePortal::Request> held_;
    QList<FakePortal::Request> heldRestores_;
    QVariantMap deviceOptions_;
    Selection selection_;
    QStringList offered_;
    int selectionsSet_ = 0;
    uint serial_ = 0;
    bool reading_ = false;  // a read not finished yet (readsOneAtATime)
    QMap<uint, int> transfers_;  // serial → the read end of the pipe the session writes into
    QMap<uint, bool> transferDone_;
};

}  // namespace voxtell::test
