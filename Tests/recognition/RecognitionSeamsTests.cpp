#include "AudioFixtures.h"
#include "recognition/RecognitionSeams.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

Outcome<QString> await(QFuture<Outcome<QString>> future) {
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return future.isFinished(); }, 60000));
    return future.result();
}

// Files the recogniser reads go through the audio subsystem's loader: a 16 kHz WAV is read
// where it is and left alone; other media become a private copy that lives until it is read.
TEST(MediaAudioFiles, ConvertedCopyLivesUntilItsSamplesAreRead) {
    const QString folder = test::freshFolder("seams");
    const QString wav = folder + "/speech.wav";
    test::writeFile(wav, fixtures::wavBytes(std::vector<float>(16000, 0.25f)));
    MediaAudioFiles files;

    const auto direct = await(files.playablePath(wav));
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, wav);
    EXPECT_NEAR(files.duration(wav).value_or(0), 1.0, 1e-6);
    ASSERT_TRUE(files.loadSamples(wav).has_value());
    EXPECT_TRUE(QFileInfo::exists(wav));  // the user's own file is never removed

    const QString ogg = folder + "/speech.ogg";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", wav, "-c:a", "libopus", ogg});
    ASSERT_TRUE(ffmpeg.waitForFinished(voxtell::test::scaled(60000)));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    const auto converted = await(files.playablePath(ogg));
    ASSERT_TRUE(converted.has_value()) << converted.error().message.toStdString();
    EXPECT_NE(*converted, ogg);
    EXPECT_TRUE(QFileInfo::exists(*converted));
    EXPECT_NEAR(files.duration(*converted).value_or(0), 1.0, 0.1);
    const auto samples = files.loadSamples(*converted);
    ASSERT_TRUE(samples.has_value());
    EXPECT_NEAR(double(samples->size()), 16000.0, 1600.0);
    EXPECT_FALSE(QFileInfo::exists(*converted));  // read once, then gone
    EXPECT_TRUE(QFileInfo::exists(ogg));

    // A request that ends without reading gives its copy up too; the user's file stays.
    const auto unread = await(files.playablePath(ogg));
    ASSERT_TRUE(unread.has_value());
    EXPECT_TRUE(QFileInfo::exists(*unread));
    files.release(*unread);
    EXPECT_FALSE(QFileInfo::exists(*unread));
    files.release(wav);
    EXPECT_TRUE(QFileInfo::exists(wav));

    const auto missing = await(files.playablePath(folder + "/nothing.mp3"));
    EXPECT_FALSE(missing.has_value());
}

// The recogniser that owns the loader can go while ffmpeg still runs (the program quits, a
// self-test's recogniser is done): the late answer touches nothing of the loader and its copy
// does not stay behind.
TEST(MediaAudioFiles, AConversionThatOutlivesItsLoader) {
    const QString folder = test::freshFolder("seams-late");
    const QString wav = folder + "/speech.wav";
    test::writeFile(wav, fixtures::wavBytes(fixtures::toneBursts(20)));
    const QString ogg = folder + "/speech.ogg";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-i", wav, "-c:a", "libopus", ogg});
    ASSERT_TRUE(ffmpeg.waitForFinished(voxtell::test::scaled(60000)));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    auto files = std::make_unique<MediaAudioFiles>();
    const auto future = files->playablePath(ogg);
    files.reset();  // long before the converter is done
    const auto converted = await(future);
    ASSERT_TRUE(converted.has_value()) << converted.error().message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(*converted));
    EXPECT_TRUE(QFileInfo::exists(ogg));
}

}  // namespace
