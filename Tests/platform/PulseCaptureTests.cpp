// Runs against a private PulseAudio server with a null sink (started by with-services.sh):
// speech played into the sink is recorded from its monitor through the real backend.
#include "core/Preferences.h"
#include "core/Storage.h"
#include "platform/SoundServer.h"
#include "platform/ThreadPriority.h"
#include "recognition/AudioDevices.h"
#include "recognition/AudioRecorder.h"
#include "recognition/HallucinationFilter.h"
#include "dictation/DictationAudio.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

using namespace voxtell;

namespace {

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(voxtell::test::scaled(30'000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class PulseCapture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("PULSE_SERVER").isEmpty()) << "run through with-services.sh pulse";
        const auto list = sources.sources();
        ASSERT_TRUE(list.has_value());
        for (const auto& s : *list)
            if (s.isMonitor) monitor = s.name;
        ASSERT_FALSE(monitor.isEmpty()) << "the null sink's monitor";
        ASSERT_TRUE(run("pactl", {"set-default-source", monitor}));
        // A null sink that has never played anything gives its monitor no audio; once woken
        // it renders silence steadily, as a microphone would.
        const QString quiet = test::freshFolder("quiet") + "/quiet.wav";
        DictationAudio::saveWAV(std::vector<float>(1600, 0.0f), quiet);
        ASSERT_TRUE(run("paplay", {quiet}));
    }

    SoundServer sound;
    AudioDeviceSource& sources = sound.devices();
    CaptureBackend& input = sound.capture();
    Preferences prefs{test::freshFolder("prefs") + "/p.json"};
    AudioDevices devices{sources, prefs};
    QString monitor;
};

TEST_F(PulseCapture, DeviceListComesFromTheServer) {
    EXPECT_EQ(sources.defaultSourceName(), monitor);
    // The server holds nothing but the null sink's monitor, which is no microphone.
    EXPECT_TRUE(devices.inputs().empty());
    EXPECT_FALSE(devices.defaultInput().has_value());
    EXPECT_FALSE(devices.selected().has_value());
    const auto capture = input.defaultDevice();
    ASSERT_TRUE(capture.has_value());
    EXPECT_EQ(capture->uid, monitor);
    EXPECT_FALSE(capture->name.isEmpty());
    EXPECT_FALSE(input.device("no.such.source").has_value());
}

TEST_F(PulseCapture, RecordsSpeechAt16kHzMono) {
    const QString speech = test::freshFolder("speech") + "/phrase.wav";
    ASSERT_TRUE(run("espeak-ng", {"-v", "ru", "-w", speech, "Привет! Это проверка записи с микрофона."}));

    AudioRecorder recorder(input, devices);
    std::vector<float> levels;
    recorder.onLevel = [&](float level) { levels.push_back(level); };
    recorder.warmUp();
    ASSERT_TRUE(recorder.start().has_value());
    // A null sink renders in large blocks until a stream asks for less latency: wait for the
    // first audio before timing anything.
    QElapsedTimer waited;
    waited.start();
    while (recorder.snapshot(100).empty() && waited.elapsed() < voxtell::test::scaled(5000)) QTest::qWait(10);
    ASSERT_FALSE(recorder.snapshot(100).empty()) << "no audio from the monitor";

    QElapsedTimer elapsed;
    elapsed.start();
    const std::size_t before = recorder.snapshot(1000).size();
    QProcess player;
    player.start("paplay", {speech});
    ASSERT_TRUE(player.waitForStarted());
    while (player.state() != QProcess::NotRunning) QTest::qWait(20);
    QTest::qWait(500);
    const double seconds = elapsed.nsecsElapsed() / 1e9;
    const std::size_t after = recorder.snapshot(1000).size();
    const auto samples = recorder.stop();
    EXPECT_EQ(player.exitCode(), 0);

    // 16,000 one-channel samples a second; audio arrives in blocks of up to 0.2 s here.
    const double rate = double(after - before) / seconds;
    EXPECT_GT(rate, 13000) << (after - before) << " samples in " << seconds << " s";
    EXPECT_LT(rate, 19000) << (after - before) << " samples in " << seconds << " s";
    EXPECT_GE(samples.size(), after);
    EXPECT_TRUE(HallucinationFilter::hasSpeech(samples));
    EXPECT_GT(HallucinationFilter::speechStats(samples, 16000).peak, 0.05f);
    EXPECT_EQ(recorder.restarts(), 0);
    ASSERT_FALSE(levels.empty());
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.5f);

    // The same prepared stream records silence next.
    ASSERT_TRUE(recorder.start().has_value());
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return recorder.snapshot(100).size() > 16000; }, 10000));
    const auto silence = recorder.stop();
    EXPECT_GT(silence.size(), 16000u);
    EXPECT_FALSE(HallucinationFilter::hasSpeech(silence));
}

TEST_F(PulseCapture, BuffersArriveOnTheRaisedCaptureThread) {
    std::atomic<pid_t> deliveredOn = 0;
    const auto device = input.defaultDevice();
    ASSERT_TRUE(device.has_value());
    auto session =
        input.makeSession(*device, [&](const void*, std::size_t) { deliveredOn = ThreadPriority::currentThread(); });
    ASSERT_TRUE(session.has_value());
    (*session)->startRunning();
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return deliveredOn != 0; }, 5000));
    (*session)->stopRunning();
    ASSERT_NE(deliveredOn.load(), 0);
    EXPECT_NE(deliveredOn.load(), ThreadPriority::currentThread());
    if (geteuid() == 0) {
        EXPECT_EQ(getpriority(PRIO_PROCESS, id_t(deliveredOn.load())), ThreadPriority::kAudioNice);
    }
}

// The latency a buffer comes with is its age, a few milliseconds on a null sink's monitor. The
// server's first report on a stream just started dates from before its audio flowed (an idle
// output renders in long blocks), and a latency counted on from it took the wait for that
// audio for age, a quarter second here: none is given until a report comes that is newer.
// That fault shows in every start; a machine under load can delay a single buffer past the
// bound, so three clean starts of at most five are asked.
TEST_F(PulseCapture, ABuffersLatencyIsItsAgeNotTheWaitForTheFirstAudio) {
    const auto device = input.defaultDevice();
    ASSERT_TRUE(device.has_value());
    std::mutex lock;
    std::vector<std::optional<std::chrono::microseconds>> latencies;
    std::atomic<CaptureSession*> self = nullptr;
    int clean = 0;
    QStringList late;
    for (int round = 0; round < 5 && clean < 3; ++round) {
        SCOPED_TRACE(round);
        QTest::qWait(2500);  // the output idles
        // A stream made and started at once, as a meeting's are.
        auto session = input.makeNamedSession(*device, "Latency", [&](const void*, std::size_t) {
            const auto latency = self.load()->latencyInHandler();
            std::lock_guard guard(lock);
            latencies.push_back(latency);
        });
        ASSERT_TRUE(session.has_value());
        self = session->get();
        (*session)->startRunning();
        ASSERT_TRUE(voxtell::test::waitUntil(
            [&] {
                std::lock_guard guard(lock);
                return std::count_if(latencies.begin(), latencies.end(), [](auto l) { return l.has_value(); }) >= 20;
            },
            10'000));
        (*session)->stopRunning();
        (*session)->drain();
        std::lock_guard guard(lock);
        const auto worst = std::max_element(latencies.begin(), latencies.end());
        const qint64 worstUs = (worst != latencies.end() && *worst) ? (*worst)->count() : 0;
        if (worstUs < 50'000)
            ++clean;
        else
            late << QString::number(worstUs / 1000) + " ms";
        latencies.clear();
    }
    EXPECT_GE(clean, 3) << "starts whose worst buffer was older than 50 ms: " << late.join(", ").toStdString();
}

// A microphone chosen while the sound server does not answer (stopped) leaves the main thread
// free: the warm-up's reading waits on a thread of its own and lands once the server answers.
TEST_F(PulseCapture, AWarmUpNeverHoldsTheMainThreadWhileTheServerIsStopped) {
    QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/pulse/pid");
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly)) << "no server pid file";
    const pid_t server = pid_t(pidFile.readAll().trimmed().toLongLong());
    ASSERT_GT(server, 0);
    AudioRecorder recorder(input, devices);
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};

    QElapsedTimer took;
    took.start();
    recorder.warmUp();
    const qint64 returned_ms = took.elapsed();
    // The event loop keeps turning: the longest gap between 5 ms ticks over half a second.
    QTimer tick;
    tick.setInterval(5);
    qint64 last_ms = took.elapsed(), longest_ms = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest_ms = std::max(longest_ms, took.elapsed() - last_ms);
        last_ms = took.elapsed();
    });
    tick.start();
    QTest::qWait(500);
    tick.stop();
    std::printf("[measure] warm-up on a stopped server: returned in %lld ms, longest event-loop gap %lld ms\n",
                returned_ms, longest_ms);
    EXPECT_LT(returned_ms, 50);
    EXPECT_LT(longest_ms, 250);
    EXPECT_TRUE(recorder.warmingUp()) << "the server answered while stopped";

    ::kill(server, SIGCONT);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !recorder.warmingUp(); }, 20'000));
    EXPECT_TRUE(test::readFile(Storage::dataFolder() + "/diagnostics.log").contains("audio: warm-up"));
    ASSERT_TRUE(recorder.start().has_value());
    EXPECT_TRUE(recorder.isRunning());
    recorder.stop();
}

TEST_F(PulseCapture, AMissingDeviceIsAPlatformError) {
    auto session = input.makeSession({"no.such.source", "?"}, [](const void*, std::size_t) {});
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind, RecorderError::Kind::platform);
    EXPECT_FALSE(session.error().description().isEmpty());
}

TEST_F(PulseCapture, AMicrophonePluggedAgainRecordsWithoutAWatchdogRestart) {
    // A USB microphone unplugged and plugged in again while the recorder sits prepared: the
    // server's source comes back under the same name, but the stream prepared on the old one
    // has ended. The watchdog is kept out of the way here, so only the prepared stream itself
    // can bring audio. A player keeps the null sink rendering, as a microphone would.
    const QString quiet = test::freshFolder("replug") + "/quiet.wav";
    DictationAudio::saveWAV(std::vector<float>(16000 * 20, 0.0f), quiet);
    QProcess player;
    auto plugIn = [&] {
        QProcess p;
        p.start("pactl", {"load-module", "module-null-sink", "sink_name=replug"});
        EXPECT_TRUE(p.waitForFinished(voxtell::test::scaled(10'000)) && p.exitCode() == 0);
        EXPECT_TRUE(run("pactl", {"set-default-source", "replug.monitor"}));
        player.kill();
        player.waitForFinished();
        player.start("paplay", {"-d", "replug", quiet});
        EXPECT_TRUE(player.waitForStarted());
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    const QString module = plugIn();
    AudioRecorder recorder(input, devices, nullptr, {}, {.watchdogInterval_ms = 60'000});
    recorder.warmUp();
    ASSERT_TRUE(run("pactl", {"unload-module", module}));
    const QString again = plugIn();

    ASSERT_TRUE(recorder.start().has_value());
    QElapsedTimer waited;
    waited.start();
    while (recorder.snapshot(100).empty() && waited.elapsed() < voxtell::test::scaled(5000)) QTest::qWait(10);
    const auto samples = recorder.stop();
    player.kill();
    player.waitForFinished();
    run("pactl", {"unload-module", again});
    EXPECT_FALSE(samples.empty()) << "no audio from the microphone that came back";
}

// A sound server that is not there stays away for a while: the log says so once as it begins
// and once as it ends, however often the program asks meanwhile (the microphone check asks
// every few hundred milliseconds), so that a problem report's last lines hold more than that.
TEST(PulseServerLog, ALastingAbsenceIsToldOnceAsItBeginsAndOnceAsItEnds) {
    const QByteArray server = qgetenv("PULSE_SERVER");
    ASSERT_FALSE(server.isEmpty()) << "run through with-services.sh pulse";
    struct Restore {
        QByteArray server;
        ~Restore() { qputenv("PULSE_SERVER", server); }
    } restore{server};
    const QString logPath = Storage::dataFolder() + "/diagnostics.log";
    const qsizetype before = test::readFile(logPath).size();

    SoundServer sound;  // a connection of its own, first made while no server answers
    qputenv("PULSE_SERVER", "unix:/nonexistent/voxtell-test/native");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sound.devices().sources(), std::nullopt) << i;
    qputenv("PULSE_SERVER", server);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sound.devices().sources().has_value()) << i;

    QStringList told;
    for (const QString& line : QString::fromUtf8(test::readFile(logPath).mid(before)).split(u'\n'))
        if (line.contains(QStringLiteral("sound server"))) told << line.mid(line.indexOf(QStringLiteral("audio:")));
    ASSERT_EQ(told.size(), 2) << told.join(u'\n').toStdString();
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("audio: no sound server ("))) << told[0].toStdString();
    EXPECT_EQ(told[1], QStringLiteral("audio: the sound server answers again"));
}

}  // namespace
