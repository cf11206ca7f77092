#pragma once

#include "core/GlobalHotkeys.h"
#include "core/Pref.h"
#include "core/Preferences.h"

#include <QKeySequence>
#include <QList>
#include <QSet>

namespace voxtell::test {

// A hotkey registry without a display: it reads each name's combination from the preferences
// as the X11 registry does, records suspensions, and reports the names the test marks taken.
struct StoredHotkeys final : HotkeyRegistry {
    explicit StoredHotkeys(Preferences& p) : prefs(p) {}
    void onKeyDown(const QString&, Handler) override {}
    void onKeyUp(const QString&, Handler) override {}
    void enable(const QString&) override {}
    void disable(const QString&) override {}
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

    Preferences& prefs;
    QList<bool> suspensions;
    QSet<QString> takenNames;
};

}  // namespace voxtell::test
