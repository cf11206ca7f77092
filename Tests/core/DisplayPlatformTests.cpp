#include "core/DisplayPlatform.h"

#include <gtest/gtest.h>

using namespace voxtell;

// The plugin chosen, and whether the session counts as a Wayland one: the one answer the rest of
// the program (its portal, keys and clipboard, the compositing watch, the hotkeys page) uses.
TEST(DisplayPlatform, RunsOnXWaylandWhenThereIsOneAndSaysWhatIsLostWithoutAnyXDisplay) {
    struct Row {
        const char* name;
        QList<std::pair<QString, QString>> env;
        QByteArray platform;
        bool warns;
        bool wayland;
    };
    const Row rows[] = {
        {"X11 session", {{"DISPLAY", ":0"}}, {}, false, false},
        {"X11 session that says so", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, {}, false, false},
        {"Wayland with XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "xcb", false, true},
        {"Wayland alone", {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, true, true},
        // Qt would take its Wayland plugin from the session's type alone.
        {"a Wayland session without WAYLAND_DISPLAY",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
         "xcb",
         false,
         true},
        {"a compositor started from a console",
         {{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         "xcb",
         false,
         true},
        {"no display at all", {}, {}, true, false},
        {"an empty DISPLAY", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, {}, true, true},
        {"the user asks for Wayland",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         {},
         true,
         true},
        {"the user asks for xcb",
         {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         {},
         false,
         true},
        {"tests without a screen", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment env;
        for (const auto& [key, value] : row.env) env.insert(key, value);
        const DisplayChoice choice = chooseDisplayPlatform(env);
        EXPECT_EQ(choice.platform, row.platform);
        EXPECT_EQ(!choice.warning.isEmpty(), row.warns);
        if (row.warns) {
            // A Wayland session keeps the desktop's shortcuts.
            EXPECT_EQ(choice.warning.contains(QLatin1String("global hotkeys")), !row.wayland) << choice.warning.toStdString();
            EXPECT_EQ(choice.warning.contains(QLatin1String("desktop's shortcuts")), row.wayland);
        }
        EXPECT_EQ(waylandSession(env), row.wayland);
    }
}
