// A call recorded by the real program, end to end, on a private sound server (with-services.sh
// pulse, or pipewire) laid out like a computer in a call: "speakers" is the default output (the
// other side), and "mic", a remapped monitor of the null sink "voice", the default microphone
// (the user). A stand-in call program records the microphone under Zoom's name; with
// `meetingAuto` "always" the program records, and when the stand-in ends, it stops and
// transcribes with the generated Whisper model.
#include "core/WavFile.h"
#include "meetings/Meeting.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>

#include <signal.h>

using namespace voxtell;
using namespace Qt::StringLiterals;

namespace {

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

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

class CallEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(qEnvironmentVariable("PULSE_SERVER").isEmpty()) << "run through with-services.sh";
        ASSERT_TRUE(run(u"pactl"_s, {"load-module", "module-null-sink", "sink_name=speakers"}));
        ASSERT_TRUE(run(u"pactl"_s, {"load-module", "module-null-sink", "sink_name=voice"}));
        ASSERT_TRUE(run(u"pactl"_s, {"load-module", "module-remap-source", "master=voice.monitor", "source_name=mic"}));
        ASSERT_TRUE(run(u"pactl"_s, {"set-default-sink", "speakers"}));
        ASSERT_TRUE(run(u"pactl"_s, {"set-default-source", "mic"}));
    }
    void TearDown() override {
        for (QProcess* p : {&app_, &call_}) {
            if (p->state() == QProcess::NotRunning) continue;
            ::kill(pid_t(p->processId()), SIGTERM);
            if (!p->waitForFinished(10'000)) p->kill();
        }
    }
    // A phrase in a voice of its own, as a WAV file.
    QString voice(const QString& name, const QString& espeakVoice, const QString& text) {
        const QString path = test::freshFolder(u"voices"_s) + u'/' + name + u".wav"_s;
        EXPECT_TRUE(run(u"espeak-ng"_s, {"-v", espeakVoice, "-s", "150", "-w", path, text}));
        return path;
    }
    void play(const QString& wav, const QString& sink, int at_ms) {
        QTimer::singleShot(at_ms, [wav, sink] { QProcess::startDetached(u"paplay"_s, {"--device=" + sink, wav}); });
    }

    QProcess app_, call_;
};

TEST_F(CallEndToEnd, ACallIsRecordedUntilItEndsThenTranscribedSideBySide) {
    const QString them = voice(u"them"_s, u"en-us"_s, u"Hello, the release went out on Monday."_s);
    const QString me = voice(u"me"_s, u"ru"_s, u"Хорошо, тогда обсудим документацию."_s);

    test::writeFile(
        qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
        R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false,"language":"auto",)"
        R"("cloudSTT":false,"soundsOn":false,"duckVolume":-1,"meetingAuto":"always",)"
        R"("meetingAutoSummary":false,"debugLogging":true,"model":"openai_whisper-base","modelHubURL":"http://127.0.0.1:9"})");
    const QString models = dataFolder() + u"/Models/models/ggerganov/whisper.cpp/openai_whisper-base"_s;
    ASSERT_TRUE(QDir().mkpath(models));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_WHISPER_WORDED_MODEL), models + u"/ggml-base.bin"_s));
    test::writeFile(models + u"/config.json"_s, R"({"file":"ggml-base.bin"})");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    app_.setProcessEnvironment(env);
    app_.setProcessChannelMode(QProcess::ForwardedChannels);
    app_.start(QStringLiteral(VOXTELL_APP), {});
    ASSERT_TRUE(app_.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return diagnostics().contains(u"audio: warm-up"_s); }, 30'000))
        << diagnostics().toStdString();

    // An output that has played nothing since the server started sends its monitor nothing: a
    // short silence wakes both sinks, as any sound of the desktop would have.
    const QString quiet = test::freshFolder(u"voices"_s) + u"/quiet.wav"_s;
    ASSERT_TRUE(run(u"sox"_s, {"-n", "-r", "16000", "-c", "1", "-b", "16", quiet, "trim", "0", "0.2"}));
    ASSERT_TRUE(run(u"paplay"_s, {"--device=speakers", quiet}));
    ASSERT_TRUE(run(u"paplay"_s, {"--device=voice", quiet}));

    // The call begins: within a poll or two the recording starts.
    QProcessEnvironment callEnv = QProcessEnvironment::systemEnvironment();
    callEnv.insert(u"PULSE_PROP_OVERRIDE"_s, u"application.process.binary=zoom"_s);
    call_.setProcessEnvironment(callEnv);
    call_.start(u"parecord"_s, {u"--device=mic"_s, u"/dev/null"_s});
    ASSERT_TRUE(call_.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return onlyMeeting().has_value(); }, 10'000)) << diagnostics().toStdString();
    const Meeting started = *onlyMeeting();
    EXPECT_EQ(started.status, Meeting::Status::recording);
    EXPECT_EQ(started.app, u"Zoom"_s);

    // The other side at 0.5–2.5 s and 6.5–8.5 s, the user at 3.5–5.5 s.
    play(them, u"speakers"_s, 500);
    play(me, u"voice"_s, 3500);
    play(them, u"speakers"_s, 6500);
    QTest::qWait(9500);

    // The call ends; the recording stops 9 to 12 s later and is transcribed.
    QElapsedTimer sinceEnd;
    call_.terminate();
    ASSERT_TRUE(call_.waitForFinished(5000));
    sinceEnd.start();
    ASSERT_TRUE(
        QTest::qWaitFor([] { return onlyMeeting() && onlyMeeting()->status != Meeting::Status::recording; }, 20'000))
        << diagnostics().toStdString();
    const double stoppedAfter = sinceEnd.elapsed() / 1000.0;
    std::printf("[measure] recording stopped %.1f s after the call program ended\n", stoppedAfter);
    EXPECT_GE(stoppedAfter, 8.5);
    EXPECT_LE(stoppedAfter, 13.0);
    ASSERT_TRUE(
        QTest::qWaitFor([] { return onlyMeeting() && onlyMeeting()->status == Meeting::Status::done; }, 120'000))
        << diagnostics().toStdString();
    const Meeting m = *onlyMeeting();

    const QString folder = dataFolder() + u"/Meetings/"_s + m.id.toString(QUuid::WithoutBraces).toUpper();
    const auto mic = WavFile::read(folder + u"/mic.wav"_s);
    const auto system = WavFile::read(folder + u"/system.wav"_s);
    ASSERT_TRUE(mic && system);
    const auto micSpans = loudSpans(*mic), systemSpans = loudSpans(*system);
    for (const auto& [from, to] : micSpans) std::printf("[measure] mic loud %.2f–%.2f s\n", from, to);
    for (const auto& [from, to] : systemSpans) std::printf("[measure] system loud %.2f–%.2f s\n", from, to);
    // Each track holds its own voice only: the microphone's loud time is the user's phrase, the
    // output's is the other side's two.
    const auto total = [](const QList<std::pair<double, double>>& spans) {
        double t = 0;
        for (const auto& [from, to] : spans) t += to - from;
        return t;
    };
    // espeak-ng writes 22.05 kHz.
    const double meSeconds = total(loudSpans(*WavFile::read(me), 22050));
    const double themSeconds = total(loudSpans(*WavFile::read(them), 22050));
    std::printf("[measure] loud: mic %.2f s of %.2f, system %.2f s of 2 x %.2f\n", total(micSpans), meSeconds,
                total(systemSpans), themSeconds);
    ASSERT_EQ(micSpans.size(), 1);
    EXPECT_NEAR(total(micSpans), meSeconds, 0.4);
    EXPECT_NEAR(total(systemSpans), 2 * themSeconds, 0.6);

    // The transcript: sorted, "me" lines where the user spoke, "them" lines where the other
    // side did (on the meeting's axis, which starts with the microphone track).
    ASSERT_FALSE(m.lines.isEmpty()) << diagnostics().toStdString();
    for (qsizetype i = 1; i < m.lines.size(); ++i) EXPECT_LE(m.lines[i - 1].start, m.lines[i].start);
    const auto within = [](double t, const QList<std::pair<double, double>>& spans) {
        return std::any_of(spans.begin(), spans.end(),
                           [t](const auto& s) { return t >= s.first - 1.0 && t <= s.second + 1.0; });
    };
    // The generated model's words come from its position more than from the sound, so the
    // microphone's line repeats the other side's words and the merge takes it for an echo: the
    // other side's lines are always there, the user's when they differ.
    EXPECT_TRUE(
        std::any_of(m.lines.begin(), m.lines.end(), [](const MeetingLine& l) { return l.speaker == u"them"_s; }));
    for (const MeetingLine& l : m.lines) {
        std::printf("[measure] %s %.2f–%.2f %s\n", qPrintable(l.speaker), l.start, l.end, qPrintable(l.text));
        EXPECT_TRUE(within(l.start, l.speaker == u"me"_s ? micSpans : systemSpans)) << l.speaker.toStdString();
    }
}

}  // namespace
