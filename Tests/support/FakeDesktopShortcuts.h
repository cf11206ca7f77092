#pragma once

#include "core/GlobalHotkeys.h"

#include <QHash>
#include <QList>

namespace voxtell::test {

// The desktop's shortcuts as the test plays them: every set asked for is recorded; the test
// answers (`grant`, `refuse`, `close`), changes the bindings as the desktop's settings would
// (`rebind`) and presses (`press`, `release`).
struct FakeDesktopShortcuts final : DesktopShortcuts {
    QList<QList<Request>> asked;
    State current = State::idle;
    QHash<QString, QString> triggers;
    bool canConfigure = false;
    int configureCalls = 0;

    void bind(QList<Request> shortcuts) override {
        if (!asked.isEmpty() && asked.last() == shortcuts &&
            (current == State::binding || current == State::bound))
            return;
        asked << shortcuts;
        setState(State::binding);
    }
    State state() const override { return current; }
    std::optional<QString> trigger(const QString& id) const override {
        if (current != State::bound || !triggers.contains(id)) return std::nullopt;
        return triggers.value(id);
    }
    bool configurable() const override { return canConfigure; }
    void configure() override { ++configureCalls; }

    // The desktop binds the last set asked for, each id to the keys given (its wished keys
    // when none are given for it).
    void grant(const QHash<QString, QString>& keys = {}) {
        triggers.clear();
        for (const Request& r : asked.value(asked.size() - 1)) triggers[r.id] = keys.value(r.id, r.preferredTrigger);
        setState(State::bound);
    }
    void rebind(const QString& id, const QString& keys) {
        triggers[id] = keys;
        Q_EMIT changed();
    }
    void refuse() { setState(State::refused); }
    void close() { setState(State::closed); }
    void press(const QString& id, qint64 time_ms = 0) { Q_EMIT activated(id, time_ms); }
    void release(const QString& id, qint64 time_ms = 0) { Q_EMIT deactivated(id, time_ms); }

    void setState(State s) {
        current = s;
        Q_EMIT changed();
    }
};

}  // namespace voxtell::test
