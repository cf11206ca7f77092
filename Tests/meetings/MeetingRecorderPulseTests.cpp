// The meeting recorder against a private sound server (with-services.sh pulse, or pipewire for
// PipeWire's PulseAudio service) laid out like a computer in a call: a null sink "speakers" as the default output, and
// a null sink "voice" whose monitor, behind module-remap-source, is the default microphone "mic". Sounds played into
// "speakers" are the other side; sounds played into "voice" are the user. "room", behind another
// module-remap-source on the speakers' monitor, is a microphone that hears the speakers: a sound
// the server renders once, which both tracks must place at one moment. (A combine sink playing
// into both null sinks is no such sound: on a busy machine PipeWire renders it into one sink up
// to a third of a second after the other, or into one only, while each track stays on the wall
// clock.) Where a busy server's own losses could hide the recorder's, a second recorder of the
// same output is the measure: the server's own (pacat), or a second meeting recorder started
// after what the test puts the first through. The waits that let a sound pass through the
// server into the files before the recording stops scale with the machine's load.
#include "core/Preferences.h"
#include "core/WavFile.h"
#include "meetings/MeetingRecorder.h"
#include "platform/SoundServer.h"
#include "recognition/AudioDevices.h"
#include "support/Await.h"
#include "support/SinkReference.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace voxtell;
using namespace std::chrono_literals;

namespace {

QString run(const QString& program, const QStringList& args, bool* ok = nullptr) {
    QProcess p;
    p.start(program, args);
    const bool done = p.waitForFinished(voxtell::test::scaled(30'000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok) *ok = done;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool pactl(const QStringList& args) {
    bool ok = false;
    run("pactl", args, &ok);
    return ok;
}

// The seconds of silence before and after each sound: a sink that is only starting (resumed,
// newly chosen, on a busy machine) may drop what comes first, and a stream's end may still be on
// its way when paplay returns; the silence takes both.
constexpr double kMargin = 0.2;

// A tone of `seconds` at `hz`, or a 10 ms click when hz is 0, between the silent margins, as a
// 16-bit WAV file for paplay.
QString sound(const QString& name, double seconds, double hz) {
    constexpr auto margin = std::size_t(kMargin * 16000);
    std::vector<float> s(std::size_t(seconds * 16000) + 2 * margin, 0.0f);
    for (std::size_t i = 0; i + 2 * margin < s.size(); ++i)
        s[margin + i] = hz > 0 ? 0.5f * float(std::sin(2 * std::numbers::pi * hz * double(i) / 16000))
                                : (i < 160 ? 0.8f : 0.0f);
    const QString path = test::freshFolder("sounds-" + name) + "/" + name + ".wav";
    test::writeFile(path, *WavFile::encode(s, 16000, WavFile::Encoding::pcm16));
    return path;
}

bool play(const QString& path, const QString& sink) {
    bool ok = false;
    run("paplay", {"--device=" + sink, path}, &ok);
    return ok;
}

// The loud 10 ms windows of a track, as seconds from its start.
std::vector<double> loud(const std::vector<float>& samples, float threshold = 0.05f) {
    std::vector<double> out;
    for (std::size_t w = 0; w + 160 <= samples.size(); w += 160) {
        double sum = 0;
        for (std::size_t i = w; i < w + 160; ++i) sum += double(samples[i]) * samples[i];
        if (std::sqrt(sum / 160) > threshold) out.push_back(double(w) / 16000);
    }
    return out;
}

// The loud stretches of a track as "from–to s" spans, for a failure's message.
std::string spans(const std::vector<double>& windows) {
    std::string out;
    for (std::size_t i = 0; i < windows.size();) {
        std::size_t j = i;
        while (j + 1 < windows.size() && windows[j + 1] - windows[j] < 0.015) ++j;
        out += (out.empty() ? "" : ", ") + std::to_string(windows[i]) + "–" + std::to_string(windows[j] + 0.01) +
               " s";
        i = j + 1;
    }
    return out.empty() ? "nothing loud" : out;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

class MeetingRecorderPulse : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(qEnvironmentVariable("PULSE_SERVER").isEmpty()) << "run through with-services.sh pulse";
        ASSERT_TRUE(pactl({"load-module", "module-null-sink", "sink_name=speakers"}));
        ASSERT_TRUE(pactl({"load-module", "module-null-sink", "sink_name=voice"}));
        ASSERT_TRUE(pactl({"load-module", "module-null-sink", "sink_name=headphones"}));
        ASSERT_TRUE(pactl({"load-module", "module-remap-source", "master=voice.monitor", "source_name=mic"}));
        ASSERT_TRUE(pactl({"load-module", "module-remap-source", "master=speakers.monitor", "source_name=room"}));
    }
    void SetUp() override {
        // PipeWire makes a loaded module's sink or source a moment after the load returns.
        ASSERT_TRUE(test::waitUntil([] { return pactl({"set-default-sink", "speakers"}); }, 10'000))
            << "sinks: " << run("pactl", {"list", "short", "sinks"}).toStdString();
        ASSERT_TRUE(test::waitUntil([] { return pactl({"set-default-source", "mic"}); }, 10'000))
            << "sources: " << run("pactl", {"list", "short", "sources"}).toStdString();
    }
    std::vector<float> track(const QString& path) { return WavFile::read(path).value(); }
    void start() {
        auto f = recorder.start(micPath, systemPath);
        f.waitForFinished();
        ASSERT_TRUE(f.result().has_value()) << f.result().error().toStdString();
        startedAt = std::chrono::steady_clock::now();
    }
    void stop() {
        stoppedAt = std::chrono::steady_clock::now();
        recorder.stop().waitForFinished();
    }
    // What each track holds and how far its length is from the wall clock's span from its start
    // to the stop, for a failure's message.
    std::string heard(const std::vector<float>& mic, const std::vector<float>& system) const {
        using Start = std::optional<MeetingRecorder::TimePoint>;
        const auto describe = [this](const std::vector<float>& samples, Start start) {
            const double length = double(samples.size()) / 16000;
            return std::to_string(length) + " s" +
                   (start ? " (" + std::to_string(length - seconds(stoppedAt - *start)) + " s off the wall clock)"
                          : std::string()) +
                   ", loud " + spans(loud(samples));
        };
        return "microphone: " + describe(mic, recorder.micStart()) +
               "; system: " + describe(system, recorder.sysStart());
    }
    // How much later the first loud moment of the system track lies on the wall clock than that
    // of the microphone track; none when either has none.
    std::optional<double> clickApart(const std::vector<float>& mic, const std::vector<float>& system) {
        const auto micLoud = loud(mic), systemLoud = loud(system);
        if (micLoud.empty() || systemLoud.empty()) return std::nullopt;
        return seconds(*recorder.sysStart() - startedAt) + systemLoud.front() -
               (seconds(*recorder.micStart() - startedAt) + micLoud.front());
    }
    // A recorder starts on the first buffer; a null sink that has played nothing yet sends none.
    void wake() {
        static const QString quiet = sound("quiet", 0.1, 0);
        play(quiet, "speakers");
        play(quiet, "voice");
    }

    SoundServer sound_;
    Preferences prefs{test::freshFolder("prefs") + "/p.json"};
    AudioDevices devices{sound_.devices(), prefs};
    MeetingRecorder recorder{sound_.capture(), devices};
    QString folder = test::freshFolder("meeting");
    QString micPath = folder + "/mic.wav";
    QString systemPath = folder + "/system.wav";
    std::chrono::steady_clock::time_point startedAt, stoppedAt;
};

TEST_F(MeetingRecorderPulse, EachFileHoldsItsOwnSideOnOneClock) {
    wake();
    start();
    ASSERT_TRUE(play(sound("them", 1.0, 440), "speakers"));  // paplay returns when it has played
    ASSERT_TRUE(play(sound("me", 1.0, 1000), "voice"));
    QTest::qWait(test::scaled(300));
    stop();

    const auto mic = track(micPath), system = track(systemPath);
    const auto micLoud = loud(mic), systemLoud = loud(system);
    ASSERT_FALSE(micLoud.empty());
    ASSERT_FALSE(systemLoud.empty());
    // About a second of each voice, each in its own file.
    EXPECT_NEAR(double(micLoud.size()) / 100, 1.0, 0.1);
    EXPECT_NEAR(double(systemLoud.size()) / 100, 1.0, 0.1);
    // On the wall clock the other side spoke first and the user after it, without overlap.
    const double micOffset = seconds(*recorder.micStart() - startedAt);
    const double sysOffset = seconds(*recorder.sysStart() - startedAt);
    const double themEnd = sysOffset + systemLoud.back(), meStart = micOffset + micLoud.front();
    EXPECT_GT(meStart, themEnd - 0.05) << "them until " << themEnd << " s, me from " << meStart << " s";
    // Apart by the sounds' silent margins and paplay's start, which is slower on a loaded machine.
    EXPECT_LT(meStart - themEnd, 2 * kMargin + test::scaled(1000) / 1000.0);
}

TEST_F(MeetingRecorderPulse, AClickInBothFilesLandsAtOneMoment) {
    ASSERT_TRUE(pactl({"set-default-source", "room"}));
    wake();
    start();
    QTest::qWait(test::scaled(500));
    play(sound("click", 0.3, 0), "speakers");
    QTest::qWait(test::scaled(500));
    stop();
    const auto mic = track(micPath), system = track(systemPath);
    const auto apart = clickApart(mic, system);
    ASSERT_TRUE(apart.has_value()) << heard(mic, system);
    RecordProperty("click_offset_ms", int(std::lround(*apart * 1000)));
    EXPECT_NEAR(*apart, 0.0, 0.1) << heard(mic, system);
}

TEST_F(MeetingRecorderPulse, ASuspendedOutputKeepsTheSystemTrackOnTheWallClock) {
    wake();
    start();
    // The output goes quiet once its track is under way.
    ASSERT_TRUE(test::waitUntil([&] { return recorder.sysStart().has_value(); }));
    QTest::qWait(1000);
    // On PulseAudio a suspended sink gives its monitor no audio at all (PipeWire 1.6 goes on
    // sending silence).
    ASSERT_TRUE(pactl({"suspend-sink", "speakers", "1"}));
    QTest::qWait(3000);
    ASSERT_TRUE(pactl({"suspend-sink", "speakers", "0"}));
    // A second recorder of the same output, started after the gap, places what comes next by
    // its own first buffer: where the first recorder puts it after the gap it filled.
    MeetingRecorder reference{sound_.capture(), devices};
    auto referenceStarted = reference.start(folder + "/reference-mic.wav", folder + "/reference-system.wav");
    referenceStarted.waitForFinished();
    ASSERT_TRUE(referenceStarted.result().has_value()) << referenceStarted.result().error().toStdString();
    QTest::qWait(test::scaled(500));
    // A tone rather than a click: a sink just resumed on a busy machine may drop pieces of
    // what it is given (seen: all of a click on PipeWire).
    ASSERT_TRUE(play(sound("after-the-gap", 0.3, 1000), "speakers"));
    QTest::qWait(test::scaled(500));
    stop();
    reference.stop().waitForFinished();
    const auto system = track(systemPath), mic = track(micPath);
    const double wall = seconds(stoppedAt - *recorder.sysStart());
    RecordProperty("system_minus_wall_ms", int(std::lround((double(system.size()) / 16000 - wall) * 1000)));
    EXPECT_NEAR(double(system.size()) / 16000, wall, 0.1);
    EXPECT_NEAR(double(mic.size()) / 16000, seconds(stoppedAt - *recorder.micStart()), 0.1);
    const auto systemLoud = loud(system), referenceLoud = loud(track(folder + "/reference-system.wav"));
    ASSERT_FALSE(systemLoud.empty()) << heard(mic, system);
    ASSERT_FALSE(referenceLoud.empty()) << "the second recorder heard nothing";
    // Each recorder places its track by the age its first buffer had as the server reported
    // it, which a busy machine gets wrong by up to a few hundredths of a second either way
    // (each buffer's age, measured beside 4 busy loops on 2 cores: within ±33 ms of where the
    // first one put the track): two placements differ by up to twice that. The click test's
    // one moment, a tenth of a second, holds both; a tone placed 0.15 s late after the gap
    // fails it.
    const double apart = seconds(*recorder.sysStart() - *reference.sysStart()) + systemLoud.front() -
                         referenceLoud.front();
    RecordProperty("tone_after_gap_offset_ms", int(std::lround(apart * 1000)));
    EXPECT_NEAR(apart, 0.0, 0.1) << heard(mic, system) << "; the second recorder: loud " << spans(referenceLoud);
}

TEST_F(MeetingRecorderPulse, ANewDefaultOutputMovesTheSystemTrack) {
    wake();
    start();
    ASSERT_TRUE(pactl({"set-default-sink", "headphones"}));
    QTest::qWait(test::scaled(1000));  // the server tells the change at once; the track moves on its next wake
    test::SinkReference headphones("headphones");
    ASSERT_TRUE(headphones.recording());
    ASSERT_TRUE(play(sound("them-in-headphones", 1.0, 440), "headphones"));
    ASSERT_TRUE(headphones.caughtUp());
    QTest::qWait(test::scaled(300));
    stop();
    // The whole tone, and as much of it as the server's own recorder of the headphones heard: a
    // busy server drops pieces of what plays into a sink, and the failure says which side lost it.
    const auto system = track(systemPath), mic = track(micPath);
    const auto systemLoud = loud(system), served = loud(headphones.samples());
    RecordProperty("system_minus_reference_ms",
                   int(std::lround((double(systemLoud.size()) - double(served.size())) * 10)));
    const std::string heardBoth = heard(mic, system) + "; the server's recorder: loud " + spans(served);
    EXPECT_NEAR(double(systemLoud.size()) / 100, 1.0, 0.1) << heardBoth;
    EXPECT_NEAR(double(systemLoud.size()) / 100, double(served.size()) / 100, 0.04) << heardBoth;
    EXPECT_TRUE(loud(mic).empty());
}

TEST_F(MeetingRecorderPulse, AnOutputUnpluggedMidCallHandsTheTrackToTheNextOne) {
    const QString module = run("pactl", {"load-module", "module-null-sink", "sink_name=usb"});
    ASSERT_FALSE(module.isEmpty());
    ASSERT_TRUE(pactl({"set-default-sink", "usb"}));
    play(sound("quiet-usb", 0.1, 0), "usb");
    wake();
    test::SinkReference usb("usb");
    ASSERT_TRUE(usb.recording());
    start();
    ASSERT_TRUE(play(sound("them-usb", 0.5, 440), "usb"));
    ASSERT_TRUE(usb.caughtUp());
    const auto before = loud(usb.samples());        // ended first: PipeWire would move it on
    ASSERT_TRUE(pactl({"unload-module", module}));  // the server chooses another default output
    QTest::qWait(test::scaled(1500));
    const QString now = run("pactl", {"get-default-sink"});
    ASSERT_NE(now, "usb");
    test::SinkReference next(now);
    ASSERT_TRUE(next.recording());
    ASSERT_TRUE(play(sound("them-after", 0.5, 440), now));
    ASSERT_TRUE(next.caughtUp());
    QTest::qWait(test::scaled(300));
    stop();
    // Both halves of the other side are in the file, a second apart or more, each once and
    // whole: as much of each as the server's own recorder of that output heard (a busy server
    // drops pieces of what plays into a sink, which neither recorder gets).
    const auto systemLoud = loud(track(systemPath));
    const auto gap =
        std::adjacent_find(systemLoud.begin(), systemLoud.end(), [](double a, double b) { return b - a > 1.0; });
    ASSERT_NE(gap, systemLoud.end()) << spans(systemLoud);
    const auto after = loud(next.samples());
    const double halves[2][2] = {{double(gap - systemLoud.begin() + 1) / 100, double(before.size()) / 100},
                                 {double(systemLoud.end() - gap - 1) / 100, double(after.size()) / 100}};
    for (int i = 0; i < 2; ++i)
        RecordProperty(i ? "second_half_minus_reference_ms" : "first_half_minus_reference_ms",
                       int(std::lround((halves[i][0] - halves[i][1]) * 1000)));
    for (const auto& [recorded, served] : halves) {
        EXPECT_GT(served, 0.0) << "the server's recorder heard nothing";
        EXPECT_NEAR(recorded, served, 0.04) << "track: " << spans(systemLoud) << "; the server's recorder: "
                                            << spans(before) << " then " << spans(after);
    }
    EXPECT_GT(systemLoud.back() - systemLoud.front(), 1.4) << spans(systemLoud);
}

// Each track begins with its first buffer, which may come late: on PulseAudio a null sink that
// nothing plays into renders two seconds ahead while idle, and a stream just started on its
// monitor gets nothing until the sink's next block (here the microphone's can come two seconds
// after the system audio's, whose sink the tone may set going at once). So each file is measured
// from its own track's start as the store learns it, which the helper tells: it holds that track
// up to the kill, less what the recorder had not yet written: a flush, and the stretch a stalled
// track is padded behind the clock.
TEST_F(MeetingRecorderPulse, AKilledRecordingLeavesReadableFiles) {
    using TimePoint = MeetingRecorder::TimePoint;
    wake();
    QProcess helper;
    helper.start(QCoreApplication::applicationDirPath() + "/meeting_record_helper",
                 {micPath, systemPath, folder + "/prefs.json"});
    ASSERT_TRUE(helper.waitForReadyRead(voxtell::test::scaled(15000))) << helper.readAllStandardError().toStdString();
    ASSERT_EQ(helper.readLine().trimmed(), "recording");
    play(sound("them-long", 3.0, 440), "speakers");
    ASSERT_TRUE(test::waitUntil([&] { return helper.canReadLine(); })) << "the tracks did not both start";
    const QList<QByteArray> started = helper.readLine().trimmed().split(' ');
    ASSERT_EQ(started.size(), 3);
    ASSERT_EQ(started[0], "started");
    const auto at = [](const QByteArray& nanoseconds) {
        return TimePoint(std::chrono::nanoseconds(nanoseconds.toLongLong()));
    };
    const std::pair<QString, TimePoint> tracks[] = {{micPath, at(started[1])}, {systemPath, at(started[2])}};
    RecordProperty("mic_start_minus_system_start_ms",
                   int(std::lround(seconds(tracks[0].second - tracks[1].second) * 1000)));
    // Two seconds and more of each track.
    const TimePoint enough = std::max(tracks[0].second, tracks[1].second) + 2s;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(enough - std::chrono::steady_clock::now());
    QTest::qWait(std::max(500, int(left.count())));
    const TimePoint killedAt = std::chrono::steady_clock::now();
    helper.kill();  // SIGKILL: nothing is closed
    ASSERT_TRUE(helper.waitForFinished(voxtell::test::scaled(5000)));
    const double unwritten = seconds(MeetingRecorderOptions{}.flushInterval) + MeetingRecorder::kStallSeconds +
                             MeetingRecorder::kGapTolerance;
    for (const auto& [path, start] : tracks) {
        const auto format = WavFile::probe(path);
        ASSERT_TRUE(format.has_value()) << format.error().toStdString();
        const double span = seconds(killedAt - start);
        RecordProperty(path == micPath ? "mic_unwritten_ms" : "system_unwritten_ms",
                       int(std::lround((span - format->durationSeconds()) * 1000)));
        EXPECT_GE(format->durationSeconds(), span - unwritten)
            << path.toStdString() << ": " << span << " s from its track's start to the kill";
        EXPECT_TRUE(WavFile::read(path).has_value());
    }
}

}  // namespace
