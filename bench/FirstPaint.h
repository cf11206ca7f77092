#pragma once

// For the benches that time a view from its making to its first painted frame.
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>

namespace voxtell::bench {

// Notes the moment the widget it filters is first painted.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QElapsedTimer& clock) : clock_(clock) {}
    qint64 at_ns = -1;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && at_ns < 0) at_ns = clock_.nsecsElapsed();
        return false;
    }

private:
    QElapsedTimer& clock_;
};

}  // namespace voxtell::bench
