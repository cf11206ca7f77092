/*
 * Drives the file transcription queue and its request inbox against fakes, checking job stages,
 * the status file, the history and what is left on disk. Most tests share one fixture: files go in
 * through add or as inbox requests, pass the converter hook and the gate, and stop in a fake
 * recogniser until the test calls finish with a text or an error. Time comes from a clock the
 * tests move by hand, so write throttling is exact, while background work is awaited with real
 * timeouts. Two tests go lower: one runs a real child process as the converter, one calls the
 * request parser directly.
 */
#include "core/Library.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "support/Await.h"
#include "Printers.h"
#include "support/FakeFiles.h"
#include "support/NoAI.h"
#include "support/TestSupport.h"
#include "transcription/FileInbox.h"
#include "transcription/FileQueue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

using namespace voxtell;
using namespace voxtell::test;
using namespace std::chrono_literals;

namespace {

// The queue is built last and torn down first, because it holds references to the members above it
// and its callbacks capture this object. For the same reason a Queue must stay where it was
// created and not be copied or moved.
struct Queue {
    QString data = freshFolder(QStringLiteral("data"));
    QString media = freshFolder(QStringLiteral("media"));
    QString temp = freshFolder(QStringLiteral("converted"));
    Preferences prefs{freshFolder(QStringLiteral("prefs")) + "/p.json"};
    Library library{data, prefs};
    NoAI ai;
    FakeFiles recognizer;
    TranscribeGate gate;
    // Moves only when a test changes it. Its start is what appears as "updated" 1700000000.0 in
    // the status file.
    std::chrono::system_clock::time_point now{std::chrono::seconds(1'700'000'000)};
    QStringList converted;  // paths handed to the converter
    std::optional<FileQueue> queue;

    explicit Queue(bool convert = false, const std::function<void(FileQueueOptions&)>& tune = {}) {
        FileQueueOptions o;
        o.dataFolder = data;
        o.clock = [this] { return now; };
        // "Converts" every file into a temporary copy when asked to, else passes it through.
        o.playable = [this, convert](const QString& path) -> std::expected<PlayableAudio, MediaError> {
            converted << path;
            // The path is recorded before this check, so a file that fails to convert still counts
            // in converted.
            if (QFileInfo(path).fileName().startsWith("broken"))
                return std::unexpected(MediaError{"Voxtell", 3, "Не удалось прочитать звук из файла"});
            if (!convert) return PlayableAudio(path, false);
            // The copy keeps the whole source name, so a.ogg becomes a.ogg.wav. Sources of the
            // same name in different folders share one copy path, which works because jobs are
            // converted one after another.
            const QString copy = temp + "/" + QFileInfo(path).fileName() + ".wav";
            writeFile(copy, "RIFF");
            return PlayableAudio(copy, true);
        };
        // Runs after the defaults are set and before the queue takes the options, so a test can
        // replace any of them.
        if (tune) tune(o);
        queue.emplace(recognizer, library, ai, gate, prefs, o);
    }
    ~Queue() { queue.reset(); }

    // Creates missing parent folders, so names such as "page/talk.wav" work. The content is not
    // audio, which is enough while the converter and the recogniser are fakes.
    QString file(const QString& name) {
        const QString path = media + "/" + name;
        QDir().mkpath(QFileInfo(path).path());
        writeFile(path, "media");
        return path;
    }
    // Gives the number of jobs queued, which can be lower than the number of paths or, for a
    // folder, higher. No language is passed; a test that needs one calls the queue's own add.
    int add(const QStringList& paths, bool saveNext = false, std::optional<QString> batch = std::nullopt) {
        return resultOf(queue->add(paths, std::nullopt, saveNext, batch));
    }
    // One "name:stage" string for each job in queue order, so a single comparison checks order,
    // count and stages together.
    QStringList stages() const {
        QStringList out;
        for (const auto& job : queue->jobs()) {
            out << QFileInfo(job->path).fileName() + ":" + job->stage.word();
        }
        return out;
    }
    // Counts calls since the start of the test, finished ones included. Waiting for call n + 1
    // after finishing call n therefore also shows that the queue has moved on to another job.
    bool waitForCalls(size_t n) {
        return voxtell::test::waitUntil([&] { return recognizer.calls.size() >= n; }, 5000);
    }
    // The index must already exist in the list, so add the job first. Gives false if the stage is
    // not reached in time.
    bool waitForStage(int job, FileStage::Kind kind) {
        return voxtell::test::waitUntil([&] { return queue->jobs().at(job)->stage.kind == kind; }, 5000);
    }
    // Content that does not parse gives an empty object, whose lookups yield empty values instead
    // of failing.
    QJsonObject status() const { return QJsonDocument::fromJson(readFile(data + "/file-queue.json")).object(); }
    QByteArray statusBytes() const { return readFile(data + "/file-queue.json"); }
};

}  // namespace

TEST(FileQueue, AddQueuesEachFileOnceByItsResolvedPath) {
    Queue q;
    const QString a = q.file("f/a.wav");
    q.file("f/b.mp3");
    // The folder now holds three names for two files. With the file also named directly, four
    // mentions must still make two jobs.
    QFile::link(a, q.media + "/f/alias.wav");
    q.recognizer.ready = true;
    // A folder and a file inside it; a link to a file already named.
    EXPECT_EQ(q.add({q.media + "/f", a}), 2);
    ASSERT_EQ(q.queue->jobs().size(), 2);
    EXPECT_EQ(q.queue->jobs()[0]->path, a);
    // Active jobs hold their files; nothing added means no status write.
    QFile::remove(q.data + "/file-queue.json");
    EXPECT_EQ(q.add({a}), 0);
    // The file was deleted just before, so finding it here would mean that add had written the
    // status.
    EXPECT_FALSE(QFile::exists(q.data + "/file-queue.json"));

    ASSERT_TRUE(q.waitForCalls(1));
    q.recognizer.finish(0, "one");
    ASSERT_TRUE(q.waitForCalls(2));
    // A finished job's file is queued again as a new job at the end.
    EXPECT_EQ(q.add({a}), 1);
    EXPECT_EQ(q.stages(), (QStringList{"a.wav:done", "b.mp3:transcribing", "a.wav:queued"}));
    // The running job counts as pending too: b.mp3 being transcribed and the second a.wav still
    // queued make 2.
    EXPECT_EQ(q.queue->pending(), 2);
    EXPECT_EQ(q.queue->finished(), 1);
}

TEST(FileQueue, ProcessesInOrderThroughTheGateWithProgressDictionaryAndHistory) {
    Queue q(true);
    q.library.setReplacements({Replacement{.from = "кот", .to = "Кот"}});
    const QString a = q.file("a.ogg");
    const QString b = q.file("b.mp4");
    ASSERT_EQ(resultOf(q.queue->add({a}, QStringLiteral("ru"), false)), 1);
    ASSERT_EQ(q.add({b}, false, QStringLiteral("mcp")), 1);
    ASSERT_TRUE(q.waitForCalls(1));
    EXPECT_TRUE(q.gate.busy());
    EXPECT_EQ(q.recognizer.calls[0].language, QStringLiteral("ru"));
    EXPECT_TRUE(q.recognizer.calls[0].path.startsWith(q.temp));
    EXPECT_EQ(q.queue->jobs()[0]->stage, FileStage::transcribing());

    // Progress: the stage follows every report; the status file at most once a second.
    q.now += 5s;
    // The clock has just jumped 5 s, so this report is also written to the file. The next comes
    // 0.5 s later and changes only the stage, which is why the file still says 0.25 while the job
    // is at 0.5.
    q.recognizer.calls[0].progress(0.25);
    EXPECT_EQ(q.queue->jobs()[0]->stage, FileStage::transcribing(0.25));
    EXPECT_EQ(q.status()["jobs"].toArray()[0].toObject()["progress"].toDouble(), 0.25);
    q.now += 500ms;
    q.recognizer.calls[0].progress(0.5);
    EXPECT_EQ(q.queue->jobs()[0]->stage, FileStage::transcribing(0.5));
    EXPECT_EQ(q.status()["jobs"].toArray()[0].toObject()["progress"].toDouble(), 0.25);

    // The replacement has to reach both the full text and the timed segments. The last segment
    // ends at 3.5, the duration expected in the history.
    q.recognizer.finish(0, TimedTranscript{"кот спит", {{0, 1, "кот", {}}, {1, 3.5, "спит", {}}}});
    ASSERT_TRUE(q.waitForCalls(2));
    const auto& first = *q.queue->jobs()[0];
    EXPECT_EQ(first.stage, FileStage::done());
    EXPECT_EQ(first.result, QStringLiteral("Кот спит"));
    EXPECT_EQ(first.segments[0].text, QStringLiteral("Кот"));
    ASSERT_EQ(q.library.history().size(), 1);
    EXPECT_EQ(q.library.history()[0].text, QStringLiteral("Кот спит"));
    EXPECT_EQ(q.library.history()[0].duration, 3.5);
    EXPECT_EQ(q.library.history()[0].title, QStringLiteral("a"));
    EXPECT_EQ(q.library.history()[0].source, Transcript::Source::file);
    EXPECT_FALSE(first.outputs);  // saving off
    // The second job was added without a language and must not inherit "ru" from the one before
    // it.
    EXPECT_EQ(q.recognizer.calls[1].language, std::nullopt);

    // The agent's job: no history entry.
    q.recognizer.finish(1, "b");
    ASSERT_TRUE(q.waitForStage(1, FileStage::Kind::done));
    // Still the single entry of the first job: the batch given to add is what keeps the second one
    // out of the history.
    EXPECT_EQ(q.library.history().size(), 1);
    EXPECT_FALSE(q.gate.busy());
    // Every converted copy is gone.
    EXPECT_TRUE(QDir(q.temp).isEmpty());
    EXPECT_EQ(q.converted, (QStringList{a, b}));
}

TEST(FileQueue, WithoutAModelEveryJobFailsWithoutTheGate) {
    Queue q;
    q.recognizer.ready = false;
    // Held for the whole test. A job that needed the gate before failing would wait here and never
    // reach the failed stage.
    auto other = q.gate.acquire(QUuid::createUuid(), [] {});  // a link job holds the gate
    EXPECT_EQ(q.add({q.file("a.wav"), q.file("b.wav")}), 2);
    ASSERT_TRUE(q.waitForStage(1, FileStage::Kind::failed));
    for (const auto& job : q.queue->jobs())
        EXPECT_EQ(job->stage,
                  FileStage::failed(QStringLiteral("Модель распознавания не скачана — откройте «ИИ и модели»")));
    EXPECT_EQ(q.gate.waiting(), 0);
    const QJsonObject job = q.status()["jobs"].toArray()[0].toObject();
    EXPECT_EQ(job["state"].toString(), QStringLiteral("failed"));
    EXPECT_EQ(job["error"].toString(), FileQueue::modelMissingMessage());
}

TEST(FileQueue, AModelStillLoadingIsWaitedFor) {
    Queue q;
    q.recognizer.ready = false;
    q.recognizer.modelLoading = true;
    EXPECT_EQ(q.add({q.file("a.wav")}), 1);
    // Real time, not the fixture's clock: long enough for the queue to have failed the job or
    // started it if it did not wait for loading to end.
    QTest::qWait(700);
    EXPECT_EQ(q.stages(), (QStringList{"a.wav:queued"}));
    // Only the two flags change and nothing is called on the queue, so it has to notice by itself
    // that the model is ready.
    q.recognizer.modelLoading = false;
    q.recognizer.ready = true;
    ASSERT_TRUE(q.waitForCalls(1));
}

TEST(FileQueue, CancelledOrRemovedJobsDropTheirResultAndFreeTheGate) {
    Queue q(true);
    const QString a = q.file("a.wav"), b = q.file("b.wav"), c = q.file("c.wav");
    ASSERT_EQ(q.add({a, b, c}, true), 3);
    ASSERT_TRUE(q.waitForCalls(1));
    // Removing the job being recognised: recognition ends, nothing is kept.
    q.queue->remove(q.queue->jobs()[0]->id);
    // b.wav stays queued although the job ahead of it has left the list, because the recogniser is
    // still busy with the removed file.
    EXPECT_EQ(q.stages(), (QStringList{"b.wav:queued", "c.wav:queued"}));
    // Recogniser calls keep their index when a job is removed, while job indexes shift: call 0 is
    // still a.wav, but jobs()[0] is now b.wav.
    q.recognizer.finish(0, "dropped");
    ASSERT_TRUE(q.waitForCalls(2));
    // Saving was on for these jobs, so a kept result would have left this file beside the source.
    EXPECT_FALSE(QFile::exists(q.media + "/a.txt"));
    EXPECT_TRUE(q.library.history().isEmpty());

    // Cancelling everything: the running job's result is dropped, c never starts.
    q.queue->cancelAll();
    q.recognizer.finish(1, "dropped");
    // The dropped result and the work that follows it must be handled before the checks below, or
    // those would pass merely because nothing had happened yet.
    ASSERT_TRUE(runQueued());
    ASSERT_TRUE(runQueued());
    EXPECT_EQ(q.stages(), (QStringList{"b.wav:cancelled", "c.wav:cancelled"}));
    EXPECT_EQ(q.recognizer.calls.size(), 2u);
    EXPECT_FALSE(q.gate.busy());
    EXPECT_TRUE(QDir(q.temp).isEmpty());
    EXPECT_TRUE(q.library.history().isEmpty());
    q.queue->clearFinished();
    EXPECT_TRUE(q.queue->jobs().isEmpty());
    EXPECT_EQ(q.status()["jobs"].toArray().size(), 0);
}

// Cancelled or removed while its .srt and .txt are being written (the disk is slow): neither file
// is put in place, no hidden file is left, and the page's job makes no history entry.
TEST(FileQueue, AJobCancelledWhileItsFilesAreWrittenWritesNothing) {
    // Both ways of stopping a job must end the same on disk. They differ in the list: remove
    // leaves no job to look at, cancelAll leaves one marked cancelled.
    const std::function<void(FileQueue&, const QUuid&)> operations[] = {
        [](FileQueue& queue, const QUuid& id) { queue.remove(id); },
        [](FileQueue& queue, const QUuid&) { queue.cancelAll(); },
    };
    for (const auto& cancel : operations) {
        // writing tells the test that the save has begun, goOn holds the save there until the job
        // is cancelled. Both are declared before the queue so that they outlive it.
        QSemaphore writing, goOn;
        const auto files = std::make_shared<TranscriptFiles>(freshFolder(QStringLiteral("record")) + "/t.json");
        Queue q(false, [&](FileQueueOptions& o) {
            // Pauses first and then runs the real save with the job's stop token, so the
            // cancellation is already requested when the writing starts.
            o.save = [&, files](const QString& source, std::span<const TimedSegment> segments, std::stop_token stop) {
                writing.release();
                goOn.acquire();
                return files->save(source, segments, std::move(stop));
            };
        });
        // If an assertion leaves the loop early, the save would stay blocked in goOn and could
        // hang the queue's destructor. Declared after q, this guard runs before that destructor;
        // on the normal path the extra release does nothing.
        const auto letItGo = qScopeGuard([&] { goOn.release(); });
        const QString a = q.file("a.wav");
        ASSERT_EQ(q.add({a}, true), 1);
        ASSERT_TRUE(q.waitForCalls(1));
        q.recognizer.finish(0, TimedTranscript{"текст", {{0, 1, "текст", {}}}});
        // Polled rather than acquired, so a save that never begins fails the test instead of
        // blocking it for good.
        ASSERT_TRUE(waitUntil([&] { return writing.tryAcquire(); }));
        cancel(*q.queue, q.queue->jobs()[0]->id);
        goOn.release();
        ASSERT_TRUE(waitUntil([&] { return !q.gate.busy(); }));
        ASSERT_TRUE(runQueued());
        // Hidden files are listed as well, since a leftover temporary file would not show
        // otherwise.
        EXPECT_EQ(QDir(q.media).entryList(QDir::Files | QDir::Hidden), QStringList{"a.wav"});
        EXPECT_TRUE(q.library.history().isEmpty());
        for (const auto& job : q.queue->jobs()) {
            EXPECT_EQ(job->stage, FileStage::cancelled());
            EXPECT_FALSE(job->outputs);
        }
    }
}

TEST(FileQueue, AJobCancelledAtTheGateGivesItOnWhenItsTurnComes) {
    Queue q;
    auto link = q.gate.acquire(QUuid::createUuid(), [] {});
    ASSERT_EQ(q.add({q.file("a.wav")}), 1);
    ASSERT_TRUE(runQueued());
    EXPECT_EQ(q.gate.waiting(), 1);
    q.queue->cancelAll();
    EXPECT_EQ(q.gate.waiting(), 1);  // it keeps its place
    // The turn now passes to the cancelled job, which has to hand the gate on without converting
    // its file. If it kept the gate, later jobs would be stuck.
    link->release();
    ASSERT_TRUE(runQueued());
    ASSERT_TRUE(runQueued());
    EXPECT_FALSE(q.gate.busy());
    EXPECT_TRUE(q.converted.isEmpty());
    EXPECT_EQ(q.stages(), (QStringList{"a.wav:cancelled"}));
}

TEST(FileQueue, FailuresOfConversionRecognitionAndSaving) {
    Queue q(true);
    const QString broken = q.file("broken.mp4");
    const QString bad = q.file("bad.wav");
    const QString talk = q.file("talk.wav");
    writeFile(q.media + "/talk.txt", "the user's own notes");
    const QString page = q.file("page/talk.wav");
    writeFile(q.media + "/page/talk.srt", "the user's subtitles");
    ASSERT_EQ(q.add({broken, bad, talk}, true, QStringLiteral("mcp")), 3);
    ASSERT_EQ(q.add({page}, true), 1);

    // broken.mp4 never reaches the recogniser, so from here call indexes trail job indexes by one:
    // call 0 is job 1 (bad.wav), call 1 is job 2 and call 2 is job 3.
    ASSERT_TRUE(q.waitForCalls(1));
    EXPECT_EQ(q.queue->jobs()[0]->stage, FileStage::failed(QStringLiteral("Не удалось прочитать звук из файла")));
    q.recognizer.finish(0, std::unexpected(RecognitionError{RecognitionError::Kind::engine, "engine broke"}));
    ASSERT_TRUE(q.waitForCalls(2));
    EXPECT_EQ(q.queue->jobs()[1]->stage, FileStage::failed(QStringLiteral("engine broke")));
    q.recognizer.finish(1, "talk");
    ASSERT_TRUE(q.waitForCalls(3));
    // A user's talk.txt beside: the job fails naming it, neither file is written.
    const auto& agent = *q.queue->jobs()[2];
    EXPECT_EQ(agent.stage.kind, FileStage::Kind::failed);
    EXPECT_TRUE(agent.stage.message.contains("talk.txt")) << agent.stage.message.toStdString();
    EXPECT_EQ(agent.result, QStringLiteral("talk"));
    EXPECT_FALSE(agent.outputs);
    EXPECT_EQ(readFile(q.media + "/talk.txt"), QByteArray("the user's own notes"));
    // The .srt name was free, yet it must stay unused: the two files are written together or not
    // at all.
    EXPECT_FALSE(QFile::exists(q.media + "/talk.srt"));
    EXPECT_TRUE(q.library.history().isEmpty());

    // The page's job keeps its transcript in the history when saving fails.
    q.recognizer.finish(2, "page text");
    ASSERT_TRUE(q.waitForStage(3, FileStage::Kind::failed));
    EXPECT_TRUE(q.queue->jobs()[3]->stage.message.contains("talk.srt"));
    ASSERT_EQ(q.library.history().size(), 1);
    EXPECT_EQ(q.library.history()[0].text, QStringLiteral("page text"));
    EXPECT_TRUE(QDir(q.temp).isEmpty());
    EXPECT_FALSE(q.gate.busy());
}

// A process that is gone or only waits to be reaped.
bool running(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the process exists. A zombie still does,
    // hence the look at its state below.
    if (::kill(pid, 0) != 0) return false;
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The state letter follows the command name, which may itself contain brackets, so the last
    // one is searched for. In "123 (sh) Z 1" it is at 7 and the state at 9. An empty read gives -1
    // and counts as not running.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

// A quit while a slow file is converted: the converter's whole process group ends at once,
// its output goes, and the job is neither recognised nor left anything.
TEST(FileQueue, AQuitEndsARunningConversionAtOnce) {
    const QString bin = freshFolder(QStringLiteral("bin"));
    const QString temp = freshFolder(QStringLiteral("converted"));
    const QString media = freshFolder(QStringLiteral("media"));
    // Writes part of its output, then waits on a child of its own.
    writeFile(
        bin + "/ffmpeg",
        "#!/bin/sh\nfor last; do :; done\necho partial > \"$last\"\nsleep 30 &\n"
        "echo $$ $! > \"$(dirname \"$0\")/pids.part\"\nmv \"$(dirname \"$0\")/pids.part\" \"$(dirname \"$0\")/pids\"\n"
        "wait\n");
    QFile::setPermissions(bin + "/ffmpeg", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFile(media + "/talk.ogg", "ogg");

    Preferences prefs{freshFolder(QStringLiteral("prefs")) + "/p.json"};
    Library library{freshFolder(QStringLiteral("data")), prefs};
    NoAI ai;
    FakeFiles recognizer;
    TranscribeGate gate;
    FileQueueOptions o;
    o.dataFolder = library.folder();
    // The playable hook is left alone here, unlike in the fixture, so the queue really launches
    // this script as its converter.
    o.media.candidates = {{bin + "/ffmpeg", false}};
    o.media.tempFolder = temp;
    auto queue = std::make_unique<FileQueue>(recognizer, library, ai, gate, prefs, o);
    ASSERT_EQ(resultOf(queue->add({media + "/talk.ogg"}, std::nullopt, true)), 1);
    // The script writes pids.part and renames it, so once pids exists it holds both numbers: the
    // shell's own and that of its sleeping child.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return QFile::exists(bin + "/pids"); }, 10'000));
    const QList<QByteArray> pids = readFile(bin + "/pids").trimmed().split(' ');
    ASSERT_EQ(pids.size(), 2);
    EXPECT_EQ(QDir(temp).entryList(QDir::Files).size(), 1);  // the output being written

    QElapsedTimer quit;
    quit.start();
    queue.reset();
    // The child sleeps for 30 s, so a destructor that waited for the conversion to end would be
    // far over this limit.
    EXPECT_LT(quit.elapsed(), 1'000);
    // Both processes are checked, because ending the shell alone would leave its sleep running.
    for (const QByteArray& pid : pids)
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return !running(pid_t(pid.toInt())); }, 2'000)) << pid.constData();
    EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(recognizer.calls.empty());
    EXPECT_TRUE(QDir(media).entryList(QDir::Files) == QStringList{"talk.ogg"});
}

TEST(FileQueue, StatusFile) {
    Queue q;
    const auto job = [](const char* path, FileStage stage, std::optional<QString> batch = std::nullopt) {
        auto j = std::make_shared<FileJob>();
        j->path = QString::fromUtf8(path);
        j->stage = std::move(stage);
        j->batch = std::move(batch);
        return j;
    };
    auto saved = job("/m/a.wav", FileStage::done(), QStringLiteral("mcp"));
    saved->outputs = TranscriptPaths{"/m/a.srt", "/m/a.txt"};
    const QList<std::shared_ptr<FileJob>> jobs{
        job("/m/q.wav", FileStage::queued()),
        job("/m/p.wav", FileStage::preparing(), QStringLiteral("b1")),
        job("/m/t.wav", FileStage::transcribing()),
        job("/m/l.wav", FileStage::transcribing(-1)),
        job("/m/h.wav", FileStage::transcribing(0.5)),
        saved,
        job("/m/d.wav", FileStage::done()),
        job("/m/f.wav", FileStage::failed("why")),
        job("/m/c.wav", FileStage::cancelled()),
    };
    // Optional keys appear only when they have a value: progress for 0.5 but not for an unset or
    // -1 one, txt and srt for a job with outputs, error for a failed one. A missing batch is
    // written as an empty string.
    const QJsonObject status = FileQueue::statusObject(jobs, 1700000000.25);
    EXPECT_EQ(status["updated"].toDouble(), 1700000000.25);
    const QJsonArray expected = QJsonDocument::fromJson(R"([
        {"path":"/m/q.wav","batch":"","state":"queued"},
        {"path":"/m/p.wav","batch":"b1","state":"preparing"},
        {"path":"/m/t.wav","batch":"","state":"transcribing"},
        {"path":"/m/l.wav","batch":"","state":"transcribing"},
        {"path":"/m/h.wav","batch":"","state":"transcribing","progress":0.5},
        {"path":"/m/a.wav","batch":"mcp","state":"done","txt":"/m/a.txt","srt":"/m/a.srt"},
        {"path":"/m/d.wav","batch":"","state":"done"},
        {"path":"/m/f.wav","batch":"","state":"failed","error":"why"},
        {"path":"/m/c.wav","batch":"","state":"cancelled"}])")
                                    .array();
    EXPECT_EQ(status["jobs"].toArray(), expected);

    // Throttle: forced writes always land, an unforced one only a second after the last.
    q.queue->writeStatus(true);
    EXPECT_EQ(q.status()["updated"].toDouble(), 1700000000.0);
    EXPECT_EQ(q.status()["jobs"].toArray().size(), 0);
    EXPECT_FALSE(q.statusBytes().contains('\n'));  // compact
    q.now += 300ms;
    q.queue->writeStatus(true);
    EXPECT_DOUBLE_EQ(q.status()["updated"].toDouble(), 1700000000.3);
    q.now += 300ms;
    // Only 0.3 s after the forced write at .3, so it is skipped. One second later, at 1.6, the gap
    // is 1.3 s and the write goes through.
    q.queue->writeStatus(false);
    EXPECT_DOUBLE_EQ(q.status()["updated"].toDouble(), 1700000000.3);
    q.now += 1s;
    q.queue->writeStatus(false);
    EXPECT_DOUBLE_EQ(q.status()["updated"].toDouble(), 1700000001.6);
    // The clock set back an hour: the heartbeat goes on.
    q.now -= 1h;
    // 1700000001.6 less 3600 is 1699996401.6. A plain check for a second having passed would see a
    // negative gap and write nothing for an hour.
    q.queue->writeStatus(false);
    EXPECT_DOUBLE_EQ(q.status()["updated"].toDouble(), 1699996401.6);
}

// ---- The inbox ----

TEST(FileInbox, Requests) {
    struct Case {
        const char* name;
        const char* json;
        std::optional<FileInbox::Request> request;
    };
    // A wrong batch or language falls back to "mcp" or to none, but one bad path rejects the whole
    // request, its good paths included. An empty list of paths is still valid.
    const Case cases[] = {
        {"good", R"({"paths":["/a/b.wav","/c"],"language":"en","batch":"lecture","other":1})",
         FileInbox::Request{{"/a/b.wav", "/c"}, "en", "lecture"}},
        {"no batch, no language", R"({"paths":["/a"]})", FileInbox::Request{{"/a"}, std::nullopt, "mcp"}},
        {"batch not a string", R"({"paths":[],"batch":7})", FileInbox::Request{{}, std::nullopt, "mcp"}},
        {"empty language", R"({"paths":["/a"],"language":""})", FileInbox::Request{{"/a"}, std::nullopt, "mcp"}},
        {"not a speech language", R"({"paths":["/a"],"language":"--help"})",
         FileInbox::Request{{"/a"}, std::nullopt, "mcp"}},
        {"auto", R"({"paths":["/a"],"language":"auto"})", FileInbox::Request{{"/a"}, "auto", "mcp"}},
        {"relative path", R"({"paths":["/a","b.wav"]})", std::nullopt},
        {"empty path", R"({"paths":[""]})", std::nullopt},
        {"a number among the paths", R"({"paths":["/a",3]})", std::nullopt},
        {"paths not an array", R"({"paths":"/a"})", std::nullopt},
        {"no paths", R"({"language":"en"})", std::nullopt},
        {"not an object", R"(["/a"])", std::nullopt},
        {"bad JSON", R"({"paths":["/a")", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = FileInbox::parse(c.json);
        ASSERT_EQ(parsed.has_value(), c.request.has_value()) << c.name;
        if (parsed) {
            EXPECT_EQ(*parsed, *c.request) << c.name;
        }
    }
    // A language in the request wins over the preference, and "auto" counts as one: with "ru"
    // preferred it still gives none, which leaves detection open. An unknown preference also gives
    // none.
    const auto with = [](std::optional<QString> language) {
        return FileInbox::Request{{}, std::move(language), "mcp"};
    };
    EXPECT_EQ(FileInbox::languageFor(with("de"), "ru"), QStringLiteral("de"));
    EXPECT_EQ(FileInbox::languageFor(with(std::nullopt), "ru"), QStringLiteral("ru"));
    EXPECT_EQ(FileInbox::languageFor(with(std::nullopt), "auto"), std::nullopt);
    EXPECT_EQ(FileInbox::languageFor(with(std::nullopt), "klingon"), std::nullopt);
    EXPECT_EQ(FileInbox::languageFor(with("auto"), "ru"), std::nullopt);
}

// A request too large for one file comes in several of one batch, named to sort in order; they
// queue in that order whatever order the folder lists them in.
TEST(FileInbox, TheFilesOfOneBatchQueueInNameOrder) {
    Queue q;
    q.recognizer.ready = false;
    const QString inbox = q.data + "/inbox";
    QDir().mkpath(inbox);
    QStringList expected;
    // Padded to two digits so that name order equals number order; unpadded, p10 would sort before
    // p2.
    for (int i = 1; i <= 12; ++i) expected << q.file(QStringLiteral("p%1.wav").arg(i, 2, 10, QChar('0')));
    // Written in shuffled order before the inbox starts, so its first look finds all twelve. File
    // 07 names p07.wav, so sorting the requests by name must give the expected list.
    for (const int i : {7, 3, 11, 1, 9, 5, 12, 2, 8, 4, 10, 6})
        writeFile(inbox + QStringLiteral("/3f2a9c1d-%1.json").arg(i, 2, 10, QChar('0')),
                  QJsonDocument(QJsonObject{{"batch", "3f2a9c1d"}, {"paths", QJsonArray{expected[i - 1]}}}).toJson());
    q.queue->startInbox();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return q.queue->jobs().size() == 12; }, 5000));
    QStringList queued;
    for (const auto& job : q.queue->jobs()) queued << job->path;
    EXPECT_EQ(queued, expected);
}

TEST(FileInbox, PollTakesRequestsDeletesThemAndLogsTheDropped) {
    Queue q;
    q.prefs.set("language", "de");
    q.recognizer.ready = false;  // jobs fail at once; the requests are what is tested
    const QString inbox = q.data + "/inbox";
    q.queue->startInbox();
    EXPECT_EQ(fileMode(inbox), 0700);
    EXPECT_EQ(q.status()["jobs"].toArray().size(), 0);  // the first write: no jobs

    const QString a = q.file("x/a.wav");
    q.file("x/b.wav");
    writeFile(inbox + "/one.json",
              QJsonDocument(QJsonObject{{"paths", QJsonArray{q.media + "/x", q.media + "/none.wav"}}}).toJson());
    writeFile(inbox + "/relative.json", R"({"paths":["x/a.wav"]})");
    writeFile(inbox + "/broken.json", "{");
    writeFile(inbox + "/empty.json", R"({"paths":[]})");
    // The filler alone is as long as the limit and the JSON around it adds 14 bytes, so the file
    // is just too large.
    writeFile(inbox + "/big.json", "{\"paths\":[\"" + QByteArray(FileInbox::kRequestSizeLimit, 'a') + "\"]}");
    writeFile(inbox + "/.pending.tmp", R"({"paths":["/x"]})");
    writeFile(inbox + "/upper.JSON", R"({"paths":["/x"]})");
    // Called directly, so the folder can be checked at once without waiting for the inbox to look
    // by itself.
    q.queue->pollInbox();

    EXPECT_EQ(QDir(inbox).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{".pending.tmp", "upper.JSON"}));
    // The missing file is not lost without a word: a failed row says why.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return q.queue->jobs().size() == 3; }, 5000));
    EXPECT_EQ(q.queue->jobs()[2]->path, q.media + "/none.wav");
    EXPECT_EQ(q.queue->jobs()[2]->stage, FileStage::failed("Файл не найден"));
    EXPECT_EQ(q.queue->jobs()[0]->path, a);
    // The request named no language, so the preference set at the start applies.
    EXPECT_EQ(q.queue->jobs()[0]->language, QStringLiteral("de"));
    EXPECT_EQ(q.queue->jobs()[0]->batch, QStringLiteral("mcp"));
    EXPECT_TRUE(q.queue->jobs()[0]->saveNext);

    ASSERT_TRUE(voxtell::test::waitUntil(
        [&] { return readFile(Storage::dataFolder() + "/diagnostics.log").contains("mcp: queued 0 files"); }, 5000));
    const QString diagnostics = QString::fromUtf8(readFile(Storage::dataFolder() + "/diagnostics.log"));
    // The request had two paths, a folder and a missing file. The folder gave two files; the
    // missing one counts as a path but not as a queued file, although it has a failed row.
    EXPECT_TRUE(diagnostics.contains("mcp: queued 2 files from 2 paths")) << diagnostics.toStdString();
    EXPECT_TRUE(diagnostics.contains("files: refused <")) << diagnostics.toStdString();
    for (const char* name :
         {"relative.json: a path that is not absolute", "broken.json: not JSON", "big.json: larger than"})
        EXPECT_TRUE(diagnostics.contains(QStringLiteral("mcp: dropped request ") + name)) << name;
}
