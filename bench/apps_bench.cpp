// The modes page and the text style section from their construction to their first paint,
// with 5 and with 40 per-application rules. Run on one core under Xvfb (or offscreen):
//   scripts/env.sh run Tests/support/with-services.sh x11 -- taskset -c 0 build/bench/voxtell_apps_bench
#include "pages/AppsRig.h"
#include "pages/ModesPage.h"
#include "pages/Page.h"
#include "pages/PageSwitch.h"
#include "pages/TextStyleSection.h"
#include "FirstPaintRounds.h"
#include "ui/WindowRouter.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace voxtell;

namespace {

// Both benchmarks share this body. Rules, catalogue and router are built once, outside the timed
// rounds, and `make` is handed on as a factory so that the rounds can build the widget themselves.
// The factory captures the rig and router by reference, so it must not outlive this call.
void toFirstPaint(benchmark::State& state, const std::function<QWidget*(test::AppsRig&, ui::WindowRouter&)>& make) {
    test::AppsRig rig(QStringLiteral("ru"));
    ui::WindowRouter router(rig.language.prefs);
    QList<AppRule> rules;
    for (int i = 0; i < state.range(0); ++i) {
        AppRule r;
        r.bundleID = QStringLiteral("org.example.App%1").arg(i);
        r.name = QStringLiteral("Приложение %1").arg(i);
        // Every third rule carries no mode: of 5 rules, 0 and 3 have none while 1, 2 and 4 get
        // "email".
        r.mode = i % 3 ? std::optional<QString>(QStringLiteral("email")) : std::nullopt;
        r.lowercaseStart = i % 2;
        rules << r;
        rig.catalog.entries << AppEntry{.id = r.bundleID, .name = r.name, .path = {}, .icon = QStringLiteral("app")};
    }
    // The rules go in before any widget is made, so construction already finds the full list.
    rig.library.setAppRules(rules);
    // Declared after the rig and router, the window is destroyed before them.
    bench::PaintWindow window;
    bench::firstPaintRounds(state, window, [&] { return make(rig, router); });
}

void modesPage(benchmark::State& state) {
    toFirstPaint(state, [](test::AppsRig& rig, ui::WindowRouter& router) {
        return pages::makePage(
            SidebarSection::modes,
            pages::PageContext{.prefs = rig.language.prefs, .router = router, .apps = &rig.services});
    });
}

void textStyleSection(benchmark::State& state) {
    toFirstPaint(state, [](test::AppsRig& rig, ui::WindowRouter&) -> QWidget* {
        auto* page = new pages::Page(true);
        page->addContent(new pages::TextStyleSection(rig.bindings, rig.services));
        return page;
    });
}

}  // namespace

// With manual time the figure is what the rounds report to the state, not the length of the loop.
BENCHMARK(modesPage)->Arg(5)->Arg(40)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(textStyleSection)->Arg(5)->Arg(40)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
