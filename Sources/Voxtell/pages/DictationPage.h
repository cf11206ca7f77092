#pragma once

#include "Page.h"
#include "SettingsParts.h"
#include "settings/DictationModel.h"

#include <QLabel>

#include <functional>

class QPushButton;
class QSlider;

namespace voxtell::ui {
class ThemedToggle;
}

namespace voxtell::pages {

class AIModule;

// What the dictation page is handed besides the binding layer: the composition root owns it.
struct DictationServices {
    settings::DictationModel::Services page;
    settings::SoundModel::Services sound;
    settings::AccuracyModel::Services accuracy;
    // The local AI module, whose state shows or hides its download prompt; none: the prompt
    // shows while the AI module translates.
    AIModule* ai = nullptr;
    // The download prompt of the AI module.
    std::function<QWidget*()> aiHint;
    // The text style section; none: the section's header alone.
    std::function<QWidget*()> textStyle;
    // Connects a permission change to `changed` for as long as `context` lives.
    std::function<void(QObject* context, std::function<void()> changed)> watchPermission;
};

// A picker in the pages' field look, painted (a style sheet per picker costs about a
// millisecond to polish, and this page has five).
class FieldPicker : public QuietComboBox {
public:
    explicit FieldPicker(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
};

// The microphone picker: it reads the device list again each time it opens.
class MicPicker : public FieldPicker {
public:
    MicPicker(settings::SoundModel& model, QWidget* parent = nullptr);
    void showPopup() override;
    // The entries and the stored choice as the model has them now.
    void refresh();
    // The item of a picker row (the divider has none).
    static int itemOf(int row) { return row < 2 ? row : row - 1; }

private:
    settings::SoundModel& model_;
    QStringList shown_;
};

// "Микрофон и звук".
class SoundSection : public QWidget {
public:
    SoundSection(settings::Bindings& bindings, settings::SoundModel::Services services, QWidget* parent = nullptr);
    settings::SoundModel& model() { return *model_; }
    MicPicker* picker() const { return picker_; }
    QSlider* volumeSlider() const { return volume_; }
    QWidget* volumeControl() const { return volumeControl_; }

private:
    void refresh();

    settings::SoundModel* model_;
    MicPicker* picker_;
    ui::ThemedToggle *boost_, *trim_, *sounds_;
    QWidget* volumeControl_;
    QSlider* volume_;
};

// "Голосовые команды": six switches with what to say.
class CommandsSection : public QWidget {
public:
    CommandsSection(settings::Bindings& bindings, QWidget* parent = nullptr);
    const QList<ui::ThemedToggle*>& toggles() const { return toggles_; }
    // The rows that end with a divider.
    const QList<QWidget*>& dividers() const { return dividers_; }

private:
    void refresh();

    settings::Bindings& bindings_;
    QList<ui::ThemedToggle*> toggles_;
    QList<QWidget*> dividers_;
};

// "Точность": the two hint switches, the permission note, the example and where screen text
// goes.
class AccuracySection : public QWidget {
public:
    AccuracySection(settings::Bindings& bindings, settings::AccuracyModel::Services services,
                    QWidget* parent = nullptr);
    settings::AccuracyModel& model() { return *model_; }
    ui::ThemedToggle* screenToggle() const { return screen_; }
    QWidget* permissionNote() const { return permission_; }
    QPushButton* permissionButton() const { return open_; }
    QLabel* privacyNote() const { return privacy_; }

private:
    void refresh();

    settings::AccuracyModel* model_;
    ui::ThemedToggle *dictionary_, *screen_;
    QWidget* permission_;
    QPushButton* open_;
    QLabel* privacy_;
};

// "Диктовка": language and translation, the microphone and sound, the volume and media while
// recording, voice commands, text style, accuracy and notes.
class DictationSettingsPage : public Page {
    Q_OBJECT
public:
    DictationSettingsPage(settings::Bindings& bindings, const DictationServices& services, QWidget* parent = nullptr);

    settings::DictationModel& model() { return *model_; }
    SoundSection* sound() const { return sound_; }
    CommandsSection* commands() const { return commands_; }
    AccuracySection* accuracy() const { return accuracy_; }
    QComboBox* languagePicker() const { return language_; }
    QComboBox* targetPicker() const { return target_; }
    QComboBox* enginePicker() const { return engine_; }
    QComboBox* duckPicker() const { return duck_; }
    QWidget* aiHint() const { return aiHint_; }
    ui::ThemedToggle* notesToggle() const { return notes_; }

private:
    void refresh();

    settings::DictationModel* model_;
    QComboBox *language_, *target_, *engine_, *duck_;
    ui::ThemedToggle *always_, *pause_, *notes_;
    QWidget* aiHint_ = nullptr;
    SoundSection* sound_;
    CommandsSection* commands_;
    AccuracySection* accuracy_;
};

}  // namespace voxtell::pages
