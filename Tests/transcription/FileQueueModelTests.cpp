// The file queue on whisper.cpp itself (a generated model with random weights, so the words
// mean nothing) and on ffmpeg: conversions, recognition, the files beside the source and the
// status file, as the program runs them.
#include "Printers.h"
#include "core/Library.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "recognition/Transcriber.h"
#include "recognition/WhisperModels.h"
#include "support/Await.h"
#include "support/NoAI.h"
#include "support/TestSupport.h"
#include "transcription/FileQueue.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::test;

namespace {

// True only if ffmpeg started, ended by itself within the scaled minute and returned 0. `-nostdin`
// keeps it from waiting for input, and `-y` overwrites an existing target instead of asking.
bool ffmpeg(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-loglevel", "error", "-y"} + arguments);
    return p.waitForFinished(voxtell::test::scaled(60000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

TEST(FileQueueModel, TranscribesConvertedMediaBesideTheSource) {
    const QString data = Storage::dataFolder();
    const QString models = freshFolder(QStringLiteral("models"));
    const QString id = QStringLiteral("openai_whisper-base");
    const QString folder = WhisperModels::folder(models, id);
    ASSERT_TRUE(QDir().mkpath(folder));
    // The small test model takes the base model's place: it is copied under the file name that
    // config.json gives, in the folder that belongs to `id`.
    ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_WHISPER_TINY_MODEL), folder + "/ggml-base.bin"));
    writeFile(folder + "/config.json", R"({"file":"ggml-base.bin"})");

    Preferences prefs(freshFolder(QStringLiteral("prefs")) + "/p.json");
    TranscriberOptions o;
    o.downloadBase = models;
    Transcriber transcriber(prefs, std::move(o));
    transcriber.prepare(id);
    // Waiting for failure as well as readiness ends the wait at once when the model can't load,
    // and the assertion after it then prints the reason.
    ASSERT_TRUE(
        voxtell::test::waitUntil([&] { return transcriber.status().isReady() || transcriber.status().isFailed(); }, 60000));
    ASSERT_TRUE(transcriber.anyReady()) << transcriber.status().message().toStdString();

    // Tone bursts as 16 kHz WAV (read as it is), Ogg/Opus and MP4 (converted by ffmpeg).
    const QString media = freshFolder(QStringLiteral("media"));
    // The volume is 1 in the first half of each second and 0 in the second: at t=2.3 the remainder
    // is 0.3, so the tone sounds, and at t=2.7 it is silent. That makes four bursts in four
    // seconds. `eval=frame` is needed because the filter otherwise computes the volume once, and
    // the single quotes keep the commas from splitting the filter chain.
    const QString tones = "sine=frequency=440:duration=4,volume='if(lt(mod(t,1),0.5),1,0)':eval=frame";
    ASSERT_TRUE(
        ffmpeg({"-f", "lavfi", "-i", tones, "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", media + "/a 1.wav"}));
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", tones, "-c:a", "libopus", media + "/a 2.ogg"}));
    // The MP4 also gets a video stream, so its sound has to be taken out of a file with pictures.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", tones, "-f", "lavfi", "-i", "color=size=64x64:duration=4", "-shortest",
                        "-c:a", "aac", media + "/a 10.mp4"}));
    const QString temp = freshFolder(QStringLiteral("tmp"));
    // Set before the queue exists and unset only once it has drained, so temporary files made
    // meanwhile land in a folder that can be checked at the end.
    qputenv("TMPDIR", temp.toLocal8Bit());

    Library library(data, prefs);
    NoAI ai;
    TranscribeGate gate;
    TranscriberFiles recognizer(transcriber);
    FileQueue queue(recognizer, library, ai, gate, prefs);
    queue.startInbox();
    // The request names the folder, not its files, so the queue has to find the three media files
    // itself.
    writeFile(data + "/inbox/req.json",
              QJsonDocument(QJsonObject{{"paths", QJsonArray{media}}, {"language", "en"}, {"batch", "b1"}}).toJson());
    // The jobs have to appear first: `pending()` could already be 0 before the request is read,
    // and the next wait would then end too early.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return queue.jobs().size() == 3; }, 10000));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return queue.pending() == 0; }, 240000));
    qunsetenv("TMPDIR");

    QStringList order;
    for (const auto& job : queue.jobs()) {
        order << QFileInfo(job->path).fileName();
        EXPECT_EQ(job->stage, FileStage::done()) << job->stage.message.toStdString();
        // Stops the test here if there are no outputs, because the next lines dereference them.
        ASSERT_TRUE(job->outputs);
        EXPECT_TRUE(QFile::exists(job->outputs->srt));
        EXPECT_TRUE(readFile(job->outputs->txt).endsWith('\n'));
    }
    // Numbers in names count as numbers: 2 comes before 10, where a plain string comparison would
    // put "a 10.mp4" ahead of "a 2.ogg".
    EXPECT_EQ(order, (QStringList{"a 1.wav", "a 2.ogg", "a 10.mp4"}));
    QTest::qWait(1100);
    queue.writeStatus(false);
    const QJsonObject status = QJsonDocument::fromJson(readFile(data + "/file-queue.json")).object();
    for (const QJsonValue& job : status["jobs"].toArray()) {
        EXPECT_EQ(job["state"].toString(), QStringLiteral("done"));
        // The batch given in the request comes back with each job in the status file.
        EXPECT_EQ(job["batch"].toString(), QStringLiteral("b1"));
        EXPECT_TRUE(job["txt"].toString().endsWith(".txt"));
    }
    EXPECT_TRUE(library.history().isEmpty());
    // No converted copy is left, and beside the sources only the transcripts.
    EXPECT_TRUE(QDir(temp).isEmpty()) << QDir(temp).entryList().join(", ").toStdString();
    // QDir::Name compares character by character, so here "a 10" stands before "a 2", unlike in
    // the queue. Hidden files are listed too, so a leftover dot file would fail the comparison.
    EXPECT_EQ(QDir(media).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"a 1.srt", "a 1.txt", "a 1.wav", "a 10.mp4", "a 10.srt", "a 10.txt", "a 2.ogg", "a 2.srt",
                           "a 2.txt"}));
}
