#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace voxtell::x11ext {

// The client libraries of XTest and XInput 2, loaded when first used rather than with the
// program: a start that posts no key and watches no hold key maps neither (nor libXext, which
// they bring). Whether the X server offers the extension is asked through Xlib itself
// (XQueryExtension), which needs neither. Any thread; null when the library cannot be loaded
// (the log says why, once).
struct XTestCalls {
    int (*fakeKeyEvent)(Display* display, unsigned int keycode, Bool down, unsigned long delay);
};
const XTestCalls* xtest();

struct XInputCalls {
    Status (*queryVersion)(Display* display, int* major, int* minor);
    XIDeviceInfo* (*queryDevice)(Display* display, int device, int* count);
    void (*freeDeviceInfo)(XIDeviceInfo* info);
    Status (*selectEvents)(Display* display, Window window, XIEventMask* masks, int count);
};
const XInputCalls* xinput();

}  // namespace voxtell::x11ext
