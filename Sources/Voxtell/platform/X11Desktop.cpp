#include "platform/X11Desktop.h"

#include "platform/ProcessIdentity.h"

#include "platform/X11ErrorTrap.h"
#include "platform/X11Extensions.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QThread>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace voxtell {

namespace {

QByteArray windowProperty(Display* d, Window w, const char* name, Atom type, int format) {
    const Atom atom = XInternAtom(d, name, True);
    if (atom == None) return {};
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    QByteArray result;
    if (XGetWindowProperty(d, w, atom, 0, 4096, False, type, &actualType, &actualFormat, &items, &after, &data) ==
            Success &&
        data) {
        if (actualFormat == format && items > 0) {
            // Xlib hands 32-bit items as longs.
            const int unit = format == 32 ? int(sizeof(long)) : format / 8;
            result = QByteArray(reinterpret_cast<const char*>(data), qsizetype(items) * unit);
        }
        XFree(data);
    }
    return result;
}

qint32 pidOf(Display* d, Window window) {
    const QByteArray pid = windowProperty(d, window, "_NET_WM_PID", XA_CARDINAL, 32);
    return pid.size() >= qsizetype(sizeof(long)) ? qint32(*reinterpret_cast<const long*>(pid.constData())) : 0;
}

WindowFacts factsOf(Display* d, Window window) {
    WindowFacts facts;
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    facts.desktopFileId = QString::fromUtf8(windowProperty(d, window, "_GTK_APPLICATION_ID", utf8, 8));
    if (facts.desktopFileId.isEmpty())
        facts.desktopFileId = QString::fromUtf8(windowProperty(d, window, "_KDE_NET_WM_DESKTOP_FILE", utf8, 8));
    if (facts.desktopFileId.isEmpty()) facts.desktopFileId = ProcessIdentity::launchedDesktopFile(pidOf(d, window));
    XClassHint hint{};
    if (XGetClassHint(d, window, &hint)) {
        facts.wmInstance = QString::fromLocal8Bit(hint.res_name);
        facts.wmClass = QString::fromLocal8Bit(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return facts;
}

FrontmostApp appOf(qint32 pid, const WindowFacts& facts) {
    return {pid, AppIdentity::bundleID(facts), AppIdentity::windowClass(facts)};
}

QList<Window> windowList(const QByteArray& property) {
    QList<Window> out;
    const auto* ids = reinterpret_cast<const long*>(property.constData());
    for (qsizetype i = 0; i < property.size() / qsizetype(sizeof(long)); ++i) out << Window(ids[i]);
    return out;
}

// Whether a task bar would show the window: of the normal type (a window that names no type
// is normal unless it is transient for another, EWMH says), not marked skip-taskbar.
bool showsInTaskBar(Display* d, Window w) {
    const QList<Window> types = windowList(windowProperty(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM, 32));
    bool typed = false;
    for (const Window type : types) {
        char* name = XGetAtomName(d, Atom(type));
        if (!name) continue;
        const QByteArray typeName(name);
        XFree(name);
        // The first type we know decides: the list is in the window's order of preference.
        if (!typeName.startsWith("_NET_WM_WINDOW_TYPE_")) continue;
        if (typeName != "_NET_WM_WINDOW_TYPE_NORMAL") return false;
        typed = true;
        break;
    }
    if (!typed) {
        Window owner = None;
        if (XGetTransientForHint(d, w, &owner) && owner != None) return false;
    }
    const Atom skip = XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", True);
    if (skip != None)
        for (const Window state : windowList(windowProperty(d, w, "_NET_WM_STATE", XA_ATOM, 32)))
            if (Atom(state) == skip) return false;
    return true;
}

}  // namespace

X11Desktop::X11Desktop(const QByteArray& displayName) {
    const char* name = displayName.isEmpty() ? nullptr : displayName.constData();
    display_ = XOpenDisplay(name);
    if (!display_) return;
    list_ = XOpenDisplay(name);
    // Asked of the server through Xlib: the XTest library loads with the first key posted.
    int opcode = 0, event = 0, error = 0;
    xtest_ = XQueryExtension(display_, "XTEST", &opcode, &event, &error);
    // Opened here rather than on the key thread: opening a display is not safe beside other
    // Xlib calls.
    if (xtest_) {
        keys_ = XOpenDisplay(name);
        xtest_ = keys_ != nullptr;
    }
}

X11Desktop::~X11Desktop() {
    if (keys_) {
        // Give the borrowed keycodes back.
        if (!spare_.isEmpty()) {
            for (unsigned char code : spare_) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(keys_, code, 2, none, 1);
            }
            XSync(keys_, False);
        }
        XCloseDisplay(keys_);
    }
    if (list_) XCloseDisplay(list_);
    if (display_) XCloseDisplay(display_);
}

void X11Desktop::fakeKey(unsigned char keycode, bool down) {
    const x11ext::XTestCalls* xtest = x11ext::xtest();
    if (!xtest) return;
    posted_->posted(keycode, down);
    xtest->fakeKeyEvent(keys_, keycode, down ? True : False, CurrentTime);
}

void X11Desktop::releaseHeldModifiers() {
    if (!keys_) return;
    char keys[32] = {};
    XQueryKeymap(keys_, keys);
    XModifierKeymap* map = XGetModifierMapping(keys_);
    if (!map) return;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const KeyCode code = map->modifiermap[i];
        if (code != 0 && (keys[code / 8] & (1 << (code % 8)))) fakeKey(code, false);
    }
    XFreeModifiermap(map);
    XSync(keys_, False);
}

namespace {
// How often a key waited for is looked at again.
constexpr int kKeyLook_ms = 10;
}  // namespace

// The server tells no one that a key came up unless its events reach them: its keys are asked
// for again and again (a round trip each time), but only while one is held.
bool X11Desktop::waitUntilKeyUp(quint32 key, int timeout_ms) {
    if (!keys_) return true;
    const unsigned char code = XKeysymToKeycode(keys_, KeySym(key));
    if (code == 0) return true;
    const auto down = [this, code] {
        char keys[32] = {};
        XQueryKeymap(keys_, keys);
        return (keys[code / 8] & (1 << (code % 8))) != 0;
    };
    if (!down()) return true;
    const QString which = QStringLiteral("input: the key to press (keysym 0x%1) is still held").arg(key, 0, 16);
    Paster::log(which + QStringLiteral("; it goes out once it comes up"));
    const QDeadlineTimer deadline(timeout_ms);
    std::unique_lock lock(waitLock_);
    while (!woken_.wait_for(lock, std::chrono::milliseconds(kKeyLook_ms), [this] { return interrupted_; })) {
        lock.unlock();
        const bool held = down();
        lock.lock();
        if (!held) return true;
        if (deadline.hasExpired()) {
            Paster::log(which + QStringLiteral(" after %1 s; not sent").arg(timeout_ms / 1000.0));
            return false;
        }
    }
    return false;
}

void X11Desktop::interrupt() {
    {
        std::lock_guard lock(waitLock_);
        interrupted_ = true;
    }
    woken_.notify_all();
}

unsigned char X11Desktop::modifierKeycode(quint32 modifier) {
    KeySym sym = NoSymbol;
    switch (modifier) {
    case Paster::Control: sym = XK_Control_L; break;
    case Paster::Shift: sym = XK_Shift_L; break;
    case Paster::Alt: sym = XK_Alt_L; break;
    case Paster::Super: sym = XK_Super_L; break;
    default: return 0;
    }
    return XKeysymToKeycode(keys_, sym);
}

bool X11Desktop::press(quint32 key, quint32 modifiers) {
    if (!keys_) return false;
    // The key with exactly the modifiers asked for, whatever else its keycode carries.
    const unsigned char code = XKeysymToKeycode(keys_, KeySym(key));
    if (code == 0) return false;
    QList<unsigned char> held;
    for (quint32 m : {quint32(Paster::Control), quint32(Paster::Shift), quint32(Paster::Alt), quint32(Paster::Super)}) {
        if (!(modifiers & m)) continue;
        if (const unsigned char mc = modifierKeycode(m)) {
            fakeKey(mc, true);
            held.append(mc);
        }
    }
    fakeKey(code, true);
    fakeKey(code, false);
    for (auto it = held.crbegin(); it != held.crend(); ++it) fakeKey(*it, false);
    XSync(keys_, False);
    return true;
}

QList<unsigned char> X11Desktop::spareKeycodes() {
    if (spareKnown_) return spare_;
    spareKnown_ = true;
    int minCode = 0, maxCode = 0;
    XDisplayKeycodes(keys_, &minCode, &maxCode);
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(keys_, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    if (!syms) return spare_;
    // From the top: the highest keycodes are the least likely to be on a real keyboard.
    for (int code = maxCode; code >= minCode; --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            if (syms[(code - minCode) * perCode + i] != NoSymbol) empty = false;
        if (empty) spare_.append(static_cast<unsigned char>(code));
    }
    XFree(syms);
    leastRecent_ = spare_;
    return spare_;
}

namespace {
// A keycode's new symbol must not reach a client before it has handled the earlier presses
// of that keycode: clients read the mapping when they handle the change, not when it is made.
constexpr qint64 kReuseAfter_ms = 400;

qint64 now_ms() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}
}  // namespace

// A character keeps its borrowed keycode while it is in use; a new one takes the least
// recently used keycode, so that the mapping of keys still on their way never changes.
unsigned char X11Desktop::borrowKeycode(uint c) {
    if (const auto it = codeOf_.constFind(c); it != codeOf_.cend()) {
        leastRecent_.removeOne(*it);
        leastRecent_.append(*it);
        lastUse_ms_[*it] = now_ms();
        return *it;
    }
    const unsigned char code = leastRecent_.takeFirst();
    leastRecent_.append(code);
    if (const auto last = lastUse_ms_.constFind(code); last != lastUse_ms_.cend()) {
        const qint64 wait = kReuseAfter_ms - (now_ms() - *last);
        XSync(keys_, False);
        if (wait > 0) QThread::msleep(quint64(wait));
    }
    if (const auto old = charOf_.constFind(code); old != charOf_.cend()) codeOf_.remove(*old);
    const KeySym sym = c == '\n' ? XK_Return : c == '\t' ? XK_Tab : (c < 0x100 ? KeySym(c) : KeySym(0x01000000 | c));
    KeySym pair[2] = {sym, sym};
    XChangeKeyboardMapping(keys_, code, 2, pair, 1);
    codeOf_.insert(c, code);
    charOf_.insert(code, c);
    lastUse_ms_[code] = now_ms();
    return code;
}

// Each character goes through a borrowed keycode mapped to its keysym on both shift levels,
// so the result depends neither on the layout nor on Shift. Caps Lock would still turn letters
// into capitals: it is unlocked while the text goes in and locked again afterwards.
bool X11Desktop::type(QStringView piece) {
    if (piece.isEmpty()) return true;
    if (!keys_ || spareKeycodes().isEmpty()) return false;
    XkbStateRec state{};
    const bool capsLocked = XkbGetState(keys_, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
    if (capsLocked) XkbLockModifiers(keys_, XkbUseCoreKbd, LockMask, 0);
    for (const uint c : piece.toUcs4()) {
        const unsigned char code = borrowKeycode(c);
        fakeKey(code, true);
        fakeKey(code, false);
    }
    if (capsLocked) XkbLockModifiers(keys_, XkbUseCoreKbd, LockMask, LockMask);
    XSync(keys_, False);
    return true;
}

unsigned long X11Desktop::focusedTopLevel() {
    const Window root = DefaultRootWindow(display_);
    const QByteArray active = windowProperty(display_, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, 32);
    if (active.size() >= qsizetype(sizeof(long))) {
        const Window w = Window(*reinterpret_cast<const long*>(active.constData()));
        if (w != None) return w;
    }
    // Without a window manager: the focus window, or the nearest ancestor that is a client.
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return clientOf(focus);
}

unsigned long X11Desktop::clientOf(unsigned long window) {
    const Window root = DefaultRootWindow(display_);
    Window w = window;
    while (w != None && w != PointerRoot && w != root) {
        XClassHint hint{};
        if (XGetClassHint(display_, w, &hint)) {
            XFree(hint.res_name);
            XFree(hint.res_class);
            return w;
        }
        Window rootOut = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display_, w, &rootOut, &parent, &children, &n)) break;
        if (children) XFree(children);
        w = parent;
    }
    return None;
}

qint32 X11Desktop::windowPid(unsigned long window) { return pidOf(display_, window); }

WindowFacts X11Desktop::windowFacts(unsigned long window) { return factsOf(display_, window); }

QList<ListedWindow> X11Desktop::listWindows() {
    const QMutexLocker lock(&listLock_);
    if (!list_) return {};
    const X11ErrorTrap trap(list_);
    const Window root = DefaultRootWindow(list_);
    QList<Window> windows;
    const Atom clientList = XInternAtom(list_, "_NET_CLIENT_LIST", True);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool managed = clientList != None &&
                         XGetWindowProperty(list_, root, clientList, 0, 0, False, XA_WINDOW, &type, &format, &items,
                                            &after, &data) == Success &&
                         type == XA_WINDOW;
    if (data) XFree(data);
    if (managed) {
        windows = windowList(windowProperty(list_, root, "_NET_CLIENT_LIST", XA_WINDOW, 32));
    } else {
        // No window manager keeps a list: the root's mapped children, bottom to top.
        Window rootOut = None, parent = None, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(list_, root, &rootOut, &parent, &children, &n)) {
            for (unsigned int i = 0; i < n; ++i) {
                XWindowAttributes attributes{};
                if (XGetWindowAttributes(list_, children[i], &attributes) && attributes.map_state == IsViewable &&
                    !attributes.override_redirect)
                    windows << children[i];
            }
            if (children) XFree(children);
        }
    }
    QList<ListedWindow> out;
    for (const Window w : windows) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(list_, w, &attributes)) continue;  // gone since the list was made
        if (!showsInTaskBar(list_, w)) continue;
        ListedWindow listed{pidOf(list_, w), factsOf(list_, w)};
        if (listed.facts.wmClass.isEmpty() && listed.facts.wmInstance.isEmpty() && listed.facts.desktopFileId.isEmpty())
            continue;  // nothing names it
        out << listed;
    }
    return out;
}

std::optional<FrontmostApp> X11Desktop::activeClient() {
    if (!display_) return std::nullopt;
    const X11ErrorTrap trap(display_);
    const Window root = DefaultRootWindow(display_);
    const QByteArray active = windowProperty(display_, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, 32);
    if (active.size() < qsizetype(sizeof(long))) return std::nullopt;
    const Window w = Window(*reinterpret_cast<const long*>(active.constData()));
    if (w == None || !windowList(windowProperty(display_, root, "_NET_CLIENT_LIST", XA_WINDOW, 32)).contains(w))
        return std::nullopt;
    return appOf(windowPid(w), windowFacts(w));
}

quint64 X11Desktop::activeWindow() {
    if (!display_) return 0;
    const X11ErrorTrap trap(display_);
    const QByteArray active = windowProperty(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW, 32);
    if (active.size() < qsizetype(sizeof(long))) return 0;
    return quint64(*reinterpret_cast<const unsigned long*>(active.constData()));
}

FrontMark X11Desktop::mark() {
    if (!display_) return {};
    const X11ErrorTrap trap(display_);
    return {quint64(focusedTopLevel())};
}

FrontSince X11Desktop::since(const FrontMark& mark, const FrontmostApp&) {
    return this->mark().window == mark.window ? FrontSince::same : FrontSince::changed;
}

std::optional<FrontmostApp> X11Desktop::frontmost() {
    if (!display_) return std::nullopt;
    const X11ErrorTrap trap(display_);
    const Window w = focusedTopLevel();
    if (w == None) return std::nullopt;
    return appOf(windowPid(w), windowFacts(w));
}

bool X11Desktop::frontOwnsPrimarySelection(const FrontmostApp& app) {
    if (!display_) return false;
    const X11ErrorTrap trap(display_);
    const Window owner = XGetSelectionOwner(display_, XA_PRIMARY);
    if (owner == None) return false;
    const Window front = focusedTopLevel();
    if (front == None || clientOf(owner) != front) return false;
    const FrontmostApp owning = appOf(windowPid(front), windowFacts(front));
    return owning.pid == app.pid && owning.bundleID == app.bundleID;
}

QString X11Desktop::bundleIDForPid(qint32 pid) {
    if (!display_) return {};
    const X11ErrorTrap trap(display_);
    const Window w = focusedTopLevel();
    if (w != None && windowPid(w) == pid) return AppIdentity::bundleID(windowFacts(w));
    // Not the focused one: the first client window of that process in the window list.
    const QByteArray list = windowProperty(display_, DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW, 32);
    const auto* ids = reinterpret_cast<const long*>(list.constData());
    for (qsizetype i = 0; i < list.size() / qsizetype(sizeof(long)); ++i)
        if (windowPid(Window(ids[i])) == pid) return AppIdentity::bundleID(windowFacts(Window(ids[i])));
    return {};
}

}  // namespace voxtell
