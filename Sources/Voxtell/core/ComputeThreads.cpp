#include "core/ComputeThreads.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <dlfcn.h>

namespace voxtell::ComputeThreads {

bool release() {
    using Pause = int (*)(int kind, int device);
    using Device = int (*)();
    static std::atomic<Pause> pauseResource{nullptr};
    static std::atomic<Device> initialDevice{nullptr};
    if (!pauseResource.load()) {
        // Looked up in the runtime the engines module brought in, which this library does not
        // link; the handle stays open, as the module keeps the runtime loaded anyway.
        void* runtime = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
        if (!runtime) return false;
        const auto device = reinterpret_cast<Device>(dlsym(runtime, "omp_get_initial_device"));
        const auto pause = reinterpret_cast<Pause>(dlsym(runtime, "omp_pause_resource"));
        if (!device || !pause) {
            dlclose(runtime);
            return false;
        }
        initialDevice.store(device);
        pauseResource.store(pause);
    }
    constexpr int soft = 1;  // omp_pause_soft: the threads end, the settings stay
    return pauseResource.load()(soft, initialDevice.load()()) == 0;
}

namespace {

std::mutex& keepersLock() {
    static std::mutex lock;
    return lock;
}

std::vector<Keeper*>& keepers() {
    static std::vector<Keeper*> all;
    return all;
}

}  // namespace

Keeper::Keeper(std::function<void()> ask) : ask_(std::move(ask)) {
    std::lock_guard guard(keepersLock());
    keepers().push_back(this);
}

Keeper::~Keeper() {
    std::lock_guard guard(keepersLock());
    std::erase(keepers(), this);
}

void askKeepersToRelease() {
    std::lock_guard guard(keepersLock());
    for (Keeper* keeper : keepers()) keeper->ask_();
}

}  // namespace voxtell::ComputeThreads
