#pragma once

#include <atomic>
#include <chrono>

namespace voxtell::test {

// A clock the test moves by hand; safe to read from any thread.
struct ManualClock {
    std::atomic<std::chrono::steady_clock::duration::rep> ticks{0};
    std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks.load()));
    }
    void advance(std::chrono::milliseconds d) { ticks += std::chrono::steady_clock::duration(d).count(); }
};

}  // namespace voxtell::test
