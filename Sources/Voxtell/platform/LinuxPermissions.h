#pragma once

#include "core/TextInsertion.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>

namespace voxtell {

class X11Desktop;

// Event posting: the X server offers XTest (true on X11 and XWayland, false on a native
// Wayland session without XWayland). Accessibility: the session's accessibility bus answers
// and accessibility is switched on in it.
class LinuxPermissions final : public InputPermissions {
public:
    explicit LinuxPermissions(X11Desktop& desktop) : desktop_(desktop) {}
    bool eventPostingAllowed() override;
    bool accessibilityTrusted() override;

private:
    X11Desktop& desktop_;
};

// A settings program to start: its path and arguments.
struct SettingsProgram {
    QString program;
    QStringList arguments;
    bool operator==(const SettingsProgram&) const = default;
};

namespace Paster {
// The desktop's accessibility settings (GNOME, KDE Plasma, Xfce, Cinnamon, MATE), by
// XDG_CURRENT_DESKTOP and what is installed; none on other desktops.
std::optional<SettingsProgram> accessibilitySettingsProgram();
// Starts it with its fixed argument list; false when there is none or it did not start.
bool openAccessibilitySettings();
}  // namespace Paster

namespace SoundSettings {
// The desktop's sound settings, else a mixer that shows the sources (pavucontrol,
// pwvucontrol); none when nothing of the kind is installed.
std::optional<SettingsProgram> program();
// Starts it; false when there is none or it did not start.
bool open();
}  // namespace SoundSettings

namespace AccessibilitySwitch {
// Switches the session's accessibility on as the desktops' own switch does: the property
// `IsEnabled` of org.a11y.Status on the session bus's org.a11y.Bus. Returns at once; the
// future (finished on the calling thread, which needs an event loop) tells whether the bus
// took the change. Programs read the switch when they start.
QFuture<bool> turnOn();
}  // namespace AccessibilitySwitch

}  // namespace voxtell
