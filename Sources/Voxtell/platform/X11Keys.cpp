/*
 * Translates between Qt keys and X keysyms, and reads which key codes the server binds to
 * modifiers. Both translations try ranges by arithmetic first (letters, Latin-1, F1 to F35), then
 * search one shared table, so a pair added there works in both directions. The modifier queries
 * fetch the mapping on each call and keep nothing, so a caller that stores a result must ask again
 * when the mapping changes.
 */
#include "platform/X11Keys.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <utility>

namespace voxtell::x11keys {
namespace {

// The size must equal the number of rows: a spare one would be {0, 0} and make qtKeyOf(0) return
// key 0 instead of Key_unknown.
constexpr std::array<std::pair<int, unsigned long>, 35> kSpecial{{
    {Qt::Key_Escape, XK_Escape},
    {Qt::Key_Tab, XK_Tab},
    {Qt::Key_Backtab, XK_ISO_Left_Tab},
    {Qt::Key_Backspace, XK_BackSpace},
    {Qt::Key_Return, XK_Return},
    {Qt::Key_Enter, XK_KP_Enter},
    {Qt::Key_Insert, XK_Insert},
    {Qt::Key_Delete, XK_Delete},
    {Qt::Key_Pause, XK_Pause},
    {Qt::Key_Print, XK_Print},
    {Qt::Key_SysReq, XK_Sys_Req},
    {Qt::Key_Clear, XK_Clear},
    {Qt::Key_Home, XK_Home},
    {Qt::Key_End, XK_End},
    {Qt::Key_Left, XK_Left},
    {Qt::Key_Up, XK_Up},
    {Qt::Key_Right, XK_Right},
    {Qt::Key_Down, XK_Down},
    {Qt::Key_PageUp, XK_Prior},
    {Qt::Key_PageDown, XK_Next},
    {Qt::Key_CapsLock, XK_Caps_Lock},
    {Qt::Key_NumLock, XK_Num_Lock},
    {Qt::Key_ScrollLock, XK_Scroll_Lock},
    {Qt::Key_Menu, XK_Menu},
    {Qt::Key_Help, XK_Help},
    {Qt::Key_VolumeDown, XF86XK_AudioLowerVolume},
    {Qt::Key_VolumeMute, XF86XK_AudioMute},
    {Qt::Key_VolumeUp, XF86XK_AudioRaiseVolume},
    {Qt::Key_MediaPlay, XF86XK_AudioPlay},
    {Qt::Key_MediaStop, XF86XK_AudioStop},
    {Qt::Key_MediaPrevious, XF86XK_AudioPrev},
    {Qt::Key_MediaNext, XF86XK_AudioNext},
    {Qt::Key_MediaPause, XF86XK_AudioPause},
    {Qt::Key_MicMute, XF86XK_AudioMicMute},
    {Qt::Key_Launch0, XF86XK_Launch0},
}};

}  // namespace

unsigned long keysymOf(Qt::Key key) {
    const int k = int(key);
    // Must precede the Latin-1 line, which would return the capital: Key_B (0x42) gives XK_a + 1 =
    // 0x62.
    if (k >= 'A' && k <= 'Z') return XK_a + (k - 'A');
    if ((k >= 0x20 && k <= 0x7e) || (k >= 0xa0 && k <= 0xff)) return unsigned(k);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F35) return XK_F1 + (k - Qt::Key_F1);
    for (const auto& [qt, sym] : kSpecial)
        if (qt == k) return sym;
    return 0;
}

Qt::Key qtKeyOf(unsigned long keysym) {
    if (keysym >= XK_a && keysym <= XK_z) return Qt::Key(Qt::Key_A + int(keysym - XK_a));
    // Qt names a Latin-1 letter by its capital, as it does A to Z.
    if (keysym >= 0xe0 && keysym <= 0xfe && keysym != 0xf7) return Qt::Key(keysym - 0x20);
    // 0xf7 and 0xff have no capital 0x20 below them in Latin-1, so they pass through here
    // unchanged.
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return Qt::Key(keysym);
    if (keysym >= XK_F1 && keysym <= XK_F35) return Qt::Key(Qt::Key_F1 + int(keysym - XK_F1));
    for (const auto& [qt, sym] : kSpecial)
        if (sym == keysym) return Qt::Key(qt);
    return Qt::Key_unknown;
}

unsigned int modifierMaskOf(Display* display, unsigned long keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    // Unused slots of the modifier map hold 0, so going on with code 0 would match one and report
    // a false modifier.
    if (code == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return 0;
    unsigned int mask = 0;
    // The map is eight rows of max_keypermod slots, and the row number is the mask's bit: a key
    // found in row 3 gives 1 << 3 = 8, Mod1Mask. The lowest row holding the key wins.
    for (int mod = 0; mod < 8 && !mask; ++mod)
        for (int i = 0; i < map->max_keypermod; ++i)
            if (map->modifiermap[mod * map->max_keypermod + i] == code) mask = 1u << mod;
    XFreeModifiermap(map);
    return mask;
}

std::bitset<256> modifierKeycodes(Display* display) {
    std::bitset<256> codes;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return codes;
    for (int i = 0; i < 8 * map->max_keypermod; ++i)
        if (map->modifiermap[i] != 0) codes.set(map->modifiermap[i]);
    XFreeModifiermap(map);
    return codes;
}

}  // namespace voxtell::x11keys
