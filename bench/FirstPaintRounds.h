#pragma once

// For the benches that time a view from its making to its first painted frame, round by round.
#include "support/FirstPaint.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSize>
#include <QVBoxLayout>
#include <QWidget>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace voxtell::bench {

// A shown window (780×900 unless told otherwise) whose column the rounds lay their views into;
// `beforeShow` may set it up first (a theme, say).
class PaintWindow {
public:
    explicit PaintWindow(QSize size = {780, 900}, const std::function<void(QWidget&)>& beforeShow = {})
        : layout(new QVBoxLayout(&window)) {
        layout->setContentsMargins(0, 0, 0, 0);
        window.resize(size);
        if (beforeShow) beforeShow(window);
        window.show();
        QCoreApplication::processEvents();
    }
    QWidget window;
    QVBoxLayout* layout;
};

// The median and the worst of `ms` as the counters median_ms and max_ms.
inline void reportMedianAndMax(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}

struct PaintRounds {
    bool reportBuilt = false;  // also built_ms: the median of the calls to `make` alone
    bool settle = false;       // runs the events a deleted view left before the next round
    // The widget whose first paint counts (the view itself when not given).
    std::function<QWidget*(QWidget* view)> watched;
};

// Each round calls `make` and times it from that call to the first paint of the view it
// returns, laid into the window's column (or shown itself when it is a window of its own),
// then deletes the view; waits 5 s at most for the paint.
inline void firstPaintRounds(benchmark::State& state, PaintWindow& window, const std::function<QWidget*()>& make,
                             const PaintRounds& rounds = {}) {
    std::vector<double> ms, built;
    for (auto _ : state) {
        QElapsedTimer clock;
        test::FirstPaint painted(clock);
        clock.start();
        QWidget* view = make();
        built.push_back(double(clock.nsecsElapsed()) / 1e6);
        (rounds.watched ? rounds.watched(view) : view)->installEventFilter(&painted);
        if (view->isWindow())
            view->show();
        else
            window.layout->addWidget(view);
        while (painted.at_ns < 0 && clock.elapsed() < 5000) QCoreApplication::processEvents();
        state.SetIterationTime(double(painted.at_ns) / 1e9);
        ms.push_back(double(painted.at_ns) / 1e6);
        delete view;
        if (rounds.settle) QCoreApplication::processEvents();
    }
    reportMedianAndMax(state, ms);
    if (!rounds.reportBuilt) return;
    std::sort(built.begin(), built.end());
    state.counters["built_ms"] = built[built.size() / 2];
}

}  // namespace voxtell::bench
