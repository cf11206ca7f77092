// Sound cues and volume ducking against a real PulseAudio server with a null sink.
#include "core/SoundCues.h"
#include "core/VolumeDucker.h"
#include "platform/PulseAudio.h"
#include "platform/PulseConnection.h"
#include "support/Await.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace voxtell;

namespace {

QString stateFile() { return QDir::tempPath() + QStringLiteral("/voxtell-audio-test-volume.json"); }

int sinkInputs() {
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    p.waitForFinished(5000);
    const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
    return int(std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray& l) { return !l.isEmpty(); }));
}

std::optional<int> levelOf(PulseVolume& volume, const QString& sink) {
    return test::await(volume.read(sink)).value_or(std::nullopt);
}

// Runs the event loop until the ducker has carried out everything asked of it.
bool settled(VolumeDucker& ducker) {
    return QTest::qWaitFor([&] { return ducker.settled().isFinished(); }, 10'000);
}

TEST(AudioOutput, ReadsAndSetsTheDefaultSinkVolume) {
    PulseConnection pulse;
    PulseVolume volume(pulse);
    const auto start = test::await(volume.read()).value_or(std::nullopt);
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->device.isEmpty());
    ASSERT_EQ(test::await(volume.set(start->device, 37)), true);
    EXPECT_EQ(levelOf(volume, start->device), 37);
    EXPECT_EQ(test::await(volume.read()).value_or(std::nullopt)->percent, 37);
    EXPECT_EQ(test::await(volume.set(QStringLiteral("no-such-sink"), 10)), false);
    EXPECT_EQ(levelOf(volume, QStringLiteral("no-such-sink")), std::nullopt);
}

// Calls made one after another without waiting reach the server in the order made.
TEST(AudioOutput, ChangesReachTheServerInTheOrderAsked) {
    PulseConnection pulse;
    PulseVolume volume(pulse);
    const QString sink = test::await(volume.read()).value_or(std::nullopt)->device;
    QList<QFuture<bool>> sets;
    for (int level : {10, 20, 30, 40}) sets.append(volume.set(sink, level));
    for (const auto& s : sets) EXPECT_EQ(test::await(s), true);
    EXPECT_EQ(levelOf(volume, sink), 40);
}

TEST(AudioOutput, DucksAndRestoresTheRealOutput) {
    PulseConnection pulse;
    PulseVolume volume(pulse);
    const QString sink = test::await(volume.read()).value_or(std::nullopt)->device;
    ASSERT_EQ(test::await(volume.set(sink, 60)), true);
    QFile::remove(stateFile());
    VolumeDucker ducker(volume, stateFile());
    ducker.duck(15);
    ducker.duck(5);
    ASSERT_TRUE(settled(ducker));
    EXPECT_EQ(levelOf(volume, sink), 15);
    ducker.restore();
    ASSERT_TRUE(settled(ducker));
    EXPECT_EQ(levelOf(volume, sink), 60);
    EXPECT_FALSE(QFile::exists(stateFile()));
}

TEST(AudioOutput, TheNextStartRestoresAfterACrashWhileDucked) {
    PulseConnection pulse;
    PulseVolume volume(pulse);
    const QString sink = test::await(volume.read()).value_or(std::nullopt)->device;
    ASSERT_EQ(test::await(volume.set(sink, 70)), true);
    QFile::remove(stateFile());
    // A process that ducks and dies without restoring.
    const int status = QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("--duck-and-die")});
    EXPECT_NE(status, 0);
    EXPECT_EQ(levelOf(volume, sink), 20);
    ASSERT_TRUE(QFile::exists(stateFile()));
    VolumeDucker next(volume, stateFile());
    next.restoreLeftover();
    ASSERT_TRUE(settled(next));
    EXPECT_EQ(levelOf(volume, sink), 70);
    EXPECT_FALSE(QFile::exists(stateFile()));
}

// At quit nothing runs after the event loop: the restore is carried out before the program ends.
TEST(AudioOutput, ARestoreAtQuitReachesTheServer) {
    PulseConnection pulse;
    PulseVolume volume(pulse);
    const QString sink = test::await(volume.read()).value_or(std::nullopt)->device;
    ASSERT_EQ(test::await(volume.set(sink, 65)), true);
    QFile::remove(stateFile());
    const int status = QProcess::execute(QCoreApplication::applicationFilePath(), {QStringLiteral("--duck-and-quit")});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(levelOf(volume, sink), 65);
    EXPECT_FALSE(QFile::exists(stateFile()));
}

TEST(AudioOutput, CuesAreBundledAndPlayOverlapping) {
    for (const char* name : {"Tink", "Pop", "Basso", "Glass"}) {
        const auto clip = bundledSound(QString::fromLatin1(name));
        ASSERT_TRUE(clip) << name;
        EXPECT_GT(clip->duration_s(), 0.05) << name;
    }
    EXPECT_FALSE(bundledSound(QStringLiteral("Sosumi")));
    PulseConnection pulse;
    PulseSoundOutput output(pulse);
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
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--duck-and-die") == 0) {
        PulseConnection pulse;
        PulseVolume volume(pulse);
        VolumeDucker ducker(volume, stateFile());
        ducker.duck(20);
        if (!settled(ducker)) return 2;
        std::abort();
    }
    // Ducks, then quits at once: the restore is asked for when the event loop has ended.
    if (argc > 1 && std::strcmp(argv[1], "--duck-and-quit") == 0) {
        PulseConnection pulse;
        PulseVolume volume(pulse);
        VolumeDucker ducker(volume, stateFile());
        QObject::connect(&app, &QCoreApplication::aboutToQuit,
                         [&] { ducker.restoreBeforeExit(std::chrono::seconds(2)); });
        ducker.duck(20);
        if (!settled(ducker)) return 2;
        if (test::await(volume.read()).value_or(std::nullopt)->percent != 20) return 3;
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
