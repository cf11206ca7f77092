#pragma once

// Notes the moment a widget is first painted, on the clock it is given: installed as the
// widget's event filter by the benches and tests that time a page to its first paint.
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>

namespace voxtell::test {

class FirstPaint : public QObject {
public:
    explicit FirstPaint(QElapsedTimer& clock) : clock_(clock) {}
    qint64 at_ns = -1;
    // Notes the next paint instead.
    void arm() { at_ns = -1; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && at_ns < 0) at_ns = clock_.nsecsElapsed();
        return false;
    }

private:
    QElapsedTimer& clock_;
};

}  // namespace voxtell::test
