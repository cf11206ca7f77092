#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

namespace voxtell {

// Which of Qt's window-system plugins the program runs on. Global hotkeys, the hold key,
// synthetic keys and the placement of the recorder panel all need X11: under a Wayland
// session with XWayland the program runs on XWayland (xcb); without any X display it still
// starts, and says what does not work.
struct DisplayChoice {
    QByteArray platform;  // the value for QT_QPA_PLATFORM; empty leaves Qt's own choice
    QString warning;      // for the log and the terminal; empty when all works
};

DisplayChoice chooseDisplayPlatform(const QProcessEnvironment& env);

// Whether the program runs in a Wayland session, the one answer every part of it uses: the
// session says so (XDG_SESSION_TYPE=wayland) or a compositor's socket is named (WAYLAND_DISPLAY).
// Either is enough, as for Qt's own choice of its Wayland plugin: a compositor started from a
// console leaves the type "tty", and a program started with WAYLAND_DISPLAY removed, to keep its
// toolkit on X11, still lives among Wayland windows that only the desktop's portal reaches.
bool waylandSession(const QProcessEnvironment& env);

}  // namespace voxtell
