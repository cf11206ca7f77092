/*
 * Keeps the page's widgets as members so that one private `refresh()` can rewrite them after any
 * model change; the accessors hand out those same pointers. The page reads its state from the
 * model and holds no copy of its own.
 */
#pragma once

#include "Page.h"
#include "ai/CloudAIPageModel.h"

#include <QMap>
#include <QUrl>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;

namespace voxtell::ui {
class AccentButton;
class GhostButton;
class ThemedToggle;
}  // namespace voxtell::ui

namespace voxtell::pages {

class SegmentedPicker;

// The cloud AI page: the service switch, provider, key, model and test request, and the
// per-task switches, over a `CloudAIPageModel` it owns.
class CloudAIPage : public Page {
    Q_OBJECT
public:
    using OpenURL = std::function<void(const QUrl&)>;

    CloudAIPage(Preferences& prefs, CloudAI& cloud, OpenURL openURL, QWidget* parent = nullptr);

    // Valid as long as the page, which is the model's parent.
    CloudAIPageModel& model() { return *model_; }

    // The parts the tests press and read.
    ui::ThemedToggle* serviceSwitch() const { return service_; }
    SegmentedPicker* providerPicker() const { return providers_; }
    QLineEdit* keyField() const { return keyField_; }
    ui::AccentButton* checkButton() const { return checkButton_; }
    ui::GhostButton* deleteButton() const { return deleteButton_; }
    QComboBox* modelPicker() const { return modelPicker_; }
    ui::GhostButton* testButton() const { return testButton_; }
    QLabel* statusLine() const { return status_; }
    QLabel* testLine() const { return testOut_; }
    QWidget* keyedPart() const { return keyed_; }
    QWidget* entryPart() const { return entry_; }
    QWidget* tasksCard() const { return tasksCard_; }
    // Null for a task that has no row on the page.
    ui::ThemedToggle* taskSwitch(AITask task) const { return taskSwitches_.value(task); }

private:
    // Runs at the end of the constructor and on each `changed` of the model.
    void refresh();

    CloudAIPageModel* model_;
    // May be empty; the console link then does nothing.
    OpenURL openURL_;
    ui::ThemedToggle* service_;
    SegmentedPicker* providers_;
    // Shown when a key is stored, `entry_` when none is; both are hidden until that is known.
    QWidget* keyed_;
    ui::GhostButton* deleteButton_;
    QComboBox* modelPicker_;
    ui::GhostButton* testButton_;
    QLabel* testOut_;
    QWidget* entry_;
    QLineEdit* keyField_;
    ui::AccentButton* checkButton_;
    QLabel* consoleLink_;
    QLabel* status_;
    QWidget* tasksCard_;
    // Filled once in the constructor; `refresh()` walks it to set the switches.
    QMap<AITask, ui::ThemedToggle*> taskSwitches_;
};

}  // namespace voxtell::pages
