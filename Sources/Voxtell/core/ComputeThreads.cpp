#include "core/ComputeThreads.h"

#include <QByteArrayView>
#include <QtGlobal>

#include <atomic>

#include <dlfcn.h>

namespace voxtell::ComputeThreads {

bool limitSpinning() {
    if (qEnvironmentVariableIsSet("OMP_WAIT_POLICY") || qEnvironmentVariableIsSet("GOMP_SPINCOUNT")) return false;
    qputenv("OMP_WAIT_POLICY", "ACTIVE");
    qputenv("GOMP_SPINCOUNT", kSpinRounds);
    return true;
}

bool runtimeLoaded() {
    void* runtime = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (runtime) dlclose(runtime);
    return runtime != nullptr;
}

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

}  // namespace voxtell::ComputeThreads
