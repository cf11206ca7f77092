#include "KeptDictations.h"

#include "DictationAudio.h"
#include "TextProcessor.h"
#include "core/DiagnosticsLog.h"
#include "core/Pref.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "core/WavFile.h"
#include "recognition/RecognitionSeams.h"

#include <QDateTime>
#include <QFileInfo>
#include <QtConcurrentRun>

#include <algorithm>

namespace voxtell {

namespace {

// What a kept entry says once its recording is gone.
QString recordingGone() { return L(QStringLiteral("запись удалена до распознавания")); }

}  // namespace

KeptDictations::KeptDictations(Parts parts, QObject* parent) : QObject(parent), p_(parts) {}

void KeptDictations::start() {
    started_ = true;
    if (p_.library.isHistoryLoaded())
        markLost();
    else
        connect(&p_.library, &Library::historyLoaded, this, &KeptDictations::markLost, Qt::SingleShotConnection);
}

std::optional<QString> KeptDictations::keep(std::span<const float> samples, double duration, bool note,
                                            const QString& savedAudio) {
    QString path = savedAudio;
    // Saved under "Сохранять аудиозаписи": the recording stays once it has served.
    const bool saved = !path.isEmpty() && QFileInfo::exists(path);
    if (!saved) {
        const QString folder = p_.library.audioFolder();
        Storage::makeFolder(folder);
        path = DictationAudio::freshPath(folder, DictationAudio::stamp(QDateTime::currentDateTime()));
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
    // Not before the start: a self-test's recogniser gets ready without one.
    if (started_ && !busy_ && p_.recognizer.anyReady()) recognizeNext();
}

// A kept recording that is gone (removed outside the program) leaves its entry saying so, not
// waiting for a model for nothing. Looked for once the history is in.
void KeptDictations::markLost() {
    QList<QUuid> lost;
    for (const Transcript& t : p_.library.history())
        if (const auto file = p_.library.keptRecording(t); file && !QFileInfo::exists(*file)) lost << t.id;
    for (const QUuid& id : lost) {
        Paster::log(QStringLiteral("kept recording is gone: ") + id.toString(QUuid::WithoutBraces));
        p_.library.changeTranscript(id, [](Transcript& t) {
            t.pendingAudio.reset();
            t.recognitionFailure = recordingGone();
        });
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
            recognizeNext();
        }, Qt::SingleShotConnection);
        return;
    }
    const QList<Transcript>& history = p_.library.history();
    const auto kept = std::find_if(history.crbegin(), history.crend(), [this](const Transcript& t) {
        return t.waitsForModel() || (t.pendingAudio && tried_.value(t.id) != round_);
    });
    busy_ = kept != history.crend() && p_.recognizer.anyReady();
    if (!busy_) return;
    const QUuid id = kept->id;
    tried_.insert(id, round_);
    const QString path = *p_.library.keptRecording(*kept);
    // The entry says why, and the queue goes on.
    const auto fail = [this, id](const QString& why, bool fileGone) {
        p_.library.changeTranscript(id, [why, fileGone](Transcript& t) {
            t.recognitionFailure = why;
            if (fileGone) t.pendingAudio.reset();
        });
        recognizeNext();
    };
    QtConcurrent::run([path] {
        return std::pair(QFileInfo::exists(path), WavFile::read(path));
    }).then(this, [this, id, fail](std::pair<bool, std::expected<std::vector<float>, QString>> read) {
        auto& [exists, samples] = read;
        if (!samples) {
            Paster::log(QStringLiteral("kept recording unreadable: ") + samples.error());
            if (!exists) return fail(recordingGone(), true);
            return fail(L(QStringLiteral("запись не читается (%@)"), samples.error()), false);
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
                    return fail(why.isEmpty() ? L(QStringLiteral("распознавание не удалось")) : why, false);
                }
                const QString text = TextProcessor::process(*result, std::nullopt, p_.library, p_.prefs).text;
                // Nothing heard, as a dictation made now is told: the recording stays to be heard.
                if (text.isEmpty()) {
                    Paster::log(QStringLiteral("kept recording: nothing heard"));
                    return fail(L(QStringLiteral("не расслышал ни слова")), false);
                }
                p_.library.changeTranscript(id, [text](Transcript& t) {
                    t.text = text;
                    t.pendingAudio.reset();
                    t.recognitionFailure.reset();
                });
                tried_.remove(id);
                Paster::log(QStringLiteral("kept recording recognised: ") + Paster::redact(text));
                recognizeNext();
            });
    });
}

}  // namespace voxtell
