// Call detection against a private sound server (with-services.sh pulse, or pipewire): the
// programs that record, told apart by what the server says of their streams.
#include "meetings/CallDetector.h"
#include "platform/SoundServer.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <unistd.h>

using namespace voxtell;
using namespace Qt::StringLiterals;

namespace {

// Every thread of the process is stopped (state T in /proc).
bool serverStopped(pid_t pid) {
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return !ids.isEmpty() && std::all_of(ids.begin(), ids.end(), [&](const QString& id) {
        QFile stat(tasks.filePath(id + u"/stat"_s));
        if (!stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray line = stat.readAll();
        const qsizetype after = line.lastIndexOf(')');  // the name may hold spaces
        return after > 0 && line.mid(after + 2, 1) == "T";
    });
}

bool pactl(const QStringList& args) {
    QProcess p;
    p.start(u"pactl"_s, args);
    return p.waitForFinished(voxtell::test::scaled(30'000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A program that records, with the stream properties given; ended with the test.
struct Recorder {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    Recorder(const QString& program, const QStringList& args, const QString& properties) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"PULSE_PROP_OVERRIDE"_s);
        if (!properties.isEmpty()) env.insert(u"PULSE_PROP_OVERRIDE"_s, properties);
        process->setProcessEnvironment(env);
        process->start(program, args);
    }
    ~Recorder() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(voxtell::test::scaled(5000));
        }
    }
    qint64 pid() const { return process->processId(); }
};

QString helper() { return QCoreApplication::applicationDirPath() + u"/call_stream_helper"_s; }

class CallDetectionOnServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_FALSE(qEnvironmentVariable("PULSE_SERVER").isEmpty()) << "run through with-services.sh";
        // Our own streams call themselves Zoom, and still never count.
        qputenv("PULSE_PROP_OVERRIDE", "application.process.binary=zoom");
        ASSERT_TRUE(pactl({"load-module", "module-null-sink", "sink_name=speakers"}));
        ASSERT_TRUE(pactl({"load-module", "module-null-sink", "sink_name=voice"}));
        ASSERT_TRUE(pactl({"load-module", "module-remap-source", "master=voice.monitor", "source_name=mic"}));
        ASSERT_TRUE(pactl({"set-default-sink", "speakers"}));
        ASSERT_TRUE(pactl({"set-default-source", "mic"}));
    }

    QList<RecordingStream> streams() { return test::resultOf(sound.recordingStreams().recordingStreams()).value(); }
    // Asks until `done` holds for the server's streams (a new stream takes a moment to show);
    // the streams of that moment, none when it never held.
    std::optional<QList<RecordingStream>> until(const std::function<bool(const QList<RecordingStream>&)>& done) {
        QList<RecordingStream> now;
        if (!voxtell::test::waitUntil([&] { return done(now = streams()); }, 10'000)) return std::nullopt;
        return now;
    }
    static const RecordingStream* by(const QList<RecordingStream>& list, qint64 pid) {
        for (const RecordingStream& s : list)
            if (s.pid == pid) return &s;
        return nullptr;
    }

    SoundServer sound;
};

TEST_F(CallDetectionOnServer, OnlyRunningMicrophoneStreamsOfCallProgramsMakeACall) {
    // Our own running stream first, under a call program's name. PipeWire's PulseAudio service
    // names the default the suite chose a moment after it was asked to.
    std::optional<CaptureDevice> mic;
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return (mic = sound.capture().defaultDevice()) && mic->uid == u"mic"_s; }))
        << (mic ? mic->uid.toStdString() : "no default microphone");
    auto own = sound.capture().makeSession(*mic, [](const void*, std::size_t) {});
    ASSERT_TRUE(own.has_value());
    (*own)->startRunning();

    // The call program first, so that it comes first in the server's order.
    Recorder zoom(u"parecord"_s, {u"--device=mic"_s, u"/dev/null"_s}, u"application.process.binary=zoom"_s);
    ASSERT_TRUE(zoom.process->waitForStarted(voxtell::test::scaled(10'000)));
    ASSERT_TRUE(until([&](const QList<RecordingStream>& l) { return by(l, zoom.pid()); }));
    Recorder browser(u"parecord"_s, {u"--device=mic"_s, u"/dev/null"_s}, u"application.process.binary=chrome"_s);
    Recorder corked(helper(), {u"corked"_s}, u"application.process.binary=teams-for-linux"_s);
    Recorder monitor(u"parecord"_s, {u"--device=speakers.monitor"_s, u"/dev/null"_s},
                     u"application.process.binary=slack"_s);
    ASSERT_TRUE(pactl({"load-module", "module-loopback", "source=mic", "sink=speakers"}));
    for (Recorder* r : {&browser, &corked, &monitor}) ASSERT_TRUE(r->process->waitForStarted(voxtell::test::scaled(10'000)));

    // The call program, the browser, ours, the corked one, the one on a monitor, the loopback and
    // the remapped microphone's own stream from its monitor.
    const auto found = until([&](const QList<RecordingStream>& l) {
        return by(l, zoom.pid()) && by(l, browser.pid()) && by(l, corked.pid()) && by(l, monitor.pid()) &&
               l.size() >= 7 && std::all_of(l.begin(), l.end(), [](const RecordingStream& s) { return s.linked; });
    });
    ASSERT_TRUE(found);
    const QList<RecordingStream>& list = *found;
    const RecordingStream* z = by(list, zoom.pid());
    const RecordingStream* b = by(list, browser.pid());
    const RecordingStream* c = by(list, corked.pid());
    const RecordingStream* m = by(list, monitor.pid());
    const RecordingStream* o = by(list, getpid());
    ASSERT_TRUE(z && b && c && m && o);
    // What the server says of each, row by row.
    struct Row {
        const RecordingStream* stream;
        QString binary;
        bool corked, fromMonitor;
    } rows[] = {{z, "zoom", false, false},
                {b, "chrome", false, false},
                {c, "teams-for-linux", true, false},
                {m, "slack", false, true},
                {o, "zoom", false, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.binary.toStdString());
        EXPECT_EQ(r.stream->binary, r.binary);
        EXPECT_EQ(r.stream->corked, r.corked);
        EXPECT_EQ(r.stream->fromMonitor, r.fromMonitor);
    }

    const QStringList using_ = CallDetector::processesUsingMicrophone(list, getpid());
    EXPECT_EQ(using_.count(u"zoom"_s), 1) << using_.join(',').toStdString();  // not ours as well
    EXPECT_TRUE(using_.contains(u"chrome"_s));
    EXPECT_FALSE(using_.contains(u"teams"_s));
    EXPECT_FALSE(using_.contains(u"slack"_s));

    CallDetector detector(sound.recordingStreams(), getpid());
    QList<CallDetector::Call> started, ended;
    detector.onCallStarted = [&](const CallDetector::Call& call) { started << call; };
    detector.onCallEnded = [&](const CallDetector::Call& call) { ended << call; };
    detector.poll();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !detector.waiting(); }, 10'000));
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started.front(), (CallDetector::Call{u"zoom"_s, u"Zoom"_s}));

    // The call programs stop recording: what is left is no call.
    const qint64 zoomPid = zoom.pid(), browserPid = browser.pid();
    zoom.process->kill();
    browser.process->kill();
    ASSERT_TRUE(until([&](const QList<RecordingStream>& l) { return !by(l, zoomPid) && !by(l, browserPid); }));
    for (const RecordingStream& s : streams()) {
        if (!s.corked && !s.fromMonitor && s.pid != getpid()) {
            EXPECT_FALSE(CallDetector::callApp(s)) << s.binary.toStdString();
        }
    }
}

TEST_F(CallDetectionOnServer, AStalledServerNeverHoldsTheCaller) {
    // PulseAudio says where it runs; PipeWire's service does not, and is left alone.
    QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + u"/pulse/pid"_s);
    if (!pidFile.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no server pid file";
    const pid_t server = pid_t(pidFile.readAll().trimmed().toLongLong());
    ASSERT_GT(server, 0);
    // Connected before the server stalls.
    ASSERT_TRUE(test::resultOf(sound.recordingStreams().recordingStreams()).has_value());

    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    // A signal stops each of the server's threads as that thread next runs: on a loaded machine
    // one of them could still answer a request sent at once.
    ASSERT_TRUE(voxtell::test::waitUntil([server] { return serverStopped(server); }, 5000)) << "the server did not stop";
    QElapsedTimer t;
    t.start();
    auto answer = sound.recordingStreams().recordingStreams();
    const qint64 returned = t.elapsed();
    const auto result = test::await(answer, 20'000);
    const qint64 answered = t.elapsed();
    ::kill(server, SIGCONT);
    EXPECT_LT(returned, 100);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());  // none: the server did not answer in time
    EXPECT_GE(answered, 4000);

    // Once it runs again, it is asked again.
    EXPECT_TRUE(test::await(sound.recordingStreams().recordingStreams(), 20'000).value_or(std::nullopt).has_value());
}

}  // namespace
