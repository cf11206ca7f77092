#include "platform/X11Extensions.h"

#include "core/DiagnosticsLog.h"

#include <QString>

#include <dlfcn.h>

namespace voxtell::x11ext {
namespace {

// An X extension's client library, loaded for the process; null, logged, when it cannot be.
void* openExtensionLibrary(const char* library) {
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        Paster::log(QStringLiteral("x11: %1 not loaded: %2")
                        .arg(QLatin1String(library), QString::fromLocal8Bit(dlerror())));
    return handle;
}

// Sets `call` to the function `name` of the library; false, logged, when it has none.
template <typename Function>
bool findExtensionCall(void* handle, const char* name, Function*& call) {
    call = reinterpret_cast<Function*>(dlsym(handle, name));
    if (!call) Paster::log(QStringLiteral("x11: no %1 in its library").arg(QLatin1String(name)));
    return call != nullptr;
}

}  // namespace

const XTestCalls* xtest() {
    static XTestCalls calls{};
    static const bool loaded = [] {
        void* library = openExtensionLibrary("libXtst.so.6");
        return library && findExtensionCall(library, "XTestFakeKeyEvent", calls.fakeKeyEvent);
    }();
    return loaded ? &calls : nullptr;
}

const XInputCalls* xinput() {
    static XInputCalls calls{};
    static const bool loaded = [] {
        void* library = openExtensionLibrary("libXi.so.6");
        return library && findExtensionCall(library, "XIQueryVersion", calls.queryVersion) &&
               findExtensionCall(library, "XIQueryDevice", calls.queryDevice) &&
               findExtensionCall(library, "XIFreeDeviceInfo", calls.freeDeviceInfo) &&
               findExtensionCall(library, "XISelectEvents", calls.selectEvents);
    }();
    return loaded ? &calls : nullptr;
}

}  // namespace voxtell::x11ext
