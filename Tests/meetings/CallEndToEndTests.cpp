// A call recorded by the real program, end to end, on a private sound server (with-services.sh
// pulse, or pipewire) laid out like a computer in a call: "speakers" is the default output (the
// other side), and "mic", a remapped monitor of the null sink "voice", the default microphone
// (the user). A stand-in call program records the microphone under Zoom's name; with
// `meetingAuto` "always" the program records, and when the stand-in ends, it stops and
// transcribes with the generated Whisper model. Its meeting page is read through the program's
// accessibility tree (with-services.sh atspi).
//
// The generated model's words come from their place in a decoding window, not from the sound:
// every voice window of either track reads the same words, as one line from its start to its
// end. So the two sides are told apart by time, as a real call's are when the user speaks while
// the other side is silent: the other side speaks early in the call, and the speakers also reach
// the microphone 10 dB down (the echo the merge must drop); the user speaks more
// than 30 s later, beyond the first voice window of the microphone track, so that the user's
// words are a window of their own, far from every line of the other side.
//
// Each phrase starts once the one before it has been played out: on a loaded machine a sound
// server can begin a new player's sound seconds after the player started (PipeWire's first
// phrase was seen starting 6 s late, over the second), so phrases started by the clock alone can
// overlap. What the speakers played is also recorded by the server's own recorder, the measure
// of what the program could hear.
#include "core/Formatters.h"
#include "core/WavFile.h"
#include "meetings/Meeting.h"
#include "support/AccessibleProgram.h"
#include "support/Await.h"
#include "support/SinkReference.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

#include <signal.h>

using namespace voxtell;
using namespace Qt::StringLiterals;

namespace {

QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + u"/Voxtell"_s; }
QString diagnostics() { return QString::fromUtf8(test::readFile(dataFolder() + u"/diagnostics.log"_s)); }

std::optional<Meeting> onlyMeeting() {
    const auto list = MeetingsFile::decode(test::readFile(dataFolder() + u"/meetings.json"_s));
    if (!list || list->size() != 1) return std::nullopt;
    return list->front();
}

// The spans of a track where it is loud (RMS of 50 ms windows over `threshold`), in seconds
// from its start; gaps shorter than 0.3 s are bridged.
QList<std::pair<double, double>> loudSpans(const std::vector<float>& s, double rate = 16000, double threshold = 0.02) {
    QList<std::pair<double, double>> spans;
    const auto w = std::size_t(rate / 20);
    for (std::size_t at = 0; at + w <= s.size(); at += w) {
        double sum = 0;
        for (std::size_t i = at; i < at + w; ++i) sum += double(s[i]) * s[i];
        if (std::sqrt(sum / double(w)) < threshold) continue;
        const double from = double(at) / rate, to = double(at + w) / rate;
        if (!spans.isEmpty() && from - spans.back().second < 0.3)
            spans.back().second = to;
        else
            spans.append({from, to});
    }
    return spans;
}

// How long a track sounds within the given spans: their length less the silences in them (runs
// of 5 ms and more below -80 dBFS). On a loaded machine the sound server falls behind the clock
// now and then and plays a phrase out over a longer time; the recorder keeps the track on the
// clock and fills those moments with silence, so a phrase spans longer than it was spoken while
// its sound stays as long.
double soundingSeconds(const std::vector<float>& s, const QList<std::pair<double, double>>& spans, double rate = 16000) {
    const auto shortest = std::size_t(rate * 0.005);
    double seconds = 0;
    for (const auto& [from, to] : spans) {
        const auto begin = std::size_t(from * rate), end = std::min(s.size(), std::size_t(to * rate));
        std::size_t silent = 0, quiet = 0;
        for (std::size_t i = begin; i < end; ++i) {
            if (std::abs(s[i]) < 1e-4f) {
                ++quiet;
                continue;
            }
            if (quiet >= shortest) silent += quiet;
            quiet = 0;
        }
        if (quiet >= shortest) silent += quiet;
        seconds += double(end - begin - silent) / rate;
    }
    return seconds;
}

// The RMS level of a track over the given spans.
double rms(const std::vector<float>& s, const QList<std::pair<double, double>>& spans, double rate = 16000) {
    double sum = 0;
    std::size_t n = 0;
    for (const auto& [from, to] : spans)
        for (auto i = std::size_t(from * rate); i < std::min(s.size(), std::size_t(to * rate)); ++i, ++n)
            sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// The first shown node of the program `pid` that `wanted` accepts, within 15 s; null otherwise.
test::Node waitForShown(qint64 pid, const std::function<bool(AtspiAccessible*)>& wanted) {
    for (QDeadlineTimer t(voxtell::test::scaled(15'000)); !t.hasExpired(); QTest::qWait(100)) {
        const test::Node app = test::hold(test::application(pid));
        test::Node found;
        if (app)
            test::walk(app.get(), [&](AtspiAccessible* a) {
                if (!found && wanted(a) && test::hasState(a, ATSPI_STATE_SHOWING))
                    found = test::hold(static_cast<AtspiAccessible*>(g_object_ref(a)));
            });
        if (found) return found;
    }
    std::fprintf(stderr, "[waitForShown] not shown within %d ms; shown: %s\n", voxtell::test::scaled(15'000),
                 qPrintable(test::shownSummary(pid)));
    return {};
}

// The transcript a meeting's page shows: for each line its time, its speaker's name and its
// text, in the order shown.
QStringList shownLines(qint64 pid, const Meeting& m) {
    QStringList labels;
    const test::Node app = test::hold(test::application(pid));
    if (!app) return {};
    test::walk(app.get(), [&](AtspiAccessible* a) {
        if (test::roleOf(a) == ATSPI_ROLE_LABEL && test::hasState(a, ATSPI_STATE_SHOWING)) labels << test::nameOf(a);
    });
    static const QRegularExpression clock(u"^\\d+:\\d\\d$"_s);
    QStringList lines;
    for (qsizetype i = 0; i + 2 < labels.size(); ++i)
        if (clock.match(labels[i]).hasMatch() && (labels[i + 1] == m.meName || labels[i + 1] == m.themName))
            lines << labels.mid(i, 3);
    return lines;
}

class CallEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(qEnvironmentVariable("PULSE_SERVER").isEmpty()) << "run through with-services.sh";
        ASSERT_GE(atspi_init(), 0);
        ASSERT_TRUE(test::run(u"pactl"_s, {"load-module", "module-null-sink", "sink_name=speakers"}));
        ASSERT_TRUE(test::run(u"pactl"_s, {"load-module", "module-null-sink", "sink_name=voice"}));
        ASSERT_TRUE(
            test::run(u"pactl"_s, {"load-module", "module-remap-source", "master=voice.monitor", "source_name=mic"}));
        ASSERT_TRUE(test::run(u"pactl"_s, {"set-default-sink", "speakers"}));
        ASSERT_TRUE(test::run(u"pactl"_s, {"set-default-source", "mic"}));
        // The microphone hears the speakers 10 dB down, as an open microphone in a room would.
        const QString loopback = test::output(u"pactl"_s, {"load-module", "module-loopback", "source=speakers.monitor",
                                                           "sink=voice", "latency_msec=30"})
                                     .trimmed();
        ASSERT_FALSE(loopback.isEmpty());
        const QString inputs = test::output(u"pactl"_s, {"-f", "json", "list", "sink-inputs"});
        QString echo;
        for (const QJsonValue input : QJsonDocument::fromJson(inputs.toUtf8()).array())
            if (input["owner_module"].toString() == loopback) echo = QString::number(input["index"].toInteger());
        ASSERT_FALSE(echo.isEmpty()) << inputs.toStdString();
        // PipeWire's session manager gives a stream it sees for the first time its remembered or
        // default volume, which on a loaded machine can come after the loopback's load returned:
        // a sound played through the speakers to its end shows the manager has caught up.
        quiet_ = test::freshFolder(u"set-up"_s) + u"/quiet.wav"_s;
        ASSERT_TRUE(test::run(u"sox"_s, {"-n", "-r", "16000", "-c", "1", "-b", "16", quiet_, "trim", "0", "0.2"}));
        ASSERT_TRUE(test::run(u"paplay"_s, {"--device=speakers", quiet_}));
        ASSERT_TRUE(test::run(u"pactl"_s, {"set-sink-input-volume", echo, "-10dB"}));
    }
    void TearDown() override {
        for (QProcess* p : {&app_, &call_}) {
            if (p->state() == QProcess::NotRunning) continue;
            ::kill(pid_t(p->processId()), SIGTERM);
            if (!p->waitForFinished(voxtell::test::scaled(10'000))) p->kill();
        }
    }
    // A phrase in a voice of its own, as a WAV file.
    QString voice(const QString& name, const QString& espeakVoice, const QString& text) {
        const QString path = test::freshFolder(u"voices"_s) + u'/' + name + u".wav"_s;
        EXPECT_TRUE(test::run(u"espeak-ng"_s, {"-v", espeakVoice, "-s", "150", "-w", path, text}));
        return path;
    }
    // Plays `wav` on `sink` once `since` has run `at` seconds, and returns when the sound server
    // has played it out (paplay drains its stream before it ends): the second of `since` then.
    static double playOut(const QString& wav, const QString& sink, const QElapsedTimer& since, double at) {
        QTest::qWait(std::max(0, int(at * 1000) - int(since.elapsed())));
        EXPECT_TRUE(test::run(u"paplay"_s, {"--device=" + sink, wav}, 60'000)) << wav.toStdString();
        return since.elapsed() / 1000.0;
    }

    QProcess app_, call_;
    static inline QString quiet_;  // a fifth of a second of silence
};

TEST_F(CallEndToEnd, ACallIsRecordedUntilItEndsThenTranscribedSideBySide) {
    const QString them = voice(u"them"_s, u"en-us"_s, u"Hello, the release went out on Monday."_s);
    const QString me = voice(u"me"_s, u"ru"_s, u"Хорошо, тогда обсудим документацию."_s);

    test::writeFile(
        qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
        R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":true,"language":"auto",)"
        R"("cloudSTT":false,"soundsOn":false,"duckVolume":-1,"meetingAuto":"always",)"
        R"("meetingAutoSummary":false,"debugLogging":true,"model":"openai_whisper-base","modelHubURL":"http://127.0.0.1:9"})");
    const QString models = dataFolder() + u"/Models/models/ggerganov/whisper.cpp/openai_whisper-base"_s;
    ASSERT_TRUE(QDir().mkpath(models));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_WHISPER_WORDED_MODEL), models + u"/ggml-base.bin"_s));
    test::writeFile(models + u"/config.json"_s, R"({"file":"ggml-base.bin"})");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    app_.setProcessEnvironment(env);
    app_.setProcessChannelMode(QProcess::ForwardedChannels);
    app_.start(QStringLiteral(VOXTELL_APP), {});
    ASSERT_TRUE(app_.waitForStarted(voxtell::test::scaled(5000)));
    ASSERT_TRUE(voxtell::test::waitUntil([] { return diagnostics().contains(u"audio: warm-up"_s); }, 30'000))
        << diagnostics().toStdString();

    // An output that has played nothing since the server started sends its monitor nothing: a
    // short silence wakes both sinks, as any sound of the desktop would have.
    ASSERT_TRUE(test::run(u"paplay"_s, {"--device=speakers", quiet_}));
    ASSERT_TRUE(test::run(u"paplay"_s, {"--device=voice", quiet_}));

    // What the speakers played, as the sound server itself records it: a loaded server can play a
    // phrase late or drop a piece of it, which the program then cannot hear either.
    test::SinkReference played(u"speakers"_s);
    ASSERT_TRUE(played.recording());

    // The call begins: within a poll or two the recording starts.
    QProcessEnvironment callEnv = QProcessEnvironment::systemEnvironment();
    callEnv.insert(u"PULSE_PROP_OVERRIDE"_s, u"application.process.binary=zoom"_s);
    call_.setProcessEnvironment(callEnv);
    call_.start(u"parecord"_s, {u"--device=mic"_s, u"/dev/null"_s});
    ASSERT_TRUE(call_.waitForStarted(voxtell::test::scaled(5000)));
    ASSERT_TRUE(voxtell::test::waitUntil([] { return onlyMeeting().has_value(); }, 10'000)) << diagnostics().toStdString();
    const Meeting started = *onlyMeeting();
    EXPECT_EQ(started.status, Meeting::Status::recording);
    EXPECT_EQ(started.app, u"Zoom"_s);

    // The other side at 0.5 s and at 6.5 s, each phrase at least 2 s after the last was played
    // out; the user at 31.5 s, at least 8 s after the other side; the call ends 2 s after that.
    QElapsedTimer call;
    call.start();
    const double firstEnd = playOut(them, u"speakers"_s, call, 0.5);
    const double secondEnd = playOut(them, u"speakers"_s, call, std::max(6.5, firstEnd + 2));
    const double userAt = std::max(31.5, secondEnd + 8);
    const double userEnd = playOut(me, u"voice"_s, call, userAt);
    QTest::qWait(std::max(0, int((userEnd + 2) * 1000) - int(call.elapsed())));
    std::printf("[measure] the other side played out by %.2f and %.2f s, the user from %.2f to %.2f s\n", firstEnd,
                secondEnd, userAt, userEnd);

    // The call ends; the recording stops 9 to 12 s later and is transcribed.
    QElapsedTimer sinceEnd;
    call_.terminate();
    ASSERT_TRUE(call_.waitForFinished(voxtell::test::scaled(5000)));
    sinceEnd.start();
    ASSERT_TRUE(
        voxtell::test::waitUntil([] { return onlyMeeting() && onlyMeeting()->status != Meeting::Status::recording; }, 20'000))
        << diagnostics().toStdString();
    const double stoppedAfter = sinceEnd.elapsed() / 1000.0;
    std::printf("[measure] recording stopped %.1f s after the call program ended\n", stoppedAfter);
    EXPECT_GE(stoppedAfter, 8.5);
    EXPECT_LE(stoppedAfter, 8.5 + voxtell::test::scaled(4500) / 1000.0); // later only as the machine is slower
    ASSERT_TRUE(
        voxtell::test::waitUntil([] { return onlyMeeting() && onlyMeeting()->status == Meeting::Status::done; }, 120'000))
        << diagnostics().toStdString();
    const Meeting m = *onlyMeeting();

    const QString folder = dataFolder() + u"/Meetings/"_s + m.id.toString(QUuid::WithoutBraces).toUpper();
    const auto mic = WavFile::read(folder + u"/mic.wav"_s);
    const auto system = WavFile::read(folder + u"/system.wav"_s);
    ASSERT_TRUE(mic && system);
    const auto micSpans = loudSpans(*mic), systemSpans = loudSpans(*system);
    for (const auto& [from, to] : micSpans) std::printf("[measure] mic loud %.2f–%.2f s\n", from, to);
    for (const auto& [from, to] : systemSpans) std::printf("[measure] system loud %.2f–%.2f s\n", from, to);
    // Each track holds its own voice only: the output sounds as long as what the speakers played
    // (the other side's two phrases); the microphone holds their echo, quieter, and the user's
    // phrase, as long as it sounds.
    const auto total = [](const QList<std::pair<double, double>>& spans) {
        double t = 0;
        for (const auto& [from, to] : spans) t += to - from;
        return t;
    };
    QList<std::pair<double, double>> echoSpans, userSpans;
    // The microphone's sound before the user spoke is the echo (the track starts before the
    // meeting was seen, so a moment of the track lies at or after that moment of `call`).
    const double split = userAt - 4;
    for (const auto& span : micSpans) (span.first < split ? echoSpans : userSpans).append(span);
    // espeak-ng writes 22.05 kHz.
    const auto sounding = [](const QString& wav) {
        const auto samples = WavFile::read(wav);
        return samples ? soundingSeconds(*samples, loudSpans(*samples, 22050), 22050) : 0.0;
    };
    const double meSeconds = sounding(me), themSeconds = sounding(them);
    const double userSeconds = soundingSeconds(*mic, userSpans), systemSeconds = soundingSeconds(*system, systemSpans);
    const double echoLevel = rms(*mic, echoSpans), userLevel = rms(*mic, userSpans);
    const std::vector<float> reference = played.samples();
    const auto referenceSpans = loudSpans(reference);
    const double playedSeconds = soundingSeconds(reference, referenceSpans);
    for (const auto& [from, to] : referenceSpans)
        std::printf("[measure] the server's own recording loud %.2f–%.2f s\n", from, to);
    std::printf(
        "[measure] sounding: mic %.2f s of %.2f, spanning %.2f s (echo %.2f s at %.2f of the user's level), "
        "system %.2f s of %.2f played (2 x %.2f), spanning %.2f s\n",
        userSeconds, meSeconds, total(userSpans), total(echoSpans), echoLevel / userLevel, systemSeconds,
        playedSeconds, themSeconds, total(systemSpans));
    ASSERT_FALSE(userSpans.isEmpty());
    ASSERT_FALSE(echoSpans.isEmpty());
    EXPECT_NEAR(userSeconds, meSeconds, 0.4);
    // The echo is heard while the other side speaks: each of its spans lies within one of the
    // output's (when a loaded machine starts a phrase late, both move together).
    for (const auto& [from, to] : echoSpans)
        EXPECT_TRUE(std::any_of(systemSpans.begin(), systemSpans.end(),
                                [&](const auto& s) { return from >= s.first - 0.5 && to <= s.second + 0.5; }))
            << "echo " << from << "–" << to << " s";
    EXPECT_LT(echoLevel, 0.5 * userLevel);
    EXPECT_NEAR(systemSeconds, playedSeconds, 0.3);
    EXPECT_LT(systemSpans.back().second, split);

    // The transcript: sorted, "me" lines where the user spoke and none where only the echo was,
    // "them" lines where the other side spoke (on the meeting's axis, which starts with the
    // microphone track).
    const auto within = [](const MeetingLine& l, const QList<std::pair<double, double>>& spans) {
        return std::any_of(spans.begin(), spans.end(),
                           [&](const auto& s) { return l.start >= s.first - 1.0 && l.start <= s.second + 1.0; });
    };
    for (const MeetingLine& l : m.lines)
        std::printf("[measure] %s %.2f–%.2f %s\n", qPrintable(l.speaker), l.start, l.end, qPrintable(l.text));
    ASSERT_FALSE(m.lines.isEmpty()) << diagnostics().toStdString();
    for (qsizetype i = 1; i < m.lines.size(); ++i) EXPECT_LE(m.lines[i - 1].start, m.lines[i].start);
    const auto of = [&](const QString& speaker) {
        QList<MeetingLine> out;
        for (const MeetingLine& l : m.lines)
            if (l.speaker == speaker) out.append(l);
        return out;
    };
    const QList<MeetingLine> mine = of(u"me"_s), theirs = of(u"them"_s);
    EXPECT_EQ(mine.size() + theirs.size(), m.lines.size());
    EXPECT_FALSE(mine.isEmpty());
    EXPECT_FALSE(theirs.isEmpty());
    for (const MeetingLine& l : mine) EXPECT_TRUE(within(l, userSpans)) << "a \"me\" line at " << l.start;
    for (const MeetingLine& l : theirs) EXPECT_TRUE(within(l, systemSpans)) << "a \"them\" line at " << l.start;

    // The meeting's page, opened from the list of the meetings section by a click on its title,
    // shows both sides' lines in the transcript's order under the speakers' names.
    const qint64 pid = app_.processId();
    const test::Node section = waitForShown(pid, [](AtspiAccessible* a) {
        return test::roleOf(a) == ATSPI_ROLE_PUSH_BUTTON && test::nameOf(a) == u"Встречи"_s;
    });
    ASSERT_TRUE(test::press(section));
    const QRect title = test::extentsOf(waitForShown(
        pid, [&](AtspiAccessible* a) { return test::roleOf(a) == ATSPI_ROLE_LABEL && test::nameOf(a) == m.title; }));
    ASSERT_FALSE(title.isEmpty()) << m.title.toStdString();
    ASSERT_TRUE(test::run(u"xdotool"_s, {"mousemove", "--sync", QString::number(title.center().x()),
                                         QString::number(title.center().y()), "click", "1"}));
    QStringList expected;
    for (const MeetingLine& l : m.lines)
        expected << Format::clock(std::max(0.0, l.start)) << m.displayName(l) << l.text;
    QStringList shown;
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return (shown = shownLines(pid, m)) == expected; }, 15'000))
        << "shown: " << shown.join(u" | "_s).toStdString() << "\nexpected: " << expected.join(u" | "_s).toStdString();
    std::printf("[measure] page: %s\n", qPrintable(shown.join(u" | "_s)));
}

}  // namespace
