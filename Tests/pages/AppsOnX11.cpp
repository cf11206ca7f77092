// The add menus on a private X server with a window manager: one program whose window has
// only WM_CLASS and one whose window announces its desktop entry both appear in the menu with
// their entries' names; a rule for each, added from the running list or from the installed
// list, gives its mode to the dictation controller for that window.
#include "AppsRig.h"
#include "dictation/ControllerRig.h"
#include "pages/ModesPage.h"
#include "platform/LinuxDesktop.h"
#include "platform/TargetWindow.h"
#include "platform/X11Desktop.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <gtest/gtest.h>

#include <unistd.h>

#include <X11/Xlib.h>

using namespace voxtell;
using namespace voxtell::pages;
using test::waitFor;

namespace {

QAction* actionNamed(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

TEST(AppsOnX11, BothKindsOfWindowAreOfferedAndTheirRulesGiveTheirModes) {
    const QString applications = DesktopEntries::folders().first();
    QDir().mkpath(applications);
    // One entry names its window's class; the other's window announces the entry.
    test::writeFile(applications + "/org.example.VxOne.desktop",
                    "[Desktop Entry]\nType=Application\nName=Vx One\nName[ru]=Вх Один\nExec=vxone\n"
                    "Icon=no-such-icon-anywhere\nStartupWMClass=Vxone\n");
    test::writeFile(applications + "/org.example.VxTwo.desktop",
                    "[Desktop Entry]\nType=Application\nName=Vx Two\nName[ru]=Вх Два\nExec=vxtwo\n");
    TargetWindowProcess one({"--class", "Vxone"});
    TargetWindowProcess two({"--class", "Vxtwo", "--announce", "org.example.VxTwo"});
    ASSERT_NE(one.window, 0u);
    ASSERT_NE(two.window, 0u);
    // Qt announces its program's file name as the desktop entry when none is set: the first
    // window is made to announce nothing, as many programs' windows do.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    for (const char* property : {"_KDE_NET_WM_DESKTOP_FILE", "_GTK_APPLICATION_ID"})
        XDeleteProperty(display, one.window, XInternAtom(display, property, False));
    XSync(display, False);
    XCloseDisplay(display);

    test::ControllerRig rig;
    X11Desktop x11;
    ASSERT_TRUE(waitFor([&] { return !x11.bundleIDForPid(two.pid).isEmpty(); }));
    EXPECT_EQ(x11.bundleIDForPid(one.pid), "Vxone");
    EXPECT_EQ(x11.bundleIDForPid(two.pid), "org.example.VxTwo");
    LinuxAppCatalog catalog(
        x11, [] { return QStringLiteral("ru"); }, DesktopEntries::folders(), ::getpid());
    rig.fx.library->setEntryClasses([&catalog](const AppRule& rule) {
        const std::optional<AppEntry> entry = catalog.entryOf(rule);
        return entry ? entry->windowClasses : QStringList();
    });
    test::StatusAIModule module;
    QString wanted;  // what the chooser is typed
    AppsServices services{.library = *rig.fx.library,
                          .catalog = catalog,
                          .module = module,
                          .choose = [&wanted](settings::AppRulesModel& model) -> std::optional<AppEntry> {
                              AppChooser chooser(model);
                              if (!waitFor([&] { return chooser.list()->count() > 0; })) return std::nullopt;
                              chooser.search()->setText(wanted);
                              return chooser.list()->count() == 1 ? chooser.chosen() : std::nullopt;
                          }};

    struct Round {
        const char* name;
        bool oneFromChooser;  // the other comes from the running list
    };
    for (const Round& round :
         {Round{"class window from the running list", false}, Round{"class window from the installed list", true}}) {
        SCOPED_TRACE(round.name);
        rig.fx.library->setAppRules({});
        ModesPage page(rig.fx.prefs, services);
        page.resize(780, 1400);
        page.show();
        bool shown = false;
        QObject::connect(page.addButton(), &AddAppButton::menuShown, [&] { shown = true; });
        page.addButton()->press();
        ASSERT_TRUE(waitFor([&] { return shown; }));
        QMenu* menu = page.addButton()->menu();
        // Both windows, named by their entries; this program's own windows are not offered.
        ASSERT_TRUE(actionNamed(menu, "Вх Один"));
        ASSERT_TRUE(actionNamed(menu, "Вх Два"));
        EXPECT_EQ(actionNamed(menu, "Вх Один")->data().toString(), "Vxone");
        for (QAction* a : menu->actions())
            EXPECT_FALSE(a->text().contains("apps_x11_tests")) << a->text().toStdString();

        const auto addFromChooser = [&](const QString& typed) {
            wanted = typed;
            const qsizetype before = rig.fx.library->appRules().size();
            actionNamed(menu, "Выбрать из установленных…")->trigger();
            ASSERT_TRUE(waitFor([&] { return rig.fx.library->appRules().size() == before + 1; }));
        };
        if (round.oneFromChooser) {
            addFromChooser("один");
            actionNamed(menu, "Вх Два")->trigger();
        } else {
            actionNamed(menu, "Вх Один")->trigger();
            addFromChooser("два");
        }
        menu->hide();
        ASSERT_EQ(rig.fx.library->appRules().size(), 2);
        const AppRule& first = rig.fx.library->appRules()[0];
        EXPECT_EQ(first.bundleID, round.oneFromChooser ? "org.example.VxOne" : "Vxone");
        EXPECT_EQ(first.path, applications + "/org.example.VxOne.desktop");

        // Modes picked on the rows: "Письмо" for one, "Список задач" for two.
        auto* rowOne = static_cast<AppModeRow*>(page.ruleRows()->row(rig.fx.library->appRules()[0].id));
        auto* rowTwo = static_cast<AppModeRow*>(page.ruleRows()->row(rig.fx.library->appRules()[1].id));
        ASSERT_TRUE(rowOne && rowTwo);
        Q_EMIT rowOne->picker()->activated(3);
        Q_EMIT rowTwo->picker()->activated(4);
        rig.fx.prefs.set("dictationMode", "plain");
        EXPECT_EQ(rig.c().modeFor(x11.bundleIDForPid(one.pid)), DictationMode::email);
        EXPECT_EQ(rig.c().modeFor(x11.bundleIDForPid(two.pid)), DictationMode::tasks);

        // And with the window in front, as a dictation takes its target.
        one.ask("focus field");
        ASSERT_TRUE(waitFor([&] {
            const auto front = x11.frontmost();
            return front && front->pid == one.pid;
        }));
        EXPECT_EQ(rig.c().modeFor(x11.frontmost()->bundleID), DictationMode::email);
    }
}

int main(int argc, char** argv) { return targetWindowTestMain(argc, argv); }
