// One page of the main window to a PNG, as the screenshot mode makes it: the switch through
// the router builds the page, then the window's layout, the picture (grab) and the PNG
// encoding, in a 1000 × 680 window that is never mapped. Every section over the pages'
// stand-in services (a history of 2,000 entries, three meetings, five file jobs); the report
// names the slowest page by its median. Run on one core, offscreen:
//   scripts/env.sh run env QT_QPA_PLATFORM=offscreen taskset -c 0 build/bench/voxtell_snapshots_bench
#include "PageStandIns.h"
#include "ai/CloudAI.h"
#include "core/Compositing.h"
#include "core/SidebarSection.h"
#include "pages/AppsRig.h"
#include "pages/DictationPage.h"
#include "pages/FakeMeetingBook.h"
#include "pages/HomeRig.h"
#include "pages/HotkeysPage.h"
#include "pages/MacCommandsModel.h"
#include "pages/NotesPage.h"
#include "pages/PageSwitch.h"
#include "pages/ProgressViews.h"
#include "pages/RootView.h"
#include "pages/SettingsRig.h"
#include "pages/TranscribeFakes.h"
#include "recognition/AudioDevices.h"
#include "selftest/PromoAssets.h"
#include "selftest/Snapshots.h"
#include "support/ModelsRig.h"
#include "support/StoredHotkeys.h"
#include "ui/Appearance.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

using namespace voxtell;

namespace {

class Allowed final : public pages::CommandAccessSource {
public:
    pages::CommandAccess access() const override { return {true, true}; }
    std::shared_ptr<void> watch() override { return {}; }
    void turnOnReading(std::function<void(pages::ReadingOutcome)>) override {}
    bool openSettings() override { return false; }
};

// Everything the page switch is handed, on the tests' stand-ins, with lists to show.
struct Pages {
    Pages()
        : settings(home.prefs(), home.interfaceLanguage.localizer),
          hotkeyRegistry(home.prefs()),
          hotkeys{.registry = hotkeyRegistry, .updateFnMonitor = [] {}},
          devices(noSources, home.prefs()),
          dictation{
              .page = {
                  .updateGigaAM = [] {}, .aiReady = [] { return true; }, .translateKeys = [] { return QString(); }},
              .sound = {.devices = &devices, .idle = [] { return true; }, .warmUp = [] {}, .play = {}},
              .accuracy = {.axAllowed = [] { return true; }, .openAccessibilitySettings = [] {}}},
          apps{.library = settings.library, .catalog = catalog, .module = appsModule},
          queues("exit 1"),
          cloudAI(home.prefs(), keys),
          assistant(*models.ai, models.prefs) {
        compositing.setRunning(false);
        QList<Transcript> history;
        for (int i = 0; i < 2000; ++i) {
            Transcript t;
            t.text = QStringLiteral("Созвон с командой перенесли на четверг, запись %1.").arg(i);
            t.date = QDateTime::currentDateTimeUtc().addSecs(-600 * i);
            t.duration = 12;
            t.source = i % 10 == 0 ? Transcript::Source::note : Transcript::Source::dictation;
            history << t;
        }
        settings.library.setHistory(history);
        home.library.setHistory(history);
        settings.library.setReplacements({{QUuid::createUuid(), "вокс телл", "Voxtell"}});
        settings.library.setSnippets({{QUuid::createUuid(), "мой адрес", "Москва, ул. Тверская, 1"}});
        for (int i = 0; i < 3; ++i) {
            Meeting m =
                Meeting::make(QDateTime::currentDateTimeUtc().addDays(-i), QStringLiteral("Встреча %1").arg(i + 1),
                              QStringLiteral("zoom"), Meeting::Status::done);
            m.duration = 1800;
            meetings.list << m;
        }
        queues.files->showOnly(selftest::promoSampleJobs());
    }

    pages::PageContext context(ui::WindowRouter& router) {
        return {.prefs = home.prefs(),
                .router = router,
                .cloudAI = &cloudAI,
                .openURL = [](const QUrl&) {},
                .clipboard = &home.clipboard,
                .agents = MCPInstaller(settings.root + "/claude.json", "/usr/bin/voxtell-mcp"),
                .confirm = {},
                .transcribe = pages::TranscribeContext{.prefs = home.prefs(),
                                                       .status = queues.status,
                                                       .files = *queues.files,
                                                       .links = *queues.links,
                                                       .ai = queues.noAI,
                                                       .module = transcribeModule,
                                                       .clipboard = home.clipboard,
                                                       .save = {},
                                                       .desk = {}},
                .meetings = &meetings,
                .desktop = &desktop,
                .aiHint = [this]() -> QWidget* { return new pages::AIDownloadHint(assistant); },
                .settings = &settings.services,
                .hotkeys = &hotkeys,
                .panel = settings::PanelModel::Services{.previewPanel = [](bool) {}, .compositing = &compositing},
                .commandAccess = &access,
                .home = &home.services,
                .notes = &notes,
                .apps = &apps,
                .models = models.services(),
                .dictation = &dictation};
    }

    test::HomeRig home;
    test::SettingsRig settings;
    test::StoredHotkeys hotkeyRegistry;
    pages::HotkeysServices hotkeys;
    bench::NoSources noSources;
    AudioDevices devices;
    pages::DictationServices dictation;
    test::FakeCatalog catalog;
    test::StatusAIModule appsModule;
    pages::AppsServices apps;
    test::Queues queues;
    test::FakeModule transcribeModule;
    test::FakeMeetingBook meetings;
    test::FakeDesktop desktop;
    test::FakeKeyStore keys;
    CloudAI cloudAI;
    test::ModelsRig models;
    pages::AssistantModule assistant;
    bench::IdleRecorder notes;
    Allowed access;
    Compositing compositing;  // not running: the panel page shows its note
};

// Made with the first round; goes before the application does.
std::unique_ptr<Pages>& pagesHeld() {
    static std::unique_ptr<Pages> p;
    return p;
}
Pages& pagesRig() {
    if (!pagesHeld()) pagesHeld() = std::make_unique<Pages>();
    return *pagesHeld();
}

// Qt's PNG writer at its default compression, for comparison with the mode's own.
QByteArray encodeAtQtDefault(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

// Each page's median time from the switch to the PNG bytes: wall clock and main-thread processor.
struct Medians {
    double wall = 0, cpu = 0;
};
std::map<QString, Medians>& medians() {
    static std::map<QString, Medians> m;
    return m;
}

// The main thread's processor time: apart from other programs sharing the core.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Each round switches away (untimed, with the old page's leftovers run), then times the switch
// to `section` through the picture's PNG bytes.
void pageToPng(benchmark::State& state, SidebarSection section) {
    Pages& p = pagesRig();
    ui::applyAppearance(AppearanceMode::dark);
    ui::WindowRouter router(p.home.prefs());
    const SidebarSection away = section == SidebarSection::about ? SidebarSection::advanced : SidebarSection::about;
    router.setSection(away);
    const pages::PageContext context = p.context(router);
    std::unique_ptr<QWidget> window(selftest::unmappedWindow(
        new pages::RootView(router, p.home.status, [context](SidebarSection s) { return pages::makePage(s, context); }),
        {1000, 680}, QStringLiteral("graphite")));
    std::vector<double> ms, cpu;
    qint64 bytes = 0;
    for (auto _ : state) {
        router.setSection(away);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = threadCpuMs();
        router.setSection(section);
        // The page is shown on the next turn of the event loop, as after any switch.
        QCoreApplication::processEvents();
        const QByteArray png = selftest::encodePng(selftest::picture(window.get()));
        const double took = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(took / 1e3);
        ms.push_back(took);
        cpu.push_back(threadCpuMs() - cpuStart);
        bytes = png.size();
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    std::sort(cpu.begin(), cpu.end());
    state.counters["cpu_ms"] = cpu[cpu.size() / 2];
    state.counters["png_kB"] = double(bytes) / 1024;
    medians()[SidebarSections::raw(section)] = {ms[ms.size() / 2], cpu[cpu.size() / 2]};
    window.reset();
    QCoreApplication::processEvents();
}

// The picture alone of a page already laid out, and its encoding alone: where the time goes.
enum class Step { grab, encode, encodeAtQtDefault };

void pictureAndEncoding(benchmark::State& state, Step step) {
    Pages& p = pagesRig();
    ui::WindowRouter router(p.home.prefs());
    router.setSection(SidebarSection::home);
    const pages::PageContext context = p.context(router);
    std::unique_ptr<QWidget> window(selftest::unmappedWindow(
        new pages::RootView(router, p.home.status, [context](SidebarSection s) { return pages::makePage(s, context); }),
        {1000, 680}, QStringLiteral("graphite")));
    const QImage image = selftest::picture(window.get());
    const auto run = [&] {
        switch (step) {
        case Step::grab: return QByteArray();
        case Step::encode: return selftest::encodePng(image);
        case Step::encodeAtQtDefault: return encodeAtQtDefault(image);
        }
        return QByteArray();
    };
    state.counters["png_kB"] = double(run().size()) / 1024;
    for (auto _ : state) {
        if (step == Step::grab)
            benchmark::DoNotOptimize(selftest::picture(window.get()));
        else
            benchmark::DoNotOptimize(run());
    }
}

void registerPages() {
    for (SidebarSection section : SidebarSections::all())
        benchmark::RegisterBenchmark(("PageToPng/" + SidebarSections::raw(section)).toStdString(),
                                     [section](benchmark::State& state) { pageToPng(state, section); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(15);
    for (const auto& [name, step] : {std::pair{"Grab/home", Step::grab},
                                     {"EncodePng/home", Step::encode},
                                     {"EncodePng/home/qtDefault", Step::encodeAtQtDefault}})
        benchmark::RegisterBenchmark(name, [step](benchmark::State& s) {
            pictureAndEncoding(s, step);
        })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    test::TemporaryHome home;
    if (!home.isValid()) return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerPages();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    pagesHeld().reset();
    if (!medians().empty()) {
        const auto report = [](const char* what, double Medians::*figure) {
            std::vector<double> all;
            for (const auto& [page, m] : medians()) all.push_back(m.*figure);
            std::sort(all.begin(), all.end());
            const auto slowest =
                std::max_element(medians().begin(), medians().end(),
                                 [&](const auto& a, const auto& b) { return a.second.*figure < b.second.*figure; });
            std::printf("%s: %zu pages, median of their medians %.1f ms; slowest page %s, median %.1f ms\n", what,
                        all.size(), all[all.size() / 2], qPrintable(slowest->first), slowest->second.*figure);
        };
        report("wall clock", &Medians::wall);
        report("main-thread processor time", &Medians::cpu);
    }
    return 0;
}
