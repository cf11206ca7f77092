#pragma once

#include "HistoryModels.h"
#include "Page.h"
#include "core/DictationMode.h"

#include <QObject>

class QCheckBox;
class QLabel;

namespace voxtell {
class AppController;
namespace settings {
class Bindings;
}
namespace ui {
class AccentButton;
}
}  // namespace voxtell

namespace voxtell::pages {

class Empty;
class HistoryList;

// The dictation controller as the notes page uses it: its phase, and the recording that the
// page's button starts, ends or marks as a note.
class NoteRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual DictationPhase phase() const = 0;
    // Returns with the phase `recording` when the recording started.
    virtual void beginRecording() = 0;
    virtual void finishRecording() = 0;
    // The running recording becomes a note (the controller's one-shot flag).
    virtual void markAsNote() = 0;

Q_SIGNALS:
    void phaseChanged();
};

// The one controller behind the seam.
class ControllerNotes final : public NoteRecorder {
public:
    explicit ControllerNotes(AppController& controller, QObject* parent = nullptr);
    DictationPhase phase() const override;
    void beginRecording() override;
    void finishRecording() override;
    void markAsNote() override;

private:
    AppController& controller_;
};

namespace NoteButton {
// The button's text and symbol in a phase: "Остановить" while recording, else "Новая заметка".
QString text(DictationPhase phase);
QString symbol(DictationPhase phase);
// A press: idle starts a recording and marks it as a note once it runs; recording finishes
// it; transcribing does nothing.
void press(NoteRecorder& recorder);
}  // namespace NoteButton

struct NotesServices {
    Library& library;
    settings::Bindings& bindings;
    NoteRecorder& recorder;
    HistoryListModel::Services rows;
};

// The notes page: the history's notes, newest first, with the history's cards; a button that
// records a note and the switch that turns dictations outside a text field into notes.
class NotesPage : public Page {
    Q_OBJECT
public:
    explicit NotesPage(NotesServices services, QWidget* parent = nullptr);

    ui::AccentButton* noteButton() const { return button_; }
    QCheckBox* whenNoField() const { return whenNoField_; }
    // The check box's words, beside it; they wrap where the row has no room for them.
    QLabel* whenNoFieldCaption() const { return caption_; }
    HistoryListModel& model() const { return *model_; }
    HistoryList* list() const { return list_; }
    Empty* placeholder() const { return empty_; }

private:
    void refresh();

    NotesServices services_;
    HistoryListModel* model_;
    HistoryFilter* filter_;
    ui::AccentButton* button_;
    QCheckBox* whenNoField_;
    QLabel* caption_;
    Empty* empty_;
    HistoryList* list_;
};

}  // namespace voxtell::pages
