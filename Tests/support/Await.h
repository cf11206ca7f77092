#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QTest>

#include "support/TestSupport.h"

#include <optional>

namespace voxtell::test {

// Runs the event loop until `done()` holds; false when it still does not after `timeout`
// (scaled by the machine's time factor, here and nowhere before). The bound is generous: it only decides how long a
// failing test takes to say so.
template <typename Condition>
bool waitUntil(Condition&& done, Bound timeout = 10'000) {
    return QTest::qWaitFor(std::forward<Condition>(done), timeout.ms());
}

// Runs the event loop until the future has its result (at most `timeout`).
template <typename T>
std::optional<T> await(QFuture<T> future, Bound timeout = 10'000) {
    if (!waitUntil([&] { return future.isFinished(); }, timeout)) return std::nullopt;
    if (future.resultCount() == 0) return std::nullopt;
    return future.result();
}

// The future's result, running the event loop meanwhile; throws (failing the test) when it
// has none within `timeout`.
template <typename T>
T resultOf(QFuture<T> future, Bound timeout = 10'000) {
    return await(std::move(future), timeout).value();
}

// Runs the event loop until every call already queued to this thread has run: queued
// invocations and work scheduled with no delay (QTimer::singleShot(0, …) is a queued call too)
// run in the order they were queued. Tests of "nothing happens" give the code under test a
// zero delay and call this instead of sleeping.
inline bool runQueued(Bound timeout = 10'000) {
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    return waitUntil([&] { return reached; }, timeout);
}

}  // namespace voxtell::test
