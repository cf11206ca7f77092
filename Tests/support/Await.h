#pragma once

#include <QFuture>
#include <QTest>

#include <optional>

namespace voxtell::test {

// Runs the event loop until the future has its result (at most `timeout_ms`).
template <typename T>
std::optional<T> await(QFuture<T> future, int timeout_ms = 10'000) {
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, timeout_ms)) return std::nullopt;
    if (future.resultCount() == 0) return std::nullopt;
    return future.result();
}

// The future's result, running the event loop meanwhile; throws (failing the test) when it
// has none within `timeout_ms`.
template <typename T>
T resultOf(QFuture<T> future, int timeout_ms = 10'000) {
    return await(std::move(future), timeout_ms).value();
}

}  // namespace voxtell::test
