// The settings pages (the models page with both tabs) from the page switch's call to their
// first paint, the models page during a download (either tab) and over rounds of visits, and
// the problem report's text from a 1 MB log. Run on one core under Xvfb with a private
// PulseAudio server (without one the dictation page lists no devices; the "stalled" cases stop
// it with SIGSTOP):
//   scripts/env.sh run Tests/support/with-services.sh x11,pulse -- taskset -c 0 build/bench/voxtell_settings_bench
#include "core/Compositing.h"
#include "core/Records.h"
#include "pages/AIModule.h"
#include "pages/DictationPage.h"
#include "pages/HotkeysPage.h"
#include "pages/ModelsPage.h"
#include "pages/PageSwitch.h"
#include "pages/ProgressViews.h"
#include "pages/SettingsParts.h"
#include "pages/AppsRig.h"
#include "pages/SettingsRig.h"
#include "settings/ProblemReport.h"
#include "support/DesktopFakes.h"
#include "FirstPaintRounds.h"
#include "PageStandIns.h"
#include "platform/SoundServer.h"
#include "support/InterfaceLanguage.h"
#include "support/ModelsRig.h"
#include "support/StoredHotkeys.h"
#include "support/TestSupport.h"
#include "ui/WindowRouter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QEvent>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtEndian>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace voxtell;

namespace {

// Each round makes the section's page in a shown window and times it from the switch's call to
// its first paint.
void timeFirstPaints(benchmark::State& state, SidebarSection section, const pages::PageContext& context) {
    bench::PaintWindow window;
    bench::firstPaintRounds(state, window, [&] { return pages::makePage(section, context); });
}

// The private sound server started by with-services.sh, by its pid file; 0 without one.
pid_t soundServerPid() {
    QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid"));
    if (!pidFile.open(QIODevice::ReadOnly)) return 0;
    return pid_t(pidFile.readAll().trimmed().toLongLong());
}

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
    bench::NoSources none;
    AudioDevices devices(server ? sound.devices() : none, language.prefs);
    pages::DictationServices dictation{
        .page = {.updateGigaAM = [] {}, .aiReady = [] { return true; }, .translateKeys = [] { return QString(); }},
        .sound = {.devices = &devices, .idle = [] { return true; }, .warmUp = [] {}, .play = {}},
        .accuracy = {.axAllowed = [] { return true; }, .openAccessibilitySettings = [] {}}};
    // The text style section with no rules yet.
    test::FakeCatalog catalog;
    test::StatusAIModule module;
    pages::AppsServices apps{.library = rig.library, .catalog = catalog, .module = module};
    // Connected before anything stalls, as the program is once it has started.
    if (server) (void)sound.devices().sources();
    const pid_t soundPid = stall == Stall::soundAndKeys ? soundServerPid() : 0;
    if (stall == Stall::soundAndKeys && soundPid <= 0) return state.SkipWithError("no private sound server");
    if (stall != Stall::none) rig.keys.hold();
    if (soundPid > 0) ::kill(soundPid, SIGSTOP);
    // The panel page with its note that nothing makes the glass see-through.
    Compositing compositing;
    compositing.setRunning(false);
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
        .panel = settings::PanelModel::Services{.previewPanel = [](bool) {}, .compositing = &compositing},
        .dictation = &dictation};
    bench::PaintWindow window;
    // built_ms: the median of the page's construction alone, the rest being layout and painting.
    bench::firstPaintRounds(state, window, [&] { return pages::makePage(section, context); }, {.reportBuilt = true});
    if (soundPid > 0) ::kill(soundPid, SIGCONT);
    if (stall != Stall::none) rig.keys.release();
    // The device lists asked for on the way finish before the server connection goes.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

// What the page switch is handed for the models page over the rig's services.
struct ModelsPageContext {
    ModelsPageContext(test::InterfaceLanguage& language, test::ModelsRig& models)
        : router(language.prefs),
          module(*models.ai, models.prefs),
          context{.prefs = models.prefs,
                  .router = router,
                  .aiHint = [this]() -> QWidget* { return new pages::AIDownloadHint(module); },
                  .models = models.services()} {}
    ui::WindowRouter router;
    pages::AssistantModule module;
    pages::PageContext context;
};

// The models page, one tab in front, with three models on disk, a download running and the key
// store stalled (the cloud card waits for its answer).
void modelsPageToFirstPaint(benchmark::State& state, const char* tab) {
    test::InterfaceLanguage language(QStringLiteral("ru"));
    test::ModelsRig models;
    const QString turbo = WhisperModels::defaultModelID;
    for (const QString& id : {turbo, QStringLiteral("openai_whisper-small"), QStringLiteral("openai_whisper-base")})
        models.present(id);
    models.transcriber->prepare(turbo);
    models.serveWhisper(WhisperModels::accurateModelID, QByteArray(1'000'000, 'a'),
                        test::ModelsRig::stalledAt(400'000));
    models.transcriber->downloadAccurate();
    test::writeFile(models.root + "/LLM/Qwen3.5-4B-Q4_K_M.gguf", "GGUF");
    models.prefs.set(QStringLiteral("modelsTab"), QString::fromLatin1(tab));
    QElapsedTimer waited;
    waited.start();
    while (!models.transcriber->status().isReady() || models.transcriber->accurateStatus().fraction() <= 0) {
        if (waited.elapsed() > 20'000) return state.SkipWithError("the models did not get ready");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    models.keys.hold();
    ModelsPageContext handed(language, models);
    const pages::PageContext& context = handed.context;
    timeFirstPaints(state, SidebarSection::ai, context);
    models.keys.release();
}

// The main thread's processor time, in milliseconds.
double mainThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Counts the paints of a widget.
class Paints : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The main thread's processor time of the rounds with the page shown and hidden, and the share
// of one core the shown page added over the shown rounds' time.
void reportShownAgainstHidden(benchmark::State& state, const std::vector<double>& shownCpu,
                              const std::vector<double>& hiddenCpu, const std::vector<double>& shownWall) {
    state.counters["shown_cpu_ms"] = median(shownCpu);
    state.counters["hidden_cpu_ms"] = median(hiddenCpu);
    state.counters["extra_core_pct"] = (median(shownCpu) - median(hiddenCpu)) / (median(shownWall) * 1e3) * 100;
}

// A 200 MB download of the accurate model from the local hub, with the models page shown and
// with it hidden, alternately: the main thread's processor time of each, and the progress
// bar's repaints per second while shown.
void modelsPageDuringDownload(benchmark::State& state) {
    test::InterfaceLanguage language(QStringLiteral("ru"));
    test::ModelsRig models;
    models.serveWhisper(WhisperModels::accurateModelID, QByteArray(200 << 20, 'm'));
    ModelsPageContext handed(language, models);
    const pages::PageContext& context = handed.context;
    std::vector<double> shownCpu, hiddenCpu, shownWall, rates;
    for (auto _ : state) {
        for (const bool shown : {false, true}) {
            std::unique_ptr<QWidget> page(pages::makePage(SidebarSection::ai, context));
            auto* models_page = static_cast<pages::ModelsPage*>(page.get());
            Paints paints;
            models_page->accurateBar()->installEventFilter(&paints);
            if (shown) {
                page->resize(780, 1500);
                page->show();
            }
            QCoreApplication::processEvents();
            QElapsedTimer wall;
            wall.start();
            const double cpu = mainThreadCpuMs();
            models.transcriber->downloadAccurate();
            while (!models.transcriber->accurateStatus().isReady() && !models.transcriber->accurateStatus().isFailed())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            const double used = mainThreadCpuMs() - cpu;
            const double seconds = double(wall.nsecsElapsed()) / 1e9;
            if (models.transcriber->accurateStatus().isFailed()) return state.SkipWithError("download failed");
            (shown ? shownCpu : hiddenCpu).push_back(used);
            if (shown) {
                shownWall.push_back(seconds);
                rates.push_back(paints.count / seconds);
            }
            models.transcriber->deleteAccurate();
        }
    }
    reportShownAgainstHidden(state, shownCpu, hiddenCpu, shownWall);
    state.counters["bar_paints_per_s"] = median(rates);
}

// A body the AI download's check takes for a GGUF file (version 3, one tensor, one key), then
// zeros.
QByteArray ggufBody(qsizetype size) {
    QByteArray body(size, '\0');
    body.replace(0, 4, "GGUF");
    qToLittleEndian<quint32>(3, body.data() + 4);
    qToLittleEndian<quint64>(1, body.data() + 8);
    qToLittleEndian<quint64>(1, body.data() + 16);
    return body;
}

// A 200 MB download of the selected local AI model, with the models page's AI tab shown and
// hidden alternately: the main thread's processor time of each, and, while shown, the repaints
// per second of the AI download prompt's bar and of its text.
void modelsAITabDuringDownload(benchmark::State& state) {
    test::InterfaceLanguage language(QStringLiteral("ru"));
    test::ModelsRig models;
    const LLMOption option = models.ai->option();
    models.serve(option.repo, option.file, ggufBody(200 << 20));
    models.prefs.set(QStringLiteral("modelsTab"), QStringLiteral("ai"));
    ModelsPageContext handed(language, models);
    pages::PageContext context = handed.context;
    pages::AIDownloadHint* hint = nullptr;
    context.aiHint = [&]() -> QWidget* { return hint = new pages::AIDownloadHint(handed.module); };
    std::vector<double> shownCpu, hiddenCpu, shownWall, barRates, textRates;
    for (auto _ : state) {
        for (const bool shown : {false, true}) {
            std::unique_ptr<QWidget> page(pages::makePage(SidebarSection::ai, context));
            if (!hint) return state.SkipWithError("no download prompt on the AI tab");
            Paints bar, text;
            hint->bar()->installEventFilter(&bar);
            hint->textLabel()->installEventFilter(&text);
            if (shown) {
                page->resize(780, 1500);
                page->show();
            }
            QCoreApplication::processEvents();
            bar.count = text.count = 0;
            QElapsedTimer wall;
            wall.start();
            const double cpu = mainThreadCpuMs();
            models.ai->download(option);
            while (models.ai->fetchingID()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            const double used = mainThreadCpuMs() - cpu;
            const double seconds = double(wall.nsecsElapsed()) / 1e9;
            if (!models.ai->isDownloaded(option)) return state.SkipWithError("download failed");
            (shown ? shownCpu : hiddenCpu).push_back(used);
            if (shown) {
                shownWall.push_back(seconds);
                barRates.push_back(bar.count / seconds);
                textRates.push_back(text.count / seconds);
            }
            models.ai->deleteModel();
            hint = nullptr;
        }
    }
    reportShownAgainstHidden(state, shownCpu, hiddenCpu, shownWall);
    state.counters["prompt_bar_paints_per_s"] = median(barRates);
    state.counters["prompt_text_paints_per_s"] = median(textRates);
}

// Resident memory, in megabytes.
double residentMB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1 << 20) : 0;
}

// Ten rounds of both tabs of the models page, each page shown and painted, then deleted: the
// resident memory after the first visit and after the tenth round.
void modelsPageRounds(benchmark::State& state) {
    test::InterfaceLanguage language(QStringLiteral("ru"));
    test::ModelsRig models;
    models.present(WhisperModels::defaultModelID);
    models.transcriber->prepare(WhisperModels::defaultModelID);
    ModelsPageContext handed(language, models);
    const pages::PageContext& context = handed.context;
    const auto visit = [&](const char* tab) {
        models.prefs.set(QStringLiteral("modelsTab"), QString::fromLatin1(tab));
        std::unique_ptr<QWidget> page(pages::makePage(SidebarSection::ai, context));
        page->resize(780, 1500);
        page->show();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        page->grab();
    };
    for (auto _ : state) {
        visit("speech");
        visit("ai");
        const double first = residentMB();
        for (int round = 0; round < 10; ++round) {
            visit("speech");
            visit("ai");
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double tenth = residentMB();
        // Ten more: growth that stops is the caches filling, growth that goes on is a leak.
        for (int round = 0; round < 10; ++round) {
            visit("speech");
            visit("ai");
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.counters["first_visit_mb"] = first;
        state.counters["growth_mb"] = tenth - first;
        state.counters["growth_next_10_mb"] = residentMB() - tenth;
    }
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
BENCHMARK_CAPTURE(modelsPageToFirstPaint, models_speech, "speech")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(modelsPageToFirstPaint, models_ai, "ai")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(modelsPageRounds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(modelsPageDuringDownload)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(modelsAITabDuringDownload)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reportFromLog)->Unit(benchmark::kMillisecond);
