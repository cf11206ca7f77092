/*
 * Keeps the list of recorded and imported meetings, writes it to meetings.json on each change, and
 * takes a meeting from recording through transcription to an optional summary. Long steps answer
 * through futures whose continuations run on the store, so after each wait the meeting is looked
 * up again by id: it may have been deleted. Recording state moves as one group (recorder, id, two
 * start times), and a switching flag turns away a start or stop while another is under way. A
 * meeting's status in the saved list drives recovery: whatever is still recording or transcribing
 * when the store is made is transcribed again from its folder.
 */
#include "MeetingStore.h"

#include "MeetingMerge.h"
#include "MeetingRecorder.h"
#include "MeetingWav.h"
#include "ai/AIService.h"
#include "core/DiagnosticsLog.h"
#include "core/Formatters.h"
#include "core/Localizer.h"
#include "core/Pref.h"
#include "core/Preferences.h"
#include "core/Storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QPromise>
#include <QSignalBlocker>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxtell {

using namespace Qt::StringLiterals;

namespace {

// For calls that find nothing to do: the caller can wait or chain on the result just as if work
// had been started.
QFuture<void> finished() { return QtFuture::makeReadyVoidFuture(); }

// Removes `folder` and what it holds without following a link: a link in its place, or in
// it, is removed itself and what it points to is left alone.
void removeTree(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    // Nothing there is not an error: deleting a meeting while it records removes its folder twice,
    // once at once and once after the recorder has stopped.
    if (::lstat(path.constData(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    // QDir removes the links it meets, not their targets.
    QDir(folder).removeRecursively();
}

// In seconds from the moment the recording counts as started. Negative when a track's first sample
// was captured before that moment.
struct Offsets {
    double mic = 0, sys = 0;
};

// The stored [micOffset, sysOffset]: first and last of a list of numbers, else both 0.
Offsets readOffsets(const Preferences& prefs, const QString& key) {
    const std::optional<QJsonValue> value = prefs.value(key);
    if (!value || !value->isArray()) return {};
    const QJsonArray list = value->toArray();
    // One entry that is not a number discards the whole list, so a damaged value never shifts one
    // track against the other. A list of one number, such as [0.2], gives 0.2 for both.
    for (const QJsonValue& v : list)
        if (!v.isDouble()) return {};
    if (list.isEmpty()) return {};
    return {list.first().toDouble(), list.last().toDouble()};
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A track as the transcription finds it: repaired, and whether it holds audio.
struct Track {
    bool present = false;
    bool audio = false;
    double seconds = 0;
};

// Repair comes before the check for audio. A repaired file gives its length from its frames:
// 480000 frames at 16 kHz are 30 s. When repair fails the length stays 0, but the file still
// counts as present if it exists. Runs off the main thread, so it touches nothing of the store.
Track inspect(const QString& path) {
    Track track;
    if (const auto frames = MeetingWav::repair(path))
        track.seconds = double(*frames) / MeetingWav::kSampleRate;
    else if (QFileInfo::exists(path))
        Paster::log(u"meeting: %1 left as it is (%2)"_s.arg(QFileInfo(path).fileName(), frames.error()));
    track.present = QFileInfo::exists(path);
    track.audio = MeetingMerge::hasAudio(path);
    return track;
}

}  // namespace

// One transcription or import under way.
struct MeetingStore::Run {
    // Held by shared pointer in the callbacks of its steps, so it lives exactly as long as one of
    // them may still run.
    QUuid id;
    QPromise<void> promise;
    QMetaObject::Connection waiting;  // for the speech model
    std::optional<QString> language;
    Offsets offsets;
    Track mic, system;
    // `mine` comes from the microphone; `theirs` from the system track, or from the whole file of
    // an import.
    std::vector<TimedSegment> mine, theirs;

    // Reached without an ending when the callbacks were dropped, for instance because the store
    // went away. A QPromise destroyed unfinished cancels its future, and a plain then() on it
    // would not run, so it is finished here.
    ~Run() {
        QObject::disconnect(waiting);
        if (promise.future().isStarted() && !promise.future().isFinished()) promise.finish();
    }
};

MeetingStore::MeetingStore(MeetingStoreParts parts, QObject* parent)
    : QObject(parent), p_(std::move(parts)), dataFolder_(p_.dataFolder) {
    if (dataFolder_.isEmpty()) dataFolder_ = Storage::dataFolder();
    if (!p_.now) p_.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!p_.clock) p_.clock = [] { return Clock::now(); };
    retry_.setInterval(kRetryInterval);
    connect(&retry_, &QTimer::timeout, this, [this] { save(false); });

    MeetingsFile::Loaded loaded = MeetingsFile::load(dataFolder_ + u"/meetings.json"_s);
    lastError_ = loaded.error;
    // Set before setMeetings, which saves at once: the save must already know that the unread file
    // may not be overwritten.
    neverWrite_ = loaded.keptInPlace;
    setMeetings(std::move(loaded.meetings));

    // What a quit or crash left unfinished is transcribed again, once the store is made.
    for (const Meeting& m : QList<Meeting>(meetings_)) {
        if (m.status != Meeting::Status::recording && m.status != Meeting::Status::transcribing) continue;
        Meeting resumed = m;
        resumed.status = Meeting::Status::transcribing;
        // Replaces `meetings_`, which is why the loop walks a copy.
        update(resumed);
        // Waits for the event loop, so the caller can connect to the store first. A meeting
        // removed before then is caught by the lookup at the start of the transcription.
        QTimer::singleShot(0, this, [this, id = m.id] { transcribe(id); });
    }
    loading_ = false;
}

MeetingStore::~MeetingStore() {
    // First, while the store is still whole: it waits for the recorder and stores the track
    // offsets, which the next start needs to align the tracks.
    closeFiles();
    retry_.stop();
    const QSignalBlocker quiet(this);  // those who follow it may be going too
    if (unsaved_ && !saveNow())
        Paster::log(u"meetings: could not write meetings.json at quit (%1); its latest changes are lost"_s.arg(
            unsaved_->systemReason));
}

// Changes are saved as they are made, so there is something to write only after a failed attempt.
// Returns whether no failed write is outstanding.
bool MeetingStore::saveNow() {
    if (unsaved_) save(false);
    return !unsaved_;
}

// ---- Published state ----

void MeetingStore::setMeetings(QList<Meeting> meetings) {
    // The one place where the list is replaced. Followers hear of the new list before it is
    // written, so a slow or failing disk does not hold back what they show.
    meetings_ = std::move(meetings);
    Q_EMIT meetingsChanged();
    save();
}

// Gives a copy; a change to it counts only once it is handed to update().
std::optional<Meeting> MeetingStore::meeting(const QUuid& id) const {
    for (const Meeting& m : meetings_)
        if (m.id == id) return m;
    return std::nullopt;
}

// Replaces the whole entry, so callers fetch a fresh copy right before changing it; an old copy
// would undo edits made since. A meeting no longer listed is not added again, so a late result
// cannot bring back a deleted one.
bool MeetingStore::update(const Meeting& meeting) {
    QList<Meeting> list = meetings_;
    for (Meeting& m : list)
        if (m.id == meeting.id) {
            m = meeting;
            setMeetings(std::move(list));
            return true;
        }
    return false;
}

// `fresh` tells whether a failure is announced through `writeFailed`; the retry timer and
// saveNow() pass false, so the same trouble is not reported at every attempt.
void MeetingStore::save(bool fresh) {
    const QString path = dataFolder_ + u"/meetings.json"_s;
    if (neverWrite_) {
        // The unread file is still in place: writing the list would destroy it.
        Paster::log(u"meetings: not saved, meetings.json could not be read nor moved aside"_s);
        return;
    }
    QString error;
    std::optional<FailedWrite> failure;
    if (!MeetingsFile::save(meetings_, path, &error)) {
        failure = FailedWrite{path, Storage::whyNotWritten(path, MeetingsFile::encode(meetings_).size()), error};
        // Logged once until the reason changes or the list is written: the notes of a meeting
        // reach the file while they are typed.
        if (unsaved_ != failure)
            Paster::log(u"meetings: not saved (%1); the list is kept in memory"_s.arg(error));
    } else if (unsaved_) {
        Paster::log(u"meetings: meetings.json written again"_s);
    }
    // While the store is made, the list is what the file holds, or what the next start makes of
    // it again: nothing is only in memory yet.
    if (loading_) return;
    if (failure && fresh) Q_EMIT writeFailed(*failure);
    // Same state as before, whether still written or still failing for the same reason: no signal,
    // and the timer stays as it is.
    if (unsaved_ == failure) return;
    unsaved_ = failure;
    // The timer runs only while a failed write is outstanding. A failure whose reason changes does
    // not restart it, or the next attempt would be put off.
    if (unsaved_ && !retry_.isActive())
        retry_.start();
    else if (!unsaved_)
        retry_.stop();
    Q_EMIT unsavedChanged();
}

void MeetingStore::setLastError(const QString& text) {
    if (lastError_ == text) return;
    lastError_ = text;
    Q_EMIT lastErrorChanged();
}

// No value takes the meeting's progress away; −1 stands for a loading model, otherwise it is the
// share done. Signals only on a real change, since the recogniser may report the same value
// repeatedly.
void MeetingStore::setProgress(const QUuid& id, std::optional<double> value) {
    if (value) {
        if (progress_.value(id, -2) == *value && progress_.contains(id)) return;
        progress_.insert(id, *value);
    } else if (!progress_.remove(id)) {
        return;
    }
    Q_EMIT progressChanged();
}

// On from the request until the recorder has answered. start() and stop() do nothing meanwhile, so
// the two never overlap.
void MeetingStore::setSwitching(bool on) {
    switching_ = on;
    Q_EMIT recordingChanged();
}

QDateTime MeetingStore::now() const { return p_.now(); }

QString MeetingStore::folder(const QUuid& id) const { return dataFolder_ + u"/Meetings/"_s + Storage::formatUuid(id); }
QString MeetingStore::micPath(const QUuid& id) const { return folder(id) + u"/mic.wav"_s; }
QString MeetingStore::systemPath(const QUuid& id) const { return folder(id) + u"/system.wav"_s; }
QString MeetingStore::offsetsKey(const QUuid& id) { return u"meetingOffsets-"_s + Storage::formatUuid(id); }

QString MeetingStore::title(const QString& app, const QDateTime& at) const {
    return app + u" · "_s + Format::dateAndTime(at, Format::DateStyle::medium);
}

// ---- Recording ----

QFuture<bool> MeetingStore::systemAudioAvailable() {
    // Without a check supplied, system audio counts as available and the recorder's own start
    // decides.
    return p_.systemAudioAvailable ? p_.systemAudioAvailable() : QtFuture::makeReadyValueFuture(true);
}

// Asks for system audio, makes the recorder, and lists the meeting only once the recorder has
// answered that it runs. A failed start therefore leaves no entry behind, only an error text.
QFuture<void> MeetingStore::start(const QString& app) {
    if (isRecording() || switching_) return finished();
    setSwitching(true);
    // Shared because several callbacks may have to finish it: no system audio, a failed start, a
    // successful one, or a cancelled answer.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> result = promise->future();
    systemAudioAvailable().then(this, [this, app, promise](bool available) {
        if (!available) {
            // No meeting, no folder, no sound: the user is told what is missing.
            setLastError(describe(MeetingError::noPermission));
            setSwitching(false);
            promise->finish();
            return;
        }
        const QDateTime at = now();
        Meeting meeting = Meeting::make(at, title(app, at), app, Meeting::Status::recording);
        const QUuid id = meeting.id;
        // Made before the recorder starts, which opens both track files inside it.
        Storage::makeFolder(folder(id));
        // Kept apart from `recorder_` until it answers, so that `recorder_` always stands for a
        // recording that really started.
        starting_ = std::shared_ptr<MeetingCapture>(p_.makeRecorder());
        MeetingCapture* recorder = starting_.get();
        // `onLevel` is a plain function, not a Qt connection that ends with its receiver, so it
        // checks for itself that the store still exists.
        QPointer<MeetingStore> self(this);
        recorder->onLevel = [self](float value) {
            if (!self) return;
            self->level_ = value;
            Q_EMIT self->levelChanged();
        };
        connect(recorder, &MeetingCapture::bothTracksStarted, this, [this, id] {
            // Does nothing when the signal comes before the start is answered: the id and
            // `recordingClock_` are not set yet. The check after the start makes up for it.
            if (recordingID_ == id && recorder_) saveOffsets(id, *recorder_, recordingClock_);
        });
        connect(recorder, &MeetingCapture::trackStopped, this, [this, id](const QString& message) {
            // The signal is queued and may arrive when this recording is already over; it must not
            // be blamed on the next one.
            if (recordingID_ != id) return;
            setLastError(message);
            Q_EMIT problem(message);
        });
        connect(recorder, &MeetingCapture::interrupted, this, [this, id](const QString& message) {
            if (recordingID_ != id) return;
            setLastError(message);
            Q_EMIT problem(message);
            // The ordinary stop, so what was recorded up to the interruption is transcribed. Does
            // nothing if a stop is already under way.
            stop();
        });
        recorder->start(micPath(id), systemPath(id))
            .then(this,
                  [this, promise, meeting](const std::expected<void, QString>& started) {
                      if (!started) {
                          release(std::move(starting_));
                          setLastError(L(u"Не удалось начать запись: %@"_s, LafterColon(started.error())));
                          // The recorder leaves its empty files behind after a failed start.
                          removeTree(folder(meeting.id));
                          setSwitching(false);
                          promise->finish();
                          return;
                      }
                      setLastError({});
                      recorder_ = std::move(starting_);
                      QList<Meeting> list = meetings_;
                      list.prepend(meeting);
                      // Listed before the offsets are saved, because saveOffsets() ignores a
                      // meeting it cannot find.
                      setMeetings(std::move(list));
                      recordingID_ = meeting.id;
                      // Two clocks on purpose: the date clock gives the meeting's duration, the
                      // steady clock is the one the tracks' first samples are measured on.
                      recordingStarted_ = now();
                      recordingClock_ = p_.clock();
                      // Set directly instead of through setSwitching(), so that one signal goes
                      // out when all the recording fields agree.
                      switching_ = false;
                      Q_EMIT recordingChanged();
                      // Both tracks may have delivered before the start was answered.
                      if (recorder_->micStart() && recorder_->sysStart())
                          saveOffsets(meeting.id, *recorder_, recordingClock_);
                      if (p_.prefs.boolValue(u"soundsOn"_s, true) && p_.playCue)
                          p_.playCue(u"Tink"_s, p_.prefs.doubleValue(u"soundVolume"_s, 0.6));
                      promise->finish();
                  })
            .onCanceled([promise] { promise->finish(); });
    });
    return result;
}

// [micOffset, sysOffset]: each track's first sample less the moment the recording counts as
// started, 0 for a track that delivered nothing.
void MeetingStore::saveOffsets(const QUuid& id, MeetingCapture& recorder, Clock::time_point started) {
    // Called again at the stop or quit, when a late track has begun or its start time has been
    // refined; the last call wins. With the start at 10.00 s, a microphone first heard at 9.85 and
    // system audio at 10.05 give [-0.15, 0.05]. A deleted meeting gets no key, which nobody would
    // remove again.
    if (!meeting(id)) return;
    const auto offset = [started](std::optional<Clock::time_point> first) {
        return first ? seconds(*first - started) : 0.0;
    };
    p_.prefs.set(offsetsKey(id), QJsonArray{offset(recorder.micStart()), offset(recorder.sysStart())});
}

QFuture<void> MeetingStore::stop() {
    if (!recordingID_ || !recorder_ || switching_) return finished();
    setSwitching(true);
    return finishStop(*recordingID_, true);
}

// Expects `recorder_` to be set and switching to be on already; it turns switching off once the
// recorder has answered. `transcribeAfter` is false when the meeting is being deleted. The
// returned future finishes only after the transcription has ended too.
QFuture<void> MeetingStore::finishStop(const QUuid& id, bool transcribeAfter) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> result = promise->future();
    recorder_->stop().then(this, [this, id, transcribeAfter, promise] {
        // Played after the recorder has closed its files, so this cue cannot end up in the
        // recording.
        if (p_.prefs.boolValue(u"soundsOn"_s, true) && p_.playCue)
            p_.playCue(u"Pop"_s, p_.prefs.doubleValue(u"soundVolume"_s, 0.6));
        const double duration = recordingStarted_ ? double(recordingStarted_->msecsTo(now())) / 1000.0 : 0.0;
        const std::shared_ptr<MeetingCapture> recorder = std::move(recorder_);
        // The local pointer is still needed for the offsets below. The queued copy outlives it, so
        // the recorder is destroyed from the event loop and not here.
        release(recorder);
        // Copied before the signal goes out, as a listener may ask for the next recording, which
        // sets this clock anew.
        const Clock::time_point started = recordingClock_;
        recordingID_.reset();
        recordingStarted_.reset();
        switching_ = false;
        Q_EMIT recordingChanged();
        std::optional<Meeting> m = meeting(id);
        if (!m || !transcribeAfter) {
            // Deleted meanwhile: nothing of it is kept.
            removeTree(folder(id));
            promise->finish();
            return;
        }
        // The date clock can be set back during a call. A negative length becomes 0, which the
        // transcription then replaces with the length of the tracks.
        m->duration = std::max(duration, 0.0);
        m->status = Meeting::Status::transcribing;
        update(*m);
        // Before transcribe(), which reads the offsets back from the preferences.
        saveOffsets(id, *recorder, started);
        transcribe(id).then(this, [promise] { promise->finish(); });
    });
    return result;
}

// A recorder is let go from the event loop, never inside the answer of one of its own futures.
void MeetingStore::release(std::shared_ptr<MeetingCapture> recorder) {
    // The lambda does nothing but hold the reference; the recorder goes when the event loop has
    // run and dropped it.
    QMetaObject::invokeMethod(
        this, [recorder = std::move(recorder)] {}, Qt::QueuedConnection);
}

void MeetingStore::blankCue(double seconds) {
    if (recorder_) recorder_->blankCue(seconds);
}

// Leaves the meeting's status at `recording` in the list: that is what makes the next start
// transcribe it. Waits in place, since continuations need an event loop that may no longer run at
// quit.
void MeetingStore::closeFiles() {
    if (!recorder_) return;
    recorder_->stop().waitForFinished();
    if (recordingID_) saveOffsets(*recordingID_, *recorder_, recordingClock_);
    recorder_.reset();
    Paster::log(u"meeting: files closed at quit; transcribed at the next start"_s);
}

// ---- Meetings ----

void MeetingStore::remove(const QUuid& id) {
    const bool listed = meeting(id).has_value();
    // If a stop is already under way, its own answer finds the meeting gone and removes the
    // folder. Otherwise the recorder is stopped here, without transcribing.
    if (recordingID_ == id && recorder_ && !switching_) {
        switching_ = true;
        finishStop(id, false);
    }
    // The recorder may still have its files open. On POSIX systems it can go on writing to them
    // after their removal; finishStop() clears the folder again afterwards.
    if (listed) removeTree(folder(id));
    // The offsets live in the preferences, not in the folder, so they have to be removed
    // separately.
    p_.prefs.remove(offsetsKey(id));
    QList<Meeting> list = meetings_;
    list.removeIf([&id](const Meeting& m) { return m.id == id; });
    setMeetings(std::move(list));
}

// No value for automatic recognition, and also for a stored name that is not a known language.
std::optional<QString> MeetingStore::recognitionLanguage() const {
    const QString raw = p_.prefs.stringValue(u"language"_s, u"ru"_s);
    const std::optional<RecognitionLanguage> language = Enum<RecognitionLanguage>::fromRaw(raw);
    if (!language || *language == RecognitionLanguage::automatic) return std::nullopt;
    return raw;
}

void MeetingStore::startDetection() {
    if (detectionStarted_) return;
    detectionStarted_ = true;
    if (p_.startCallDetection) p_.startCallDetection();
}

bool MeetingStore::canSummarize() const { return p_.ai.usable(AITask::summaries); }

QFuture<void> MeetingStore::transcribe(const QUuid& id) { return runTranscription(id, std::nullopt, true); }

// Only a failed meeting, so a finished transcript is not overwritten. The status changes before
// the run starts: a second call is refused, and a quit in the middle is picked up at the next
// start.
QFuture<void> MeetingStore::transcribeAgain(const QUuid& id) {
    std::optional<Meeting> m = meeting(id);
    if (!m || m->status != Meeting::Status::failed) return finished();
    m->status = Meeting::Status::transcribing;
    m->error.reset();
    update(*m);
    return runTranscription(id, std::nullopt, true);
}

// Built from the end backwards: the lambdas for the outcome come first, then one side, both
// tracks, and the choice between import and recording, which runs last in the text but first in
// time. `source` is the file of a fresh import; without it the meeting's folder decides.
QFuture<void> MeetingStore::runTranscription(const QUuid& id, std::optional<QString> source, bool waitForModel) {
    auto run = std::make_shared<Run>();
    run->id = id;
    run->promise.start();
    QFuture<void> result = run->promise.future();
    if (!meeting(id)) {
        run->promise.finish();
        return result;
    }

    // The end: the meeting failed, or its transcript (and summary) is stored.
    const auto fail = [this, run](const QString& message) {
        setProgress(run->id, std::nullopt);
        if (std::optional<Meeting> m = meeting(run->id)) {
            m->status = Meeting::Status::failed;
            m->error = message;
            update(*m);
        }
        run->promise.finish();
    };
    const auto store = [this, run](double trackSeconds) {
        const QList<MeetingLine> lines =
            MeetingMerge::merge(run->mine, run->theirs, run->offsets.mic, run->offsets.sys);
        if (std::optional<Meeting> m = meeting(run->id)) {
            m->lines = lines;
            // Stored as done before the summary begins, so a quit or an error during the summary
            // does not cost the transcript.
            m->status = Meeting::Status::done;
            m->error.reset();
            // Still 0 for an import, or for a recording cut short by a quit. Tracks with offsets
            // -0.1 and 0.2 and 60 s each give 60.2; an import passes 0 and takes the end of its
            // last line.
            if (m->duration == 0)
                m->duration = trackSeconds > 0 ? trackSeconds : lines.isEmpty() ? 0 : lines.last().end;
            update(*m);
        }
        const bool summary = p_.prefs.boolValue(u"meetingAutoSummary"_s, true) && canSummarize() && !lines.isEmpty();
        if (!summary) {
            setProgress(run->id, std::nullopt);
            run->promise.finish();
            return;
        }
        summarize(run->id).then(this, [this, run] {
            setProgress(run->id, std::nullopt);
            run->promise.finish();
        });
    };
    // One side: `share` maps its progress into the meeting's bar.
    const auto recognise = [this, run](const QString& path, std::function<double(double)> share,
                                       std::function<void(Outcome<TimedTranscript>)> then) {
        QPointer<MeetingStore> self(this);
        const QUuid id = run->id;
        p_.recognizer
            .transcribeFileTimed(path, run->language,
                                 [self, id, share](double x) {
                                     // A loading model bypasses `share`: for the second half of
                                     // the bar, −1 would come out as 0.5 − 0.5 = 0 and look like a
                                     // start from nothing.
                                     if (self) self->setProgress(id, x < 0 ? -1.0 : share(x));
                                 })
            .then(this, std::move(then));
    };

    const auto tracks = [this, run, fail, store, recognise] {
        const QString dir = folder(run->id);
        if (!QFileInfo(dir).isDir()) {
            fail(L(u"Записи этой встречи не найдены."_s));
            return;
        }
        run->offsets = readOffsets(p_.prefs, offsetsKey(run->id));
        run->language = recognitionLanguage();
        const QString mic = micPath(run->id), system = systemPath(run->id);
        // Repairing and scanning long files would block the main thread. The worker gets only the
        // two paths; the result comes back on the store's thread.
        QtConcurrent::run([mic, system] {
            return std::pair{inspect(mic), inspect(system)};
        }).then(this, [run, fail, store, recognise, mic, system](std::pair<Track, Track> found) {
            run->mic = found.first;
            run->system = found.second;
            // With two sides to recognise, each takes half of the bar: at 0.4 of its file the
            // microphone shows 0.2 and the system track 0.7. A single side uses the whole bar.
            const bool both = run->mic.audio && run->system.audio;
            // A resumed recording lasts as long as its longer track.
            const double longer = std::max(run->mic.present ? run->offsets.mic + run->mic.seconds : 0.0,
                                           run->system.present ? run->offsets.sys + run->system.seconds : 0.0);
            const auto systemSide = [run, fail, store, recognise, system, both, longer] {
                // Also the way out when both tracks are silent: the meeting is then done with no
                // lines, not failed.
                if (!run->system.audio) {
                    store(longer);
                    return;
                }
                recognise(
                    system, [both](double x) { return both ? 0.5 + x * 0.5 : x; },
                    [run, fail, store, longer](Outcome<TimedTranscript> out) {
                        if (!out) return fail(out.error().localizedDescription());
                        run->theirs = std::move(out->segments);
                        store(longer);
                    });
            };
            if (!run->mic.audio) {
                systemSide();
                return;
            }
            // The sides are recognised one after the other; the system side starts from this one's
            // answer.
            recognise(
                mic, [both](double x) { return both ? x * 0.5 : x; },
                [run, fail, systemSide](Outcome<TimedTranscript> out) {
                    // A failed microphone side leaves the other unrecognised.
                    if (!out) return fail(out.error().localizedDescription());
                    run->mine = std::move(out->segments);
                    systemSide();
                });
        });
    };

    const auto afterModel = [this, run, fail, store, recognise, tracks, source] {
        // The wait for the model can be long, and the meeting may have been deleted in it.
        if (!meeting(run->id)) {
            setProgress(run->id, std::nullopt);
            run->promise.finish();
            return;
        }
        // An import that a quit interrupted is done again from its source, which its folder names.
        std::optional<QString> file = source;
        QFile kept(folder(run->id) + u"/"_s + QLatin1StringView(kImportSourceFile));
        if (!file && kept.open(QIODevice::ReadOnly)) {
            file = QFile::decodeName(kept.readAll());
            if (!QFileInfo::exists(*file)) {
                fail(L(u"Файл для расшифровки больше не найден: %@"_s, *file));
                return;
            }
        }
        if (file) {
            run->language = recognitionLanguage();
            recognise(
                *file, [](double x) { return x; },
                [this, run, fail, store](Outcome<TimedTranscript> out) {
                    if (!out) return fail(out.error().localizedDescription());
                    setProgress(run->id, std::nullopt);
                    // An import has one side only. It goes in as the other party's, with both
                    // offsets at their initial 0.
                    run->theirs = std::move(out->segments);
                    store(0);
                });
            return;
        }
        tracks();
    };

    // The speech model first: ready, or failed (recognition is tried all the same).
    const auto modelDone = [this] {
        const ModelStatus status = p_.recognizer.status();
        return status.isReady() || status.isFailed();
    };
    if (!waitForModel || modelDone()) {
        afterModel();
    } else {
        run->waiting = connect(&p_.recognizer, &MeetingRecognizer::statusChanged, this, [run, modelDone, afterModel] {
            // The status can change again during the transcription, for instance when a model is
            // reloaded. The connection is dropped before going on, so the run starts once.
            if (!modelDone() || !run->waiting) return;
            QObject::disconnect(run->waiting);
            run->waiting = {};
            afterModel();
        });
    }
    return result;
}

// The future finishes on failure as well; the reason is then in the last error, and the meeting
// keeps the summary it had.
QFuture<void> MeetingStore::summarize(const QUuid& id, std::function<void(const QString&)> onProgress) {
    const std::optional<Meeting> m = meeting(id);
    if (!m || m->lines.isEmpty()) return finished();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> result = promise->future();
    QPointer<MeetingStore> self(this);
    p_.ai.summarize(m->transcriptText(),
                    onProgress ? AIService::Progress(std::move(onProgress)) : AIService::Progress{},
                    [self, id, promise](AIResult summary) {
                        if (self) {
                            if (!summary) {
                                self->setLastError(summary.error().message);
                            } else if (std::optional<Meeting> now = self->meeting(id)) {
                                // Written into a copy fetched now, not the one the request was
                                // made from, so edits made while the summary was being written are
                                // kept.
                                now->summary = *summary;
                                self->update(*now);
                            }
                        }
                        promise->finish();
                    });
    return result;
}

QFuture<void> MeetingStore::importFile(const QString& path) {
    const QFileInfo file(path);
    // Only the last suffix is cut from the title: team.call.wav becomes team.call.
    Meeting meeting = Meeting::make(now(), file.completeBaseName(), L(u"Запись"_s), Meeting::Status::transcribing);
    meeting.themName = L(u"Запись"_s);
    // The source is named in the meeting's folder: an import a quit interrupts is done again.
    if (Storage::makeFolder(folder(meeting.id)))
        Storage::writeAtomically(folder(meeting.id) + u"/"_s + QLatin1StringView(kImportSourceFile),
                                 QFile::encodeName(file.absoluteFilePath()));
    // Listed after the source path is on disk: a meeting saved as transcribing can then be resumed
    // from its folder.
    QList<Meeting> list = meetings_;
    list.prepend(meeting);
    setMeetings(std::move(list));
    // Does not wait for the speech model's state, unlike a recording; the recogniser is asked
    // right away.
    return runTranscription(meeting.id, file.absoluteFilePath(), false);
}

}  // namespace voxtell
