#pragma once

#include "core/GlobalHotkeys.h"

#include <QDBusMessage>
#include <QHash>
#include <QPointer>

#include <memory>
#include <optional>

namespace voxtell {

class WaylandPortal;
class PortalSession;

// The desktop's global shortcuts through the desktop portal
// (org.freedesktop.portal.GlobalShortcuts). Every set is bound in a session of its own: the
// desktops differ on a second BindShortcuts in one session (one ends the request at once,
// another keeps reporting ids no longer asked for), and both bind ids they know already without
// asking the user again. So a new set closes the session and binds in a fresh one; the desktop
// asks the user only about ids it does not know yet. A set that changes while the desktop is
// still asking is bound once it has answered. Presses come as Activated and Deactivated, and the
// desktop's own changes to the keys as ShortcutsChanged, all only from the portal and for our
// session. A portal that leaves the bus (restarted, or crashed) takes the session with it; the
// same set is bound again at once, from the portal that takes its place, once for each portal
// that answers; where that portal's first answers fail (it was still starting, or the one the
// bus started failed), the next portal that takes the name binds it. Main thread.
class WaylandShortcuts final : public DesktopShortcuts {
    Q_OBJECT
public:
    static constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

    explicit WaylandShortcuts(WaylandPortal& portal, QObject* parent = nullptr);
    ~WaylandShortcuts() override;

    void bind(QList<Request> shortcuts) override;
    State state() const override { return state_; }
    std::optional<QString> trigger(const QString& id) const override;
    bool configurable() const override;
    void configure() override;

    // The portal's version of the interface: 0 while unknown and when it offers none.
    uint version() const { return version_; }

private Q_SLOTS:
    void signalled(const QDBusMessage& message);

private:
    void next();
    void bindInSession();
    void answered(uint status, const QVariantMap& results);
    void portalLeft();
    void portalArrived();
    void setState(State state);
    void dropSession();

    WaylandPortal& portal_;
    std::optional<QList<Request>> wanted_;  // the set asked for last
    QList<Request> bound_;                  // the set the session binds or has bound
    std::unique_ptr<PortalSession> session_;
    QHash<QString, QString> triggers_;
    State state_ = State::idle;
    uint version_ = 0;
    bool versionKnown_ = false;
    bool busy_ = false;       // a call to the portal is under way
    bool rebinding_ = false;  // bound again after the portal left; no answer from the new one yet
    bool rebindFailed_ = false;  // the new portal's answers failed: the next one binds them
    quint64 generation_ = 0;  // counts sessions given up: a late answer for one is dropped
};

}  // namespace voxtell
