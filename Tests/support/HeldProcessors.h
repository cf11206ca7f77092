#pragma once

#include <cstddef>
#include <vector>

#include <sched.h>

namespace voxtell::test {

// Holds the calling thread to the first `n` of the processors it may use, and gives the
// original set back when it goes. `held()` is false when that many are not there.
class HeldProcessors {
public:
    explicit HeldProcessors(size_t n) {
        if (sched_getaffinity(0, sizeof original_, &original_) != 0) return;
        cpu_set_t set;
        CPU_ZERO(&set);
        size_t taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu)
            if (CPU_ISSET(cpu, &original_)) {
                CPU_SET(cpu, &set);
                ++taken;
            }
        held_ = taken == n && sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~HeldProcessors() {
        if (held_) sched_setaffinity(0, sizeof original_, &original_);
    }
    HeldProcessors(const HeldProcessors&) = delete;
    HeldProcessors& operator=(const HeldProcessors&) = delete;
    bool held() const { return held_; }
    // How many processors the thread may use without a hold.
    static size_t available() {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof set, &set) == 0 ? size_t(CPU_COUNT(&set)) : 0;
    }

private:
    cpu_set_t original_{};
    bool held_ = false;
};

}  // namespace voxtell::test
