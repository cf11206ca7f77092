#pragma once

#include "core/GlobalHotkeys.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <vector>

typedef union _XEvent XEvent;

namespace voxtell {

class Preferences;
class X11EventConnection;

// The named hotkeys as passive grabs on the root window, on a connection of its own whose
// events arrive on the main thread. Each combination is grabbed in every state of Caps Lock
// and Num Lock, and grabbed again when the keymap or its `shortcut.<name>` preference changes.
// The stored form is QKeySequence's portable text ("Ctrl+Alt+Space"); an empty text clears
// the name. Auto-repeat is made detectable, so a held key gives one down and one up.
// Grabs follow changes once the main thread is free again, so a name installed and disabled
// in one go is never grabbed at all.
class X11HotkeyRegistry final : public QObject, public HotkeyRegistry {
    Q_OBJECT
public:
    explicit X11HotkeyRegistry(Preferences& prefs, const QByteArray& displayName = {}, QObject* parent = nullptr);
    ~X11HotkeyRegistry() override;

    // A display is open.
    bool available() const;

    void onKeyDown(const QString& name, Handler handler) override;
    void onKeyUp(const QString& name, Handler handler) override;
    void enable(const QString& name) override;
    void disable(const QString& name) override;
    void onConflict(ConflictHandler handler) override;

    std::optional<QKeyCombination> keys(const QString& name) const override;
    void setKeys(const QString& name, std::optional<QKeyCombination> keys) override;
    void suspend(bool suspended) override;
    bool taken(const QString& name) const override;
    // The key whose press took a grab is down until its release, which reaches this connection
    // whatever became of the grab meanwhile (the server ends an active grab only at that
    // release). Keys pressed while it is down do not count: their release may go elsewhere.
    bool hotkeyKeysDown() const override { return grabKey_.has_value(); }
    void onHotkeyKeysUp(std::function<void()> handler) override { keysUp_ = std::move(handler); }
    // Names whose combination is grabbed now.
    QStringList grabbedNames() const;

private:
    struct Grab {
        int keycode = 0;
        unsigned int modifiers = 0;
        unsigned int numLock = 0;  // the Num Lock modifier when it was grabbed
        bool operator==(const Grab&) const = default;
    };
    struct Entry {
        QString name;
        Handler down, up;
        bool enabled = true;
        std::optional<Grab> grab;                 // what is grabbed now
        bool taken = false;                       // another program held it at the last attempt
        std::optional<QKeyCombination> reported;  // the last combination reported as taken
        bool dirty = true;
        bool held = false;  // a down was reported and its up not yet
        // Held past the end of the grab it was pressed through, until its key comes up.
        bool carried = false;
    };

    Entry& entry(const QString& name);
    void scheduleApply();
    void apply();
    // What the entry should hold on the current keymap; none when nothing.
    std::optional<Grab> wanted(const Entry& e);
    void ungrab(Entry& e);
    void grab(Entry& e, const Grab& g);
    void handle(XEvent& event);
    bool keyDown(int keycode) const;
    // Ends the carried keys that have come up.
    void lookAtCarried();
    unsigned int lockMasks() const;
    unsigned int modifierMask(unsigned long keysym) const;

    Preferences& prefs_;
    X11EventConnection* connection_ = nullptr;
    std::vector<Entry> entries_;
    ConflictHandler conflict_;
    std::optional<int> grabKey_;  // the key code of the press that took a grab, until its release
    std::function<void()> keysUp_;
    QTimer carriedLook_;  // while keys are carried
    bool applyScheduled_ = false;
    bool suspended_ = false;
    unsigned int numLockMask_ = 0;
};

}  // namespace voxtell
