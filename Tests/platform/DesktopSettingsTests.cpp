// The desktop's settings programs and the accessibility switch: stand-in programs on PATH, and
// the real accessibility bus launcher on a private session bus (with-services.sh atspi).
#include "platform/AtspiAccessibility.h"
#include "platform/LinuxPermissions.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QStandardPaths>
#include <QTest>
#include <QtConcurrentRun>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

// A folder on PATH alone, holding programs that note their arguments in `<name>.args`. The
// note is written aside and renamed into place, so it is there whole or not at all: the shell
// makes a file it writes to before the line is in it. With nothing else on PATH, the stand-ins
// name `mv` by its path.
struct StandInPrograms {
    explicit StandInPrograms(const QStringList& names) : folder(test::freshFolder(QStringLiteral("settings-bin"))) {
        const QString mv = QStandardPaths::findExecutable(QStringLiteral("mv"));
        EXPECT_FALSE(mv.isEmpty());
        for (const QString& name : names) {
            const QString path = folder + u'/' + name;
            test::writeFile(path, ("#!/bin/sh\necho \"$@\" > '" + path + ".part' && '" + mv + "' '" + path +
                                   ".part' '" + path + ".args'\n")
                                      .toUtf8());
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        oldPath = qgetenv("PATH");
        oldDesktop = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("PATH", folder.toUtf8());
    }
    ~StandInPrograms() {
        qputenv("PATH", oldPath);
        qputenv("XDG_CURRENT_DESKTOP", oldDesktop);
    }
    QString args(const QString& name) const {
        const QString file = folder + u'/' + name + QStringLiteral(".args");
        (void)voxtell::test::waitUntil([&] { return QFile::exists(file); }, 5000);
        return QString::fromUtf8(test::readFile(file)).trimmed();
    }
    QString folder;
    QByteArray oldPath, oldDesktop;
};

TEST(DesktopSettings, AccessibilitySettingsOpenOnKnownDesktopsOnly) {
    StandInPrograms programs({"gnome-control-center", "systemsettings"});
    // An unknown desktop opens nothing, and says so.
    qputenv("XDG_CURRENT_DESKTOP", "Hyprland");
    EXPECT_EQ(Paster::accessibilitySettingsProgram(), std::nullopt);
    EXPECT_FALSE(Paster::openAccessibilitySettings());
    // A known desktop whose settings program is missing neither.
    qputenv("XDG_CURRENT_DESKTOP", "XFCE");
    EXPECT_FALSE(Paster::openAccessibilitySettings());
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    EXPECT_TRUE(Paster::openAccessibilitySettings());
    EXPECT_EQ(programs.args("gnome-control-center"), "universal-access");
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_TRUE(Paster::openAccessibilitySettings());
    EXPECT_EQ(programs.args("systemsettings"), "kcm_access");
}

TEST(DesktopSettings, SoundSettingsAreTheDesktopsElseAMixer) {
    {
        StandInPrograms programs({"gnome-control-center", "pavucontrol"});
        qputenv("XDG_CURRENT_DESKTOP", "GNOME");
        ASSERT_TRUE(SoundSettings::program());
        EXPECT_EQ(SoundSettings::program()->arguments, QStringList{"sound"});
        qputenv("XDG_CURRENT_DESKTOP", "XFCE");  // no settings of its own listed: the mixer
        ASSERT_TRUE(SoundSettings::program());
        EXPECT_TRUE(SoundSettings::program()->program.endsWith("/pavucontrol"));
        EXPECT_TRUE(SoundSettings::open());
        EXPECT_EQ(programs.args("pavucontrol"), "");
    }
    StandInPrograms none({});
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    EXPECT_EQ(SoundSettings::program(), std::nullopt);
    EXPECT_FALSE(SoundSettings::open());
}

// "Включить" does what the desktops' own switch does: the launcher's IsEnabled becomes true.
TEST(DesktopSettings, TheAccessibilitySwitchTurnsOnOnTheSessionBus) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under with-services.sh atspi";
    const auto enabled = [] { return QtConcurrent::run([] { return AtspiAccessibility::busEnabled(); }); };
    QFuture<bool> before = enabled();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return before.isFinished(); }, 5000));
    ASSERT_FALSE(before.result()) << "the launcher starts with accessibility off";

    QFuture<bool> turned = AccessibilitySwitch::turnOn();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return turned.isFinished(); }, 5000));
    EXPECT_TRUE(turned.result());
    QFuture<bool> after = enabled();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return after.isFinished(); }, 5000));
    EXPECT_TRUE(after.result());
}

}  // namespace
