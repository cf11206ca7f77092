#pragma once

#include <Qt>

#include <bitset>

typedef struct _XDisplay Display;

namespace voxtell::x11keys {

// The X keysym of a Qt key (letters as their lower-case keysym); 0 when there is none.
unsigned long keysymOf(Qt::Key key);
// The Qt key of an X keysym, the inverse of keysymOf (letters as the upper-case key);
// Qt::Key_unknown when there is none.
Qt::Key qtKeyOf(unsigned long keysym);
// The modifier bit (ShiftMask … Mod5Mask) of the modifier that holds a key with this keysym,
// 0 when no modifier does.
unsigned int modifierMaskOf(Display* display, unsigned long keysym);
// The key codes bound to a modifier (Shift, Ctrl, Alt, Super, Caps Lock, AltGr …).
std::bitset<256> modifierKeycodes(Display* display);

}  // namespace voxtell::x11keys
