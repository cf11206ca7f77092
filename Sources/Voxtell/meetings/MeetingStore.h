#pragma once

#include "Meeting.h"
#include "MeetingPorts.h"
#include "core/FailedWrites.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace voxtell {

class AIService;
class Preferences;

// What the meeting store is made from.
struct MeetingStoreParts {
    Preferences& prefs;
    MeetingRecognizer& recognizer;
    AIService& ai;
    // A new recorder for each recording.
    std::function<std::unique_ptr<MeetingCapture>()> makeRecorder;
    // Whether what the computer plays can be recorded now (the default output has a monitor
    // we can open). Answered off the main thread; empty: always.
    std::function<QFuture<bool>()> systemAudioAvailable;
    // Plays a sound cue by name at a volume (the caller has checked `soundsOn`); empty: silent.
    std::function<void(const QString& name, double volume)> playCue;
    // Starts call detection; empty until it is there.
    std::function<void()> startCallDetection;
    QString dataFolder;                                            // empty: Storage::dataFolder()
    std::function<QDateTime()> now;                                // empty: the system's clock
    std::function<std::chrono::steady_clock::time_point()> clock;  // the recorder's; empty: steady
};

// The one owner of all meetings and of the recording in progress, and the only writer of
// meetings.json (written whole on every change of the list; a list whose write fails stays in
// memory and is written again at the next change, every `retryInterval` and when the store goes).
// Each recording has a recorder of
// its own, made at the start and dropped after the stop; its two tracks lie in
// "Meetings/<UUID>/" of the data folder as mic.wav and system.wav. After the stop, and for
// every meeting a quit or crash left unfinished, both tracks are recognised one after the
// other, merged into one transcript of "me" and "them", and summarised when the user wants
// that and a model can serve.
//
// Main thread. The operations that wait (for the recorder, the speech model, recognition or a
// summary) return at once with a future that finishes when they are over; after every wait
// the meeting is looked up by id again, and a meeting deleted meanwhile is left alone.
class MeetingStore : public QObject {
    Q_OBJECT
public:
    explicit MeetingStore(MeetingStoreParts parts, QObject* parent = nullptr);
    // Closes the recording's files; the meeting stays `recording` and is resumed at the next start.
    // A list only in memory is written once more.
    ~MeetingStore() override;

    // ---- Published state ----
    // Newest first.
    const QList<Meeting>& meetings() const { return meetings_; }
    // Publishes the list and writes meetings.json (the pages' renames go through here).
    void setMeetings(QList<Meeting> meetings);
    // The meeting with that id, if any.
    std::optional<Meeting> meeting(const QUuid& id) const;
    // Replaces the meeting with the same id (publishes and writes); false when it is gone.
    bool update(const Meeting& meeting);

    std::optional<QUuid> recordingID() const { return recordingID_; }
    std::optional<QDateTime> recordingStarted() const { return recordingStarted_; }
    bool isRecording() const { return recordingID_.has_value(); }
    // A start or stop is waiting for the recorder; another one is refused meanwhile.
    bool isSwitching() const { return switching_; }
    // The microphone's level, 0 to 1.
    float level() const { return level_; }
    // The last failure of the store for the user (a recording that did not start, a summary,
    // a meetings.json that could not be read); empty when none.
    QString lastError() const { return lastError_; }
    // Recognition progress per meeting: −1 while a model loads, else 0 to 1; no entry before
    // recognition starts and after the transcription (and its automatic summary) ends.
    const QHash<QUuid, double>& progress() const { return progress_; }
    // meetings.json when the list in memory is not in it (its last write failed); else none.
    const std::optional<FailedWrite>& unsaved() const { return unsaved_; }
    // Writes the list again now when it is only in memory: true when the file then holds it.
    bool saveNow();
    static constexpr std::chrono::milliseconds kRetryInterval{10'000};
    void setRetryInterval(std::chrono::milliseconds interval) { retry_.setInterval(interval); }

    // ---- Recording ----
    // Starts a recording titled after `app` ("Zoom · <date, time>"). Nothing while recording or
    // while a start or stop is under way. Failures go to `lastError`.
    QFuture<void> start(const QString& app);
    // Ends the recording; the future finishes when its transcription (and automatic summary)
    // is over. Nothing while idle or while a start or stop is under way.
    QFuture<void> stop();
    // One of our own sound cues starts playing: kept out of the recording's system track.
    void blankCue(double seconds);
    // At quit: closes the recording's files at once, without transcribing. The meeting stays
    // `recording` in meetings.json and is transcribed at the next start.
    void closeFiles();
    // Whether the system audio can be recorded now (the pages' notice re-tests it).
    QFuture<bool> systemAudioAvailable();

    // ---- Meetings ----
    // Removes the meeting and its folder (and its offsets); a meeting being recorded stops
    // first, without a transcription.
    void remove(const QUuid& id);
    // Recognises the meeting's tracks (or, for an import, its file again), merges and stores
    // the transcript, then the automatic summary.
    QFuture<void> transcribe(const QUuid& id);
    // A failed meeting transcribed again from its kept audio; nothing for another status.
    QFuture<void> transcribeAgain(const QUuid& id);
    // Summarises the meeting's transcript and stores the summary; a failure goes to
    // `lastError`. `onProgress` gets the texts on the way.
    QFuture<void> summarize(const QUuid& id, std::function<void(const QString&)> onProgress = {});
    // A meeting made from an audio or video file, recognised where it lies.
    QFuture<void> importFile(const QString& path);
    // Whether a summary can be asked for now: the one rule every page shows.
    bool canSummarize() const;

    // At start: the meetings left unfinished are being transcribed again (since the store was
    // made); call detection starts.
    void startDetection();

    // ---- Files ----
    QString folder(const QUuid& id) const;  // Meetings/<UUID> in the data folder
    QString micPath(const QUuid& id) const;
    QString systemPath(const QUuid& id) const;
    static QString offsetsKey(const QUuid& id);  // "meetingOffsets-<UUID>"
    // An import's source, kept in its folder so that an interrupted import is done again.
    static constexpr const char* kImportSourceFile = "import-source";

Q_SIGNALS:
    void meetingsChanged();
    // `recordingID`, `recordingStarted` or `isSwitching` changed. The badge shows while
    // recording.
    void recordingChanged();
    void levelChanged();
    void lastErrorChanged();
    void progressChanged();
    // `unsaved` changed.
    void unsavedChanged();
    // A write that carried a change failed: the user is to hear of it.
    void writeFailed(const voxtell::FailedWrite& failure);
    // Something the user must hear of now, not only on a page (a track of the recording
    // stopped, the recording could not go on).
    void problem(const QString& message);

private:
    struct Run;
    using Clock = std::chrono::steady_clock;

    // `fresh`: the list changed since the last write (not the same list written again).
    void save(bool fresh = true);
    void setLastError(const QString& text);
    void setProgress(const QUuid& id, std::optional<double> value);
    void setSwitching(bool on);
    void saveOffsets(const QUuid& id, MeetingCapture& recorder, Clock::time_point started);
    QFuture<void> finishStop(const QUuid& id, bool transcribeAfter);
    void release(std::shared_ptr<MeetingCapture> recorder);
    // `source`: an import's file (else the folder says); `waitForModel`: not for a new import.
    QFuture<void> runTranscription(const QUuid& id, std::optional<QString> source, bool waitForModel);
    QString title(const QString& app, const QDateTime& at) const;
    std::optional<QString> recognitionLanguage() const;
    QDateTime now() const;

    MeetingStoreParts p_;
    QString dataFolder_;

    QList<Meeting> meetings_;
    bool neverWrite_ = false;  // meetings.json could not be read nor moved aside
    bool loading_ = true;      // the store is being made: what it writes, the file holds or the next start redoes
    std::optional<FailedWrite> unsaved_;
    QTimer retry_;  // runs while `unsaved_` is set

    std::optional<QUuid> recordingID_;
    std::optional<QDateTime> recordingStarted_;
    Clock::time_point recordingClock_{};        // recordingStarted on the recorder's clock
    std::shared_ptr<MeetingCapture> starting_;  // while its start is under way
    std::shared_ptr<MeetingCapture> recorder_;
    bool switching_ = false;
    float level_ = 0;
    QString lastError_;
    QHash<QUuid, double> progress_;
    bool detectionStarted_ = false;
};

}  // namespace voxtell
