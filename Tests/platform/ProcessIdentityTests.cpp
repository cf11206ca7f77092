// What a process tells of its application without a window to ask (a Wayland window's).
#include "platform/ProcessIdentity.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

// Checks how an application's id is derived, first from cgroup text alone, then from a live
// process. In the table, app-gnome-org.gnome.TextEditor-4821.scope loses its prefix, launcher and
// number, a .service unit is cut at the @, and the escape \x2d becomes a hyphen, giving
// firefox-esr. A unit without the app- prefix gives an empty id.
TEST(ProcessIdentity, TheDesktopsUnitNamesTheApplication) {
    const struct {
        const char* cgroup;
        const char* id;
    } rows[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.TextEditor-4821.scope\n",
         "org.gnome.TextEditor"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.konsole@3b5c4e.service\n",
         "org.kde.konsole"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-kde-org.kde.konsole-1234.scope\n",
         "org.kde.konsole"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.mozilla.firefox-77.scope\n",
         "org.mozilla.firefox"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox\\x2desr-999.scope\n",
         "firefox-esr"},
        // Not started by the desktop as an application: a session or a service of its own.
        {"0::/user.slice/user-1000.slice/session-2.scope\n", ""},
        {"0::/user.slice/user-1000.slice/user@1000.service/session.slice/org.gnome.Shell@wayland.service\n", ""},
        {"", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ProcessIdentity::unitApplicationId(QString::fromUtf8(r.cgroup)), QString::fromUtf8(r.id)) << r.cgroup;
}

TEST(ProcessIdentity, AProcessWithoutADesktopFileIsKnownByItsToolkitOrProgramName) {
    // The test's own process is sure to exist and has a known program name.
    const qint32 self = qint32(QCoreApplication::applicationPid());
    // A name passed in wins over the program name.
    EXPECT_EQ(AppIdentity::bundleID(ProcessIdentity::facts(self, QStringLiteral("gnome-text-editor"))),
              "gnome-text-editor");
    // This is the test program's own name, so renaming the executable means changing it here.
    EXPECT_EQ(AppIdentity::bundleID(ProcessIdentity::facts(self)), "platform_identity_tests");
    // Process id 0 must give an empty id, not the caller's.
    EXPECT_TRUE(AppIdentity::bundleID(ProcessIdentity::facts(0)).isEmpty());
}

}  // namespace
