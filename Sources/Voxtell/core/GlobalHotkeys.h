#pragma once

#include "core/Pref.h"

#include <QKeyCombination>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace voxtell {

// Whether the keys of a hotkey whose press was taken are still down. Until the last of them
// comes up, the hotkey's grab (X11's, or the desktop's own shortcut) takes every key event,
// the program's own synthetic keys included: a key sent then reaches no window. Main thread.
class HotkeyKeys {
public:
    virtual ~HotkeyKeys() = default;
    virtual bool hotkeyKeysDown() const = 0;
    // Installs (replaces) what runs, on the main thread, each time the last of them comes up.
    virtual void onHotkeyKeysUp(std::function<void()> handler) = 0;
};

// The named global hotkeys (`Hotkeys::…` in core/Pref.h). Each name's combination is the
// stored `shortcut.<name>` or its default; a name without either watches nothing. The
// registry grabs the combinations system-wide and calls the handlers on the main thread, one
// down per press (auto-repeat never gives a second down) and one up at the release.
// A disabled name is not grabbed: its combination reaches the focused application.
class HotkeyRegistry : public HotkeyKeys {
public:
    using Handler = std::function<void()>;
    // A combination that cannot be taken (another program holds it): the name and the keys.
    using ConflictHandler = std::function<void(const QString& name, QKeyCombination keys)>;

    virtual ~HotkeyRegistry() = default;

    // Installs (replaces) the handler of a name. Names start enabled.
    virtual void onKeyDown(const QString& name, Handler handler) = 0;
    virtual void onKeyUp(const QString& name, Handler handler) = 0;
    virtual void enable(const QString& name) = 0;
    virtual void disable(const QString& name) = 0;
    // Called for each combination that could not be grabbed, also on a later re-grab (the
    // keymap or the stored combination changed).
    virtual void onConflict(ConflictHandler handler) = 0;

    // The combination in force for a name: the stored one, else the default; none when the
    // user cleared it or the name has neither.
    virtual std::optional<QKeyCombination> keys(const QString& name) const = 0;
    // Stores the name's combination, in force at once; none leaves the name without one (the
    // default does not come back).
    virtual void setKeys(const QString& name, std::optional<QKeyCombination> keys) = 0;
    // While suspended nothing is grabbed, so every key reaches the focused window (a shortcut
    // recorder listening there); resuming grabs the combinations again.
    virtual void suspend(bool suspended) = 0;
    // Another program held the name's combination at the last attempt to grab it.
    virtual bool taken(const QString& name) const = 0;
};

// Watches one modifier key system-wide without taking it from the focused application.
// Handlers run on the main thread. Keys that this program posts itself (typing, pastes,
// releasing held modifiers) are never reported.
class HoldKeyMonitor {
public:
    struct Handlers {
        // The hold key went down (true) or up (false); only changes are reported.
        std::function<void(bool down)> holdKey;
        // Another key went down while the hold key is down. Other modifier keys do not count.
        std::function<void()> otherKey;
    };

    virtual ~HoldKeyMonitor() = default;

    // Starts watching `key`, replacing an earlier watch and its handlers. A key with no
    // key on this keyboard (`fn`) watches `HoldKeys::fallback()`.
    virtual void watch(HoldKey key, Handlers handlers) = 0;
    // Stops watching; no handler runs afterwards.
    virtual void stop() = 0;
};

// The desktop's own global shortcuts (in a Wayland session, the desktop portal's): the program
// asks for a set of shortcuts, each an id with a description and the keys it would like; the
// desktop decides which keys start each (it may ask the user, keep what the user chose before,
// or refuse) and reports their presses and releases, wherever the focus is. Main thread.
class DesktopShortcuts : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString id;
        QString description;
        // The keys wished for, in the desktop's notation ("CTRL+ALT+space"); empty for none.
        QString preferredTrigger;
        bool operator==(const Request&) const = default;
    };
    enum class State {
        idle,         // nothing asked for yet, or an empty set
        unavailable,  // the desktop offers no global shortcuts
        binding,      // asked; the desktop has not answered (it may be asking the user)
        bound,        // the desktop took the set; `trigger` tells each id's keys
        refused,      // the user or the desktop said no
        closed,       // the desktop ended the session, or failed: nothing is reported
    };

    using QObject::QObject;

    // Asks for this set in place of the one asked before. The same set again, while it is
    // bound or being bound, asks nothing; after a refusal or a close it asks anew.
    virtual void bind(QList<Request> shortcuts) = 0;
    virtual State state() const = 0;
    // The desktop's own description of the keys of an id: none when the desktop has not bound
    // the id, empty when it bound it to no keys.
    virtual std::optional<QString> trigger(const QString& id) const = 0;
    // The desktop has a dialog of its own for changing the bindings.
    virtual bool configurable() const = 0;
    virtual void configure() = 0;

Q_SIGNALS:
    // `time_ms`: the time of the key event in milliseconds on the desktop's own clock, whose
    // base is the desktop's (GNOME's is the monotonic clock); 0 when the desktop tells none.
    void activated(const QString& id, qint64 time_ms = 0);
    void deactivated(const QString& id, qint64 time_ms = 0);
    // The state or the desktop's bindings changed.
    void changed();
};

}  // namespace voxtell
