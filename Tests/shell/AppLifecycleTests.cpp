// The real program on a private X server and session bus: it shows its tray icon with the
// menu, a second start hands over to the first and exits, SIGTERM ends it in order, and a
// user who finished the first-run window does not see it again.
#include "TrayWatcher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

void collectLabels(const QDBusArgument& arg, QStringList& labels) {
    int id = 0;
    QVariantMap properties;
    arg.beginStructure();
    arg >> id >> properties;
    if (properties.value("type").toString() == "separator")
        labels << "-";
    else if (id != 0)
        labels << (properties.value("enabled", true).toBool() ? "" : "[x]") + properties.value("label").toString();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        collectLabels(qvariant_cast<QDBusArgument>(child.variant()), labels);
    }
    arg.endArray();
    arg.endStructure();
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

int visibleWindowsNamed(const QString& name) {
    QProcess xdotool;
    xdotool.start("xdotool", {"search", "--onlyvisible", "--name", "^" + name + "$"});
    xdotool.waitForFinished(5000);
    return int(QString::fromLatin1(xdotool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size());
}

// Every visible window of the program, the tray menu's popup included.
int visibleWindowsOfProgram() {
    QProcess xdotool;
    xdotool.start("xdotool", {"search", "--onlyvisible", "--classname", "^voxtell$"});
    xdotool.waitForFinished(5000);
    return int(QString::fromLatin1(xdotool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size());
}

qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The shared objects a process has mapped, by path.
QStringList sharedObjects(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) return {};
    QStringList paths;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0) continue;
        const QString path = QString::fromUtf8(line.mid(slash));
        if (path.contains(QLatin1String(".so")) && !paths.contains(path)) paths << path;
    }
    return paths;
}

// The stand-in tray host on the private session bus, registered once for every test.
TrayWatcher* trayHost() {
    static TrayWatcher* host = [] {
        auto* watcher = new TrayWatcher;
        const bool registered = QDBusConnection::sessionBus().registerObject("/StatusNotifierWatcher", watcher,
                                                                             QDBusConnection::ExportAllSlots |
                                                                                 QDBusConnection::ExportAllProperties |
                                                                                 QDBusConnection::ExportAllSignals) &&
                                QDBusConnection::sessionBus().registerService("org.kde.StatusNotifierWatcher");
        return registered ? watcher : nullptr;
    }();
    return host;
}

TEST(AppLifecycle, TrayMenuHandOverAndOrderlyQuit) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_NE(trayHost(), nullptr);
    TrayWatcher& watcher = *trayHost();
    const qsizetype earlier = watcher.registrations.size();

    // Russian interface texts, as the menu is written.
    voxtell::test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
                             R"({"uiLanguage":"ru"})");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");

    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    watcher.clock.start();
    first.start(VOXTELL_APP, {});
    ASSERT_TRUE(first.waitForStarted(5000));

    QSignalSpy registered(&watcher, &TrayWatcher::StatusNotifierItemRegistered);
    ASSERT_TRUE(registered.wait(15000)) << "no tray icon registered";
    const TrayWatcher::Registration tray = watcher.registrations.at(earlier);
    std::printf("[measure] process start to tray icon registered: %lld ms\n", tray.at_ms);

    // The menu the tray host shows ("[x]": disabled). Dictation, notes and meetings have no
    // subsystem behind them yet; the paste entry waits for a first transcription.
    QStringList labels;
    for (QDeadlineTimer t(5000); !t.hasExpired() && labels.isEmpty(); QTest::qWait(100))
        labels = menuLabels(tray.service);
    EXPECT_EQ(labels, QStringList({"[x]Начать диктовку", "[x]Вставить последнюю транскрипцию", "[x]Новая заметка",
                                   "Режим", "[x]Записать встречу", "-", "Открыть Voxtell", "Встречи", "Заметки",
                                   "История", "Настройки", "Мастер настройки…", "Проверить обновления…", "-", "Выйти"}))
        << labels.join(" | ").toStdString();

    // A left click: hosts call Activate, since the item is not menu-only; the menu opens.
    QDBusInterface item(tray.service, "/StatusNotifierItem", "org.kde.StatusNotifierItem");
    EXPECT_FALSE(item.property("ItemIsMenu").toBool());
    const int before = visibleWindowsOfProgram();
    item.call("Activate", 10, 10);
    for (QDeadlineTimer t(5000); !t.hasExpired() && visibleWindowsOfProgram() == before;) QTest::qWait(100);
    EXPECT_EQ(visibleWindowsOfProgram(), before + 1) << "no menu after a left click";
    QProcess::execute("xdotool", {"key", "Escape"});
    for (QDeadlineTimer t(5000); !t.hasExpired() && visibleWindowsOfProgram() > before;) QTest::qWait(100);
    EXPECT_EQ(visibleWindowsOfProgram(), before);

    // Idle, no models: resident memory.
    QTest::qWait(2000);
    std::printf("[measure] idle resident memory: %lld KiB\n", residentKiB(first.processId()));
    const QStringList objects = sharedObjects(first.processId());
    std::printf("[measure] shared objects mapped: %lld\n", qint64(objects.size()));
    // Libraries that only a feature needs are loaded with that feature, not at the start.
    const QRegularExpression featureOnly(
        QStringLiteral("/lib(whisper|llama|ggml|secret-1|gcrypt|pulse|sndfile|Qt6Network|proxy|gnutls|ssl)[^/]*$"));
    for (const QString& path : objects) EXPECT_FALSE(featureOnly.match(path).hasMatch()) << path.toStdString();

    // First start: the first-run window is open. A second start opens the main window in
    // the first copy and exits.
    for (QDeadlineTimer t(5000); !t.hasExpired() && visibleWindowsNamed("Voxtell") < 1;) QTest::qWait(100);
    EXPECT_EQ(visibleWindowsNamed("Voxtell"), 1);
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(VOXTELL_APP, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    for (QDeadlineTimer t(5000); !t.hasExpired() && visibleWindowsNamed("Voxtell") < 2;) QTest::qWait(100);
    EXPECT_EQ(visibleWindowsNamed("Voxtell"), 2);
    EXPECT_EQ(watcher.registrations.size(), earlier + 1);  // the second copy never showed a tray icon

    // A command-line flag that no mode takes over ("--snapshots" needs a folder after it)
    // makes a normal start, so it hands over and exits as well.
    QProcess flagged;
    flagged.setProcessEnvironment(env);
    flagged.start(VOXTELL_APP, {"--snapshots"});
    ASSERT_TRUE(flagged.waitForFinished(10000)) << "a second copy runs beside the first";
    EXPECT_EQ(flagged.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(flagged.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(watcher.registrations.size(), earlier + 1);

    // SIGTERM runs the same shutdown as Quit.
    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const QByteArray log = voxtell::test::readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell/diagnostics.log");
    EXPECT_TRUE(log.contains("tray shown")) << log.constData();
    const QRegularExpressionMatch shown = QRegularExpression("tray shown (\\d+) ms").match(QString::fromUtf8(log));
    if (shown.hasMatch()) std::printf("[measure] main() to tray shown: %s ms\n", qPrintable(shown.captured(1)));
    EXPECT_TRUE(log.trimmed().endsWith("quit")) << log.constData();
}

TEST(AppLifecycle, AFinishedFirstRunIsNotShownAgain) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_NE(trayHost(), nullptr);
    TrayWatcher& watcher = *trayHost();
    // A user who went through the first-run window and keeps the main window closed at start.
    voxtell::test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
                             R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":false})");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    QSignalSpy registered(&watcher, &TrayWatcher::StatusNotifierItemRegistered);
    app.start(VOXTELL_APP, {});
    ASSERT_TRUE(app.waitForStarted(5000));
    ASSERT_TRUE(registered.wait(15000)) << "no tray icon registered";

    // A second start opens the main window. The program's requests reach the X server in
    // order, so a first-run window opened at start is mapped by the time the main window is.
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(VOXTELL_APP, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    for (QDeadlineTimer t(5000); !t.hasExpired() && visibleWindowsNamed("Voxtell") < 1;) QTest::qWait(100);
    EXPECT_EQ(visibleWindowsNamed("Voxtell"), 1) << "the first-run window opened again";

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace
