#pragma once

#include "Page.h"
#include "SettingsParts.h"
#include "settings/GeneralModel.h"

class QLabel;
class QPushButton;

namespace voxtell::ui {
class ThemedToggle;
}

namespace voxtell::pages {

class MCPSection;
class SegmentedPicker;

// "Общие": the interface language, the clipboard, launch at login, the appearance and the
// colour theme, the saved recordings, the agent connection, and the rows to the advanced and
// about pages; over a `GeneralModel` it owns.
class GeneralPage : public Page {
    Q_OBJECT
public:
    GeneralPage(SettingsServices& services, MCPSection* agents, std::function<void()> openAdvanced,
                std::function<void()> openAbout, QWidget* parent = nullptr);

    settings::GeneralModel& model() { return *model_; }

    // The parts the tests press and read.
    QLabel* languageCaption() const { return caption_; }
    ui::ThemedToggle* clipboardSwitch() const { return clipboard_; }
    ui::ThemedToggle* loginSwitch() const { return login_; }
    QLabel* loginMessage() const { return message_; }
    SegmentedPicker* appearancePicker() const { return appearance_; }
    const QList<ThemeSwatch*>& swatches() const { return swatches_; }
    ui::ThemedToggle* saveAudioSwitch() const { return saveAudio_; }
    QPushButton* showAudioButton() const { return showAudio_; }
    QPushButton* eraseAudioButton() const { return eraseAudio_; }
    QLabel* recordingsNotShownLine() const { return audioNotShown_; }
    QLabel* recordingsNote() const { return recordingsNote_; }
    NavRow* advancedRow() const { return advanced_; }
    NavRow* aboutRow() const { return about_; }

private:
    void refresh();

    settings::GeneralModel* model_;
    QLabel* caption_;
    ui::ThemedToggle* clipboard_;
    ui::ThemedToggle* login_;
    QLabel* message_;
    SegmentedPicker* appearance_;
    QList<ThemeSwatch*> swatches_;
    ui::ThemedToggle* saveAudio_;
    QPushButton* showAudio_;
    QPushButton* eraseAudio_;
    QLabel* audioNotShown_ = nullptr;  // "Показать" showed nothing
    QLabel* recordingsNote_;            // what erasing the recordings did
    NavRow* advanced_;
    NavRow* about_;
};

}  // namespace voxtell::pages
