// The real program in a Wayland session against a stand-in desktop portal on a private session
// bus (with-services.sh x11,dbus,atspi): its windows on the private X server, as XWayland's
// would be, read through their accessibility tree, and every call it makes to the portal
// recorded.
//   - The portal must know the program by its app id on every call, the remote-control
//     consent's as much as the global shortcuts', so that the desktop's dialogs name it; where
//     the portal does not take the id, the calls go out all the same, without it.
//   - A portal that restarts takes back no consent: nothing asks the user again, and the
//     session is restored from the token.
//   - The first-run step of the consent, once given, no longer sends the user to its button.
#include "support/AccessibleProgram.h"
#include "support/Await.h"
#include "support/FakeGlobalShortcuts.h"
#include "support/FakePortal.h"
#include "support/FakeRemoteDesktop.h"
#include "support/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

using voxtell::test::FakeGlobalShortcuts;
using voxtell::test::FakePortal;
using voxtell::test::FakeRemoteDesktop;
using voxtell::test::waitUntil;

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kAppId = QStringLiteral("com.tarvick.voxtell");

QString dataHome() { return qEnvironmentVariable("XDG_DATA_HOME"); }
QString tokenFile() { return dataHome() + QStringLiteral("/Voxtell/remote-desktop-token"); }
QString storedToken() { return QString::fromUtf8(voxtell::test::readFile(tokenFile())).trimmed(); }
QString diagnostics() {
    return QString::fromUtf8(voxtell::test::readFile(dataHome() + QStringLiteral("/Voxtell/diagnostics.log")));
}

// The program as a Wayland session starts it: its windows on XWayland (here the private X
// server), WAYLAND_DISPLAY naming the compositor's socket. Ended with SIGTERM.
class Program {
public:
    explicit Program(const QByteArray& preferences = R"({"uiLanguage":"ru","onboarded":true,"modelHubURL":"http://127.0.0.1:9"})") {
        voxtell::test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.tarvick.voxtell.json"),
                                 preferences);
        QFile::remove(dataHome() + QStringLiteral("/Voxtell/diagnostics.log"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-voxtell-test"));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        app_.start(QStringLiteral(VOXTELL_APP), {});
        started_ = app_.waitForStarted(voxtell::test::scaled(5000));
    }
    ~Program() {
        if (app_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(app_.processId()), SIGTERM);
        if (!app_.waitForFinished(voxtell::test::scaled(10'000))) app_.kill();
        app_.waitForFinished(voxtell::test::scaled(5000));
    }
    bool started() const { return started_; }
    bool running() const { return app_.state() == QProcess::Running; }
    qint64 pid() const { return app_.processId(); }

private:
    QProcess app_;
    bool started_ = false;
};

// The calls of the program's own portal clients: Qt's reads of the desktop's settings, made on
// the shared connection, are Qt's.
QList<FakePortal::Call> callsOf(const FakePortal& fake, const Program& program) {
    static const QString settings = QStringLiteral("org.freedesktop.portal.Settings");
    QList<FakePortal::Call> calls;
    for (const FakePortal::Call& call : fake.calls()) {
        if (call.interface == settings || call.args.value(0).toString() == settings) continue;
        if (QDBusConnection::sessionBus().interface()->servicePid(call.sender).value() == uint(program.pid()))
            calls << call;
    }
    return calls;
}

qsizetype indexOf(const QList<FakePortal::Call>& calls, const QString& interface, const QString& method) {
    for (qsizetype i = 0; i < calls.size(); ++i)
        if (calls[i].interface == interface && calls[i].method == method) return i;
    return -1;
}

TEST(AppPortal, EveryCallGoesOutOnOneConnectionKnownByTheAppIdWhereThePortalTakesIt) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh x11,dbus";
    const QString rd = QString::fromLatin1(FakeRemoteDesktop::kRemoteDesktop);
    const QString shortcuts = QString::fromLatin1(FakeGlobalShortcuts::kInterface);
    const QString registry = QString::fromLatin1(FakePortal::kRegistry);
    const struct {
        const char* name;
        bool registry;        // the portal has the host registry (older ones have none)
        bool entry;           // the desktop entry can be written, and the portal finds it
        const char* granted;  // the app id the stored token was granted to
        const char* appId;    // the id the portal then knows the program by
        int registrations;    // attempts
        int dialogs;          // the desktop's consent dialog shown at the start
    } cases[] = {
        {"registered", true, true, "com.tarvick.voxtell", "com.tarvick.voxtell", 1, 0},
        {"an older portal", false, true, "", "", 1, 0},
        {"no desktop entry", true, false, "", "", 5, 0},
        // A user who consented while the program registered no id: the desktop's permission
        // store keeps that grant under no id, so the token restores nothing and the desktop asks
        // again, naming the program; its answer is kept under the id.
        {"consented without the id", true, true, "", "com.tarvick.voxtell", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortal fake;
        ASSERT_TRUE(fake.ok());
        FakeRemoteDesktop desktop(fake);
        FakeGlobalShortcuts keys(fake);
        if (!c.registry) fake.withdraw(registry);
        const QString applications = dataHome() + QStringLiteral("/applications");
        QDir(applications).removeRecursively();
        QFile::remove(applications);
        if (!c.entry) {
            voxtell::test::writeFile(applications, "not a folder");  // no entry can be written there
            fake.unknownEntry = 5;
        }
        voxtell::test::writeFile(tokenFile(), desktop.grantTo(QString::fromLatin1(c.granted)).toUtf8());

        Program program;
        ASSERT_TRUE(program.started());
        QList<FakePortal::Call> calls;
        const bool settled = waitUntil(
            [&] {
                calls = callsOf(fake, program);
                return indexOf(calls, shortcuts, QStringLiteral("BindShortcuts")) >= 0 &&
                       diagnostics().contains(QStringLiteral("-> granted"));
            },
            20'000);
        ASSERT_TRUE(settled) << diagnostics().toStdString();
        ASSERT_TRUE(program.running());

        // One connection for the consent, its clipboard and the shortcuts, registered first.
        const QString sender = calls.first().sender;
        for (const FakePortal::Call& call : calls)
            EXPECT_EQ(call.sender, sender) << (call.interface + '.' + call.method).toStdString();
        EXPECT_EQ(calls.first().interface, registry);
        EXPECT_EQ(fake.callsOf(registry, QStringLiteral("Register")).size(), c.registrations);
        EXPECT_EQ(fake.appIdOf(sender), QString::fromLatin1(c.appId));
        EXPECT_GE(indexOf(calls, rd, QStringLiteral("CreateSession")), c.registrations);
        EXPECT_GE(indexOf(calls, shortcuts, QStringLiteral("CreateSession")), c.registrations);

        // The consent, restored from its token or given again, is kept under the program's id.
        EXPECT_EQ(desktop.dialogs(), c.dialogs);
        const QString kept = storedToken();
        EXPECT_TRUE(desktop.knownTokens().contains(kept));
        EXPECT_EQ(desktop.appIdOfToken(kept), QString::fromLatin1(c.appId));
        // Why the portal does not know the program is told once.
        EXPECT_EQ(diagnostics().count(QStringLiteral("not registered")), c.appId == kAppId ? 0 : 1)
            << diagnostics().toStdString();
        EXPECT_EQ(diagnostics().count(QStringLiteral("could not be written")), c.entry ? 0 : 1);
    }
    QFile::remove(dataHome() + QStringLiteral("/applications"));
}

// Whether a label (or another role) of the program whose text contains `text` is on the screen now.
bool labelShown(qint64 pid, const QString& text, AtspiRole role = ATSPI_ROLE_LABEL) {
    const voxtell::test::Node app = voxtell::test::hold(voxtell::test::application(pid));
    bool shown = false;
    voxtell::test::walk(app.get(), [&](AtspiAccessible* a) {
        shown = shown || (voxtell::test::roleOf(a) == role && voxtell::test::nameOf(a).contains(text) &&
                          voxtell::test::hasState(a, ATSPI_STATE_SHOWING));
    });
    return shown;
}

// The portal restarts while the program runs with the consent: the session goes with it, and
// nothing else. The session is restored from the token, under the program's app id, without a
// dialog, and the home page neither asks for the consent nor says it was refused. The desktop's
// own end of the session is still the user taking the consent back.
TEST(AppPortal, APortalThatRestartsTakesBackNoConsent) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh x11,dbus,atspi";
    ASSERT_GE(atspi_init(), 0);
    FakePortal fake;
    ASSERT_TRUE(fake.ok());
    FakeRemoteDesktop desktop(fake);
    FakeGlobalShortcuts keys(fake);
    voxtell::test::writeFile(tokenFile(), desktop.grantTo(kAppId).toUtf8());
    const QString refused = QStringLiteral("не разрешил Voxtell");
    const QString askFor = QStringLiteral("Разрешите автоматическую вставку");

    Program program(R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":true,"modelHubURL":"http://127.0.0.1:9"})");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitUntil([] { return diagnostics().contains(QStringLiteral("-> granted")); }, 20'000))
        << diagnostics().toStdString();
    ASSERT_TRUE(waitUntil([&] { return labelShown(program.pid(), QStringLiteral("Главная"), ATSPI_ROLE_PUSH_BUTTON); },
                          20'000))
        << voxtell::test::shownSummary(program.pid()).toStdString();
    const QString kept = storedToken();
    ASSERT_TRUE(desktop.knownTokens().contains(kept));

    ASSERT_TRUE(fake.restart());
    ASSERT_TRUE(waitUntil([] { return diagnostics().contains(QStringLiteral("the desktop portal left the bus")); }))
        << diagnostics().toStdString();
    EXPECT_TRUE(waitUntil([] { return diagnostics().count(QStringLiteral("-> granted")) == 2; }, 20'000))
        << diagnostics().toStdString();
    EXPECT_FALSE(diagnostics().contains(QStringLiteral("-> revoked")));
    EXPECT_EQ(desktop.dialogs(), 0) << diagnostics().toStdString();
    EXPECT_FALSE(desktop.runningSession().isEmpty());
    const QString renewed = storedToken();
    EXPECT_NE(renewed, kept);
    EXPECT_TRUE(desktop.knownTokens().contains(renewed));
    // Restored under the program's id, told to the new portal before its first call.
    EXPECT_EQ(desktop.lastDeviceOptions().value(QStringLiteral("restore_token")).toString(), kept);
    EXPECT_EQ(fake.registeredIds(), QStringList{kAppId});
    // What the home page shows, once it has had the time to show it.
    EXPECT_FALSE(waitUntil([&] { return labelShown(program.pid(), askFor) || labelShown(program.pid(), refused); }, 2000))
        << voxtell::test::shownSummary(program.pid()).toStdString();

    desktop.revoke();
    ASSERT_TRUE(waitUntil([] { return diagnostics().contains(QStringLiteral("-> revoked")); }))
        << diagnostics().toStdString();
    EXPECT_FALSE(QFile::exists(tokenFile()));
    EXPECT_TRUE(waitUntil([&] { return labelShown(program.pid(), refused); }, 10'000))
        << voxtell::test::shownSummary(program.pid()).toStdString();
    ASSERT_TRUE(program.running());
}

// The first-run step of the desktop's consent, pressed and granted: it is done, and what it
// says no longer sends the user to a button that is gone.
TEST(AppPortal, TheConsentStepSaysNoMoreToPressOnceGranted) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh x11,dbus,atspi";
    ASSERT_GE(atspi_init(), 0);
    FakePortal fake;
    ASSERT_TRUE(fake.ok());
    FakeRemoteDesktop desktop(fake);
    FakeGlobalShortcuts keys(fake);
    QFile::remove(tokenFile());
    const QString press = QStringLiteral("Нажмите «Разрешить»");

    Program program(R"({"uiLanguage":"ru","onboarded":false,"modelHubURL":"http://127.0.0.1:9"})");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitUntil([&] { return labelShown(program.pid(), press); }, 20'000))
        << voxtell::test::shownSummary(program.pid()).toStdString();
    bool pressed = false;
    ASSERT_TRUE(waitUntil([&] {
        const voxtell::test::Node app = voxtell::test::hold(voxtell::test::application(program.pid()));
        voxtell::test::walk(app.get(), [&](AtspiAccessible* a) {
            if (!pressed && voxtell::test::roleOf(a) == ATSPI_ROLE_PUSH_BUTTON &&
                voxtell::test::nameOf(a) == QStringLiteral("Разрешить") && voxtell::test::hasState(a, ATSPI_STATE_SHOWING))
                pressed = voxtell::test::press(a);
        });
        return pressed;
    }));
    ASSERT_TRUE(waitUntil([] { return diagnostics().contains(QStringLiteral("-> granted")); }, 20'000))
        << diagnostics().toStdString();
    EXPECT_EQ(desktop.dialogs(), 1);
    EXPECT_TRUE(waitUntil(
        [&] {
            return labelShown(program.pid(),
                              QStringLiteral("Voxtell вставляет текст туда, где стоит курсор, нажимая клавиши за вас."));
        },
        10'000))
        << voxtell::test::shownSummary(program.pid()).toStdString();
    EXPECT_FALSE(labelShown(program.pid(), press)) << voxtell::test::shownSummary(program.pid()).toStdString();
}

}  // namespace
