#include "KeptDictations.h"

#include "DictationAudio.h"
#include "TextProcessor.h"
#include "core/DiagnosticsLog.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "core/Pref.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "core/WavFile.h"
#include "recognition/RecognitionSeams.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QtConcurrentRun>

#include <algorithm>

namespace voxtell {

namespace {

using State = Transcript::RecordingState;

}  // namespace

KeptDictations::KeptDictations(Parts parts, QObject* parent) : QObject(parent), p_(parts) {
    // A recording copied back is looked for once the folder has been still for a moment.
    connect(&folderWatch_, &FolderWatch::changed, this, [this] {
        if (folderSettle_) p_.clock.cancel(*folderSettle_);
        folderSettle_ = p_.clock.after(kFolderSettle, [this] {
            folderSettle_.reset();
            Paster::log(QStringLiteral("kept recordings: the Audio folder changed, looked at again"));
            look();
        });
    });
}

KeptDictations::~KeptDictations() {
    if (folderLook_) p_.clock.cancel(*folderLook_);
    if (folderSettle_) p_.clock.cancel(*folderSettle_);
}

void KeptDictations::start() {
    started_ = true;
    if (p_.library.isHistoryLoaded())
        look();
    else
        connect(&p_.library, &Library::historyLoaded, this, &KeptDictations::look, Qt::SingleShotConnection);
}

std::optional<QString> KeptDictations::keep(std::span<const float> samples, double duration, bool note,
                                            const QString& savedAudio) {
    QString path = savedAudio;
    // Saved under "Сохранять аудиозаписи": the recording stays once it has served.
    const bool saved = !path.isEmpty() && QFileInfo::exists(path);
    if (!saved) {
        const QString folder = p_.library.audioFolder();
        Storage::makeFolder(folder);
        path = DictationAudio::freshPath(folder,
                                         Storage::kKeptPrefix + DictationAudio::stamp(QDateTime::currentDateTime()));
        DictationAudio::saveWAV(samples, path);
    }
    if (!QFileInfo::exists(path)) {
        Paster::log(QStringLiteral("no speech model, and the recording could not be kept"));
        return std::nullopt;
    }
    Transcript entry;
    entry.duration = duration;
    entry.source = note ? Transcript::Source::note : Transcript::Source::dictation;
    entry.pendingAudio = QFileInfo(path).fileName();
    entry.audioSaved = saved;
    p_.library.insertTranscript(entry);
    Paster::log(QStringLiteral("no speech model: kept ") + *entry.pendingAudio + QStringLiteral(" for later"));
    return entry.pendingAudio;
}

void KeptDictations::speechModelChanged() {
    // A model that becomes ready (another one, or the one that was not) begins a round in which
    // every recording that failed is tried once more.
    const std::array<bool, 3> ready{p_.recognizer.anyReady(), p_.recognizer.status().isReady(),
                                    p_.russian && p_.russian->status().isReady()};
    for (size_t i = 0; i < ready.size(); ++i)
        if (ready[i] && !modelsReady_[i]) {
            ++round_;
            break;
        }
    modelsReady_ = ready;
    take();
}

void KeptDictations::take() {
    // Not before the start: a self-test's recogniser gets ready without one. Not while the folder
    // is away: it is looked at again on its own.
    if (started_ && !busy_ && !folderAway_ && p_.recognizer.anyReady()) recognizeNext();
}

void KeptDictations::look() {
    if (Storage::reach(p_.library.audioFolder()) == Storage::Reach::unreachable) return folderUnreachable();
    if (folderAway_) {
        folderAway_ = false;
        Paster::log(QStringLiteral("kept recordings: the Audio folder is back"));
        setProblem({});
    }
    findRecordings();
    takeUpUnnamed();
    take();
}

void KeptDictations::folderUnreachable() {
    const QString folder = p_.library.audioFolder();
    const QFileInfo info(folder);
    const QString where = info.isSymLink() ? info.symLinkTarget() : folder;
    const QList<Transcript>& history = p_.library.history();
    const bool waiting =
        std::any_of(history.cbegin(), history.cend(), [](const Transcript& t) { return t.pendingAudio.has_value(); });
    // Their entries say what they wait on: not a model.
    QList<QUuid> away;
    for (const Transcript& t : history)
        if (t.pendingAudio) away << t.id;
    for (const QUuid& id : away) p_.library.setRecordingState(id, State::folderAway);
    if (!std::exchange(folderAway_, true))
        Paster::log(QStringLiteral("kept recordings: the Audio folder cannot be reached (%1); nothing is tried, "
                                   "looked at again in %2 s")
                        .arg(where)
                        .arg(kFolderLook.count()));
    setProblem(waiting ? L(QStringLiteral("Папка аудиозаписей недоступна: %@. Записи диктовок, которые ждут "
                                          "распознавания, распознаются, когда она появится."),
                           where)
                       : QString());
    if (folderLook_) return;
    folderLook_ = p_.clock.after(kFolderLook, [this] {
        folderLook_.reset();
        look();
    });
}

void KeptDictations::setProblem(const QString& text) {
    if (text == problem_) return;
    problem_ = text;
    Q_EMIT problemChanged();
}

// A kept recording that is not there (removed outside the program, or on a disk not mounted
// yet: its folder can be looked into, and it is not in it) leaves its entry saying so, naming it
// still, so that it is recognised should it come back. One found again waits as before, and so
// do those that waited on a folder that could not be reached. While some are not found, the
// folder is watched.
void KeptDictations::findRecordings() {
    QList<std::pair<QUuid, bool>> found;
    bool anyMissing = false;
    for (const Transcript& t : p_.library.history()) {
        const auto file = p_.library.keptRecording(t);
        if (!file) continue;
        const bool missing = Storage::reachFile(*file) == Storage::Reach::absent;
        anyMissing = anyMissing || missing;
        found << std::pair(t.id, missing);
    }
    for (const auto& [id, missing] : found) markMissing(id, missing);
    folderWatch_.watch(anyMissing ? p_.library.audioFolder() : QString());
}

void KeptDictations::markMissing(const QUuid& id, bool missing) {
    if (!p_.library.setRecordingState(id, missing ? State::notFound : State::kept)) return;
    for (const Transcript& t : p_.library.history())
        if (t.id == id)
            Paster::log(QStringLiteral("kept recording %1: %2")
                            .arg(missing ? QStringLiteral("not found") : QStringLiteral("found"), *t.pendingAudio));
}

// A recording kept as its dictation ended, whose entry never reached the history (the program
// was killed first, or the history could not be written before it quit), waits like the others.
// Only the names of kept recordings are taken: a recording "Сохранять аудиозаписи" saved is the
// user's, with or without an entry. Nor is one the library still holds: one whose text an entry
// holds already, or one whose entry the user deleted, both still to be removed (their removal
// failed or found them not there, now or in an earlier session).
void KeptDictations::takeUpUnnamed() {
    const QString folder = p_.library.audioFolder();
    if (Storage::reach(folder) != Storage::Reach::there) return;
    QSet<QString> named;
    for (const Transcript& t : p_.library.history())
        for (const std::optional<QString>& name : {t.pendingAudio, t.recognizedAudio})
            if (name) named.insert(*name);
    // Oldest first: each goes in front, so the newest ends first, as the history holds them.
    const QStringList names =
        QDir(folder).entryList({Storage::kKeptPrefix + QStringLiteral("*.wav")}, QDir::Files | QDir::NoSymLinks,
                               QDir::Name);
    for (const QString& name : names) {
        if (named.contains(name) || p_.library.holdsRecording(name) ||
            Storage::recordingKind(name) != Storage::Recording::kept)
            continue;
        Transcript entry;
        entry.date = Storage::recordingTime(name).toUTC();
        const auto format = WavFile::probe(folder + QLatin1Char('/') + name);
        entry.duration = format ? format->durationSeconds() : 0.0;
        entry.pendingAudio = name;
        p_.library.insertTranscript(entry);
        Paster::log(QStringLiteral("kept recording that no entry named taken up: ") + name);
    }
}

// One kept recording at a time, the oldest first; the next once it is done. One that waits is
// taken whenever a model is ready; one whose recognition failed, once a round (a round begins at
// the start and whenever a model becomes ready). A model that is not ready after all leaves the
// rest for the next change. A recording that fails for another reason is marked with it, keeps
// its file, and is passed by until the next round. The history, once it holds the text in its
// file, lets the recording go (`Library::keptRecording`).
void KeptDictations::recognizeNext() {
    // A recording kept in an earlier session is in the history still being read: look once it is in.
    if (!p_.library.isHistoryLoaded()) {
        busy_ = true;
        connect(&p_.library, &Library::historyLoaded, this, [this] {
            busy_ = false;
            take();
        }, Qt::SingleShotConnection);
        return;
    }
    const QList<Transcript>& history = p_.library.history();
    // One not found is tried once a round as a failed one is: it may have come back unseen.
    const auto kept = std::find_if(history.crbegin(), history.crend(), [this](const Transcript& t) {
        return (t.waitsForModel() && t.recordingState == State::kept) ||
               (t.pendingAudio && tried_.value(t.id) != round_);
    });
    busy_ = kept != history.crend() && p_.recognizer.anyReady();
    if (!busy_) return;
    const QUuid id = kept->id;
    tried_.insert(id, round_);
    const QString path = *p_.library.keptRecording(*kept);
    // The entry says why, keeping its recording, and the queue goes on.
    const auto fail = [this, id](const QString& why) {
        p_.library.changeTranscript(id, [why](Transcript& t) { t.recognitionFailure = why; });
        recognizeNext();
    };
    QtConcurrent::run([path] {
        auto samples = WavFile::read(path);
        const Storage::Reach reach = samples ? Storage::Reach::there : Storage::reachFile(path);
        return std::pair(reach, std::move(samples));
    }).then(this, [this, id, fail](std::pair<Storage::Reach, std::expected<std::vector<float>, QString>> read) {
        auto& [reach, samples] = read;
        if (!samples) {
            Paster::log(QStringLiteral("kept recording unreadable: ") + samples.error());
            switch (reach) {
            case Storage::Reach::unreachable:
                // Not tried: it is taken once the folder is back.
                tried_.remove(id);
                busy_ = false;
                return folderUnreachable();
            case Storage::Reach::absent:
                markMissing(id, true);
                folderWatch_.watch(p_.library.audioFolder());
                return recognizeNext();
            case Storage::Reach::there: break;
            }
            return fail(L(QStringLiteral("запись не читается (%@)"), samples.error()));
        }
        std::optional<QString> language;
        const QString stored = p_.prefs.stringValue(QStringLiteral("language"), QStringLiteral("ru"));
        if (const auto lang = Enum<RecognitionLanguage>::fromRaw(stored);
            lang && *lang != RecognitionLanguage::automatic)
            language = stored;
        p_.recognizer.transcribe(std::move(*samples), language, std::nullopt, false)
            .then(this, [this, id, fail](Outcome<QString> result) {
                if (!result) {
                    Paster::log(QStringLiteral("kept recording not recognised: ") + result.error().logText());
                    // No model after all, or the work was called off: the recording waits on.
                    const auto kind = result.error().kind;
                    if (kind == RecognitionError::Kind::notReady || kind == RecognitionError::Kind::cancelled) {
                        busy_ = false;
                        return;
                    }
                    const QString why = result.error().localizedDescription();
                    return fail(why.isEmpty() ? L(QStringLiteral("распознавание не удалось")) : why);
                }
                const QString text = TextProcessor::process(*result, std::nullopt, p_.library, p_.prefs).text;
                // Nothing heard, as a dictation made now is told: the recording stays to be heard.
                if (text.isEmpty()) {
                    Paster::log(QStringLiteral("kept recording: nothing heard"));
                    return fail(L(QStringLiteral("не расслышал ни слова")));
                }
                // The retention counts its age from now: the user has only now seen its text.
                const QDateTime now = QDateTime::currentDateTimeUtc();
                p_.library.changeTranscript(id, [text, now](Transcript& t) {
                    t.text = text;
                    // Named until the library has removed it, which the file holding the text allows.
                    if (!t.audioSaved) t.recognizedAudio = t.pendingAudio;
                    t.pendingAudio.reset();
                    t.recognitionFailure.reset();
                    t.recognizedAt = now;
                });
                tried_.remove(id);
                Paster::log(QStringLiteral("kept recording recognised: ") + Paster::redact(text));
                recognizeNext();
            });
    });
}

}  // namespace voxtell
