#pragma once

#include <QByteArray>
#include <Qt>

#include <optional>

typedef struct _XDisplay Display;

namespace voxtell {

// The key a physical key carries on the keyboard's first layout, whatever layout is active:
// a shortcut recorded under the Russian layout is stored as the key its combination grabs
// (Ctrl+Alt+Ф is Ctrl+Alt+A). The keymap is read at every lookup, so a layout switched since
// counts at once.
class X11KeyboardLayout {
public:
    explicit X11KeyboardLayout(const QByteArray& displayName = {});
    ~X11KeyboardLayout();
    X11KeyboardLayout(const X11KeyboardLayout&) = delete;
    X11KeyboardLayout& operator=(const X11KeyboardLayout&) = delete;

    // The key of an X key code (a key event's native scan code) on the first layout; none for
    // a code outside the keymap, a key with no symbol there, or no display.
    std::optional<Qt::Key> firstLayoutKey(quint32 keycode) const;

private:
    Display* display_ = nullptr;
};

}  // namespace voxtell
