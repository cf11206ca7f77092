#pragma once

#include "core/GlobalHotkeys.h"
#include "core/PressMerger.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

namespace voxtell {

class Preferences;

// The keys of a combination in the desktop's notation ("CTRL+ALT+space", "LOGO+SHIFT+F5"):
// modifiers, then the key's X keysym name; empty when the key has no keysym.
QString desktopTrigger(QKeyCombination keys);
// A hold key alone, by its keysym ("Control_R"); `fn` stands for the key that serves instead.
QString desktopTrigger(HoldKey key);

// The hotkeys and the hold key of a Wayland session, reported by two paths at once: the X11
// grabs and the X11 hold-key monitor (which see keys while the compositor hands them to
// XWayland) and the desktop's own shortcuts (which see them over every window). Each press
// reaches the handlers once, from whichever path tells it first (`PressMerger`). The desktop is
// asked for every name that has handlers and a combination, with that combination as the keys
// wished for, and for the hold key while it is watched; it is asked again when a combination,
// the names or the hold key change. `cancelDictation` is never asked for: the desktop cannot
// take Escape only while a dictation runs, so it would take it from every program for good.
// A desktop press of a disabled name, of an id not asked for, or any while suspended, is
// dropped. The hold key counts from the desktop only when the desktop's own description of its
// binding names that very key: a desktop that binds "Control" for right Ctrl cannot tell the
// sides apart (and may report a lone modifier only at its release), so the hold key is then
// asked for no more until it changes, and only the X11 monitor reports it. Main thread.
class WaylandHotkeys final : public QObject, public HotkeyRegistry, public HoldKeyMonitor {
    Q_OBJECT
public:
    // `describe` gives the description shown in the desktop's list for a name or for
    // `DesktopShortcuts::kHoldKeyId`.
    WaylandHotkeys(HotkeyRegistry& x11, HoldKeyMonitor& x11Hold, DesktopShortcuts& desktop, Preferences& prefs,
                   std::function<QString(const QString& id)> describe, PressMerger::Clock clock,
                   QObject* parent = nullptr);
    ~WaylandHotkeys() override;

    // HotkeyRegistry
    void onKeyDown(const QString& name, Handler handler) override;
    void onKeyUp(const QString& name, Handler handler) override;
    void enable(const QString& name) override;
    void disable(const QString& name) override;
    void onConflict(ConflictHandler handler) override;
    std::optional<QKeyCombination> keys(const QString& name) const override;
    void setKeys(const QString& name, std::optional<QKeyCombination> keys) override;
    void suspend(bool suspended) override;
    bool taken(const QString& name) const override;

    // HoldKeyMonitor
    void watch(HoldKey key, Handlers handlers) override;
    void stop() override;

    // What the desktop is asked for now.
    QList<DesktopShortcuts::Request> requests() const;

private:
    enum Source { x11Path = 0, desktopPath = 1 };

    void pressed(const QString& name, int source);
    void released(const QString& name, int source);
    void holdChanged(bool down, int source);
    void desktopChanged();
    void scheduleBind();
    // The desktop's binding of the hold key names the key watched.
    bool desktopHoldsKey() const;

    HotkeyRegistry& x11_;
    HoldKeyMonitor& x11Hold_;
    DesktopShortcuts& desktop_;
    std::function<QString(const QString&)> describe_;
    PressMerger merger_;
    QHash<QString, Handler> downs_, ups_;
    QSet<QString> disabled_;
    bool suspended_ = false;
    std::optional<HoldKey> holdKey_;
    std::optional<HoldKey> holdRefused_;  // the hold key the desktop could not hold
    Handlers hold_;
    QSet<QString> asked_;  // the ids the desktop was last asked for
    bool bindScheduled_ = false;
};

}  // namespace voxtell
