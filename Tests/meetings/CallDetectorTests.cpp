/*
 * Checks how microphone streams become calls, and how a call leads to a prompt or a recording,
 * with no sound server and no real waiting. A test scripts the stream list, moves a manual clock
 * and polls by hand; the queued work must then run before results are looked at. Detection tests
 * log the detector's start and end callbacks as strings. Wiring tests connect the same detector to
 * a fake recorder and a fake prompt, and compare the logs of those instead.
 */
#include "core/Preferences.h"
#include "meetings/CallDetector.h"
#include "support/Await.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QPromise>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The defaults describe a stream that counts: pid 100 differs from kOwnPid, and the remaining
// fields keep their initial values. Tests then spoil one property at a time.
RecordingStream program(const QString& binary, qint64 pid = 100) {
    RecordingStream s;
    s.pid = pid;
    s.binary = binary;
    return s;
}

// The server's streams as the test sets them; answers at once, or holds answers back.
struct ScriptedStreams final : RecordingStreamSource {
    // An empty list is an answer with no streams in it; nullopt stands for a server that could not
    // be asked.
    std::optional<QList<RecordingStream>> now = QList<RecordingStream>{};
    bool hold = false;
    int asked = 0;
    // Keeps unanswered promises alive: destroying an unfinished QPromise cancels its future.
    QList<std::shared_ptr<QPromise<std::optional<QList<RecordingStream>>>>> held;

    QFuture<std::optional<QList<RecordingStream>>> recordingStreams() override {
        ++asked;
        auto p = std::make_shared<QPromise<std::optional<QList<RecordingStream>>>>();
        p->start();
        if (hold) {
            held << p;
        } else {
            p->addResult(now);
            p->finish();
        }
        return p->future();
    }
    // Answers with `now` as it is at this moment, not as it was when the request came in, so a
    // test can change the streams in between.
    void answerHeld() {
        for (auto& p : held) {
            p->addResult(now);
            p->finish();
        }
        // A finished promise takes no further result, so each is dropped once answered.
        held.clear();
    }
};

class Detection : public ::testing::Test {
protected:
    void SetUp() override {
        detector.onCallStarted = [this](const CallDetector::Call& c) {
            events << "start " + c.bundleID + " " + c.name;
        };
        detector.onCallEnded = [this](const CallDetector::Call& c) { events << "end " + c.bundleID; };
    }
    // One poll at the present time, the answer taken in.
    void poll(std::optional<QList<RecordingStream>> streams) {
        server.now = std::move(streams);
        detector.poll();
        // A failed ASSERT here leaves this helper, not the test that called it.
        ASSERT_TRUE(test::runQueued());
    }
    // The clock moves first, so the poll happens at the later time.
    void after(std::chrono::milliseconds d, std::optional<QList<RecordingStream>> streams) {
        clock.advance(d);
        poll(std::move(streams));
    }

    ScriptedStreams server;
    test::ManualClock clock;
    static constexpr qint64 kOwnPid = 4242;
    // Declared after `server` and `clock`, because it refers to the first and reads the second
    // through the lambda; members are built in this order and destroyed in reverse.
    CallDetector detector{server, kOwnPid, [this] { return clock.now(); }};
    QStringList events;
};

TEST(CallApps, NamesComeFromTheProgramNameThenTheSandboxIdThenTheApplicationName) {
    struct Case {
        QString binary, appId, appName;
        std::optional<QString> key, name;
    } cases[] = {
        {"zoom", {}, {}, "zoom", "Zoom"},
        {"ZoomWebviewHost", {}, {}, "zoom", "Zoom"},
        {"zoomx", {}, {}, {}, {}},  // a longer name is another program
        {"teams-for-linux", {}, {}, "teams", "Teams"},
        {"chrome", {}, "Google Chrome", "chrome", "Chrome"},
        {"Discord", {}, "Chromium", "discord", "Discord"},              // an Electron program is itself
        {"electron", "com.slack.Slack", "Chromium", "slack", "Slack"},  // its sandbox says which
        {"bwrap", "org.telegram.desktop", {}, "telegram", "Telegram"},
        {"python3", {}, "Firefox", "firefox", "Firefox"},
        {"FIREFOX", {}, {}, "firefox", "Firefox"},
        {"yandex_browser", {}, {}, "yandex", "Яндекс Браузер"},
        {"parecord", {}, "parecord", {}, {}},
        {{}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        RecordingStream s;
        s.binary = c.binary;
        s.appId = c.appId;
        s.appName = c.appName;
        const auto call = CallDetector::callApp(s);
        SCOPED_TRACE(c.binary.toStdString());
        // Stops before the dereferences below; in the table, key and name are either both set or
        // both empty.
        ASSERT_EQ(call.has_value(), c.key.has_value());
        if (call) {
            EXPECT_EQ(*call, (CallDetector::Call{*c.key, *c.name}));
        }
    }
    // Programs of the other platform have no Linux entry.
    for (const QString& gone : {u"FaceTime"_s, u"Safari"_s, u"Arc"_s}) {
        RecordingStream s;
        s.binary = gone;
        // Both names are set, so the fallback to the application name has to fail as well.
        s.appName = gone;
        EXPECT_FALSE(CallDetector::callApp(s)) << gone.toStdString();
    }
}

TEST(CallApps, OnlyRunningInputsOfOtherProgramsCount) {
    RecordingStream corked = program("zoom"), monitor = program("slack"), own = program("teams", 7),
                    loopback = program({}, 0), browser = program("firefox"), tool = program("arecord"),
                    unlinked = program("discord");
    corked.corked = true;
    unlinked.linked = false;
    monitor.fromMonitor = true;
    // With no binary to go by, this stream is listed under its application name. Unlike callApp,
    // the list also takes in programs that are not for calls, such as arecord.
    loopback.appName = "Loopback";
    EXPECT_EQ(CallDetector::processesUsingMicrophone({corked, unlinked, monitor, own, loopback, tool, browser}, 7),
              QStringList({"Loopback", "arecord", "firefox"}));
}

TEST_F(Detection, PollsEveryThreeSecondsAndNotAtOnce) {
    EXPECT_FALSE(detector.polling());
    detector.start();
    EXPECT_TRUE(detector.polling());
    EXPECT_EQ(CallDetector::kInterval, 3000ms);
    ASSERT_TRUE(test::runQueued());
    EXPECT_EQ(server.asked, 0);
}

// The quiet time runs from the first quiet poll, not from the last hit. Zoom is last seen at 3 s
// and the first empty answer comes at 6 s, so the polls at 12, 14 and 15 s see 6, 8 and 9 s of
// quiet; the last one ends the call.
TEST_F(Detection, ACallStartsOnceAndEndsAtTheFourthQuietPoll) {
    poll(QList{program("zoom")});
    EXPECT_EQ(events, QStringList{"start zoom Zoom"});
    after(3s, QList{program("zoom")});
    after(3s, QList<RecordingStream>{});  // quiet since here
    after(3s, QList<RecordingStream>{});
    after(3s, QList<RecordingStream>{});
    EXPECT_EQ(events.size(), 1);  // 6 s quiet
    after(2s, QList<RecordingStream>{});
    EXPECT_EQ(events.size(), 1);  // exactly 8 s is not more than 8
    after(1s, QList<RecordingStream>{});
    EXPECT_EQ(events, (QStringList{"start zoom Zoom", "end zoom"}));
    EXPECT_FALSE(detector.current());
}

// Quiet begins at 3 s, but Telegram at 9 s resets it although the call stays Zoom's. It begins
// anew at 12 s, so 18 s is 6 s quiet and 21 s is 9 s. Without the reset the call would have ended
// at 12 s.
TEST_F(Detection, AHitBeforeTheEndKeepsTheCallAndAnotherProgramDoesNotStartOne) {
    poll(QList{program("zoom")});
    after(3s, QList<RecordingStream>{});
    after(3s, QList<RecordingStream>{});
    after(3s, QList{program("telegram-desktop")});  // Zoom gone, Telegram within 8 s
    after(3s, QList<RecordingStream>{});
    after(3s, QList<RecordingStream>{});
    after(3s, QList<RecordingStream>{});
    EXPECT_EQ(events, QStringList{"start zoom Zoom"});
    EXPECT_EQ(detector.current()->bundleID, u"zoom"_s);
    after(3s, QList<RecordingStream>{});
    EXPECT_EQ(events, (QStringList{"start zoom Zoom", "end zoom"}));
}

TEST_F(Detection, TheFirstCallProgramInTheServersOrderIsTheCall) {
    RecordingStream corkedZoom = program("zoom");
    corkedZoom.corked = true;
    // The first three are passed over: not a call program, corked, and the detector's own pid.
    // Firefox then wins over the running Zoom behind it.
    poll(QList{program("arecord"), corkedZoom, program("chrome", kOwnPid), program("firefox"), program("zoom")});
    EXPECT_EQ(events, QStringList{"start firefox Firefox"});
}

TEST_F(Detection, AServerThatDoesNotAnswerShowsNoCallAndPollsNeverOverlap) {
    poll(QList{program("zoom")});
    after(3s, std::nullopt);  // the server could not be asked: quiet
    server.hold = true;
    clock.advance(3s);
    detector.poll();
    detector.poll();  // still waiting: this one passes
    // Two answered polls and the held one; the second poll() in a row sent no request.
    EXPECT_EQ(server.asked, 3);
    EXPECT_TRUE(detector.waiting());
    clock.advance(3s);
    server.now = QList<RecordingStream>{};
    server.answerHeld();
    ASSERT_TRUE(test::runQueued());
    EXPECT_FALSE(detector.waiting());
    EXPECT_EQ(events.size(), 1);  // 6 s quiet
    server.hold = false;
    after(3s, QList<RecordingStream>{});
    EXPECT_EQ(events, (QStringList{"start zoom Zoom", "end zoom"}));
}

// The store's side and the prompt, recorded.
struct FakeRecording final : CallRecording {
    bool recording = false;
    QStringList calls;
    bool isRecording() const override { return recording; }
    void start(const QString& app) override {
        calls << "start " + app;
        recording = true;
    }
    void stop() override {
        calls << "stop";
        recording = false;
    }
};

struct FakePrompt final : CallPrompt {
    QStringList shown;
    int hides = 0;
    std::function<void(bool)> answer;
    // Keeps the callback so that the test can play the user and answer when it likes.
    void show(const QString& app, std::function<void(bool)> a) override {
        shown << app;
        answer = std::move(a);
    }
    void hide() override {
        ++hides;
        answer = nullptr;
    }
};

class Wiring : public Detection {
protected:
    // Replaces the base SetUp without calling it, so `events` stays empty in these tests.
    void SetUp() override { wireCallDetection(detector, recording, prompt, prefs); }
    // A call that starts, with the microphone released after it.
    void callStarts() { poll(QList{program("zoom")}); }
    // Four empty polls 3 s apart see 0, 3, 6 and 9 s of quiet, and the fourth passes the 8 s
    // limit. The extra run gives work queued by the end its turn.
    void callEnds() {
        for (int i = 0; i < 4; ++i) after(3s, QList<RecordingStream>{});
        ASSERT_TRUE(test::runQueued());
    }
    Preferences prefs{test::freshFolder("prefs") + "/p.json"};
    FakeRecording recording;
    FakePrompt prompt;
};

TEST_F(Wiring, WhatANewCallDoesFollowsTheModeAndTheAutoStop) {
    struct Case {
        QString mode;
        bool recordingBefore, autoStop;
        QStringList shown, calls;
    } cases[] = {
        {"off", false, true, {}, {}},
        {"always", false, true, {}, {"start Zoom", "stop"}},
        {"always", false, false, {}, {"start Zoom"}},
        {"ask", false, true, {"Zoom"}, {}},       // no answer: nothing records
        {"nonsense", false, true, {"Zoom"}, {}},  // counts as ask
        {"always", true, true, {}, {"stop"}},     // a recording by hand is left, then stopped at the end
        {"off", true, false, {}, {}},
    };
    // All rows share one detector and clock, so each must end its call; otherwise the next row's
    // Zoom would be the same call and start nothing. The wiring is made once, before the modes are
    // set, so it has to read them when a call comes.
    for (const Case& c : cases) {
        SCOPED_TRACE(
            (c.mode + (c.recordingBefore ? " recording" : "") + (c.autoStop ? " autostop" : "")).toStdString());
        prefs.set(u"meetingAuto"_s, c.mode);
        prefs.set(u"meetingAutoStop"_s, c.autoStop);
        // Assigned in place, since the wiring goes on using this same object.
        recording = FakeRecording{};
        recording.recording = c.recordingBefore;
        prompt.shown.clear();
        callStarts();
        ASSERT_TRUE(test::runQueued());
        callEnds();
        EXPECT_EQ(prompt.shown, c.shown);
        EXPECT_EQ(recording.calls, c.calls);
    }
}

TEST_F(Wiring, TheAnswerRecordsUnderTheProgramsNameAndTheEndHidesTheQuestion) {
    prefs.set(u"meetingAuto"_s, u"ask"_s);
    callStarts();
    ASSERT_EQ(prompt.shown, QStringList{"Zoom"});
    // A copy, because hide() clears prompt.answer and would destroy the callback if it were called
    // while the answer runs.
    auto answer = prompt.answer;
    answer(true);
    EXPECT_TRUE(recording.calls.isEmpty());  // later, as a step of its own
    ASSERT_TRUE(test::runQueued());
    EXPECT_EQ(recording.calls, QStringList{"start Zoom"});
    after(3s, QList{program("zoom")});
    EXPECT_EQ(prompt.shown.size(), 1);  // the same call asks once
    callEnds();
    // The one hide comes from the call's end; answering yes did not add to the count.
    EXPECT_EQ(prompt.hides, 1);
    // The stop relies on auto-stop being on by default, as this test does not set it.
    EXPECT_EQ(recording.calls, (QStringList{"start Zoom", "stop"}));

    // "Не сейчас": nothing, and the end only hides.
    recording = FakeRecording{};
    callStarts();
    prompt.answer(false);
    callEnds();
    EXPECT_TRUE(recording.calls.isEmpty());
    // The prompt is not reset between the two calls, so the count carries on from 1.
    EXPECT_EQ(prompt.hides, 2);
}

TEST_F(Wiring, ARecordingByHandWithoutACallIsNeverStopped) {
    recording.recording = true;
    // Six polls cover 18 s, well past the 8 s limit, while a program that is not for calls holds
    // the microphone. No call starts, so there is no end that could stop the recording or hide a
    // prompt.
    for (int i = 0; i < 6; ++i) after(3s, QList{program("arecord")});
    ASSERT_TRUE(test::runQueued());
    EXPECT_TRUE(recording.calls.isEmpty());
    EXPECT_EQ(prompt.hides, 0);
}

}  // namespace
