// The home page and the first-run window from their construction to their first paint, with
// a history of 10,000 entries. Run on one core under Xvfb (or offscreen):
//   scripts/env.sh run Tests/support/with-services.sh x11 -- taskset -c 0 build/bench/voxtell_home_bench
#include "FirstPaintRounds.h"
#include "pages/HomePage.h"
#include "pages/HomeRig.h"
#include "pages/OnboardingView.h"
#include "pages/PageSwitch.h"
#include "ui/Controls.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace voxtell;

namespace {

// Each of three cases builds its own rig, fills it, lets it settle, and then hands a window and a
// page factory to the shared first-paint rounds. The case picks the rig's state, the window's size
// and which widget the factory makes. The rig is declared before the window, so it outlives it,
// and the context's references into the rig stay valid through all the rounds.
enum class Which { home, homeFirstStart, onboarding };

void toFirstPaint(benchmark::State& state, Which which) {
    test::HomeRig rig;
    QList<Transcript> history;
    // 58 characters repeated five times, so 290 in each entry.
    const QString text =
        QString(QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю. ")).repeated(5);
    for (int i = 0; i < 10'000; ++i) {
        Transcript t;
        t.id = QUuid::createUuid();
        // Newest first, a minute apart: the last entry lies 9,999 minutes back, almost seven days.
        t.date = QDateTime::currentDateTime().addSecs(-60 * i);
        t.text = text;
        history << t;
    }
    rig.library.setHistory(history);
    if (which == Which::homeFirstStart) {
        rig.setModels(ModelStatus::downloading(0.4), ModelStatus::notDownloaded(), ModelStatus::notDownloaded());
        rig.answers.keys = false;
        rig.desk.setError(QStringLiteral("Микрофон ничего не записал"));
    }
    // Comes after the last change to the rig and before the first page is built.
    rig.settle();
    const pages::PageContext context{.prefs = rig.prefs(), .router = rig.router, .home = &rig.services};
    bench::PaintWindow window(which == Which::onboarding ? QSize(680, 760) : QSize(780, 900),
                              [](QWidget& w) { ui::setTheme(&w, QStringLiteral("graphite")); });
    bench::firstPaintRounds(state, window,
                            [&]() -> QWidget* {
                                if (which == Which::onboarding)
                                    return new pages::OnboardingView(rig.services, rig.prefs(), rig.router);
                                return pages::makePage(SidebarSection::home, context);
                            },
                            {.settle = true});
}

}  // namespace

// Manual time counts only what the rounds report, so filling the rig with 10,000 entries stays out
// of the figure.
BENCHMARK_CAPTURE(toFirstPaint, home, Which::home)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(toFirstPaint, home_first_start, Which::homeFirstStart)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(toFirstPaint, onboarding, Which::onboarding)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
