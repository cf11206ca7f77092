#include "platform/X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace voxtell {

struct X11ErrorTrapAccess {
    static void record(X11ErrorTrap& trap, const XErrorEvent& e) {
        if (trap.error_ == 0 && e.serial >= trap.firstSerial_) trap.error_ = e.error_code;
    }
};

namespace {

std::mutex g_lock;
std::map<Display*, std::vector<X11ErrorTrap*>> g_trapped;  // connection → traps alive on it
XErrorHandler g_previous = nullptr;

int handle(Display* d, XErrorEvent* e) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard guard(g_lock);
        if (const auto it = g_trapped.find(d); it != g_trapped.end()) {
            // Each trap that was alive when the failed request was made learns of it.
            for (X11ErrorTrap* trap : it->second) X11ErrorTrapAccess::record(*trap, *e);
            return 0;
        }
        previous = g_previous;
    }
    return previous ? previous(d, e) : 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), firstSerial_(NextRequest(display)) {
    std::lock_guard guard(g_lock);
    g_trapped[display_].push_back(this);
    // Ours stays installed once set: taking it away again would undo, out of order, whatever
    // another trap on another thread relies on. Errors of other connections still pass on.
    const XErrorHandler before = XSetErrorHandler(handle);
    if (before != handle) g_previous = before;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);  // every error of our requests arrives while the trap holds
    std::lock_guard guard(g_lock);
    auto& traps = g_trapped[display_];
    traps.erase(std::find(traps.begin(), traps.end(), this));
    if (traps.empty()) g_trapped.erase(display_);
}

int X11ErrorTrap::firstError() {
    XSync(display_, False);
    std::lock_guard guard(g_lock);
    return error_;
}

}  // namespace voxtell
