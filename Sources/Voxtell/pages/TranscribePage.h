#pragma once

#include "Page.h"
#include "ResultCardModel.h"
#include "TranscribeModels.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace voxtell::ui {
class AccentButton;
class GhostButton;
}  // namespace voxtell::ui

namespace voxtell::pages {

class JobRow;
class SegmentedPicker;

// What the video and files page works with.
struct TranscribeContext {
    Preferences& prefs;
    const StatusFeed& status;
    FileQueue& files;
    LinkQueue& links;
    AIService& ai;
    AIModule& module;
    Clipboard& clipboard;
    SaveDialog save;
    FileDesk desk;
    // Opens a web address (a summary's link) in the browser.
    std::function<void(const QUrl&)> openURL = {};

    CardServices cardServices() const {
        return {.ai = ai, .module = module, .clipboard = clipboard, .save = save, .openURL = openURL};
    }
};

// The link half: the link bar, the options, the jobs.
class LinkSection : public QWidget {
    Q_OBJECT
public:
    explicit LinkSection(const TranscribeContext& context, QWidget* parent = nullptr);

    LinkSectionModel& model() { return *model_; }
    QLineEdit* field() const { return field_; }
    QPushButton* pasteButton() const { return paste_; }
    ui::AccentButton* startButton() const { return start_; }
    QComboBox* languagePicker() const { return language_; }
    QCheckBox* subtitlesBox() const { return authorSubs_; }
    QPushButton* clearButton() const { return clear_; }
    QLabel* waitNotice() const { return wait_; }
    // The rows in the queue's order.
    QList<JobRow*> rows() const;

private:
    void refresh();
    void rebuildRows();
    void refreshRow(const LinkQueue::Job& job);

    TranscribeContext context_;
    LinkSectionModel* model_;
    QLineEdit* field_;
    QLabel* refusal_;  // why the field's text was not taken
    QPushButton* paste_;
    ui::AccentButton* start_;
    QComboBox* language_;
    QCheckBox* authorSubs_;
    QPushButton* clear_;
    QLabel* wait_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QHash<QUuid, QPointer<JobRow>> rows_;
};

// The file half: the drop zone and chooser, the options, the queue bar and the jobs.
class FileSection : public QWidget {
    Q_OBJECT
public:
    explicit FileSection(const TranscribeContext& context, QWidget* parent = nullptr);

    FileSectionModel& model() { return *model_; }
    QWidget* dropZone() const { return drop_; }
    ui::AccentButton* pickButton() const { return pick_; }
    QLabel* noticeLabel() const { return notice_; }
    QComboBox* languagePicker() const { return language_; }
    QCheckBox* saveBox() const { return saveNext_; }
    QWidget* queueBar() const { return bar_; }
    QLabel* progressLabel() const { return progress_; }
    QPushButton* cancelAllButton() const { return cancelAll_; }
    QPushButton* clearButton() const { return clear_; }
    QList<JobRow*> rows() const;
    // Adds the rows still missing, in batches, so a long queue does not hold the window up.
    void fillRows();

private:
    void refresh();
    void rebuildRows();
    void refreshRow(const QUuid& id);

    TranscribeContext context_;
    FileSectionModel* model_;
    QWidget* drop_;
    ui::AccentButton* pick_;
    QLabel* notice_;
    QComboBox* language_;
    QCheckBox* saveNext_;
    QWidget* bar_;
    QLabel* progress_;
    QPushButton* cancelAll_;
    QPushButton* clear_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    QHash<QUuid, QPointer<JobRow>> rows_;
    bool filling_ = false;
};

// The page "Видео и файлы": the switch between links and files, and the section chosen. The
// choice is kept in `transcribeMode` (0 links, anything else files).
class TranscribePage : public Page {
    Q_OBJECT
public:
    explicit TranscribePage(TranscribeContext context, QWidget* parent = nullptr);

    SegmentedPicker* modePicker() const { return mode_; }
    LinkSection* linkSection() const { return qobject_cast<LinkSection*>(section_.data()); }
    FileSection* fileSection() const { return qobject_cast<FileSection*>(section_.data()); }

    static bool showsFiles(const Preferences& prefs);

private:
    void showSection();

    TranscribeContext context_;
    SegmentedPicker* mode_;
    QWidget* holder_;
    QPointer<QWidget> section_;
};

}  // namespace voxtell::pages
