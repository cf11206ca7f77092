#pragma once

typedef struct _XDisplay Display;

namespace voxtell {

// Xlib's default error handler ends the process, and a window can close between two of our
// requests (the active window the window manager names, a window of its client list). While a
// trap on a connection lives, an error on that connection only makes its request fail; errors
// on other connections go to the handler that was set before ours. Traps nest and may live on
// several threads at once.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();  // waits for the answers to every request made under the trap
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the answers to the requests made so far under the trap and gives the error
    // code of the first one that failed (BadAccess, BadWindow, …), 0 while none has.
    int firstError();

private:
    friend struct X11ErrorTrapAccess;
    Display* display_;
    unsigned long firstSerial_;  // the first request made under the trap
    int error_ = 0;
};

}  // namespace voxtell
