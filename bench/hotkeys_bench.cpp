// The idle cost of the hold-key monitor: it sees every key of every keyboard, so while another
// program types, this process wakes for each key. xdotool types 10 keys a second into the
// private X server; the figure is this process's processor time over the wall time, with the
// monitor watching and, for comparison, without it. Needs a private X server:
//   Tests/support/with-services.sh x11 -- build/bench/voxtell_hotkeys_bench
#include "platform/X11HoldKeyMonitor.h"
#include "platform/X11PostedKeys.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <ctime>

using namespace voxtell;

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void typingCost(benchmark::State& state, bool watching) {
    X11HoldKeyMonitor monitor(std::make_shared<X11PostedKeys>());
    if (!monitor.available()) {
        state.SkipWithError("no X display with XInput 2");
        return;
    }
    if (watching) monitor.watch(HoldKey::rightControl, {[](bool) {}, [] {}});
    constexpr int kSeconds = 10;
    for (auto _ : state) {
        // 10 keys a second: xdotool waits half the delay after a press and half after its release.
        QProcess typist;
        QEventLoop loop;
        QObject::connect(&typist, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(3 * 1000 * kSeconds, &loop, &QEventLoop::quit);
        typist.start(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                 QStringLiteral("200"), QString(10 * kSeconds, QLatin1Char('a'))});
        typist.waitForStarted();
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        loop.exec();  // sleeps until the next event: no polling of its own
        if (typist.state() != QProcess::NotRunning) state.SkipWithError("xdotool did not finish");
        const double cpu = cpuSeconds() - cpu0;
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        state.counters["cpu_percent"] = 100.0 * cpu / seconds;
        state.counters["wall_s"] = seconds;
        state.counters["key_events_seen"] = double(monitor.keyEventsSeen());
    }
}

void BM_HoldKeyMonitorWhileAnotherProgramTypes(benchmark::State& state) { typingCost(state, true); }
void BM_NoMonitorWhileAnotherProgramTypes(benchmark::State& state) { typingCost(state, false); }

}  // namespace

BENCHMARK(BM_HoldKeyMonitorWhileAnotherProgramTypes)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NoMonitorWhileAnotherProgramTypes)->Iterations(1)->Unit(benchmark::kSecond);
