// Figures for the screen-text readers: keywords of 50 KB of visible text, and the walk of a
// 3,000-element window through the in-memory accessibility tree.
#include "../Tests/support/FakeAccessibility.h"
#include "core/Accessibility.h"

#include <benchmark/benchmark.h>

using namespace voxtell;

namespace {

QString visibleText50k() {
    const QStringList words = {
        QStringLiteral("Kubernetes"), QStringLiteral("деплой"),    QStringLiteral("API"),
        QStringLiteral("Москва"),     QStringLiteral("the"),       QStringLiteral("node_modules"),
        QStringLiteral("v2.1.3"),     QStringLiteral("сервис"),    QStringLiteral("GitHub"),
        QStringLiteral("файл"),       QStringLiteral("Настройки"), QStringLiteral("x2")};
    QString text;
    // The size counts UTF-16 units, so the loop stops at 51,200 of them or just past, which is
    // about 100 KB in memory.
    for (int i = 0; text.size() < 50 * 1024; ++i) {
        text += words[i % words.size()];
        text += (i % 9 == 8) ? QLatin1Char('\n') : QLatin1Char(' ');
        // Numbered terms mix varied words into the twelve that repeat; the number wraps at 400, so
        // i = 408 adds "Term8".
        if (i % 17 == 0) text += QStringLiteral("Term%1 ").arg(i % 400);
    }
    return text;
}

void BM_Keywords50KB(benchmark::State& state) {
    const QString text = visibleText50k();
    for (auto _ : state) benchmark::DoNotOptimize(ScreenContext::keywords(text, 40));
    // The counter wants the total over the whole run, and each QChar takes two bytes, hence the
    // iterations and the factor of 2.
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_Keywords50KB)->Unit(benchmark::kMillisecond);

void BM_VisibleText3000Nodes(benchmark::State& state) {
    // The tree is built once before the loop, so only the walk over it is timed.
    const auto window = test::makeTree(3000, 8);
    for (auto _ : state) benchmark::DoNotOptimize(ScreenContext::visibleText(window, 10.0, 1'000'000));
}
BENCHMARK(BM_VisibleText3000Nodes)->Unit(benchmark::kMillisecond);

}  // namespace
