/*
 * Checks the recorder's life from warm-up through start, incoming buffers and stop, along with its
 * recovery after silence, failures and sleep. RecorderRig supplies a fake sound server, a clock
 * moved by hand and a wake signal; tests push buffers with deliver() and then compare samples, the
 * number of sessions requested and lines in the diagnostics log. Levels and the ends of warm-ups
 * pass through the main thread's event loop, so processEvents() or warmedUp() has to run before
 * their effects are checked. A prepared session is reused until the device changes, a restart is
 * needed or the machine wakes.
 */
#include "FakeCapture.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "recognition/AudioDevices.h"
#include "recognition/AudioRecorder.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>

using namespace voxtell;
using namespace std::chrono_literals;
using test::mic;

namespace {

// Samples alternate between -rms and +rms, so the RMS of a window of whatever length is exactly
// the given value. A sine would need a factor and whole periods.
std::vector<float> square(std::size_t n, float rms) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = i % 2 ? rms : -rms;
    return out;
}

// The log file is shared by the whole test program. The counts are exact because RecorderRig
// removes the file before each test that uses it.
int logCount(const char* needle) {
    return int(test::readFile(Storage::dataFolder() + "/diagnostics.log").count(needle));
}

// A warm-up finishes on its own time, so tests wait here before they compare session counts or log
// lines.
bool warmedUp(const AudioRecorder& recorder) {
    return voxtell::test::waitUntil([&] { return !recorder.warmingUp(); }, 5000);
}

// The default source is the USB microphone and the built-in one is a different device, so the name
// of a session shows which rule chose it. devices refers to fake and prefs and must stay declared
// after them. A recorder from make() refers to the rig, so the rig has to be declared first and
// outlive it.
struct RecorderRig {
    RecorderRig() : prefs(test::freshFolder("prefs") + "/p.json"), devices(fake, prefs) {
        fake.list = {mic(1, "builtin-mic", "Built-in", "internal", "pci"), mic(2, "usb-mic", "USB")};
        fake.defaultName = "usb-mic";
        QFile::remove(Storage::dataFolder() + "/diagnostics.log");
    }
    // The clock function captures this, so the rig must stay where it is for as long as the
    // recorder lives.
    AudioRecorder make(AudioRecorder::Timing timing = {}) {
        return AudioRecorder(
            fake, devices, &wake, [this] { return clock.now(); }, timing);
    }
    test::FakeCapture fake;
    Preferences prefs;
    AudioDevices devices;
    WakeNotifier wake;
    test::ManualClock clock;
};

TEST(AudioRecorder, TrimSilence) {
    // 100 windows of 320 samples; loud windows at the given indexes, the rest near-silent.
    auto track = [](std::initializer_list<int> loud, std::size_t extra = 0) {
        std::vector<float> s = square(100 * 320 + extra, 0.0005f);
        for (int w : loud)
            for (int i = 0; i < 320; ++i) s[std::size_t(w * 320 + i)] = i % 2 ? 0.2f : -0.2f;
        // A window is 320 samples, 20 ms at 16 kHz. The optional extra samples form a short last
        // window.
        return s;
    };
    struct Row {
        const char* name;
        std::vector<float> input;
        std::size_t expectedSize;
    };
    // A loud window keeps 15 windows on either side. Index 0 keeps 0 to 15, which is 16 windows;
    // index 50 keeps 35 to 65, which is 31. Indexes 20 and 71 keep 5 to 35 and 56 to 86, so 30 of
    // the 50 quiet windows between them remain. Index 99 with one extra sample keeps 84 to 99 and
    // the tail.
    const Row rows[] = {
        {"ten windows are left alone", square(3200, 0.5f), 3200},
        {"uniform silence is left alone", square(32000, 0.003f), 32000},
        {"one loud window at the start keeps 16 windows", track({0}), 16 * 320},
        {"one loud window in the middle keeps 31", track({50}), 31 * 320},
        {"a 50-window pause shrinks to 30", track({20, 71}), (31 + 31) * 320},
        {"a short tail window is kept whole", track({99}, 1), 16 * 320 + 1},
    };
    for (const Row& r : rows) EXPECT_EQ(AudioRecorder::trimSilence(r.input, 16000).size(), r.expectedSize) << r.name;

    // Eleven windows are examined: the loud middle keeps everything within 15 windows, i.e. all.
    auto eleven = square(3201, 0.0005f);
    // 3201 samples make ten full windows and an eleventh of a single sample, one more than the
    // length that is returned without a look. The track is near-silent throughout and comes back
    // unchanged.
    EXPECT_EQ(AudioRecorder::trimSilence(eleven, 16000), eleven);
    // Kept samples are the original ones, in order.
    const auto input = track({0});
    const auto out = AudioRecorder::trimSilence(input, 16000);
    // The loud window is the first one, so the 16 kept windows must be the beginning of the input.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin()));
}

// The expected values fit (dB + 55) / 45 held between 0 and 1. For 0.1 that is -20 dB and so
// 35/45; 0.001 is -60 dB and falls below the scale; 1.0 is 0 dB and lies above its top. Zero has
// no finite dB value and must still give 0.
TEST(AudioRecorder, Level) {
    EXPECT_EQ(AudioRecorder::level(0.001f), 0.0f);
    EXPECT_EQ(AudioRecorder::level(0.0f), 0.0f);
    EXPECT_NEAR(AudioRecorder::level(0.1f), 35.0f / 45.0f, 1e-5);
    EXPECT_EQ(AudioRecorder::level(1.0f), 1.0f);
    EXPECT_EQ(AudioRecorder::level(2.0f), 1.0f);
}

TEST(AudioRecorder, GainClipsAndLevelReachesTheMainThread) {
    RecorderRig rig;
    auto recorder = rig.make();
    std::vector<float> levels;
    recorder.onLevel = [&](float l) { levels.push_back(l); };
    recorder.setGain(2.5f);
    ASSERT_TRUE(recorder.start().has_value());
    // With gain 2.5 the sample 0.5 becomes 1.25 and is cut to 1.0, while -0.3 becomes -0.75 and
    // stays.
    rig.fake.deliver(std::vector<float>{0.5f, -0.3f, 0.04f, -0.04f});
    recorder.setGain(1.0f);
    // At gain 1.0 samples are passed on as they are: 1.2 is not cut, as the expected list below
    // shows.
    rig.fake.deliver(std::vector<float>{1.2f, -0.1f});
    EXPECT_TRUE(levels.empty()) << "the level is posted, not called on the capture thread";
    QCoreApplication::processEvents();
    const auto samples = recorder.stop();
    const std::vector<float> expected = {1.0f, -0.75f, 0.1f, -0.1f, 1.2f, -0.1f};
    ASSERT_EQ(samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(samples[i], expected[i], 1e-6) << i;
    // One level per buffer, however many samples it holds.
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_GT(levels[0], 0.9f);
}

TEST(AudioRecorder, BuffersWithoutUsableDataAreSkipped) {
    RecorderRig rig;
    auto recorder = rig.make();
    ASSERT_TRUE(recorder.start().has_value());
    const float partial[2] = {0.25f, 0.5f};
    // The second argument counts bytes. A null pointer is skipped even with a length of 64, and 3
    // bytes do not fill a float. The 7 bytes below hold one whole float, so 0.25 is kept and the
    // rest ignored.
    rig.fake.deliver(nullptr, 64);
    rig.fake.deliver(partial, 3);
    rig.fake.deliver(partial, 7);  // one float and a partial one
    const auto samples = recorder.stop();
    EXPECT_EQ(samples, std::vector<float>{0.25f});
    // Nothing is appended while stopped.
    rig.fake.deliver(std::vector<float>(100, 0.1f));
    // Ten seconds are requested and one sample comes back: the recording from before the stop,
    // without the late buffer.
    EXPECT_EQ(recorder.snapshot(10).size(), 1u);
}

TEST(AudioRecorder, SnapshotAndStartEmptiesSamples) {
    RecorderRig rig;
    auto recorder = rig.make();
    ASSERT_TRUE(recorder.start().has_value());
    EXPECT_TRUE(recorder.stop().empty()) << "stop right after start";

    ASSERT_TRUE(recorder.start().has_value());
    for (int i = 0; i < 50; ++i) rig.fake.deliver(square(1600, 0.1f));  // 5 s
    // 50 buffers of 1600 samples are 80,000, which is 5 s. A request for more than was recorded
    // returns what there is.
    EXPECT_EQ(recorder.snapshot(20).size(), 80'000u);
    for (int i = 0; i < 250; ++i) {
        auto buffer = square(1600, 0.1f);
        // The last sample of each buffer carries the buffer's number, so the tail shows where it
        // was cut. 20 s are 200 buffers, numbers 50 to 249, and the first of them ends at index
        // 1599.
        buffer.back() = float(i);
        rig.fake.deliver(buffer);  // 30 s in all
    }
    const auto tail = recorder.snapshot(20);
    ASSERT_EQ(tail.size(), 320'000u);
    EXPECT_EQ(tail.back(), 249.0f);
    EXPECT_EQ(tail[1599], 50.0f);  // the last 200 buffers exactly
    EXPECT_EQ(recorder.stop().size(), 480'000u);
    EXPECT_EQ(recorder.snapshot(1).size(), 16'000u) << "samples stay until the next start";
    ASSERT_TRUE(recorder.start().has_value());
    EXPECT_TRUE(recorder.snapshot(100).empty());
    recorder.stop();
}

TEST(AudioRecorder, SessionIsPreparedOnceAndRebuiltWhenTheDeviceChanges) {
    RecorderRig rig;
    auto recorder = rig.make();
    recorder.warmUp();
    ASSERT_TRUE(warmedUp(recorder));
    recorder.warmUp();
    ASSERT_TRUE(warmedUp(recorder));
    ASSERT_TRUE(recorder.start().has_value());
    recorder.stop();
    // Two warm-ups and a start share one session. Both warm-ups are logged, though the second had
    // nothing to build.
    EXPECT_EQ(rig.fake.devicesOfSessions, std::vector<QString>{"builtin-mic"});
    EXPECT_EQ(logCount("audio: warm-up "), 2);
    EXPECT_EQ(logCount("s (Built-in)"), 2);

    // Nothing tells the recorder of the new preference; start() itself has to notice that the
    // prepared session belongs to another device.
    rig.prefs.set("inputDevice", "usb-mic");
    ASSERT_TRUE(recorder.start().has_value());
    recorder.stop();
    // The preferred microphone is unplugged: the default device, in a new session.
    rig.prefs.set("inputDevice", "system");
    // With "system" stored the device comes from the server's default, so this start moves from
    // usb-mic back to builtin-mic and needs a third session.
    rig.fake.defaultName = "builtin-mic";
    ASSERT_TRUE(recorder.start().has_value());
    recorder.stop();
    EXPECT_EQ(rig.fake.devicesOfSessions, (std::vector<QString>{"builtin-mic", "usb-mic", "builtin-mic"}));
    EXPECT_GE(rig.fake.current->starts, 1);
}

// The warm-up asks the server off the main thread, one reading at a time; the answer of a
// choice that a newer one replaced is dropped, and a start waits for the reading and keeps
// its stream.
TEST(AudioRecorder, WarmUpReadsOffTheMainThreadOneReadingAtATime) {
    RecorderRig rig;
    auto recorder = rig.make();
    rig.prefs.set("inputDevice", "usb-mic");
    rig.fake.hold();
    QElapsedTimer took;
    took.start();
    recorder.warmUp();
    EXPECT_LT(took.elapsed(), 1000) << "the warm-up waited for the server";
    // The preference may change only after the first reading has reached the server; otherwise
    // that reading might already ask for the newer device.
    ASSERT_TRUE(rig.fake.waitUntilHeld());
    EXPECT_TRUE(recorder.warmingUp());
    // Another microphone chosen while the server has not answered: no second reading yet.
    rig.prefs.set("inputDevice", "builtin-mic");
    recorder.warmUp();
    recorder.warmUp();
    // Two further warm-ups were requested while the first was held. They lead to a single second
    // reading, made after the first has ended.
    EXPECT_EQ(rig.fake.requests(), 1);
    rig.fake.release();
    ASSERT_TRUE(warmedUp(recorder));
    EXPECT_EQ(rig.fake.devicesOfSessions, (std::vector<QString>{"usb-mic", "builtin-mic"}));
    EXPECT_EQ(logCount("audio: warm-up "), 1) << "the late answer is not taken";
    EXPECT_EQ(logCount("s (Built-in)"), 1);
    // The recording keeps the newer choice's stream.
    ASSERT_TRUE(recorder.start().has_value());
    // Still two requests: start() used the stream of the second reading and asked for none itself.
    EXPECT_EQ(rig.fake.requests(), 2);
    EXPECT_TRUE(rig.fake.current->running);
    recorder.stop();

    // A start while a reading is under way waits for it and records on its stream.
    rig.prefs.set("inputDevice", "usb-mic");
    rig.fake.hold();
    recorder.warmUp();
    ASSERT_TRUE(rig.fake.waitUntilHeld());
    // start() blocks this thread until the server answers, so the release has to come from another
    // one. The pause gives start() time to begin waiting.
    std::thread answer([&] {
        std::this_thread::sleep_for(50ms);
        rig.fake.release();
    });
    ASSERT_TRUE(recorder.start().has_value());
    answer.join();
    EXPECT_FALSE(recorder.warmingUp());
    EXPECT_EQ(rig.fake.requests(), 3);
    rig.fake.deliver(std::vector<float>{0.5f});
    QCoreApplication::processEvents();  // the reading's own call back finds nothing left to do
    EXPECT_EQ(recorder.stop(), std::vector<float>{0.5f});
    EXPECT_EQ(rig.fake.devicesOfSessions.back(), "usb-mic");
    // A reading that start() waited for is logged as a warm-up as well, which brings the count
    // from 1 to 2.
    EXPECT_EQ(logCount("audio: warm-up "), 2);

    // Destroyed while a reading waits for the server: it waits for the answer.
    std::thread late;
    {
        auto other = rig.make();
        rig.fake.hold();
        rig.prefs.set("inputDevice", "builtin-mic");
        other.warmUp();
        ASSERT_TRUE(rig.fake.waitUntilHeld());
        // The thread is declared outside the block because the destructor of other runs at the
        // block's end and waits there for this release.
        late = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            rig.fake.release();
        });
    }
    late.join();
    // Calls still queued for the destroyed recorder must do nothing when the loop runs.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.fake.requests(), 4);
}

TEST(AudioRecorder, StartFailures) {
    RecorderRig rig;
    auto recorder = rig.make();
    // One failure is retried with a rebuild.
    rig.fake.failNextSessions = 1;
    ASSERT_TRUE(recorder.start().has_value());
    EXPECT_EQ(rig.fake.sessionsRequested, 2);
    recorder.stop();

    // Two failures: the second error is reported, nothing runs.
    rig.prefs.set("inputDevice", "usb-mic");
    // Both the first attempt and its retry use up one failure each, so no session is left to
    // record on. The changed device keeps start() from reusing the session that already works.
    rig.fake.failNextSessions = 2;
    const auto failed = recorder.start();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, RecorderError::Kind::platform);
    EXPECT_EQ(failed.error().description(), "device busy");
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_FALSE(recorder.watchdogArmed());

    // No device at all.
    rig.fake.list.clear();
    const auto none = recorder.start();
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind, RecorderError::Kind::noInput);
    EXPECT_EQ(none.error().description(),
              L("Микрофон недоступен — проверьте, какой микрофон выбран в настройках звука"));
}

TEST(AudioRecorder, WatchdogRestartsThreeTimesAtMost) {
    RecorderRig rig;
    auto recorder = rig.make();
    ASSERT_TRUE(recorder.start().has_value());
    EXPECT_TRUE(recorder.watchdogArmed());

    // Audio keeps flowing: no restart however long it runs.
    for (int i = 0; i < 10; ++i) {
        // The gaps add up to 9 s, but none is longer than 900 ms. The time since the last buffer
        // counts, not the time since the start.
        rig.clock.advance(900ms);
        rig.fake.deliver(square(320, 0.1f));
        recorder.checkWatchdog();
    }
    EXPECT_EQ(recorder.restarts(), 0);

    // Empty buffers do not count as audio. The first restart comes more than 1 s after the
    // last buffer; each further one more than 2 s after the previous.
    rig.clock.advance(1000ms);
    rig.fake.deliver(nullptr, 0);
    recorder.checkWatchdog();
    EXPECT_EQ(recorder.restarts(), 0);
    rig.clock.advance(1ms);
    recorder.checkWatchdog();
    EXPECT_EQ(recorder.restarts(), 1);
    // The first two rounds raise the count from 1 to 2 and from 2 to 3. The third finds 3 and
    // passes the grace as well, but the limit holds the count there.
    for (int i = 0; i < 3; ++i) {
        rig.clock.advance(2000ms);
        recorder.checkWatchdog();
        EXPECT_EQ(recorder.restarts(), 1 + i) << "within the new grace";
        rig.clock.advance(1ms);
        recorder.checkWatchdog();
    }
    EXPECT_EQ(recorder.restarts(), 3);
    EXPECT_EQ(logCount("audio: restart (no audio, attempt 1)"), 1);
    EXPECT_EQ(logCount("audio: restart (no audio, attempt 3)"), 1);
    EXPECT_EQ(logCount("audio: restart"), 3);
    // One session for the start and one for each of the three restarts.
    EXPECT_EQ(rig.fake.sessionsRequested, 4);
    EXPECT_TRUE(rig.fake.current->running) << "the rebuilt session runs";

    // The next start allows restarts again.
    recorder.stop();
    EXPECT_FALSE(recorder.watchdogArmed());
    ASSERT_TRUE(recorder.start().has_value());
    EXPECT_EQ(recorder.restarts(), 0);
    rig.clock.advance(2001ms);
    recorder.checkWatchdog();
    EXPECT_EQ(recorder.restarts(), 1);
    recorder.stop();
}

TEST(AudioRecorder, WakeFromSleepRebuildsWithoutDisturbingARecording) {
    RecorderRig rig;
    // The delay of 0 lets the warm-up after a wake begin as soon as events are processed, without
    // waiting in real time.
    auto recorder = rig.make({.watchdogInterval_ms = 300, .wakeWarmUpDelay_ms = 0});
    recorder.warmUp();
    ASSERT_TRUE(warmedUp(recorder));
    EXPECT_EQ(rig.fake.sessionsRequested, 1);
    Q_EMIT rig.wake.didWake();
    QCoreApplication::processEvents();
    ASSERT_TRUE(warmedUp(recorder));
    EXPECT_EQ(rig.fake.sessionsRequested, 2);
    EXPECT_EQ(logCount("audio: wake from sleep — session will be rebuilt"), 1);

    ASSERT_TRUE(recorder.start().has_value());
    rig.fake.deliver(std::vector<float>{0.1f});
    Q_EMIT rig.wake.didWake();
    QCoreApplication::processEvents();
    // The wake during a recording is only remembered. Both samples around it must arrive on the
    // running session, and the rebuild waits for the next start.
    EXPECT_EQ(rig.fake.sessionsRequested, 2) << "no warm-up while recording";
    rig.fake.deliver(std::vector<float>{0.2f});
    EXPECT_EQ(recorder.stop(), (std::vector<float>{0.1f, 0.2f}));
    ASSERT_TRUE(recorder.start().has_value());
    EXPECT_EQ(rig.fake.sessionsRequested, 3) << "the next start rebuilds";
    recorder.stop();
}

TEST(AudioRecorder, StopRacingACaptureThreadLosesNothingAfterTheCopy) {
    RecorderRig rig;
    auto recorder = rig.make();
    // Many rounds let stop() fall at different points of a delivery.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(recorder.start().has_value());
        std::atomic<bool> done{false};
        std::atomic<int> delivered{0};
        std::thread capture([&] {
            while (!done) {
                rig.fake.deliver(square(160, 0.1f));
                ++delivered;
            }
        });
        while (delivered < 3) std::this_thread::yield();  // stop while buffers keep coming
        const auto samples = recorder.stop();
        // Everything recorded, however long the capture thread ran before the stop.
        const auto again = recorder.snapshot(double(samples.size()) / 16000 + 1);
        done = true;
        capture.join();
        EXPECT_EQ(samples.size(), again.size()) << "a buffer was appended after stop() returned";
        // Buffers hold 160 samples; a remainder would mean that stop() had cut one in two.
        EXPECT_EQ(samples.size() % 160, 0u);
    }
}

}  // namespace
