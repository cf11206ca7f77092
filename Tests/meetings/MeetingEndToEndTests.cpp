// A meeting with the real program, ended by a crash or by SIGTERM: a private X server and
// session bus with a stand-in tray host, and a sound server laid out like a computer in a call
// (a null sink "speakers" as the default output, and a null sink "voice" whose monitor, behind
// module-remap-source, is the default microphone "mic"). The meeting is started from the tray
// menu; one espeak-ng voice plays into the speakers (the other side), another into the voice
// (the user). Five seconds in, the program is killed; both tracks must read back, and the next
// start must transcribe the meeting with the generated Whisper model (random weights: the
// words mean nothing, their times do).
#include "../shell/TrayWatcher.h"
#include "core/WavFile.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

using namespace voxtell;

namespace {

QString output(const QString& program, const QStringList& args, bool* ok = nullptr) {
    QProcess p;
    p.start(program, args);
    const bool done = p.waitForFinished(voxtell::test::scaled(60'000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok) *ok = done;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool run(const QString& program, const QStringList& args) {
    bool ok = false;
    output(program, args, &ok);
    return ok;
}

QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }
QString diagnostics() { return QString::fromUtf8(test::readFile(dataFolder() + QStringLiteral("/diagnostics.log"))); }

QJsonArray meetings() { return QJsonDocument::fromJson(test::readFile(dataFolder() + "/meetings.json")).array(); }

// The share of 10 ms windows that are loud, over [from, to) seconds of a track.
double loudShare(const std::vector<float>& samples, double from, double to) {
    int loud = 0, windows = 0;
    for (auto w = std::size_t(std::max(from, 0.0) * 16000); w + 160 <= samples.size() && double(w) < to * 16000;
         w += 160) {
        double sum = 0;
        for (std::size_t i = w; i < w + 160; ++i) sum += double(samples[i]) * samples[i];
        loud += std::sqrt(sum / 160) > 0.01;
        ++windows;
    }
    return windows ? double(loud) / windows : 0;
}

class MeetingEndToEnd : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(qEnvironmentVariable("PULSE_SERVER").isEmpty()) << "run through with-services.sh";
        ASSERT_TRUE(run("pactl", {"load-module", "module-null-sink", "sink_name=speakers"}));
        ASSERT_TRUE(run("pactl", {"load-module", "module-null-sink", "sink_name=voice"}));
        ASSERT_TRUE(run("pactl", {"load-module", "module-remap-source", "master=voice.monitor", "source_name=mic"}));
    }

    void SetUp() override {
        ASSERT_NE(trayHost(), nullptr);
        ASSERT_TRUE(run("pactl", {"set-default-sink", "speakers"}));
        ASSERT_TRUE(run("pactl", {"set-default-source", "mic"}));
        const QString sounds = test::freshFolder("voices");
        them_ = sounds + "/them.wav";
        me_ = sounds + "/me.wav";
        quiet_ = sounds + "/quiet.wav";
        ASSERT_TRUE(run("espeak-ng", {"-v", "en", "-w", them_, "Hello there."}));
        ASSERT_TRUE(run("espeak-ng", {"-v", "ru", "-w", me_, "Да, слышу вас отлично."}));
        ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", quiet_, "trim", "0", "0.2"}));
        QDir(dataFolder()).removeRecursively();
        const QString models = dataFolder() + "/Models/models/ggerganov/whisper.cpp/openai_whisper-base";
        ASSERT_TRUE(QDir().mkpath(models));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_WHISPER_TINYWORDS_MODEL), models + "/ggml-base.bin"));
        test::writeFile(models + "/config.json", R"({"file":"ggml-base.bin"})");
        test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
                        R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false,"language":"ru",)"
                        R"("model":"openai_whisper-base","soundsOn":false,"duckVolume":-1,"meetingAuto":"off",)"
                        R"("aiAutoDownload":false,"modelHubURL":"http://127.0.0.1:9"})");
    }

    void TearDown() override {
        if (app_.state() != QProcess::NotRunning) {
            ::kill(pid_t(app_.processId()), SIGTERM);
            if (!app_.waitForFinished(voxtell::test::scaled(10000))) app_.kill();
        }
    }

    // Starts the program; returns its tray item's bus name.
    QString startProgram() {
        TrayWatcher& watcher = *trayHost();
        QSignalSpy registered(&watcher, &TrayWatcher::StatusNotifierItemRegistered);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        app_.start(VOXTELL_APP, {});
        EXPECT_TRUE(app_.waitForStarted(voxtell::test::scaled(5000)));
        EXPECT_TRUE(registered.wait(voxtell::test::scaled(20000))) << "no tray icon";
        return registered.isEmpty() ? QString() : registered.last().at(0).toString();
    }

    QProcess app_;
    QString them_, me_, quiet_;
};

TEST_P(MeetingEndToEnd, AMeetingCutShortIsTranscribedAtTheNextStart) {
    const int signal = GetParam();
    const QString tray = startProgram();
    ASSERT_FALSE(tray.isEmpty());
    // Null sinks send their monitors nothing until they have played something.
    ASSERT_TRUE(run("paplay", {"--device=speakers", quiet_}));
    ASSERT_TRUE(run("paplay", {"--device=voice", quiet_}));

    // The menu's entry starts the meeting.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return choose(trayMenu(tray), QStringLiteral("Записать встречу")); }, 10000))
        << diagnostics().toStdString();
    ASSERT_TRUE(voxtell::test::waitUntil([] { return meetings().size() == 1; }, 10000)) << diagnostics().toStdString();
    QElapsedTimer recording;
    recording.start();
    const QJsonObject started = meetings().first().toObject();
    EXPECT_EQ(started["status"].toString(), "recording");
    const QString folder = dataFolder() + "/Meetings/" + started["id"].toString();

    // The other side first, then the user, two seconds apart, so that the echo test does not
    // compare the two sides' lines (the generated model says the same words whatever it
    // hears). The times are on the meeting's clock, as the test sees it.
    const auto now = [&recording] { return double(recording.elapsed()) / 1000; };
    const double themFrom = now();
    ASSERT_TRUE(run("paplay", {"--device=speakers", them_}));
    const double themTo = now();
    QTest::qWait(2000);
    const double meFrom = now();
    ASSERT_TRUE(run("paplay", {"--device=voice", me_}));
    const double meTo = now();
    QTest::qWait(int(std::max<qint64>(0, 5000 - recording.elapsed())));
    ::kill(pid_t(app_.processId()), signal);
    ASSERT_TRUE(app_.waitForFinished(voxtell::test::scaled(15000)));
    if (signal == SIGTERM) {
        EXPECT_EQ(app_.exitStatus(), QProcess::NormalExit);
    }
    std::printf("[measure] %s after %.1f s of meeting\n", signal == SIGKILL ? "killed" : "terminated",
                double(recording.elapsed()) / 1000);

    // Still `recording` in the file; both tracks read back, each with its own voice.
    ASSERT_EQ(meetings().size(), 1);
    EXPECT_EQ(meetings().first().toObject()["status"].toString(), "recording");
    const auto mic = WavFile::read(folder + "/mic.wav");
    const auto system = WavFile::read(folder + "/system.wav");
    ASSERT_TRUE(mic.has_value()) << mic.error().toStdString();
    ASSERT_TRUE(system.has_value()) << system.error().toStdString();
    std::printf("[measure] tracks read back: microphone %.2f s, system %.2f s\n", double(mic->size()) / 16000,
                double(system->size()) / 16000);
    EXPECT_GE(mic->size(), 4u * 16000);
    EXPECT_GE(system->size(), 4u * 16000);
    // Each track starts at its first buffer: the offsets put it on the meeting's clock.
    const QJsonArray offsets =
        QJsonDocument::fromJson(test::readFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json"))
            .object()["meetingOffsets-" + started["id"].toString()]
            .toArray();
    ASSERT_EQ(offsets.size(), 2);
    const double micOffset = offsets[0].toDouble(), sysOffset = offsets[1].toDouble();
    std::printf("[measure] offsets: microphone %.3f s, system %.3f s; them %.1f-%.1f s, me %.1f-%.1f s\n", micOffset,
                sysOffset, themFrom, themTo, meFrom, meTo);
    const auto profile = [](const std::vector<float>& track) {
        std::string out;
        for (double t = 0; t < double(track.size()) / 16000; t += 0.25)
            out += loudShare(track, t, t + 0.25) > 0.2 ? '#' : '.';
        return out;
    };
    std::printf("[measure] loud quarter seconds: microphone %s, system %s\n", profile(*mic).c_str(),
                profile(*system).c_str());
    EXPECT_GT(loudShare(*system, themFrom - sysOffset + 0.2, themTo - sysOffset - 0.2), 0.2);
    EXPECT_LT(loudShare(*mic, themFrom - micOffset, themTo - micOffset), 0.02);
    EXPECT_GT(loudShare(*mic, meFrom - micOffset + 0.2, meTo - micOffset - 0.2), 0.2);
    EXPECT_LT(loudShare(*system, meFrom - sysOffset, meTo - sysOffset), 0.02);

    // The next start transcribes it: done, with lines of both sides in time order.
    startProgram();
    ASSERT_TRUE(voxtell::test::waitUntil(
        [] {
            const QString status = meetings().first().toObject()["status"].toString();
            return status == "done" || status == "failed";
        },
        120000))
        << diagnostics().toStdString();
    const QJsonObject done = meetings().first().toObject();
    ASSERT_EQ(done["status"].toString(), "done") << done["error"].toString().toStdString();
    QStringList speakers;
    double last = -1e9;
    for (const QJsonValue& line : done["lines"].toArray()) {
        speakers << line["speaker"].toString();
        EXPECT_GE(line["start"].toDouble(), last);
        last = line["start"].toDouble();
    }
    EXPECT_TRUE(speakers.contains("me")) << speakers.join(' ').toStdString() << diagnostics().toStdString();
    EXPECT_TRUE(speakers.contains("them")) << speakers.join(' ').toStdString();
    EXPECT_GE(done["duration"].toDouble(), 4.0);
}

INSTANTIATE_TEST_SUITE_P(Ends, MeetingEndToEnd, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Killed" : "Terminated");
                         });

}  // namespace
