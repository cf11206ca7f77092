#pragma once

#include "core/TextInsertion.h"
#include "platform/WaylandPortal.h"
#include "platform/WaylandRemoteDesktop.h"

#include <QMap>
#include <QObject>
#include <QTimer>

#include <atomic>

#include <functional>

namespace voxtell {

// The clipboard in a Wayland session, as Wayland clients see it: the Clipboard interface of
// the desktop's RemoteDesktop session, while one runs with the clipboard. Our text is offered
// in UTF-8 under every text type a client may ask for; the handoff is confirmed when the portal
// names our session the clipboard's owner, and a paste is seen when a client asks for the text.
//
// Without such a session (no consent, or a desktop whose portal has none) it is `fallback`,
// XWayland's X11 clipboard, which the compositor passes on to Wayland clients as it can. A text
// set while the desktop is asked for its consent is there meanwhile, and offered through the
// session once it is up, unless the user copied something else meanwhile: XWayland's clipboard
// may not learn of a copy made in a Wayland window, so the desktop's own is read first. A text
// the desktop refuses or does not confirm goes there too. The user's content put back through
// the session, which the desktop's clipboard loses when the portal leaves the bus, is offered
// again through the session that comes back, on the same condition. Main thread.
class WaylandClipboard final : public QObject, public Clipboard {
    Q_OBJECT
public:
    // The text types our text is offered under.
    static const QStringList& textTypes();
    // Whether the desktop named by XDG_CURRENT_DESKTOP reads each clipboard a session sets
    // (`Options::desktopReadsOffers`): GNOME's compositor does, for every text.
    static bool readsEachOffer(const QString& currentDesktop);

    struct Options {
        // How long SetSelection may take to make our session the owner.
        int handoffWait_ms = 2000;
        // How long the read of each type of the clipboard may take.
        int readWait_ms = 1000;
        // Whether this process owns XWayland's clipboard: the portal would ask this very
        // process for it (through the compositor), which is busy waiting for the answer.
        std::function<bool()> ownsFallback;
        // Whether the desktop reads each clipboard a session sets, as it takes it over (GNOME
        // keeps a copy for when the owner quits). That read is not a paste, whether it comes
        // before the paste key or, on a busy desktop, after it.
        bool desktopReadsOffers = false;
    };

    WaylandClipboard(WaylandPortal& portal, WaylandRemoteDesktop& desktop, Clipboard& fallback, Options options,
                     QObject* parent = nullptr);

    ClipboardSnapshot snapshot() override;
    void setText(const QString& text) override;
    bool holdsOwnText() override;
    bool ownTextFetched() override;
    void restore(const ClipboardSnapshot& items) override;
    std::optional<QString> text() override;
    quint64 changeCount() override { return changes_ + fallback_.changeCount(); }
    // While the keys go through the desktop (its consent given or being asked for).
    bool confirmsHandoff() override;
    void whenOwnTextHandedOff(QObject* context, std::function<void(bool)> done) override;
    void readSnapshot(QObject* context, std::function<void(ClipboardSnapshot)> done) override;
    // Any thread.
    void pasteKeyGoing() override { fetched_ = false; }

private Q_SLOTS:
    void ownerChanged(const QDBusMessage& message);
    void transfer(const QDBusMessage& message);

private:
    enum class Via { fallback, portal, waiting };
    bool portalUp() const;
    bool waitingForConsent() const;
    void listen();
    void offer(QMap<QString, QByteArray> data, QStringList types, bool ownText);
    void sendOffer();
    void settle(bool handedOff);
    // Our text, not handed off through the session, goes to XWayland's clipboard.
    void fallBack(quint64 offer);
    void sessionChanged();
    void readDesktop(std::function<void(ClipboardItem)> done);

    WaylandPortal& portal_;
    WaylandRemoteDesktop& desktop_;
    Clipboard& fallback_;
    Options options_;
    QString session_;  // the session the state below belongs to

    Via via_ = Via::fallback;
    QMap<QString, QByteArray> offer_;  // what our session offers (or will, once it is up)
    QStringList offerTypes_;           // its types, in our order of preference
    bool ownText_ = false;             // the offer is a text of `setText`, not a restore
    quint64 offers_ = 0;               // counts `offer`
    bool owner_ = false;               // the portal named our session the owner, after our last offer
    int unconfirmed_ = 0;              // offers the portal has not yet confirmed
    int unanswered_ = 0;               // SetSelection calls of this session not answered yet
    // A client took the text of the offer (since the paste key, for our text): the key thread
    // clears it.
    std::atomic_bool fetched_ = false;
    // The desktop has named our session the owner and not yet read what it took over (where it
    // reads each offer, `desktopReadsOffers`).
    bool desktopReadDue_ = false;
    QStringList types_;  // the types of the selection another program holds
    bool typesKnown_ = false;
    quint64 changes_ = 0;
    // The restore the portal took with it, to be offered again; XWayland's changes then.
    bool kept_ = false;
    quint64 keptAt_ = 0;
    // The desktop's clipboard is being read before a text that waited for the session, or a
    // kept restore, is offered through it.
    bool checking_ = false;
    // The desktop's clipboard holds a copy XWayland's has not seen (this process still owns
    // XWayland's, with our text).
    bool copiedPastFallback_ = false;
    struct HandoffWaiter {
        quint64 offer = 0;  // the offer it waits for
        QPointer<QObject> context;
        std::function<void(bool)> done;
    };
    QList<HandoffWaiter> handoffWaiters_;
    std::optional<bool> handoff_;  // the answer for the current text, once known
    QTimer handoffTimer_;
};

}  // namespace voxtell
