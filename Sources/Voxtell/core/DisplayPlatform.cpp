#include "core/DisplayPlatform.h"

namespace voxtell {
namespace {

// In a Wayland session the desktop's own shortcuts still start and stop a dictation over every
// window; the text then waits on the clipboard.
QString missingX11(const QString& why, bool wayland) {
    return why + (wayland ? QStringLiteral(": the hold key, pasting and typing into other applications and placing the "
                                           "recorder panel do not work; hotkeys come from the desktop's shortcuts.")
                          : QStringLiteral(": global hotkeys, the hold key, pasting and typing into other applications "
                                           "and placing the recorder panel do not work.")) +
           QStringLiteral(" Start the program in an X11 session, or in a Wayland session with XWayland (DISPLAY set).");
}

}  // namespace

bool waylandSession(const QProcessEnvironment& env) {
    return env.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland") ||
           !env.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

DisplayChoice chooseDisplayPlatform(const QProcessEnvironment& env) {
    const bool x11 = !env.value(QStringLiteral("DISPLAY")).isEmpty();
    const bool wayland = waylandSession(env);
    const QString asked = env.value(QStringLiteral("QT_QPA_PLATFORM"));
    // The user's own choice stands; the screenless plugins need no warning.
    if (!asked.isEmpty()) {
        if (asked.startsWith(QLatin1String("wayland")))
            return {{}, missingX11(QStringLiteral("QT_QPA_PLATFORM asks for Wayland"), wayland)};
        return {};
    }
    if (wayland && x11) return {QByteArrayLiteral("xcb"), {}};
    if (wayland) return {{}, missingX11(QStringLiteral("No X display (Wayland without XWayland)"), true)};
    if (!x11) return {{}, missingX11(QStringLiteral("No X display"), false)};
    return {};
}

}  // namespace voxtell
