#pragma once

#include "Page.h"
#include "settings/HotkeysModel.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace voxtell::settings {
class Bindings;
}
namespace voxtell::ui {
class ThemedToggle;
}

namespace voxtell::pages {

// What the hotkeys page is handed besides the preferences: the composition root owns it.
struct HotkeysServices {
    HotkeyRegistry& registry;
    std::function<void()> updateFnMonitor;
    // The key an X key code carries on the first layout; none where it cannot be told (the
    // key event's own key counts then).
    std::function<std::optional<Qt::Key>(quint32 keycode)> firstLayoutKey = {};
    bool waylandSession = false;
    // The desktop's own shortcuts, in a Wayland session whose desktop offers them.
    DesktopShortcuts* desktop = nullptr;
};

// What a page's `HotkeysModel` is made with.
settings::HotkeysModel::Services hotkeysModelServices(const HotkeysServices& services);

// A combination as the recorders show it ("Ctrl+Alt+Space", "Super+K"), or "none".
QString shortcutText(std::optional<QKeyCombination> keys);

// The recorder of one name: shows its combination; pressed, it listens, and the next
// combination typed is stored (Escape gives up, Backspace clears).
class ShortcutRecorder : public QAbstractButton {
    Q_OBJECT
public:
    ShortcutRecorder(settings::HotkeysModel& model, QString name,
                     std::function<std::optional<Qt::Key>(quint32)> firstLayoutKey, QWidget* parent = nullptr);
    const QString& name() const { return name_; }
    bool listening() const;
    // What the field shows: the combination, "none", or the prompt while listening.
    QString shown() const;
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    settings::HotkeysModel& model_;
    QString name_;
    std::function<std::optional<Qt::Key>(quint32)> firstLayoutKey_;
};

// A recorder with its clear button and, below them, its note (a broken rule, a moved or taken
// combination) and, in a Wayland session with the desktop's shortcuts, the desktop's own keys
// for the name. `refresh` after each change of the model.
class ShortcutCell : public QWidget {
    Q_OBJECT
public:
    ShortcutCell(settings::HotkeysModel& model, const QString& name,
                 std::function<std::optional<Qt::Key>(quint32)> firstLayoutKey, QWidget* parent = nullptr);
    void refresh();
    ShortcutRecorder* recorder() const { return recorder_; }
    QAbstractButton* clearButton() const { return clear_; }
    QLabel* note() const { return note_; }
    QLabel* desktopKeys() const { return desktop_; }

private:
    settings::HotkeysModel& model_;
    ShortcutRecorder* recorder_;
    QAbstractButton* clear_;
    QLabel* note_;
    QLabel* desktop_;
};

// "Клавиши": the recorders of the global shortcuts in two groups and one-key dictation, over
// a `HotkeysModel` it owns.
class HotkeysPage : public Page {
    Q_OBJECT
public:
    HotkeysPage(settings::Bindings& bindings, const HotkeysServices& services, QWidget* parent = nullptr);

    settings::HotkeysModel& model() { return *model_; }

    // The parts the tests press and read.
    ShortcutRecorder* recorder(const QString& name) const;
    QAbstractButton* clearButton(const QString& name) const;
    QLabel* noteLabel(const QString& name) const;
    QLabel* desktopKeysLabel(const QString& name) const;
    // The one-key switch on show (its row is drawn as the card's last while it is off).
    ui::ThemedToggle* fnHoldSwitch() const { return model_->fnHold() ? fnHold_ : offToggle_; }
    QComboBox* holdKeyPicker() const { return holdKey_; }
    QWidget* holdKeyRow() const { return holdKeyRow_; }
    QLabel* leftKeyNote() const { return leftNote_; }
    QLabel* fnNote() const { return fnNote_; }
    QLabel* holdKeyNote() const { return holdKeyNote_; }
    QLabel* cancelNote() const { return cancelNote_; }
    QLabel* globalNote() const { return globalNote_; }

private:
    ShortcutCell* cell(const QString& name) const;
    QWidget* recorderCell(const QString& name, const HotkeysServices& services);
    void refresh();

    settings::HotkeysModel* model_;
    QList<ShortcutCell*> cells_;
    ui::ThemedToggle* fnHold_;
    ui::ThemedToggle* offToggle_;
    QComboBox* holdKey_;
    QWidget* holdKeyRow_;
    QWidget* toggleRow_;
    QWidget* toggleRowLast_;
    QLabel* leftNote_;
    QLabel* fnNote_;
    QLabel* holdKeyNote_;
    QLabel* cancelNote_;
    QLabel* globalNote_;
};

}  // namespace voxtell::pages
