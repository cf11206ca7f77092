#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QTest>

#include "support/TestSupport.h"

#include <optional>

namespace voxtell::test {

// Runs the event loop until `done()` holds; false when it still does not after `timeout_ms`
// (scaled by the machine's time factor). The bound is generous: it only decides how long a
// failing test takes to say so.
template <typename Condition>
bool waitUntil(Condition&& done, int timeout_ms = 10'000) {
    return QTest::qWaitFor(std::forward<Condition>(done), scaled(timeout_ms));
}

// Runs the event loop until the future has its result (at most `timeout_ms`).
template <typename T>
std::optional<T> await(QFuture<T> future, int timeout_ms = 10'000) {
    if (!waitUntil([&] { return future.isFinished(); }, timeout_ms)) return std::nullopt;
    if (future.resultCount() == 0) return std::nullopt;
    return future.result();
}

// The future's result, running the event loop meanwhile; throws (failing the test) when it
// has none within `timeout_ms`.
template <typename T>
T resultOf(QFuture<T> future, int timeout_ms = 10'000) {
    return await(std::move(future), timeout_ms).value();
}

// Runs the event loop until every call already queued to this thread has run: queued
// invocations and work scheduled with no delay (QTimer::singleShot(0, …) is a queued call too)
// run in the order they were queued. Tests of "nothing happens" give the code under test a
// zero delay and call this instead of sleeping.
inline bool runQueued(int timeout_ms = 10'000) {
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    return waitUntil([&] { return reached; }, timeout_ms);
}

}  // namespace voxtell::test
