// Figures for the main thread: its longest stall while the output volume is lowered and put
// back, while an API key is read from the key store (directly and by the cloud recogniser), and
// while a Cyrillic sentence is typed into another application's window. A 1 ms timer on the
// main thread records the largest gap between its ticks while each operation runs, from its
// start until its result is there. Needs the private desktop services:
//   Tests/support/with-services.sh x11,dbus,pulse,keyring -- build/bench/voxtell_mainthread_bench
#include "../Tests/platform/TargetWindow.h"
#include "core/KeyStore.h"
#include "core/Preferences.h"
#include "core/TextInsertion.h"
#include "core/VolumeDucker.h"
#include "platform/LinuxPermissions.h"
#include "platform/SoundServer.h"
#include "platform/QtClipboard.h"
#include "platform/SecretServiceKeyStore.h"
#include "platform/X11Desktop.h"
#include "recognition/CloudSTT.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace voxtell;

namespace {

// Runs `start` from the main thread's event loop and keeps the loop running until `done()`
// holds (10 s at most), ticking every millisecond. Returns the longest gap between two ticks,
// in milliseconds: the longest time the main thread could not handle an event.
double longestStall_ms(const std::function<void()>& start, const std::function<bool()>& done) {
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 last_ns = 0, longest_ns = 0;
    bool started = false;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest_ns = std::max(longest_ns, now - last_ns);
        last_ns = now;
        if (!started) {
            started = true;
            QTimer::singleShot(0, &loop, start);
        } else if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    clock.start();
    ticks.start();
    loop.exec();
    return double(longest_ns) / 1e6;
}

// Reports the longest stall of all iterations and their mean.
struct Stalls {
    double longest_ms = 0, sum_ms = 0;
    int n = 0;
    void add(double ms) {
        longest_ms = std::max(longest_ms, ms);
        sum_ms += ms;
        ++n;
    }
    void report(benchmark::State& state) const {
        state.counters["stall_max_ms"] = longest_ms;
        state.counters["stall_mean_ms"] = n ? sum_ms / n : 0.0;
    }
};

bool haveServices(benchmark::State& state, std::initializer_list<const char*> variables) {
    for (const char* v : variables) {
        if (qEnvironmentVariableIsEmpty(v)) {
            state.SkipWithError(QStringLiteral("%1 is not set: run under Tests/support/with-services.sh")
                                    .arg(QLatin1String(v))
                                    .toStdString());
            return false;
        }
    }
    return true;
}

// The floor: the timer's own jitter on an idle main thread, over 100 ms.
void BM_IdleMainThread(benchmark::State& state) {
    Stalls stalls;
    for (auto _ : state) {
        QElapsedTimer t;
        stalls.add(longestStall_ms([&] { t.start(); }, [&] { return t.isValid() && t.elapsed() >= 100; }));
    }
    stalls.report(state);
}
BENCHMARK(BM_IdleMainThread)->Unit(benchmark::kMillisecond)->Iterations(5);

// The result of a future, running the event loop meanwhile; none after 10 s.
template <typename T>
std::optional<T> resultOf(QFuture<T> future) {
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    if (!future.isFinished()) loop.exec();
    if (!future.isFinished() || future.resultCount() == 0) return std::nullopt;
    return future.result();
}

// The output volume lowered to 15 % and put back, as a dictation does.
void BM_DuckAndRestore(benchmark::State& state) {
    if (!haveServices(state, {"PULSE_SERVER"})) return;
    SoundServer sound;  // the program's path: the pulse module, loaded off the main thread
    SystemVolume& volume = sound.volume();
    const auto output = resultOf(volume.read()).value_or(std::nullopt);
    const ChannelLevels start = ChannelLevels::uniform(60, int(output ? output->volume.levels.size() : 0));
    if (!output || !resultOf(volume.set(output->device, start)).value_or(false)) {
        state.SkipWithError("no output volume");
        return;
    }
    QTemporaryDir dir;
    VolumeDucker ducker(volume, dir.filePath(QStringLiteral("volume-ducked.json")));
    Stalls stalls;
    for (auto _ : state) {
        stalls.add(longestStall_ms([&] { ducker.duck(15); }, [&] { return ducker.settled().isFinished(); }));
        stalls.add(longestStall_ms([&] { ducker.restore(); }, [&] { return ducker.settled().isFinished(); }));
    }
    if (resultOf(volume.read(output->device)).value_or(std::nullopt) != start)
        state.SkipWithError("the volume did not come back");
    stalls.report(state);
}
BENCHMARK(BM_DuckAndRestore)->Unit(benchmark::kMillisecond)->Iterations(10);

const QString kOpenAI = QString::fromLatin1(KeyServices::openAI);

const QString kBenchKey = QStringLiteral("sk-bench-0123456789");

// A read of the OpenAI key from the Secret Service: /cloud:0 straight from the key store;
// /cloud:1 by a cloud recognition, up to its answer from a server on the loopback interface
// that refuses the connection, so that what remains is the key read and the request's start.
void BM_KeyRead(benchmark::State& state) {
    if (!haveServices(state, {"DBUS_SESSION_BUS_ADDRESS"})) return;
    SecretServiceKeyStore keys;
    const auto saved = resultOf(keys.saveKey(kOpenAI, kBenchKey));
    if (!saved || !saved->has_value()) {
        state.SkipWithError("no Secret Service");
        return;
    }
    QTemporaryDir dir;
    Preferences prefs(dir.filePath(QStringLiteral("prefs.json")));
    prefs.set(QLatin1String(CloudSTT::kBaseUrlKey), QStringLiteral("http://127.0.0.1:9"));
    CloudSTT client(prefs, keys);
    const std::vector<float> samples(16000, 0.0f);
    const bool cloud = state.range(0) == 1;
    Stalls stalls;
    for (auto _ : state) {
        QFuture<std::optional<QString>> key;
        QFuture<CloudSTT::Result<QString>> answer;
        if (cloud) {
            stalls.add(longestStall_ms([&] { answer = client.transcribe(samples, QStringLiteral("ru"), std::nullopt); },
                                       [&] { return answer.isValid() && answer.isFinished(); }));
            if (answer.result().has_value() || answer.result().error().kind != CloudSTT::CloudError::Kind::transport)
                state.SkipWithError("the request did not fail as expected");
        } else {
            stalls.add(longestStall_ms([&] { key = keys.apiKey(kOpenAI); },
                                       [&] { return key.isValid() && key.isFinished(); }));
            if (key.result() != kBenchKey) state.SkipWithError("wrong key read");
        }
    }
    stalls.report(state);
}
BENCHMARK(BM_KeyRead)->ArgName("cloud")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

// Gives every keycode without symbols but `spare` of them a symbol the sentence does not use,
// as a desktop keymap with little room has; 0 leaves the keymap alone. Returns those keycodes.
QList<unsigned long> crowdKeymap(int spare) {
    QList<unsigned long> filled;
    if (spare <= 0) return filled;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return filled;
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(d, &minCode, &maxCode);
    KeySym* syms = XGetKeyboardMapping(d, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    int kept = 0;
    for (int code = maxCode; syms && code >= minCode; --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            if (syms[(code - minCode) * perCode + i] != NoSymbol) empty = false;
        if (!empty) continue;
        if (kept++ < spare) continue;
        KeySym sym = XK_F35;
        XChangeKeyboardMapping(d, code, 1, &sym, 1);
        filled.append(code);
    }
    if (syms) XFree(syms);
    XSync(d, False);
    XCloseDisplay(d);
    return filled;
}

void freeKeycodes(const QList<unsigned long>& codes) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    for (unsigned long code : codes) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(d, int(code), 1, &none, 1);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

// A Cyrillic sentence typed into the target's field, with `spare` keycodes free in the keymap
// (0: as the X server has it). The first iteration maps a keycode to each letter; later ones
// find them mapped, unless the keymap has fewer free keycodes than the sentence has letters:
// then a keycode is mapped again for another letter and waits until its last press is 0.4 s
// old.
void BM_TypeCyrillicSentence(benchmark::State& state) {
    if (!haveServices(state, {"DISPLAY"})) return;
    const QString sentence = QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю.");
    TargetWindowProcess target;
    if (target.window == 0) {
        state.SkipWithError("the target window did not start");
        return;
    }
    target.ask(QStringLiteral("focus field"));
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(target.window)});
    const QList<unsigned long> filled = crowdKeymap(int(state.range(0)));
    if (state.range(0) > 0) state.counters["free_keycodes"] = double(state.range(0));
    X11Desktop x11;
    QtClipboard clipboard;
    LinuxPermissions permissions(x11);
    TextInserter inserter(clipboard, x11, permissions, x11, nullptr, QStringLiteral("/usr/bin/voxtell"));
    Stalls stalls;
    for (auto _ : state) {
        target.ask(QStringLiteral("clear"));
        QFuture<void> typed;
        stalls.add(longestStall_ms([&] { typed = inserter.typeText(sentence); },
                                   [&] { return typed.isValid() && typed.isFinished(); }));
        QElapsedTimer waited;
        waited.start();
        while (target.ask(QStringLiteral("text")) != sentence && waited.elapsed() < 10'000) QThread::msleep(20);
        if (target.ask(QStringLiteral("text")) != sentence) state.SkipWithError("the sentence did not arrive");
    }
    stalls.report(state);
    freeKeycodes(filled);
}
BENCHMARK(BM_TypeCyrillicSentence)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--target-window") == 0) return runTargetWindow(argc, argv);
    // As every benchmark: HOME and the XDG folders in a fresh temporary folder.
    voxtell::test::TemporaryHome home;
    if (!home.isValid()) return 2;
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
