#pragma once

#include "core/Compositing.h"

#include <QByteArray>
#include <QObject>

namespace voxtell {

class X11EventConnection;

// Follows the compositing manager of the display's default screen into `state`: the owner of
// the selection `_NET_WM_CM_S<screen>`, read at once and again at every change of its owner
// (XFixes selection events), on an X connection of its own whose events the thread that made
// it handles. Under a Wayland session every window is composited, whatever XWayland's
// selection says; without an X display `state` is left as it is.
class X11CompositorWatch : public QObject {
public:
    explicit X11CompositorWatch(Compositing& state, const QByteArray& displayName = {}, QObject* parent = nullptr);
    ~X11CompositorWatch() override;

private:
    void refresh();

    Compositing& state_;
    X11EventConnection* connection_ = nullptr;
    unsigned long selection_ = 0;  // the screen's _NET_WM_CM_S<n> atom
    int eventBase_ = 0;
};

}  // namespace voxtell
