/*
 * Feeds an X connection's events to one handler. The socket notifier and direct callers share the
 * dispatch loop, and without a display both the loop and the destructor do nothing.
 */
#include "platform/X11EventConnection.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>

namespace voxtell {

X11EventConnection::X11EventConnection(const QByteArray& displayName, QObject* parent) : QObject(parent) {
    display_ = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display_) return;
    auto* notifier = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11EventConnection::dispatchQueued);
}

X11EventConnection::~X11EventConnection() {
    if (display_) XCloseDisplay(display_);
}

void X11EventConnection::dispatchQueued() {
    // A handler may make requests that read more events; those are handled by this loop.
    if (!display_ || dispatching_) return;
    dispatching_ = true;
    // XPending counts events Xlib has already queued as well as those still on the socket.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (handler_) handler_(event);
    }
    dispatching_ = false;
}

}  // namespace voxtell
