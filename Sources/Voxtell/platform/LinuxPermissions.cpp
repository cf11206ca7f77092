#include "platform/LinuxPermissions.h"

#include "platform/AtspiAccessibility.h"
#include "platform/X11Desktop.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace voxtell {

bool LinuxPermissions::eventPostingAllowed() { return desktop_.xtestAvailable(); }

bool LinuxPermissions::accessibilityTrusted() { return AtspiAccessibility::busEnabled(); }

namespace Paster {

void openAccessibilitySettings() {
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower().split(QLatin1Char(':'));
    struct Candidate {
        const char* desktop;
        const char* program;
        QStringList args;
    };
    const QList<Candidate> candidates = {
        {"gnome", "gnome-control-center", {QStringLiteral("universal-access")}},
        {"kde", "systemsettings", {QStringLiteral("kcm_access")}},
        {"xfce", "xfce4-accessibility-settings", {}},
        {"x-cinnamon", "cinnamon-settings", {QStringLiteral("universal-access")}},
        {"mate", "mate-at-properties", {}},
    };
    for (const Candidate& c : candidates) {
        if (!desktops.contains(QLatin1String(c.desktop))) continue;
        const QString program = QStandardPaths::findExecutable(QLatin1String(c.program));
        if (!program.isEmpty() && QProcess::startDetached(program, c.args)) return;
    }
}

}  // namespace Paster
}  // namespace voxtell
