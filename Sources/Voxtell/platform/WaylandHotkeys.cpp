#include "platform/WaylandHotkeys.h"

#include "core/DiagnosticsLog.h"
#include "core/Preferences.h"
#include "platform/X11Keys.h"

#include <QTimer>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace voxtell {
namespace {

QString keysymName(unsigned long sym) {
    const char* name = sym ? XKeysymToString(sym) : nullptr;
    return name ? QString::fromLatin1(name) : QString();
}

}  // namespace

QString desktopTrigger(QKeyCombination keys) {
    const QString key = keysymName(x11keys::keysymOf(keys.key()));
    if (key.isEmpty()) return {};
    const Qt::KeyboardModifiers mods = keys.keyboardModifiers();
    QStringList parts;
    if (mods & Qt::ControlModifier) parts << QStringLiteral("CTRL");
    if (mods & Qt::AltModifier) parts << QStringLiteral("ALT");
    if (mods & Qt::ShiftModifier) parts << QStringLiteral("SHIFT");
    if (mods & Qt::MetaModifier) parts << QStringLiteral("LOGO");
    parts << key;
    return parts.join(QLatin1Char('+'));
}

QString desktopTrigger(HoldKey key) {
    switch (key == HoldKey::fn ? HoldKeys::fallback() : key) {
    case HoldKey::rightOption: return keysymName(XK_Alt_R);
    case HoldKey::rightCommand: return keysymName(XK_Super_R);
    case HoldKey::rightControl: return keysymName(XK_Control_R);
    case HoldKey::leftOption: return keysymName(XK_Alt_L);
    case HoldKey::leftCommand: return keysymName(XK_Super_L);
    case HoldKey::leftControl: return keysymName(XK_Control_L);
    case HoldKey::fn: break;
    }
    return {};
}

WaylandHotkeys::WaylandHotkeys(HotkeyRegistry& x11, HoldKeyMonitor& x11Hold, DesktopShortcuts& desktop,
                               Preferences& prefs, std::function<QString(const QString&)> describe,
                               PressMerger::Clock clock, QObject* parent)
    : QObject(parent),
      x11_(x11),
      x11Hold_(x11Hold),
      desktop_(desktop),
      describe_(std::move(describe)),
      merger_(std::move(clock)) {
    connect(&desktop_, &DesktopShortcuts::activated, this, [this](const QString& id) {
        if (!asked_.contains(id)) return;
        if (id == QLatin1String(DesktopShortcuts::kHoldKeyId))
            holdChanged(true, desktopPath);
        else if (!suspended_ && !disabled_.contains(id))
            pressed(id, desktopPath);
    });
    connect(&desktop_, &DesktopShortcuts::deactivated, this, [this](const QString& id) {
        if (id == QLatin1String(DesktopShortcuts::kHoldKeyId))
            holdChanged(false, desktopPath);
        else
            released(id, desktopPath);
    });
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
}

void WaylandHotkeys::onConflict(ConflictHandler handler) { x11_.onConflict(std::move(handler)); }

std::optional<QKeyCombination> WaylandHotkeys::keys(const QString& name) const { return x11_.keys(name); }

void WaylandHotkeys::setKeys(const QString& name, std::optional<QKeyCombination> keys) { x11_.setKeys(name, keys); }

void WaylandHotkeys::suspend(bool suspended) {
    suspended_ = suspended;
    x11_.suspend(suspended);
}

bool WaylandHotkeys::taken(const QString& name) const { return x11_.taken(name); }

void WaylandHotkeys::watch(HoldKey key, Handlers handlers) {
    stop();
    hold_ = std::move(handlers);
    holdKey_ = key;
    x11Hold_.watch(key, {.holdKey = [this](bool down) { holdChanged(down, x11Path); },
                         .otherKey =
                             [this] {
                                 if (hold_.otherKey) hold_.otherKey();
                             }});
    scheduleBind();
}

void WaylandHotkeys::stop() {
    x11Hold_.stop();
    hold_ = {};
    merger_.forget(QLatin1String(DesktopShortcuts::kHoldKeyId));
    if (holdKey_) {
        holdKey_.reset();
        scheduleBind();
    }
}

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
    if (holdKey_ && holdRefused_ != holdKey_) {
        const QString id = QString::fromLatin1(DesktopShortcuts::kHoldKeyId);
        list << DesktopShortcuts::Request{id, describe_(id), desktopTrigger(*holdKey_)};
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

void WaylandHotkeys::holdChanged(bool down, int source) {
    if (!holdKey_ || (source == desktopPath && !desktopHoldsKey())) return;
    const QString id = QString::fromLatin1(DesktopShortcuts::kHoldKeyId);
    if (!(down ? merger_.down(id, source) : merger_.up(id, source))) return;
    if (const auto handler = hold_.holdKey) handler(down);
}

bool WaylandHotkeys::desktopHoldsKey() const {
    const auto trigger = desktop_.trigger(QString::fromLatin1(DesktopShortcuts::kHoldKeyId));
    return holdKey_ && trigger && trigger->contains(desktopTrigger(*holdKey_));
}

void WaylandHotkeys::desktopChanged() {
    const auto state = desktop_.state();
    const auto holdTrigger = desktop_.trigger(QString::fromLatin1(DesktopShortcuts::kHoldKeyId));
    if (holdKey_ && holdRefused_ != holdKey_ && holdTrigger && !desktopHoldsKey()) {
        Paster::log(QStringLiteral("hotkeys: the desktop bound the hold key as \"%1\", not %2; it is not asked for")
                        .arg(*holdTrigger, desktopTrigger(*holdKey_)));
        holdRefused_ = holdKey_;
        scheduleBind();
    }
    if (state != DesktopShortcuts::State::refused && state != DesktopShortcuts::State::closed) return;
    // A press the desktop told and will never release now ends here.
    for (const QString& name : merger_.drop(desktopPath)) {
        if (name == QLatin1String(DesktopShortcuts::kHoldKeyId)) {
            if (const auto handler = hold_.holdKey) handler(false);
        } else if (const Handler up = ups_.value(name)) {
            up();
        }
    }
}

void WaylandHotkeys::scheduleBind() {
    if (bindScheduled_) return;
    bindScheduled_ = true;
    // Once the main thread is free: the controller installs every handler, then the hold key,
    // and the desktop is asked once for all of them.
    QTimer::singleShot(0, this, [this] {
        bindScheduled_ = false;
        const auto list = requests();
        asked_.clear();
        for (const DesktopShortcuts::Request& r : list) asked_.insert(r.id);
        desktop_.bind(list);
    });
}

}  // namespace voxtell
