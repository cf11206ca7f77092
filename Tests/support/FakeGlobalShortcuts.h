#pragma once

// The desktop portal's GlobalShortcuts on a `FakePortal`, behaving as the desktops were seen to:
// the desktop remembers the keys of every id it has bound for this program, across sessions; a
// BindShortcuts binds the ids it knows at once with the keys it remembers (whatever keys are
// wished for) and asks the user about the others (the test answers with `approve` or
// `refuse`); a second BindShortcuts in one session ends at once (code 2). Presses are sent to
// the session that bound the id last. A portal that quits takes the sessions and the dialogs
// with it; what the desktop remembers stays.
#include "support/FakePortal.h"

#include <QHash>
#include <QStringList>

namespace voxtell::test {

class FakeGlobalShortcuts : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

    // One shortcut of a BindShortcuts call, as received.
    struct Wish {
        QString id;
        QString description;
        QString preferredTrigger;
        bool operator==(const Wish&) const = default;
    };
    struct Bind {
        QString session;
        QList<Wish> shortcuts;
        QString requestPath;
    };

    FakeGlobalShortcuts(FakePortal& portal, uint version = 1);

    // The calls of each kind, in order.
    QList<Bind> binds() const { return binds_; }
    QStringList configured() const { return configured_; }  // sessions ConfigureShortcuts named
    // The session that bound last, and whether it is still open.
    QString session() const { return lastSession_; }

    // A bind waiting for the user; answers it: the new ids get the keys given, else the keys
    // wished for (described as the desktop would).
    bool asking() const { return !pending_.isEmpty(); }
    void approve(const QHash<QString, QString>& keys = {});
    void refuse();

    // The desktop's own settings change the keys of a bound id (ShortcutsChanged).
    void changeKeys(const QString& id, const QString& description);
    // Presses and releases of an id's keys.
    void press(const QString& id);
    void release(const QString& id);

    // What the desktop remembers: id → the description of its keys.
    QHash<QString, QString> known;
    // While set, a CreateSession gets no answer (the portal is busy, or about to quit).
    bool holdSessions = false;
    // While set, a CreateSession ends at once (code 2), as from a portal whose backend failed.
    bool endSessions = false;

private:
    void respond(const Bind& bind);
    void emitFor(const QString& name, const QString& id);
    QVariant shortcutsOf(const QString& session) const;

    FakePortal& portal_;
    QList<Bind> binds_;
    QList<Bind> pending_;
    QStringList configured_;
    QHash<QString, QStringList> bound_;  // session → ids it bound
    QString lastSession_;
};

}  // namespace voxtell::test
