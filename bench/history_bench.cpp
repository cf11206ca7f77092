// The history, notes, dictionary and snippets pages over 10,000 history entries of about 300
// Cyrillic characters: the page switch's call to the first paint of each, a keystroke of a
// six-letter history query to the list's repaint, and a keystroke in a dictionary of 500 rules
// to its file written. Run on one core under Xvfb (or offscreen):
//   scripts/env.sh run Tests/support/with-services.sh x11 -- taskset -c 0 build/bench/voxtell_history_bench
#include "pages/DictionaryPage.h"
#include "pages/HistoryPage.h"
#include "pages/NotesPage.h"
#include "pages/PageSwitch.h"
#include "pages/SettingsRig.h"
#include "FirstPaintRounds.h"
#include "PageStandIns.h"
#include "support/DesktopFakes.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"
#include "ui/WindowRouter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace voxtell;

namespace {

// Types one character as a key press and release.
void type(QWidget* widget, QChar c) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
}

// About 300 characters of Russian words, different for each entry; one in fifty is a note.
QList<Transcript> history(int count) {
    static const QStringList words{"созвон", "отчёт",   "команда", "проект",  "четверг", "вопрос",   "клиент",
                                   "задача", "сегодня", "письмо",  "встреча", "решение", "продажи",  "договор",
                                   "неделя", "бюджет",  "запуск",  "ошибка",  "каждый",  "исправить"};
    QRandomGenerator random(7);
    QList<Transcript> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        Transcript t;
        while (t.text.size() < 300) t.text += words[random.bounded(int(words.size()))] + u' ';
        t.duration = 20;
        t.source = i % 50 == 0 ? Transcript::Source::note : Transcript::Source::dictation;
        t.date = QDateTime::currentDateTimeUtc().addSecs(-60 * i);
        list << t;
    }
    return list;
}

struct Bench {
    Bench() : rig(language.prefs, language.localizer), router(language.prefs) {
        rig.library.setHistory(history(10000));
        QList<Replacement> rules;
        for (int i = 0; i < 500; ++i)
            rules << Replacement{QUuid::createUuid(), QStringLiteral("правило %1").arg(i),
                                 QStringLiteral("Rule %1").arg(i)};
        rig.library.setReplacements(rules);
        QList<Snippet> snippets;
        for (int i = 0; i < 50; ++i)
            snippets << Snippet{QUuid::createUuid(), QStringLiteral("шаблон %1").arg(i),
                                QStringLiteral("Текст %1").arg(i)};
        rig.library.setSnippets(snippets);
        rig.library.flush();
    }
    pages::PageContext context() {
        return {.prefs = language.prefs,
                .router = router,
                .clipboard = &clipboard,
                .settings = &rig.services,
                .notes = &recorder};
    }
    // Waits for `painted` (at most 5 s) while the event loop runs.
    static void waitFor(const test::FirstPaint& painted, const QElapsedTimer& clock) {
        while (painted.at_ns < 0 && clock.elapsed() < 5000) QCoreApplication::processEvents();
    }

    test::InterfaceLanguage language{QStringLiteral("ru")};
    test::SettingsRig rig;
    test::FakeClipboard clipboard;
    bench::IdleRecorder recorder;
    ui::WindowRouter router;
    bench::PaintWindow window;
};

Bench& bench() {
    static Bench b;
    return b;
}

// From the page switch's call to the first paint of what shows the list (the cards, or
// the page itself where its list is part of the page).
void pageToFirstPaint(benchmark::State& state, SidebarSection section) {
    Bench& b = bench();
    bench::firstPaintRounds(state, b.window, [&] { return pages::makePage(section, b.context()); },
                            {.settle = true, .watched = [](QWidget* page) -> QWidget* {
                                 if (auto* history = qobject_cast<pages::HistoryPage*>(page))
                                     return history->list()->viewport();
                                 return page;
                             }});
}

// Each keystroke of "каждый" in the search field to the repaint of the filtered list.
void historyKeystroke(benchmark::State& state) {
    Bench& b = bench();
    auto* page = qobject_cast<pages::HistoryPage*>(pages::makePage(SidebarSection::history, b.context()));
    b.window.layout->addWidget(page);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QElapsedTimer clock;
    test::FirstPaint painted(clock);
    page->list()->viewport()->installEventFilter(&painted);
    page->placeholder()->installEventFilter(&painted);
    const QString query = QStringLiteral("каждый");
    std::vector<double> ms;
    for (auto _ : state) {
        for (const QChar c : query) {
            painted.arm();
            clock.start();
            type(page->searchField(), c);
            Bench::waitFor(painted, clock);
            ms.push_back(double(painted.at_ns) / 1e6);
        }
        state.counters["last_rows"] = page->filter().rowCount();
        page->searchField()->clear();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }
    bench::reportMedianAndMax(state, ms);
    delete page;
}

// A keystroke in a rule's field of a 500-rule dictionary, to dictionary.json written.
void dictionaryKeystroke(benchmark::State& state) {
    Bench& b = bench();
    auto* page = qobject_cast<pages::DictionaryPage*>(pages::makePage(SidebarSection::dictionary, b.context()));
    b.window.layout->addWidget(page);
    // Its rows are made over a few turns of the event loop.
    while (page->rowCount() < b.rig.library.replacements().size()) QCoreApplication::processEvents();
    QLineEdit* field = page->row(b.rig.library.replacements()[250].id)->to();
    field->setFocus();
    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        type(field, QChar(u'а' + n++ % 30));
        b.rig.library.flush();
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    bench::reportMedianAndMax(state, ms);
    delete page;
}

}  // namespace

BENCHMARK_CAPTURE(pageToFirstPaint, history, SidebarSection::history)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(historyKeystroke)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, notes, SidebarSection::notes)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, dictionary, SidebarSection::dictionary)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(dictionaryKeystroke)->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pageToFirstPaint, snippets, SidebarSection::snippets)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
