#pragma once

#include "TranscribeGate.h"
#include "MediaFiles.h"
#include "TranscriptFiles.h"
#include "recognition/AudioFileLoader.h"
#include "recognition/RecognitionTypes.h"

#include <QFuture>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace voxtell {

class AIService;
class Library;
class Preferences;
class Transcriber;

// What the file queue needs of the recogniser.
class FileRecognizer {
public:
    using Progress = std::function<void(double)>;
    virtual ~FileRecognizer() = default;
    // True when a speech model (Whisper or the Russian one) is ready.
    virtual bool anyReady() const = 0;
    // True while a speech model is being downloaded or loaded.
    virtual bool loading() const = 0;
    // Recognises a file the recogniser reads directly. Progress: −1 while a model loads,
    // then the share done; the future finishes on the main thread.
    virtual QFuture<Outcome<TimedTranscript>> transcribeFileTimed(const QString& path, std::optional<QString> language,
                                                                  Progress onProgress) = 0;
};

class TranscriberFiles final : public FileRecognizer {
public:
    explicit TranscriberFiles(Transcriber& transcriber) : transcriber_(transcriber) {}
    bool anyReady() const override;
    bool loading() const override;
    QFuture<Outcome<TimedTranscript>> transcribeFileTimed(const QString& path, std::optional<QString> language,
                                                          Progress onProgress) override;

private:
    Transcriber& transcriber_;
};

struct FileStage {
    enum class Kind { queued, preparing, transcribing, done, failed, cancelled };
    Kind kind = Kind::queued;
    std::optional<double> fraction;  // transcribing: none = just started, < 0 = model loading
    QString message;                 // failed: shown to the user as it is

    static FileStage queued() { return {}; }
    static FileStage preparing() { return {Kind::preparing, {}, {}}; }
    static FileStage transcribing(std::optional<double> f = {}) { return {Kind::transcribing, f, {}}; }
    static FileStage done() { return {Kind::done, {}, {}}; }
    static FileStage failed(QString m) { return {Kind::failed, {}, std::move(m)}; }
    static FileStage cancelled() { return {Kind::cancelled, {}, {}}; }

    bool active() const { return kind == Kind::queued || kind == Kind::preparing || kind == Kind::transcribing; }
    // The word of the status file.
    QString word() const;
    bool operator==(const FileStage&) const = default;
};

struct FileJob {
    QUuid id = QUuid::createUuid();   // also the job's ticket at the gate
    QString path;                     // the source file as given or found
    QString canonical;                // its identity: links resolved
    std::optional<QString> language;  // none: detect
    bool saveNext = false;            // write .srt and .txt beside the source
    std::optional<QString> batch;     // the inbox request's; none for the application's own jobs
    FileStage stage;
    std::optional<QString> result;
    std::vector<TimedSegment> segments;
    std::optional<TranscriptPaths> outputs;  // set once both files are written
};

struct FileQueueOptions {
    QString dataFolder;  // the inbox, the status file and the record of written transcripts
    // Makes a file the recogniser reads; blocks (run on a worker thread). By default
    // `AudioFileLoader` with `media`, whose conversion the queue ends when it is destroyed.
    std::function<std::expected<PlayableAudio, MediaError>(const QString& path)> playable;
    MediaLoadOptions media;
    // Writes the transcript beside its source (a worker thread; `stop` is raised when the job is
    // cancelled meanwhile). By default `TranscriptFiles` over the data folder's record.
    std::function<std::expected<TranscriptPaths, QString>(const QString& source, std::span<const TimedSegment> segments,
                                                          std::stop_token stop)>
        save;
    // The status file's time and its throttle.
    std::function<std::chrono::system_clock::time_point()> clock;
    std::chrono::milliseconds inboxInterval{1500};
};

// The one queue of local audio and video files to transcribe: files and folders the user adds
// on the page, and those an agent asks for through the inbox. One job at a time, in the order
// queued: it waits at the transcription gate, its file is converted off the main thread, the
// recogniser transcribes it, the dictionary goes over the text, and the transcript is written
// beside the source (when asked) and entered into the history (the application's own jobs).
// Folders are walked off the main thread. Jobs live in memory only.
//
// The status file (`file-queue.json` in the data folder) tells the agents' server the state of
// every job; the inbox (`inbox/`) takes their requests. Both follow ARCHITECTURE.md.
//
// Main thread.
class FileQueue : public QObject {
    Q_OBJECT
public:
    using Options = FileQueueOptions;

    FileQueue(FileRecognizer& recognizer, Library& library, AIService& ai, TranscribeGate& gate, Preferences& prefs,
              Options options = {});
    ~FileQueue() override;

    // Every job in the order added (finished ones until cleared).
    const QList<std::shared_ptr<FileJob>>& jobs() const { return jobs_; }
    int pending() const;   // active jobs
    int finished() const;  // done jobs
    int failed() const;    // failed jobs, refused files among them

    // What a row of a file that cannot be transcribed says, and the log's word for it.
    static QString refusalText(MediaFiles::Found::Refusal refusal);
    static QString refusalWord(MediaFiles::Found::Refusal refusal);
    AIService& ai() const { return ai_; }

    // Queues the media files the paths name (folders walked), skipping a file that an active
    // job already holds (by its resolved path). The future (main thread) gives how many jobs
    // were added; calls are served in order.
    QFuture<int> add(const QStringList& paths, std::optional<QString> language, bool saveNext,
                     std::optional<QString> batch = std::nullopt);
    void remove(const QUuid& id);
    void cancelAll();
    // Replaces the list with jobs that are only shown (the promotional pictures): nothing of
    // them is processed, written to the status file or entered into the history.
    void showOnly(QList<std::shared_ptr<FileJob>> jobs);
    void clearFinished();

    // Polls the inbox every 1.5 s from now on; once.
    void startInbox();
    void pollInbox();
    void writeStatus(bool force);

    QString inboxFolder() const;
    QString statusPath() const;

    // The status file's object for these jobs at this time.
    static QJsonObject statusObject(const QList<std::shared_ptr<FileJob>>& jobs, double updated);

    static QString modelMissingMessage();

Q_SIGNALS:
    // The list changed (jobs added or taken off).
    void jobsChanged();
    // A job's stage, result or outputs changed.
    void jobChanged(const QUuid& id);

private:
    struct Running;

    void startWorker();
    // Appends jobs for the walked files that no active job holds; how many were added.
    int enqueue(const std::vector<MediaFiles::Found>& found, const std::optional<QString>& language, bool saveNext,
                const std::optional<QString>& batch);
    void next();
    // By value: a slot of the stage signals may take the job off the list.
    void process(std::shared_ptr<FileJob> job);
    void granted();
    void converted(std::expected<std::shared_ptr<PlayableAudio>, MediaError> audio);
    void recognised(Outcome<TimedTranscript> outcome);
    void saved(std::expected<TranscriptPaths, QString> outcome);
    void complete(const std::optional<QString>& failure = std::nullopt);
    void fail(const QString& message, bool cancelled = false);
    void endJob();
    void setStage(FileJob& job, FileStage stage);

    FileRecognizer& recognizer_;
    Library& library_;
    AIService& ai_;
    TranscribeGate& gate_;
    Preferences& prefs_;
    Options options_;

    QList<std::shared_ptr<FileJob>> jobs_;
    std::unique_ptr<Running> running_;  // the job being processed
    bool working_ = false;
    std::optional<std::chrono::system_clock::time_point> lastStatusWrite_;
    bool statusFailing_ = false;
    QTimer inboxTimer_;
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    // One thread each: folder walks in the order asked; conversions and saving.
    QThreadPool walks_;
    QThreadPool work_;
};

}  // namespace voxtell
