#pragma once

#include "MeetingModels.h"
#include "Page.h"

#include <QAbstractButton>
#include <QStackedLayout>
#include <QTimer>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace voxtell::ui {
class IconButton;
}

namespace voxtell::pages {

class TranscribeProgressLabel;

// What the meetings pages are made from.
struct MeetingsContext {
    MeetingBook& book;
    Preferences& prefs;
    Clipboard& clipboard;
    DesktopActions& desktop;
    FileDialogs dialogs;
    // The AI module's download hint; empty: a line that points to it.
    std::function<QWidget*()> aiHint = {};
};

// The file dialogs of the program (QFileDialog, and a message box for the question).
FileDialogs standardFileDialogs(QWidget* parent);

// One meeting in the list: symbol, title, preview, facts and status; a click anywhere opens it.
// A button: a click, Space or Return opens the meeting, and screen readers see its title.
class MeetingRowView : public QAbstractButton {
public:
    MeetingRowView(const Meeting& meeting, std::optional<double> progress, std::function<void()> open,
                   QWidget* parent = nullptr);
    bool hovered() const { return hover_; }
    // The symbol the row shows: with a summary "sparkles.rectangle.stack", else "person.2.wave.2".
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> open_;
    QString symbol_;
    bool hover_ = false;
};

// The list of meetings with its controls.
class MeetingListPage : public Page {
    Q_OBJECT
public:
    MeetingListPage(const MeetingsContext& context, std::function<void(QUuid)> open, QWidget* parent = nullptr);

    MeetingListModel& model() { return *model_; }
    QPushButton* recordButton() const { return record_; }
    QComboBox* modePicker() const { return mode_; }
    QCheckBox* autoSummaryBox() const { return autoSummary_; }
    QPushButton* importButton() const { return import_; }
    QWidget* aiCard() const { return aiCard_; }
    QWidget* systemAudioCard() const { return audioCard_; }
    QLabel* errorLine() const { return error_; }
    QWidget* howItWorks() const { return how_; }
    QList<MeetingRowView*> rows() const { return rows_; }

private:
    void refresh();
    void refreshRows();

    MeetingListModel* model_;
    std::function<void(QUuid)> open_;
    QPushButton* record_;
    QComboBox* mode_;
    QCheckBox* autoSummary_;
    QPushButton* import_;
    QWidget* aiCard_;
    QWidget* audioCard_;
    QLabel* error_;
    QWidget* how_;
    QWidget* rowsBox_;
    QVBoxLayout* rowsLayout_;
    QList<MeetingRowView*> rows_;
    QList<QUuid> shownIds_;
    QTimer tick_;
};

// One meeting: title, facts, actions, summary, status and transcript.
class MeetingDetailPage : public Page {
    Q_OBJECT
public:
    MeetingDetailPage(const MeetingsContext& context, QUuid id, std::function<void()> back, QWidget* parent = nullptr);

    MeetingDetailModel& model() { return *model_; }
    QPushButton* backButton() const { return back_; }
    QLineEdit* titleField() const { return title_; }
    QLabel* factsLine() const { return facts_; }
    QPushButton* summarizeButton() const { return summarize_; }
    QPushButton* copyButton() const { return copy_; }
    QToolButton* exportButton() const { return export_; }
    QToolButton* askAIButton() const { return askAI_; }
    ui::IconButton* deleteButton() const { return delete_; }
    QLabel* busyLine() const { return busy_; }
    QWidget* aiHint() const { return aiHint_; }
    QLabel* notice() const { return notice_; }
    QWidget* summaryCard() const { return summaryCard_; }
    ui::IconButton* copySummaryButton() const { return copySummary_; }
    ui::IconButton* summarizeAgainButton() const { return summarizeAgain_; }
    QLabel* summaryText() const { return summary_; }
    QLabel* statusLine() const { return status_; }
    TranscribeProgressLabel* progressLine() const { return progress_; }
    QPushButton* againButton() const { return again_; }
    QWidget* transcript() const { return transcript_; }
    QLineEdit* nameField(const QString& speaker) const { return speaker == u"me" ? me_ : them_; }
    QList<QLabel*> lineNames() const { return lineNames_; }

private:
    void refresh();
    void refreshLines(const Meeting& m);

    MeetingDetailModel* model_;
    std::function<void()> back_fn_;
    QPushButton* back_;
    QWidget* body_;
    QLineEdit* title_;
    QLabel* facts_;
    QPushButton* summarize_;
    QPushButton* copy_;
    QToolButton* export_;
    QToolButton* askAI_;
    ui::IconButton* delete_;
    QLabel* busy_;
    QWidget* aiHint_;
    QLabel* notice_;
    QWidget* summaryCard_;
    ui::IconButton* copySummary_;
    ui::IconButton* summarizeAgain_;
    QLabel* summary_;
    QLabel* status_;
    TranscribeProgressLabel* progress_;
    QPushButton* again_;
    QWidget* transcript_;
    QLineEdit* me_;
    QLineEdit* them_;
    QWidget* linesBox_;
    QVBoxLayout* linesLayout_;
    QList<QLabel*> lineNames_;
    QList<MeetingLine> shownLines_;
    QString shownMe_, shownThem_;
};

// The meetings section: the list, or the meeting opened from it while it exists.
class MeetingsPage : public QWidget {
    Q_OBJECT
public:
    explicit MeetingsPage(MeetingsContext context, QWidget* parent = nullptr);
    ~MeetingsPage() override;

    std::optional<QUuid> selected() const { return selected_; }
    void open(QUuid id);
    void back();
    MeetingListPage* list() const { return list_; }
    MeetingDetailPage* detail() const { return detail_; }

private:
    void show();

    MeetingsContext context_;
    std::optional<QUuid> selected_;
    QStackedLayout* stack_;
    MeetingListPage* list_ = nullptr;
    MeetingDetailPage* detail_ = nullptr;
};

}  // namespace voxtell::pages
