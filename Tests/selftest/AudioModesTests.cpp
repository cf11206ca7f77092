#include "recognition/FakeCapture.h"
#include "core/Preferences.h"
#include "recognition/AudioRecorder.h"
#include "selftest/AudioModes.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>

#include <sys/stat.h>

namespace voxtell::selftest {
namespace {

using namespace Qt::StringLiterals;

TEST(AudioModes, ScaleIsReadStrictly) {
    struct Case {
        const char* text;
        std::optional<float> value;
    };
    for (const Case& c : std::vector<Case>{{"0.5", 0.5f},
                                           {"2", 2.0f},
                                           {"-1.25", -1.25f},
                                           {"1e-1", 0.1f},
                                           {" 0.5", std::nullopt},
                                           {"0.5 ", std::nullopt},
                                           {"0.5x", std::nullopt},
                                           {"0,5", std::nullopt},
                                           {"", std::nullopt},
                                           {"half", std::nullopt}})
        EXPECT_EQ(strictFloat(QString::fromUtf8(c.text)), c.value) << c.text;
}

// A private runtime folder is used as it is; else the user's own 0700 folder in the temporary
// folder, and a new one when someone else could enter that.
TEST(AudioModes, TheCloudFileGoesIntoAFolderOnlyTheUserCanEnter) {
    const QString privateOne = test::freshFolder("run-private");
    ASSERT_EQ(::chmod(QFile::encodeName(privateOne).constData(), 0700), 0);
    const QString shared = test::freshFolder("run-shared");
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    const QString link = test::home() + "/run-link";
    ASSERT_TRUE(QFile::link(privateOne, link));
    const QString temporary = test::freshFolder("tmp");
    const QString own = temporary + QString("/voxtell-%1").arg(::getuid());

    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR"), tmpBefore = qgetenv("TMPDIR");
    qputenv("TMPDIR", temporary.toUtf8());
    const auto folderWith = [](const QString& runtime) {
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        return privateRuntimeFolder();
    };
    EXPECT_EQ(folderWith(privateOne), privateOne);
    for (const QString& refused : {shared, link, QString("relative/run"), QString(), test::home() + "/missing"}) {
        EXPECT_EQ(folderWith(refused), own) << refused.toStdString();
        EXPECT_EQ(test::fileMode(own), 0700);
    }
    // The user's folder opened to others, or a link planted in its place: a new folder.
    for (const auto& spoil :
         std::vector<std::function<void()>>{[&] { ::chmod(QFile::encodeName(own).constData(), 0755); },
                                            [&] {
                                                QDir(own).removeRecursively();
                                                QFile::link(shared, own);
                                            }}) {
        spoil();
        const std::optional<QString> folder = folderWith(QString());
        ASSERT_TRUE(folder);
        EXPECT_NE(*folder, own);
        EXPECT_TRUE(folder->startsWith(temporary + "/voxtell-"));
        EXPECT_EQ(test::fileMode(*folder), 0700);
    }
    for (const auto& [name, value] : {std::pair{"XDG_RUNTIME_DIR", runtimeBefore}, std::pair{"TMPDIR", tmpBefore}})
        value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
}

TEST(AudioModes, APreferenceIsStoredOverWhatARunningCopyWroteMeanwhile) {
    const QString file = test::freshFolder("prefs") + "/voxtell.json";
    Preferences selfTest(file);
    Preferences running(file);  // the other copy, writing the same file
    ASSERT_TRUE(running.set(u"theme"_s, u"ocean"_s));
    keepPreference(selfTest, u"cmdSend"_s, true);
    const QJsonObject stored = QJsonDocument::fromJson(test::readFile(file)).object();
    EXPECT_EQ(stored.value("theme"), QJsonValue("ocean"));
    EXPECT_EQ(stored.value("cmdSend"), QJsonValue(true));
}

// The recorder's services over a sound server held in memory.
struct RecorderRig {
    RecorderRig() : prefs(test::freshFolder("rig") + "/p.json"), devices(capture, prefs) {
        capture.list = {test::mic(1, "usb-mic", "USB Mic"), test::mic(2, "builtin", "Built-in", "internal", "pci")};
        capture.defaultName = "usb-mic";
        services.context = &context;
        services.prefs = &prefs;
        services.audioDevices = &devices;
        services.newRecorder = [this] { return std::make_unique<AudioRecorder>(capture, devices); };
        addAudioModes(starters);
    }
    bool start(SelfTestMode mode) {
        return starters.start(SelfTestRequest{.mode = mode, .arguments = {"voxtell", flagOf(mode)}, .flag = 1},
                              services, out);
    }

    QObject context;
    test::FakeCapture capture;
    Preferences prefs;
    AudioDevices devices;
    SelfTestServices services;
    SelfTestStarters starters;
    CapturedOutput out;
};

// The warm-up is timed to its answer from the sound server, which comes on a thread of its
// own; the runs follow it. A recorder that never starts gives four error lines, and the check
// has failed.
TEST(AudioModes, WarmUpIsTimedToItsAnswerAndARecorderThatNeverStartsGivesFourErrorLines) {
    RecorderRig rig;
    rig.capture.failNextSessions = 1000;
    rig.capture.hold();
    ASSERT_TRUE(rig.start(SelfTestMode::record));
    QElapsedTimer held;
    held.start();
    ASSERT_TRUE(rig.capture.waitUntilHeld());
    // While the server has not answered, the mode waits with the main thread free.
    ASSERT_TRUE(test::runQueued());
    EXPECT_EQ(rig.out.lines().size(), 2) << rig.out.text().toStdString();
    EXPECT_FALSE(rig.out.finished());
    QTest::qWait(100);  // a warm-up that takes a while, so that its time shows
    const qint64 heldFor_ms = held.elapsed();
    rig.capture.release();
    ASSERT_TRUE(test::waitUntil([&] { return rig.out.finished(); })) << rig.out.text().toStdString();

    ASSERT_EQ(rig.out.status(), 1);
    const QStringList lines = rig.out.lines();
    ASSERT_EQ(lines.size(), 7) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], R"(INPUTS: ["USB Mic", "Built-in [встроенный]"])");
    EXPECT_EQ(lines[1], "SYSTEM DEFAULT: USB Mic  →  Voxtell uses: Built-in");
    const QRegularExpressionMatch warmUp = QRegularExpression("^WARMUP: (\\d+)ms$").match(lines[2]);
    ASSERT_TRUE(warmUp.hasMatch()) << lines[2].toStdString();
    EXPECT_GE(warmUp.captured(1).toLongLong(), heldFor_ms);
    for (int run = 1; run <= 4; ++run)
        EXPECT_TRUE(lines[2 + run].startsWith(QString("RUN %1: start error ").arg(run)))
            << lines[2 + run].toStdString();
}

// Plays that never drain, but for the ones listed, which end at once.
struct WatchedOutput final : SoundOutput {
    void start(std::shared_ptr<const SoundClip>, double) override {}
    void startWatched(std::shared_ptr<const SoundClip> clip, double volume, std::shared_ptr<PlayWatch> watch) override {
        volumes.push_back(volume);
        clips.push_back(clip);
        if (endAtOnce.contains(int(clips.size()))) watch->ended();
        watches.push_back(std::move(watch));
    }
    QList<int> endAtOnce;
    std::vector<double> volumes;
    std::vector<std::shared_ptr<const SoundClip>> clips;
    std::vector<std::shared_ptr<PlayWatch>> watches;
};

TEST(AudioModes, TheCueIsWatchedPlayByPlayInThreeOrders) {
    RecorderRig rig;
    WatchedOutput output;
    output.endAtOnce = {2};
    auto tink = std::make_shared<SoundClip>(SoundClip{16000, 1, QByteArray(2 * 4000, '\0')});  // 0.25 s
    rig.services.soundOutput = &output;
    rig.services.cues = [tink](const QString& name) { return name == "Tink" ? tink : nullptr; };
    ASSERT_TRUE(rig.start(SelfTestMode::sound));
    EXPECT_FALSE(rig.out.finished());  // it waits on timers
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.out.finished(); }, 20000));
    EXPECT_EQ(rig.out.status(), 0);
    const QString playing = u"\u25B6\uFE0E"_s, silent = u"\u25A0"_s;
    EXPECT_EQ(rig.out.lines(), (QStringList{"sound-then-mic: duration=0.25s  30ms:" + playing + " 80ms:" + playing +
                                                " 150ms:" + playing + " 300ms:" + playing,
                                            "mic-then-sound: duration=0.25s  30ms:" + silent + " 80ms:" + silent +
                                                " 150ms:" + silent + " 300ms:" + silent,
                                            "sound-only: duration=0.25s  30ms:" + playing + " 80ms:" + playing +
                                                " 150ms:" + playing + " 300ms:" + playing}));
    EXPECT_EQ(output.volumes, (std::vector<double>{0.5, 0.5, 0.5}));
    EXPECT_EQ(rig.capture.sessionsRequested, 1);  // the mode's own recorder, its stream reused
}

TEST(AudioModes, WithoutItsCueTheSoundCheckEndsWithStatusOne) {
    RecorderRig rig;
    WatchedOutput output;
    rig.services.soundOutput = &output;
    rig.services.cues = [](const QString&) { return nullptr; };
    ASSERT_TRUE(rig.start(SelfTestMode::sound));
    EXPECT_EQ(rig.out.status(), 1);
    EXPECT_EQ(rig.out.lines(), QStringList{"no sound"});
    EXPECT_TRUE(output.clips.empty());
}

}  // namespace
}  // namespace voxtell::selftest
