#pragma once

#include "Page.h"
#include "SettingsParts.h"
#include "settings/AdvancedModel.h"
#include "settings/DiagnosticsModel.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace voxtell::ui {
class ThemedToggle;
}

namespace voxtell::pages {

// The diagnostics card: the extended-logging switch and the problem report form.
class DiagnosticsSection : public QWidget {
    Q_OBJECT
public:
    DiagnosticsSection(settings::AdvancedModel& advanced, settings::DiagnosticsModel* model, QWidget* parent = nullptr);

    settings::DiagnosticsModel& model() { return *model_; }
    ui::ThemedToggle* debugSwitch() const { return debug_; }
    QPlainTextEdit* noteField() const { return note_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* copyButton() const { return copy_; }
    QLabel* savedLine() const { return saved_; }

private:
    void refresh();

    settings::AdvancedModel& advanced_;
    settings::DiagnosticsModel* model_;
    ui::ThemedToggle* debug_;
    QPlainTextEdit* note_;
    QPushButton* send_;
    QPushButton* copy_;
    QLabel* saved_;
};

// "Расширенные": the window at launch, the data folder, diagnostics and the history's
// retention. There is no Dock on Linux, so no row for it.
class AdvancedPage : public Page {
    Q_OBJECT
public:
    AdvancedPage(SettingsServices& services, Clipboard& clipboard, std::function<void()> back,
                 QWidget* parent = nullptr);

    settings::AdvancedModel& model() { return *model_; }
    DiagnosticsSection* diagnostics() const { return diagnostics_; }
    ui::ThemedToggle* openAtLaunchSwitch() const { return openAtLaunch_; }
    QComboBox* retentionPicker() const { return retention_; }
    QPushButton* showFolderButton() const { return showFolder_; }
    // Shown while the last "Показать в файлах" showed nothing.
    QLabel* folderNotShownLine() const { return folderNotShown_; }
    BackRow* backButton() const { return back_; }

private:
    void refresh();

    settings::AdvancedModel* model_;
    BackRow* back_;
    ui::ThemedToggle* openAtLaunch_;
    QPushButton* showFolder_;
    QLabel* folderNotShown_;
    DiagnosticsSection* diagnostics_;
    QComboBox* retention_;
};

}  // namespace voxtell::pages
