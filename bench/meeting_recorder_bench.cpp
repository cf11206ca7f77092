// The meeting recorder's cost while a call runs: the real recorder on a private sound server
// (run under Tests/support/with-services.sh pulse) for a minute (VOXTELL_BENCH_SECONDS), while
// espeak-ng speaks into the default output (the other side) and into a second null sink whose
// monitor is the microphone (the user). Reports this process's processor time over wall time
// and the sound server's, both as a share of one core.
#include "core/Preferences.h"
#include "core/WavFile.h"
#include "meetings/MeetingRecorder.h"
#include "platform/SoundServer.h"
#include "recognition/AudioDevices.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

using namespace voxtell;

namespace {

bool pactl(const QStringList& args) {
    QProcess p;
    p.start("pactl", args);
    return p.waitForFinished(30'000) && p.exitCode() == 0;
}

double ownCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor time of another process from /proc, in seconds; negative when unknown.
double cpuSecondsOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// A voice that talks for the whole run: espeak-ng reading a long text into one sink.
QProcess* speak(const QString& sink, const QString& voice, double seconds) {
    const QString wav = test::freshFolder("voice-" + sink) + "/voice.wav";
    QString text;
    for (int i = 0; i < int(seconds / 4) + 1; ++i)
        text += QStringLiteral("Сегодня мы обсуждаем новый релиз приложения и сроки задачи. ");
    QProcess synth;
    synth.start("espeak-ng", {"-v", voice, "-w", wav, text});
    synth.waitForFinished(120'000);
    auto* play = new QProcess;
    play->start("paplay", {"--device=" + sink, wav});
    return play;
}

void BM_RecordCall(benchmark::State& state) {
    if (qEnvironmentVariable("PULSE_SERVER").isEmpty()) {
        state.SkipWithError("no sound server: run under Tests/support/with-services.sh pulse");
        return;
    }
    const double seconds = qEnvironmentVariableIsSet("VOXTELL_BENCH_SECONDS")
                               ? qEnvironmentVariable("VOXTELL_BENCH_SECONDS").toDouble()
                               : 60.0;
    pactl({"load-module", "module-null-sink", "sink_name=speakers"});
    pactl({"load-module", "module-null-sink", "sink_name=voice"});
    pactl({"load-module", "module-remap-source", "master=voice.monitor", "source_name=mic"});
    pactl({"set-default-sink", "speakers"});
    pactl({"set-default-source", "mic"});
    bool ok = false;
    const qint64 server = QString::fromLatin1(test::readFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/pulse/pid"))
                              .trimmed()
                              .toLongLong(&ok);

    SoundServer sound;
    Preferences prefs(test::freshFolder("prefs") + "/p.json");
    AudioDevices devices(sound.devices(), prefs);
    const QString folder = test::freshFolder("meeting");
    double own = 0, serverShare = -1, micSeconds = 0, systemSeconds = 0;
    for (auto _ : state) {
        std::unique_ptr<QProcess> them(speak("speakers", "ru", seconds)), me(speak("voice", "ru+f3", seconds));
        MeetingRecorder recorder(sound.capture(), devices);
        auto started = recorder.start(folder + "/mic.wav", folder + "/system.wav");
        started.waitForFinished();
        if (!started.result()) {
            state.SkipWithError(started.result().error().toStdString());
            return;
        }
        const double cpu0 = ownCpuSeconds(), server0 = ok ? cpuSecondsOf(server) : -1;
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
        const double elapsed = double(wall.elapsed()) / 1000;
        own = (ownCpuSeconds() - cpu0) / elapsed * 100;
        if (server0 >= 0) serverShare = (cpuSecondsOf(server) - server0) / elapsed * 100;
        recorder.stop().waitForFinished();
        micSeconds = WavFile::probe(folder + "/mic.wav")->durationSeconds();
        systemSeconds = WavFile::probe(folder + "/system.wav")->durationSeconds();
        them->kill();
        me->kill();
        them->waitForFinished();
        me->waitForFinished();
    }
    state.counters["own_cpu_%"] = own;
    state.counters["server_cpu_%"] = serverShare;
    state.counters["mic_s"] = micSeconds;
    state.counters["system_s"] = systemSeconds;
}
BENCHMARK(BM_RecordCall)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
