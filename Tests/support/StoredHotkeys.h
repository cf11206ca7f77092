#pragma once

#include "core/GlobalHotkeys.h"
#include "core/Pref.h"
#include "core/Preferences.h"

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QSet>

namespace voxtell::test {

// A hotkey registry without a display: it reads each name's combination from the preferences
// as the X11 registry does, records suspensions, and reports the names the test marks taken.
// `press` and `release` call the handlers of an enabled name as a grab would, and the keys of
// a press stay down until its release.
struct StoredHotkeys final : HotkeyRegistry {
    explicit StoredHotkeys(Preferences& p) : prefs(p) {}
    void onKeyDown(const QString& name, Handler h) override { downs[name] = std::move(h); }
    void onKeyUp(const QString& name, Handler h) override { ups[name] = std::move(h); }
    void enable(const QString& name) override { disabled.remove(name); }
    void disable(const QString& name) override { disabled.insert(name); }
    void onConflict(ConflictHandler) override {}
    std::optional<QKeyCombination> keys(const QString& name) const override {
        const auto stored = prefs.storedValue(Hotkeys::storageKey(name));
        if (!stored) return Hotkeys::defaultKeys(name);
        if (stored->toString().isEmpty()) return std::nullopt;
        return QKeySequence::fromString(stored->toString(), QKeySequence::PortableText)[0];
    }
    void setKeys(const QString& name, std::optional<QKeyCombination> keys) override {
        prefs.set(Hotkeys::storageKey(name),
                  keys ? QKeySequence(*keys).toString(QKeySequence::PortableText) : QString());
        prefs.flush();
    }
    void suspend(bool on) override { suspensions << on; }
    bool taken(const QString& name) const override { return takenNames.contains(name); }
    bool hotkeyKeysDown() const override { return !held.isEmpty(); }
    void onHotkeyKeysUp(std::function<void()> h) override { keysUp = std::move(h); }

    void press(const QString& name) {
        if (disabled.contains(name) || !(downs.value(name) || ups.value(name))) return;
        held.insert(name);
        if (downs.value(name)) downs[name]();
    }
    // The release reaches the grab whatever became of the name meanwhile.
    void release(const QString& name) {
        const bool wasHeld = held.remove(name);
        if (!disabled.contains(name) && ups.value(name)) ups[name]();
        if (wasHeld && held.isEmpty() && keysUp) keysUp();
    }

    Preferences& prefs;
    QList<bool> suspensions;
    QSet<QString> takenNames;
    QHash<QString, Handler> downs, ups;
    QSet<QString> disabled;
    QSet<QString> held;  // pressed and not yet released
    std::function<void()> keysUp;
};

}  // namespace voxtell::test
