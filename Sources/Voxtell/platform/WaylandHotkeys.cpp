#include "platform/WaylandHotkeys.h"

#include "core/Preferences.h"
#include "platform/X11Keys.h"

#include <QTimer>

#include <X11/Xlib.h>

namespace voxtell {

namespace {

// A least lag between a stamp and its arrival up to this, past whole turns of a 32-bit count, is
// how late the news of a desktop stamping with our clock (GNOME) comes: a bus's delay, and on a
// busy machine some hundreds of ms for every piece of it from the start. Translated by that lag
// as by another base's, the end of a press falls that much before its release, and a repeat
// stamped in between acts as a new press. The stamps of another base lie this close behind ours
// only by chance (a count from the desktop's own start, seconds after the machine's, lies seconds
// behind at the least; the wall clock's is unrelated); were they to, an end would fall up to this
// late, and a press made that soon after a release be dropped.
constexpr qint64 kLateNews_ms = 1'000;
// A stamp this much before the latest one seen is of a count started again (a 32-bit count that
// wrapped, another base): the stamps of one count only go forward, however late we hear them.
constexpr qint64 kNewBase_ms = 10'000;
// GNOME's stamps are our clock's milliseconds in 32 bits.
constexpr qint64 kTurn_ms = qint64(1) << 32;

}  // namespace

QString desktopTrigger(QKeyCombination keys) {
    const unsigned long sym = x11keys::keysymOf(keys.key());
    const char* name = sym ? XKeysymToString(sym) : nullptr;
    if (!name) return {};
    const Qt::KeyboardModifiers mods = keys.keyboardModifiers();
    QStringList parts;
    if (mods & Qt::ControlModifier) parts << QStringLiteral("CTRL");
    if (mods & Qt::AltModifier) parts << QStringLiteral("ALT");
    if (mods & Qt::ShiftModifier) parts << QStringLiteral("SHIFT");
    if (mods & Qt::MetaModifier) parts << QStringLiteral("LOGO");
    parts << QString::fromLatin1(name);
    return parts.join(QLatin1Char('+'));
}

WaylandHotkeys::WaylandHotkeys(HotkeyRegistry& x11, DesktopShortcuts& desktop, Preferences& prefs,
                               std::function<QString(const QString&)> describe, PressMerger::Clock clock,
                               QObject* parent)
    : QObject(parent), x11_(x11), desktop_(desktop), describe_(std::move(describe)), clock_(clock),
      merger_(std::move(clock)) {
    connect(&desktop_, &DesktopShortcuts::activated, this, &WaylandHotkeys::desktopActivated);
    connect(&desktop_, &DesktopShortcuts::deactivated, this, &WaylandHotkeys::desktopDeactivated);
    x11_.onHotkeyKeysUp([this] { keysMayBeUp(); });
    connect(&desktop_, &DesktopShortcuts::changed, this, &WaylandHotkeys::desktopChanged);
    connect(&prefs, &Preferences::changed, this, [this](const QString& key) {
        if (key.startsWith(Hotkeys::storageKey(u""))) scheduleBind();
    });
}

WaylandHotkeys::~WaylandHotkeys() = default;

void WaylandHotkeys::onKeyDown(const QString& name, Handler handler) {
    downs_[name] = std::move(handler);
    x11_.onKeyDown(name, [this, name] { pressed(name, x11Path); });
    scheduleBind();
}

void WaylandHotkeys::onKeyUp(const QString& name, Handler handler) {
    ups_[name] = std::move(handler);
    x11_.onKeyUp(name, [this, name] { released(name, x11Path); });
    scheduleBind();
}

void WaylandHotkeys::enable(const QString& name) {
    disabled_.remove(name);
    x11_.enable(name);
}

void WaylandHotkeys::disable(const QString& name) {
    disabled_.insert(name);
    x11_.disable(name);
    // A key still down as its grab goes (the cancel key, whose press ends what enabled it)
    // gets no up from the X11 grabs: its release may still reach them (the server ends an
    // active grab only at its key's release), but a name no longer grabbed reports none. Held
    // on, its next press would pass for a repeat of this one.
    merger_.up(name, x11Path);
}

void WaylandHotkeys::onConflict(ConflictHandler handler) { x11_.onConflict(std::move(handler)); }

std::optional<QKeyCombination> WaylandHotkeys::keys(const QString& name) const { return x11_.keys(name); }

void WaylandHotkeys::setKeys(const QString& name, std::optional<QKeyCombination> keys) { x11_.setKeys(name, keys); }

void WaylandHotkeys::suspend(bool suspended) {
    suspended_ = suspended;
    x11_.suspend(suspended);
}

bool WaylandHotkeys::taken(const QString& name) const { return x11_.taken(name); }

QList<DesktopShortcuts::Request> WaylandHotkeys::requests() const {
    QList<DesktopShortcuts::Request> list;
    // In the registry's order of names, so the desktop lists them as the hotkeys page does.
    for (const HotkeyName& h : Hotkeys::all()) {
        const QString name = QString::fromLatin1(h.name);
        if (name == QLatin1String(Hotkeys::cancelDictation)) continue;
        if (!downs_.contains(name) && !ups_.contains(name)) continue;
        const auto combination = keys(name);
        if (!combination) continue;
        list << DesktopShortcuts::Request{name, describe_(name), desktopTrigger(*combination)};
    }
    return list;
}

void WaylandHotkeys::pressed(const QString& name, int source) {
    if (!merger_.down(name, source)) return;
    // A copy: the handler may install another one for its name.
    if (const Handler down = downs_.value(name)) down();
}

void WaylandHotkeys::released(const QString& name, int source) {
    if (!merger_.up(name, source)) return;
    if (const Handler up = ups_.value(name)) up();
}

void WaylandHotkeys::desktopActivated(const QString& name, qint64 time_ms) {
    heard(time_ms);
    if (endedBefore(name, time_ms)) return;
    // Its keys are down whether or not the press acts (a repeat while they are held is the same).
    DesktopPress& press = desktopDown_[name];
    press.stamp_ms = std::max<qint64>(time_ms, 0);
    const Qt::KeyboardModifiers needed = modifiersOf(name);
    press.held = press.held || (modifiers_ && (*modifiers_ & needed) == needed);
    if (asked_.contains(name) && !suspended_ && !disabled_.contains(name)) pressed(name, desktopPath);
}

void WaylandHotkeys::desktopDeactivated(const QString& name, qint64 time_ms) {
    heard(time_ms);
    if (!endedBefore(name, time_ms)) desktopReleased(name);
}

void WaylandHotkeys::heard(qint64 time_ms) {
    if (time_ms <= 0) return;
    // A count started again: the ends kept on the old one say nothing of its news, nor does the
    // old lag. A lag far above the least seen is only ours (a main thread held up), and the ends
    // stay.
    if (latest_ms_ && time_ms < *latest_ms_ - kNewBase_ms) {
        endedAt_.clear();
        offset_ms_.reset();
        latest_ms_.reset();
    }
    latest_ms_ = std::max(latest_ms_.value_or(time_ms), time_ms);
    // The news that came soonest tells the offset best.
    const qint64 lag_ms = now_ms() - time_ms;
    if (!offset_ms_ || lag_ms < *offset_ms_) offset_ms_ = lag_ms;
}

qint64 WaylandHotkeys::desktopTime(qint64 ours_ms) const {
    if (!offset_ms_) return ours_ms;
    // Stamps whose least lag, past whole turns of a 32-bit count, is no more than news takes are
    // our clock's (GNOME's: the monotonic clock in 32 bits), and are translated by those turns
    // alone: by the least lag, the time would be early by the news's delay, which the word's way
    // hardly has, so that a repeat stamped just before the release and told after its word would
    // pass for a new press.
    const qint64 past_ms = (*offset_ms_ % kTurn_ms + kTurn_ms) % kTurn_ms;
    if (past_ms <= kLateNews_ms) return ours_ms - (*offset_ms_ - past_ms);
    return ours_ms - *offset_ms_;
}

qint64 WaylandHotkeys::now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count();
}

bool WaylandHotkeys::endedBefore(const QString& name, qint64 time_ms) {
    const auto ended = endedAt_.constFind(name);
    if (ended == endedAt_.cend()) return false;
    if (time_ms > 0 && time_ms <= *ended) return true;
    endedAt_.erase(ended);
    return false;
}

void WaylandHotkeys::desktopReleased(const QString& name) {
    const bool wasDown = desktopDown_.remove(name);
    released(name, desktopPath);
    if (wasDown) keysMayBeUp();
}

Qt::KeyboardModifiers WaylandHotkeys::modifiersOf(const QString& name) const {
    const auto combination = keys(name);
    return combination ? combination->keyboardModifiers() &
                             (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier)
                       : Qt::NoModifier;
}

void WaylandHotkeys::desktopModifiers(std::optional<Qt::KeyboardModifiers> held,
                                      std::chrono::steady_clock::time_point at) {
    modifiers_ = held;
    const qint64 at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    for (const QString& name : desktopDown_.keys()) {
        DesktopPress& press = desktopDown_[name];
        const Qt::KeyboardModifiers needed = modifiersOf(name);
        if (!held) {
            // Nothing tells them now: the desktop's own end holds.
            press.held = false;
            continue;
        }
        if (!press.stamp_ms || needed == Qt::NoModifier) continue;
        if ((*held & needed) == needed) {
            press.held = true;
        } else if (press.held) {
            // Stamped before the word was read, what the desktop still tells of it is old news.
            endedAt_.insert(name, std::max(press.stamp_ms, desktopTime(at_ms)));
            desktopReleased(name);
        }
    }
}

void WaylandHotkeys::desktopChanged() {
    // Out of `bound`, the session that told a press is gone (ended, refused, or gone with the
    // portal, its set being bound anew): a press it will never release now ends here.
    if (desktop_.state() == DesktopShortcuts::State::bound) return;
    for (const QString& name : merger_.drop(desktopPath))
        if (const Handler up = ups_.value(name)) up();
    // The next session's desktop may count from another base.
    endedAt_.clear();
    offset_ms_.reset();
    latest_ms_.reset();
    if (!desktopDown_.isEmpty()) {
        desktopDown_.clear();
        keysMayBeUp();
    }
}

bool WaylandHotkeys::hotkeyKeysDown() const { return !desktopDown_.isEmpty() || x11_.hotkeyKeysDown(); }

void WaylandHotkeys::keysMayBeUp() {
    if (hotkeyKeysDown()) return;
    if (const auto up = keysUp_) up();
}

void WaylandHotkeys::scheduleBind() {
    if (bindScheduled_) return;
    bindScheduled_ = true;
    // Once the main thread is free: the controller installs every handler in one go, and the
    // desktop is asked once for all of them.
    QTimer::singleShot(0, this, [this] {
        bindScheduled_ = false;
        const auto list = requests();
        asked_.clear();
        for (const DesktopShortcuts::Request& r : list) asked_.insert(r.id);
        desktop_.bind(list);
    });
}

}  // namespace voxtell
