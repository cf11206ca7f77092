#pragma once

#include "core/TextInsertion.h"
#include "platform/WaylandRemoteDesktop.h"
#include "platform/X11PostedKeys.h"

#include <QFuture>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace voxtell {

class EmulatedKeyboard;

// Synthetic keys in a Wayland session: through the emulated-input connection of the desktop's
// RemoteDesktop session, so that they reach Wayland windows and XWayland's alike. The
// connection, and the module with libei (platform/ei), come once the desktop has let the program
// control the computer (it tells the connection the modifier keys the user holds only as they
// change), else with the first key, and again at once when the desktop closes one that had let
// keys through while the consent stands; a key asked for while the desktop is still being asked
// waits for its answer, at most `answerWait_ms` (after
// which no key waits for it again until the consent changes). Where the desktop's portal has
// no such connection, the keys go to `xwayland` (XTest through XWayland, which the desktop may
// pass on after a consent of its own).
//
// The keys are sent by one thread at a time (the inserter's key thread), which waits; the
// portal is asked on the thread that made the object.
class WaylandEmulatedKeys final : public QObject, public KeyInjector {
    Q_OBJECT
public:
    // `posted` notes each key event before it goes out, as X11's key codes (XWayland's watchers
    // of the keyboard see the keys the compositor hands it).
    WaylandEmulatedKeys(WaylandRemoteDesktop& desktop, KeyInjector* xwayland,
                        std::shared_ptr<X11PostedKeys> posted = {}, QStringList moduleFolders = {},
                        int answerWait_ms = TextInserter::kDesktopAnswerWait_ms, QObject* parent = nullptr);
    ~WaylandEmulatedKeys() override;

    // The desktop's modifiers are its own: keys the user holds stay held, and the keys that
    // follow wait for them to come up (`EmulatedKeyboard::press`).
    void releaseHeldModifiers() override;
    // Through XWayland, its word on the key; the emulated-input connection tells only the modifiers.
    bool waitUntilKeyUp(quint32 key, int timeout_ms) override;
    bool press(quint32 key, quint32 modifiers) override;
    bool type(QStringView piece) override;
    // Known once the connection stands (its keymap); nothing is typed before.
    bool canType(QStringView text) override;
    void interrupt() override;

    // The modifier keys the desktop says are down, from its first word on them over the
    // connection, which comes only once they change; none while no connection tells them. Main
    // thread, with `heldModifiersChanged`.
    std::optional<Qt::KeyboardModifiers> heldModifiers() const { return heldModifiers_; }
    // When the connection read the desktop's last word on them (the steady clock), which tells
    // no time of its own; the main thread may take it up much later.
    std::chrono::steady_clock::time_point heldModifiersAt() const { return heldModifiersAt_; }

Q_SIGNALS:
    void heldModifiersChanged();

private:
    // The module's hooks, on the connection's thread.
    static void notePosted(void* keys, quint32 evdev, bool down);
    static void noteModifiers(void* keys, int held);
    static void noteLost(void* keys);
    // Makes the connection on a thread of the pool, where the desktop's consent stands.
    void connectAhead();
    std::shared_ptr<EmulatedKeyboard> keyboard();
    std::shared_ptr<EmulatedKeyboard> connectKeyboard(std::unique_lock<std::mutex>& lock);
    bool viaXWayland() const { return unavailable_.load(); }

    WaylandRemoteDesktop& desktop_;
    KeyInjector* xwayland_;
    std::shared_ptr<X11PostedKeys> posted_;
    QStringList folders_;
    int answerWait_ms_;
    std::atomic<bool> unavailable_{false};
    bool unanswered_ = false;  // the desktop left the last wait unanswered (under `m_`)
    std::mutex m_;
    std::condition_variable cv_;
    std::shared_ptr<EmulatedKeyboard> keyboard_;
    bool connecting_ = false;  // a thread is making the connection (under `m_`)
    bool interrupted_ = false;
    QFuture<void> ahead_;  // the connection made once the desktop has let the program control it
    std::optional<Qt::KeyboardModifiers> heldModifiers_;
    std::chrono::steady_clock::time_point heldModifiersAt_;
};

}  // namespace voxtell
