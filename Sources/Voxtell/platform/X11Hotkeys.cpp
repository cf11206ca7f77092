#include "platform/X11Hotkeys.h"

#include "core/DiagnosticsLog.h"
#include "core/Preferences.h"
#include "platform/X11ErrorTrap.h"
#include "platform/X11EventConnection.h"
#include "platform/X11Keys.h"

#include <QKeySequence>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace voxtell {

namespace {
// How often a key carried past the end of a grab is looked at: shorter than a person lets a key
// up and presses it again.
constexpr int kCarriedLook_ms = 10;
}  // namespace

X11HotkeyRegistry::X11HotkeyRegistry(Preferences& prefs, const QByteArray& displayName, QObject* parent)
    : QObject(parent), prefs_(prefs), connection_(new X11EventConnection(displayName, this)) {
    if (Display* d = connection_->display()) {
        // A held key then repeats as presses alone, without a release between them.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(d, True, &supported);
        if (!supported) Paster::log(QStringLiteral("hotkeys: the X server cannot report auto-repeat apart"));
        connection_->setHandler([this](XEvent& event) { handle(event); });
    } else {
        Paster::log(QStringLiteral("hotkeys: no X display, global hotkeys are off"));
    }
    carriedLook_.setInterval(kCarriedLook_ms);
    connect(&carriedLook_, &QTimer::timeout, this, &X11HotkeyRegistry::lookAtCarried);
    connect(&prefs_, &Preferences::changed, this, [this](const QString& key) {
        const QString prefix = Hotkeys::storageKey(u"");
        if (!key.startsWith(prefix)) return;
        const QString name = key.mid(prefix.size());
        for (Entry& e : entries_)
            if (e.name == name) e.dirty = true;
        scheduleApply();
    });
}

X11HotkeyRegistry::~X11HotkeyRegistry() {
    if (!available()) return;
    for (Entry& e : entries_) ungrab(e);
    XSync(connection_->display(), False);
}

bool X11HotkeyRegistry::available() const { return connection_->display() != nullptr; }

X11HotkeyRegistry::Entry& X11HotkeyRegistry::entry(const QString& name) {
    for (Entry& e : entries_)
        if (e.name == name) return e;
    entries_.push_back(Entry{.name = name});
    return entries_.back();
}

void X11HotkeyRegistry::onKeyDown(const QString& name, Handler handler) {
    Entry& e = entry(name);
    e.down = std::move(handler);
    e.dirty = true;
    scheduleApply();
}

void X11HotkeyRegistry::onKeyUp(const QString& name, Handler handler) {
    Entry& e = entry(name);
    e.up = std::move(handler);
    e.dirty = true;
    scheduleApply();
}

void X11HotkeyRegistry::enable(const QString& name) {
    Entry& e = entry(name);
    if (e.enabled) return;
    e.enabled = true;
    e.dirty = true;
    scheduleApply();
}

void X11HotkeyRegistry::disable(const QString& name) {
    Entry& e = entry(name);
    if (!e.enabled) return;
    e.enabled = false;
    e.dirty = true;
    scheduleApply();
}

void X11HotkeyRegistry::onConflict(ConflictHandler handler) { conflict_ = std::move(handler); }

std::optional<QKeyCombination> X11HotkeyRegistry::keys(const QString& name) const {
    const auto stored = prefs_.storedValue(Hotkeys::storageKey(name));
    if (!stored) return Hotkeys::defaultKeys(name);
    const QString text = stored->toString();
    if (stored->isString() && text.isEmpty()) return std::nullopt;  // cleared by the user
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    if (!stored->isString() || sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown) {
        Paster::log(
            QStringLiteral("hotkeys: %1 holds no key combination, the default applies").arg(Hotkeys::storageKey(name)));
        return Hotkeys::defaultKeys(name);
    }
    return sequence[0];
}

void X11HotkeyRegistry::setKeys(const QString& name, std::optional<QKeyCombination> keys) {
    // An empty text, not a missing key: removing the key would bring the default back.
    prefs_.set(Hotkeys::storageKey(name), keys ? QKeySequence(*keys).toString(QKeySequence::PortableText) : QString());
    prefs_.flush();
}

void X11HotkeyRegistry::suspend(bool suspended) {
    if (suspended == suspended_) return;
    suspended_ = suspended;
    for (Entry& e : entries_) e.dirty = true;
    scheduleApply();
}

bool X11HotkeyRegistry::taken(const QString& name) const {
    for (const Entry& e : entries_)
        if (e.name == name) return e.taken && (e.grab || suspended_);
    return false;
}

QStringList X11HotkeyRegistry::grabbedNames() const {
    QStringList names;
    for (const Entry& e : entries_)
        if (e.grab) names << e.name;
    return names;
}

void X11HotkeyRegistry::scheduleApply() {
    if (applyScheduled_ || !available()) return;
    applyScheduled_ = true;
    QTimer::singleShot(0, this, &X11HotkeyRegistry::apply);
}

void X11HotkeyRegistry::apply() {
    applyScheduled_ = false;
    if (!available()) return;
    numLockMask_ = modifierMask(XK_Num_Lock);
    for (Entry& e : entries_) {
        if (!e.dirty) continue;
        e.dirty = false;
        // Our own typing remaps spare key codes, and every such change reaches us as a keymap
        // change: a grab that stays the same is left alone, so no press falls between an
        // ungrab and a grab. One another program held is tried again.
        const std::optional<Grab> want = wanted(e);
        if (want == e.grab && !e.taken) continue;
        ungrab(e);
        if (want) grab(e, *want);
    }
    XFlush(connection_->display());
    connection_->dispatchQueued();
}

unsigned int X11HotkeyRegistry::modifierMask(unsigned long keysym) const {
    return x11keys::modifierMaskOf(connection_->display(), keysym);
}

unsigned int X11HotkeyRegistry::lockMasks() const { return LockMask | numLockMask_; }

std::optional<X11HotkeyRegistry::Grab> X11HotkeyRegistry::wanted(const Entry& e) {
    if (suspended_ || !e.enabled || !(e.down || e.up)) return std::nullopt;
    const auto combination = keys(e.name);
    if (!combination) return std::nullopt;
    Display* d = connection_->display();
    const unsigned long sym = x11keys::keysymOf(combination->key());
    const int keycode = sym ? XKeysymToKeycode(d, sym) : 0;
    if (keycode == 0) {
        Paster::log(QStringLiteral("hotkeys: %1 (%2) has no key on this keyboard")
                        .arg(e.name, QKeySequence(*combination).toString(QKeySequence::PortableText)));
        return std::nullopt;
    }
    const Qt::KeyboardModifiers mods = combination->keyboardModifiers();
    unsigned int modifiers = 0;
    if (mods & Qt::ControlModifier) modifiers |= ControlMask;
    if (mods & Qt::ShiftModifier) modifiers |= ShiftMask;
    if (mods & Qt::AltModifier) modifiers |= modifierMask(XK_Alt_L) ? modifierMask(XK_Alt_L) : Mod1Mask;
    if (mods & Qt::MetaModifier) modifiers |= modifierMask(XK_Super_L) ? modifierMask(XK_Super_L) : Mod4Mask;
    return Grab{keycode, modifiers, numLockMask_};
}

void X11HotkeyRegistry::grab(Entry& e, const Grab& g) {
    Display* d = connection_->display();
    const Window root = DefaultRootWindow(d);
    X11ErrorTrap trap(d);
    for (unsigned int locks : {0u, unsigned(LockMask), g.numLock, LockMask | g.numLock})
        XGrabKey(d, g.keycode, g.modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    e.grab = g;
    e.taken = trap.firstError() == BadAccess;
    if (!e.taken) {
        e.reported.reset();
        return;
    }
    const auto combination = keys(e.name);
    // Reported once for each combination, not again at every keymap change.
    if (e.reported == combination) return;
    e.reported = combination;
    const QString text = QKeySequence(*combination).toString(QKeySequence::PortableText);
    Paster::log(QStringLiteral("hotkeys: %1 (%2) is taken by another program").arg(e.name, text));
    if (conflict_) conflict_(e.name, *combination);
}

void X11HotkeyRegistry::ungrab(Entry& e) {
    if (!e.grab) return;
    Display* d = connection_->display();
    const unsigned int num = e.grab->numLock;
    X11ErrorTrap trap(d);
    for (unsigned int locks : {0u, unsigned(LockMask), num, LockMask | num})
        XUngrabKey(d, e.grab->keycode, e.grab->modifiers | locks, DefaultRootWindow(d));
    e.grab.reset();
    // A key still down as its grab goes (the cancel key, whose press ends what enabled it) is
    // no press of the name any more: its release (which still comes here, the active grab
    // lasting until then) calls no handler, and were it still held here, its next press would
    // pass for a repeat.
    e.held = false;
    e.carried = false;
}

void X11HotkeyRegistry::handle(XEvent& event) {
    if (event.type == MappingNotify) {
        if (event.xmapping.request == MappingPointer) return;
        XRefreshKeyboardMapping(&event.xmapping);
        for (Entry& e : entries_) e.dirty = true;
        scheduleApply();
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease) return;
    const int keycode = int(event.xkey.keycode);
    if (event.type == KeyRelease) {
        const bool lastUp = grabKey_ == keycode;
        if (lastUp) grabKey_.reset();
        // The modifiers may be gone before the key: the release is matched by its key alone.
        for (Entry& e : entries_) {
            if (!e.held || !e.grab || e.grab->keycode != keycode) continue;
            e.held = false;
            e.carried = false;
            // A copy: the handler may install another one for its name.
            if (const Handler up = e.up) up();
            break;
        }
        if (lastUp) {
            // Another hotkey pressed while the grab lasted and still down now is let go into
            // the focused window, never here. It is carried until its key comes up (every down
            // has its up), which the server tells no one here: its key is looked at until then.
            // Meanwhile the server's repeats of it, which its own grab takes now, are no new
            // press; once it is up, its next press acts.
            std::vector<Handler> ended;
            for (Entry& e : entries_) {
                if (!e.held || e.carried) continue;
                if (e.grab && keyDown(e.grab->keycode)) {
                    e.carried = true;
                    carriedLook_.start();
                    continue;
                }
                e.held = false;
                if (e.up) ended.push_back(e.up);
            }
            for (const Handler& up : ended) up();
            if (const auto up = keysUp_) up();
        }
        return;
    }
    // Key events come here through our grabs alone, one grab active at a time: a press while
    // none is took one, and the server ends that grab at this key's release, which comes here.
    // A key pressed meanwhile, another hotkey's included, reaches us through the grab, but its
    // release after the grab's end goes to the focused window: only the grab's own key counts.
    if (!grabKey_) grabKey_ = keycode;
    const unsigned int relevant = ~(lockMasks() | 0xff00u) & 0xffu;  // modifiers, no locks, no buttons
    const unsigned int state = event.xkey.state & relevant;
    for (Entry& e : entries_) {
        if (!e.grab || e.grab->keycode != keycode || (e.grab->modifiers & relevant) != state) continue;
        if (e.held) return;  // the key repeats while it is held
        e.held = true;
        if (const Handler down = e.down) down();
        return;
    }
}

bool X11HotkeyRegistry::keyDown(int keycode) const {
    char keys[32] = {};
    XQueryKeymap(connection_->display(), keys);
    return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

void X11HotkeyRegistry::lookAtCarried() {
    std::vector<Handler> ended;
    bool carrying = false;
    for (Entry& e : entries_) {
        if (!e.carried) continue;
        if (e.held && e.grab && keyDown(e.grab->keycode)) {
            carrying = true;
            continue;
        }
        e.carried = false;
        e.held = false;
        if (e.up) ended.push_back(e.up);
    }
    if (!carrying) carriedLook_.stop();
    for (const Handler& up : ended) up();
    // The answers to the looks may have brought events along.
    connection_->dispatchQueued();
}

}  // namespace voxtell
