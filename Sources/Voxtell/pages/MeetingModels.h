#pragma once

#include "dictation/DesktopActions.h"
#include "meetings/Meeting.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxtell {
class Clipboard;
class Preferences;
}  // namespace voxtell

namespace voxtell::pages {

// What the meetings pages see of the meeting store and do through it. Main thread.
class MeetingBook : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MeetingBook() override = default;

    virtual const QList<Meeting>& meetings() const = 0;
    // Publishes the list and writes meetings.json.
    virtual void setMeetings(QList<Meeting> meetings) = 0;
    virtual bool isRecording() const = 0;
    virtual std::optional<QDateTime> recordingStarted() const = 0;
    virtual QString lastError() const = 0;
    // Recognition progress of a meeting: −1 while a model loads, else 0 to 1; none when unknown.
    virtual std::optional<double> progress(const QUuid& id) const = 0;
    virtual void start(const QString& app) = 0;
    virtual void stop() = 0;
    virtual void importFile(const QString& path) = 0;
    virtual void remove(const QUuid& id) = 0;
    virtual void transcribeAgain(const QUuid& id) = 0;
    // Finishes when the summary is stored or has failed (the store tells why).
    virtual QFuture<void> summarize(const QUuid& id, std::function<void(const QString&)> onProgress) = 0;
    // Whether a summary can be made now (the local model, or the cloud for summaries).
    virtual bool canSummarize() const = 0;
    // Whether what the computer plays can be recorded now; answered later on the main thread.
    virtual QFuture<bool> systemAudioAvailable() = 0;

Q_SIGNALS:
    // Anything above changed.
    void changed();
};

// The file dialogs of the pages; tests answer them from a script.
struct FileDialogs {
    // One audio or video file; none when cancelled.
    std::function<std::optional<QString>()> openRecording;
    // Where to save a file proposed as `name`, for files of `ext`; none when cancelled.
    std::function<std::optional<QString>(const QString& name, const QString& ext)> saveAs;
    // Asks the question with a destructive confirm button; true when confirmed.
    std::function<bool(const QString& question, const QString& confirm)> confirm;
};

// ---- The list ----

namespace MeetingRows {
// The row's second line: the summary without "**" and with line feeds as blanks, else the
// first three transcript lines joined by blanks.
QString preview(const Meeting& m);

struct Status {
    enum class Kind { none, recording, progress, spinner, failed } kind = Kind::none;
    double value = 0;  // progress: 0 to 1
    QString text;      // "Запись", "50%", "Расшифровываю", "Ошибка"
    bool operator==(const Status&) const = default;
};
Status status(const Meeting& m, std::optional<double> progress);
// Day, short month, hours and minutes, written as the history writes its dates.
QString shortDate(const QDateTime& date);
}  // namespace MeetingRows

// The meetings list: the record button, the automatic mode, the import, the system audio
// notice and the rows. Main thread.
class MeetingListModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRetest{2000};

    MeetingListModel(MeetingBook& book, Preferences& prefs, FileDialogs dialogs, QObject* parent = nullptr);

    MeetingBook& book() const { return book_; }

    // "Записать встречу", or "Остановить · 1:05" while recording.
    QString recordLabel(const QDateTime& now = QDateTime::currentDateTime()) const;
    // Stops when recording at the moment this runs, else starts a meeting "Встреча". Runs as
    // a step of its own after the click.
    void record();

    // The automatic mode's options in order (off, ask, always) and the one chosen; −1 when the
    // stored value names none.
    static QStringList modeTitles();
    int modeIndex() const;
    void setModeIndex(int index);
    bool autoSummary() const;
    void setAutoSummary(bool on);

    // The AI notice shows while no summary could be made.
    bool showsAICard() const { return !book_.canSummarize(); }
    // The system audio notice: asked when the list is made, then every 2 s while shown.
    bool showsSystemAudioCard() const { return systemAudioMissing_; }
    bool retesting() const { return retest_.isActive(); }

    void importRecording();

Q_SIGNALS:
    void changed();

private:
    void askSystemAudio();

    MeetingBook& book_;
    Preferences& prefs_;
    FileDialogs dialogs_;
    bool systemAudioMissing_ = false;
    bool asking_ = false;
    QTimer retest_;
};

// ---- One meeting ----

namespace MeetingText {
// The file name proposed for an export: the title as every disk takes it (Text::portableFileName),
// "Встреча" when empty.
QString exportName(const QString& title, const QString& ext);
// The .srt of the transcript: "name: text" per line.
QString srt(const Meeting& m);
// The request handed to a chat program with the transcript.
QString handoffRequest(const Meeting& m);
}  // namespace MeetingText

// A chat program the transcript can be handed to: its desktop entry, else its web page.
struct ChatTarget {
    QStringList desktopIds;  // desktop-file ids and names it may be installed under
    QUrl web;
    static ChatTarget chatGPT();
    static ChatTarget claude();
};

class MeetingDetailModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCopiedFor{1500};
    // Edits of the title and the names reach meetings.json at most this often, and when the
    // field is left.
    static constexpr std::chrono::milliseconds kWriteEvery{500};

    enum class Export { markdown, text, subtitles };

    MeetingDetailModel(MeetingBook& book, QUuid id, Clipboard& clipboard, DesktopActions& desktop, FileDialogs dialogs,
                       QObject* parent = nullptr);
    ~MeetingDetailModel() override;

    QUuid id() const { return id_; }
    // The meeting as shown: the store's, with the edits not yet written; none when it is gone.
    std::optional<Meeting> meeting() const;
    // "<date> · <duration> · <app>".
    QString facts() const;

    // The editable fields; `finishEditing` writes what is pending at once.
    void editTitle(const QString& text);
    void editName(const QString& speaker, const QString& text);
    void finishEditing();
    int writes() const { return writes_; }

    bool canSummarize() const { return book_.canSummarize(); }
    QString busy() const { return busy_; }
    void summarize();
    void transcribeAgain();

    bool copied() const { return copied_; }
    void copy(const QString& text);
    void copyMeeting();
    void copySummary();

    // The save dialog, then an atomic UTF-8 write; false when cancelled or not written.
    bool exportAs(Export kind);

    QString handoff() const { return handoff_; }
    void handoffTo(const ChatTarget& target);

    // Why the transcription failed; none for a meeting that did not fail.
    std::optional<QString> failureText() const;
    // A finished meeting in which nothing was recognised says so (instead of a blank page).
    std::optional<QString> emptyText() const;
    // Some transcript or summary to ask an AI chat about.
    bool hasContent() const;
    // How far the transcription has come (the store's figure), while the meeting is transcribed.
    std::optional<double> progress() const { return book_.progress(id_); }

    // Asks, then deletes the meeting; true when it was deleted.
    bool deleteMeeting();

Q_SIGNALS:
    void changed();

private:
    void write();
    void setBusy(const QString& text);

    MeetingBook& book_;
    QUuid id_;
    Clipboard& clipboard_;
    DesktopActions& desktop_;
    FileDialogs dialogs_;

    std::optional<QString> title_, meName_, themName_;  // edits not yet written
    QTimer writeTimer_;
    QElapsedTimer sinceWrite_;
    int writes_ = 0;

    QString busy_;
    bool copied_ = false;
    QString handoff_;
};

}  // namespace voxtell::pages
