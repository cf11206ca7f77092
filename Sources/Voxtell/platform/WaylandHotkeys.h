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

// The hotkeys of a Wayland session, reported by two paths at once: the X11 grabs (which see
// keys while the compositor hands them to XWayland) and the desktop's own shortcuts (which see
// them over every window). Each press reaches the handlers once, from whichever path tells it
// first (`PressMerger`). The desktop is asked for every name that has handlers and a
// combination, with that combination as the keys wished for, and again when a combination or
// the names change. `cancelDictation` is never asked for: the desktop cannot take Escape only
// while a dictation runs, so it would take it from every program for good. A desktop press of
// a disabled name, of an id not asked for, or any while suspended, is dropped.
// The hold key stays with the X11 monitor alone: the desktops' shortcuts report a lone modifier
// without its release, or only at its release and for either side.
//
// A desktop may tell a shortcut's end only when its key comes up with its modifiers still down
// (GNOME, which also repeats the press while the keys are held): let go modifier first, the
// shortcut would stay down for good, the paste held back for the keys and the next press taken
// for a repeat. Where the desktop stamps its news with the time of the key event and says which
// modifier keys are down (`desktopModifiers`), a desktop press of a combination with modifiers,
// once they have been seen all down, ends as soon as one of them is up; what the desktop tells
// of that press afterwards, stamped before its end (a repeat, a late end), is dropped. The word
// of the modifiers comes on another connection than the press and may come after it: only a
// release seen after the word of them all down ends it.
// The desktop's stamps have a base of their own (GNOME's is the monotonic clock in 32 bits,
// another's may be anything, or a 32-bit count that wraps): the end is kept on the desktop's
// timeline, the time the word was read translated by the least lag seen between a stamp and its
// arrival here, and never before the press's last stamp. Where that least lag, past whole turns
// of a 32-bit count, is no more than the news of a busy machine takes (a second), the stamps are
// on our clock and are translated by those turns alone. A lag of ours (a main thread held up) only
// makes that end earlier, so no new press is dropped for it; a count started again is told by
// a stamp far before the latest one, not by a lag. Main thread.
class WaylandHotkeys final : public QObject, public HotkeyRegistry {
    Q_OBJECT
public:
    // `describe` gives the description the desktop lists for a name.
    WaylandHotkeys(HotkeyRegistry& x11, DesktopShortcuts& desktop, Preferences& prefs,
                   std::function<QString(const QString& name)> describe, PressMerger::Clock clock,
                   QObject* parent = nullptr);
    ~WaylandHotkeys() override;

    void onKeyDown(const QString& name, Handler handler) override;
    void onKeyUp(const QString& name, Handler handler) override;
    void enable(const QString& name) override;
    void disable(const QString& name) override;
    void onConflict(ConflictHandler handler) override;
    std::optional<QKeyCombination> keys(const QString& name) const override;
    void setKeys(const QString& name, std::optional<QKeyCombination> keys) override;
    void suspend(bool suspended) override;
    bool taken(const QString& name) const override;
    // Down while either path holds keys: the X11 grab's, or a desktop shortcut between its
    // Activated and its Deactivated (or its session's end), whatever became of the press.
    bool hotkeyKeysDown() const override;
    void onHotkeyKeysUp(std::function<void()> handler) override { keysUp_ = std::move(handler); }

    // What the desktop is asked for now.
    QList<DesktopShortcuts::Request> requests() const;

    // The modifier keys the desktop says are down; none while nothing tells them. `at`: when
    // its word of them was read (the clock given), which may be well before it is handled here.
    void desktopModifiers(std::optional<Qt::KeyboardModifiers> held, std::chrono::steady_clock::time_point at);

private:
    enum Source { x11Path = 0, desktopPath = 1 };

    void pressed(const QString& name, int source);
    void released(const QString& name, int source);
    void desktopChanged();
    void desktopActivated(const QString& name, qint64 time_ms);
    void desktopDeactivated(const QString& name, qint64 time_ms);
    // Whether the desktop's news of `name` stamped `time_ms` is of a press its modifiers ended;
    // news stamped later, or not at all, is of another press, and that end is forgotten.
    bool endedBefore(const QString& name, qint64 time_ms);
    // Learns from news stamped `time_ms` how far the desktop's clock lies from ours.
    void heard(qint64 time_ms);
    // The desktop's time of a moment of our clock (ms).
    qint64 desktopTime(qint64 ours_ms) const;
    qint64 now_ms() const;
    // The desktop's press of `name` is over, told or not: its keys count as up.
    void desktopReleased(const QString& name);
    // The modifiers of `name`'s combination; none when it has none.
    Qt::KeyboardModifiers modifiersOf(const QString& name) const;
    void scheduleBind();

    HotkeyRegistry& x11_;
    DesktopShortcuts& desktop_;
    std::function<QString(const QString&)> describe_;
    PressMerger::Clock clock_;
    PressMerger merger_;
    QHash<QString, Handler> downs_, ups_;
    QSet<QString> disabled_;
    bool suspended_ = false;
    QSet<QString> asked_;  // the names the desktop was last asked for
    bool bindScheduled_ = false;
    struct DesktopPress {
        qint64 stamp_ms = 0;  // the desktop's time of its last key event; 0 when it told none
        bool held = false;    // its modifiers were seen all down while it was down
    };
    QHash<QString, DesktopPress> desktopDown_;  // the desktop's shortcuts activated and not yet over
    QHash<QString, qint64> endedAt_;  // ended by their modifiers' release then (ms, the desktop's clock)
    // Our clock less the desktop's (ms): the least seen between a stamp and its arrival here;
    // none until stamped news came from the session.
    std::optional<qint64> offset_ms_;
    std::optional<qint64> latest_ms_;  // the latest stamp of the desktop's present count
    std::optional<Qt::KeyboardModifiers> modifiers_;
    std::function<void()> keysUp_;
    void keysMayBeUp();
};

}  // namespace voxtell
