#pragma once

#include <QObject>

namespace voxtell {

// Whether a compositing manager draws the desktop. Without one, the transparent pixels of a
// window show black, so the overlays cut their windows to what they draw. The platform's
// watch sets it and follows a compositor that starts or stops later; without a watch one is
// taken to run. Main thread.
class Compositing : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool running() const { return running_; }
    void setRunning(bool running) {
        if (running_ == running) return;
        running_ = running;
        Q_EMIT changed(running);
    }

Q_SIGNALS:
    void changed(bool running);

private:
    bool running_ = true;
};

}  // namespace voxtell
