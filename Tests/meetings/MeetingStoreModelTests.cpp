// The meeting store on the real recogniser (whisper.cpp with a generated model, so the words
// mean nothing, and the real media loading): what it makes of files that are no sound, of a
// file that is gone, and of tracks a killed recorder left behind.
#include "core/Preferences.h"
#include "core/Storage.h"
#include "meetings/MeetingStore.h"
#include "meetings/MeetingWav.h"
#include "recognition/Transcriber.h"
#include "recognition/WhisperModels.h"
#include "support/Await.h"
#include "support/NoAI.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace voxtell;
using namespace Qt::StringLiterals;

namespace {

// `seconds` of tone bursts in the recorder's format, as a killed recorder leaves them: the
// header still counts no samples.
void writeKilledTrack(const QString& path, double seconds) {
    {
        // The writer lives only in this block, so it is gone before the header is patched through
        // a second handle below, and nothing it does on its way out can undo the patch.
        MeetingWav wav;
        ASSERT_TRUE(wav.open(path).has_value());
        std::vector<float> samples(std::size_t(seconds * 16000));
        // At 16000 samples a second, i / 8000 counts half seconds: samples 0 to 7999 carry a 440
        // Hz tone, 8000 to 15999 are silent, and so on, one burst a second.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = (i / 8000) % 2 ? 0.0f : 0.5f * float(std::sin(2 * std::numbers::pi * 440 * double(i) / 16000));
        ASSERT_TRUE(wav.append(samples).has_value());
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray header = f.read(MeetingWav::kHeaderBytes);
    // The RIFF size leaves out the first 8 bytes of the file, so a 58-byte header with no samples
    // after it says 50. The fact chunk's sample count at 46 and the data chunk's size at 54 become
    // 0 to agree with it.
    qToLittleEndian<quint32>(50, header.data() + 4);
    qToLittleEndian<quint32>(0, header.data() + 46);
    qToLittleEndian<quint32>(0, header.data() + 54);
    // Reading the header moved the position past it; going back overwrites it in place and leaves
    // the samples as they are.
    f.seek(0);
    f.write(header);
}

// SetUp loads the model before each test, but the store is made only on the first call of store(),
// so a test can first lay out the data folder the store will open.
class MeetingStoreModel : public ::testing::Test {
protected:
    void SetUp() override {
        const QString models = test::freshFolder("models");
        const QString folder = WhisperModels::folder(models, id);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_WHISPER_TINY_MODEL), folder + "/ggml-base.bin"));
        test::writeFile(folder + "/config.json", R"({"file":"ggml-base.bin"})");
        TranscriberOptions o;
        o.downloadBase = models;
        transcriber = std::make_unique<Transcriber>(prefs, std::move(o));
        transcriber->prepare(id);
        // The model loads in the background; a test may go on only once it is ready, and a load
        // that fails or takes over a minute shows its status message here.
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return transcriber->status().isReady(); }, 60000))
            << transcriber->status().message().toStdString();
        recognizer = std::make_unique<TranscriberMeetings>(*transcriber);
    }

    MeetingStore& store() {
        if (!store_)
            store_ = std::make_unique<MeetingStore>(MeetingStoreParts{
                .prefs = prefs,
                .recognizer = *recognizer,
                .ai = ai,
                .makeRecorder = [] { return std::unique_ptr<MeetingCapture>(); },
                .dataFolder = data,
            });
        return *store_;
    }

    const QString id = u"openai_whisper-base"_s;
    QString data = test::freshFolder("data");
    Preferences prefs{test::freshFolder("prefs") + "/p.json"};
    test::NoAI ai;
    // The order of these three matters: the recogniser is built on the transcriber and the store
    // on the recogniser, and members are destroyed in reverse, so each goes before what it refers
    // to.
    std::unique_ptr<Transcriber> transcriber;
    std::unique_ptr<TranscriberMeetings> recognizer;
    std::unique_ptr<MeetingStore> store_;
};

TEST_F(MeetingStoreModel, ImportsThatAreNoSoundFailWithTheRecognisersText) {
    const QString folder = test::freshFolder("imports");
    test::writeFile(folder + "/notes.mp3", "These are notes, not sound.\n");
    for (const QString& path : {folder + "/notes.mp3", folder + "/gone.wav"}) {
        SCOPED_TRACE(path.toStdString());
        QFuture<void> done = store().importFile(path);
        // The meeting is listed as soon as the import begins, so its id can be taken before the
        // future finishes.
        const QUuid meeting = store().meetings().first().id;
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return done.isFinished(); }, 60000));
        const Meeting m = *store().meeting(meeting);
        EXPECT_EQ(m.status, Meeting::Status::failed);
        ASSERT_TRUE(m.error.has_value());
        EXPECT_FALSE(m.error->isEmpty());
        EXPECT_TRUE(m.lines.isEmpty());
        EXPECT_FALSE(store().progress().contains(meeting));
        std::printf("[measure] %s: %s\n", qPrintable(QFileInfo(path).fileName()), qPrintable(*m.error));
    }
}

TEST_F(MeetingStoreModel, TracksAKilledRecorderLeftAreRepairedAndRecognisedWhole) {
    Meeting m = Meeting::make(QDateTime::currentDateTimeUtc(), u"t"_s, u"Zoom"_s, Meeting::Status::recording);
    const QString folder = data + "/Meetings/" + Storage::formatUuid(m.id);
    ASSERT_TRUE(QDir().mkpath(folder));
    // The lengths differ so that each track can be told apart in the log, and so that the duration
    // of 6 shows the longer one counts.
    writeKilledTrack(folder + "/mic.wav", 6);
    writeKilledTrack(folder + "/system.wav", 4);
    // This has to be written before the first store() call below, which creates the store; no
    // import is asked for, so the repair and recognition start from the saved meeting alone.
    test::writeFile(data + "/meetings.json", MeetingsFile::encode({m}));
    store();
    ASSERT_TRUE(
        voxtell::test::waitUntil([&] { return store().meeting(m.id)->status != Meeting::Status::transcribing; }, 120000));
    EXPECT_EQ(store().meeting(m.id)->status, Meeting::Status::done) << store().meeting(m.id)->error->toStdString();
    EXPECT_DOUBLE_EQ(store().meeting(m.id)->duration, 6);
    // Both files were recognised at their whole length, not as the headers said.
    const QString log = QString::fromUtf8(test::readFile(Storage::dataFolder() + "/diagnostics.log"));
    EXPECT_TRUE(log.contains(u"engine=Whisper (file, 6s)"_s)) << log.toStdString();
    EXPECT_TRUE(log.contains(u"engine=Whisper (file, 4s)"_s)) << log.toStdString();
}

}  // namespace
