/*
 * Keeps the speech models loaded and turns audio into text. Slow work runs in thread pools or the
 * network layer, and each outcome returns through a continuation bound to this object, so its
 * members change on one thread; the count of running files is the atomic that workers share. A
 * Whisper dictation needs an engine that prepare has already put in place, while file requests
 * create theirs on demand and share them until a timer lets them go. A generation number marks
 * each dictation load, so a late outcome can tell that a newer load has replaced it.
 */
#include "recognition/Transcriber.h"

#include "core/DiagnosticsLog.h"
#include "core/Http.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "core/ModelDownloader.h"
#include "recognition/WhisperCppEngine.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace voxtell {

namespace {

// Wraps an answer that is already known, so an early refusal reaches the caller through the same
// kind of future as real work.
template <typename T>
QFuture<T> readyFuture(T value) {
    return QtFuture::makeReadyValueFuture(std::move(value));
}

// Takes the text of each result and ignores its segments; no results give an empty string.
QString joinTexts(const std::vector<WhisperResult>& results) {
    QStringList parts;
    for (const WhisperResult& r : results) parts << r.text;
    return parts.join(QLatin1Char(' '));
}

QString modelsBase() { return QDir(Storage::dataFolder()).filePath(QStringLiteral("Models")); }

// The dictation chain's thread keeps the team of compute threads of its last request, so the
// next dictation finds it spinning; while a file is recognised that idle team would make the
// file's own team spin less (WhisperCppEngine::releaseComputeThreads), so it goes, and comes
// back with the first dictation after the files.
void releaseIdleTeamDuringFiles(const std::atomic<int>& filesRunning) {
    // Runs on the dictation thread after its request, because a file may have joined while that
    // request was computing.
    if (filesRunning.load() > 0) WhisperCppEngine::releaseComputeThreads();
}

}  // namespace

Transcriber::Transcriber(Preferences& prefs, Options options, QObject* parent)
    : QObject(parent),
      prefs_(prefs),
      downloadBase_(options.downloadBase.isEmpty() ? modelsBase() : options.downloadBase),
      seams_(std::move(options.seams)),
      network_(options.network ? options.network : new NetworkClient({}, this, NetworkPlace::helper)),
      modelFiles_(options.modelFiles ? std::move(options.modelFiles) : WhisperModels::downloadTable()),
      releaseDelay_(options.fileEngineRelease),
      clock_(options.clock ? std::move(options.clock) : [] { return std::chrono::steady_clock::now(); }),
      filesAlone_(options.filesAlone) {
    // The standard parts are built when at least one is absent and fill just the gaps, so a caller
    // can replace one part and keep the rest.
    if (!seams_.audioFiles || !seams_.phantomFilter || !seams_.speechGate || !seams_.russianModel) {
        const RecognitionSeams standard = RecognitionSeams::standard(prefs_);
        if (!seams_.audioFiles) seams_.audioFiles = standard.audioFiles;
        if (!seams_.phantomFilter) seams_.phantomFilter = standard.phantomFilter;
        if (!seams_.speechGate) seams_.speechGate = standard.speechGate;
        if (!seams_.russianModel) seams_.russianModel = standard.russianModel;
    }
    // Comes after the seams are completed, because the default factory takes the speech gate from
    // them.
    engineFactory_ = options.engineFactory ? std::move(options.engineFactory)
                                           : WhisperCppEngine::factory({.speechGate = seams_.speechGate});
    // A single worker is what keeps each chain in joining order and stops two requests from using
    // one engine at the same time.
    dictationChain_.setMaxThreadCount(1);
    fileChain_.setMaxThreadCount(1);
    // Two loaders let the usual file engine and the accurate one be created side by side.
    loaders_.setMaxThreadCount(2);
    // File and loader threads end as soon as their queue is empty, taking their compute
    // teams with them (see createDictationEngine); the dictation chain's thread stays.
    fileChain_.setExpiryTimeout(0);
    loaders_.setExpiryTimeout(0);
    accurateStatus_ = WhisperModels::isPresent(folderFor(WhisperModels::accurateModelID))
                          ? ModelStatus::ready()
                          : ModelStatus::notDownloaded();
    releaseTimer_.setSingleShot(true);
    connect(&releaseTimer_, &QTimer::timeout, this, &Transcriber::releaseIdleFileEngines);
}

// Cancels and aborts before waiting, because the waits would otherwise last through a whole
// recognition. The waits also keep the members alive for tasks that still point at the file
// counter.
Transcriber::~Transcriber() {
    releaseTimer_.stop();
    // A QPointer, so a downloader that has already been deleted reads as null here.
    if (loadDownload_) loadDownload_->cancel();
    // Running requests stop at their next step; nothing waits for a long file at exit.
    for (const auto& weak : engines_)
        if (auto engine = weak.lock()) engine->abort();
    dictationChain_.waitForDone();
    fileChain_.waitForDone();
    loaders_.waitForDone();
}

// ---- Models ----

QString Transcriber::folderFor(const QString& id) const { return WhisperModels::folder(downloadBase_, id); }

// Static, so it looks below the standard data folder even when an instance was given another base;
// folderFor follows the instance.
QString Transcriber::modelFolder(const QString& id) { return WhisperModels::folder(modelsBase(), id); }

qint64 Transcriber::sizeOfFolder(const QString& folder) {
    if (folder.isEmpty()) return 0;
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) total += it.nextFileInfo().size();
    return total;
}

qint64 Transcriber::sizeOnDisk(const QString& id) { return sizeOfFolder(modelFolder(id)); }

// An equal state ends here without a signal, so progress that repeats the same fraction stays
// silent.
void Transcriber::setStatus(ModelStatus s) {
    if (status_ == s) return;
    status_ = std::move(s);
    Q_EMIT statusChanged();
}

void Transcriber::setAccurateStatus(ModelStatus s) {
    if (accurateStatus_ == s) return;
    accurateStatus_ = std::move(s);
    Q_EMIT accurateStatusChanged();
}

// Holds engines weakly: the destructor can abort those still alive, yet a released engine is not
// kept in memory. Expired entries are swept at each addition, which keeps the list from growing
// with every load.
void Transcriber::remember(const std::shared_ptr<WhisperEngine>& engine) {
    std::erase_if(engines_, [](const auto& w) { return w.expired(); });
    engines_.push_back(engine);
}

// Hands the outcome, failure included, to `done` on this object's thread. The factory is copied
// into the task, so the worker reads no member of this object.
void Transcriber::createEngine(const QString& folder, bool prewarm, EngineCallback done, QThreadPool* pool) {
    auto factory = engineFactory_;
    QtConcurrent::run(pool ? pool : &loaders_, [factory, folder, prewarm] {
        return factory(folder, prewarm);
    }).then(this, [this, done = std::move(done)](EngineOutcome engine) {
        if (engine) remember(*engine);
        done(std::move(engine));
    });
}

ModelDownloader* Transcriber::startDownload(const QString& id) {
    auto* downloader = new ModelDownloader(*network_, WhisperModels::hubURL(prefs_).value_or(QUrl()), this);
    // A model is present once "config.json" records its checked file.
    downloader->setRecord(QStringLiteral("config.json"));
    // An id that the table does not know is not refused here; it starts with an empty ModelFile.
    const std::optional<WhisperModels::File> file = modelFiles_(id);
    downloader->start(
        WhisperModels::repository,
        file ? ModelFile{.name = file->name, .pin = file->sha1, .pinAlgorithm = QCryptographicHash::Sha1} : ModelFile{},
        folderFor(id));
    return downloader;
}

// Replaces the dictation model. Until the new engine is in place, Whisper dictations are answered
// with notReady.
void Transcriber::prepare(const QString& id) {
    if (loadedModelID_ == id && whisper_) return;
    // From here on, callbacks with an older number have no effect: if load 3 is under way, this
    // makes the number 4, and engine 3 is dropped on arrival.
    ++loadGeneration_;
    if (loadDownload_) {
        loadDownload_->cancel();
        loadDownload_->deleteLater();
    }
    // The old engine goes before the new one is made, so the two need not be held together. A
    // dictation that is still running has its own reference and finishes normally.
    whisper_.reset();
    if (loadedModelID_) {
        loadedModelID_.reset();
        Q_EMIT loadedModelIDChanged();
    }
    const quint64 generation = loadGeneration_;
    // Queued, so the load begins only after the caller and the signal's direct handlers have
    // returned.
    QMetaObject::invokeMethod(
        this, [this, id, generation] { load(id, generation); }, Qt::QueuedConnection);
}

void Transcriber::load(const QString& id, quint64 generation) {
    // After three quick calls of prepare the counter has moved on twice, so the first two queued
    // loads stop here and only the third goes on.
    if (generation != loadGeneration_) return;
    const QString folder = folderFor(id);
    if (WhisperModels::isPresent(folder)) {
        setStatus(ModelStatus::loading());
        createDictationEngine(id, folder, generation);
        return;
    }
    setStatus(ModelStatus::downloading(0));
    ModelDownloader* downloader = startDownload(id);
    loadDownload_ = downloader;
    connect(downloader, &ModelDownloader::progress, this, [this, generation](double f) {
        // Keeps a replaced download's progress out of the newer load's status.
        if (generation == loadGeneration_) setStatus(ModelStatus::downloading(f));
    });
    connect(downloader, &ModelDownloader::finished, this,
            [this, id, generation, downloader](const ModelDownloader::Result& result) {
                // Deleted later because the downloader is still emitting this signal, and before
                // the generation check so that a superseded one is freed too.
                downloader->deleteLater();
                if (generation != loadGeneration_) return;
                if (!result) {
                    setStatus(ModelStatus::failed(result.error().localizedDescription()));
                    return;
                }
                setStatus(ModelStatus::loading());
                createDictationEngine(id, result->folder, generation);
            });
}

// A newer prepare does not interrupt a creation under way. It runs to its end in the dictation
// chain, and the newer engine's creation waits behind it.
void Transcriber::createDictationEngine(const QString& id, const QString& folder, quint64 generation) {
    // Made (and prewarmed) on the dictation chain's own thread: the thread that runs an engine
    // keeps a team of compute threads while it lives, and an idle team on another thread
    // makes the runtime stop spinning between the decoder's many small steps, which made
    // warm dictations about three times slower.
    createEngine(
        folder, !filesAlone_,
        [this, id, generation](EngineOutcome engine) {
            if (generation != loadGeneration_) return;  // superseded: the new engine is dropped
            if (!engine) {
                setStatus(ModelStatus::failed(engine.error().localizedDescription()));
                return;
            }
            // Engine and id are both set before the first signal, so handlers find a consistent
            // pair; the ready status comes last.
            whisper_ = *engine;
            loadedModelID_ = id;
            Paster::log(QStringLiteral("whisper: %1 ready").arg(id));
            Q_EMIT loadedModelIDChanged();
            setStatus(ModelStatus::ready());
        },
        &dictationChain_);
}

// Fetches a model without loading it; `then` decides what follows and runs on success alone. One
// fetch runs at a time: a call made during another is dropped together with its `then`.
void Transcriber::download(const QString& id, std::function<void()> then) {
    if (fetchingID_) return;
    fetchingID_ = id;
    fetchProgress_ = 0;
    fetchError_.clear();
    Q_EMIT fetchChanged();
    ModelDownloader* downloader = startDownload(id);
    connect(downloader, &ModelDownloader::progress, this, [this](double f) {
        fetchProgress_ = f;
        Q_EMIT fetchChanged();
    });
    connect(downloader, &ModelDownloader::finished, this,
            [this, id, then = std::move(then), downloader](const ModelDownloader::Result& result) {
                downloader->deleteLater();
                // Cleared before `then` runs, so that `then` may start the next download itself.
                fetchingID_.reset();
                if (!result) {
                    fetchError_ = result.error().localizedDescription();
                    // A working dictation model of another id stays as it is.
                    const bool otherModelWorks = whisper_ && loadedModelID_ && *loadedModelID_ != id;
                    // With model A loaded, a failed fetch of B shows only in fetchError_ and A's
                    // status stays; with no model loaded, the failure becomes the status as well.
                    if (!otherModelWorks) setStatus(ModelStatus::failed(fetchError_));
                    Q_EMIT fetchChanged();
                    return;
                }
                Q_EMIT fetchChanged();
                if (then) then();
            });
}

void Transcriber::deleteModel(const QString& id) {
    const bool wasLoaded = loadedModelID_ == id;
    if (wasLoaded) {
        whisper_.reset();
        loadedModelID_.reset();
        Q_EMIT loadedModelIDChanged();
    }
    const QString folder = folderFor(id);
    // QDir takes an empty path as the working directory, so without this check the removal would
    // empty that instead.
    if (!folder.isEmpty()) QDir(folder).removeRecursively();
    // Deleting another model leaves a working dictation model's state alone.
    if (wasLoaded || !whisper_) setStatus(ModelStatus::notDownloaded());
}

// Downloads the accurate model, then builds one engine from it as a trial before the preference is
// turned on.
void Transcriber::downloadAccurate() {
    if (accurateStatus_.isDownloading()) return;
    setAccurateStatus(ModelStatus::downloading(0));
    ModelDownloader* downloader = startDownload(WhisperModels::accurateModelID);
    connect(downloader, &ModelDownloader::progress, this,
            [this](double f) { setAccurateStatus(ModelStatus::downloading(f)); });
    connect(downloader, &ModelDownloader::finished, this, [this, downloader](const ModelDownloader::Result& result) {
        downloader->deleteLater();
        if (!result) {
            setAccurateStatus(ModelStatus::failed(result.error().localizedDescription()));
            return;
        }
        setAccurateStatus(ModelStatus::loading());
        createEngine(result->folder, true, [this](EngineOutcome engine) {
            if (!engine) {
                setAccurateStatus(ModelStatus::failed(engine.error().localizedDescription()));
                return;
            }
            // Set only once the trial engine exists, so a model that fails to load leaves the
            // preference as it was.
            prefs_.set(QStringLiteral("accurateFiles"), true);
            setAccurateStatus(ModelStatus::ready());
            // The check engine is not kept; the file engine is made on first use.
        });
    });
}

// A file already running on this engine holds its own reference. The preference is left untouched,
// since useAccurate refuses as long as the status is not ready.
void Transcriber::deleteAccurate() {
    accurate_.reset();
    const QString folder = folderFor(WhisperModels::accurateModelID);
    if (!folder.isEmpty()) QDir(folder).removeRecursively();
    setAccurateStatus(ModelStatus::notDownloaded());
}

bool Transcriber::useAccurate() const {
    if (!accurateStatus_.isReady()) return false;
    const auto value = prefs_.value(QStringLiteral("accurateFiles"));
    // A missing or non-boolean preference counts as on; only a stored false turns the accurate
    // model off.
    return !(value && value->isBool()) || value->toBool();
}

// Gives the cached file engine at once, or creates one and shares it with every request that
// arrives meanwhile. In files-alone mode the dictation engine serves instead and must already be
// loaded.
void Transcriber::filesKit(EngineCallback done) {
    if (filesAlone_) {
        if (whisper_) return done(whisper_);
        return done(std::unexpected(RecognitionError::notReady()));
    }
    if (fileKit_) return done(fileKit_);
    fileKitWaiters_.push_back(std::move(done));
    if (fileKitWaiters_.size() > 1) return;  // already being created
    // Files follow the loaded dictation model; with none loaded the preference decides, and an
    // empty preference falls back to the default model.
    QString id = loadedModelID_.value_or(prefs_.stringValue(QStringLiteral("model")));
    if (id.isEmpty()) id = WhisperModels::defaultModelID;
    const QString folder = folderFor(id);
    const auto deliver = [this](EngineOutcome engine) {
        if (engine) fileKit_ = *engine;
        // The list is emptied before the callbacks run, so one that asks again after a failure
        // starts a new creation instead of joining the list being walked.
        auto waiters = std::exchange(fileKitWaiters_, {});
        for (auto& w : waiters) w(engine);
    };
    // A file request does not start a download; without the model's files it is answered with
    // notReady.
    if (!WhisperModels::isPresent(folder)) {
        deliver(std::unexpected(RecognitionError::notReady()));
        return;
    }
    createEngine(folder, false, deliver);
}

// Shares one creation as filesKit does, but does not look for the files, since its caller has
// already required the ready status through useAccurate. After a failure nothing is cached, so the
// next long file tries again.
void Transcriber::accurateKit(EngineCallback done) {
    if (accurate_) return done(accurate_);
    accurateWaiters_.push_back(std::move(done));
    if (accurateWaiters_.size() > 1) return;
    createEngine(folderFor(WhisperModels::accurateModelID), false, [this](EngineOutcome engine) {
        if (engine) accurate_ = *engine;
        auto waiters = std::exchange(accurateWaiters_, {});
        for (auto& w : waiters) w(engine);
    });
}

void Transcriber::scheduleRelease() {
    // Remembers how many requests had joined: with a mark of 5, a sixth one makes the numbers
    // differ, and the timer then leaves the engines in place.
    releaseMark_ = fileRequestsJoined_;
    releaseDue_ = clock_() + releaseDelay_;
    releaseTimer_.start(releaseDelay_);
}

void Transcriber::releaseIdleFileEngines() {
    if (!releaseDue_) return;
    if (fileRequestsJoined_ != releaseMark_) return;  // a file request came meanwhile; its end schedules again
    const auto now = clock_();
    if (now < *releaseDue_) {  // a coarse timer may fire a little early
        // Rounded up, because 0.4 ms left would otherwise become 0 and the timer could fire early
        // again; here it becomes 1 ms.
        releaseTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(*releaseDue_ - now));
        return;
    }
    releaseDue_.reset();
    // Only the references kept here go; a file still being recognised holds its own engine until
    // it ends.
    fileKit_.reset();
    accurate_.reset();
    Paster::log(QStringLiteral("file models released"));
    Q_EMIT fileEnginesReleased();
}

// ---- Recognition ----

bool Transcriber::anyReady() const { return status_.isReady() || seams_.russianModel->status().isReady(); }

// Needs an explicit "ru", so a request without a language stays with Whisper. A ready Russian
// model that is switched off still serves when no dictation engine is loaded, rather than the
// request being refused.
bool Transcriber::useRussian(const std::optional<QString>& language) const {
    if (!language || *language != QLatin1String("ru")) return false;
    const RussianModel& russian = *seams_.russianModel;
    if (!russian.status().isReady()) return false;
    return russian.enabled() || !whisper_;
}

std::vector<int> Transcriber::promptTokens(const WhisperEngine& engine, const QString& hint) {
    if (hint.isEmpty() || !engine.hasTokenizer()) return {};
    const int firstSpecial = engine.firstSpecialToken();
    std::vector<int> ids;
    for (int id : engine.encode(QLatin1Char(' ') + hint))
        if (id < firstSpecial) ids.push_back(id);
    // Special ids are already gone, so they use up none of the limit. Cutting from the front keeps
    // the end of a long hint: of 200 ids the first 20 go.
    if (ids.size() > kMaxPromptTokens) ids.erase(ids.begin(), ids.end() - kMaxPromptTokens);
    return ids;
}

// Picks the recogniser at the time of the call, so a model change afterwards affects later
// requests only.
QFuture<Outcome<QString>> Transcriber::transcribe(std::vector<float> samples, std::optional<QString> language,
                                                  std::optional<QString> prompt, bool quiet, CancelFlag cancel) {
    auto filter = seams_.phantomFilter;
    if (useRussian(language)) {
        auto russian = seams_.russianModel;
        if (!russian->hasRecognizer())
            return readyFuture(Outcome<QString>(std::unexpected(RecognitionError::notReady())));
        QElapsedTimer clock;
        clock.start();
        // Taken now, because the samples are moved away in the next statement.
        const double seconds = durationSeconds(samples.size());
        return russian->transcribe(std::move(samples))
            .then(this,
                  [russian, filter, quiet, clock, seconds](Outcome<RussianModel::Result> result) -> Outcome<QString> {
                      if (!result) return std::unexpected(result.error());
                      if (!quiet)
                          Paster::log(QStringLiteral("engine=GigaAM %1s audio in %2s")
                                          .arg(QString::number(seconds, 'f', 1),
                                               QString::number(double(clock.elapsed()) / 1000.0, 'f', 2)));
                      return filter->clean(russian->tidy(result->text));
                  });
    }

    // This copy keeps the engine alive while the request waits and runs, even if prepare or
    // deleteModel drops the member meanwhile.
    std::shared_ptr<WhisperEngine> engine = whisper_;
    if (!engine) return readyFuture(Outcome<QString>(std::unexpected(RecognitionError::notReady())));
    std::vector<int> tokens;
    if (prompt && !prompt->isEmpty()) tokens = promptTokens(*engine, *prompt);
    if (!quiet) Paster::log(QStringLiteral("engine=Whisper lang=") + language.value_or(QStringLiteral("auto")));
    WhisperOptions options = WhisperOptions::dictation(language, std::move(tokens));
    options.cancel = std::move(cancel);
    options.encodeWindowOnly = quiet;
    return QtConcurrent::run(&dictationChain_,
                             [engine, samples = std::move(samples), options, files = &filesRunning_] {
                                 auto results = engine->transcribe(samples, options);
                                 releaseIdleTeamDuringFiles(*files);
                                 return results;
                             })
        .then(this, [filter, quiet](Outcome<std::vector<WhisperResult>> results) -> Outcome<QString> {
            if (!results) return std::unexpected(results.error());
            // A live pass has only its joined text cleaned; a final dictation gives the filter the
            // whole results, segments included.
            if (quiet) return filter->clean(joinTexts(*results));
            return filter->text(*results);
        });
}

// Goes to Whisper even for Russian and returns the joined text without the phantom filter, so the
// self-test sees what the engine itself produced.
QFuture<Outcome<QString>> Transcriber::transcribeTest(std::vector<float> samples, std::optional<QString> language,
                                                      bool vad) {
    std::shared_ptr<WhisperEngine> engine = whisper_;
    if (!engine) return readyFuture(Outcome<QString>(std::unexpected(RecognitionError::notReady())));
    const WhisperOptions options = WhisperOptions::selfTest(std::move(language), vad);
    // Through the dictation chain: the dictation engine's decoding state serves one request
    // at a time.
    return QtConcurrent::run(&dictationChain_,
                             [engine, samples = std::move(samples), options, files = &filesRunning_] {
                                 auto results = engine->transcribe(samples, options);
                                 releaseIdleTeamDuringFiles(*files);
                                 return results;
                             })
        .then(this, [](Outcome<std::vector<WhisperResult>> results) -> Outcome<QString> {
            if (!results) return std::unexpected(results.error());
            return joinTexts(*results);
        });
}

// Resolves a playable path, then takes the Russian, accurate or usual route; all of them settle
// the same promise. Progress of -1 says that an engine must first be created, and 0 to 1 is the
// share recognised.
QFuture<Outcome<TimedTranscript>> Transcriber::transcribeFileTimed(const QString& path, std::optional<QString> language,
                                                                   ProgressCallback onProgress) {
    // Shared because std::function needs a callable that can be copied, while a QPromise can only
    // be moved.
    auto promise = std::make_shared<QPromise<Outcome<TimedTranscript>>>();
    promise->start();
    QFuture<Outcome<TimedTranscript>> future = promise->future();
    FileDone done = [promise](Outcome<TimedTranscript> result) {
        promise->addResult(std::move(result));
        promise->finish();
    };

    seams_.audioFiles->playablePath(path).then(this, [this, language, onProgress, done](Outcome<QString> playable) {
        if (!playable) return done(std::unexpected(playable.error()));
        const QString file = *playable;
        // However the request ends, a converted copy is not kept past it.
        const FileDone finish = [files = seams_.audioFiles, file, done](Outcome<TimedTranscript> result) {
            files->release(file);
            done(std::move(result));
        };
        if (useRussian(language)) return runRussianFile(file, finish);

        // An unknown length counts as 0 and so selects the usual engine. The limit itself is
        // excluded: 240 s stays with the usual engine, 241 s may go to the accurate one.
        const double duration = seams_.audioFiles->duration(file).value_or(0.0);
        const auto proceed = [this, file, duration, language, onProgress, finish](std::shared_ptr<WhisperEngine> engine,
                                                                                  bool isAccurate) {
            const QString seconds = QString::number(qint64(duration));
            Paster::log(isAccurate ? QStringLiteral("engine=Whisper Large v3 (file, ") + seconds + QStringLiteral("s)")
                                   : QStringLiteral("engine=Whisper (file, ") + seconds + QStringLiteral("s)"));
            if (onProgress) onProgress(0.0);
            runFile(std::move(engine), file, language, onProgress, finish);
        };
        const auto onFileEngine = [proceed, finish](EngineOutcome engine) {
            if (!engine) return finish(std::unexpected(engine.error()));
            proceed(*engine, false);
        };

        if (useAccurate() && duration > kAccurateAboveSeconds) {
            if (!accurate_ && onProgress) onProgress(-1.0);
            accurateKit([this, proceed, onFileEngine](EngineOutcome engine) {
                if (engine) return proceed(*engine, true);
                filesKit(onFileEngine);  // the accurate model failed: silently the usual one
            });
            return;
        }
        // Has to test the same engine that filesKit will hand out, or the notice of loading would
        // be wrong in one of the two modes.
        if (!(filesAlone_ ? whisper_ : fileKit_) && onProgress) onProgress(-1.0);
        filesKit(onFileEngine);
    });
    return future;
}

void Transcriber::runFile(std::shared_ptr<WhisperEngine> engine, const QString& path, std::optional<QString> language,
                          ProgressCallback onProgress, FileDone done) {
    // Counted on joining, not on finishing, so a release timer that is already armed notices this
    // file.
    ++fileRequestsJoined_;
    // True only while this file is being computed. Files share an engine, so one waiting in the
    // chain would otherwise report the progress of the file ahead of it.
    auto running = std::make_shared<std::atomic<bool>>(false);
    QPointer<QTimer> poll;
    if (onProgress) {
        poll = new QTimer(this);
        poll->setInterval(400);
        connect(poll, &QTimer::timeout, this, [engine, running, onProgress] {
            if (!running->load()) return;
            const double fraction = engine->progress();
            // Stops at 0.99, so that 1.0 is sent only by the continuation, when results have
            // arrived; a fraction that is not finite is skipped.
            if (std::isfinite(fraction)) onProgress(std::clamp(fraction, 0.0, 0.99));
        });
        poll->start();
    }
    auto files = seams_.audioFiles;
    auto filter = seams_.phantomFilter;
    const WhisperOptions options = WhisperOptions::file(std::move(language));
    // The file thread ends with its queue and takes its team along; the dictation chain's idle
    // team goes too, after the dictation it may be running. A recogniser for files alone runs
    // them in the dictation chain, on its team.
    std::atomic<int>* filesRunning = filesAlone_ ? nullptr : &filesRunning_;
    if (filesRunning) {
        // Raised before the release task is queued, because that task does nothing if it finds a
        // count of 0.
        filesRunning->fetch_add(1);
        dictationChain_.start([filesRunning] { releaseIdleTeamDuringFiles(*filesRunning); });
    }
    const auto recognise = [engine, files, path, options, running,
                            filesRunning]() -> Outcome<std::vector<WhisperResult>> {
        // Lowers the count on every way out of the task, including the early return when the
        // samples cannot be loaded.
        struct Ended {
            std::atomic<int>* n;
            ~Ended() {
                if (n) n->fetch_sub(1);
            }
        } ended{filesRunning};
        // Loaded inside the task, so a file waiting in the chain holds no decoded audio in memory.
        const auto samples = files->loadSamples(path);
        if (!samples) return std::unexpected(samples.error());
        running->store(true);
        auto results = engine->transcribe(*samples, options);
        running->store(false);
        return results;
    };
    QtConcurrent::run(filesAlone_ ? &dictationChain_ : &fileChain_, recognise)
        .then(this, [this, poll, onProgress, done, filter](Outcome<std::vector<WhisperResult>> results) {
            if (poll) poll->deleteLater();
            if (!results) return done(std::unexpected(results.error()));
            if (onProgress) onProgress(1.0);
            // The idle period starts at the end of the file, so a long recognition does not use it
            // up.
            scheduleRelease();
            TimedTranscript transcript;
            // The full text is filtered from the whole results and each segment is cleaned alone,
            // so the joined segments need not equal this text.
            transcript.text = filter->text(*results);
            for (const WhisperResult& result : *results) {
                for (const WhisperSegment& segment : result.segments) {
                    const QString text = filter->clean(segment.text);
                    // A segment that the filter empties is left out together with its times and
                    // words.
                    if (text.isEmpty()) continue;
                    TimedSegment timed{double(segment.start), double(segment.end), text, {}};
                    // Word times are optional; without them the segment keeps an empty word list.
                    if (segment.words)
                        for (const WhisperWord& w : *segment.words)
                            timed.words.push_back({w.word, double(w.start), double(w.end)});
                    transcript.segments.push_back(std::move(timed));
                }
            }
            done(std::move(transcript));
        });
}

// Loads the samples in Qt's global pool rather than the file chain, so a Russian file does not
// wait behind Whisper files, nor does it touch the file counter or the release timer.
void Transcriber::runRussianFile(const QString& path, FileDone done) {
    auto files = seams_.audioFiles;
    auto russian = seams_.russianModel;
    auto filter = seams_.phantomFilter;
    QtConcurrent::run([files, path] {
        return files->loadSamples(path);
    }).then(this, [this, russian, filter, done](Outcome<std::vector<float>> samples) {
        if (!samples) return done(std::unexpected(samples.error()));
        // Asked only now, because the recogniser's state may have changed while the samples were
        // loading.
        if (!russian->hasRecognizer()) return done(std::unexpected(RecognitionError::notReady()));
        russian->transcribe(std::move(*samples))
            .then(this, [russian, filter, done](Outcome<RussianModel::Result> result) {
                if (!result) return done(std::unexpected(result.error()));
                // The text comes from the whole result, the timed segments from its words.
                done(TimedTranscript{filter->clean(russian->tidy(result->text)), russian->segments(result->words)});
            });
    });
}

}  // namespace voxtell
