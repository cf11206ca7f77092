#pragma once

#include <algorithm>
#include <thread>

#include <sched.h>

namespace voxtell {

// The processors this process may run on: its affinity, which taskset, a cgroup's cpuset or a
// container narrows, not every processor of the machine. At least 1.
inline int usableProcessors() {
    cpu_set_t usable;
    const int count = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable)
                                                                        : int(std::thread::hardware_concurrency());
    return std::max(1, count);
}

}  // namespace voxtell
