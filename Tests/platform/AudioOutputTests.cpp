// Sound cues and volume ducking against a real PulseAudio server with a null sink.
#include "core/SoundCues.h"
#include "core/VolumeDucker.h"
#include "platform/PulseAudio.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace voxtell;

namespace {

QString freshStateFile() { return test::freshFolder(QStringLiteral("duck")) + QStringLiteral("/volume-ducked.json"); }

int sinkInputs() {
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    p.waitForFinished(5000);
    const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
    return int(std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray& l) { return !l.isEmpty(); }));
}

TEST(AudioOutput, ReadsAndSetsTheDefaultSinkVolume) {
    PulseVolume volume;
    const auto start = volume.read();
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->device.isEmpty());
    ASSERT_TRUE(volume.set(start->device, 37));
    EXPECT_EQ(volume.read(start->device), 37);
    EXPECT_EQ(volume.read()->percent, 37);
    EXPECT_FALSE(volume.set(QStringLiteral("no-such-sink"), 10));
    EXPECT_EQ(volume.read(QStringLiteral("no-such-sink")), std::nullopt);
}

TEST(AudioOutput, DucksAndRestoresTheRealOutput) {
    PulseVolume volume;
    const QString sink = volume.read()->device;
    ASSERT_TRUE(volume.set(sink, 60));
    const QString stateFile = freshStateFile();
    VolumeDucker ducker(volume, stateFile);
    ducker.duck(15);
    EXPECT_EQ(volume.read(sink), 15);
    ducker.duck(5);
    EXPECT_EQ(volume.read(sink), 15);
    ducker.restore();
    EXPECT_EQ(volume.read(sink), 60);
    EXPECT_FALSE(QFile::exists(stateFile));
}

TEST(AudioOutput, TheNextStartRestoresAfterACrashWhileDucked) {
    PulseVolume volume;
    const QString sink = volume.read()->device;
    ASSERT_TRUE(volume.set(sink, 70));
    const QString stateFile = freshStateFile();
    // A process that ducks and dies without restoring.
    const int status =
        QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("--duck-and-die"), stateFile});
    EXPECT_NE(status, 0);
    EXPECT_EQ(volume.read(sink), 20);
    ASSERT_TRUE(QFile::exists(stateFile));
    VolumeDucker next(volume, stateFile);
    next.restoreLeftover();
    EXPECT_EQ(volume.read(sink), 70);
    EXPECT_FALSE(QFile::exists(stateFile));
}

TEST(AudioOutput, CuesAreBundledAndPlayOverlapping) {
    for (const char* name : {"Tink", "Pop", "Basso", "Glass"}) {
        const auto clip = bundledSound(QString::fromLatin1(name));
        ASSERT_TRUE(clip) << name;
        EXPECT_GT(clip->duration_s(), 0.05) << name;
    }
    EXPECT_FALSE(bundledSound(QStringLiteral("Sosumi")));
    PulseSoundOutput output;
    Sounds sounds(output, bundledSound);
    sounds.playCue(QStringLiteral("Glass"), 0.6);
    sounds.playCue(QStringLiteral("Glass"), 0.6);
    EXPECT_EQ(sounds.playingCount(), 2);
    EXPECT_TRUE(QTest::qWaitFor([] { return sinkInputs() == 2; }, 1000));  // two streams at once
    EXPECT_TRUE(QTest::qWaitFor([&] { return sounds.playingCount() == 0; }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([] { return sinkInputs() == 0; }, 3000));
}

}  // namespace

int main(int argc, char** argv) {
    voxtell::test::TemporaryHome home;
    if (!home.isValid()) return 2;
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--duck-and-die") == 0) {
        PulseVolume volume;
        VolumeDucker ducker(volume, QFile::decodeName(argv[2]));
        ducker.duck(20);
        std::abort();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
