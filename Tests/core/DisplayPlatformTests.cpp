#include "core/DisplayPlatform.h"

#include <gtest/gtest.h>

using namespace voxtell;

TEST(DisplayPlatform, RunsOnXWaylandWhenThereIsOneAndSaysWhatIsLostWithoutAnyXDisplay) {
    struct Row {
        const char* name;
        QList<std::pair<QString, QString>> env;
        QByteArray platform;
        bool warns;
    };
    const Row rows[] = {
        {"X11 session", {{"DISPLAY", ":0"}}, {}, false},
        {"Wayland with XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, "xcb", false},
        {"Wayland alone", {{"WAYLAND_DISPLAY", "wayland-0"}}, {}, true},
        {"no display at all", {}, {}, true},
        {"an empty DISPLAY", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}, {}, true},
        {"the user asks for Wayland",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         {},
         true},
        {"the user asks for xcb",
         {{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         {},
         false},
        {"tests without a screen", {{"QT_QPA_PLATFORM", "offscreen"}}, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QProcessEnvironment env;
        for (const auto& [key, value] : row.env) env.insert(key, value);
        const DisplayChoice choice = chooseDisplayPlatform(env);
        EXPECT_EQ(choice.platform, row.platform);
        EXPECT_EQ(!choice.warning.isEmpty(), row.warns);
        if (row.warns) {
            EXPECT_TRUE(choice.warning.contains(QLatin1String("global hotkeys")));
        }
    }
}
