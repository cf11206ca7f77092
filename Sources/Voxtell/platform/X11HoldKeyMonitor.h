#pragma once

#include "core/GlobalHotkeys.h"
#include "platform/X11PostedKeys.h"

#include <QByteArray>
#include <QObject>

#include <bitset>
#include <memory>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace voxtell {

namespace x11ext {
struct XInputCalls;
}
class X11EventConnection;

// The hold key through XInput 2 raw key events on the root window: they report every key of
// every keyboard without taking it from the focused window. Events arrive on the main thread
// through a connection of its own. Keys noted in `ours` (what X11Desktop posts) are skipped.
class X11HoldKeyMonitor final : public QObject, public HoldKeyMonitor {
    Q_OBJECT
public:
    explicit X11HoldKeyMonitor(std::shared_ptr<X11PostedKeys> ours, const QByteArray& displayName = {},
                               QObject* parent = nullptr);
    ~X11HoldKeyMonitor() override;

    // A display with XInput is open (the first watch asks it for version 2.2).
    bool available() const { return xi_opcode_ >= 0; }
    // The key code watched now, 0 when none.
    int watchedKeycode() const { return keycode_; }
    // Raw key events received so far, every keyboard's.
    quint64 keyEventsSeen() const { return seen_; }

    void watch(HoldKey key, Handlers handlers) override;
    void stop() override;

    // The key code of a hold key on the current keymap, 0 when the keyboard has none. Right
    // Alt is often AltGr (ISO_Level3_Shift), so each key has a list of keysyms to look for.
    static int keycodeOf(Display* display, HoldKey key);

private:
    // Loads the XInput library and asks the server for XInput 2.2, once; false, with the hold
    // key off for good, when the library is missing or the server refuses.
    bool prepareXInput();
    void select(bool on);
    void handle(XEvent& event);
    void refreshKeymap();

    std::shared_ptr<X11PostedKeys> ours_;
    X11EventConnection* connection_ = nullptr;
    int xi_opcode_ = -1;
    int xtestKeyboard_ = -1;  // the device XTest's keys come from
    const x11ext::XInputCalls* xinput_ = nullptr;  // once prepared
    bool watching_ = false;
    HoldKey key_ = HoldKey::rightControl;
    int keycode_ = 0;
    bool down_ = false;
    Handlers handlers_;
    std::bitset<256> modifiers_;
    quint64 seen_ = 0;
};

}  // namespace voxtell
