// Sound cues and volume ducking against a real PulseAudio server with a null sink, through the
// program's sound server: the pulse module, loaded at the first call.
#include "core/SoundCues.h"
#include "core/VolumeDucker.h"
#include "platform/SoundServer.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace voxtell;

namespace {

QString freshStateFile() { return test::freshFolder(QStringLiteral("duck")) + QStringLiteral("/volume-ducked.json"); }

int sinkInputs() {
    QProcess p;
    p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    p.waitForFinished(voxtell::test::scaled(5000));
    const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
    return int(std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray& l) { return !l.isEmpty(); }));
}

// Runs the event loop until the ducker has carried out everything asked of it.
bool settled(VolumeDucker& ducker) {
    return voxtell::test::waitUntil([&] { return ducker.settled().isFinished(); }, 10'000);
}

// The server's default sink, through one connection.
class AudioOutput : public ::testing::Test {
protected:
    void SetUp() override {
        const auto found = test::await(volume.read()).value_or(std::nullopt);
        ASSERT_TRUE(sound.loaded());
        ASSERT_TRUE(found);
        ASSERT_FALSE(found->device.isEmpty());
        sink = found->device;
        channels = int(found->volume.levels.size());
    }
    std::optional<ChannelLevels> levels() { return test::await(volume.read(sink)).value_or(std::nullopt); }
    // The loudest channel, in percent.
    std::optional<int> level(const QString& device) {
        const auto found = test::await(volume.read(device)).value_or(std::nullopt);
        return found ? std::optional(found->percent()) : std::nullopt;
    }
    std::optional<int> level() { return level(sink); }
    bool set(int percent) { return set(ChannelLevels::uniform(percent, channels)); }
    bool set(const ChannelLevels& levels) { return test::await(volume.set(sink, levels)) == true; }

    SoundServer sound;
    SystemVolume& volume = sound.volume();
    QString sink;
    int channels = 0;
};

TEST_F(AudioOutput, ReadsAndSetsTheDefaultSinkVolume) {
    ASSERT_TRUE(set(37));
    EXPECT_EQ(level(), 37);
    EXPECT_EQ(test::await(volume.read()).value_or(std::nullopt)->volume.percent(), 37);
    EXPECT_EQ(test::await(volume.set(QStringLiteral("no-such-sink"), ChannelLevels::uniform(10, channels))), false);
    EXPECT_EQ(level(QStringLiteral("no-such-sink")), std::nullopt);
}

// Calls made one after another without waiting reach the server in the order made.
TEST_F(AudioOutput, ChangesReachTheServerInTheOrderAsked) {
    QList<QFuture<bool>> sets;
    for (int percent : {10, 20, 30, 40}) sets.append(volume.set(sink, ChannelLevels::uniform(percent, channels)));
    for (const auto& s : sets) EXPECT_EQ(test::await(s), true);
    EXPECT_EQ(level(), 40);
}

TEST_F(AudioOutput, DucksAndRestoresTheRealOutput) {
    ASSERT_TRUE(set(60));
    const QString stateFile = freshStateFile();
    VolumeDucker ducker(volume, stateFile);
    ducker.duck(15);
    ducker.duck(5);
    ASSERT_TRUE(settled(ducker));
    EXPECT_EQ(level(), 15);
    ducker.restore();
    ASSERT_TRUE(settled(ducker));
    EXPECT_EQ(level(), 60);
    EXPECT_FALSE(QFile::exists(stateFile));
}

// A balance between the channels: lowered by one factor, and put back exactly as it was.
TEST_F(AudioOutput, DuckingKeepsTheBalanceBetweenTheChannels) {
    ASSERT_EQ(channels, 2);
    const ChannelLevels balanced{{45875, 22938}};  // left 70 %, right 35 %
    ASSERT_TRUE(set(balanced));
    ASSERT_EQ(levels(), balanced);
    VolumeDucker ducker(volume, freshStateFile());
    ducker.duck(20);
    ASSERT_TRUE(settled(ducker));
    EXPECT_EQ(levels(), balanced.scaledTo(20));
    EXPECT_EQ(levels()->levels.value(1), 6554u);  // 10 %
    ducker.restore();
    ASSERT_TRUE(settled(ducker));
    EXPECT_EQ(levels(), balanced);
}

// A process that ducks to 20 and ends: after a crash the next start puts the volume back; at
// quit, when nothing runs after the event loop, the process puts it back itself. The balance
// between the channels comes back with it.
TEST_F(AudioOutput, ALoweredVolumeDoesNotOutliveTheProcess) {
    const ChannelLevels balanced{{45875, 39322}};  // left 70 %, right 60 %
    for (const bool crash : {true, false}) {
        ASSERT_TRUE(set(balanced));
        const QString stateFile = freshStateFile();
        const QString mode = crash ? QStringLiteral("--duck-and-die") : QStringLiteral("--duck-and-quit");
        const int status = QProcess::execute(QCoreApplication::applicationFilePath(), {mode, stateFile});
        if (!crash) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(levels(), balanced);
            EXPECT_FALSE(QFile::exists(stateFile));
            continue;
        }
        EXPECT_NE(status, 0);
        EXPECT_EQ(levels(), balanced.scaledTo(20));
        ASSERT_TRUE(QFile::exists(stateFile));
        VolumeDucker next(volume, stateFile);
        next.restoreLeftover();
        ASSERT_TRUE(settled(next));
        EXPECT_EQ(levels(), balanced);
        EXPECT_FALSE(QFile::exists(stateFile));
    }
}

TEST_F(AudioOutput, CuesAreBundledAndPlayOverlapping) {
    for (const char* name : {"Tink", "Pop", "Basso", "Glass"}) {
        const auto clip = bundledSound(QString::fromLatin1(name));
        ASSERT_TRUE(clip) << name;
        EXPECT_GT(clip->duration_s(), 0.05) << name;
    }
    EXPECT_FALSE(bundledSound(QStringLiteral("Sosumi")));
    Sounds sounds(sound.cues(), bundledSound);
    sounds.playCue(QStringLiteral("Glass"), 0.6);
    sounds.playCue(QStringLiteral("Glass"), 0.6);
    EXPECT_EQ(sounds.playingCount(), 2);
    EXPECT_TRUE(voxtell::test::waitUntil([] { return sinkInputs() == 2; }, 1000));  // two streams at once
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return sounds.playingCount() == 0; }, 3000));
    EXPECT_TRUE(voxtell::test::waitUntil([] { return sinkInputs() == 0; }, 3000));
}

}  // namespace

int main(int argc, char** argv) {
    voxtell::test::TemporaryHome home;
    if (!home.isValid()) return 2;
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--duck-and-die") == 0) {
        SoundServer sound;
        VolumeDucker ducker(sound.volume(), QFile::decodeName(argv[2]));
        ducker.duck(20);
        if (!settled(ducker)) return 2;
        std::abort();
    }
    // Ducks, then quits at once: the restore is asked for when the event loop has ended.
    if (argc > 2 && std::strcmp(argv[1], "--duck-and-quit") == 0) {
        SoundServer sound;
        VolumeDucker ducker(sound.volume(), QFile::decodeName(argv[2]));
        QObject::connect(&app, &QCoreApplication::aboutToQuit,
                         [&] { ducker.restoreBeforeExit(std::chrono::seconds(2)); });
        ducker.duck(20);
        if (!settled(ducker)) return 2;
        if (test::await(sound.volume().read()).value_or(std::nullopt)->volume.percent() != 20) return 3;
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
        return app.exec();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
