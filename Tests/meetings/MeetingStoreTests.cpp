// The meeting store on fakes: a recorder and a recogniser whose answers the test gives, an AI
// service that says whether it serves, and a data folder of its own.
#include "ai/AIService.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "core/WavFile.h"
#include "meetings/MeetingRecorder.h"
#include "meetings/MeetingStore.h"
#include "meetings/MeetingWav.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>
#include <QSignalSpy>
#include <QTimeZone>
#include <QtEndian>
#include <gtest/gtest.h>

#include <deque>

using namespace voxtell;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using TimePoint = std::chrono::steady_clock::time_point;
// The store's clock lambda returns this on each reading, so a track's offset is its start minus
// kT0. Tests may set starts a little before it to get negative offsets.
const TimePoint kT0 = TimePoint(100s);

// A recorder that writes no sound. Its start stays open until the test calls started(), and its
// stop either completes at once or waits for stopped(), so a test can look at the store in
// between.
class FakeCapture final : public MeetingCapture {
public:
    // The paths are kept so a test can check them and put its own tracks there. The future stays
    // unfinished until started().
    QFuture<std::expected<void, QString>> start(const QString& mic, const QString& system) override {
        micPath = mic;
        systemPath = system;
        starting.start();
        return starting.future();
    }
    // Both counters rise before the branch, so a stop is counted when it is asked for and not when
    // it completes.
    QFuture<void> stop() override {
        ++stops;
        ++allStops;
        if (stopAtOnce) return QtFuture::makeReadyVoidFuture();
        stopping.start();
        return stopping.future();
    }
    std::optional<TimePoint> micStart() const override { return mic; }
    std::optional<TimePoint> sysStart() const override { return sys; }
    void blankCue(double seconds) override { blanked.push_back(seconds); }

    // With no argument this reports success. Finishing after adding the result completes the
    // future that start() handed out, and as a promise finishes once, each fake serves one
    // recording.
    void started(std::expected<void, QString> result = {}) {
        starting.addResult(result);
        starting.finish();
    }
    void stopped() { stopping.finish(); }

    QPromise<std::expected<void, QString>> starting;
    QPromise<void> stopping;
    bool stopAtOnce = true;  // else when the test says
    int stops = 0;
    static inline int allStops = 0;  // also of recorders gone
    QString micPath, systemPath;
    std::optional<TimePoint> mic, sys;
    std::vector<double> blanked;
};

// Queues each request in place of recognising anything. A test reads the path and language from
// the front, may report progress through it, and then answers it; the file's content is never
// looked at here.
class FakeRecognizer final : public MeetingRecognizer {
public:
    struct Request {
        QString path;
        std::optional<QString> language;
        Progress progress;
        // QPromise can be moved but not copied; the shared pointer keeps Request copyable, which
        // answer() relies on when it copies the front of the queue.
        std::shared_ptr<QPromise<Outcome<TimedTranscript>>> promise;
    };

    ModelStatus status() const override { return status_; }
    // Tells the store about the change. Tests that want a status in place before a store exists
    // write status_ directly, which emits nothing.
    void setStatus(ModelStatus s) {
        status_ = s;
        Q_EMIT statusChanged();
    }
    QFuture<Outcome<TimedTranscript>> transcribeFileTimed(const QString& path, std::optional<QString> language,
                                                          Progress onProgress) override {
        auto promise = std::make_shared<QPromise<Outcome<TimedTranscript>>>();
        // The future is returned started and unfinished, so the transcription stays suspended
        // until answer() or fail().
        promise->start();
        requests.push_back({path, language, std::move(onProgress), promise});
        return promise->future();
    }
    // Answers the oldest open request.
    void answer(Outcome<TimedTranscript> outcome) {
        // An ASSERT in a helper returns from the helper only, so the calling test goes on after
        // this failure.
        ASSERT_FALSE(requests.empty());
        Request r = requests.front();
        // Taken off the queue before the promise finishes: finishing may run the store's
        // continuation, which may push the request for the next track.
        requests.pop_front();
        r.promise->addResult(std::move(outcome));
        r.promise->finish();
    }
    // The segments are the transcript's second member; the first is left at its default.
    void answer(std::vector<TimedSegment> segments) { answer(TimedTranscript{{}, std::move(segments)}); }
    void fail(const QString& text) { answer(std::unexpected(RecognitionError{RecognitionError::Kind::audio, text})); }

    ModelStatus status_ = ModelStatus::ready();
    std::deque<Request> requests;
};

// Serves summaries alone, and only while `serves` is set. Rewriting and translating fail at once,
// while a summary waits in `pending` for the test's answer.
class FakeAI final : public AIService {
public:
    bool routesToCloud(AITask) const override { return false; }
    bool usable(AITask task) const override { return serves && task == AITask::summaries; }
    void rewrite(const QString&, const QString&, AITask, Done done) override { done(std::unexpected(AIError{})); }
    void translate(const QString&, const QString&, Done done) override { done(std::unexpected(AIError{})); }
    void summarize(const QString& text, Progress progress, Done done) override {
        asked << text;
        // Reported synchronously, before the request is queued, so a caller that passes a progress
        // callback has this text by the time summarize() returns.
        if (progress) progress(u"Собираю выжимку…"_s);
        pending.push_back(std::move(done));
    }
    void answer(AIResult result) {
        ASSERT_FALSE(pending.empty());
        // Copied and removed before it is called, so a callback that asks for another summary
        // finds the queue already in order.
        Done done = pending.front();
        pending.pop_front();
        done(std::move(result));
    }

    bool serves = false;
    QStringList asked;
    std::deque<Done> pending;
};

// A track of `seconds` in the recorder's format.
void writeTrack(const QString& path, double seconds) {
    MeetingWav wav;
    ASSERT_TRUE(wav.open(path).has_value());
    // 16000 samples a second, so 2 seconds give 32000 samples. The constant level is not zero, so
    // the track is not silence.
    std::vector<float> samples(std::size_t(seconds * 16000), 0.25f);
    ASSERT_TRUE(wav.append(samples).has_value());
}

// A track as a killed recorder leaves it: the header still counts `headerSeconds`, the file
// holds `seconds` and half a sample more.
void writeKilledTrack(const QString& path, double seconds, double headerSeconds) {
    writeTrack(path, seconds);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // For 2 header seconds this is 32000 frames of 4 bytes each, so the data size below becomes
    // 128000 and the RIFF size 128050, while the file itself may hold more.
    const auto frames = quint32(headerSeconds * 16000);
    // These three fields are the ones that grow with the sound: the RIFF size (the whole file less
    // its first 8 bytes), the frame count and the data size. They must agree with each other, as a
    // header written in one go would.
    qToLittleEndian<quint32>(50 + frames * 4, bytes.data() + 4);
    qToLittleEndian<quint32>(frames, bytes.data() + 46);
    qToLittleEndian<quint32>(frames * 4, bytes.data() + 54);
    // A sample takes 4 bytes, so these two leave the data at a length that is no whole number of
    // samples.
    bytes.append("\x01\x02", 2);
    // readAll() left the position at the end; without going back, the write would add a second
    // copy behind the first.
    f.seek(0);
    f.write(bytes);
}

// Runs the event loop until the operation is over.
bool finishes(const QFuture<void>& f) {
    // The wait is bounded, so an operation that never ends fails the caller's assertion and does
    // not hang the run.
    return voxtell::test::waitUntil([&] { return f.isFinished(); }, 5000);
}

// The fourth member stays empty; these tests look at times and text alone.
TimedSegment segment(double start, double end, const QString& text) { return {start, end, text, {}}; }

// Each test gets its own fixture, and so its own folders, preferences and fakes. The store is
// built on the first call of store(), and dropping store_ and calling store() again stands for
// quitting and restarting the program on the same data.
class MeetingStoreTest : public ::testing::Test {
protected:
    void SetUp() override { QDir().mkpath(data); }

    // Anything the store must find while it is made, such as meetings.json or a recogniser status,
    // has to be set before the first call. After store_.reset() the next call builds a new store
    // over the same folder and fakes.
    MeetingStore& store() {
        if (!store_) {
            store_ = std::make_unique<MeetingStore>(MeetingStoreParts{
                .prefs = prefs,
                .recognizer = recognizer,
                .ai = ai,
                .makeRecorder =
                    [this] {
                        // The store owns the recorder; the test keeps a bare pointer, which is
                        // good only until the store lets the recorder go.
                        auto r = std::make_unique<FakeCapture>();
                        recorders.push_back(r.get());
                        return r;
                    },
                .systemAudioAvailable = [this] { return QtFuture::makeReadyValueFuture(systemAudio); },
                .playCue = [this](const QString& name, double volume) { cues << u"%1 %2"_s.arg(name).arg(volume); },
                .startCallDetection = [this] { ++detections; },
                .dataFolder = data,
                .now = [this] { return wall; },
                .clock = [] { return kT0; },
            });
        }
        return *store_;
    }
    // Writes meetings.json before the store is made.
    void stored(const QList<Meeting>& list) { test::writeFile(data + "/meetings.json", MeetingsFile::encode(list)); }
    // Reads the file itself and not the store's memory, so it shows what a restart would find.
    QList<Meeting> onDisk() { return MeetingsFile::decode(test::readFile(data + "/meetings.json")).value(); }
    // For tests that keep a single meeting. The function returns a value, so it cannot use ASSERT;
    // value(0) gives a default meeting if the list is empty, and the check above it reports the
    // failure.
    Meeting only() {
        EXPECT_EQ(store().meetings().size(), 1);
        return store().meetings().value(0);
    }
    // A recording started and answered; its recorder.
    FakeCapture& record(const QString& app = u"Zoom"_s) {
        // The store asks about system audio through a future before it makes a recorder, so queued
        // events must run before recorders.back() is there. The second run delivers the recorder's
        // answer to the store.
        store().start(app);
        test::runQueued();
        EXPECT_FALSE(recorders.empty());
        recorders.back()->started();
        test::runQueued();
        EXPECT_TRUE(store().isRecording());
        return *recorders.back();
    }

    QString data = test::freshFolder("data");
    Preferences prefs{test::freshFolder("prefs") + "/p.json"};
    FakeRecognizer recognizer;
    FakeAI ai;
    std::vector<FakeCapture*> recorders;
    // Read anew at each start, so a test can switch it between two starts of the same store.
    bool systemAudio = true;
    QStringList cues;
    int detections = 0;
    // The store's wall clock. It stands still unless a test moves it, which makes recorded
    // durations exact.
    QDateTime wall = QDateTime(QDate(2026, 3, 14), QTime(9, 5), QTimeZone::UTC);
    // Declared last so that it is destroyed first: the store uses the preferences, the recogniser,
    // the AI and lambdas over this fixture, which must outlive it.
    std::unique_ptr<MeetingStore> store_;
};

TEST_F(MeetingStoreTest, CreationWritesTheListAndResumesWhatWasLeftUnfinished) {
    // No file: an empty list, written at once.
    store();
    EXPECT_TRUE(store().meetings().isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(test::readFile(data + "/meetings.json")).array().size(), 0);
    // The list below must be on disk before a store reads it, so the first store goes and the next
    // call of store() makes a new one.
    store_.reset();

    Meeting recording = Meeting::make(wall, u"a"_s, u"Zoom"_s, Meeting::Status::recording);
    Meeting failed = Meeting::make(wall, u"b"_s, u"Zoom"_s, Meeting::Status::failed);
    // The failed meeting is the control: it has to come through the whole resume unchanged, error
    // text included.
    failed.error = u"нет звука"_s;
    stored({recording, failed});
    QDir().mkpath(data + "/Meetings/" + Storage::formatUuid(recording.id));
    writeTrack(data + "/Meetings/" + Storage::formatUuid(recording.id) + "/mic.wav", 2);
    // Set without the signal, as no store is listening yet; the new store has to read the status
    // for itself.
    recognizer.status_ = ModelStatus::notDownloaded();
    store();
    // Transcribing in the file at once; the failed one stays as it was.
    EXPECT_EQ(onDisk().at(0).status, Meeting::Status::transcribing);
    EXPECT_EQ(onDisk().at(1), failed);
    // It waits for the speech model, without a progress entry.
    test::runQueued();
    EXPECT_TRUE(recognizer.requests.empty());
    EXPECT_TRUE(store().progress().isEmpty());
    // A status change alone is not enough. `loading` must not start the request, and only `ready`
    // releases it.
    recognizer.setStatus(ModelStatus::loading());
    EXPECT_TRUE(recognizer.requests.empty());
    recognizer.setStatus(ModelStatus::ready());
    // Once the model is ready the request comes through the event loop and not inside setStatus(),
    // hence the wait.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return recognizer.requests.size() == 1; }, 5000));
    recognizer.answer({segment(0.5, 1.5, u"Привет"_s)});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return onDisk().at(0).status == Meeting::Status::done; }, 5000));
    EXPECT_EQ(onDisk().at(0).lines.size(), 1);
    EXPECT_EQ(onDisk().at(1), failed);
    EXPECT_TRUE(store().progress().isEmpty());
}

// meetings.json a link into a folder that is not there (yet): the list stays in memory, the
// file and why are told once for each change that failed (and logged once while the reason
// stays), and the list reaches the file with no one asking once the folder is there: on the
// store's retry, or when the store goes. What the store writes while it is made is what the file
// holds: no word of it.
TEST_F(MeetingStoreTest, AListThatCannotBeWrittenIsToldAndWrittenLater) {
    const QString later = test::freshFolder("elsewhere") + "/later";
    // The link itself exists, but its target's folder does not, so opening the file for writing
    // fails until `later` is created.
    ASSERT_TRUE(QFile::link(later + "/meetings.json", data + "/meetings.json"));
    // Long enough that no retry falls into the checks below, where each count must come from a
    // call the test made.
    store().setRetryInterval(1h);
    EXPECT_FALSE(store().unsaved());
    QSignalSpy told(&store(), &MeetingStore::writeFailed);
    const auto logged = [] {
        return QString::fromUtf8(test::readFile(Storage::dataFolder() + u"/diagnostics.log"_s))
            .count(u"meetings: not saved"_s);
    };
    // The log lies in the program's data folder and not in this test's, so it may hold earlier
    // lines; the checks compare against this count.
    const qsizetype before = logged();
    const Meeting first = Meeting::make(wall, u"a"_s, u"Zoom"_s, Meeting::Status::done);
    store().setMeetings({first});
    ASSERT_TRUE(store().unsaved());
    EXPECT_EQ(store().unsaved()->trouble, Storage::WriteTrouble::folderMissing);
    EXPECT_EQ(FailedWrites::notice(*store().unsaved()), u"Не удалось сохранить meetings.json: папки "_s +
                                                            QFileInfo(later).absoluteFilePath() + u" нет"_s);
    EXPECT_EQ(told.size(), 1);
    // Saving on request fails too, but the list has not changed since the last word of it, so
    // nothing new is told.
    EXPECT_FALSE(store().saveNow());
    EXPECT_EQ(told.size(), 1);
    Meeting renamed = first;
    renamed.title = u"итоги"_s;  // typed into its title
    store().update(renamed);
    // A second change that fails is a second notice, but the reason is still the missing folder,
    // so the log gains no line.
    EXPECT_EQ(told.size(), 2);
    EXPECT_EQ(logged(), before + 1);
    // Puts the old title back. This is the third failed change, which is why the count further
    // down is 4 and not 3.
    store().update(first);

    ASSERT_TRUE(QDir().mkpath(later));
    // Shortening the interval lets the store's own timer do the write; the test does not call
    // saveNow().
    store().setRetryInterval(50ms);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !store().unsaved(); }, 5000));
    EXPECT_EQ(onDisk(), QList<Meeting>{first});

    // The successful write ended the first run of failures, so the same trouble now counts as new
    // and is logged again: before + 2.
    ASSERT_TRUE(QDir(later).removeRecursively());
    store().setRetryInterval(1h);
    const Meeting second = Meeting::make(wall, u"b"_s, u"Zoom"_s, Meeting::Status::done);
    store().setMeetings({second, first});
    ASSERT_TRUE(store().unsaved());
    EXPECT_EQ(told.size(), 4);
    EXPECT_EQ(logged(), before + 2);
    ASSERT_TRUE(QDir().mkpath(later));
    // With the retry an hour away, only the store's destruction can have written this list.
    store_.reset();
    EXPECT_EQ(onDisk(), (QList<Meeting>{second, first}));
}

TEST_F(MeetingStoreTest, AFileThatDoesNotReadIsSetAsideAndTold) {
    // The second case is sound JSON with an "x" put before the id. The replacement relies on the
    // encoder writing a space on both sides of the colon; if that changes, the bytes stay readable
    // and the case no longer tests anything.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"not JSON", "[{\"id\": "},
        {"an id that is no UUID",
         QByteArray(MeetingsFile::encode({Meeting::make(wall, u"t"_s, u"a"_s, Meeting::Status::done)}))
             .replace("\"id\" : \"", "\"id\" : \"x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is emptied for each case, as the check below expects exactly one file set
        // aside.
        QDir(data).removeRecursively();
        QDir().mkpath(data);
        test::writeFile(data + "/meetings.json", c.bytes);
        store_.reset();
        store();
        EXPECT_TRUE(store().meetings().isEmpty());
        EXPECT_TRUE(store().lastError().contains(u"Не удалось прочитать список встреч"_s))
            << store().lastError().toStdString();
        // Kept byte for byte beside the new list.
        const QStringList aside = QDir(data).entryList({"meetings.corrupt-*"});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(test::readFile(data + "/" + aside.first()), c.bytes);
    }
}

// Follows one meeting from start to finished transcript. The fakes hold each stage open, so the
// state in the middle of starting, stopping and recognising can be checked.
TEST_F(MeetingStoreTest, ARecordingStartsStopsAndIsTranscribed) {
    prefs.set(u"soundVolume"_s, 0.5);
    FakeCapture& recorder = record(u"Zoom"_s);
    const Meeting m = only();
    EXPECT_EQ(store().recordingID(), m.id);
    EXPECT_EQ(m.status, Meeting::Status::recording);
    EXPECT_EQ(m.app, u"Zoom"_s);
    EXPECT_TRUE(m.title.startsWith(u"Zoom · "_s)) << m.title.toStdString();
    // "Zoom · " takes 7 characters, so something must follow the app's name and the separator.
    EXPECT_GT(m.title.size(), 12);
    EXPECT_EQ(recorder.micPath, data + "/Meetings/" + Storage::formatUuid(m.id) + "/mic.wav");
    EXPECT_EQ(recorder.systemPath, data + "/Meetings/" + Storage::formatUuid(m.id) + "/system.wav");
    EXPECT_EQ(cues, QStringList{u"Tink 0.5"_s});
    EXPECT_EQ(onDisk().size(), 1);

    // The level follows the recorder; our cues are blanked from it.
    recorder.onLevel(0.7f);
    EXPECT_FLOAT_EQ(store().level(), 0.7f);
    store().blankCue(0.4);
    EXPECT_EQ(recorder.blanked, std::vector<double>{0.4});

    // Both tracks deliver: the alignment is kept at once, before any stop.
    recorder.mic = kT0 + 120ms;
    recorder.sys = kT0 - 40ms;
    Q_EMIT recorder.bothTracksStarted();
    const QJsonArray offsets{0.12, -0.04};
    EXPECT_EQ(prefs.value(MeetingStore::offsetsKey(m.id)), QJsonValue(offsets));

    // The store lets the recorder go once it has stopped: keep what the test reads later.
    const QString micPath = recorder.micPath;
    const QString systemPath = recorder.systemPath;
    // The fake recorder writes nothing, so the test supplies the sound. Without tracks there would
    // be nothing to recognise after the stop.
    writeTrack(micPath, 2);
    writeTrack(systemPath, 2);
    // The duration comes from the wall clock, so these 90 seconds are the meeting's length, though
    // the tracks last 2.
    wall = wall.addSecs(90);
    // Holds the stop open, so that the switching state and the refused second stop can be seen.
    recorder.stopAtOnce = false;
    QFuture<void> stopped = store().stop();
    EXPECT_TRUE(store().isSwitching());
    // A second stop meanwhile is refused.
    store().stop();
    EXPECT_EQ(recorder.stops, 1);
    recorder.stopped();
    test::runQueued();
    EXPECT_FALSE(store().isRecording());
    EXPECT_EQ(cues.last(), u"Pop 0.5"_s);
    EXPECT_EQ(only().status, Meeting::Status::transcribing);
    EXPECT_DOUBLE_EQ(only().duration, 90);

    // Microphone first, then the system audio, the bar over both halves.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return recognizer.requests.size() == 1; }, 5000));
    EXPECT_EQ(recognizer.requests.front().path, micPath);
    EXPECT_EQ(recognizer.requests.front().language, u"ru"_s);
    // A negative report passes through as it is, while real fractions are scaled to the track's
    // half of the bar: 0.5 of the first gives 0.25.
    recognizer.requests.front().progress(-1);
    EXPECT_EQ(store().progress().value(m.id), -1);
    recognizer.requests.front().progress(0.5);
    EXPECT_EQ(store().progress().value(m.id), 0.25);
    recognizer.answer({segment(0, 1, u"Добрый день"_s)});
    // answer() removed the first request, so a size of 1 here means the second track's.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return recognizer.requests.size() == 1; }, 5000));
    EXPECT_EQ(recognizer.requests.front().path, systemPath);
    recognizer.requests.front().progress(0.5);
    // The second track starts at the middle of the bar: 0.5 + 0.5 / 2 = 0.75.
    EXPECT_EQ(store().progress().value(m.id), 0.75);
    recognizer.answer({segment(2, 3, u"Здравствуйте все"_s)});
    // The future from stop() covers the transcription as well, so it finishes only after both
    // tracks are answered.
    ASSERT_TRUE(finishes(stopped));
    const Meeting done = only();
    EXPECT_EQ(done.status, Meeting::Status::done);
    ASSERT_EQ(done.lines.size(), 2);
    EXPECT_EQ(done.lines[0].speaker, u"me"_s);
    EXPECT_DOUBLE_EQ(done.lines[0].start, 0.12);
    EXPECT_EQ(done.lines[1].speaker, u"them"_s);
    // The segment's own 2 s plus the system track's offset of -0.04.
    EXPECT_DOUBLE_EQ(done.lines[1].start, 1.96);
    EXPECT_DOUBLE_EQ(done.duration, 90);  // measured by the stop, not the transcript
    EXPECT_TRUE(store().progress().isEmpty());
    EXPECT_EQ(onDisk(), store().meetings());
}

// The recorder's both-tracks signal is not emitted here, so the offsets must be stored by the stop
// itself. A track that delivered nothing counts as 0.
TEST_F(MeetingStoreTest, OffsetsFollowWhatEachTrackDelivered) {
    const struct {
        std::optional<TimePoint> mic, sys;
        double micOffset, sysOffset;
    } cases[] = {
        {kT0 + 250ms, kT0 + 500ms, 0.25, 0.5},
        {kT0 + 250ms, std::nullopt, 0.25, 0},
        {std::nullopt, std::nullopt, 0, 0},
        {kT0 - 400ms, kT0, -0.4, 0},
    };
    for (const auto& c : cases) {
        // All cases share one store, so each takes a new recorder and a new id, and the offsets
        // are looked up under that id.
        FakeCapture& recorder = record();
        const QUuid id = *store().recordingID();
        recorder.mic = c.mic;
        recorder.sys = c.sys;
        store().stop();
        test::runQueued();
        EXPECT_EQ(prefs.value(MeetingStore::offsetsKey(id)), QJsonValue(QJsonArray{c.micOffset, c.sysOffset}));
    }
}

// Goes through the two points at which a start can fail, before a recorder is made and after, and
// checks what is left behind each time.
TEST_F(MeetingStoreTest, AStartThatCannotRecordLeavesNothing) {
    // No system audio: the user is told; no meeting, no folder, no recorder, no sound.
    systemAudio = false;
    store().start(u"Zoom"_s);
    test::runQueued();
    EXPECT_EQ(store().lastError(), describe(MeetingError::noPermission));
    EXPECT_TRUE(recorders.empty());
    EXPECT_FALSE(QFileInfo::exists(data + "/Meetings"));

    // The recorder does not start: its folder goes too.
    systemAudio = true;
    store().start(u"Zoom"_s);
    test::runQueued();
    ASSERT_EQ(recorders.size(), 1u);
    // A second start while the first waits is refused.
    store().start(u"Zoom"_s);
    test::runQueued();
    EXPECT_EQ(recorders.size(), 1u);
    // Copied before the start fails, as the recorder may be gone afterwards.
    const QString folder = QFileInfo(recorders[0]->micPath).path();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Puts a file in the folder, so the clean-up must remove a folder that is not empty.
    test::writeFile(recorders[0]->micPath, "RIFF");
    recorders[0]->started(std::unexpected(u"нет микрофона"_s));
    test::runQueued();
    EXPECT_EQ(store().lastError(), u"Не удалось начать запись: нет микрофона"_s);
    EXPECT_FALSE(store().isRecording());
    EXPECT_TRUE(store().meetings().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(cues.isEmpty());

    // A start that works clears the error.
    record();
    EXPECT_TRUE(store().lastError().isEmpty());
}

// Covers three targets of a removal: a running recording, a folder that is a link, and an id the
// list does not have.
TEST_F(MeetingStoreTest, DeletingRemovesTheFolderAndTheOffsetsAndNothingElse) {
    // The meeting being recorded: the recording stops, with no transcription.
    FakeCapture& recorder = record();
    const QUuid id = *store().recordingID();
    // Both offsets are 0 here, but an entry is still stored, which gives the removal something to
    // clear.
    recorder.mic = recorder.sys = kT0;
    Q_EMIT recorder.bothTracksStarted();
    ASSERT_TRUE(prefs.value(MeetingStore::offsetsKey(id)));
    writeTrack(recorder.micPath, 2);
    recorder.stopAtOnce = false;
    // The stop is asked for at once, while the outcome is checked only after the recorder has
    // answered, so the files are closed by then.
    store().remove(id);
    EXPECT_EQ(recorder.stops, 1);
    recorder.stopped();
    test::runQueued();
    EXPECT_FALSE(store().isRecording());
    EXPECT_TRUE(store().meetings().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(data + "/Meetings/" + Storage::formatUuid(id)));
    EXPECT_FALSE(prefs.value(MeetingStore::offsetsKey(id)));
    // One more turn of the event loop gives an unwanted transcription the chance to show itself
    // before the empty queue is checked.
    test::runQueued();
    EXPECT_TRUE(recognizer.requests.empty());

    // A folder that is a link: the link goes, what it points to stays.
    Meeting linked = Meeting::make(wall, u"t"_s, u"a"_s, Meeting::Status::done);
    const QString elsewhere = test::freshFolder("elsewhere");
    test::writeFile(elsewhere + "/keep.txt", "keep");
    QDir().mkpath(data + "/Meetings");
    ASSERT_TRUE(QFile::link(elsewhere, data + "/Meetings/" + Storage::formatUuid(linked.id)));
    store().setMeetings({linked});
    store().remove(linked.id);
    // isSymLink() looks at the link itself, whereas exists() would follow it to the folder that
    // must stay.
    EXPECT_FALSE(QFileInfo(data + "/Meetings/" + Storage::formatUuid(linked.id)).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere + "/keep.txt"));

    // An id that is not listed leaves every folder and rewrites the list unchanged.
    Meeting other = Meeting::make(wall, u"o"_s, u"a"_s, Meeting::Status::done);
    QDir().mkpath(data + "/Meetings/" + Storage::formatUuid(other.id));
    store().setMeetings({other});
    store().remove(QUuid::createUuid());
    EXPECT_TRUE(QFileInfo::exists(data + "/Meetings/" + Storage::formatUuid(other.id)));
    EXPECT_EQ(onDisk(), QList<Meeting>{other});
}

// Each row goes from files and preferences to the requests, the bar and the lines. With no
// language stored "ru" is passed, while "auto" and the unknown "xx" pass none.
TEST_F(MeetingStoreTest, TheTracksDecideWhatIsRecognised) {
    // Which files hold audio, the language, the stored offsets → the requests, the lines.
    const struct {
        const char* what;
        // A half-second file is there but counts as no audio, so the second row asks for the
        // microphone alone; the 2-second ones are recognised.
        double micSeconds, systemSeconds;  // 0: no file
        // Empty means the preference is not there. A single stored number, as in the third row,
        // shifts the lone system track to 3; the text in place of a number in the last row gives
        // 0.
        std::optional<QJsonValue> language, offsets;
        std::optional<QString> passed;
        QStringList speakers;
        double firstStart;
        // Two requests share the bar, giving 0.25 and 0.75; a single one has the whole of it, so
        // 0.5 stays 0.5.
        std::vector<double> progress;  // for a report of 0.5 from each request
    } cases[] = {
        {"both", 2, 2, {}, QJsonArray{0.5, 1.0}, u"ru"_s, {"me", "them"}, 0.5, {0.25, 0.75}},
        {"microphone only", 2, 0.5, u"auto"_s, {}, std::nullopt, {"me"}, 0, {0.5}},
        {"system only", 0, 2, u"en"_s, QJsonArray{3.0}, u"en"_s, {"them"}, 3, {0.5}},
        {"odd offsets", 0, 2, u"xx"_s, QJsonArray{1.0, u"a"_s}, std::nullopt, {"them"}, 0, {0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.language)
            prefs.set(u"language"_s, *c.language);
        else
            prefs.remove(u"language"_s);
        // A new meeting in each row has a new id, so offsets and folders of earlier rows cannot
        // reach it.
        Meeting m = Meeting::make(wall, u"t"_s, u"a"_s, Meeting::Status::transcribing);
        m.duration = 60;
        const QString folder = data + "/Meetings/" + Storage::formatUuid(m.id);
        QDir().mkpath(folder);
        if (c.micSeconds > 0) writeTrack(folder + "/mic.wav", c.micSeconds);
        if (c.systemSeconds > 0) writeTrack(folder + "/system.wav", c.systemSeconds);
        if (c.offsets) prefs.set(MeetingStore::offsetsKey(m.id), *c.offsets);
        store().setMeetings({m});
        QFuture<void> done = store().transcribe(m.id);
        std::vector<double> bar;
        // One request is expected for each speaker, microphone first. They come one after another,
        // so each must be answered before the next is waited for.
        for (qsizetype i = 0; i < c.speakers.size(); ++i) {
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return !recognizer.requests.empty(); }, 5000));
            EXPECT_EQ(recognizer.requests.front().language, c.passed);
            recognizer.requests.front().progress(0.5);
            bar.push_back(store().progress().value(m.id));
            recognizer.answer({segment(0, 1, i == 0 ? u"первая сторона"_s : u"вторая сторона"_s)});
        }
        ASSERT_TRUE(finishes(done));
        EXPECT_TRUE(recognizer.requests.empty());
        EXPECT_EQ(bar, c.progress);
        const Meeting result = only();
        EXPECT_EQ(result.status, Meeting::Status::done);
        QStringList speakers;
        for (const MeetingLine& line : result.lines) speakers << line.speaker;
        EXPECT_EQ(speakers, c.speakers);
        EXPECT_DOUBLE_EQ(result.lines.value(0).start, c.firstStart);
    }
}

TEST_F(MeetingStoreTest, AFailedSideFailsTheMeetingWhichCanBeTranscribedAgain) {
    // Summaries are available, so the empty `asked` after the failure shows that the store chose
    // not to ask.
    ai.serves = true;
    Meeting m = Meeting::make(wall, u"t"_s, u"a"_s, Meeting::Status::transcribing);
    const QString folder = data + "/Meetings/" + Storage::formatUuid(m.id);
    QDir().mkpath(folder);
    writeTrack(folder + "/mic.wav", 2);
    writeTrack(folder + "/system.wav", 2);
    store().setMeetings({m});
    QFuture<void> done = store().transcribe(m.id);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !recognizer.requests.empty(); }, 5000));
    // Creates a progress entry, which the failure then has to clear.
    recognizer.requests.front().progress(0.4);
    recognizer.fail(u"Не удалось прочитать звук из файла"_s);
    ASSERT_TRUE(finishes(done));
    // The system file is never recognised, nothing is summarised, the audio stays.
    EXPECT_TRUE(recognizer.requests.empty());
    EXPECT_EQ(only().status, Meeting::Status::failed);
    EXPECT_EQ(only().error, u"Не удалось прочитать звук из файла"_s);
    EXPECT_TRUE(store().progress().isEmpty());
    EXPECT_TRUE(ai.asked.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(folder + "/mic.wav"));

    // Again: only a failed meeting, and it ends done.
    QFuture<void> again = store().transcribeAgain(m.id);
    // Status and error change before transcribeAgain() returns; no event loop has run yet.
    EXPECT_EQ(only().status, Meeting::Status::transcribing);
    EXPECT_FALSE(only().error);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !recognizer.requests.empty(); }, 5000));
    recognizer.answer({segment(0, 1, u"раз"_s)});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !recognizer.requests.empty(); }, 5000));
    recognizer.answer({segment(2, 3, u"два"_s)});
    // The summary belongs to the same operation: `again` stays open until the AI has answered.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !ai.pending.empty(); }, 5000));
    ai.answer(u"Итог"_s);
    ASSERT_TRUE(finishes(again));
    EXPECT_EQ(only().status, Meeting::Status::done);
    EXPECT_EQ(only().summary, u"Итог"_s);
    // The meeting is done now, so this call must leave it alone and ask for nothing.
    store().transcribeAgain(m.id);
    test::runQueued();
    EXPECT_EQ(only().status, Meeting::Status::done);
    EXPECT_TRUE(recognizer.requests.empty());
}

// The duration cannot come from a stop, as there was none, so it is taken from the repaired tracks
// and their offsets.
TEST_F(MeetingStoreTest, AResumedRecordingIsRepairedAndLastsAsLongAsItsLongerTrack) {
    Meeting m = Meeting::make(wall, u"t"_s, u"a"_s, Meeting::Status::recording);
    const QString folder = data + "/Meetings/" + Storage::formatUuid(m.id);
    QDir().mkpath(folder);
    // Killed between two header updates: the headers count less than the files hold.
    writeKilledTrack(folder + "/mic.wav", 3, 2);
    writeKilledTrack(folder + "/system.wav", 5, 0);
    prefs.set(MeetingStore::offsetsKey(m.id), QJsonArray{0.1, 0.25});
    stored({m});
    store();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !recognizer.requests.empty(); }, 5000));
    // Read while the first request is still open, which shows that both files are repaired before
    // recognition begins.
    EXPECT_EQ(WavFile::read(folder + "/mic.wav").value().size(), 3u * 16000);
    EXPECT_EQ(WavFile::read(folder + "/system.wav").value().size(), 5u * 16000);
    // The exact size shows that the two stray bytes were cut off and not merely left uncounted.
    EXPECT_EQ(QFileInfo(folder + "/system.wav").size(), MeetingWav::kHeaderBytes + 5 * 16000 * 4);
    recognizer.answer({segment(0, 1, u"раз"_s)});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !recognizer.requests.empty(); }, 5000));
    recognizer.answer({segment(1, 2, u"два"_s)});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return only().status == Meeting::Status::done; }, 5000));
    // The system track ends last, at 5 + 0.25, against 3 + 0.1 for the microphone. The transcript
    // ends much earlier and does not decide.
    EXPECT_DOUBLE_EQ(only().duration, 5.25);
    EXPECT_EQ(only().lines.size(), 2);

    // A meeting whose folder is gone has nothing to be transcribed from: failed, saying so,
    // never `done` without lines.
    Meeting lost = Meeting::make(wall, u"t"_s, u"a"_s, Meeting::Status::transcribing);
    store().setMeetings({lost});
    ASSERT_TRUE(finishes(store().transcribe(lost.id)));
    EXPECT_EQ(only().status, Meeting::Status::failed);
    EXPECT_EQ(only().error, u"Записи этой встречи не найдены."_s);
    EXPECT_TRUE(recognizer.requests.empty());
}

TEST_F(MeetingStoreTest, SummariesFollowTheOneRule) {
    // Each of the first three rows takes away one condition, so a summary is asked for only when a
    // serving model, the preference and some lines come together.
    const struct {
        const char* what;
        bool serves, autoSummary, speech;
        bool asked;
    } cases[] = {
        {"no model serves", false, true, true, false},
        {"switched off", true, false, true, false},
        {"no lines", true, true, false, false},
        {"all three", true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ai.serves = c.serves;
        ai.asked.clear();
        prefs.set(u"meetingAutoSummary"_s, c.autoSummary);
        Meeting m = Meeting::make(wall, u"t"_s, u"a"_s, Meeting::Status::transcribing);
        const QString folder = data + "/Meetings/" + Storage::formatUuid(m.id);
        QDir().mkpath(folder);
        // Without speech the folder exists but is empty, and the meeting still ends as done; that
        // differs from a meeting whose folder is gone.
        if (c.speech) writeTrack(folder + "/mic.wav", 2);
        store().setMeetings({m});
        QFuture<void> done = store().transcribe(m.id);
        if (c.speech) {
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return !recognizer.requests.empty(); }, 5000));
            recognizer.requests.front().progress(0.9);
            recognizer.answer({segment(0, 1, u"раз"_s)});
        }
        if (c.asked) {
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return !ai.pending.empty(); }, 5000));
            // Done already, the bar kept until the summary is in.
            EXPECT_EQ(only().status, Meeting::Status::done);
            // The default of -5 is no possible report, so a missing entry cannot pass for
            // progress. The 0.9 is unscaled because there is only one track.
            EXPECT_EQ(store().progress().value(m.id, -5), 0.9);
            EXPECT_EQ(ai.asked, QStringList{u"Вы: раз"_s});
            ai.answer(u"Итог"_s);
        }
        ASSERT_TRUE(finishes(done));
        EXPECT_EQ(only().status, Meeting::Status::done);
        EXPECT_EQ(only().summary.has_value(), c.asked);
        EXPECT_EQ(ai.asked.isEmpty(), !c.asked);
        EXPECT_TRUE(store().progress().isEmpty());
        // Whether a summary can be made depends on the model alone, not on the automatic setting
        // or on this meeting's lines.
        EXPECT_EQ(store().canSummarize(), c.serves);
    }

    // Asked for by the page: progress texts reach it; a failure is told and changes nothing.
    QStringList texts;
    // Relies on the last row above, which leaves a serving AI and a meeting with a summary. Keep
    // that row last.
    QFuture<void> asked = store().summarize(only().id, [&texts](const QString& t) { texts << t; });
    // Answered with no wait, as summarize() reaches the AI before it returns.
    ai.answer(std::unexpected(AIError{u"Модель недоступна"_s}));
    ASSERT_TRUE(finishes(asked));
    EXPECT_EQ(texts, QStringList{u"Собираю выжимку…"_s});
    EXPECT_EQ(store().lastError(), u"Модель недоступна"_s);
    EXPECT_EQ(only().summary, u"Итог"_s);
}

// The meeting is removed while its request is open, so the answer comes for an id that is no
// longer listed and must not bring the meeting back into memory, file or progress.
TEST_F(MeetingStoreTest, ADeletedMeetingKeepsNothingOfItsTranscription) {
    Meeting m = Meeting::make(wall, u"t"_s, u"a"_s, Meeting::Status::transcribing);
    const QString folder = data + "/Meetings/" + Storage::formatUuid(m.id);
    QDir().mkpath(folder);
    writeTrack(folder + "/mic.wav", 2);
    store().setMeetings({m});
    QFuture<void> done = store().transcribe(m.id);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !recognizer.requests.empty(); }, 5000));
    recognizer.requests.front().progress(0.3);
    store().remove(m.id);
    recognizer.answer({segment(0, 1, u"раз"_s)});
    ASSERT_TRUE(finishes(done));
    EXPECT_TRUE(store().meetings().isEmpty());
    EXPECT_TRUE(onDisk().isEmpty());
    EXPECT_TRUE(store().progress().isEmpty());
}

TEST_F(MeetingStoreTest, ImportsAreRecognisedWhereTheyLieAndRedoneAfterAQuit) {
    // Two dots in the name show that only the last suffix is dropped from the title.
    const QString source = test::freshFolder("talks") + "/Interview.final.m4a";
    test::writeFile(source, "not really sound");
    recognizer.status_ = ModelStatus::notDownloaded();  // an import does not wait for it
    QFuture<void> done = store().importFile(source);
    const Meeting m = only();
    EXPECT_EQ(m.title, u"Interview.final"_s);
    EXPECT_EQ(m.app, u"Запись"_s);
    EXPECT_EQ(m.themName, u"Запись"_s);
    EXPECT_EQ(m.status, Meeting::Status::transcribing);
    // Checked without running the event loop: an import asks the recogniser before importFile()
    // returns.
    ASSERT_EQ(recognizer.requests.size(), 1u);
    EXPECT_EQ(recognizer.requests.front().path, source);
    recognizer.requests.front().progress(0.3);
    // An import has one file and so one request, which fills the whole bar; 0.3 is not halved.
    EXPECT_EQ(store().progress().value(m.id), 0.3);

    // The program ends here: the next start redoes the import from the kept source.
    store_.reset();
    // Drops the ended run's request, so that whatever is waited for below was asked by the new
    // store.
    recognizer.requests.clear();
    recognizer.status_ = ModelStatus::ready();
    store();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !recognizer.requests.empty(); }, 5000));
    EXPECT_EQ(recognizer.requests.front().path, source);
    recognizer.answer({segment(0, 2, u"раз"_s), segment(5, 7.5, u"два"_s)});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return only().status == Meeting::Status::done; }, 5000));
    // No recording was timed, so the length is the end of the last segment.
    EXPECT_DOUBLE_EQ(only().duration, 7.5);
    for (const MeetingLine& line : only().lines) EXPECT_EQ(line.speaker, u"them"_s);
    EXPECT_TRUE(store().progress().isEmpty());

    // Interrupted, and its source gone by the next start: failed, with the reason.
    store().importFile(source);
    // New meetings go to the front of the list. The finished import is still in it, so only() no
    // longer fits here.
    const QUuid second = store().meetings().first().id;
    store_.reset();
    recognizer.requests.clear();
    QFile::remove(source);
    store();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return store().meeting(second)->status == Meeting::Status::failed; }, 5000));
    // The error names the path that was looked for, and the recogniser is never asked about a file
    // that is gone.
    EXPECT_TRUE(store().meeting(second)->error->contains(source));
    EXPECT_TRUE(recognizer.requests.empty());

    // A file the recogniser cannot read: failed with its text, no progress entry.
    QFuture<void> bad = store().importFile(u"/no/such/file.mp3"_s);
    const QUuid third = store().meetings().first().id;
    // Makes a progress entry first, so that its absence at the end shows it was cleared.
    recognizer.requests.front().progress(-1);
    recognizer.fail(u"Не удалось прочитать звук из файла"_s);
    ASSERT_TRUE(finishes(bad));
    EXPECT_EQ(store().meeting(third)->status, Meeting::Status::failed);
    EXPECT_EQ(store().meeting(third)->error, u"Не удалось прочитать звук из файла"_s);
    EXPECT_FALSE(store().progress().contains(third));
}

// Closing for a quit keeps the meeting as `recording` in the file, the state that a new store
// turns into a transcription.
TEST_F(MeetingStoreTest, AQuitClosesTheFilesAndTheMeetingIsResumed) {
    FakeCapture& recorder = record();
    const QUuid id = *store().recordingID();
    // Only the microphone has delivered and no signal is emitted, so closing must store the
    // offsets itself: 0.1, and 0 for the silent track.
    recorder.mic = kT0 + 100ms;
    store().startDetection();
    // A second call must not start the detection twice.
    store().startDetection();
    EXPECT_EQ(detections, 1);
    // The static counter is never reset and outlives the recorder, which closing may let go, so
    // the test compares the difference and does not read recorder.stops.
    const int before = FakeCapture::allStops;
    store().closeFiles();
    EXPECT_EQ(FakeCapture::allStops, before + 1);
    EXPECT_EQ(prefs.value(MeetingStore::offsetsKey(id)), QJsonValue(QJsonArray{0.1, 0.0}));
    EXPECT_EQ(onDisk().first().status, Meeting::Status::recording);
}

}  // namespace
