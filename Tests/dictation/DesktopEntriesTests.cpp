#include "platform/LinuxDesktop.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

void writeScript(const QString& path, const QByteArray& body) {
    test::writeFile(path, body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

TEST(DesktopEntries, ExecArgumentsAreParsedNeverShelled) {
    const struct {
        const char* exec;
        QStringList args;
    } rows[] = {
        {"gnome-calculator", {"gnome-calculator"}},
        {"firefox %u", {"firefox"}},
        {"/opt/My App/run --flag %F", {"/opt/My", "App/run", "--flag"}},  // an unquoted space separates
        {"\"/opt/My App/run\" --name=\"a b\" %%done", {"/opt/My App/run", "--name=a b", "%done"}},
        {"sh -c \"echo \\\"$HOME\\\"; rm x\"", {"sh", "-c", "echo \"$HOME\"; rm x"}},
        {"prog \"unterminated", {}},
        {"", {}},
    };
    for (const auto& row : rows) EXPECT_EQ(DesktopEntries::execArguments(row.exec), row.args) << row.exec;
}

TEST(DesktopEntries, ScanReadsVisibleApplicationsOnce) {
    const QString a = test::freshFolder("apps-a");
    const QString b = test::freshFolder("apps-b");
    QDir().mkpath(a + "/kde");
    test::writeFile(a + "/org.gnome.Calculator.desktop",
                    "[Desktop Entry]\nType=Application\nName=Calculator\nName[ru]=Калькулятор\n"
                    "Exec=gnome-calculator\nStartupWMClass=gnome-calculator\n\n[Desktop Action new]\nName=Other\n");
    test::writeFile(a + "/hidden.desktop", "[Desktop Entry]\nType=Application\nName=Hidden\nExec=x\nNoDisplay=true\n");
    test::writeFile(a + "/link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=https://x\n");
    test::writeFile(a + "/kde/konsole.desktop", "[Desktop Entry]\nType=Application\nName=Konsole\nExec=konsole\n");
    // "\\s" is a string escape of the file; the escaped quotes are left for the Exec quoting.
    test::writeFile(a + "/quoted.desktop",
                    "[Desktop Entry]\nType=Application\nName=Quoted\\sApp\nExec=run \"say \\\\\"hi\\\\\"\"\n");
    test::writeFile(b + "/org.gnome.Calculator.desktop",
                    "[Desktop Entry]\nType=Application\nName=Shadowed\nExec=other\n");
    const QList<AppEntry> apps = DesktopEntries::scan({a, b, a + "/missing"}, "ru");
    ASSERT_EQ(apps.size(), 3);
    EXPECT_EQ(apps[0].id, "kde-konsole");
    EXPECT_EQ(apps[1].id, "org.gnome.Calculator");
    EXPECT_EQ(apps[2].name, "Quoted App");
    EXPECT_EQ(apps[1].name, "Калькулятор");
    EXPECT_TRUE(apps[1].names.contains("Calculator"));
    EXPECT_TRUE(apps[1].windowClasses.contains("gnome-calculator"));
    EXPECT_EQ(DesktopEntries::scan({a}, "en")[1].name, "Calculator");
}

// A real program started from its entry: the argument list reaches it unchanged.
TEST(DesktopEntries, LaunchStartsTheProgramWithItsArguments) {
    const QString folder = test::freshFolder("launch");
    test::writeFile(folder + "/tool.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
    QFile::setPermissions(folder + "/tool.sh", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    test::writeFile(folder + "/tool.desktop",
                    QString("[Desktop Entry]\nType=Application\nName=Tool\nExec=\"%1/tool.sh\" "
                            "\"a; touch %1/pwned\" \"say \\\\\"hi\\\\\"\" %%u\n")
                        .arg(folder)
                        .toUtf8());
    LinuxDesktop desktop("en", {folder});
    const QList<AppEntry> apps = desktop.installedApps();
    ASSERT_EQ(apps.size(), 1);
    ASSERT_TRUE(desktop.launch(apps[0]));
    const QString result = folder + "/tool.sh.out";
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return QFile::exists(result); }, 5000));
    EXPECT_EQ(test::readFile(result), QString("a; touch %1/pwned\nsay \"hi\"\n%u\n").arg(folder).toUtf8());
    EXPECT_FALSE(QFile::exists(folder + "/pwned"));

    AppEntry broken;
    broken.path = folder + "/none.desktop";
    EXPECT_FALSE(desktop.launch(broken));
}

// A program that needs a terminal (Terminal=true) opens inside the desktop's terminal
// emulator; started on its own it would have no terminal and vanish at once.
TEST(DesktopEntries, TerminalProgramsOpenInTheTerminalEmulator) {
    const QString folder = test::freshFolder("launch-terminal");
    const QString bin = folder + "/bin";
    QDir().mkpath(bin);
    writeScript(bin + "/x-terminal-emulator",
                "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
    writeScript(folder + "/monitor.sh", "#!/bin/sh\ntouch \"$0.ran\"\n");
    test::writeFile(folder + "/monitor.desktop", QString("[Desktop Entry]\nType=Application\nName=Monitor\n"
                                                         "Exec=\"%1/monitor.sh\" --tree %F\nTerminal=true\n")
                                                     .arg(folder)
                                                     .toUtf8());
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ':' + path);
    LinuxDesktop desktop("en", {folder});
    const QList<AppEntry> apps = desktop.installedApps();
    ASSERT_EQ(apps.size(), 1);
    EXPECT_TRUE(desktop.launch(apps[0]));
    const QString result = bin + "/x-terminal-emulator.out";
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return QFile::exists(result); }, 5000));
    EXPECT_EQ(QString::fromUtf8(test::readFile(result)), QString("-e\n%1/monitor.sh\n--tree\n").arg(folder));
    EXPECT_FALSE(QFile::exists(folder + "/monitor.sh.ran"));

    // Without a terminal emulator the program cannot be shown: that is a failure, not a start.
    qputenv("PATH", folder.toUtf8() + "/none");
    EXPECT_FALSE(desktop.launch(apps[0]));
    qputenv("PATH", path);
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(folder + "/monitor.sh.ran"));
}

// Path= names the folder the program must start in (games and Wine programs rely on it).
TEST(DesktopEntries, LaunchStartsInTheEntrysWorkingFolder) {
    const QString folder = test::freshFolder("launch-path");
    const QString work = folder + "/game data";
    QDir().mkpath(work);
    writeScript(folder + "/where.sh", "#!/bin/sh\npwd > \"$0.tmp\" && mv \"$0.tmp\" \"$0.out\"\n");
    test::writeFile(folder + "/where.desktop", QString("[Desktop Entry]\nType=Application\nName=Where\n"
                                                       "Exec=\"%1/where.sh\"\nPath=%2\n")
                                                   .arg(folder, work)
                                                   .toUtf8());
    LinuxDesktop desktop("en", {folder});
    const QList<AppEntry> apps = desktop.installedApps();
    ASSERT_EQ(apps.size(), 1);
    ASSERT_TRUE(desktop.launch(apps[0]));
    const QString result = folder + "/where.sh.out";
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return QFile::exists(result); }, 5000));
    EXPECT_EQ(QString::fromUtf8(test::readFile(result)).trimmed(), work);
}

// The running applications: named by the identity rule, one per id, ours left out, with the
// name, icon and file of the entry that has their id or claims their window class.
TEST(DesktopEntries, RunningWindowsAreNamedAndGivenTheirEntries) {
    const auto entry = [](const char* id, const char* name, QStringList classes, const char* icon) {
        return AppEntry{.id = id,
                        .name = name,
                        .path = QStringLiteral("/apps/%1.desktop").arg(QLatin1String(id)),
                        .names = {},
                        .windowClasses = std::move(classes),
                        .icon = icon};
    };
    const QList<AppEntry> entries{
        entry("org.gnome.gedit", "Текстовый редактор", {"gedit", "org.gnome.gedit"}, "org.gnome.gedit"),
        entry("code", "Visual Studio Code", {"code"}, "vscode"),
        // Its program reads "vxone" too, but the other entry names the class itself.
        entry("vxone-launcher", "Launcher", {"launcher", "vxone-launcher", "vxone"}, ""),
        entry("org.example.VxOne", "Один", {"vxone", "org.example.vxone"}, "/icons/one.png"),
    };
    const auto window = [](qint32 pid, const char* desktop, const char* cls) {
        return ListedWindow{pid, WindowFacts{desktop, cls, QString::fromLatin1(cls).toLower()}};
    };
    const QList<ListedWindow> windows{
        window(10, "", "Gedit"),             // no desktop id: its class names it
        window(11, "code.desktop", "Code"),  // announces its entry
        window(12, "", "Gedit"),             // a second window of the same application
        window(13, "", "Vxone"),             // the entry that claims the class
        window(99, "", "Voxtell"),           // our own
        window(14, "", "Unknown"),           // no entry
        window(15, "", ""),                  // nothing names it
    };
    const QList<RunningApp> apps = DesktopEntries::runningApps(windows, entries, 99);
    const QList<RunningApp> expected{
        {"Gedit", "Текстовый редактор", "org.gnome.gedit", "/apps/org.gnome.gedit.desktop"},
        {"code", "Visual Studio Code", "vscode", "/apps/code.desktop"},
        {"Vxone", "Один", "/icons/one.png", "/apps/org.example.VxOne.desktop"},
        {"Unknown", "", "", ""},
    };
    EXPECT_EQ(apps, expected);
}

// A rule's entry: its file, else the entry of its id; read again only when the file changes.
// Entries written to do harm (shell text in Exec, a device as Icon) are only read.
TEST(DesktopEntries, TheCatalogFindsARulesEntryAndRunsNothing) {
    const QString apps = test::freshFolder("catalog-apps");
    const QString marker = test::freshFolder("catalog-marker") + "/ran";
    test::writeFile(apps + "/org.example.Evil.desktop",
                    ("[Desktop Entry]\nType=Application\nName=Evil\nIcon=/dev/zero\nStartupWMClass=EvilWin\n"
                     "Exec=sh -c \"touch " +
                     marker + "\"\n")
                        .toUtf8());
    X11Desktop x11(QByteArray(":987"));  // no such display: no windows
    LinuxAppCatalog catalog(x11, [] { return QStringLiteral("en"); }, {apps});

    AppRule byID;
    byID.bundleID = "org.example.Evil";
    const std::optional<AppEntry> found = catalog.entryOf(byID);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->icon, "/dev/zero");
    EXPECT_TRUE(found->windowClasses.contains("evilwin"));

    AppRule byPath;
    byPath.bundleID = "EvilWin";
    byPath.path = apps + "/org.example.Evil.desktop";
    EXPECT_EQ(catalog.entryOf(byPath)->name, "Evil");
    AppRule sneaky;
    sneaky.bundleID = "../catalog-apps/org.example.Evil";
    EXPECT_FALSE(catalog.entryOf(sneaky));

    // Changed on disk: read again.
    test::writeFile(apps + "/org.example.Evil.desktop",
                    "[Desktop Entry]\nType=Application\nName=Renamed\nExec=true\nStartupWMClass=Other\n");
    EXPECT_EQ(catalog.entryOf(byID)->name, "Renamed");

    // The chooser's list comes off the main thread; no X server: no windows.
    const QList<AppEntry> installed = catalog.installed().result();
    ASSERT_EQ(installed.size(), 1);
    EXPECT_TRUE(catalog.running().result().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(marker));
}
