// The Russian model as a user turns it on: with Russian speech and the model switched on,
// `prepare` downloads the generated model from a hub on this machine and loads it on ONNX
// Runtime, and the recogniser front end routes Russian audio to it: a dictation, and a FLAC
// file converted by the real ffmpeg.
#include "support/LocalHub.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "recognition/GigaAM.h"
#include "recognition/Transcriber.h"
#include "recognition/WhisperModels.h"
#include "core/WavFile.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;
using test::LocalHub;

namespace {

const QString kRussianFixture = QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR);
const QString kRepository = QStringLiteral("test/gigaam-v3-onnx");

QByteArray fixture(const QString& name) { return test::readFile(kRussianFixture + QStringLiteral("/model/") + name); }

// The hub's way: the tables straight from the repository with their git object ids, the
// network by a redirect to storage that declares its SHA-256 and size.
void serve(LocalHub& hub) {
    const QString base = QLatin1Char('/') + kRepository + QStringLiteral("/resolve/main/");
    for (const QString& name : {GigaAMFiles::melBank, GigaAMFiles::window, GigaAMFiles::vocabulary}) {
        const QByteArray data = fixture(name);
        const QByteArray object =
            QCryptographicHash::hash("blob " + QByteArray::number(data.size()) + '\0' + data, QCryptographicHash::Sha1)
                .toHex();
        hub.serve(base + name, {200, data, {{"ETag", "\"" + object + "\""}}, -1});
    }
    const QByteArray model = fixture(GigaAMFiles::model);
    hub.serve(base + GigaAMFiles::model,
              {302,
               {},
               {{"Location", "/storage/model"},
                {"X-Linked-ETag", "\"" + QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex() + "\""},
                {"X-Linked-Size", QByteArray::number(model.size())}},
               -1});
    hub.serve(QStringLiteral("/storage/model"), {200, model, {}, -1});
}

QString diagnostics() {
    return QString::fromUtf8(test::readFile(Storage::dataFolder() + QStringLiteral("/diagnostics.log")));
}

}  // namespace

TEST(RussianModelEndToEnd, DownloadedAndLoadedItRecognisesRussianDictationsAndFiles) {
    LocalHub hub;
    serve(hub);
    Preferences prefs(test::freshFolder(QStringLiteral("prefs")) + QStringLiteral("/p.json"));
    prefs.set(WhisperModels::hubURLKey, hub.baseURL());
    prefs.set(GigaAM::repositoryKey, kRepository);
    prefs.set(GigaAM::threadsKey, 1);
    prefs.set(QStringLiteral("gigaamEnabled"), true);
    prefs.set(QStringLiteral("language"), QStringLiteral("ru"));

    // The default file table with the generated files' sizes: the tables' exact, the network's
    // left to the hub.
    std::vector<GigaAMFile> files;
    for (const QString& name : {GigaAMFiles::melBank, GigaAMFiles::window, GigaAMFiles::vocabulary})
        files.push_back({{.name = name, .size = fixture(name).size()}, fixture(name).size()});
    files.push_back({{.name = GigaAMFiles::model}, fixture(GigaAMFiles::model).size()});
    auto russian = std::make_shared<GigaAM>(prefs, GigaAM::Options{.files = files});
    Transcriber transcriber(prefs, {.seams = {.russianModel = russian}});

    EXPECT_FALSE(transcriber.anyReady());
    russian->prepare();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return russian->status().isReady() || russian->status().isFailed(); }, 60000));
    ASSERT_TRUE(russian->status().isReady()) << russian->status().message().toStdString();
    EXPECT_TRUE(transcriber.anyReady());
    EXPECT_TRUE(GigaAM::isDownloaded(GigaAM::defaultFolder()));

    // A dictation.
    auto samples = WavFile::read(kRussianFixture + QStringLiteral("/tones.wav"));
    ASSERT_TRUE(samples.has_value());
    auto text = transcriber.transcribe(std::move(*samples), QStringLiteral("ru"), std::nullopt, false);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return text.isFinished(); }, 30000));
    ASSERT_TRUE(text.result().has_value()) << text.result().error().message.toStdString();
    EXPECT_EQ(*text.result(), QStringLiteral("привет мир"));
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("engine=GigaAM"))) << diagnostics().toStdString();

    // 40 s of bursts as FLAC, through ffmpeg: segments with word times in order across the cuts.
    const QString flac = test::freshFolder(QStringLiteral("audio")) + QStringLiteral("/tones.flac");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                            kRussianFixture + QStringLiteral("/tones-long.wav"), flac});
    ASSERT_TRUE(ffmpeg.waitForFinished(voxtell::test::scaled(30000)));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    auto timed = transcriber.transcribeFileTimed(flac, QStringLiteral("ru"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return timed.isFinished(); }, 60000));
    ASSERT_TRUE(timed.result().has_value()) << timed.result().error().message.toStdString();
    const TimedTranscript transcript = *timed.result();
    ASSERT_EQ(transcript.segments.size(), 15u);
    double previous = 0;
    for (const TimedSegment& segment : transcript.segments) {
        ASSERT_FALSE(segment.words.empty());
        for (const TimedWord& word : segment.words) {
            EXPECT_GE(word.start, previous);
            EXPECT_LE(word.start, word.end);
            previous = word.end;
        }
    }
    EXPECT_NEAR(transcript.segments.back().words.back().start, 0.5 + 14 * 2.5, 0.05);
}
