/*
 * Turns XInput 2 raw key events into press and release calls for one hold key, plus a call when
 * another key goes down meanwhile. Starting a watch loads XInput if needed, resolves the key to a
 * key code and selects raw events on the root window; the event handler then filters what the
 * connection delivers. A keymap change during a watch resolves the code again. An extension opcode
 * of -1 means the monitor is off, and a new watch then only ends the previous one.
 */
#include "platform/X11HoldKeyMonitor.h"

#include "core/DiagnosticsLog.h"
#include "platform/X11ErrorTrap.h"
#include "platform/X11EventConnection.h"
#include "platform/X11Extensions.h"
#include "platform/X11Keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstring>
#include <vector>

namespace voxtell {
namespace {

struct HoldKeySyms {
    HoldKey key;
    const char* xkbName;  // the key's place on the keyboard, which tells copies of a keysym apart
    std::vector<KeySym> syms;
};

// The keysyms of a row stand in order of preference. A key without a row, such as fn, gives null,
// which keycodeOf turns into 0.
const HoldKeySyms* symsOf(HoldKey key) {
    static const std::vector<HoldKeySyms> table{
        {HoldKey::rightOption, "RALT", {XK_Alt_R, XK_ISO_Level3_Shift, XK_Meta_R}},
        {HoldKey::rightCommand, "RWIN", {XK_Super_R}},
        {HoldKey::rightControl, "RCTL", {XK_Control_R}},
        {HoldKey::leftOption, "LALT", {XK_Alt_L, XK_Meta_L}},
        {HoldKey::leftCommand, "LWIN", {XK_Super_L}},
        {HoldKey::leftControl, "LCTL", {XK_Control_L}},
    };
    for (const HoldKeySyms& row : table)
        if (row.key == key) return &row;
    return nullptr;
}

// The key code with this XKB key name, 0 when the server does not name its keys.
int keycodeNamed(Display* d, const char* name) {
    XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
    if (!xkb) return 0;
    int found = 0;
    if (XkbGetNames(d, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
        // A key name such as RALT fills all four bytes with no terminator, so the comparison has
        // to be bounded.
        for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code)
            if (std::strncmp(xkb->names->keys[code].name, name, XkbKeyNameLength) == 0) found = code;
    }
    XkbFreeKeyboard(xkb, 0, True);
    return found;
}

}  // namespace

int X11HoldKeyMonitor::keycodeOf(Display* d, HoldKey key) {
    const HoldKeySyms* row = symsOf(key);
    if (!row) return 0;
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    int perCode = 0;
    // A flat table with perCode keysyms for each key code: with minCode 8 and perCode 7, column 2
    // of code 108 is at (108 - 8) * 7 + 2 = 702.
    KeySym* map = XGetKeyboardMapping(d, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    if (!map) return 0;
    int chosen = 0;
    for (KeySym sym : row->syms) {
        std::vector<int> codes;
        for (int code = minCode; code <= maxCode; ++code)
            for (int i = 0; i < perCode; ++i)
                if (map[(code - minCode) * perCode + i] == sym) {
                    codes.push_back(code);
                    // One match is enough: a keysym in several columns must not list its code
                    // twice and pass for two keys.
                    break;
                }
        if (codes.empty()) continue;
        chosen = codes.front();
        // AltGr, for one, often sits on a second key code that no keyboard has.
        if (codes.size() > 1) {
            // If codes 92 and 108 both carry the keysym and RALT names 108, 108 replaces 92. A
            // name that matches neither, or a result of 0, leaves the first code chosen.
            const int named = keycodeNamed(d, row->xkbName);
            for (int code : codes)
                if (code == named) chosen = code;
        }
        break;
    }
    XFree(map);
    return chosen;
}

X11HoldKeyMonitor::X11HoldKeyMonitor(std::shared_ptr<X11PostedKeys> ours, const QByteArray& displayName,
                                     QObject* parent)
    : QObject(parent), ours_(std::move(ours)), connection_(new X11EventConnection(displayName, this)) {
    Display* d = connection_->display();
    if (!d) {
        Paster::log(QStringLiteral("hold key: no X display, the hold key is off"));
        return;
    }
    // Asked of the server through Xlib: the XInput library loads with the first key watched.
    int event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &xi_opcode_, &event, &error)) {
        // The call above writes to xi_opcode_, so it is set back to the value that available()
        // reads as off.
        xi_opcode_ = -1;
        Paster::log(QStringLiteral("hold key: the X server has no XInput, the hold key is off"));
        return;
    }
    connection_->setHandler([this](XEvent& e) { handle(e); });
}

bool X11HoldKeyMonitor::prepareXInput() {
    if (xinput_) return true;
    Display* d = connection_->display();
    const x11ext::XInputCalls* xinput = x11ext::xinput();
    int major = 2, minor = 2;
    if (!xinput || xinput->queryVersion(d, &major, &minor) != Success) {
        xi_opcode_ = -1;
        Paster::log(QStringLiteral("hold key: the X server has no XInput 2.2, the hold key is off"));
        return false;
    }
    int count = 0;
    if (XIDeviceInfo* devices = xinput->queryDevice(d, XIAllDevices, &count)) {
        // Without a match xtestKeyboard_ stays -1, and handle() then checks the keys of every
        // device against the posted ones.
        for (int i = 0; i < count; ++i)
            if (devices[i].use == XISlaveKeyboard && std::strstr(devices[i].name, "XTEST"))
                xtestKeyboard_ = devices[i].deviceid;
        xinput->freeDeviceInfo(devices);
    }
    // Set last, since a non-null xinput_ means the preparation succeeded and is not repeated.
    xinput_ = xinput;
    return true;
}

// The connection is a child object, deleted only in the QObject destructor, so stop() can still
// use it here.
X11HoldKeyMonitor::~X11HoldKeyMonitor() { stop(); }

void X11HoldKeyMonitor::select(bool on) {
    Display* d = connection_->display();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
    }
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    // The trap's destructor waits for the server, so the selection has taken effect on return.
    // Events read during that wait sit in Xlib's queue, which is why watch() dispatches
    // afterwards.
    const X11ErrorTrap trap(d);
    xinput_->selectEvents(d, DefaultRootWindow(d), &mask, 1);
}

void X11HoldKeyMonitor::refreshKeymap() {
    Display* d = connection_->display();
    modifiers_ = x11keys::modifierKeycodes(d);
    keycode_ = keycodeOf(d, key_);
    if (keycode_ == 0)
        Paster::log(QStringLiteral("hold key: %1 has no key on this keyboard").arg(Enum<HoldKey>::raw(key_)));
}

void X11HoldKeyMonitor::watch(HoldKey key, Handlers handlers) {
    stop();
    if (!available() || !prepareXInput()) return;
    // Fn gives PC keyboards no key code at all.
    key_ = key == HoldKey::fn ? HoldKeys::fallback() : key;
    handlers_ = std::move(handlers);
    refreshKeymap();
    // Must be set before the dispatch below, because handle() drops keys while nothing is watched.
    watching_ = true;
    select(true);
    connection_->dispatchQueued();
}

void X11HoldKeyMonitor::stop() {
    // Also keeps select() from running with a null xinput_: watching_ becomes true only after
    // prepareXInput() has succeeded.
    if (!watching_) return;
    watching_ = false;
    // Handlers go without a final call: a hold key still down at this point gets no release
    // report.
    handlers_ = {};
    down_ = false;
    keycode_ = 0;
    select(false);
}

void X11HoldKeyMonitor::handle(XEvent& event) {
    Display* d = connection_->display();
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        if (watching_) refreshKeymap();
        return;
    }
    if (event.type != GenericEvent || event.xcookie.extension != xi_opcode_) return;
    if (!XGetEventData(d, &event.xcookie)) return;
    const int type = event.xcookie.evtype;
    int keycode = 0, source = -1;
    if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        keycode = raw->detail;
        source = raw->sourceid;
    }
    // The cookie's data is gone after this, so the key code and source were copied out first.
    XFreeEventData(d, &event.xcookie);
    if (keycode > 0) ++seen_;
    // The upper bound keeps the code within modifiers_, which has 256 bits, and within the
    // unsigned char given to claim().
    if (keycode <= 0 || keycode > 255 || !watching_) return;
    const bool pressed = type == XI_RawKeyPress;

    // Our own keys come back through the XTest device; the user's keyboard never is ours.
    if ((xtestKeyboard_ < 0 || source == xtestKeyboard_) && ours_ &&
        ours_->claim(static_cast<unsigned char>(keycode), pressed))
        return;

    if (keycode == keycode_) {
        if (pressed == down_) return;  // a repeat, or a release already seen
        down_ = pressed;
        // Called through a copy, after down_ is updated, because the handler may call stop() or
        // watch(), which replace handlers_.
        if (const auto h = handlers_.holdKey) h(pressed);
        return;
    }
    // Modifiers do not count as another key, so adding Shift to a held key calls nothing.
    if (pressed && down_ && !modifiers_.test(size_t(keycode)))
        if (const auto h = handlers_.otherKey) h();
}

}  // namespace voxtell
