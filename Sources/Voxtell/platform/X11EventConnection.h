#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace voxtell {

// A connection to the X server of its own whose events are handled on the thread that made
// it, from its event loop: each event the server sends goes to `handler`, in order.
class X11EventConnection : public QObject {
    Q_OBJECT
public:
    // Opens the display named by DISPLAY (or `displayName`); `display()` is null without one.
    explicit X11EventConnection(const QByteArray& displayName, QObject* parent = nullptr);
    ~X11EventConnection() override;

    Display* display() const { return display_; }
    void setHandler(std::function<void(XEvent&)> handler) { handler_ = std::move(handler); }
    // Handles the events already read. Xlib reads events into its queue while it waits for an
    // answer, where the socket no longer shows them: call this after such a wait.
    void dispatchQueued();

private:
    Display* display_ = nullptr;
    std::function<void(XEvent&)> handler_;
    bool dispatching_ = false;
};

}  // namespace voxtell
