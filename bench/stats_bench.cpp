// The statistics page's figures over a large history, and the statistics, spoken commands and
// typing test views from their making to their first paint. Run on one core under Xvfb (or
// offscreen):
//   scripts/env.sh run Tests/support/with-services.sh x11 -- taskset -c 0 build/bench/voxtell_stats_bench
#include "core/Records.h"
#include "pages/DashboardPage.h"
#include "pages/MacCommandsModel.h"
#include "pages/PageSwitch.h"
#include "pages/SettingsParts.h"
#include "pages/SettingsRig.h"
#include "pages/StatisticsModel.h"
#include "pages/HotkeysPage.h"
#include "pages/TypingTestDialog.h"
#include "FirstPaintRounds.h"
#include "support/InterfaceLanguage.h"
#include "support/StoredHotkeys.h"
#include "support/TestSupport.h"
#include "ui/WindowRouter.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace voxtell;

namespace {

// 10,000 dictations of about 300 Cyrillic characters, spread over the last 60 days.
QList<Transcript> largeHistory() {
    const QString sentence = QStringLiteral("Сегодня я наконец разобрался с почтой и ответил на все важные письма. ");
    QList<Transcript> history;
    // Read once before the loop, so every record is offset from the same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();  // as stored and read back
    for (int i = 0; i < 10'000; ++i) {
        Transcript t;
        t.text = sentence.repeated(4).left(300 - i % 7);
        t.duration = 20 + i % 11;
        // Every tenth record is a note, so 1,000 of the 10,000 are notes and the rest dictations.
        t.source = i % 10 == 0 ? Transcript::Source::note : Transcript::Source::dictation;
        // Records run newest first, 518 s apart: the last, i = 9,999, lies 5,179,482 s back, about
        // 59.9 days, which keeps the whole history inside the 60 days.
        t.date = now.addSecs(-qint64(i) * 518);
        history << t;
    }
    return history;
}

// Gives fixed answers in place of the system's, so the commands page can be built without asking
// for access.
class AccessStandIn final : public pages::CommandAccessSource {
public:
    pages::CommandAccess access() const override { return {true, false}; }
    std::shared_ptr<void> watch() override { return {}; }
    // The callback runs before this returns, so a caller gets its outcome within the same call.
    void turnOnReading(std::function<void(pages::ReadingOutcome)> done) override {
        done(pages::ReadingOutcome::switchedOn);
    }
    bool openSettings() override { return true; }
};

// Members are built in declaration order and destroyed in reverse. language must stay first,
// because rig, router and registry are constructed from its prefs.
struct Rig {
    Rig() : rig(language.prefs, language.localizer), router(language.prefs), registry(language.prefs) {
        rig.library.setHistory(largeHistory());
        language.prefs.set(QStringLiteral("typingWPM"), 41);
    }
    test::InterfaceLanguage language{QStringLiteral("ru")};
    test::SettingsRig rig;
    ui::WindowRouter router;
    test::StoredHotkeys registry;
    pages::HotkeysServices hotkeys{.registry = registry, .updateFnMonitor = [] {}};
    AccessStandIn access;
};

void statisticsFigures(benchmark::State& state) {
    Rig r;
    pages::StatisticsModel model(r.rig.library, r.language.prefs, QLocale(QLocale::Russian));
    std::vector<double> ms;
    // The Rig and the model are built outside the loop, so each sample covers one recompute and
    // the fetching of its results.
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        model.recompute();
        QList<pages::MetricCell> cells = model.cells();
        pages::StatisticsHero hero = model.hero();
        // Keeps the compiler from discarding results that nothing else reads.
        benchmark::DoNotOptimize(cells);
        benchmark::DoNotOptimize(hero);
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    bench::reportMedianAndMax(state, std::move(ms));
    // Read after the last recompute; it shows how much text the timings stand for.
    state.counters["words"] = double(model.tally().words);
}

// One Rig serves all rounds, so filling the history is not repeated for each widget. The window is
// declared after the Rig and so is destroyed first, while the services its widgets may use still
// exist.
void firstPaint(benchmark::State& state, const std::function<QWidget*(Rig&, QWidget* window)>& make) {
    Rig r;
    bench::PaintWindow window;
    bench::firstPaintRounds(state, window, [&] { return make(r, &window.window); });
}

QWidget* page(Rig& r, SidebarSection section) {
    // The context points into the Rig, so the Rig has to outlive the page.
    const pages::PageContext context{.prefs = r.language.prefs,
                                     .router = r.router,
                                     .settings = &r.rig.services,
                                     .hotkeys = &r.hotkeys,
                                     .commandAccess = &r.access};
    return pages::makePage(section, context);
}

void dashboardFirstPaint(benchmark::State& state) {
    firstPaint(state, [](Rig& r, QWidget*) { return page(r, SidebarSection::dashboard); });
}
void commandsFirstPaint(benchmark::State& state) {
    firstPaint(state, [](Rig& r, QWidget*) { return page(r, SidebarSection::macCommands); });
}
void typingTestFirstPaint(benchmark::State& state) {
    firstPaint(state, [](Rig& r, QWidget* window) -> QWidget* {
        auto* dialog = new pages::TypingTestDialog(r.language.prefs, {}, {}, window);
        // With this attribute set, Qt would delete the dialog once it closes, leaving the pointer
        // returned here dangling for the rounds.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        return dialog;
    });
}

}  // namespace

BENCHMARK(statisticsFigures)->Iterations(30)->Unit(benchmark::kMillisecond);
// With manual time the library takes each iteration's duration from what the benchmark reports,
// not from its own clock around the loop body.
BENCHMARK(dashboardFirstPaint)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(commandsFirstPaint)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(typingTestFirstPaint)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
