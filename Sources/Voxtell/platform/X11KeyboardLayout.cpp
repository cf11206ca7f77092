/*
 * Turns a hardware key code into a Qt key by reading the first group and level of a freshly
 * fetched XKB map, over a display connection that the object opens and closes itself.
 */
#include "platform/X11KeyboardLayout.h"

#include "platform/X11Keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace voxtell {

X11KeyboardLayout::X11KeyboardLayout(const QByteArray& displayName)
    : display_(XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData())) {}

X11KeyboardLayout::~X11KeyboardLayout() {
    if (display_) XCloseDisplay(display_);
}

std::optional<Qt::Key> X11KeyboardLayout::firstLayoutKey(quint32 keycode) const {
    if (!display_ || keycode < 8 || keycode > 255) return std::nullopt;
    XkbDescPtr map = XkbGetMap(display_, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
    if (!map) return std::nullopt;
    KeySym sym = NoSymbol;
    // Both checks come before the lookup because XkbKeySymEntry indexes the map's arrays
    // unchecked; a key with no groups keeps NoSymbol.
    if (keycode >= map->min_key_code && keycode <= map->max_key_code && XkbKeyNumGroups(map, keycode) > 0)
        sym = XkbKeySymEntry(map, keycode, 0, 0);
    XkbFreeKeyboard(map, 0, True);
    if (sym == NoSymbol) return std::nullopt;
    const Qt::Key key = x11keys::qtKeyOf(sym);
    if (key == Qt::Key_unknown) return std::nullopt;
    return key;
}

}  // namespace voxtell
