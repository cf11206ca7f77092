// The settings pages from the page switch's call to their first paint, and the problem
// report's text from a 1 MB log. Run on one core under Xvfb with a private PulseAudio server
// (without one the dictation page lists no devices; the "stalled" cases stop it with SIGSTOP):
//   scripts/env.sh run Tests/support/with-services.sh x11,pulse -- taskset -c 0 build/bench/voxtell_settings_bench
#include "core/Records.h"
#include "pages/DictationPage.h"
#include "pages/HotkeysPage.h"
#include "pages/PageSwitch.h"
#include "pages/SettingsParts.h"
#include "pages/AppsRig.h"
#include "pages/SettingsRig.h"
#include "settings/ProblemReport.h"
#include "support/DesktopFakes.h"
#include "support/FirstPaint.h"
#include "platform/SoundServer.h"
#include "support/InterfaceLanguage.h"
#include "support/StoredHotkeys.h"
#include "support/TestSupport.h"
#include "ui/WindowRouter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QEvent>
#include <QThreadPool>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <vector>

using namespace voxtell;

namespace {

// The private sound server started by with-services.sh, by its pid file; 0 without one.
pid_t soundServerPid() {
    QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid"));
    if (!pidFile.open(QIODevice::ReadOnly)) return 0;
    return pid_t(pidFile.readAll().trimmed().toLongLong());
}

// No device list from a server that is not there.
class NoSources final : public AudioDeviceSource {
public:
    std::optional<std::vector<AudioSourceInfo>> sources() override { return std::nullopt; }
    std::optional<QString> defaultSourceName() override { return std::nullopt; }
};

enum class Stall { none, keys, soundAndKeys };

void pageToFirstPaint(benchmark::State& state, SidebarSection section, Stall stall) {
    test::InterfaceLanguage language(QStringLiteral("ru"));
    test::SettingsRig rig(language.prefs, language.localizer);
    test::FakeClipboard clipboard;
    ui::WindowRouter router(language.prefs);
    QList<Transcript> history;
    for (int i = 0; i < 2000; ++i) {
        Transcript t;
        t.text = QStringLiteral("запись %1").arg(i);
        history << t;
    }
    rig.library.setHistory(history);
    test::StoredHotkeys registry(language.prefs);
    pages::HotkeysServices hotkeys{.registry = registry, .updateFnMonitor = [] {}};
    const bool server = !qEnvironmentVariableIsEmpty("PULSE_SERVER");
    SoundServer sound;
    NoSources none;
    AudioDevices devices(server ? sound.devices() : none, language.prefs);
    pages::DictationServices dictation{
        .page = {.updateGigaAM = [] {}, .aiReady = [] { return true; }, .translateKeys = [] { return QString(); }},
        .sound = {.devices = &devices, .idle = [] { return true; }, .warmUp = [] {}, .play = {}},
        .accuracy = {.axAllowed = [] { return true; }, .openAccessibilitySettings = [] {}}};
    // The text style section with no rules yet.
    test::FakeCatalog catalog;
    test::FakeAIModule module;
    pages::AppsServices apps{.library = rig.library, .catalog = catalog, .module = module};
    // Connected before anything stalls, as the program is once it has started.
    if (server) (void)sound.devices().sources();
    const pid_t soundPid = stall == Stall::soundAndKeys ? soundServerPid() : 0;
    if (stall == Stall::soundAndKeys && soundPid <= 0) return state.SkipWithError("no private sound server");
    if (stall != Stall::none) rig.keys.hold();
    if (soundPid > 0) ::kill(soundPid, SIGSTOP);
    const pages::PageContext context{
        .prefs = language.prefs,
        .router = router,
        .cloudAI = nullptr,
        .openURL = {},
        .clipboard = &clipboard,
        .agents = MCPInstaller(rig.root + "/claude.json", "/usr/bin/voxtell-mcp"),
        .confirm = {},
        .settings = &rig.services,
        .hotkeys = &hotkeys,
        .panel = settings::PanelModel::Services{.previewPanel = [](bool) {}, .compositorRunning = [] { return false; }},
        .dictation = &dictation};
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(780, 900);
    window.show();
    QCoreApplication::processEvents();
    std::vector<double> ms, built;
    for (auto _ : state) {
        QElapsedTimer clock;
        test::FirstPaint painted(clock);
        clock.start();
        QWidget* page = pages::makePage(section, context);
        built.push_back(double(clock.nsecsElapsed()) / 1e6);
        page->installEventFilter(&painted);
        layout->addWidget(page);
        while (painted.at_ns < 0 && clock.elapsed() < 5000) QCoreApplication::processEvents();
        state.SetIterationTime(double(painted.at_ns) / 1e9);
        ms.push_back(double(painted.at_ns) / 1e6);
        delete page;
    }
    if (soundPid > 0) ::kill(soundPid, SIGCONT);
    if (stall != Stall::none) rig.keys.release();
    // The device lists asked for on the way finish before the server connection goes.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    // The median of the page's construction alone, the rest being layout and painting.
    std::sort(built.begin(), built.end());
    state.counters["built_ms"] = built[built.size() / 2];
}

void reportFromLog(benchmark::State& state) {
    QString log;
    for (int i = 0; log.size() < 1'000'000; ++i)
        log += QStringLiteral(
                   "2026-12-13T10:00:%1Z dictation: inserted <%2 симв.> into org.gnome.TextEditor; Bearer "
                   "sk-abcdefghijklmnop%3\n")
                   .arg(i % 60, 2, 10, QLatin1Char('0'))
                   .arg(i % 300)
                   .arg(i);
    const settings::ReportFacts facts{.appVersion = QStringLiteral("0.1.0 (abc1234)")};
    for (auto _ : state) {
        QString text = settings::ReportText::withoutKeys(
            settings::ReportText::compose(facts, QStringLiteral("заметка"), log), {QStringLiteral("my-own-key-123")});
        benchmark::DoNotOptimize(text);
    }
}

// The whole report as the buttons ask for it: the key store's answers, the facts and the
// file read on the worker, back on the main thread.
void reportFromLogFile(benchmark::State& state) {
    test::InterfaceLanguage language(QStringLiteral("ru"));
    test::SettingsRig rig(language.prefs, language.localizer);
    rig.keys.items.insert(QStringLiteral("com.tarvick.voxtell.openai"), QStringLiteral("sk-proj-bench0123456789"));
    QFile log(rig.root + QStringLiteral("/data/diagnostics.log"));
    QDir().mkpath(rig.root + QStringLiteral("/data"));
    if (!log.open(QIODevice::WriteOnly)) return state.SkipWithError("no log");
    for (int i = 0; log.size() < 1'000'000; ++i)
        log.write(QStringLiteral("2026-12-13T10:00:00Z dictation: inserted <%1 симв.> into org.gnome.TextEditor\n")
                      .arg(i % 300)
                      .toUtf8());
    log.close();
    for (auto _ : state) {
        QFuture<QString> text = rig.report.text(QStringLiteral("заметка"));
        while (!text.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(text);
    }
}

}  // namespace

BENCHMARK(reportFromLogFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(pageToFirstPaint, general, SidebarSection::general, Stall::none)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, advanced, SidebarSection::advanced, Stall::none)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, about, SidebarSection::about, Stall::none)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, dictation, SidebarSection::dictation, Stall::none)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, hotkeys, SidebarSection::hotkeys, Stall::none)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, panel, SidebarSection::panel, Stall::none)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, advanced_keys_stalled, SidebarSection::advanced, Stall::keys)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, dictation_sound_and_keys_stalled, SidebarSection::dictation, Stall::soundAndKeys)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, hotkeys_sound_and_keys_stalled, SidebarSection::hotkeys, Stall::soundAndKeys)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, panel_sound_and_keys_stalled, SidebarSection::panel, Stall::soundAndKeys)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(reportFromLog)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    test::TemporaryHome home;
    if (!home.isValid()) return 2;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
