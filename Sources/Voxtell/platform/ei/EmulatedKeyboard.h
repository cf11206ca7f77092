#pragma once

#include <QString>
#include <QStringView>

namespace voxtell {

// The modifier bits of `press`, those of `Paster::Modifier` (core/TextInsertion.h, which the
// module does not see).
namespace EmulatedModifier {
inline constexpr quint32 control = 1u << 0;
inline constexpr quint32 shift = 1u << 1;
inline constexpr quint32 alt = 1u << 2;
inline constexpr quint32 super = 1u << 3;
}  // namespace EmulatedModifier

// A keyboard on an emulated-input connection (libei), which the desktop portal hands over
// once the user has let the program control the computer. Keys go to the compositor, which
// delivers them to whatever window has the focus, Wayland's and XWayland's alike. It lives in
// the module `ei` (platform/ei), so that libei is loaded only where the desktop lets the program
// send keys, off the main thread (WaylandEmulatedKeys.h).
//
// A key is an X keysym; it is found in the keymap the desktop gives the keyboard. Modifiers are
// `EmulatedModifier` bits. Any thread, one call at a time; the connection is served by a thread
// of the keyboard's own meanwhile.
class EmulatedKeyboard {
public:
    virtual ~EmulatedKeyboard() = default;
    // Waits until the desktop lets the keyboard's keys through; false when the connection ended
    // (or `interrupt` was called) first, or `timeout_ms` passed.
    virtual bool waitUntilReady(int timeout_ms) = 0;
    // Whether the connection still stands.
    virtual bool connected() = 0;
    // A key-down and a key-up of the key with exactly these modifiers held. A letter that the
    // active layout lacks goes out on its key of another layout (Ctrl+V in a Russian layout).
    // False when it did not go out. Keys (here and in `type`) wait until the modifier keys the
    // desktop says are down have come up (the user's, which would join them), a few seconds at
    // most: past that, nothing goes out.
    virtual bool press(quint32 keysym, quint32 modifiers) = 0;
    // Whether the active layout has a key for every character (with Shift or AltGr at most).
    virtual bool canType(QStringView text) = 0;
    // Types the characters, each on its key; nothing when one has none. False when not all
    // went out.
    virtual bool type(QStringView text) = 0;
    // Ends every wait at once; what is asked afterwards fails.
    virtual void interrupt() = 0;
};

// What the program gives the module: its log, a note of every key event before it goes out
// (its evdev code), so that a watcher of the keyboard can tell ours from the user's, the
// modifier keys the desktop says are down (`EmulatedModifier` bits) each time they change, from
// its first word on them; -1 once the connection tells them no more (the keyboard paused or gone,
// the connection closed), and a word that the desktop closed a connection that had let keys
// through. The hooks are called on the connection's thread.
struct EmulatedKeyboardHooks {
    void (*log)(const QString& message) = nullptr;
    void (*posted)(void* context, quint32 evdev, bool down) = nullptr;
    void (*modifiers)(void* context, int held) = nullptr;
    void (*lost)(void* context) = nullptr;
    void* context = nullptr;
};

// The module's entry, `voxtell_emulated_keyboard`: a keyboard on the connection `fd`, which
// it takes (and closes in the end). Never null.
using EmulatedKeyboardEntry = EmulatedKeyboard* (*)(int fd, const EmulatedKeyboardHooks& hooks);

}  // namespace voxtell
