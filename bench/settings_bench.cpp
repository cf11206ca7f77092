// The general, advanced and about pages from the page switch's call to their first paint, and
// the problem report's text from a 1 MB log. Run on one core under Xvfb (or offscreen):
//   scripts/env.sh run Tests/support/with-services.sh x11 -- taskset -c 0 build/bench/voxtell_settings_bench
#include "FirstPaint.h"
#include "core/Records.h"
#include "pages/PageSwitch.h"
#include "pages/SettingsParts.h"
#include "pages/SettingsRig.h"
#include "settings/ProblemReport.h"
#include "support/DesktopFakes.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"
#include "ui/WindowRouter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QEvent>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace voxtell;

namespace {

using bench::FirstPaint;

void pageToFirstPaint(benchmark::State& state, SidebarSection section, bool keysStalled) {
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
    if (keysStalled) rig.keys.hold();
    const pages::PageContext context{.prefs = language.prefs,
                                     .router = router,
                                     .cloudAI = nullptr,
                                     .openURL = {},
                                     .clipboard = &clipboard,
                                     .agents = MCPInstaller(rig.root + "/claude.json", "/usr/bin/voxtell-mcp"),
                                     .confirm = {},
                                     .settings = &rig.services};
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(780, 900);
    window.show();
    QCoreApplication::processEvents();
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer clock;
        FirstPaint painted(clock);
        clock.start();
        QWidget* page = pages::makePage(section, context);
        page->installEventFilter(&painted);
        layout->addWidget(page);
        while (painted.at_ns < 0 && clock.elapsed() < 5000) QCoreApplication::processEvents();
        state.SetIterationTime(double(painted.at_ns) / 1e9);
        ms.push_back(double(painted.at_ns) / 1e6);
        delete page;
    }
    if (keysStalled) rig.keys.release();
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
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
BENCHMARK_CAPTURE(pageToFirstPaint, general, SidebarSection::general, false)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, advanced, SidebarSection::advanced, false)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, about, SidebarSection::about, false)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, advanced_keys_stalled, SidebarSection::advanced, true)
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
