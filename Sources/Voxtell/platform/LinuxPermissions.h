#pragma once

#include "core/TextInsertion.h"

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

namespace Paster {
// Opens the desktop's accessibility settings (GNOME, KDE Plasma, Xfce, Cinnamon, MATE);
// nothing on others. The program is started with a fixed argument list.
void openAccessibilitySettings();
}  // namespace Paster

}  // namespace voxtell
