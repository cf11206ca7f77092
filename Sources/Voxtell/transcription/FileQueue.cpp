#include "FileQueue.h"

#include "FileInbox.h"
#include "MediaFiles.h"
#include "core/DiagnosticsLog.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "recognition/Transcriber.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QtConcurrent>

#include <sys/stat.h>

namespace voxtell {

bool TranscriberFiles::anyReady() const { return transcriber_.anyReady(); }

bool TranscriberFiles::loading() const {
    const ModelStatus status = transcriber_.status();
    return status.isLoading() || status.isDownloading();
}

QFuture<Outcome<TimedTranscript>> TranscriberFiles::transcribeFileTimed(const QString& path,
                                                                        std::optional<QString> language,
                                                                        Progress onProgress) {
    return transcriber_.transcribeFileTimed(path, std::move(language), std::move(onProgress));
}

QString FileStage::word() const {
    switch (kind) {
    case Kind::queued: return QStringLiteral("queued");
    case Kind::preparing: return QStringLiteral("preparing");
    case Kind::transcribing: return QStringLiteral("transcribing");
    case Kind::done: return QStringLiteral("done");
    case Kind::failed: return QStringLiteral("failed");
    case Kind::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

// The job being processed and what it holds: its place at the gate and its converted copy.
struct FileQueue::Running {
    std::shared_ptr<FileJob> job;
    std::unique_ptr<TranscribeGate::Ticket> ticket;
    std::shared_ptr<PlayableAudio> audio;
    std::stop_source saving;  // raised when the job ends before its files are in place
};

namespace {

// A file name as the log may show it: no line breaks or other control characters.
QString loggable(QString name) {
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control) c = QChar(0xFFFD);
    return name;
}

}  // namespace

FileQueue::FileQueue(FileRecognizer& recognizer, Library& library, AIService& ai, TranscribeGate& gate,
                     Preferences& prefs, Options options)
    : recognizer_(recognizer), library_(library), ai_(ai), gate_(gate), prefs_(prefs), options_(std::move(options)) {
    if (options_.dataFolder.isEmpty()) options_.dataFolder = Storage::dataFolder();
    if (!options_.playable) {
        // A quit ends a conversion at once: the converter is killed and its output removed.
        MediaLoadOptions media = options_.media;
        media.stop = stopping_;
        options_.playable = [media](const QString& path) { return AudioFileLoader::playablePath(path, media); };
    }
    if (!options_.clock) options_.clock = [] { return std::chrono::system_clock::now(); };
    if (!options_.save) {
        auto files = std::make_shared<TranscriptFiles>(options_.dataFolder + QStringLiteral("/transcript-files.json"));
        options_.save = [files](const QString& source, std::span<const TimedSegment> segments, std::stop_token stop) {
            return files->save(source, segments, std::move(stop));
        };
    }
    walks_.setMaxThreadCount(1);
    work_.setMaxThreadCount(1);
    // Threads end once idle: a parked thread of ours would keep the recogniser's compute
    // threads from sleeping.
    walks_.setExpiryTimeout(0);
    work_.setExpiryTimeout(0);
    inboxTimer_.setInterval(int(options_.inboxInterval.count()));
    connect(&inboxTimer_, &QTimer::timeout, this, &FileQueue::pollInbox);
}

FileQueue::~FileQueue() {
    inboxTimer_.stop();
    stopping_->store(true);  // a folder walk ends at its next entry, a conversion at once
    running_.reset();        // gives the gate back and drops a converted copy
    walks_.waitForDone();
    work_.waitForDone();
}

QString FileQueue::modelMissingMessage() {
    return L(QStringLiteral("Модель распознавания не скачана — откройте «ИИ и модели»"));
}

QString FileQueue::inboxFolder() const { return options_.dataFolder + QStringLiteral("/inbox"); }
QString FileQueue::statusPath() const { return options_.dataFolder + QStringLiteral("/file-queue.json"); }

int FileQueue::pending() const {
    return int(std::count_if(jobs_.begin(), jobs_.end(), [](const auto& job) { return job->stage.active(); }));
}

int FileQueue::failed() const {
    return int(std::count_if(jobs_.begin(), jobs_.end(),
                             [](const auto& job) { return job->stage.kind == FileStage::Kind::failed; }));
}

int FileQueue::finished() const {
    return int(std::count_if(jobs_.begin(), jobs_.end(),
                             [](const auto& job) { return job->stage.kind == FileStage::Kind::done; }));
}

void FileQueue::setStage(FileJob& job, FileStage stage) {
    if (job.stage == stage) return;
    job.stage = std::move(stage);
    if (running_ && running_->job.get() == &job && !job.stage.active()) running_->saving.request_stop();
    Q_EMIT jobChanged(job.id);
}

// ---- Adding and taking off ----

QString FileQueue::refusalText(MediaFiles::Found::Refusal refusal) {
    switch (refusal) {
    case MediaFiles::Found::Refusal::missing: return L(QStringLiteral("Файл не найден"));
    case MediaFiles::Found::Refusal::notMedia:
        return L(QStringLiteral("Это не видео и не аудио: такие файлы не расшифровываются"));
    case MediaFiles::Found::Refusal::notRegular: return L(QStringLiteral("Это не обычный файл"));
    }
    return {};
}

QString FileQueue::refusalWord(MediaFiles::Found::Refusal refusal) {
    switch (refusal) {
    case MediaFiles::Found::Refusal::missing: return QStringLiteral("not found");
    case MediaFiles::Found::Refusal::notMedia: return QStringLiteral("not a video or audio file");
    case MediaFiles::Found::Refusal::notRegular: return QStringLiteral("not a regular file");
    }
    return {};
}

QFuture<int> FileQueue::add(const QStringList& paths, std::optional<QString> language, bool saveNext,
                            std::optional<QString> batch) {
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    QFuture<int> result = promise->future();
    // The walks run one at a time in the order asked, and each hands its files to the main
    // thread as a posted call, so they queue in that order too. (A continuation on this object
    // runs at once when attached to a walk that has already ended: ahead of earlier walks whose
    // files were still on their way.) A queue gone first leaves the future cancelled.
    QtConcurrent::run(&walks_, [paths, stop = stopping_] {
        return MediaFiles::collect(paths, stop.get());
    }).then(QtFuture::Launch::Sync, [this, promise, language, saveNext, batch](std::vector<MediaFiles::Found> found) {
        QMetaObject::invokeMethod(
            this,
            [this, promise, language, saveNext, batch, found = std::move(found)] {
                promise->addResult(enqueue(found, language, saveNext, batch));
                promise->finish();
            },
            Qt::QueuedConnection);
    });
    return result;
}

int FileQueue::enqueue(const std::vector<MediaFiles::Found>& found, const std::optional<QString>& language,
                       bool saveNext, const std::optional<QString>& batch) {
    int added = 0;
    QSet<QString> active;
    for (const auto& job : std::as_const(jobs_))
        if (job->stage.active()) active.insert(job->canonical);
    bool refusals = false;
    for (const MediaFiles::Found& file : found) {
        // A file handed in that cannot be transcribed gets a failed row that says why.
        if (file.refused) {
            auto job = std::make_shared<FileJob>();
            job->path = file.path;
            job->language = language;
            job->saveNext = saveNext;
            job->batch = batch;
            job->stage = FileStage::failed(refusalText(*file.refused));
            Paster::log(QStringLiteral("files: refused %1: %2")
                            .arg(Paster::redact(QFileInfo(file.path).fileName()), refusalWord(*file.refused)));
            jobs_.append(std::move(job));
            refusals = true;
            continue;
        }
        if (active.contains(file.canonical)) continue;
        active.insert(file.canonical);
        auto job = std::make_shared<FileJob>();
        job->path = file.path;
        job->canonical = file.canonical;
        job->language = language;
        job->saveNext = saveNext;
        job->batch = batch;
        jobs_.append(std::move(job));
        ++added;
    }
    if (added == 0 && !refusals) return 0;
    Q_EMIT jobsChanged();
    if (added > 0) startWorker();
    writeStatus(true);
    return added;
}

void FileQueue::remove(const QUuid& id) {
    for (const auto& job : std::as_const(jobs_))
        if (job->id == id && job->stage.active()) setStage(*job, FileStage::cancelled());
    const qsizetype removed = jobs_.removeIf([&](const auto& job) { return job->id == id; });
    if (removed) Q_EMIT jobsChanged();
    writeStatus(true);
}

void FileQueue::cancelAll() {
    for (const auto& job : std::as_const(jobs_))
        if (job->stage.active()) setStage(*job, FileStage::cancelled());
    writeStatus(true);
}

void FileQueue::showOnly(QList<std::shared_ptr<FileJob>> jobs) {
    jobs_ = std::move(jobs);
    Q_EMIT jobsChanged();
}

void FileQueue::clearFinished() {
    if (jobs_.removeIf([](const auto& job) { return !job->stage.active(); })) Q_EMIT jobsChanged();
    writeStatus(true);
}

// ---- The worker ----

void FileQueue::startWorker() {
    if (working_) return;
    working_ = true;
    next();
}

void FileQueue::next() {
    running_.reset();
    const auto it = std::find_if(jobs_.begin(), jobs_.end(),
                                 [](const auto& job) { return job->stage.kind == FileStage::Kind::queued; });
    if (it == jobs_.end()) {
        working_ = false;
        return;
    }
    process(*it);
}

void FileQueue::process(std::shared_ptr<FileJob> job) {
    if (!recognizer_.anyReady()) {
        // A model still loading (right after the start, when an agent's request is most
        // likely) is waited for; a missing one fails the job.
        if (recognizer_.loading()) {
            QTimer::singleShot(500, this, [this] { next(); });
            return;
        }
        setStage(*job, FileStage::failed(modelMissingMessage()));
        writeStatus(true);
        QMetaObject::invokeMethod(this, &FileQueue::next, Qt::QueuedConnection);
        return;
    }
    running_ = std::make_unique<Running>();
    running_->job = job;
    setStage(*job, FileStage::preparing());
    writeStatus(true);
    // The queue never cancels a ticket: a job cancelled while it waits keeps its place and
    // gives the gate on when its turn comes.
    running_->ticket = gate_.acquire(
        job->id, [this] { granted(); }, [this] { fail({}, true); });
}

void FileQueue::granted() {
    FileJob& job = *running_->job;
    if (job.stage.kind != FileStage::Kind::preparing) return endJob();
    const QString path = job.canonical;
    auto convert = options_.playable;
    QtConcurrent::run(&work_, [convert, path]() -> std::expected<std::shared_ptr<PlayableAudio>, MediaError> {
        auto audio = convert(path);
        if (!audio) return std::unexpected(audio.error());
        return std::make_shared<PlayableAudio>(std::move(*audio));
    }).then(this, [this](std::expected<std::shared_ptr<PlayableAudio>, MediaError> audio) {
        converted(std::move(audio));
    });
}

void FileQueue::converted(std::expected<std::shared_ptr<PlayableAudio>, MediaError> audio) {
    FileJob& job = *running_->job;
    if (!audio) return fail(audio.error().description);
    running_->audio = std::move(*audio);
    if (job.stage.kind != FileStage::Kind::preparing) return endJob();
    setStage(job, FileStage::transcribing());

    QPointer<FileQueue> self(this);
    std::weak_ptr<FileJob> weakJob = running_->job;
    const auto progress = [self, weakJob](double fraction) {
        const auto job = weakJob.lock();
        if (!self || !job || !job->stage.active()) return;
        self->setStage(*job, FileStage::transcribing(fraction));
        self->writeStatus(false);
    };
    recognizer_.transcribeFileTimed(running_->audio->path(), job.language, progress)
        .then(this, [this](Outcome<TimedTranscript> outcome) { recognised(std::move(outcome)); });
}

void FileQueue::recognised(Outcome<TimedTranscript> outcome) {
    FileJob& job = *running_->job;
    running_->audio.reset();
    // A cancelled or removed job's result is dropped; recognition itself is never interrupted.
    if (!job.stage.active()) return endJob();
    if (!outcome)
        return fail(outcome.error().localizedDescription(), outcome.error().kind == RecognitionError::Kind::cancelled);

    TimedTranscript transcript = std::move(*outcome);
    job.result = library_.applyDictionary(transcript.text);
    for (TimedSegment& segment : transcript.segments) segment.text = library_.applyDictionary(segment.text);
    job.segments = std::move(transcript.segments);
    Q_EMIT jobChanged(job.id);
    if (!job.stage.active()) return endJob();  // cancelled by a slot of that signal

    if (!job.saveNext) return complete();
    const auto save = options_.save;
    const QString source = job.path;
    const std::vector<TimedSegment> segments = job.segments;
    QtConcurrent::run(&work_, [save, source, segments, stop = running_->saving.get_token()] {
        return save(source, segments, stop);
    }).then(this, [this](std::expected<TranscriptPaths, QString> outcome) { saved(std::move(outcome)); });
}

void FileQueue::saved(std::expected<TranscriptPaths, QString> outcome) {
    FileJob& job = *running_->job;
    // Cancelled or removed while its files were being written: none was put in place, and the
    // job keeps no outputs and makes no history entry.
    if (!job.stage.active()) return endJob();
    if (!outcome) {
        // The page's job keeps its transcript in the history even when the files failed.
        if (!job.batch) return complete(outcome.error());
        return fail(outcome.error());
    }
    job.outputs = *outcome;
    Q_EMIT jobChanged(job.id);
    complete();
}

// Enters the page's jobs into the history and finishes the job: done, or failed with the
// message of files that could not be saved.
void FileQueue::complete(const std::optional<QString>& failure) {
    FileJob& job = *running_->job;
    if (!job.batch) {
        Transcript entry;
        entry.text = *job.result;
        entry.duration = job.segments.empty() ? 0 : job.segments.back().end;
        entry.source = Transcript::Source::file;
        entry.title = MediaFiles::withoutExtension(QFileInfo(job.path).fileName());
        library_.insertTranscript(std::move(entry));
    }
    if (job.stage.active()) setStage(job, failure ? FileStage::failed(*failure) : FileStage::done());
    running_.reset();
    writeStatus(true);
    QMetaObject::invokeMethod(this, &FileQueue::next, Qt::QueuedConnection);
}

void FileQueue::fail(const QString& message, bool cancelled) {
    FileJob& job = *running_->job;
    if (job.stage.active()) setStage(job, cancelled ? FileStage::cancelled() : FileStage::failed(message));
    running_.reset();
    writeStatus(true);
    QMetaObject::invokeMethod(this, &FileQueue::next, Qt::QueuedConnection);
}

// Ends a job that was cancelled or removed meanwhile: no result and no status write.
void FileQueue::endJob() {
    running_.reset();
    QMetaObject::invokeMethod(this, &FileQueue::next, Qt::QueuedConnection);
}

// ---- The inbox and the status file ----

void FileQueue::startInbox() {
    if (inboxTimer_.isActive()) return;
    const QString folder = inboxFolder();
    Storage::makeFolder(folder);
    // Whoever can write here has files transcribed and written beside them.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    inboxTimer_.start();
    pollInbox();
}

void FileQueue::pollInbox() {
    const QString folder = inboxFolder();
    // In name order: the files of one large request are numbered to queue in order.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        if (!FileInbox::isRequestName(name)) continue;
        const QString path = folder + QLatin1Char('/') + name;
        const auto drop = [&](const QString& reason) {
            Paster::log(QStringLiteral("mcp: dropped request %1: %2").arg(loggable(name), reason));
            QFile::remove(path);
        };
        const auto bytes = Storage::readStoreFile(path, FileInbox::kRequestSizeLimit);
        if (!bytes) {
            drop(bytes.error().failure == Storage::ReadFailure::tooLarge
                     ? QStringLiteral("larger than %1 bytes").arg(FileInbox::kRequestSizeLimit)
                     : bytes.error().reason);
            continue;
        }
        const auto request = FileInbox::parse(*bytes);
        if (!request) {
            drop(request.error());
            continue;
        }
        // Logged once the paths are walked: how many files were queued, apart from those refused
        // (each logged with its reason).
        add(request->paths, FileInbox::languageFor(*request, prefs_.stringValue(QStringLiteral("language"))), true,
            request->batch)
            .then(this, [paths = request->paths.size()](int queued) {
                Paster::log(QStringLiteral("mcp: queued %1 files from %2 paths").arg(queued).arg(paths));
            });
        QFile::remove(path);
    }
    writeStatus(false);
}

QJsonObject FileQueue::statusObject(const QList<std::shared_ptr<FileJob>>& jobs, double updated) {
    QJsonArray list;
    for (const auto& job : jobs) {
        QJsonObject entry{{QStringLiteral("path"), job->path},
                          {QStringLiteral("batch"), job->batch.value_or(QString())},
                          {QStringLiteral("state"), job->stage.word()}};
        if (job->stage.kind == FileStage::Kind::failed) entry.insert(QStringLiteral("error"), job->stage.message);
        if (job->stage.kind == FileStage::Kind::transcribing && job->stage.fraction && *job->stage.fraction >= 0)
            entry.insert(QStringLiteral("progress"), std::min(*job->stage.fraction, 1.0));
        if (job->outputs) {
            entry.insert(QStringLiteral("txt"), job->outputs->txt);
            entry.insert(QStringLiteral("srt"), job->outputs->srt);
        }
        list.append(entry);
    }
    return {{QStringLiteral("updated"), updated}, {QStringLiteral("jobs"), list}};
}

void FileQueue::writeStatus(bool force) {
    const auto now = options_.clock();
    // A clock set back counts as time passed: the heartbeat must not stop until it catches up.
    if (!force && lastStatusWrite_ && now >= *lastStatusWrite_ && now - *lastStatusWrite_ < std::chrono::seconds(1))
        return;
    lastStatusWrite_ = now;
    const double updated = std::chrono::duration<double>(now.time_since_epoch()).count();
    QString error;
    const bool written = Storage::writeAtomically(
        statusPath(), QJsonDocument(statusObject(jobs_, updated)).toJson(QJsonDocument::Compact), std::nullopt, &error);
    // Logged when writing starts to fail, not at every poll.
    if (!written && !statusFailing_) Paster::log(QStringLiteral("files: status not written: %1").arg(error));
    statusFailing_ = !written;
}

}  // namespace voxtell
