#include "core/Preferences.h"
#include "core/Storage.h"
#include "core/WavFile.h"
#include "meetings/MeetingRecorder.h"
#include "recognition/AudioDevices.h"
#include "support/Await.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

#include <sys/resource.h>

using namespace voxtell;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A sound server in memory with any number of streams at once; the test delivers their
// buffers itself, as the server's thread would.
class FakeServer : public AudioDeviceSource, public CaptureBackend {
public:
    struct Session : CaptureSession {
        Session(FakeServer& owner, CaptureDevice device, QString name, BufferHandler handler)
            : owner(owner), device(std::move(device)), name(std::move(name)), handler(std::move(handler)) {}
        ~Session() override {
            std::lock_guard guard(owner.lock);
            std::erase(owner.sessions, this);
        }
        void startRunning() override { running = true; }
        void stopRunning() override { running = false; }
        void drain() override { std::lock_guard guard(owner.lock); }
        std::optional<std::chrono::microseconds> latencyInHandler() const override { return owner.latency; }
        QString deviceName() const override {
            if (gone) return {};
            return owner.landOn.isEmpty() ? device.uid : owner.landOn;
        }
        bool ended() const override { return gone; }

        FakeServer& owner;
        CaptureDevice device;
        QString name;
        BufferHandler handler;
        std::atomic<bool> running{false};
        std::atomic<bool> gone{false};
    };

    std::optional<std::vector<AudioSourceInfo>> sources() override { return std::vector<AudioSourceInfo>{}; }
    std::optional<QString> defaultSourceName() override { return microphone; }

    std::optional<CaptureDevice> device(const QString& uid) override {
        if (uid.isEmpty()) return std::nullopt;
        return CaptureDevice{uid, uid};
    }
    std::optional<CaptureDevice> defaultDevice() override { return device(microphone); }
    std::expected<std::unique_ptr<CaptureSession>, RecorderError> makeSession(const CaptureDevice& d,
                                                                              BufferHandler handler) override {
        return makeNamedSession(d, u"Dictation"_s, std::move(handler));
    }
    std::expected<std::unique_ptr<CaptureSession>, RecorderError> makeNamedSession(const CaptureDevice& d,
                                                                                   const QString& name,
                                                                                   BufferHandler handler) override {
        std::lock_guard guard(lock);
        if (refused.contains(d.uid)) return std::unexpected(RecorderError{RecorderError::Kind::platform, "busy"});
        auto session = std::make_unique<Session>(*this, d, name, std::move(handler));
        sessions.push_back(session.get());
        return session;
    }
    std::optional<CaptureDevice> defaultOutputMonitor() override {
        std::lock_guard guard(lock);
        if (monitor.isEmpty()) return std::nullopt;
        return CaptureDevice{monitor, "Monitor"};
    }
    std::shared_ptr<void> watchDefaults(std::function<void()> changed) override {
        std::lock_guard guard(lock);
        watcher = std::move(changed);
        return std::shared_ptr<void>(new int(0), [this](void* p) {
            std::lock_guard guard(lock);
            watcher = nullptr;
            delete static_cast<int*>(p);
        });
    }

    // Test side.
    void deliver(const QString& uid, const std::vector<float>& samples) {
        std::lock_guard guard(lock);
        for (Session* s : sessions)
            if (s->device.uid == uid && s->running && !s->gone) s->handler(samples.data(), samples.size() * 4);
    }
    void setDefaultOutput(const QString& name) {
        std::function<void()> w;
        {
            std::lock_guard guard(lock);
            monitor = name;
            w = watcher;
        }
        if (w) w();
    }
    Session* session(const QString& uid) {
        std::lock_guard guard(lock);
        for (Session* s : sessions)
            if (s->device.uid == uid) return s;
        return nullptr;
    }
    std::size_t open() {
        std::lock_guard guard(lock);
        return sessions.size();
    }

    std::mutex lock;
    std::vector<Session*> sessions;
    QString microphone = u"mic"_s;
    QString monitor = u"speakers.monitor"_s;
    QString landOn;
    QSet<QString> refused;
    std::optional<std::chrono::microseconds> latency;
    std::function<void()> watcher;
};

constexpr std::size_t k20ms = 320;

class MeetingRecorderTest : public ::testing::Test {
protected:
    MeetingRecorder& make(MeetingRecorder::Options options = {5ms, 20ms}) {
        recorder = std::make_unique<MeetingRecorder>(
            server, devices, [this] { return clock.now(); }, options);
        return *recorder;
    }
    std::expected<void, QString> start() {
        auto f = recorder->start(micPath, systemPath);
        f.waitForFinished();
        return f.result();
    }
    void stop() { recorder->stop().waitForFinished(); }
    // `seconds` of both tracks in 20 ms buffers, the clock moving with them.
    void play(double seconds, float mic, std::optional<float> system) {
        for (int i = 0; i < int(std::lround(seconds * 50)); ++i) {
            clock.advance(20ms);
            server.deliver("mic", std::vector<float>(k20ms, mic));
            if (system) server.deliver(server.monitor, std::vector<float>(k20ms, *system));
        }
    }
    static std::vector<float> samples(const QString& path) { return WavFile::read(path).value(); }

    FakeServer server;
    Preferences prefs{test::freshFolder("prefs") + "/p.json"};
    AudioDevices devices{server, prefs};
    test::ManualClock clock;
    QString folder = test::freshFolder("meeting");
    QString micPath = folder + "/mic.wav";
    QString systemPath = folder + "/system.wav";
    std::unique_ptr<MeetingRecorder> recorder;
};

TEST_F(MeetingRecorderTest, EachTrackKeepsToTheWallClock) {
    make();
    server.latency = 30ms;
    const auto t0 = clock.now();
    ASSERT_TRUE(start().has_value());
    EXPECT_EQ(server.session("mic")->name, "Meeting microphone");
    EXPECT_EQ(server.session("speakers.monitor")->name, "Meeting system audio");
    EXPECT_EQ(recorder->micStart(), std::nullopt);

    play(1.0, 0.25f, 0.5f);
    // The output is suspended for 3 s: its monitor gives nothing while the microphone goes on.
    play(3.0, 0.25f, std::nullopt);
    play(1.0, 0.25f, 0.5f);
    stop();

    // First-buffer times: the first buffer arrived 20 ms in, captured 30 ms before.
    EXPECT_EQ(recorder->micStart(), t0 + 20ms - 30ms);
    EXPECT_EQ(recorder->sysStart(), t0 + 20ms - 30ms);
    const auto mic = samples(micPath), system = samples(systemPath);
    EXPECT_EQ(mic.size(), 5u * 16000);
    EXPECT_EQ(system.size(), 5u * 16000);
    EXPECT_EQ(mic[40000], 0.25f);
    EXPECT_EQ(system[8000], 0.5f);
    EXPECT_EQ(system[16000 + 800], 0.0f);  // the gap, filled in
    EXPECT_EQ(system[4 * 16000 - 800], 0.0f);
    EXPECT_EQ(system[4 * 16000 + 800], 0.5f);  // and the audio after it in its place
    EXPECT_EQ(test::fileMode(micPath), 0600);
    EXPECT_EQ(test::fileMode(systemPath), 0600);
    EXPECT_EQ(server.open(), 0u);

    stop();  // a second stop changes nothing
    EXPECT_EQ(samples(systemPath).size(), 5u * 16000);
}

TEST_F(MeetingRecorderTest, ATrackThatFellSilentAtTheEndIsFilledToTheStop) {
    make();
    server.latency = 20ms;
    ASSERT_TRUE(start().has_value());
    play(1.0, 0.1f, 0.2f);
    play(2.0, 0.1f, std::nullopt);
    stop();
    EXPECT_EQ(samples(systemPath).size(), 3u * 16000);
    // Jitter is not a gap: a buffer 20 ms late is appended as it is.
    EXPECT_EQ(samples(micPath).size(), 3u * 16000);
}

// The first buffers of a stream come before the server can tell how old they are: the first
// age it tells places the track, and no silence is put in.
TEST_F(MeetingRecorderTest, TheFirstAgeTheServerTellsPlacesTheTrack) {
    make();
    server.latency.reset();
    const auto t0 = clock.now();
    ASSERT_TRUE(start().has_value());
    play(0.1, 0.1f, 0.5f);
    server.latency = 30ms;
    play(0.9, 0.1f, 0.5f);
    stop();
    // The sixth buffer arrived 120 ms in, captured 30 ms before, with 0.1 s before it.
    EXPECT_EQ(recorder->micStart(), t0 - 10ms);
    EXPECT_EQ(recorder->sysStart(), t0 - 10ms);
    EXPECT_EQ(samples(micPath).size(), 16000u);
    EXPECT_EQ(samples(systemPath), std::vector<float>(16000, 0.5f));
}

// A stream that delivers late delivers what it captured meanwhile, all at once, each buffer
// with its age as the latency: the track's silence kept up with the clock in the meantime gives
// way to it, and nothing is shifted.
TEST_F(MeetingRecorderTest, AStreamThatDeliversLateLandsAtItsTime) {
    make({5ms, 20ms});
    server.latency = 0ms;
    ASSERT_TRUE(start().has_value());
    play(0.5, 0.1f, 0.5f);
    // The system audio's next 0.8 s come a whole second late.
    for (int i = 0; i < 50; ++i) {
        clock.advance(20ms);
        server.deliver("mic", std::vector<float>(k20ms, 0.1f));
    }
    // Meanwhile its file is kept up with the clock, as a killed program would leave it.
    ASSERT_TRUE(voxtell::test::waitUntil(
        [&] {
            const auto f = WavFile::probe(systemPath);
            return f && f->frames >= std::int64_t((1.5 - MeetingRecorder::kStallSeconds - 0.05) * 16000);
        },
        5000));
    for (int i = 0; i < 40; ++i) {
        server.latency = std::chrono::microseconds(1'000'000 - 20'000 * i);
        server.deliver(server.monitor, std::vector<float>(k20ms, 0.7f));
    }
    server.latency = 0ms;
    play(0.5, 0.1f, 0.5f);
    stop();
    const auto system = samples(systemPath);
    ASSERT_EQ(system.size(), 2u * 16000);
    auto at = [&](double s) { return system[std::size_t(s * 16000)]; };
    EXPECT_EQ(at(0.45), 0.5f);
    EXPECT_EQ(at(0.55), 0.7f);  // where it was captured, not after the silence
    EXPECT_EQ(at(1.25), 0.7f);
    EXPECT_EQ(at(1.35), 0.0f);  // the 0.2 s the output never sent
    EXPECT_EQ(at(1.55), 0.5f);
}

TEST_F(MeetingRecorderTest, AFailedStartReleasesWhatItOpened) {
    struct Case {
        const char* what;
        std::function<void(FakeServer&, QString&)> arrange;
        QString error;
    };
    const std::vector<Case> cases = {
        {"no default output", [](FakeServer& s, QString&) { s.monitor.clear(); },
         "Не удалось получить доступ к системному звуку."},
        {"no microphone", [](FakeServer& s, QString&) { s.microphone.clear(); }, "Микрофон недоступен"},
        {"the monitor refuses", [](FakeServer& s, QString&) { s.refused << "speakers.monitor"; }, "busy"},
        {"the stream lands on the microphone", [](FakeServer& s, QString&) { s.landOn = "mic"; },
         "«mic» вместо «speakers.monitor»"},
        {"no folder for the files", [](FakeServer&, QString& path) { path = "/nonexistent/folder/mic.wav"; },
         "No such file"},
    };
    for (const Case& c : cases) {
        server.monitor = "speakers.monitor";
        server.microphone = "mic";
        server.refused.clear();
        server.landOn.clear();
        micPath = folder + "/mic.wav";
        c.arrange(server, micPath);
        make();
        const auto started = start();
        ASSERT_FALSE(started.has_value()) << c.what;
        EXPECT_TRUE(started.error().contains(c.error)) << c.what << ": " << started.error().toStdString();
        EXPECT_EQ(server.open(), 0u) << c.what;  // no stream records on
        EXPECT_FALSE(server.watcher) << c.what;
        stop();
        recorder.reset();
    }
}

TEST_F(MeetingRecorderTest, ANewDefaultOutputMovesTheSystemTrack) {
    make();
    ASSERT_TRUE(start().has_value());
    play(0.5, 0.1f, 0.2f);
    server.setDefaultOutput("headphones.monitor");
    ASSERT_TRUE(voxtell::test::waitUntil(
        [&] {
            auto* s = server.session("headphones.monitor");
            return s && s->running;
        },
        5000));
    EXPECT_EQ(server.session("speakers.monitor"), nullptr);
    EXPECT_EQ(server.session("headphones.monitor")->name, "Meeting system audio");
    play(0.5, 0.1f, 0.3f);  // delivered to the new monitor
    stop();
    const auto system = samples(systemPath);
    ASSERT_EQ(system.size(), 16000u);
    EXPECT_EQ(system[4000], 0.2f);
    EXPECT_EQ(system[12000], 0.3f);
}

TEST_F(MeetingRecorderTest, AStreamThatWentAwayIsOpenedAgainOrTold) {
    make();
    QStringList stopped;
    QObject::connect(recorder.get(), &MeetingRecorder::trackStopped, [&](const QString& m) { stopped << m; });
    ASSERT_TRUE(start().has_value());
    play(0.2, 0.1f, 0.2f);
    // The output went away and another became the default: the track follows it.
    server.monitor = "hdmi.monitor";
    server.session("speakers.monitor")->gone = true;
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return server.session("hdmi.monitor") != nullptr; }, 5000));
    // The microphone went away and does not come back.
    server.refused << "mic";
    server.session("mic")->gone = true;
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !stopped.isEmpty(); }, 5000));
    EXPECT_EQ(stopped, QStringList{"Микрофон больше не записывается. Системный звук записывается дальше."});
    EXPECT_TRUE(
        test::readFile(Storage::dataFolder() + "/diagnostics.log").contains("meeting stream stopped: microphone"));
    stop();
}

TEST_F(MeetingRecorderTest, OurOwnCuesAreBlanked) {
    make({1ms, 20ms});
    server.latency = 20ms;
    ASSERT_TRUE(start().has_value());
    play(1.0, 0.1f, 0.5f);
    // Written to the file already: the 50 ms before the cue are blanked in place.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return QFile(systemPath).size() >= 58 + 16000 * 4; }, 5000));
    recorder->blankCue(0.2);
    play(1.0, 0.1f, 0.5f);
    stop();
    const auto system = samples(systemPath);
    ASSERT_EQ(system.size(), 2u * 16000);
    // The first buffer arrived 20 ms in, captured 20 ms before: the track starts at 0.
    auto at = [&](double s) { return system[std::size_t(s * 16000)]; };
    EXPECT_EQ(at(0.9), 0.5f);
    EXPECT_EQ(at(0.96), 0.0f);
    EXPECT_EQ(at(1.5), 0.0f);
    EXPECT_EQ(at(1.54), 0.0f);
    EXPECT_EQ(at(1.6), 0.5f);
    EXPECT_EQ(samples(micPath)[std::size_t(1.2 * 16000)], 0.1f);  // the microphone keeps it
}

TEST_F(MeetingRecorderTest, TheMicrophoneLevelReachesTheMainThread) {
    make();
    std::vector<float> levels;
    recorder->onLevel = [&](float l) { levels.push_back(l); };
    ASSERT_TRUE(start().has_value());
    play(0.2, 0.0237f, 0.9f);  // rms 0.0237 is about -32.5 dBFS
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return levels.size() >= 2; }, 5000));
    EXPECT_NEAR(levels[0], 0.5f, 0.01f);
    stop();
}

TEST_F(MeetingRecorderTest, TheFilesReadBackWhileRecording) {
    make({5ms, 20ms});
    ASSERT_TRUE(start().has_value());
    play(1.0, 0.1f, 0.2f);
    // As a killed program would leave them: the headers are brought up to date as it goes.
    ASSERT_TRUE(voxtell::test::waitUntil(
        [&] {
            const auto f = WavFile::probe(systemPath);
            return f && f->frames == 16000 && WavFile::probe(micPath)->frames == 16000;
        },
        5000));
    EXPECT_EQ(samples(micPath)[100], 0.1f);
    // The output falls silent: its track is kept up with the clock all the same, to within
    // a fraction of a second, so a kill now leaves both files about as long as the call.
    play(2.0, 0.1f, std::nullopt);
    ASSERT_TRUE(voxtell::test::waitUntil(
        [&] {
            const auto f = WavFile::probe(systemPath);
            return f && f->frames >= std::int64_t((3.0 - MeetingRecorder::kStallSeconds - 0.05) * 16000);
        },
        5000))
        << WavFile::probe(systemPath)->frames;
    EXPECT_LE(WavFile::probe(systemPath)->frames, 3 * 16000);
    stop();
}

TEST_F(MeetingRecorderTest, TheSizeLimitEndsTheRecordingKeepingWhatWasWritten) {
    make({5ms, 20ms, 16000 * 4});
    QStringList interrupted;
    QObject::connect(recorder.get(), &MeetingRecorder::interrupted, [&](const QString& m) { interrupted << m; });
    ASSERT_TRUE(start().has_value());
    play(2.0, 0.1f, 0.2f);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !interrupted.isEmpty(); }, 5000));
    EXPECT_TRUE(interrupted.first().contains("4 ГБ")) << interrupted.first().toStdString();
    play(1.0, 0.1f, 0.2f);
    stop();
    EXPECT_EQ(samples(micPath).size(), 16000u);
    EXPECT_EQ(samples(systemPath).size(), 16000u);
    EXPECT_EQ(interrupted.size(), 1);
}

TEST_F(MeetingRecorderTest, AFailedWriteEndsTheRecordingKeepingWhatWasWritten) {
    make({5ms, 20ms});
    QStringList interrupted;
    QObject::connect(recorder.get(), &MeetingRecorder::interrupted, [&](const QString& m) { interrupted << m; });
    ASSERT_TRUE(start().has_value());
    play(0.5, 0.1f, 0.2f);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return QFile(micPath).size() == 58 + 8000 * 4; }, 5000));
    // The disk fills up: no file of this process may grow any further.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit full = old;
    full.rlim_cur = 58 + 8000 * 4;
    setrlimit(RLIMIT_FSIZE, &full);
    play(0.5, 0.1f, 0.2f);
    const bool told = voxtell::test::waitUntil([&] { return !interrupted.isEmpty(); }, 5000);
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(told);
    EXPECT_TRUE(interrupted.first().startsWith("Запись встречи остановлена: не удалось записать звук"))
        << interrupted.first().toStdString();
    stop();
    EXPECT_EQ(samples(micPath).size(), 8000u);
    EXPECT_EQ(samples(micPath)[7999], 0.1f);
}

}  // namespace
