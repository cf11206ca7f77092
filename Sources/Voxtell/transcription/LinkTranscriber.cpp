/*
 * Takes one link through a chain of asynchronous steps: the downloader's version, then subtitles
 * if wanted, else the audio, a wait at the gate, recognition, and the library. The state of an
 * attempt lives in a Run: `run_` holds the current one, `retired_` the ended ones whose program or
 * recognition may still report. The steps pass a raw Run pointer along, so a Run must outlive its
 * callbacks, and each step's completion checks `current` before it goes on. Both `finish` and
 * `fail` end by retiring the run, and `sweep` frees it later.
 */
#include "transcription/LinkTranscriber.h"

#include "core/DiagnosticsLog.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "recognition/Transcriber.h"
#include "transcription/LinkMessages.h"
#include "transcription/SubtitleBuilder.h"
#include "transcription/ToolRunner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTemporaryDir>

namespace voxtell {

namespace {

// Subtitle files larger than this are not read (a sane transcript is far smaller).
constexpr qint64 kMaxSubtitleBytes = 64 * 1024 * 1024;

QString nothingDownloaded() { return L(QStringLiteral("Не удалось скачать видео.")); }

// The downloader's version by copy: asked once (`--version`) and kept while the file stays the
// same (a `pipx upgrade` replaces it). Main thread.
struct KnownVersion {
    // Time and size must both match the file on disk, or the version is asked again.
    QDateTime modified;
    qint64 size = 0;
    QString version;
};

// One table for the whole process, so a second link job does not ask the same copy again.
QHash<QString, KnownVersion>& knownVersions() {
    static QHash<QString, KnownVersion> versions;
    return versions;
}

std::optional<QString> knownVersion(const QString& program) {
    const QFileInfo info(program);
    const auto it = knownVersions().constFind(program);
    if (it == knownVersions().cend() || it->modified != info.lastModified() || it->size != info.size())
        return std::nullopt;
    return it->version;
}

}  // namespace

// With no default case, the compiler can warn when a new kind is added and not sorted here.
bool LinkStage::busy() const {
    switch (kind) {
    case Kind::installingTool:
    case Kind::fetching:
    case Kind::downloading:
    case Kind::queued:
    case Kind::transcribing: return true;
    case Kind::idle:
    case Kind::done:
    case Kind::failed: return false;
    }
    return false;
}

LinkServices::Recognize LinkServices::through(Transcriber& transcriber) {
    // The returned function may outlive the recogniser. It then answers with a ready error, which
    // ends the run through `fail` like any other recognition error.
    QPointer<Transcriber> t(&transcriber);
    return [t](const QString& path, std::optional<QString> language, std::function<void(double)> onProgress) {
        if (!t) {
// The ready future takes the outcome by moving it, and gcc's -O2 flow analysis follows the
// move of the transcript that the outcome would hold had it one: it holds the error, and the
// transcript is never read. A false alarm, 30 lines long, silenced here alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
            return QtFuture::makeReadyValueFuture(
                Outcome<TimedTranscript>(std::unexpected(RecognitionError::notReady())));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        }
        return t->transcribeFileTimed(path, std::move(language), std::move(onProgress));
    };
}

// All that belongs to one start. Callbacks of the runner and of the recognition hold its address,
// so it may be freed only when `winding` is false.
struct LinkTranscriber::Run {
    quint64 number = 0;
    QString link;
    std::optional<QString> language;
    QString ytDlp;
    QString version;  // what the downloader says of itself; empty when unknown
    std::optional<QString> qjs;
    bool authorSubtitles = false;
    // Deleting the folder object removes the folder from disk. Members go in reverse order, so the
    // runner below is gone before its working folder is.
    std::unique_ptr<QTemporaryDir> folder;
    ToolRunner runner;
    std::unique_ptr<TranscribeGate::Ticket> ticket;
    double duration = 0;  // as the downloader printed it
    QString file;         // the downloaded audio, as the downloader printed it
    // True from just before the recogniser is called until `recognised`; it keeps the audio file
    // on disk while it may be read.
    bool recognising = false;

    QString path() const { return folder->path(); }
    bool winding() const { return runner.isRunning() || recognising; }
};

LinkTranscriber::LinkTranscriber(LinkServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

LinkTranscriber::~LinkTranscriber() = default;

// The current run counts too: one active and two retired runs give 3.
int LinkTranscriber::pendingRuns() const { return int(retired_.size()) + (run_ ? 1 : 0); }

// Comparing addresses is enough: an ended run stays allocated in `retired_` while it winds down,
// so a new run cannot get the same address in the meantime.
bool LinkTranscriber::current(const Run* run) const { return run_ && run_.get() == run; }

// An equal stage raises no signal, so a caller that changed other published fields has to emit
// `changed` itself.
void LinkTranscriber::setStage(LinkStage stage) {
    if (stage_ == stage) return;
    stage_ = std::move(stage);
    Q_EMIT changed();
}

void LinkTranscriber::start(const QString& url, std::optional<QString> language, bool preferAuthorSubs) {
    const QString trimmed = url.trimmed();
    if (trimmed.isEmpty() || stage_.busy()) return;

    // Cleared before the link is checked, so that a start that fails at once does not show the
    // text of the run before it.
    title_.reset();
    result_.reset();
    usedSubtitles_ = false;
    segments_.clear();
    progress_.reset();

    const std::optional<QString> link = Downloader::httpLink(trimmed);
    if (!link) {
        Paster::log(QStringLiteral("links: refused a piece that is not an http(s) link"));
        setStage(LinkStage::failed(
            L(QStringLiteral("Это не ссылка на видео. Voxtell открывает только адреса http:// и https://."))));
        // Needed when the same failure comes twice in a row: `setStage` is silent then, although
        // the fields above were reset.
        Q_EMIT changed();
        return;
    }
    const std::optional<QString> ytDlp = services_.tools.findYtDlp();
    if (!ytDlp) {
        setStage(LinkStage::failed(
            L(QStringLiteral("Для ссылок нужен загрузчик yt-dlp. Установите пакет yt-dlp из пакетов системы."))));
        Q_EMIT changed();
        return;
    }

    // Built aside and moved into `run_` only once its folder exists, so the failure below leaves
    // no run to retire.
    auto run = std::make_unique<Run>();
    run->number = ++runs_;
    run->link = *link;
    // An empty code means the same as none: automatic.
    run->language = language && !language->isEmpty() ? language : std::nullopt;
    run->ytDlp = *ytDlp;
    run->qjs = services_.tools.findQjs();
    const QString base = services_.tempFolder.isEmpty() ? QDir::tempPath() : services_.tempFolder;
    run->folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/voxtell-link-XXXXXX"));
    if (!run->folder->isValid()) {
        Paster::log(QStringLiteral("links: no work folder: %1").arg(run->folder->errorString()));
        setStage(LinkStage::failed(nothingDownloaded()));
        return;
    }
    run->authorSubtitles = preferAuthorSubs;
    run_ = std::move(run);
    // Set before `askVersion`, which goes straight on to the next step, and its stage, when the
    // version is already known.
    setStage({LinkStage::Kind::fetching});
    Q_EMIT changed();
    askVersion(run_.get());
}

// Which copy of the downloader runs, and its version, go into the log; a failure that needs a
// newer one names that version to the user.
void LinkTranscriber::askVersion(Run* run) {
    // Called directly for a known version, or from the runner's completion for one just asked.
    const auto proceed = [this, run] {
        Paster::log(QStringLiteral("links: yt-dlp %1 (%2), JavaScript runtime %3")
                        .arg(run->ytDlp, run->version.isEmpty() ? QStringLiteral("version unknown") : run->version,
                             run->qjs.value_or(QStringLiteral("none"))));
        if (run->authorSubtitles) {
            fetchSubtitles(run);
        } else {
            downloadAudio(run);
        }
    };
    if (const std::optional<QString> known = knownVersion(run->ytDlp)) {
        run->version = *known;
        return proceed();
    }
    run->runner.run(
        run->ytDlp, {QStringLiteral("--version")}, run->path(),
        [run](const QString& line) {
            // The first line that is not empty counts, cut to 64 characters; later lines are
            // ignored.
            if (run->version.isEmpty()) run->version = line.left(64);
        },
        [this, run, proceed](std::expected<ToolExit, QString> exit) {
            if (!current(run)) return sweep();
            // Only a clean exit with some output is remembered. After anything else the version is
            // unknown for this run and the next run asks again, but the job goes on: the version
            // serves the log and the error message only.
            if (exit && exit->status == 0 && !run->version.isEmpty()) {
                const QFileInfo info(run->ytDlp);
                knownVersions().insert(run->ytDlp, {info.lastModified(), info.size(), run->version});
            } else {
                run->version.clear();
            }
            proceed();
        });
}

void LinkTranscriber::cancel() {
    if (run_) {
        Run* run = run_.get();
        run->runner.terminate();
        // Only a waiting ticket is given up here. One already granted stays until the recogniser
        // returns, so the next job does not start beside a recognition still under way.
        if (run->ticket && run->ticket->waiting()) run->ticket.reset();  // leaves the line
        // The run moves to `retired_`, which makes `current` false for what it still reports.
        retire(std::move(run_));
    }
    setStage({LinkStage::Kind::idle});
}

void LinkTranscriber::fetchSubtitles(Run* run) {
    setStage({LinkStage::Kind::fetching});
    run->runner.run(
        run->ytDlp, Downloader::subtitleArguments(run->qjs, run->language, run->link), run->path(),
        [this, run](const QString& line) {
            // The text begins after the six characters of "TITLE ".
            if (!current(run) || !line.startsWith(QLatin1StringView("TITLE "))) return;
            title_ = line.mid(6);
            Q_EMIT changed();
        },
        [this, run](std::expected<ToolExit, QString> exit) {
            if (!current(run)) return sweep();
            // An error in place of an exit ends the job, while a program that ran and exited with
            // a failure only leads on to the audio.
            if (!exit) return fail(run, exit.error());
            subtitlesDone(run, exit->status == 0);
        });
}

// Ends the run with the subtitles if they hold any text. No file, one outside the work folder, one
// too large or unreadable, or one without text all fall through to the audio download.
void LinkTranscriber::subtitlesDone(Run* run, bool ok) {
    const std::optional<QString> file = ok ? Downloader::pickSubtitleFile(run->path(), run->language) : std::nullopt;
    if (file && Downloader::liesInside(*file, run->path())) {
        QFile in(*file);
        if (in.size() <= kMaxSubtitleBytes && in.open(QIODevice::ReadOnly)) {
            const QString vtt = QString::fromUtf8(in.readAll());
            const QString text = LinkText::plainTextFromVTT(vtt);
            if (!text.isEmpty()) {
                // The timed segments come from the same file as the plain text, but are built
                // separately.
                segments_ = SubtitleBuilder::segments(vtt);
                usedSubtitles_ = true;
                Q_EMIT changed();
                // The duration is 0 because the subtitle step reads none.
                finish(run, text, 0);
                return;
            }
        }
    }
    downloadAudio(run);
}

void LinkTranscriber::downloadAudio(Run* run) {
    setStage(LinkStage::downloading(0));
    run->runner.run(
        run->ytDlp, Downloader::audioArguments(run->qjs, run->link), run->path(),
        [this, run](const QString& line) {
            if (!current(run)) return;
            if (line.startsWith(QLatin1StringView("PROGRESS "))) {
                // Nine characters for "PROGRESS ", as for "DURATION " below. A line that repeats
                // the same fraction raises no signal.
                setStage(LinkStage::downloading(Downloader::progressFraction(QStringView(line).mid(9))));
            } else if (line.startsWith(QLatin1StringView("TITLE "))) {
                title_ = line.mid(6);
                Q_EMIT changed();
            } else if (line.startsWith(QLatin1StringView("DURATION "))) {
                run->duration = Downloader::durationSeconds(QStringView(line).mid(9));
            } else if (line.startsWith(QLatin1StringView("FILE "))) {
                run->file = line.mid(5);
            }
        },
        [this, run](std::expected<ToolExit, QString> exit) {
            if (!current(run)) return sweep();
            if (!exit) return fail(run, exit.error());
            audioDone(run, exit->errorOutput, exit->status == 0);
        });
}

void LinkTranscriber::audioDone(Run* run, const QString& errorOutput, bool ok) {
    // An exit status of 0 is not enough: without a FILE line there is nothing to recognise.
    if (!ok || run->file.isEmpty()) {
        const LinkError error = LinkError::from(errorOutput, run->version);
        if (error.kind == LinkError::Kind::needsUpdate) {
            // Never updated by us: the user installs a newer one, which the lookup then finds.
            Paster::log(QStringLiteral("links: yt-dlp %1 is behind the site; a newer one is needed").arg(run->ytDlp));
        }
        return fail(run, error.text);
    }
    // A relative name is taken from the work folder, but an absolute one stays as printed, hence
    // the check that follows.
    const QString file = QDir(run->path()).absoluteFilePath(run->file);
    if (!Downloader::liesInside(file, run->path())) {
        Paster::log(QStringLiteral("links: the downloader named a file outside its work folder"));
        return fail(run, nothingDownloaded());
    }
    // Checked before queueing, so a format that cannot be read does not take a turn at the gate.
    if (!Downloader::isReadableAudio(file)) {
        return fail(run, L(QStringLiteral("Этот сайт отдаёт звук в формате %@, который Voxtell пока не читает."),
                           QFileInfo(file).suffix()));
    }
    run->file = file;
    setStage({LinkStage::Kind::queued});
    // The run keeps the ticket: resetting it leaves the line or frees the turn.
    run->ticket = services_.gate->acquire(id_, [this, run] { recognise(run); });
}

void LinkTranscriber::recognise(Run* run) {
    if (!current(run)) {  // a granted ticket of a run cancelled meanwhile
        run->ticket.reset();
        return sweep();
    }
    setStage({LinkStage::Kind::transcribing});
    // Set before the call, so that a cancel during recognition keeps the run and its folder until
    // the result is in.
    run->recognising = true;
    QPointer<LinkTranscriber> self(this);
    // Progress is matched by number and not by address, so a late report never touches a Run that
    // may be freed.
    const quint64 number = run->number;
    services_
        .recognize(run->file, run->language,
                   [self, number](double fraction) {
                       if (!self || !self->run_ || self->run_->number != number) return;
                       self->progress_ = fraction;
                       Q_EMIT self->changed();
                   })
        .then(this, [this, run](Outcome<TimedTranscript> outcome) { recognised(run, std::move(outcome)); })
        .onCanceled(this, [this, run] {
            // A cancelled future is turned into an ordinary error. Otherwise `recognising` would
            // stay true, the ticket would stay taken and the run would never be swept.
            recognised(run, std::unexpected(RecognitionError{RecognitionError::Kind::cancelled, nothingDownloaded()}));
        });
}

void LinkTranscriber::recognised(Run* run, Outcome<TimedTranscript> outcome) {
    run->recognising = false;
    // Released before the check for a current run, because a cancelled run has to free its turn as
    // well.
    run->ticket.reset();  // the next file or link may go on at once
    if (!current(run)) return sweep();
    if (!outcome) return fail(run, outcome.error().localizedDescription());
    // Only the segments are moved out; the text is still read from the outcome below.
    segments_ = std::move(outcome->segments);
    Q_EMIT changed();
    finish(run, outcome->text, run->duration);
}

void LinkTranscriber::finish(Run* run, const QString& text, double duration) {
    const QString outcome = services_.library->applyDictionary(text);
    // Tested after the dictionary, so a text that its replacements leave blank counts as no speech
    // too.
    if (outcome.trimmed().isEmpty()) return fail(run, L(QStringLiteral("В видео не нашлось речи.")));
    result_ = outcome;
    Transcript entry;
    entry.text = outcome;
    entry.duration = duration;
    entry.source = Transcript::Source::link;
    entry.title = title_;
    services_.library->insertTranscript(std::move(entry));
    setStage({LinkStage::Kind::done});
    Q_EMIT changed();
    // Last, since the run ends here; its memory goes later, from the event loop.
    retire(std::move(run_));
}

void LinkTranscriber::fail(Run* run, const QString& message) {
    // A run that was cancelled or replaced must not overwrite the stage of the job.
    if (!current(run)) return;
    Paster::log(QStringLiteral("links: a link failed (%1)").arg(Paster::redact(message)));
    setStage(LinkStage::failed(message));
    retire(std::move(run_));
}

void LinkTranscriber::retire(std::unique_ptr<Run> run) {
    if (!run) return;
    retired_.push_back(std::move(run));
    sweep();
}

// Frees the ended runs that are no longer winding. One that still is stays until its own last
// callback finds it is not current and calls this again.
void LinkTranscriber::sweep() {
    // Later, from the event loop: this runs inside the callbacks of the runs' own runners.
    QMetaObject::invokeMethod(
        this, [this] { std::erase_if(retired_, [](const std::unique_ptr<Run>& run) { return !run->winding(); }); },
        Qt::QueuedConnection);
}

}  // namespace voxtell
