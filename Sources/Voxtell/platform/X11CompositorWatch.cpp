/*
 * Turns ownership of an X selection into the running flag of a Compositing object the caller
 * supplies. The constructor settles the flag at once under Wayland; otherwise it subscribes to
 * owner changes, then takes a first reading. Later events re-enter the same reading through the
 * connection's handler.
 */
#include "platform/X11CompositorWatch.h"

#include "core/DiagnosticsLog.h"
#include "core/DisplayPlatform.h"
#include "platform/X11EventConnection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace voxtell {

X11CompositorWatch::X11CompositorWatch(Compositing& state, const QByteArray& displayName, QObject* parent)
    : QObject(parent), state_(state) {
    // A Wayland compositor composites every window, XWayland's among them.
    if (waylandSession(QProcessEnvironment::systemEnvironment())) {
        state_.setRunning(true);
        return;
    }
    connection_ = new X11EventConnection(displayName, this);
    Display* d = connection_->display();
    if (!d) return;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(d));
    // False creates the atom if needed, so screen 0's _NET_WM_CM_S0 can be watched before any
    // manager has claimed it.
    selection_ = XInternAtom(d, name.constData(), False);
    int errorBase = 0;
    if (XFixesQueryExtension(d, &eventBase_, &errorBase)) {
        // Selected before the first read, so no change falls between them. The destroy and close
        // masks catch a manager that exits without releasing the selection.
        XFixesSelectSelectionInput(d, DefaultRootWindow(d), selection_,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        connection_->setHandler([this](XEvent& event) {
            if (event.type == eventBase_ + XFixesSelectionNotify) refresh();
        });
    } else {
        Paster::log(QStringLiteral("display: no XFixes; a compositing manager started later is not noticed"));
    }
    refresh();
}

X11CompositorWatch::~X11CompositorWatch() = default;

void X11CompositorWatch::refresh() {
    Display* d = connection_->display();
    const bool running = XGetSelectionOwner(d, selection_) != None;
    if (running != state_.running())
        Paster::log(running ? QStringLiteral("display: a compositing manager runs")
                            : QStringLiteral("display: no compositing manager; overlays are cut to their shapes"));
    // Stored before dispatching, which can call refresh again: an older answer stored afterwards
    // would overwrite the newer one.
    state_.setRunning(running);
    // The answer was read with whatever events came before it: those are handled now.
    connection_->dispatchQueued();
}

}  // namespace voxtell
