#pragma once

#include "Bindings.h"

#include <QKeyCombination>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <span>

namespace voxtell {
class DesktopShortcuts;
class HotkeyRegistry;
}

namespace voxtell::settings {

// What the shortcut recorder makes of one key press while it listens. The key is the one the
// physical key carries on the first layout, so the same key stores the same combination under
// every layout.
struct RecorderStep {
    enum class Kind {
        keepListening,  // a modifier alone: the combination is still being held down
        cancel,         // Escape: nothing changes
        clear,          // Backspace or Delete: the name gets no combination
        rejected,       // no Ctrl, Alt or Super, and not F1–F12: it would swallow typing
        recorded,
    };
    Kind kind;
    QKeyCombination keys = {};
};

// The recorder's rule: a combination needs Ctrl, Alt or Super, except F1 to F12 alone or with
// modifiers; Shift counts only beside one of them. Keypad and group-switch modifiers are
// dropped.
RecorderStep recorderStep(Qt::Key key, Qt::KeyboardModifiers modifiers);

// The title of a recorder row, through L where it is translated; the name itself for another.
QString hotkeyTitle(const QString& name);

// One recorder row of the hotkeys page.
struct HotkeyRow {
    const char* name;
    const char* title;  // Russian source text, through L unless `translated` is false
    const char* hint;   // none when empty
    bool translated = true;
};
std::span<const HotkeyRow> dictationHotkeyRows();
std::span<const HotkeyRow> windowHotkeyRows();

// The hotkeys page's state and actions: the combinations of the registry's names with the
// recorder that changes them, and one-key dictation. Main thread.
class HotkeysModel : public QObject {
    Q_OBJECT
public:
    struct Services {
        HotkeyRegistry& registry;
        std::function<void()> updateFnMonitor;  // after every change of `fnHold` and `holdKey`
        bool waylandSession = false;
        // The desktop's own shortcuts, where the session has them (a Wayland session's portal).
        DesktopShortcuts* desktop = nullptr;
    };

    HotkeysModel(Bindings& bindings, Services services, QObject* parent = nullptr);
    // A recorder still listening gives the grabs back.
    ~HotkeysModel() override;

    // The combination of a name; none when it has none.
    std::optional<QKeyCombination> keys(const QString& name) const;
    // Another program holds the name's combination.
    bool taken(const QString& name) const;

    // The recorder: while it listens for a name, the registry grabs nothing, so the keys of
    // our own combinations reach it too.
    void listen(const QString& name);
    void stopListening();
    const QString& listening() const { return listening_; }
    // A key pressed while listening; applies the step and returns it.
    RecorderStep press(Qt::Key key, Qt::KeyboardModifiers modifiers);
    // Stores the combination for the name. Another name holding it loses it (stored as none),
    // and `movedFrom` names that row's title.
    void record(const QString& name, QKeyCombination keys);
    // Leaves the name without a combination: an explicit none, so the default does not return.
    void clear(const QString& name);
    // The note beside the name's recorder: the rule a rejected key broke, or the row a recorded
    // combination was taken from.
    QString note(const QString& name) const;

    // One-key dictation.
    bool fnHold() const;
    void setFnHold(bool on);
    QString holdKey() const;
    // The keys offered, without `fn`: a PC keyboard does not report it.
    static std::span<const PickerItem> holdKeyItems();
    int holdKeyIndex() const;
    void pickHoldKey(int index);
    bool showsHoldKeyRow() const { return fnHold(); }
    bool showsLeftKeyNote() const;
    // A stored `fn`: which key serves in its place.
    bool showsFnNote() const;
    // The closing note: global everywhere under X11; in a Wayland session, what the desktop's
    // own shortcuts give (asked, bound, refused, ended), or, without them, only while an X11
    // window is in front.
    QString globalNote() const;
    // The note on Escape, which the desktop's shortcuts cannot take only while a dictation runs.
    QString cancelNote() const;

    // The desktop's binding of a name, as the desktop describes it, below its recorder; empty
    // when the desktop's shortcuts are not in use or the name has no combination.
    QString desktopKeys(const QString& name) const;
    // In a Wayland session with one-key dictation on: what reaches the hold key there.
    QString holdKeyNote() const;
    // The desktop has its own dialog for changing the keys it bound, and opens it.
    bool canChangeOnDesktop() const;
    void changeOnDesktop();

Q_SIGNALS:
    void changed();

private:
    void refreshSoon();

    Bindings& bindings_;
    Services services_;
    QString listening_;
    QString noteName_, note_;
    bool refreshScheduled_ = false;
};

}  // namespace voxtell::settings
