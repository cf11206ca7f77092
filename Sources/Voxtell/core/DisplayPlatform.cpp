#include "core/DisplayPlatform.h"

namespace voxtell {
namespace {

QString missingX11(const QString& why) {
    return why + QStringLiteral(
                     ": global hotkeys, the hold key, pasting and typing into other applications and "
                     "placing the recorder panel do not work. Start the program in an X11 session, or "
                     "in a Wayland session with XWayland (DISPLAY set).");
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
            return {{}, missingX11(QStringLiteral("QT_QPA_PLATFORM asks for Wayland"))};
        return {};
    }
    if (wayland && x11) return {QByteArrayLiteral("xcb"), {}};
    if (wayland) return {{}, missingX11(QStringLiteral("No X display (Wayland without XWayland)"))};
    if (!x11) return {{}, missingX11(QStringLiteral("No X display"))};
    return {};
}

}  // namespace voxtell
