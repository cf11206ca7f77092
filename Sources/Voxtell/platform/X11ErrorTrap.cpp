#include "platform/X11ErrorTrap.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace voxtell {
namespace {

std::mutex g_lock;
std::map<Display*, int> g_trapped;  // connection → traps alive on it
XErrorHandler g_previous = nullptr;

int handle(Display* d, XErrorEvent* e) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard guard(g_lock);
        if (g_trapped.contains(d)) return 0;
        previous = g_previous;
    }
    return previous ? previous(d, e) : 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
    std::lock_guard guard(g_lock);
    ++g_trapped[display_];
    // Ours stays installed once set: taking it away again would undo, out of order, whatever
    // another trap on another thread relies on. Errors of other connections still pass on.
    const XErrorHandler before = XSetErrorHandler(handle);
    if (before != handle) g_previous = before;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);  // every error of our requests arrives while the trap holds
    std::lock_guard guard(g_lock);
    if (--g_trapped[display_] == 0) g_trapped.erase(display_);
}

}  // namespace voxtell
