// The real program on a private X server and session bus: it shows its tray icon with the
// menu, a second start hands over to the first and exits, SIGTERM ends it in order, and a
// user who finished the first-run window does not see it again.
#include "MappedObjects.h"
#include "TrayWatcher.h"
#include "support/Await.h"
#include "support/Contrast.h"
#include "support/NotificationServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <functional>

namespace {

void collectLabels(const QDBusArgument& arg, QStringList& labels) {
    walkMenu(arg, [&labels](int id, const QVariantMap& properties) {
        if (properties.value("type").toString() == "separator")
            labels << "-";
        else if (id != 0)
            labels << (properties.value("enabled", true).toBool() ? "" : "[x]") + properties.value("label").toString();
    });
}

QStringList menuLabels(const QString& service) {
    QDBusInterface item(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem");
    const QString menuPath = qvariant_cast<QDBusObjectPath>(item.property("Menu")).path();
    QDBusMessage call = QDBusMessage::createMethodCall(service, menuPath, "com.canonical.dbusmenu", "GetLayout");
    call << 0 << 1 << QStringList{"label", "type", "enabled"};
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    QStringList labels;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return labels;
    collectLabels(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), labels);
    return labels;
}

// Asks every top-level window named `name` to close, as a window manager's close button does.
void closeWindowsNamed(const QString& name) {
    QProcess xdotool;
    xdotool.start("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"});
    xdotool.waitForFinished(voxtell::test::scaled(5000));
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (const QString& id : QString::fromLatin1(xdotool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = Window(id.toULong());
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    }
    XFlush(display);
    XCloseDisplay(display);
}

// The window's timing lines in the log: what was shown, and the milliseconds to its paint.
QList<std::pair<QString, double>> paintLines() {
    const QString log =
        QString::fromUtf8(voxtell::test::readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell/diagnostics.log"));
    QList<std::pair<QString, double>> lines;
    static const QRegularExpression line(QStringLiteral("window: (.+) painted in ([0-9.]+) ms"));
    for (auto it = line.globalMatch(log); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        lines.append({m.captured(1), m.captured(2).toDouble()});
    }
    return lines;
}

// Waits for the log's next timing line after the first `seen`.
std::optional<std::pair<QString, double>> nextPaint(qsizetype seen) {
    std::optional<std::pair<QString, double>> next;
    (void)voxtell::test::waitUntil([&] {
        const auto lines = paintLines();
        if (lines.size() > seen) next = lines.at(seen);
        return next.has_value();
    });
    return next;
}

int visibleWindowsNamed(const QString& name) {
    QProcess xdotool;
    xdotool.start("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"});
    xdotool.waitForFinished(voxtell::test::scaled(5000));
    return int(QString::fromLatin1(xdotool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size());
}

// Every visible window of the program, the tray menu's popup included.
int visibleWindowsOfProgram() {
    QProcess xdotool;
    xdotool.start("xdotool", {"search", "--onlyvisible", "--classname", "^voxtell$"});
    xdotool.waitForFinished(voxtell::test::scaled(5000));
    return int(QString::fromLatin1(xdotool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size());
}

// What loading `file` brings: itself and every shared object the dynamic loader resolves for
// it, as ldd lists them, by their real paths (the maps show the files, not their links).
QSet<QString> linkedObjects(const QString& file) {
    QSet<QString> paths{QFileInfo(file).canonicalFilePath()};
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {file});
    if (!ldd.waitForFinished(voxtell::test::scaled(10000))) return paths;
    static const QRegularExpression resolved(QStringLiteral("(?:=> )?(/\\S+) \\(0x"));
    for (const QString& line : QString::fromLocal8Bit(ldd.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch m = resolved.match(line);
        if (m.hasMatch()) paths.insert(QFileInfo(m.captured(1)).canonicalFilePath());
    }
    return paths;
}

// Starts the program on the X server with `preferences` as its preferences file, without the
// environment variables `unset`; returns once its tray icon is registered.
void startWithTray(QProcess& app, const QByteArray& preferences, const QStringList& unset = {}) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_NE(trayHost(), nullptr);
    voxtell::test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json", preferences);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    for (const QString& name : unset) env.remove(name);
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    QSignalSpy registered(trayHost(), &TrayWatcher::StatusNotifierItemRegistered);
    app.start(VOXTELL_APP, {});
    ASSERT_TRUE(app.waitForStarted(voxtell::test::scaled(5000)));
    ASSERT_TRUE(registered.wait(voxtell::test::scaled(15000))) << "no tray icon registered";
}

// The shared objects a bare Qt tray program maps once its icon is registered, on this desktop.
QSet<QString> bareTrayObjects(TrayWatcher& watcher, const QProcessEnvironment& env) {
    QProcess bare;
    bare.setProcessEnvironment(env);
    bare.setProcessChannelMode(QProcess::ForwardedChannels);
    QSignalSpy registered(&watcher, &TrayWatcher::StatusNotifierItemRegistered);
    bare.start(VOXTELL_BARE_TRAY, {});
    QSet<QString> paths;
    if (bare.waitForStarted(voxtell::test::scaled(5000)) && registered.wait(voxtell::test::scaled(15000))) {
        QTest::qWait(500);
        for (const QString& path : voxtell::test::sharedObjects(bare.processId())) paths.insert(QFileInfo(path).canonicalFilePath());
    }
    bare.kill();
    bare.waitForFinished(voxtell::test::scaled(5000));
    return paths;
}

TEST(AppLifecycle, TrayMenuHandOverAndOrderlyQuit) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_NE(trayHost(), nullptr);
    TrayWatcher& watcher = *trayHost();
    const qsizetype earlier = watcher.registrations.size();

    // Russian interface texts, as the menu is written; the speech model the start asks for is
    // fetched from a local address where nothing answers.
    voxtell::test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
                             R"({"uiLanguage":"ru","modelHubURL":"http://127.0.0.1:9"})");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    watcher.clock.start();
    first.start(VOXTELL_APP, {});
    ASSERT_TRUE(first.waitForStarted(voxtell::test::scaled(5000)));

    QSignalSpy registered(&watcher, &TrayWatcher::StatusNotifierItemRegistered);
    ASSERT_TRUE(registered.wait(voxtell::test::scaled(15000))) << "no tray icon registered";
    const TrayWatcher::Registration tray = watcher.registrations.at(earlier);
    std::printf("[measure] process start to tray icon registered: %lld ms\n", tray.at_ms);

    // The menu the tray host shows ("[x]": disabled). The paste entry waits for a first
    // transcription; with no update feed set, no update check is offered.
    QStringList labels;
    (void)voxtell::test::waitUntil([&] { return !(labels = menuLabels(tray.service)).isEmpty(); }, 5000);
    // The speech model's download line may lead while the start's fetch of the model is
    // still failing against the address where nothing answers.
    if (!labels.isEmpty() && labels.first().startsWith(QStringLiteral("[x]Скачиваю"))) labels.remove(0, 2);
    EXPECT_EQ(labels, QStringList({"Начать диктовку", "[x]Вставить последнюю транскрипцию", "Новая заметка", "Режим",
                                   "Записать встречу", "-", "Открыть Voxtell", "Встречи", "Заметки", "История",
                                   "Настройки", "Мастер настройки…", "-", "Выйти"}))
        << labels.join(" | ").toStdString();

    // A left click: hosts call Activate, since the item is not menu-only; the menu opens.
    QDBusInterface item(tray.service, "/StatusNotifierItem", "org.kde.StatusNotifierItem");
    EXPECT_FALSE(item.property("ItemIsMenu").toBool());
    const int before = visibleWindowsOfProgram();
    item.call("Activate", 10, 10);
    (void)voxtell::test::waitUntil([&] { return visibleWindowsOfProgram() != before; }, 5000);
    EXPECT_EQ(visibleWindowsOfProgram(), before + 1) << "no menu after a left click";
    QProcess::execute("xdotool", {"key", "Escape"});
    (void)voxtell::test::waitUntil([&] { return visibleWindowsOfProgram() <= before; }, 5000);
    EXPECT_EQ(visibleWindowsOfProgram(), before);

    const qsizetype shownIcons = watcher.registrations.size();
    // First start: the first-run window is open. A second start opens the main window in
    // the first copy and exits.
    (void)voxtell::test::waitUntil([&] { return visibleWindowsNamed("Voxtell") >= 1; }, 5000);
    EXPECT_EQ(visibleWindowsNamed("Voxtell"), 1);
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(VOXTELL_APP, {});
    ASSERT_TRUE(second.waitForFinished(voxtell::test::scaled(10000)));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    (void)voxtell::test::waitUntil([&] { return visibleWindowsNamed("Voxtell") >= 2; }, 5000);
    EXPECT_EQ(visibleWindowsNamed("Voxtell"), 2);
    EXPECT_EQ(watcher.registrations.size(), shownIcons);  // the second copy never showed a tray icon

    // A command-line flag that no mode takes over ("--snapshots" needs a folder after it)
    // makes a normal start, so it hands over and exits as well.
    QProcess flagged;
    flagged.setProcessEnvironment(env);
    flagged.start(VOXTELL_APP, {"--snapshots"});
    ASSERT_TRUE(flagged.waitForFinished(voxtell::test::scaled(10000))) << "a second copy runs beside the first";
    EXPECT_EQ(flagged.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(flagged.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(watcher.registrations.size(), shownIcons);

    // SIGTERM runs the same shutdown as Quit.
    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(voxtell::test::scaled(10000)));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const QByteArray log = voxtell::test::readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell/diagnostics.log");
    EXPECT_TRUE(log.contains("tray shown")) << log.constData();
    const QRegularExpressionMatch shown = QRegularExpression("tray shown (\\d+) ms").match(QString::fromUtf8(log));
    if (shown.hasMatch()) std::printf("[measure] main() to tray shown: %s ms\n", qPrintable(shown.captured(1)));
    EXPECT_TRUE(log.trimmed().endsWith("quit")) << log.constData();
}

// A user's idle start (first run done, no window at start, no speech model yet) maps what a
// bare Qt tray program maps and what the program links itself, and the sound server's module
// (the call detection and the microphone's preparation use it). The start asks for the speech
// model, here a download, which the download helper runs: Qt Network, with the system's proxy
// lookup, stays out of the program. Anything else (the engines, the Russian model's runtime,
// the key store, Qt Svg with the pages' symbols, a toolkit plugin) waits for its first use.
TEST(AppLifecycle, AnIdleStartMapsOnlyWhatABareTrayProgramAndItsOwnLinksMap) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_NE(trayHost(), nullptr);
    TrayWatcher& watcher = *trayHost();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    const QString programFolder = QFileInfo(QStringLiteral(VOXTELL_APP)).absolutePath();
    QSet<QString> allowed = bareTrayObjects(watcher, env);
    ASSERT_FALSE(allowed.isEmpty()) << "the bare tray program showed no icon";
    const QStringList modules{programFolder + "/libvoxtell_pulse.so"};
    allowed.unite(linkedObjects(QStringLiteral(VOXTELL_APP)));
    for (const QString& module : modules) allowed.unite(linkedObjects(module));

    QProcess app;
    ASSERT_NO_FATAL_FAILURE(startWithTray(
        app, R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false,"modelHubURL":"http://127.0.0.1:9"})"));
    // Idle once the module is in (the microphone is prepared two seconds after the start), the
    // model's download has failed (nothing answers at the hub's address) and the loader is done:
    // what is mapped stays the same from one look to the next.
    const QString logPath = qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell/diagnostics.log";
    QStringList objects, before;
    const auto mapped = [&](const QString& file) {
        return std::ranges::any_of(objects, [&](const QString& path) {
            return QFileInfo(path).canonicalFilePath() == QFileInfo(file).canonicalFilePath();
        });
    };
    const bool idle = voxtell::test::waitUntil(
        [&] {
            before = std::exchange(objects, voxtell::test::sharedObjects(app.processId()));
            return std::ranges::all_of(modules, mapped) && objects == before &&
                   voxtell::test::readFile(logPath).contains("models: download of");
        },
        10000);
    EXPECT_TRUE(idle) << "the start did not load its module or ask for the model; mapped: "
                      << objects.join(" ").toStdString() << "\nlog: " << voxtell::test::readFile(logPath).constData();
    EXPECT_FALSE(mapped(programFolder + "/libvoxtell_network.so")) << "the model's download ran in the program";
    std::printf("[measure] idle resident memory: %lld KiB\n", voxtell::test::residentKiB(app.processId()));
    std::printf("[measure] shared objects mapped: %lld\n", qint64(objects.size()));
    for (const QString& path : objects) {
        EXPECT_TRUE(allowed.contains(QFileInfo(path).canonicalFilePath())) << "loaded at the start: " << path.toStdString();
        // The program does not link them: the first symbol a page draws loads Qt Svg, the first
        // key posted XTest's library, the first hold key watched XInput's.
        for (const char* firstUse : {"libQt6Svg.so", "libXtst.so", "libXi.so"})
            EXPECT_FALSE(path.contains(QLatin1String(firstUse))) << "loaded at the start: " << path.toStdString();
    }
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(voxtell::test::scaled(10000)));
}

TEST(AppLifecycle, AFinishedFirstRunIsNotShownAgain) {
    // A user who went through the first-run window and keeps the main window closed at start.
    QProcess app;
    const QByteArray preferences =
        R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false,"modelHubURL":"http://127.0.0.1:9"})";
    ASSERT_NO_FATAL_FAILURE(startWithTray(app, preferences));
    const QProcessEnvironment env = app.processEnvironment();

    // A second start opens the main window. The program's requests reach the X server in
    // order, so a first-run window opened at start is mapped by the time the main window is.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(VOXTELL_APP, {});
    ASSERT_TRUE(second.waitForFinished(voxtell::test::scaled(10000)));
    EXPECT_EQ(second.exitCode(), 0);
    (void)voxtell::test::waitUntil([&] { return visibleWindowsNamed("Voxtell") >= 1; }, 5000);
    EXPECT_EQ(visibleWindowsNamed("Voxtell"), 1) << "the first-run window opened again";

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(voxtell::test::scaled(10000)));
    EXPECT_EQ(app.exitCode(), 0);
}

// A history whose only entries wait for a speech model (or failed to be recognised) has
// nothing to paste: the tray's paste entry stays disabled once the history is read, as the
// paste itself would do nothing; one entry with a text among them enables it. The menu is
// asked once the log says the history is read: the menu follows the read in that same turn of
// the program's event loop, which answers the question only after it, so the second start
// shows that what is asked then is the menu after the read (before it, the entry is disabled
// either way).
TEST(AppLifecycle, ThePasteEntryWaitsForAnEntryWithAText) {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell";
    const QByteArray waiting =
        R"({"id":"6F1C2A4E-2B1D-4C55-9E0A-3D2B7C8E9F01","date":"2026-12-13T09:00:00Z","text":"","duration":2,)"
        R"("source":"dictation","pendingAudio":"kept.wav"},)"
        R"({"id":"6F1C2A4E-2B1D-4C55-9E0A-3D2B7C8E9F02","date":"2026-12-13T08:00:00Z","text":"","duration":2,)"
        R"("source":"note","recognitionFailure":"не расслышал ни слова"})";
    const QByteArray withText =
        R"({"id":"6F1C2A4E-2B1D-4C55-9E0A-3D2B7C8E9F03","date":"2026-12-13T07:00:00Z","text":"Готово","duration":2,)"
        R"("source":"dictation"})";
    // The tray's paste entry, asked right after the program logs that it read `history`.
    const auto pasteEntryAfterReading = [&](const QByteArray& history, qsizetype entries) {
        QDir(data).removeRecursively();
        QDir().mkpath(data + "/Audio");
        voxtell::test::writeFile(data + "/Audio/kept.wav", "RIFF");
        voxtell::test::writeFile(data + "/history.json", "[" + history + "]");
        QProcess app;
        const QByteArray preferences =
            R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false,"modelHubURL":"http://127.0.0.1:9"})";
        startWithTray(app, preferences);
        const QString service = trayHost()->registrations.last().service;
        const QString read = QStringLiteral("library: history read, %1 entries").arg(entries);
        EXPECT_TRUE(voxtell::test::waitUntil(
            [&] { return voxtell::test::readFile(data + "/diagnostics.log").contains(read.toUtf8()); }))
            << voxtell::test::readFile(data + "/diagnostics.log").constData();
        const QStringList labels = menuLabels(service);
        ::kill(pid_t(app.processId()), SIGTERM);
        EXPECT_TRUE(app.waitForFinished(voxtell::test::scaled(10000)));
        QDir(data).removeRecursively();
        const auto paste = std::ranges::find_if(
            labels, [](const QString& label) { return label.endsWith("Вставить последнюю транскрипцию"); });
        return (paste == labels.end() ? labels.join(" | ") : *paste).toStdString();
    };
    EXPECT_EQ(pasteEntryAfterReading(waiting, 2), "[x]Вставить последнюю транскрипцию");
    EXPECT_EQ(pasteEntryAfterReading(waiting + "," + withText, 3), "Вставить последнюю транскрипцию");
}

// The icon's picture of `side` pixels as the program hands it to a StatusNotifier host
// (IconPixmap: width, height and ARGB32 pixels in network byte order), its largest one scaled
// when it has none of that size; a null image when it hands none.
QImage trayPixmap(const QString& service, int side) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    const auto pixmaps = qvariant_cast<QDBusArgument>(qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant());
    QImage chosen;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0, height = 0;
        QByteArray argb;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> argb;
        pixmaps.endStructure();
        if (argb.size() != width * height * 4 || chosen.width() == side || (width != side && width <= chosen.width()))
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        const auto* bytes = reinterpret_cast<const uchar*>(argb.constData());
        for (int i = 0; i < width * height; ++i, bytes += 4)
            image.setPixel(i % width, i / width, qRgba(bytes[1], bytes[2], bytes[3], bytes[0]));
        chosen = image;
    }
    pixmaps.endArray();
    if (chosen.isNull() || chosen.width() == side) return chosen;
    return chosen.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The tray icon of the real program on a desktop that reports no colour scheme (as openbox and
// many XFCE, MATE and LXQt set-ups do), drawn at 22 px as a host draws it on a light and on a
// dark panel: on both, pixels standing out from the panel by 3:1 or more cover at least three
// quarters of the waveform's area. The two pictures go to the screenshots folder.
TEST(AppLifecycle, TheTrayIconReadsOnALightAndADarkPanel) {
    QProcess app;
    ASSERT_NO_FATAL_FAILURE(startWithTray(
        app, R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false,"modelHubURL":"http://127.0.0.1:9"})",
        {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "QT_QPA_PLATFORMTHEME", "KDE_FULL_SESSION"}));
    const QString service = trayHost()->registrations.constLast().service;

    QImage icon;
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !(icon = trayPixmap(service, 22)).isNull(); }, 5000));
    // The five bars at 22 px: 1.8 px wide, 37 px long together.
    const int waveform = int(0.75 * 2 * 22 / 24.0 * 40 * 22 / 24.0);
    QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
    for (const auto& [name, panel] : {std::pair{"tray-real-light-panel", voxtell::test::kLightPanel},
                                      std::pair{"tray-real-dark-panel", voxtell::test::kDarkPanel}}) {
        QImage strip(66, 32, QImage::Format_ARGB32);
        strip.fill(panel);
        QPainter p(&strip);
        p.drawImage(22, 5, icon);
        p.end();
        EXPECT_GE(voxtell::test::pixelsStandingOut(strip, panel, 3.0), waveform) << name;
        strip.scaled(264, 128).save(QStringLiteral(VOXTELL_SHOTS_DIR "/%1.png").arg(QLatin1String(name)));
    }
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(voxtell::test::scaled(10000)));
}

// The environment a process was started with, from /proc (the latest exec's).
// The lines of the log that say how a start came by the compute threads' setting.
QStringList computeSettingLines() {
    static const QRegularExpression line(QStringLiteral("start: (the compute threads' setting .+)"));
    QStringList lines;
    const QString log =
        QString::fromUtf8(voxtell::test::readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell/diagnostics.log"));
    for (auto it = line.globalMatch(log); it.hasNext();) lines << it.next().captured(1);
    return lines;
}

// How the compute threads wait is read by their runtime (libgomp) as it is loaded, which is
// before main: the program sets it as it is loaded, before the runtime reads it, and starts
// once however it is started. The runtime itself says what it read (OMP_DISPLAY_ENV, printed
// as it initialises: twice if the program started itself again).
TEST(AppLifecycle, TheComputeThreadsSettingIsMadeAsTheProgramLoadsAndItStartsOnce) {
    voxtell::test::writeFile(
        qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
        R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false,"modelHubURL":"http://127.0.0.1:9"})");
    struct Row {
        const char* chosen;  // OMP_WAIT_POLICY as the user set it, or none
        const char* line;
        const char* policy;
        const char* spin;
    } rows[] = {
        {nullptr, "the compute threads' setting made as the program was loaded", "ACTIVE", "10000"},
        {"PASSIVE", "the compute threads' setting came with the environment", "PASSIVE", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chosen ? row.chosen : "nothing set");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("OMP_DISPLAY_ENV", "verbose");
        for (const char* name : {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"}) env.remove(QString::fromLatin1(name));
        if (row.chosen) env.insert("OMP_WAIT_POLICY", row.chosen);
        const qsizetype before = computeSettingLines().size();
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(VOXTELL_APP, {});
        ASSERT_TRUE(app.waitForStarted(voxtell::test::scaled(5000)));
        QStringList lines;
        const bool logged = voxtell::test::waitUntil(
            [&] { return (lines = computeSettingLines()).size() > before || app.state() != QProcess::Running; }, 20000);
        EXPECT_EQ(app.state(), QProcess::Running) << "ended early, status " << app.exitCode();
        ::kill(pid_t(app.processId()), SIGTERM);
        EXPECT_TRUE(app.waitForFinished(voxtell::test::scaled(10000)));
        const QString shown = QString::fromLocal8Bit(app.readAllStandardError());
        ASSERT_TRUE(logged && lines.size() > before) << "no compute threads' line; the log's lines: "
                                                     << lines.join(" | ").toStdString();
        EXPECT_EQ(lines.at(before).toStdString(), row.line);
        EXPECT_EQ(shown.count(QStringLiteral("OPENMP DISPLAY ENVIRONMENT BEGIN")), 1) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("OMP_WAIT_POLICY = '%1'").arg(QLatin1String(row.policy))))
            << shown.toStdString();
        if (row.spin) {
            EXPECT_TRUE(shown.contains(QStringLiteral("GOMP_SPINCOUNT = '%1'").arg(QLatin1String(row.spin))))
                << shown.toStdString();
        }
    }
}

// What the user would otherwise never learn comes as a desktop notification: a damaged
// preferences file kept aside, and a running copy that is frozen (a second start ends with
// status 1 instead of handing over).
TEST(AppLifecycle, DamagedPreferencesAndAFrozenCopyAreToldToTheUser) {
    voxtell::test::NotificationServer* notifications = voxtell::test::NotificationServer::onSessionBus();
    ASSERT_NE(notifications, nullptr);
    // The former product's data, moved in although the damaged file's log line reaches the
    // data folder first.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    for (const char* store : {"history.json", "dictionary.json", "app-rules.json", "snippets.json", "meetings.json"})
        QFile::remove(dataHome + "/Voxtell/" + store);
    voxtell::test::writeFile(dataHome + "/Murmo/dictionary.json", "[]");
    QProcess app;
    ASSERT_NO_FATAL_FAILURE(startWithTray(app, R"({"uiLanguage":"ru","onboarded":tr)"));
    EXPECT_TRUE(QFile::exists(dataHome + "/Voxtell/dictionary.json"));
    EXPECT_FALSE(QFile::exists(dataHome + "/Murmo/dictionary.json"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !notifications->bodies.isEmpty(); }, 5000)) << "no notice";
    EXPECT_TRUE(notifications->bodies.first().contains("com.tarvick.voxtell.corrupt-"))
        << notifications->bodies.first().toStdString();

    // Frozen: the lock is held, the socket accepts, nothing answers.
    ::kill(pid_t(app.processId()), SIGSTOP);
    QProcess second;
    second.setProcessEnvironment(app.processEnvironment());
    second.start(VOXTELL_APP, {});
    // The notification service here answers only while this loop runs.
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitCode(), 1);
    ASSERT_EQ(notifications->bodies.size(), 2);
    EXPECT_TRUE(notifications->bodies.at(1).contains("Voxtell")) << notifications->bodies.at(1).toStdString();
    const QByteArray log = voxtell::test::readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell/diagnostics.log");
    EXPECT_TRUE(log.contains("preferences: com.tarvick.voxtell.json does not decode; kept as")) << log.constData();

    ::kill(pid_t(app.processId()), SIGCONT);
    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(voxtell::test::scaled(10000)));
    EXPECT_EQ(app.exitCode(), 0);
}

// The main window from the tray: a section chosen in the menu opens the window on it and
// switches it while open; reopening the program shows the section last shown, and "open"
// shows the home page. Prints how long the first show and the switches take to paint, and
// the resident memory with the window shown and closed.
TEST(AppLifecycle, MainWindowFollowsTheTrayMenu) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_NE(trayHost(), nullptr);
    TrayWatcher& watcher = *trayHost();
    voxtell::test::writeFile(
        qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
        R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false,"modelHubURL":"http://127.0.0.1:9",)"
        R"("updateFeedURL":"http://127.0.0.1:9/feed.json"})");
    QFile::remove(qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell/diagnostics.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    QSignalSpy registered(&watcher, &TrayWatcher::StatusNotifierItemRegistered);
    app.start(VOXTELL_APP, {});
    ASSERT_TRUE(app.waitForStarted(voxtell::test::scaled(5000)));
    ASSERT_TRUE(registered.wait(voxtell::test::scaled(15000))) << "no tray icon registered";
    const QString service = watcher.registrations.constLast().service;
    TrayMenu menu;
    (void)voxtell::test::waitUntil([&] { return !(menu = trayMenu(service)).ids.isEmpty(); }, 5000);
    ASSERT_TRUE(menu.ids.contains("История")) << QStringList(menu.ids.keys()).join(" | ").toStdString();
    // A feed is set: the update check is offered.
    EXPECT_TRUE(menu.ids.contains("Проверить обновления…")) << QStringList(menu.ids.keys()).join(" | ").toStdString();
    QTest::qWait(1000);
    const qint64 idleKiB = voxtell::test::residentKiB(app.processId());
    // The menu is built anew when its download line changes (the start's fetch of the speech
    // model fails against the address where nothing answers): take its entries as they are now.
    menu = trayMenu(service);

    // History from the menu: the window opens on it.
    qsizetype seen = 0;
    ASSERT_TRUE(choose(menu, "История"));
    auto painted = nextPaint(seen++);
    ASSERT_TRUE(painted) << "the window never painted";
    EXPECT_EQ(painted->first, "first show of history");
    std::printf("[measure] tray entry to the main window's first paint: %.1f ms\n", painted->second);
    (void)voxtell::test::waitUntil([&] { return visibleWindowsNamed("Voxtell") >= 1; }, 5000);
    EXPECT_EQ(visibleWindowsNamed("Voxtell"), 1);

    // Sections chosen while it is open switch its page; each switch is timed to its paint.
    QList<double> switches;
    const QStringList entries{"Заметки", "Встречи", "Настройки", "История", "Открыть Voxtell"};
    const QStringList shown{"switch to notes", "switch to meetings", "switch to dictation", "switch to history",
                            "switch to home"};
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < entries.size(); ++i) {
            ASSERT_TRUE(choose(menu, entries[i]));
            painted = nextPaint(seen++);
            ASSERT_TRUE(painted) << entries[i].toStdString();
            EXPECT_EQ(painted->first, shown[i]);
            switches << painted->second;
        }
    }
    std::sort(switches.begin(), switches.end());
    std::printf("[measure] section switch to paint, %lld switches: median %.1f ms, max %.1f ms\n",
                qint64(switches.size()), switches.at(switches.size() / 2), switches.constLast());
    ASSERT_TRUE(choose(menu, "Заметки"));
    ASSERT_TRUE(nextPaint(seen++));
    QTest::qWait(1000);
    std::printf("[measure] resident memory: idle %lld KiB, main window shown %lld KiB\n", idleKiB,
                voxtell::test::residentKiB(app.processId()));

    // Closed, then reopened by a second start: the window comes back on the last section.
    closeWindowsNamed("Voxtell");
    (void)voxtell::test::waitUntil([&] { return visibleWindowsNamed("Voxtell") == 0; }, 5000);
    ASSERT_EQ(visibleWindowsNamed("Voxtell"), 0) << "the window did not close";
    QTest::qWait(1000);
    std::printf("[measure] resident memory with the main window closed again: %lld KiB\n",
                voxtell::test::residentKiB(app.processId()));
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(VOXTELL_APP, {});
    ASSERT_TRUE(second.waitForFinished(voxtell::test::scaled(10000)));
    painted = nextPaint(seen++);
    ASSERT_TRUE(painted);
    EXPECT_EQ(painted->first, "show of notes");
    EXPECT_EQ(visibleWindowsNamed("Voxtell"), 1);

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(voxtell::test::scaled(10000)));
    EXPECT_EQ(app.exitCode(), 0);
}

// The visible windows named `name`, by X window id.
QStringList windowIdsNamed(const QString& name) {
    QProcess xdotool;
    xdotool.start("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"});
    xdotool.waitForFinished(voxtell::test::scaled(5000));
    return QString::fromLatin1(xdotool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Without a tray host (a session bus of its own, where no tray watcher runs), the window is
// the only way to the program: closing it quits, after saying so the first time, and Ctrl+Q
// quits from the window.
TEST(AppLifecycle, WithoutATrayClosingTheWindowQuits) {
    using voxtell::test::scaled;
    using voxtell::test::waitUntil;
    const QString prefsPath = qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json";
    voxtell::test::writeFile(
        prefsPath, R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false,"modelHubURL":"http://127.0.0.1:9"})");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    const auto startAlone = [&env](QProcess& app) {
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start("dbus-run-session", {"--", VOXTELL_APP});
        return app.waitForStarted(scaled(5000));
    };

    // With no tray the main window opens although the user keeps it closed at start.
    QProcess app;
    ASSERT_TRUE(startAlone(app));
    ASSERT_TRUE(waitUntil([] { return windowIdsNamed("Voxtell").size() == 1; }, 20'000)) << "no main window";
    const QString mainWindow = windowIdsNamed("Voxtell").constFirst();
    closeWindowsNamed("Voxtell");
    // The close is told once, in a box of its own (a window other than the main one, which a
    // loaded program may still show for a moment), and the program ends when it is closed.
    ASSERT_TRUE(waitUntil([&] {
        const QStringList shown = windowIdsNamed("Voxtell");
        return shown.size() == 1 && shown.constFirst() != mainWindow;
    })) << "no word on why the program ends; windows shown: " << windowIdsNamed("Voxtell").join(' ').toStdString();
    EXPECT_EQ(app.state(), QProcess::Running) << "quit before saying why";
    closeWindowsNamed("Voxtell");
    ASSERT_TRUE(app.waitForFinished(scaled(10000))) << "still running with no window and no tray";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(QJsonDocument::fromJson(voxtell::test::readFile(prefsPath)).object().value("toldNoTray").toBool());

    // The second time the window's close quits at once; Ctrl+Q in the window quits as well.
    for (const bool byKey : {false, true}) {
        QProcess again;
        ASSERT_TRUE(startAlone(again));
        ASSERT_TRUE(waitUntil([] { return windowIdsNamed("Voxtell").size() == 1; }, 20'000)) << "no main window";
        if (byKey) {
            const QString id = windowIdsNamed("Voxtell").constFirst();
            QProcess::execute("xdotool", {"windowfocus", "--sync", id});
            QProcess::execute("xdotool", {"key", "--window", id, "ctrl+q"});
        } else {
            closeWindowsNamed("Voxtell");
        }
        ASSERT_TRUE(again.waitForFinished(scaled(10000)))
            << (byKey ? "Ctrl+Q did not quit" : "the close did not quit") << "; windows shown: "
            << windowIdsNamed("Voxtell").join(' ').toStdString();
        EXPECT_EQ(again.exitCode(), 0);
    }
    const QByteArray log = voxtell::test::readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell/diagnostics.log");
    EXPECT_TRUE(log.trimmed().endsWith("quit")) << log.right(2000).constData();
}

}  // namespace
