#pragma once

#include "core/ComputeThreads.h"
#include "recognition/RecognitionSeams.h"
#include "recognition/RecognitionTypes.h"
#include "recognition/WhisperEngine.h"
#include "recognition/WhisperModels.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace voxtell {

class ModelDownloader;
class NetworkClient;
class Preferences;

struct TranscriberOptions {
    QString downloadBase;                 // default: <data folder>/Models
    WhisperEngineFactory engineFactory;   // default: whisper.cpp
    RecognitionSeams seams;               // missing parts: RecognitionSeams::standard()
    NetworkClient* network = nullptr;     // default: one of its own
    WhisperModels::FileTable modelFiles;  // default: WhisperModels::downloadTable(), digests pinned
    std::chrono::milliseconds fileEngineRelease{std::chrono::seconds(600)};
    std::function<std::chrono::steady_clock::time_point()> clock;  // default: the steady clock
    // A recogniser made for files alone (the self-test's) keeps one engine: the dictation
    // engine, loaded without the silent warm-up pass (which lets the first dictation find its
    // buffers in place), also runs the files, one request at a time in the dictation chain, so
    // the model is loaded once and a file waits for no second load.
    bool filesAlone = false;
};

// The application's Whisper front end. It manages the models (which one is loaded for
// dictation and in what state, downloads, the accurate model for long files, the file
// engines and their release) and recognises audio: dictations and live previews through one
// first-in-first-out chain, files through another, each on engine instances of its own so a
// dictation never waits behind a file. Russian requests go to the local Russian model when
// it is ready. Lives on the main thread; every entry point is called there and every future
// it returns finishes there.
class Transcriber : public QObject {
    Q_OBJECT
public:
    using Options = TranscriberOptions;

    explicit Transcriber(Preferences& prefs, Options options = {}, QObject* parent = nullptr);
    ~Transcriber() override;

    // ---- Models ----
    ModelStatus status() const { return status_; }
    std::optional<QString> loadedModelID() const { return loadedModelID_; }
    ModelStatus accurateStatus() const { return accurateStatus_; }
    std::optional<QString> fetchingID() const { return fetchingID_; }
    double fetchProgress() const { return fetchProgress_; }
    // Why the last settings download failed, while the dictation model kept working.
    QString fetchError() const { return fetchError_; }

    void prepare(const QString& id);
    void download(const QString& id, std::function<void()> then);
    void deleteModel(const QString& id);
    void downloadAccurate();
    void deleteAccurate();
    bool useAccurate() const;

    QString folderFor(const QString& id) const;
    static QString modelFolder(const QString& id);  // below the data folder's Models/
    static qint64 sizeOnDisk(const QString& id);
    static qint64 sizeOfFolder(const QString& folder);

    bool hasDictationEngine() const { return bool(whisper_); }
    bool hasFileEngine() const { return bool(fileKit_); }
    bool hasAccurateEngine() const { return bool(accurate_); }
    // Releases the file engines once `fileEngineRelease` has passed on the clock since the
    // last file ended, unless another file joined since. Run by a timer; tests call it after
    // moving their clock.
    void releaseIdleFileEngines();

    // ---- Recognition ----
    using ProgressCallback = std::function<void(double)>;

    // A dictation or a live pass (`quiet`: no log line, no segment rule, the encoder over the
    // window's own length). A raised `cancel` ends this request alone with a `cancelled` error,
    // at once when it still waits in the chain, so that the requests behind it start.
    QFuture<Outcome<QString>> transcribe(std::vector<float> samples, std::optional<QString> language,
                                         std::optional<QString> prompt, bool quiet, CancelFlag cancel = {});
    QFuture<Outcome<TimedTranscript>> transcribeFileTimed(const QString& path, std::optional<QString> language,
                                                          ProgressCallback onProgress = {});
    QFuture<Outcome<QString>> transcribeTest(std::vector<float> samples, std::optional<QString> language, bool vad);
    bool anyReady() const;

    // The prompt tokens for a vocabulary hint: " " + hint encoded, special ids removed, the
    // last 180 kept.
    static std::vector<int> promptTokens(const WhisperEngine& engine, const QString& hint);
    static constexpr size_t kMaxPromptTokens = 180;
    static constexpr double kAccurateAboveSeconds = 240;

Q_SIGNALS:
    void statusChanged();
    void loadedModelIDChanged();
    void accurateStatusChanged();
    void fetchChanged();
    void fileEnginesReleased();

private:
    using EngineOutcome = Outcome<std::shared_ptr<WhisperEngine>>;

    void load(const QString& id, quint64 generation);
    void createDictationEngine(const QString& id, const QString& folder, quint64 generation);
    ModelDownloader* startDownload(const QString& id);
    void setStatus(ModelStatus s);
    void setAccurateStatus(ModelStatus s);
    bool useRussian(const std::optional<QString>& language) const;
    using EngineCallback = std::function<void(EngineOutcome)>;
    // Makes an engine off the main thread, on `pool` (default: the loaders).
    void createEngine(const QString& folder, bool prewarm, EngineCallback done, QThreadPool* pool = nullptr);
    void filesKit(EngineCallback done);
    void accurateKit(EngineCallback done);
    using FileDone = std::function<void(Outcome<TimedTranscript>)>;
    void runFile(std::shared_ptr<WhisperEngine> engine, const QString& path, std::optional<QString> language,
                 ProgressCallback onProgress, FileDone done);
    void runRussianFile(const QString& path, FileDone done);
    void scheduleRelease();
    void remember(const std::shared_ptr<WhisperEngine>& engine);

    Preferences& prefs_;
    QString downloadBase_;
    WhisperEngineFactory engineFactory_;
    RecognitionSeams seams_;
    NetworkClient* network_;
    WhisperModels::FileTable modelFiles_;
    std::chrono::milliseconds releaseDelay_;
    std::function<std::chrono::steady_clock::time_point()> clock_;
    bool filesAlone_;

    ModelStatus status_;
    std::optional<QString> loadedModelID_;
    std::shared_ptr<WhisperEngine> whisper_;
    quint64 loadGeneration_ = 0;
    QPointer<ModelDownloader> loadDownload_;
    std::shared_ptr<WhisperEngine> fileKit_;
    std::shared_ptr<WhisperEngine> accurate_;
    // Requests waiting for a file engine that is being created.
    std::vector<EngineCallback> fileKitWaiters_;
    std::vector<EngineCallback> accurateWaiters_;
    ModelStatus accurateStatus_;
    std::optional<QString> fetchingID_;
    double fetchProgress_ = 0;
    QString fetchError_;

    // Files being recognised: the dictation chain's thread keeps no idle compute team meanwhile.
    // Declared before the chains, whose destructors wait for the tasks that count it.
    std::atomic<int> filesRunning_{0};
    // The two chains: one worker each, requests run in the order they joined.
    QThreadPool dictationChain_;
    QThreadPool fileChain_;
    QThreadPool loaders_;
    // The dictation chain's thread keeps its compute team for the next dictation, and lets it
    // go when the language model starts to compute (after the dictation it may be running).
    ComputeThreads::Keeper keptTeam_{[this] { dictationChain_.start([] { ComputeThreads::release(); }); }};
    quint64 fileRequestsJoined_ = 0;
    quint64 releaseMark_ = 0;
    std::optional<std::chrono::steady_clock::time_point> releaseDue_;
    QTimer releaseTimer_;
    std::vector<std::weak_ptr<WhisperEngine>> engines_;
};

}  // namespace voxtell
