// Dictation with the real program in a Wayland session: a headless compositor with Xwayland, the
// desktop portal and its backend (with-services.sh kwin or gnome), with a PulseAudio server whose
// null sink's monitor is the microphone and a keyring holding the cloud key. The program runs as
// a user's session starts it (it picks Xwayland itself). The targets are a native Wayland GTK
// window (Tests/support/gtk-target.py) and an X11 window, told apart by the compositor's own
// window list. The keys come from a keyboard the compositor takes for the user's (a
// RemoteDesktop session of the test's own), and the desktop's consent dialogs are answered
// through the accessibility bus. The cloud recogniser is a local server that answers a known
// sentence, which must land exactly in the window in front; the user's clipboard must then be
// back as Wayland clients see it.
//
// One program, three runs (Tests/dictation/CMakeLists.txt): KWin with its setting that hands
// Xwayland the keys at its default, KWin with it off (VOXTELL_XWAYLAND_KEYS=None: the Wayland
// window's cases and the stop chord held over either window), and GNOME.
#include "../platform/TargetWindow.h"
#include "../shell/TrayWatcher.h"
#include "core/KeyStore.h"
#include "core/Pref.h"
#include "platform/SecretServiceKeyStore.h"
#include "support/AccessibleProgram.h"
#include "support/Await.h"
#include "support/MediaCommands.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"
#include "support/WaylandSession.h"
#include "support/XKeyRecord.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>

#include <X11/keysym.h>

using namespace voxtell;
using namespace voxtell::test::wayland;
using voxtell::test::waitUntil;

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString kSentence = QStringLiteral("Привет, это проверка диктовки.");
// What both targets put on the clipboard before a dictation ("set-clipboard").
const QString kEarlier = QStringLiteral("старый буфер");
const QString kUtf8Text = QStringLiteral("text/plain;charset=utf-8");

QString dataFolder() { return sessionFolder("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }
QString preferencesFile() { return sessionFolder("XDG_CONFIG_HOME") + QStringLiteral("/com.tarvick.voxtell.json"); }
QString diagnostics() { return QString::fromUtf8(test::readFile(dataFolder() + QStringLiteral("/diagnostics.log"))); }
qsizetype logCount(const QString& text) { return diagnostics().count(text); }

bool waitForLog(const QString& text, test::Bound timeout_ms) {
    return waitUntil([&] { return diagnostics().contains(text); }, timeout_ms);
}

// The application the log's last "start: app=…" line names, or the second look's after it,
// where the first did not know it ("start: asked again: app=…").
QString startedOver() {
    const QString log = diagnostics();
    const QString start = QStringLiteral("start: app="), again = QStringLiteral("start: asked again: app=");
    const qsizetype at = log.lastIndexOf(start);
    if (at < 0) return QString();
    const qsizetype later = log.indexOf(again, at);
    const qsizetype name = later >= 0 ? later + again.size() : at + start.size();
    return log.mid(name).section(u'\n', 0, 0).section(u' ', 0, 0);
}

QJsonArray historyEntries() {
    const QJsonDocument history = QJsonDocument::fromJson(test::readFile(dataFolder() + "/history.json"));
    return history.isArray() ? history.array() : history.object().value("entries").toArray();
}

using Target = TargetWindowProcess;

// Whether the program's recorder panel shows `notice` (the panel names itself after its notice
// on the accessibility bus).
bool panelSays(qint64 pid, const QString& notice) {
    const test::Node app = test::hold(test::application(pid));
    bool found = false;
    if (app)
        test::walk(app.get(), [&](AtspiAccessible* a) {
            found = found || (test::nameOf(a) == notice && test::hasState(a, ATSPI_STATE_SHOWING));
        });
    return found;
}

const QString kWaitNotice = QStringLiteral(
    "Ждём ответа рабочего стола: разрешите управление в его окне, и текст вставится. Пока он скопирован — можно "
    "вставить самому (Ctrl+V).");
// The same while more than one text waits: only the first is on the clipboard.
const QString kWaitSeveralNotice = QStringLiteral(
    "Ждём ответа рабочего стола: разрешите управление в его окне, и тексты вставятся по порядку. В буфере обмена "
    "пока только первый из них.");

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");

// What takes the desktop portal's name the moment the portal ends, as a portal still starting
// would: it answers every call with an error, or none at all until it quits (its connection
// closes and the bus answers what it left unanswered).
class StandInPortal final : public QDBusVirtualObject {
public:
    explicit StandInPortal(bool answers) : answers_(answers) {
        static int count = 0;
        bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("stand-in-portal-%1").arg(++count));
    }
    ~StandInPortal() override { quit(); }

    // Queues for the name behind the portal that holds it.
    bool queued() {
        return bus_.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                          QDBusConnection::SubPath) &&
               bus_.interface()
                       ->registerService(kPortalService, QDBusConnectionInterface::QueueService,
                                         QDBusConnectionInterface::DontAllowReplacement)
                       .value() == QDBusConnectionInterface::ServiceQueued;
    }
    bool holdsTheName() const {
        return QDBusConnection::sessionBus().interface()->serviceOwner(kPortalService).value() == bus_.baseService();
    }
    // Whether a caller has asked it to register an app id (the program's first call).
    bool askedToRegister() const { return registers_ > 0; }
    void quit() {
        if (!bus_.isConnected()) return;
        const QString name = bus_.name();
        bus_ = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }

    QString introspect(const QString&) const override { return {}; }
    // (On Qt's D-Bus thread.)
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        if (message.member() == QLatin1String("Register")) ++registers_;
        if (answers_)
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                     QStringLiteral("the portal is starting")));
        return true;
    }

private:
    QDBusConnection bus_{QString()};
    const bool answers_;
    std::atomic<int> registers_{0};
};

// The session's accessibility registry, stopped as a busy desktop holds it up and let go again:
// a look at the window in front that asks it goes unanswered meanwhile, while the applications'
// own news on the bus goes on. Nothing of the test's own asks the bus while it is stopped (the
// consent answerer is held until it is let go); it is let go at the end, whatever happens.
class StoppedRegistry {
public:
    explicit StoppedRegistry(ConsentAnswerer& answerer) : answerer_(answerer) {
        QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusMessage address = QDBusConnection::sessionBus().call(get, QDBus::Block, test::scaled(5000));
        if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) return;
        static int count = 0;
        const QString name = QStringLiteral("stopped-registry-%1").arg(++count);
        {
            QDBusConnection bus = QDBusConnection::connectToBus(address.arguments().front().toString(), name);
            if (bus.isConnected()) pid_ = bus.interface()->servicePid(QStringLiteral("org.a11y.atspi.Registry")).value();
        }
        QDBusConnection::disconnectFromBus(name);
    }
    ~StoppedRegistry() { letGo(); }
    bool found() const { return pid_ > 0; }
    // Stops it once the program is seen answering on its main thread while it is stopped. A Qt
    // program's accessibility bridge asks the registry for its listeners there, and waits for the
    // answer, whenever a client of the bus takes or drops one: a stop that catches that ask holds
    // up the whole program, hotkeys and all, until the registry runs again. Then the registry runs
    // until the program answers, and is stopped anew.
    bool stop(const std::function<bool()>& programAnswers) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            answerer_.stop();
            stopped_ = ::kill(pid_t(pid_), SIGSTOP) == 0;
            since_.start();
            if (!stopped_) return false;
            QTest::qWait(100);  // what the registry sent before it stopped reaches the program first
            if (programAnswers()) return true;
            std::printf("[session] the program did not answer with the registry stopped; it runs again\n");
            letGo();
            if (!waitUntil(programAnswers, 20'000)) return false;
        }
        return false;
    }
    // Let go once it has been stopped for `least_ms`. The program's second look at the window in
    // front waits 2 s for it: the test lets it go once the first look has gone unanswered (its log
    // line), so that on a busy machine neither look is answered early nor the second too late.
    void letGo(qint64 least_ms = 0) {
        if (!stopped_) return;
        QTest::qWait(int(std::max<qint64>(0, least_ms - since_.elapsed())));
        ::kill(pid_t(pid_), SIGCONT);
        stopped_ = false;
        answerer_.start();
    }

private:
    ConsentAnswerer& answerer_;
    uint pid_ = 0;
    bool stopped_ = false;
    QElapsedTimer since_;
};

// A case that needs the program's second look at the window in front to answer in a certain way
// (the registry let go in time) is tried again where, on a loaded machine, it did not: such a try
// tells nothing of the case. Past this many tries it fails as not judged.
constexpr int kTries = 3;

// What the session holds for every test of the program: the consent answerer, the keyboard and
// the spoken phrase.
struct Session {
    ConsentAnswerer answerer;
    std::unique_ptr<Keyboard> keyboard;
    QString phrase, quiet;
    QString problem;  // why the session cannot run the tests
    bool consented = false;  // the program's own request for the desktop's consent was answered
};

Session* session = nullptr;

class WaylandDictation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        session = new Session;
        Session& s = *session;
        if (!desktop()) {
            s.problem = QStringLiteral("run through with-services.sh kwin or gnome");
            return;
        }
        if (!trayHost()) s.problem = QStringLiteral("the stand-in tray host did not register");
        if (desktop() == Desktop::kde && qEnvironmentVariableIsSet("VOXTELL_XWAYLAND_KEYS") &&
            !setXwaylandKeys(qEnvironmentVariable("VOXTELL_XWAYLAND_KEYS")))
            s.problem = QStringLiteral("kwinrc could not be written");
        s.keyboard = std::make_unique<Keyboard>(s.answerer);
        if (!s.keyboard->ready())
            s.problem = QStringLiteral("no keyboard from the portal: %1; dialogs seen: %2")
                            .arg(s.keyboard->problem, s.answerer.unknown.join(QStringLiteral(", ")));

        // The null sink's monitor is the microphone; an idle null sink gives its monitor no
        // audio until something plays.
        QString monitor;
        for (const QString& line : test::output("pactl", {"list", "short", "sources"}).split(u'\n'))
            if (line.section(u'\t', 1, 1).endsWith(QLatin1String(".monitor"))) monitor = line.section(u'\t', 1, 1);
        const QString folder = test::freshFolder(QStringLiteral("sounds"));
        s.quiet = folder + QStringLiteral("/quiet.wav");
        s.phrase = folder + QStringLiteral("/phrase.wav");
        if (monitor.isEmpty() || !test::run("pactl", {"set-default-source", monitor}) ||
            !test::run("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", s.quiet, "trim", "0", "1.5"}) ||
            !test::run("paplay", {s.quiet}) || !test::run("espeak-ng", {"-v", "ru", "-w", s.phrase, kSentence}))
            s.problem = QStringLiteral("the sound server or the voice failed");

        SecretServiceKeyStore keys;
        const auto saved = test::resultOf(keys.write(QLatin1String(KeyServices::openAI), "sk-test-e2e-0123456789"));
        if (!saved) s.problem = QStringLiteral("the keyring refused the key");
    }

    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(session->problem.isEmpty()) << session->problem.toStdString(); }

    void TearDown() override {
        stopProgram();
        if (HasFailure())
            std::printf("[session] %s; dialogs answered: %s; other dialogs: %s\n", desktopName(),
                        qPrintable(session->answerer.answered.join(", ")), qPrintable(session->answerer.unknown.join(", ")));
    }

    void stopProgram() {
        if (app_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(app_.processId()), SIGTERM);
        if (!app_.waitForFinished(test::scaled(10'000))) app_.kill();
        app_.waitForFinished(test::scaled(5000));
    }

    // Starts the program with the cloud recogniser on `serverUrl`, as a user's session would
    // (no QT_QPA_PLATFORM: it picks Xwayland itself). The preferences are this test's over what
    // the file holds already, and the data folder stays: what the program keeps from one start
    // to the next (the desktop's consent) stays too. The sound cues stay off and the output is
    // not turned down (the null sink would hand both to the recording). Returns once the
    // microphone is prepared and the tray item registered. Until the program's own request for
    // the desktop's consent has been answered once in this session, it opens its main window
    // and the request is made there (`askForConsent`). With `consent` false, nothing is asked
    // nor waited for.
    void startProgram(const QString& serverUrl, const QJsonObject& extra = {}, bool consent = true) {
        QJsonObject prefs = QJsonDocument::fromJson(test::readFile(preferencesFile())).object();
        const QJsonObject base{{"uiLanguage", "ru"},   {"onboarded", true},   {"openAtLaunch", !session->consented},
                               {"language", "ru"},     {"cloudSTT", true},    {"soundsOn", false},
                               {"duckVolume", -1},     {"openAIBaseURL", serverUrl},
                               {"modelHubURL", "http://127.0.0.1:9"}, {"fnHold", false}};
        // A null value removes the setting: its default applies.
        for (const QJsonObject& part : {base, extra})
            for (auto it = part.begin(); it != part.end(); ++it)
                if (it.value().isNull())
                    prefs.remove(it.key());
                else
                    prefs.insert(it.key(), it.value());
        test::writeFile(preferencesFile(), QJsonDocument(prefs).toJson());
        QFile::remove(dataFolder() + QStringLiteral("/diagnostics.log"));

        QSignalSpy registered(trayHost(), &TrayWatcher::StatusNotifierItemRegistered);
        QProcessEnvironment env = sessionEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (const QString& name : std::as_const(unset_)) env.remove(name);
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        app_.start(QStringLiteral(VOXTELL_APP), {});
        ASSERT_TRUE(app_.waitForStarted(test::scaled(5000)));
        ASSERT_TRUE(waitForLog(QStringLiteral("audio: warm-up"), 20'000)) << diagnostics().toStdString();
        // The program's item: the desktop's portal shows one of its own while a remote-control
        // session runs.
        const auto programsItem = [&] {
            for (const QList<QVariant>& r : registered) {
                const QString service = r.constFirst().toString();
                if (QDBusConnection::sessionBus().interface()->servicePid(service).value() == app_.processId())
                    return service;
            }
            return QString();
        };
        ASSERT_TRUE(waitUntil([&] { return !(tray_ = programsItem()).isEmpty(); }, 10'000)) << "no tray item";
        ASSERT_EQ(app_.state(), QProcess::Running);
        if (!consent) return;
        if (!session->consented) askForConsent();
        // With the desktop's consent the program's remote-control session starts with it (its
        // clipboard too): a user's copy from then on is one it sees.
        if (session->consented) {
            ASSERT_TRUE(waitForLog(QStringLiteral(" -> granted"), 20'000)) << diagnostics().toStdString();
        }
    }

    // The window must be listed by the compositor as `x11` says, and in front.
    static void bringToFront(Target& target, bool x11) {
        ASSERT_NE(target.pid, 0) << "the target did not start";
        const std::optional<Window> window = windowOf(target.pid);
        ASSERT_TRUE(window) << "the compositor does not list the target";
        ASSERT_EQ(window->x11, x11) << window->title.toStdString();
        ASSERT_EQ(target.ask(QStringLiteral("focus field")), QStringLiteral("ok"));
        ASSERT_TRUE(activate(*window)) << window->title.toStdString();
        ASSERT_EQ(target.askUntil(QStringLiteral("active"), QStringLiteral("yes")), QStringLiteral("yes"))
            << "the desktop: " << describe().toStdString();
        // An X11 window is told it is active by Xwayland as soon as the window manager gives it
        // the X focus; the compositor hands Xwayland the keyboard only once it has seen that
        // focus change on its own X connection, later on a busy machine. A key held down
        // before then reaches the window at the handover as already down, with no press for
        // the program to see, as a user's key never does. Keys are typed until one lands in
        // the field, which is then emptied. A dialog that shows as the window comes up (the
        // desktop's consent) takes the front back once it maps: the window is brought up again.
        ASSERT_TRUE(waitUntil(
            [&] {
                if (!activate(*window, 2000)) return false;
                session->keyboard->press(QStringLiteral("v"));
                return waitUntil([&] { return !target.ask(QStringLiteral("text")).isEmpty(); }, 500);
            },
            10'000))
            << "no key typed reached the window; the desktop: " << describe().toStdString();
        ASSERT_EQ(target.ask(QStringLiteral("clear")), QStringLiteral("ok"));
    }

    // The user copies something in the target: a key first, as a copy has one (a compositor
    // takes a Wayland client's selection only at its latest input, and the key may reach the
    // window after the command), then three formats, until the target has them.
    static void copyInto(Target& target) {
        const QString copied = QString::fromLatin1(kEarlier.toUtf8().toHex());
        EXPECT_TRUE(waitUntil(
            [&] {
                session->keyboard->press(QStringLiteral("shift"));
                QTest::qWait(100);
                return target.ask(QStringLiteral("set-clipboard")) == QLatin1String("ok") &&
                       target.ask(QStringLiteral("clipboard")).contains(copied) &&
                       clipboardTypes().contains(QLatin1String("application/x-voxtell-test"));
            },
            5000))
            << "the target could not take the clipboard; the desktop: " << describe().toStdString();
    }

    // A native Wayland GTK window, in front, with the user's clipboard in three formats.
    static std::unique_ptr<Target> waylandWindow() {
        auto target = std::make_unique<Target>(QStringLiteral("python3"), QStringList{QStringLiteral(VOXTELL_GTK_TARGET)});
        bringToFront(*target, false);
        copyInto(*target);
        return target;
    }

    // An X11 window (Qt through Xwayland), the same.
    static std::unique_ptr<Target> x11Window() {
        auto target = std::make_unique<Target>();
        bringToFront(*target, true);
        copyInto(*target);
        return target;
    }

    // One dictation of the phrase into a target that `make` brings to the front once the
    // program runs: `press` starts it, the phrase plays, `release` ends it. One start and one
    // upload; the cloud's sentence lands exactly, the program names the application it pasted
    // into, and the user's clipboard is back as the target and other Wayland clients see it.
    void dictate(const std::function<std::unique_ptr<Target>()>& make, const std::function<void()>& press,
                 const std::function<void()>& release) {
        test::RecordingHttpServer server;
        server.script << test::transcript(kSentence);
        ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), extra_));
        const std::unique_ptr<Target> target = make();
        if (HasFatalFailure()) return;
        dictateWith(server, *target, press, release);
    }

    void dictateWith(test::RecordingHttpServer& server, Target& target, const std::function<void()>& press,
                     const std::function<void()>& release) {
        const QString earlier = target.ask(QStringLiteral("clipboard"));
        const qsizetype starts = logCount(QStringLiteral("start: app="));
        const qsizetype uploads = server.requests.size();
        press();
        if (!waitUntil([&] { return logCount(QStringLiteral("start: app=")) > starts; }, 5000)) {
            // Whether the keys reach the window at all.
            session->keyboard->press(QStringLiteral("v"));
            FAIL() << "the recording did not start; a key then typed into the target: \""
                   << target.askUntil(QStringLiteral("text"), QStringLiteral("v")).toStdString()
                   << "\"; the desktop: " << describe().toStdString() << "\n"
                   << diagnostics().toStdString();
        }
        ASSERT_TRUE(test::run("paplay", {session->phrase}));
        QTest::qWait(300);
        release();

        EXPECT_EQ(target.askUntil(QStringLiteral("text"), kSentence, 20'000), kSentence) << diagnostics().toStdString();
        EXPECT_EQ(target.askUntil(QStringLiteral("clipboard"), earlier, 10'000), earlier);
        EXPECT_TRUE(waitUntil([] { return clipboardData(kUtf8Text) == kEarlier.toUtf8(); }, 10'000))
            << "wl-paste: " << clipboardData(kUtf8Text).constData();
        const QStringList types = clipboardTypes();
        EXPECT_TRUE(types.contains(QLatin1String("text/html")) && types.contains(QLatin1String("application/x-voxtell-test")))
            << types.join(' ').toStdString();
        // Nothing pasted twice, nor the earlier clipboard after the dictation.
        QTest::qWait(500);
        EXPECT_EQ(target.ask(QStringLiteral("text")), kSentence);
        EXPECT_EQ(logCount(QStringLiteral("start: app=")), starts + 1) << diagnostics().toStdString();
        EXPECT_EQ(server.requests.size(), uploads + 1);
        EXPECT_NE(startedOver(), QStringLiteral("?")) << "the program did not know the application in front";
        EXPECT_FALSE(startedOver().isEmpty());
        ASSERT_FALSE(historyEntries().isEmpty());
        EXPECT_EQ(historyEntries().first().toObject().value("text").toString(), kSentence);
    }

    void hotkey() { session->keyboard->press(QStringLiteral("ctrl+alt+space")); }
    // Whether the program answers on its main thread within a second: its tray item's menu.
    bool programAnswers() const {
        QDBusMessage get = QDBusMessage::createMethodCall(tray_, QStringLiteral("/StatusNotifierItem"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
        return QDBusConnection::sessionBus().call(get, QDBus::Block, test::scaled(1000)).type() ==
               QDBusMessage::ReplyMessage;
    }
    void stopHeldOver(const std::function<std::unique_ptr<Target>()>& make);

    // The program's own request for the desktop's consent, as a user makes it: the button
    // "Разрешить" of the first-run step or the home page's card, when one shows within a few
    // seconds of the start; then the desktop's dialog is answered.
    void askForConsent() {
        const qsizetype before = session->answerer.answered.size();
        const bool pressed = pressAllow(3000);
        session->consented =
            pressed && waitUntil([&] { return session->answerer.answered.size() > before; }, 20'000);
    }

    // The button "Разрешить" of the first-run step or the home page's card, once it shows.
    bool pressAllow(test::Bound timeout_ms) {
        bool pressed = false;
        waitUntil(
            [&] {
                const test::Node app = test::hold(test::application(app_.processId()));
                if (!app) return false;
                test::walk(app.get(), [&](AtspiAccessible* a) {
                    const QString name = test::nameOf(a);
                    if (!pressed && test::roleOf(a) == ATSPI_ROLE_PUSH_BUTTON && test::hasState(a, ATSPI_STATE_SHOWING) &&
                        name == QStringLiteral("Разрешить"))
                        pressed = test::press(a);
                });
                return pressed;
            },
            timeout_ms);
        return pressed;
    }

    // The program starts with no consent kept (the user never gave it, or it was withdrawn) and
    // asks for it as the user makes it ask; the desktop's dialog stays up, unanswered, until
    // `answerTheDesktop`. It has taken the front once this returns: a window brought up before
    // it maps loses the front to it, and a dictation started then has no target.
    void startWhileTheDesktopAsks(const QString& serverUrl) {
        stopProgram();
        QFile::remove(dataFolder() + QStringLiteral("/remote-desktop-token"));
        session->answerer.stop();
        ASSERT_NO_FATAL_FAILURE(startProgram(serverUrl, {{"openAtLaunch", true}}, false));
        ASSERT_TRUE(pressAllow(10'000)) << "no button \"Разрешить\"";
        ASSERT_TRUE(waitForLog(QStringLiteral(" -> asking"), 10'000)) << diagnostics().toStdString();
        ASSERT_TRUE(waitUntil(consentDialogShows, 10'000)) << "no dialog; the desktop: " << describe().toStdString();
    }

    void answerTheDesktop() {
        session->answerer.start();
        ASSERT_TRUE(waitForLog(QStringLiteral(" -> granted"), 30'000)) << diagnostics().toStdString();
    }

    // The program started while the desktop asks (above), and one dictation over the Wayland
    // window whose paste waits for the answer: that window, none after a failure. With `unnamed`,
    // a dictation whose start named no window (the bus did not answer in time on a loaded
    // machine, or named the window only late, held to news that came late) is no failure: its
    // text rightly waits on the clipboard, none is returned and `unnamed` says so.
    std::unique_ptr<Target> dictateWhileTheDesktopAsks(test::RecordingHttpServer& server, bool* unnamed = nullptr) {
        startWhileTheDesktopAsks(server.baseUrl());
        if (HasFatalFailure()) return nullptr;
        auto target = waylandWindow();
        if (HasFatalFailure()) return nullptr;
        if (!dictateOnce(server)) {
            ADD_FAILURE() << "the dictation did not end\n" << diagnostics().toStdString();
            return nullptr;
        }
        const QString waits = QStringLiteral("paste: waiting for the desktop's answer");
        const QString copied = QStringLiteral("paste: no target window known");
        if (unnamed && waitUntil([&] { return logCount(waits) > 0 || logCount(copied) > 0; }, 20'000) &&
            logCount(waits) == 0 && startedOver() == QLatin1String("?")) {
            *unnamed = true;
            return nullptr;
        }
        if (!waitForLog(waits, 20'000)) {
            ADD_FAILURE() << "the paste does not wait for the desktop's answer\n" << diagnostics().toStdString();
            return nullptr;
        }
        return target;
    }

    // One dictation into the window in front, whose text the recording server gives; true once
    // the program has the text.
    bool dictateOnce(test::RecordingHttpServer& server) {
        const qsizetype asked = server.requests.size();
        const qsizetype starts = logCount(QStringLiteral("start: app="));
        hotkey();
        if (!waitUntil([&] { return logCount(QStringLiteral("start: app=")) > starts; }, 5000)) return false;
        if (!test::run("paplay", {session->phrase})) return false;
        QTest::qWait(300);
        hotkey();
        return waitUntil([&] { return server.requests.size() > asked; }, 20'000);
    }

    // The dictation's text waits on the clipboard, as Wayland clients read it, and in the history.
    void expectTheSentenceOnTheClipboard() {
        EXPECT_TRUE(waitUntil([] { return clipboardData(kUtf8Text) == kSentence.toUtf8(); }, 20'000))
            << "wl-paste: " << clipboardData(kUtf8Text).constData() << "\n"
            << diagnostics().toStdString();
        ASSERT_FALSE(historyEntries().isEmpty());
        EXPECT_EQ(historyEntries().first().toObject().value("text").toString(), kSentence);
    }

    static uint portalPid() {
        return QDBusConnection::sessionBus()
            .interface()
            ->servicePid(QStringLiteral("org.freedesktop.portal.Desktop"))
            .value();
    }

    // The desktop's portal ends, as at a crash; the session bus starts it again at the next call
    // to it. The test's keyboard goes with it and is made again once the portal is back.
    void stopThePortal() {
        const uint pid = portalPid();
        ASSERT_GT(pid, 0u);
        ASSERT_EQ(::kill(pid_t(pid), SIGTERM), 0);
        ASSERT_TRUE(waitForLog(QStringLiteral("the desktop portal left the bus"), 10'000))
            << diagnostics().toStdString();
    }

    void newKeyboard() {
        session->keyboard.reset();
        session->keyboard = std::make_unique<Keyboard>(session->answerer);
        ASSERT_TRUE(session->keyboard->ready()) << session->keyboard->problem.toStdString();
    }

    ::testing::AssertionResult chooseInTray(const QString& label) {
        if (waitUntil([&] { return choose(trayMenu(tray_), label); }, 5000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the tray item " << tray_.toStdString() << " has no entry " << label.toStdString()
                                             << "; its entries: " << trayMenu(tray_).ids.keys().join(" | ").toStdString();
    }

    QProcess app_;
    QString tray_;
    QJsonObject extra_;
    QStringList unset_;  // variables of the session the program is started without
};

// The desktop's consent, asked once through the program's own request (its first start in the
// session) and answered: the first dictation then pastes the dictation, never the earlier
// clipboard. The next start asks nothing and pastes at once.
TEST_F(WaylandDictation, ConsentIsAskedOnceAndNotAgainAtTheNextStart) {
    const qsizetype before = session->answerer.answered.size();
    const bool first = !session->consented;
    ASSERT_NO_FATAL_FAILURE(dictate(&waylandWindow, [this] { hotkey(); }, [this] { hotkey(); }));
    const QStringList asked = session->answerer.answered.mid(before);
    if (first) {
        EXPECT_FALSE(asked.isEmpty()) << "the desktop was never asked";
    }
    // KDE's consent dialog names the program that asks ("Voxtell is asking for special
    // privileges:"), once the portal knows it by its app id; GNOME's names no program.
    if (first && desktop() == Desktop::kde) {
        QStringList said;
        for (qsizetype i = before; i < session->answerer.answered.size(); ++i)
            if (session->answerer.answered.at(i) == QLatin1String("xdg-desktop-portal-kde: Remote Control"))
                said << session->answerer.said.at(i);
        EXPECT_TRUE(std::any_of(said.cbegin(), said.cend(), [](const QString& text) {
            return text.startsWith(QLatin1String("Voxtell "));
        })) << "the dialog said: " << said.join(QStringLiteral(" | ")).toStdString();
    }
    EXPECT_TRUE(session->consented);
    stopProgram();

    const qsizetype second = session->answerer.answered.size();
    ASSERT_NO_FATAL_FAILURE(dictate(&waylandWindow, [this] { hotkey(); }, [this] { hotkey(); }));
    EXPECT_EQ(session->answerer.answered.mid(second), QStringList())
        << "asked again; the first start: " << asked.join(", ").toStdString();
}

TEST_F(WaylandDictation, HotkeyOverTheWaylandWindow) {
    dictate(&waylandWindow, [this] { hotkey(); }, [this] { hotkey(); });
}

// Push-to-talk: the right Ctrl held through the phrase. Over a Wayland window only a
// compositor that hands Xwayland the modifiers lets a hold key through (KWin by default): the
// portal's global shortcuts report a lone modifier's press and never its release (GNOME), or
// both at its release (KDE), so nothing can record while it is held.
void holdRightControl() { session->keyboard->down(QStringLiteral("Control_R")); }
void releaseRightControl() { session->keyboard->up(QStringLiteral("Control_R")); }

TEST_F(WaylandDictation, HoldKeyOverTheWaylandWindow) {
    if (desktop() == Desktop::gnome || qEnvironmentVariable("VOXTELL_XWAYLAND_KEYS") == QLatin1String("None"))
        GTEST_SKIP() << desktopName() << " hands Xwayland no lone modifier over Wayland windows";
    extra_ = QJsonObject{{"fnHold", true}, {"holdKey", "rightControl"}};
    dictate(&waylandWindow, &holdRightControl, &releaseRightControl);
}

TEST_F(WaylandDictation, HoldKeyOverTheX11Window) {
    extra_ = QJsonObject{{"fnHold", true}, {"holdKey", "rightControl"}};
    dictate(&x11Window, &holdRightControl, &releaseRightControl);
}

// Started and stopped from the tray's menu while the Wayland window stays in front.
TEST_F(WaylandDictation, TrayOverTheWaylandWindow) {
    dictate(
        &waylandWindow, [this] { EXPECT_TRUE(chooseInTray(QStringLiteral("Начать диктовку"))); },
        [this] { EXPECT_TRUE(chooseInTray(QStringLiteral("Остановить и вставить"))); });
}

TEST_F(WaylandDictation, HotkeyOverTheX11Window) {
    dictate(&x11Window, [this] { hotkey(); }, [this] { hotkey(); });
}

// The stop chord held until the paste waits for its keys to come up, and 0.4 s at least, then
// let go key by key as a person does, 50–100 ms apart: Space, Alt, Ctrl; or Ctrl first, after
// 1.2 s, so that a desktop that repeats the press while the keys are held (GNOME) has repeats
// under way as they come up, and tells no end of the press. While any of them is down, a key sent
// would reach the desktop with the user's modifiers (Ctrl+Alt+V: the paste-last hotkey's default,
// which would paste the text seconds later, or a chord that reaches nothing). Three dictations in
// a row, Space first, Ctrl first, Space first, the later ones with the keys' connection to the
// desktop standing from the first, with the paste-last hotkey cleared and at its default: each
// text lands once, within a second of the last release, the dictation's is the only paste, and
// each press of the chord acts once.
void WaylandDictation::stopHeldOver(const std::function<std::unique_ptr<Target>()>& make) {
    for (const bool cleared : {true, false}) {
        SCOPED_TRACE(cleared ? "the paste-last hotkey cleared" : "the paste-last hotkey at its default");
        extra_ = QJsonObject();
        extra_.insert(Hotkeys::storageKey(QString::fromLatin1(Hotkeys::pasteLast)),
                      cleared ? QJsonValue(QString()) : QJsonValue(QJsonValue::Null));
        test::RecordingHttpServer server;
        server.script << test::transcript(kSentence) << test::transcript(kSentence) << test::transcript(kSentence);
        ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), extra_));
        const std::unique_ptr<Target> target = make();
        if (HasFatalFailure()) return;
        for (int dictation = 1; dictation <= 3; ++dictation) {
            const bool ctrlFirst = dictation == 2;
            SCOPED_TRACE(ctrlFirst ? "Ctrl let go first" : "Space let go first");
            SCOPED_TRACE(dictation);
            const QString pasted = QStringLiteral("paste: AX=");
            const qsizetype pastes = logCount(pasted);
            std::optional<qint64> landed;  // ms from the last release until the text was seen
            const auto release = [&] {
                const QString waits = QStringLiteral("input: keys wait for the hotkey's keys to come up");
                const qsizetype waited = logCount(waits);
                QElapsedTimer held;
                held.start();
                for (const char* key : {"ctrl", "alt", "space"}) session->keyboard->down(QLatin1String(key));
                const bool ready =
                    waitUntil([&] { return logCount(waits) > waited || logCount(pasted) > pastes; }, 20'000);
                QTest::qWait(int(std::max<qint64>(0, (ctrlFirst ? 1200 : 400) - held.elapsed())));
                const char* order[] = {"space", "alt", "ctrl"};
                if (ctrlFirst) std::swap(order[0], order[2]);
                session->keyboard->up(QLatin1String(order[0]));
                QTest::qWait(50);
                session->keyboard->up(QLatin1String(order[1]));
                QTest::qWait(100);
                session->keyboard->up(QLatin1String(order[2]));
                QElapsedTimer released;
                released.start();
                EXPECT_TRUE(ready) << "the paste neither waited nor went out while the keys were down\n"
                                   << diagnostics().toStdString();
                if (waitUntil([&] { return target->ask(QStringLiteral("text")) == kSentence; }, 20'000))
                    landed = released.elapsed();
            };
            ASSERT_NO_FATAL_FAILURE(dictateWith(server, *target, [this] { hotkey(); }, release));
            ASSERT_TRUE(landed.has_value()) << diagnostics().toStdString();
            std::printf("[session] %s: the text landed %lld ms after the last release\n", desktopName(),
                        (long long)*landed);
            EXPECT_LE(*landed, test::scaled(1000)) << diagnostics().toStdString();
            EXPECT_EQ(logCount(pasted), pastes + 1) << "another paste went out\n" << diagnostics().toStdString();
            ASSERT_EQ(target->ask(QStringLiteral("clear")), QStringLiteral("ok"));
        }
        stopProgram();
    }
}

TEST_F(WaylandDictation, StopHeldOverTheWaylandWindow) { stopHeldOver(&waylandWindow); }

TEST_F(WaylandDictation, StopHeldOverTheX11Window) { stopHeldOver(&x11Window); }

// Two dictations while the desktop's dialog about the consent is up: each paste waits for the
// answer, saying so on the panel, which stays, with its text where the user can paste it by hand
// meanwhile; once the user agrees, each text lands once, in order, and the first is not put back
// afterwards as if it had been the user's.
TEST_F(WaylandDictation, PastesMadeWhileTheDesktopAsksLandInOrderOnceAnswered) {
    const QString second = QStringLiteral("Второе предложение.");
    test::RecordingHttpServer server;
    server.script << test::transcript(kSentence) << test::transcript(second);
    const auto target = dictateWhileTheDesktopAsks(server);
    if (!target) return;
    EXPECT_TRUE(waitUntil([&] { return panelSays(app_.processId(), kWaitNotice); }, 5000));
    QElapsedTimer shown;  // since the wait notice was seen
    shown.start();
    EXPECT_TRUE(waitUntil([] { return clipboardData(kUtf8Text) == kSentence.toUtf8(); }, 10'000))
        << "wl-paste: " << clipboardData(kUtf8Text).constData();
    EXPECT_EQ(target->ask(QStringLiteral("text")), QString());

    // The second dictation (its recording alone lasts longer than a brief notice's 2.5 s) until
    // the program has its text: the first paste still waits, the notice still shown, now saying
    // that only the first text is on the clipboard (which holds it), and nothing is pasted. The
    // test stays well within the 30 s the paste waits for the desktop.
    const qsizetype entries = historyEntries().size();
    ASSERT_TRUE(dictateOnce(server)) << diagnostics().toStdString();
    ASSERT_TRUE(waitUntil([&] { return historyEntries().size() > entries; }, 10'000)) << diagnostics().toStdString();
    ASSERT_GT(shown.elapsed(), 2500);
    EXPECT_TRUE(waitUntil([&] { return panelSays(app_.processId(), kWaitSeveralNotice); }, 5000))
        << "the panel does not say that the clipboard holds the first text alone";
    EXPECT_EQ(clipboardData(kUtf8Text), kSentence.toUtf8());
    EXPECT_EQ(target->ask(QStringLiteral("text")), QString());
    ASSERT_NO_FATAL_FAILURE(answerTheDesktop());
    EXPECT_EQ(target->askUntil(QStringLiteral("text"), kSentence + second, 20'000), kSentence + second)
        << diagnostics().toStdString();
    // The user's copy comes back where XWayland's view of the clipboard held it before the
    // desktop's session was up (none can be read through the desktop then); elsewhere the last
    // text stays. Never the first text, as if it had been the user's.
    QTest::qWait(test::scaled(2000));
    EXPECT_EQ(target->ask(QStringLiteral("text")), kSentence + second) << "a text pasted twice";
    const QByteArray last = clipboardData(kUtf8Text);
    EXPECT_TRUE(last == kEarlier.toUtf8() || last == second.toUtf8()) << "wl-paste: " << last.constData();
    std::printf("[session] %s: after the pastes the clipboard holds %s\n", desktopName(),
                last == kEarlier.toUtf8() ? "the user's copy" : "the last text");
    EXPECT_TRUE(waitUntil(
        [&] {
            return !panelSays(app_.processId(), kWaitNotice) && !panelSays(app_.processId(), kWaitSeveralNotice);
        },
        5000))
        << "the panel stays";
}

// A dictation while the desktop's dialog stays unanswered: after a while the paste is given up,
// its text on the clipboard for the user to paste by hand, and when the user answers at last the
// key does not go out after all.
TEST_F(WaylandDictation, APasteTheDesktopLeavesUnansweredStaysOnTheClipboard) {
    test::RecordingHttpServer server;
    server.script << test::transcript(kSentence);
    const auto target = dictateWhileTheDesktopAsks(server);
    if (!target) return;
    EXPECT_TRUE(waitUntil([&] { return panelSays(app_.processId(), kWaitNotice); }, 5000));
    ASSERT_TRUE(waitForLog(QStringLiteral("the text stays on the clipboard"), 90'000)) << diagnostics().toStdString();
    EXPECT_EQ(logCount(QStringLiteral("has not answered about its consent")), 1) << diagnostics().toStdString();
    EXPECT_EQ(clipboardData(kUtf8Text), kSentence.toUtf8());
    ASSERT_NO_FATAL_FAILURE(answerTheDesktop());
    QTest::qWait(test::scaled(2000));
    EXPECT_EQ(target->ask(QStringLiteral("text")), QString());
    EXPECT_EQ(clipboardData(kUtf8Text), kSentence.toUtf8());
}

// The desktop's question left unanswered past the wait, then refused; the user asks again: a
// dictation while the new question is up waits for it as the first did, and lands once the user
// agrees.
TEST_F(WaylandDictation, AQuestionAskedAgainAfterAnUnansweredOneIsWaitedFor) {
    test::RecordingHttpServer server;
    server.script << test::transcript(QStringLiteral("Первое предложение.")) << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startWhileTheDesktopAsks(server.baseUrl()));
    const auto target = waylandWindow();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(dictateOnce(server)) << diagnostics().toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("has not answered about its consent"), 90'000)) << diagnostics().toStdString();
    // The dialog refused; "Разрешить" pressed again brings up a new one.
    const qsizetype refused = logCount(QStringLiteral(" -> refused"));
    session->answerer.refuseNext = true;
    session->answerer.start();
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral(" -> refused")) > refused; }, 20'000))
        << diagnostics().toStdString();
    session->answerer.stop();
    const qsizetype asking = logCount(QStringLiteral(" -> asking"));
    ASSERT_TRUE(pressAllow(10'000)) << "no button \"Разрешить\"";
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral(" -> asking")) > asking; }, 10'000))
        << diagnostics().toStdString();
    // The dialog takes the front as it shows; the user goes back to the window.
    ASSERT_TRUE(waitUntil(consentDialogShows, 10'000)) << "no dialog; the desktop: " << describe().toStdString();
    ASSERT_NO_FATAL_FAILURE(bringToFront(*target, false));

    const qsizetype waits = logCount(QStringLiteral("paste: waiting for the desktop's answer"));
    ASSERT_TRUE(dictateOnce(server)) << diagnostics().toStdString();
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("paste: waiting for the desktop's answer")) > waits; },
                          20'000))
        << diagnostics().toStdString();
    EXPECT_TRUE(waitUntil([&] { return panelSays(app_.processId(), kWaitNotice); }, 5000));
    ASSERT_NO_FATAL_FAILURE(answerTheDesktop());
    EXPECT_EQ(target->askUntil(QStringLiteral("text"), kSentence, 20'000), kSentence) << diagnostics().toStdString();
}

// A paste held for the desktop's answer whose clipboard the user takes meanwhile (a copy while
// the dialog is up) is typed instead where every character has a key (the keyboard of an earlier
// consent knows them); but in front of another window once the user answers, nothing is typed
// there either. The earlier consent ends as a user ends it, from the desktop's own tray item.
TEST_F(WaylandDictation, AHeldPasteIsTypedIntoNoOtherWindow) {
    if (desktop() == Desktop::gnome)
        GTEST_SKIP() << "GNOME's portal shows no tray item to end the session from";
    const QString typeable = QStringLiteral("Hello there.");
    test::RecordingHttpServer server;
    server.script << test::transcript(kSentence) << test::transcript(typeable);
    QSignalSpy registered(trayHost(), &TrayWatcher::StatusNotifierItemRegistered);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    const auto target = waylandWindow();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(dictateWith(server, *target, [this] { hotkey(); }, [this] { hotkey(); }));

    // The remote-control session ends; "Разрешить", then the desktop's new dialog, stays up.
    const auto portalItem = [&] {
        for (const QList<QVariant>& r : registered)
            if (trayMenu(r.constFirst().toString()).ids.contains(QStringLiteral("End"))) return r.constFirst().toString();
        return QString();
    };
    QString item;
    ASSERT_TRUE(waitUntil([&] { return !(item = portalItem()).isEmpty(); }, 10'000)) << "no tray item of the desktop's";
    session->answerer.stop();
    ASSERT_TRUE(choose(trayMenu(item), QStringLiteral("End")));
    ASSERT_TRUE(waitForLog(QStringLiteral(" -> revoked"), 10'000)) << diagnostics().toStdString();
    ASSERT_TRUE(chooseInTray(QStringLiteral("Открыть Voxtell")));
    ASSERT_TRUE(pressAllow(10'000)) << "no button \"Разрешить\"";
    ASSERT_TRUE(waitForLog(QStringLiteral("revoked -> asking"), 10'000)) << diagnostics().toStdString();
    ASSERT_TRUE(waitUntil(consentDialogShows, 10'000)) << "no dialog; the desktop: " << describe().toStdString();
    ASSERT_NO_FATAL_FAILURE(bringToFront(*target, false));
    ASSERT_EQ(target->ask(QStringLiteral("set-field ") + kSentence), QStringLiteral("ok"));

    const qsizetype waits = logCount(QStringLiteral("paste: waiting for the desktop's answer"));
    ASSERT_TRUE(dictateOnce(server)) << diagnostics().toStdString();
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("paste: waiting for the desktop's answer")) > waits; },
                          20'000))
        << diagnostics().toStdString();
    copyInto(*target);  // the user copies while the desktop asks
    Target other;
    ASSERT_NO_FATAL_FAILURE(bringToFront(other, true));
    ASSERT_NO_FATAL_FAILURE(answerTheDesktop());
    EXPECT_TRUE(waitForLog(QStringLiteral("no paste key pressed"), 20'000)) << diagnostics().toStdString();
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("no longer in front after the wait"))) << diagnostics().toStdString();
    QTest::qWait(test::scaled(1000));
    EXPECT_EQ(other.ask(QStringLiteral("text")), QString());
    EXPECT_EQ(target->ask(QStringLiteral("text")), kSentence);
}

// Escape over the Wayland window cancels a recording where the compositor hands Xwayland the
// keys that type no character (KWin at its default, as at every setting of it but "Never"), while
// the desktop's consent dialog waits as once the consent is given, and again at the next
// dictation. A cancelled recording is sent nowhere.
TEST_F(WaylandDictation, EscapeCancelsOverTheWaylandWindowWhileTheDesktopAsksAndAfter) {
    if (desktop() == Desktop::gnome || qEnvironmentVariable("VOXTELL_XWAYLAND_KEYS") == QLatin1String("None"))
        GTEST_SKIP() << desktopName() << " hands Xwayland no key over Wayland windows";
    test::RecordingHttpServer server;
    server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startWhileTheDesktopAsks(server.baseUrl()));
    const auto target = waylandWindow();
    if (HasFatalFailure()) return;
    const auto recording = [&] { return trayMenu(tray_).ids.contains(QStringLiteral("Остановить и вставить")); };
    const auto idle = [&] { return trayMenu(tray_).ids.contains(QStringLiteral("Начать диктовку")); };
    QElapsedTimer sincePress;  // the test's last key press
    sincePress.start();
    for (const bool asking : {true, true, false}) {
        SCOPED_TRACE(asking ? "while the desktop asks" : "with the consent given");
        if (!asking) {
            ASSERT_NO_FATAL_FAILURE(answerTheDesktop());
        }
        ASSERT_NO_FATAL_FAILURE(bringToFront(*target, false));
        // Past the program's second within which a press the desktop tells after the X11 grab
        // told one is taken for its echo (the desktop binds its shortcuts once it has answered),
        // counted from the last press, with what the load may delay the program's reading of it.
        QTest::qWait(int(std::max<qint64>(0, 1000 + test::scaled(500) - sincePress.elapsed())));
        const qsizetype starts = logCount(QStringLiteral("start: app="));
        hotkey();
        ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("start: app=")) > starts; }, 5000))
            << diagnostics().toStdString();
        ASSERT_TRUE(waitUntil(recording, 5000));
        session->keyboard->press(QStringLiteral("Escape"));
        sincePress.restart();
        EXPECT_TRUE(waitUntil(idle, 5000)) << "still recording after Escape\n" << diagnostics().toStdString();
        if (HasFailure()) return;
    }
    EXPECT_TRUE(server.requests.isEmpty());
    // Every Escape came up: the next dictation's paste waits for no hotkey's keys, and lands.
    const qsizetype starts = logCount(QStringLiteral("start: app="));
    hotkey();
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("start: app=")) > starts; }, 5000))
        << diagnostics().toStdString();
    ASSERT_TRUE(test::run("paplay", {session->phrase}));
    QTest::qWait(300);
    hotkey();
    EXPECT_EQ(target->askUntil(QStringLiteral("text"), kSentence, 20'000), kSentence) << diagnostics().toStdString();
    EXPECT_EQ(logCount(QStringLiteral("the hotkey's keys are still down")), 0) << diagnostics().toStdString();
}

// The user copies in the Wayland window while the desktop's dialog waits, then agrees with that
// window in front: the dictation lands there once, and the copy is on the clipboard afterwards,
// not the dictation's text. Whether or not an X11 window was in front in between (with one, the
// copy reaches XWayland's clipboard too; without, only the desktop's own holds it on KWin).
TEST_F(WaylandDictation, ACopyMadeWhileTheDesktopAsksStaysAndTheTextLands) {
    const QString mine = QStringLiteral("keep me");
    for (const bool x11InBetween : {false, true}) {
        SCOPED_TRACE(x11InBetween ? "an X11 window in front in between" : "the Wayland window in front throughout");
        test::RecordingHttpServer server;
        // A try whose dictation named no window tells nothing of the case: it is made again.
        std::unique_ptr<Target> target;
        for (int attempt = 1; attempt <= kTries && !target; ++attempt) {
            server.script << test::transcript(kSentence);
            bool unnamed = false;
            target = dictateWhileTheDesktopAsks(server, &unnamed);
            if (!target && !unnamed) return;
            if (unnamed)
                std::printf("[session] %s: try %d: the dictation's start named no window; tried again\n", desktopName(),
                            attempt);
        }
        ASSERT_TRUE(target) << "not judged: in " << kTries << " tries the dictation's start never named the window\n"
                            << diagnostics().toStdString();
        EXPECT_TRUE(waitUntil([] { return clipboardData(kUtf8Text) == kSentence.toUtf8(); }, 10'000))
            << "wl-paste: " << clipboardData(kUtf8Text).constData();
        // A key first, as a copy has one (the compositor takes a Wayland client's selection only
        // at its latest input).
        EXPECT_TRUE(waitUntil(
            [&] {
                session->keyboard->press(QStringLiteral("shift"));
                QTest::qWait(100);
                return target->ask(QStringLiteral("set-clipboard ") + mine) == QLatin1String("ok") &&
                       clipboardData(kUtf8Text) == mine.toUtf8();
            },
            5000))
            << "wl-paste: " << clipboardData(kUtf8Text).constData();
        if (x11InBetween) {
            Target other;
            ASSERT_NO_FATAL_FAILURE(bringToFront(other, true));
            // In front until XWayland's clipboard has the copy too.
            const QString copied = QStringLiteral("text/plain=") + QString::fromLatin1(mine.toUtf8().toHex());
            EXPECT_TRUE(waitUntil([&] { return other.ask(QStringLiteral("clipboard")).contains(copied); }, 5000))
                << "XWayland's clipboard: " << other.ask(QStringLiteral("clipboard")).toStdString();
            ASSERT_NO_FATAL_FAILURE(bringToFront(*target, false));
        }
        ASSERT_NO_FATAL_FAILURE(answerTheDesktop());
        EXPECT_EQ(target->askUntil(QStringLiteral("text"), kSentence, 20'000), kSentence) << diagnostics().toStdString();
        EXPECT_TRUE(waitUntil([&] { return clipboardData(kUtf8Text) == mine.toUtf8(); }, 10'000))
            << "wl-paste: " << clipboardData(kUtf8Text).constData() << "\n"
            << diagnostics().toStdString();
        QTest::qWait(test::scaled(1000));
        EXPECT_EQ(target->ask(QStringLiteral("text")), kSentence) << "a text pasted twice";
        EXPECT_EQ(clipboardData(kUtf8Text), mine.toUtf8());
        EXPECT_EQ(logCount(QStringLiteral("no paste key pressed")), 0) << diagnostics().toStdString();
    }
}

// A paste that waited for the desktop goes only into the window it was for: in front of another
// window once the user answers, it stays on the clipboard.
TEST_F(WaylandDictation, APasteAnsweredInAnotherWindowStaysOnTheClipboard) {
    test::RecordingHttpServer server;
    server.script << test::transcript(kSentence);
    const auto target = dictateWhileTheDesktopAsks(server);
    if (!target) return;
    Target other;
    ASSERT_NO_FATAL_FAILURE(bringToFront(other, true));
    ASSERT_NO_FATAL_FAILURE(answerTheDesktop());
    EXPECT_TRUE(waitUntil(
        [&] {
            return logCount(QStringLiteral("no paste key pressed")) > 0 || !other.ask(QStringLiteral("text")).isEmpty();
        },
        20'000))
        << diagnostics().toStdString();
    // The program says it withholds the key; none goes out after that.
    EXPECT_TRUE(waitForLog(QStringLiteral("no longer in front after the wait"), 5000)) << diagnostics().toStdString();
    EXPECT_EQ(other.ask(QStringLiteral("text")), QString());
    EXPECT_EQ(logCount(QStringLiteral("no longer in front after the wait")), 1) << diagnostics().toStdString();
    EXPECT_EQ(target->ask(QStringLiteral("text")), QString());
    EXPECT_EQ(clipboardData(kUtf8Text), kSentence.toUtf8());
}

// A desktop that does not confirm the clipboard in time (its portal stopped while the text is
// recognised): the text that cannot be typed either goes to the clipboard Wayland programs
// paste from, never nowhere, and no key goes out.
TEST_F(WaylandDictation, ATextTheDesktopDoesNotConfirmIsOnTheClipboard) {
    test::RecordingHttpServer server;
    // The answer comes slowly, so that the portal is stopped before the program has the text.
    auto slow = test::transcript(kSentence);
    slow.chunk = 8;
    slow.interval = 300;
    server.script << slow;
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl(), extra_));
    const auto target = waylandWindow();
    if (HasFatalFailure()) return;
    const uint portal = portalPid();
    ASSERT_NE(portal, 0u);
    ASSERT_TRUE(dictateOnce(server)) << diagnostics().toStdString();
    ASSERT_EQ(::kill(pid_t(portal), SIGSTOP), 0);
    const auto resume = qScopeGuard([portal] { ::kill(pid_t(portal), SIGCONT); });
    ASSERT_TRUE(waitForLog(QStringLiteral("the desktop did not confirm the clipboard"), 60'000))
        << diagnostics().toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("no paste key pressed"), 10'000)) << diagnostics().toStdString();
    EXPECT_TRUE(waitUntil([] { return clipboardData(kUtf8Text) == kSentence.toUtf8(); }, 10'000))
        << "wl-paste: " << clipboardData(kUtf8Text).constData();
    EXPECT_EQ(logCount(QStringLiteral("the text stays on the clipboard")), 1) << diagnostics().toStdString();
    EXPECT_EQ(target->ask(QStringLiteral("text")), QString());
}

// Started from a session that names no Wayland display, as when a user removes WAYLAND_DISPLAY
// to keep a program's toolkit on X11: the session is a Wayland one all the same (its type
// says so), and the program reaches the Wayland window through the desktop.
TEST_F(WaylandDictation, WithoutWaylandDisplayTheSessionIsStillAWaylandOne) {
    unset_ = {QStringLiteral("WAYLAND_DISPLAY")};
    dictate(&waylandWindow, [this] { hotkey(); }, [this] { hotkey(); });
}

// Started with no X display at all: the desktop's shortcuts still start and stop a dictation
// over the Wayland window, and its text waits on the clipboard, as Wayland clients read it; the
// log says what is lost and not that the hotkeys are.
TEST_F(WaylandDictation, WithoutAnXDisplayTheDesktopsHotkeyDictatesOverTheWaylandWindow) {
    unset_ = {QStringLiteral("DISPLAY")};
    test::RecordingHttpServer server;
    server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("hotkeys come from the desktop's shortcuts")))
        << diagnostics().toStdString();
    const std::unique_ptr<Target> target = waylandWindow();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(dictateOnce(server)) << diagnostics().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectTheSentenceOnTheClipboard());
}

// Another application's window says on the accessibility bus that it is active while the
// Wayland window has the focus: which of the two is in front cannot be told, so the dictation
// pastes into neither and its text waits on the clipboard, as Wayland clients read it.
TEST_F(WaylandDictation, TwoApplicationsSayingTheyAreInFrontGetNoPaste) {
    test::RecordingHttpServer server;
    server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    Target claimant(QStringList{QStringLiteral("--claims-active")});
    ASSERT_GT(claimant.pid, 0);
    const std::unique_ptr<Target> target = waylandWindow();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(dictateOnce(server)) << diagnostics().toStdString();
    ASSERT_NO_FATAL_FAILURE(expectTheSentenceOnTheClipboard());
    EXPECT_EQ(startedOver(), QStringLiteral("?"));
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("each say their window is active")))
        << diagnostics().toStdString();
    // Nothing went into the window in front, nor into the other.
    QTest::qWait(500);
    EXPECT_EQ(target->ask(QStringLiteral("text")), QString());
    EXPECT_EQ(claimant.ask(QStringLiteral("text")), QString());
}

// The keys the GTK target has got, by its log: "+KEYSYM" pressed, "-KEYSYM" released (hexadecimal).
QStringList keysOf(Target& target) { return target.ask(QStringLiteral("keys")).split(u' ', Qt::SkipEmptyParts); }
// How often it has got the key of that keysym.
int pressesIn(Target& target, quint32 keysym) {
    return int(keysOf(target).count(QStringLiteral("+0x%1").arg(keysym, 0, 16)));
}
// Its keys from the `from`th on, by name, for a failure's message.
std::string describedKeys(Target& target, qsizetype from) {
    QStringList out;
    for (const QString& k : keysOf(target).mid(from)) out << k.front() + test::keysymName(k.mid(1).toUInt(nullptr, 16));
    return out.join(u' ').toStdString();
}

// The media commands over the native Wayland GTK window, then over a stock xterm through
// Xwayland whose program records every byte it reads: each key reaches the window as often as
// the command says (the GTK window logs every key it gets; Xwayland's keys are seen through its
// RECORD extension), and the notice says so; the terminal's program reads nothing of them.
TEST_F(WaylandDictation, SpokenMediaCommandsPressTheirKeysIntoAWaylandWindowAndAnXwaylandTerminal) {
    test::XKeyRecord xwayland;
    ASSERT_TRUE(xwayland.recording()) << xwayland.problem.toStdString();
    const test::NameChanges names;
    ASSERT_TRUE(names.listening());
    test::RecordingHttpServer server;
    for (int window = 0; window < 2; ++window)
        for (const test::MediaCommand& c : test::kMediaCommands) server.script << test::transcript(QString::fromUtf8(c.said));
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    const QString folder = test::freshFolder(QStringLiteral("media"));
    const QString said = folder + QStringLiteral("/said.wav"), typed = folder + QStringLiteral("/typed");
    ASSERT_TRUE(test::run("espeak-ng", {"-v", "ru", "-w", said, "Команда"}));
    // One spoken command with the command hotkey, started and stopped by it; true once the panel
    // says `notice` (the names it takes on, none missed).
    const auto command = [&](const QString& notice) {
        const qsizetype starts = logCount(QStringLiteral("start: app=")), told = names.of(app_.processId()).size();
        session->keyboard->press(QStringLiteral("shift+alt+space"));
        if (!waitUntil([&] { return logCount(QStringLiteral("start: app=")) > starts; }, 5000)) return false;
        if (!test::run("paplay", {said})) return false;
        QTest::qWait(300);
        session->keyboard->press(QStringLiteral("shift+alt+space"));
        return waitUntil([&] { return names.of(app_.processId()).mid(told).contains(notice); }, 20'000);
    };

    const std::unique_ptr<Target> target = waylandWindow();
    if (HasFatalFailure()) return;
    for (const test::MediaCommand& c : test::kMediaCommands) {
        SCOPED_TRACE(std::string(c.said) + " over the Wayland window");
        const int before = pressesIn(*target, c.keysym);
        const qsizetype from = keysOf(*target).size();
        EXPECT_TRUE(command(QString::fromUtf8(c.notice)))
            << "the panel did not say \"" << c.notice << "\"\n" << diagnostics().toStdString();
        EXPECT_TRUE(waitUntil([&] { return pressesIn(*target, c.keysym) == before + c.times; }, 5000))
            << "the window got " << pressesIn(*target, c.keysym) - before << " presses of "
            << test::keysymName(c.keysym).toStdString() << ", wanted " << c.times
            << "; its keys since the command: " << describedKeys(*target, from) << "\n"
            << diagnostics().toStdString();
    }

    QProcess xterm;
    const auto closeXterm = qScopeGuard([&] {
        xterm.kill();
        xterm.waitForFinished(test::scaled(5000));
    });
    xterm.setProcessEnvironment(sessionEnvironment());
    xterm.start(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                          QStringLiteral("stty -icanon -echo; exec cat >'%1'").arg(typed)});
    ASSERT_TRUE(xterm.waitForStarted(test::scaled(5000)));
    const std::optional<Window> terminal = windowOf(xterm.processId());
    ASSERT_TRUE(terminal && terminal->x11) << "no xterm window through Xwayland; the desktop: " << describe().toStdString();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(typed); }, 10'000)) << "the terminal's program did not start";
    ASSERT_TRUE(activate(*terminal)) << describe().toStdString();
    for (const test::MediaCommand& c : test::kMediaCommands) {
        SCOPED_TRACE(std::string(c.said) + " over the xterm");
        const int before = xwayland.presses(c.keysym);
        const qsizetype from = xwayland.count();
        EXPECT_TRUE(command(QString::fromUtf8(c.notice)))
            << "the panel did not say \"" << c.notice << "\"\n" << diagnostics().toStdString();
        EXPECT_TRUE(waitUntil([&] { return xwayland.presses(c.keysym) == before + c.times; }, 5000))
            << "Xwayland saw " << xwayland.presses(c.keysym) - before << " presses of "
            << test::keysymName(c.keysym).toStdString() << ", wanted "
            << c.times << "; its keys since the command: " << xwayland.described(from).toStdString() << "\n"
            << diagnostics().toStdString();
        EXPECT_EQ(xwayland.releases(c.keysym), xwayland.presses(c.keysym));
    }
    QTest::qWait(500);  // a key sent last would have arrived by now
    EXPECT_EQ(test::readFile(typed).toHex(' ').toStdString(), "");
    EXPECT_EQ(xterm.state(), QProcess::Running);
}

// "Отправь." and "Отмени." said in a dictation over the native Wayland GTK window, the user moving
// to an X11 window before its key: right after the stop, before the recogniser answers; and on a
// slow bus (the accessibility registry stopped before the stop, for about a second and a half),
// while the program asks again which window is in front. No key reaches either window (the GTK
// window logs every key it gets; Xwayland's are seen through its RECORD extension), and the panel
// says that the message was not sent, or the undo not made, and why: the window with the text is
// no longer in front; on the slow bus, the window in front changed while it was asked, or (a busy
// machine past the second look's wait) it could not be told.
TEST_F(WaylandDictation, ASendOrUndoWhoseWindowTheUserLeftPressesNothingAndIsTold) {
    const struct {
        const char* said;
        const char* notDone;
    } cases[] = {{"Отправь.", "Не отправлено: "}, {"Отмени.", "Отмена не выполнена: "}};
    const QString gone = QStringLiteral("окно с текстом больше не впереди");
    const QString changed = QStringLiteral("окно впереди сменилось, пока его узнавали");
    const QString unknown = QStringLiteral("не удалось узнать, какое окно впереди");
    test::XKeyRecord xwayland;
    ASSERT_TRUE(xwayland.recording()) << xwayland.problem.toStdString();
    const test::NameChanges names;
    ASSERT_TRUE(names.listening());
    test::RecordingHttpServer server;
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) server.script << test::transcript(QString::fromUtf8(c.said));
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    const std::unique_ptr<Target> x11 = x11Window();
    if (HasFatalFailure()) return;
    const std::optional<Window> away = windowOf(x11->pid);
    ASSERT_TRUE(away);
    const std::unique_ptr<Target> target = waylandWindow();
    if (HasFatalFailure()) return;
    const QString slowLook = QStringLiteral("the registry did not list the applications");
    const auto keysThatWouldAct = [&] {
        return pressesIn(*target, XK_Return) + pressesIn(*target, XK_z) + xwayland.presses(XK_Return) +
               xwayland.presses(XK_z);
    };

    for (const bool slowBus : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.said) + (slowBus ? " on a slow bus" : ""));
            ASSERT_NO_FATAL_FAILURE(bringToFront(*target, false));
            // The X11 window has heard that it is no longer active (it would say otherwise on the
            // bus, and the window in front at the start would not be known).
            ASSERT_EQ(x11->askUntil(QStringLiteral("active"), QStringLiteral("no")), QStringLiteral("no"));
            const int acting = keysThatWouldAct();
            const qsizetype fromGtk = keysOf(*target).size(), fromXwayland = xwayland.count();
            const qsizetype fromNames = names.of(app_.processId()).size();
            const qsizetype starts = logCount(QStringLiteral("start: app=")), slows = logCount(slowLook);
            hotkey();
            ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("start: app=")) > starts; }, 5000))
                << diagnostics().toStdString();
            ASSERT_TRUE(test::run("paplay", {session->phrase}));
            QTest::qWait(300);
            if (!slowBus) {
                server.hold = true;
                hotkey();
                ASSERT_TRUE(activate(*away)) << describe().toStdString();
                ASSERT_EQ(x11->askUntil(QStringLiteral("active"), QStringLiteral("yes")), QStringLiteral("yes"));
                server.release();
            } else {
                StoppedRegistry registry(session->answerer);
                ASSERT_TRUE(registry.found());
                ASSERT_TRUE(registry.stop([&] { return programAnswers(); })) << diagnostics().toStdString();
                hotkey();
                // The first look at the window in front has gone unanswered: it is asked again.
                ASSERT_TRUE(waitUntil([&] { return logCount(slowLook) > slows; }, 20'000)) << diagnostics().toStdString();
                ASSERT_TRUE(activate(*away)) << describe().toStdString();
                registry.letGo(1500);
            }
            const QString notDone = QString::fromUtf8(c.notDone);
            const QStringList told = slowBus ? QStringList{notDone + changed, notDone + unknown}
                                             : QStringList{notDone + gone};
            QString shown;
            EXPECT_TRUE(waitUntil(
                [&] {
                    for (const QString& name : names.of(app_.processId()).mid(fromNames))
                        if (told.contains(name)) shown = name;
                    return !shown.isEmpty();
                },
                20'000))
                << "the panel said none of: " << told.join(QStringLiteral(" | ")).toStdString() << "\n"
                << diagnostics().toStdString();
            if (slowBus) std::printf("[session] %s: %s on a slow bus: \"%s\"\n", desktopName(), c.said, qPrintable(shown));
            QTest::qWait(test::scaled(1000));  // a key sent would have arrived by now
            EXPECT_EQ(keysThatWouldAct(), acting)
                << "since the dictation, the GTK window's keys: " << describedKeys(*target, fromGtk)
                << "\nXwayland's keys: " << xwayland.described(fromXwayland).toStdString();
        }
    }
}

// A native Wayland terminal that exports nothing on the accessibility bus (foot): the program
// cannot name the window in front, which may be a terminal's, so a spoken command's chord, which
// the program running there would read as a control character, is not pressed. Neither the
// raw-mode program in one foot, which records every byte it reads, nor the job in another, which
// writes to its terminal (Ctrl+C would end it, Ctrl+Z stop it, Ctrl+S block its output), gets
// anything; each notice says the command was not carried out, and why. "Вставь" over the GTK
// window, which the bus names, still pastes.
TEST_F(WaylandDictation, SpokenCommandsPressNothingIntoATerminalThatCannotBeNamed) {
    const QString notDone = QStringLiteral("Команда не выполнена: не удалось узнать, какое окно впереди");
    const QStringList overRaw{QStringLiteral("Скопируй"), QStringLiteral("Сохрани"), QStringLiteral("Отмени"),
                              QStringLiteral("Закрой вкладку"), QStringLiteral("Вставь")};
    const QStringList overJob{QStringLiteral("Скопируй"), QStringLiteral("Сохрани"), QStringLiteral("Отмени")};
    test::RecordingHttpServer server;
    for (const QString& said : overRaw + overJob + QStringList{QStringLiteral("Вставь")})
        server.script << test::transcript(said);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));

    const QString folder = test::freshFolder(QStringLiteral("foot"));
    const QString received = folder + QStringLiteral("/received"), ready = folder + QStringLiteral("/ready");
    const QString ticks = folder + QStringLiteral("/ticks"), said = folder + QStringLiteral("/said.wav");
    ASSERT_TRUE(test::run("espeak-ng", {"-v", "ru", "-w", said, "Команда"}));
    const auto startFoot = [&](QProcess& foot, const QStringList& command) {
        foot.setProcessEnvironment(sessionEnvironment());
        foot.setProcessChannelMode(QProcess::ForwardedChannels);
        foot.start(QStringLiteral("foot"), command);
        ASSERT_TRUE(foot.waitForStarted(test::scaled(5000)));
    };
    QProcess raw, job;
    const auto closeFeet = qScopeGuard([&] {
        for (QProcess* foot : {&raw, &job}) {
            foot->kill();
            foot->waitForFinished(test::scaled(5000));
        }
    });
    ASSERT_NO_FATAL_FAILURE(startFoot(raw, {QStringLiteral("python3"), QStringLiteral(VOXTELL_RAW_READER), received, ready}));
    // A job in bash that writes to its terminal and, after each line went out, to a file.
    ASSERT_NO_FATAL_FAILURE(startFoot(
        job, {QStringLiteral("bash"), QStringLiteral("-c"),
              QStringLiteral("while :; do echo tick; date +%s%N >>\"$0\"; sleep 0.2; done"), ticks}));
    const auto ticking = [&] {
        const qsizetype before = test::readFile(ticks).size();
        return waitUntil([&] { return test::readFile(ticks).size() > before; }, 3000);
    };
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(ready); }, 10'000)) << "the raw program did not start";
    ASSERT_TRUE(ticking()) << "the job does not run";

    // Both foot windows are listed before either is brought to the front.
    const std::optional<Window> rawWindow = windowOf(raw.processId());
    const std::optional<Window> jobWindow = windowOf(job.processId());
    ASSERT_TRUE(rawWindow && jobWindow)
        << "the compositor does not list both foot windows; the desktop: " << describe().toStdString();
    ASSERT_FALSE(rawWindow->x11 || jobWindow->x11) << describe().toStdString();
    // One spoken command with the command hotkey, started and stopped by it; true once the panel
    // says `notice`.
    const auto command = [&](const QString& notice) {
        const qsizetype starts = logCount(QStringLiteral("start: app="));
        session->keyboard->press(QStringLiteral("shift+alt+space"));
        if (!waitUntil([&] { return logCount(QStringLiteral("start: app=")) > starts; }, 5000)) return false;
        if (!test::run("paplay", {said})) return false;
        QTest::qWait(300);
        session->keyboard->press(QStringLiteral("shift+alt+space"));
        return waitUntil([&] { return panelSays(app_.processId(), notice); }, 20'000);
    };

    ASSERT_TRUE(activate(*rawWindow)) << describe().toStdString();
    for (const QString& c : overRaw) {
        SCOPED_TRACE(c.toStdString() + " over the raw-mode program");
        EXPECT_TRUE(command(notDone)) << diagnostics().toStdString();
        EXPECT_EQ(startedOver(), QStringLiteral("?")) << "foot was named";
    }
    ASSERT_TRUE(activate(*jobWindow)) << describe().toStdString();
    for (const QString& c : overJob) {
        SCOPED_TRACE(c.toStdString() + " over the job");
        EXPECT_TRUE(command(notDone)) << diagnostics().toStdString();
    }
    QTest::qWait(500);  // a key sent last would have arrived by now
    EXPECT_EQ(test::readFile(received).toHex(' ').toStdString(), "");
    EXPECT_EQ(raw.state(), QProcess::Running);
    EXPECT_EQ(job.state(), QProcess::Running);
    EXPECT_TRUE(ticking()) << "the job stopped";

    // The GTK window, which the bus names, gets its paste.
    const std::unique_ptr<Target> target = waylandWindow();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(command(QStringLiteral("Вставлено"))) << diagnostics().toStdString();
    EXPECT_EQ(target->askUntil(QStringLiteral("text"), kEarlier, 10'000), kEarlier) << diagnostics().toStdString();
    EXPECT_EQ(server.requests.size(), overRaw.size() + overJob.size() + 1);
}

// A spoken command over the Wayland window whose look at the window in front goes unanswered at
// first (the accessibility registry stopped as the command is recognised, as a busy desktop holds
// it up for a second and a half): Escape while it is stopped cancels the command, and once the bus
// answers neither "Выдели всё" nor "Вставь" presses a key, whether or not a dictation was started
// meanwhile, which then lands once where the caret is. Not cancelled, both commands act once the
// bus answers.
TEST_F(WaylandDictation, ACommandCancelledWhileTheBusIsSlowPressesNothing) {
    // Escape reaches the program over a Wayland window where the compositor hands Xwayland that
    // key: KWin does, unless its setting is "Never".
    const bool kde = desktop() == Desktop::kde && qEnvironmentVariable("VOXTELL_XWAYLAND_KEYS") != u"None";
    const QString selectAll = QStringLiteral("Выдели всё"), paste = QStringLiteral("Вставь");
    test::RecordingHttpServer server;
    qsizetype commands = 0;  // the recordings the server is asked to recognise
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    const std::unique_ptr<Target> target = waylandWindow();
    if (HasFatalFailure()) return;
    const QString said = test::freshFolder(QStringLiteral("command")) + QStringLiteral("/said.wav");
    ASSERT_TRUE(test::run("espeak-ng", {"-v", "ru", "-w", said, "Команда"}));
    const QString before = QStringLiteral("текст в поле");
    ASSERT_EQ(target->ask(QStringLiteral("set-field ") + before), QStringLiteral("ok"));
    const QString slow = QStringLiteral("the registry did not list the applications");
    const auto idle = [&] { return trayMenu(tray_).ids.contains(QStringLiteral("Начать диктовку")); };

    // One spoken command, recognised as the registry stops; returns once the command's first look
    // at the window in front has gone unanswered (it is then asked again), the registry stopped.
    const auto command = [&](StoppedRegistry& registry) {
        const qsizetype starts = logCount(QStringLiteral("start: app=")), slows = logCount(slow);
        session->keyboard->press(QStringLiteral("shift+alt+space"));
        ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("start: app=")) > starts; }, 5000))
            << diagnostics().toStdString();
        ASSERT_TRUE(test::run("paplay", {said}));
        QTest::qWait(300);
        ASSERT_TRUE(registry.stop([&] { return programAnswers(); })) << diagnostics().toStdString();
        session->keyboard->press(QStringLiteral("shift+alt+space"));
        ASSERT_TRUE(waitUntil([&] { return logCount(slow) > slows; }, 10'000)) << diagnostics().toStdString();
    };

    if (kde) {
        // Escape while the bus is slow, then the bus answers.
        server.script << test::transcript(selectAll);
        ++commands;
        {
            StoppedRegistry registry(session->answerer);
            ASSERT_TRUE(registry.found());
            ASSERT_NO_FATAL_FAILURE(command(registry));
            session->keyboard->press(QStringLiteral("Escape"));
            EXPECT_TRUE(waitUntil(idle, 5000)) << "not cancelled\n" << diagnostics().toStdString();
            registry.letGo(1500);
        }
        EXPECT_TRUE(waitForLog(QStringLiteral("dictation: no longer wanted"), 15'000)) << diagnostics().toStdString();
        QTest::qWait(test::scaled(1000));  // a key sent would have arrived by now
        EXPECT_EQ(target->ask(QStringLiteral("text")), before) << diagnostics().toStdString();

        // Escape, then a dictation started while the bus is still slow: the command does nothing
        // once the bus answers, and the dictation lands once, at the caret. A try whose dictation's
        // own second look named no window (the bus, let go, did not answer it in time on a loaded
        // machine) rightly leaves the text on the clipboard and tells nothing of where it lands;
        // the cancelled command must still have pressed nothing, and the try is made again.
        bool judged = false;
        for (int attempt = 1; attempt <= kTries && !judged; ++attempt) {
            server.script << test::transcript(paste) << test::transcript(kSentence);
            commands += 2;
            qsizetype asked = 0;  // the log's length once the dictation had started
            {
                StoppedRegistry registry(session->answerer);
                ASSERT_NO_FATAL_FAILURE(command(registry));
                session->keyboard->press(QStringLiteral("Escape"));
                EXPECT_TRUE(waitUntil(idle, 5000)) << "not cancelled\n" << diagnostics().toStdString();
                const qsizetype starts = logCount(QStringLiteral("start: app="));
                asked = diagnostics().size();
                hotkey();
                ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("start: app=")) > starts; }, 5000))
                    << diagnostics().toStdString();
                // Let go as the new dictation's own look is asked again, so that it is answered.
                registry.letGo();
                ASSERT_TRUE(test::run("paplay", {session->phrase}));
                QTest::qWait(300);
                hotkey();
            }
            // The text pasted, or left on the clipboard.
            ASSERT_TRUE(waitUntil([&] { return diagnostics().mid(asked).contains(QStringLiteral("paste: ")); }, 20'000))
                << diagnostics().toStdString();
            const QString log = diagnostics().mid(asked);
            judged = !log.contains(QStringLiteral("start: asked again: app=?")) &&
                     !log.contains(QStringLiteral("paste: the window in front is not known"));
            if (judged) {
                EXPECT_EQ(target->askUntil(QStringLiteral("text"), before + kSentence, 20'000), before + kSentence)
                    << diagnostics().toStdString();
            }
            QTest::qWait(test::scaled(1000));  // a key sent would have arrived by now
            EXPECT_EQ(target->ask(QStringLiteral("text")), judged ? before + kSentence : before)
                << diagnostics().toStdString();
            if (!judged) {
                std::printf("[session] %s: Escape, then a dictation, try %d: its second look named no window; tried "
                            "again\n",
                            desktopName(), attempt);
                copyInto(*target);  // the user's copy again, in place of the text left there
            }
            ASSERT_EQ(target->ask(QStringLiteral("set-field ") + before), QStringLiteral("ok"));
        }
        EXPECT_TRUE(judged) << "not judged: in " << kTries << " tries the dictation's second look never named the window\n"
                            << diagnostics().toStdString();
    }

    // Not cancelled: each command acts once the bus answers, the field's text all selected, then
    // replaced by what the user copied. A try whose second look named no window (the bus, let go,
    // did not answer it in time on a loaded machine) rightly presses nothing and tells nothing of
    // the case: it is made again.
    const QString told = QStringLiteral("command: the window in front");
    const QString unknown = QStringLiteral("command: the window in front is not known");
    for (const auto& [word, notice] :
         {std::pair(selectAll, QStringLiteral("Выделил всё")), std::pair(paste, QStringLiteral("Вставлено"))}) {
        SCOPED_TRACE(notice.toStdString());
        bool judged = false;
        for (int attempt = 1; attempt <= kTries && !judged; ++attempt) {
            server.script << test::transcript(word);
            ++commands;
            qsizetype asked = 0;  // the log's length once the first look had gone unanswered
            {
                StoppedRegistry registry(session->answerer);
                ASSERT_TRUE(registry.found());
                ASSERT_NO_FATAL_FAILURE(command(registry));
                asked = diagnostics().size();
                registry.letGo(1500);
            }
            bool acted = false;
            waitUntil(
                [&] {
                    return (acted = panelSays(app_.processId(), notice)) || diagnostics().mid(asked).contains(told);
                },
                20'000);
            judged = acted || !diagnostics().mid(asked).contains(unknown);
            if (judged) {
                EXPECT_TRUE(acted) << diagnostics().toStdString();
            } else {
                std::printf("[session] %s: %s, try %d: the second look named no window; tried again\n", desktopName(),
                            qPrintable(word), attempt);
            }
        }
        ASSERT_TRUE(judged) << "not judged: in " << kTries << " tries the second look never named the window\n"
                            << diagnostics().toStdString();
    }
    EXPECT_EQ(target->askUntil(QStringLiteral("text"), kEarlier, 10'000), kEarlier) << diagnostics().toStdString();
    EXPECT_EQ(server.requests.size(), commands);
}

// A dictation started while the bus is slow (the accessibility registry stopped just before the
// hotkey, for about a second and a half): the program cannot tell at once which window is in
// front, and asks again. Where the user stays, the text lands in that window once the bus
// answers; where the user moves to another window before it answers (an X11 one, or a second
// native Wayland one) and stays there, the text does not go there: it waits on the clipboard, and
// the panel says so. A try tells of the case only where the bus answered the second look as the
// case needs it: where the user stays, that look and the paste's name the window; after a move,
// the second look names the other window, late. On a loaded machine the bus may answer too late,
// or before the move: such a try is made again.
TEST_F(WaylandDictation, ADictationStartedWhileTheBusIsSlowGoesOnlyWhereTheUserStayed) {
    enum class Then { stays, movesToX11, movesToWayland };
    test::RecordingHttpServer server;
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    const std::unique_ptr<Target> x11 = x11Window();
    if (HasFatalFailure()) return;
    auto second = std::make_unique<Target>(QStringLiteral("python3"),
                                           QStringList{QStringLiteral(VOXTELL_GTK_TARGET), QStringLiteral("--title"),
                                                       QStringLiteral("e2e-wayland-entry2")});
    ASSERT_NO_FATAL_FAILURE(bringToFront(*second, false));
    const std::unique_ptr<Target> target = waylandWindow();
    if (HasFatalFailure()) return;
    const QString again = QStringLiteral("start: asked again: app=");
    for (const Then then : {Then::stays, Then::movesToX11, Then::movesToWayland}) {
        SCOPED_TRACE(then == Then::stays ? "the user stays" : then == Then::movesToX11 ? "to the X11 window"
                                                                                       : "to the second Wayland window");
        Target* elsewhere = then == Then::movesToX11 ? x11.get() : then == Then::movesToWayland ? second.get() : nullptr;
        const std::optional<Window> away = elsewhere ? windowOf(elsewhere->pid) : std::nullopt;
        if (elsewhere) {
            ASSERT_TRUE(away);
        }
        bool judged = false;
        for (int attempt = 1; attempt <= kTries && !judged; ++attempt) {
            SCOPED_TRACE(attempt);
            ASSERT_NO_FATAL_FAILURE(bringToFront(*target, false));
            for (Target* t : {target.get(), x11.get(), second.get()}) ASSERT_EQ(t->ask(QStringLiteral("clear")), "ok");
            server.script << test::transcript(kSentence);
            const qsizetype starts = logCount(QStringLiteral("start: app="));
            const qsizetype uploads = server.requests.size();
            qsizetype asked = 0;  // the log's length once the first look had gone unanswered
            {
                StoppedRegistry registry(session->answerer);
                ASSERT_TRUE(registry.found());
                ASSERT_TRUE(registry.stop([&] { return programAnswers(); })) << diagnostics().toStdString();
                hotkey();
                ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral("start: app=")) > starts; }, 5000))
                    << diagnostics().toStdString();
                asked = diagnostics().size();
                EXPECT_TRUE(diagnostics().section(QStringLiteral("start: app="), -1).startsWith(u'?'))
                    << "the window was named while the registry was stopped";
                if (away) {
                    ASSERT_TRUE(activate(*away)) << describe().toStdString();
                }
                registry.letGo(1500);
                ASSERT_TRUE(test::run("paplay", {session->phrase}));
                QTest::qWait(300);
                hotkey();
            }
            ASSERT_TRUE(waitUntil([&] { return server.requests.size() > uploads; }, 20'000))
                << diagnostics().toStdString();
            // The text pasted, or left on the clipboard.
            ASSERT_TRUE(waitUntil([&] { return diagnostics().mid(asked).contains(QStringLiteral("paste: ")); }, 20'000))
                << diagnostics().toStdString();
            const QString log = diagnostics().mid(asked);
            const QString named = log.mid(log.indexOf(again) + again.size()).section(u'\n', 0, 0);
            const bool late = log.contains(QStringLiteral("was named late"));
            judged = elsewhere ? log.contains(QStringLiteral("pid %1) was named late").arg(elsewhere->pid))
                               : (named != QLatin1String("?") || late) &&
                                     !log.contains(QStringLiteral("paste: the window in front is not known"));
            std::printf("[session] %s: try %d, asked again, app=%s%s%s\n", desktopName(), attempt, qPrintable(named),
                        late ? " (named late, after the front changed)" : "",
                        judged ? "" : "; it tells nothing of the case, and is made again");
            if (!elsewhere) {
                if (judged) {
                    EXPECT_EQ(target->askUntil(QStringLiteral("text"), kSentence, 20'000), kSentence)
                        << diagnostics().toStdString();
                }
                continue;
            }
            // Named late after the move, the window is no target; the bus answering before the move
            // or not at all, the target is no longer in front, or none is known: whichever way, the
            // text stays on the clipboard.
            EXPECT_TRUE(waitUntil(
                [&] { return diagnostics().mid(asked).contains(QStringLiteral("text left on the clipboard")); },
                20'000))
                << diagnostics().toStdString();
            EXPECT_TRUE(waitUntil(
                [&] { return panelSays(app_.processId(), QStringLiteral("Скопировано — нажмите Ctrl+V")); }, 10'000));
            EXPECT_TRUE(waitUntil([] { return clipboardData(kUtf8Text) == kSentence.toUtf8(); }, 10'000))
                << "wl-paste: " << clipboardData(kUtf8Text).constData();
            QTest::qWait(test::scaled(1000));
            EXPECT_EQ(elsewhere->ask(QStringLiteral("text")), QString()) << diagnostics().toStdString();
            EXPECT_EQ(target->ask(QStringLiteral("text")), QString());
            if (HasFailure()) return;  // a text gone astray: no more tries
        }
        EXPECT_TRUE(judged) << "not judged: in " << kTries << " tries the second look never named "
                            << (elsewhere ? "the other window late, after the move" : "the window") << "\n"
                            << diagnostics().toStdString();
    }
}

// The desktop's portal ends (as at a crash; the session bus starts it again at the next call to
// it): the program keeps the consent and restores its session from the token at once, with no
// dialog, and the next dictation lands in the Wayland window. (It is started from the tray: the
// desktop's global shortcuts went with the portal, and the test's keyboard with them.)
TEST_F(WaylandDictation, APortalThatRestartsKeepsTheConsent) {
    test::RecordingHttpServer server;
    server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    const qsizetype granted = logCount(QStringLiteral(" -> granted"));
    const qsizetype before = session->answerer.answered.size();
    const uint pid = portalPid();
    ASSERT_NO_FATAL_FAILURE(stopThePortal());
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral(" -> granted")) > granted; }, 20'000))
        << diagnostics().toStdString();
    EXPECT_EQ(logCount(QStringLiteral("-> revoked")), 0) << diagnostics().toStdString();
    EXPECT_EQ(session->answerer.answered.mid(before), QStringList());
    EXPECT_NE(portalPid(), pid);

    ASSERT_NO_FATAL_FAILURE(newKeyboard());
    const std::unique_ptr<Target> target = waylandWindow();
    if (HasFatalFailure()) return;
    dictateWith(
        server, *target, [this] { EXPECT_TRUE(chooseInTray(QStringLiteral("Начать диктовку"))); },
        [this] { EXPECT_TRUE(chooseInTray(QStringLiteral("Остановить и вставить"))); });
}

// The desktop's portal ends while the program's global shortcuts are bound: the program binds
// them again at once, from the portal that its call has the bus start, and the desktop, which
// knows them, asks nothing; the hotkey then starts and stops a dictation over the Wayland window.
// (Where the compositor hands Xwayland the keys, KWin by default, the X11 grab would take it
// all the same: the run with that setting at "Never" is the one that sees the desktop's
// shortcuts alone.)
TEST_F(WaylandDictation, APortalThatRestartsKeepsTheHotkeyOverTheWaylandWindow) {
    if (desktop() == Desktop::gnome)
        GTEST_SKIP() << "GNOME goes on sending the presses to the session the portal lost, which no portal passes on";
    test::RecordingHttpServer server;
    server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    const QString bound = QStringLiteral("shortcuts: the desktop bound");
    ASSERT_TRUE(waitForLog(bound, 20'000)) << diagnostics().toStdString();
    const qsizetype binds = logCount(bound);
    const qsizetype granted = logCount(QStringLiteral(" -> granted"));
    const qsizetype before = session->answerer.answered.size();
    ASSERT_NO_FATAL_FAILURE(stopThePortal());
    ASSERT_TRUE(waitUntil([&] { return logCount(bound) > binds; }, 20'000)) << diagnostics().toStdString();
    EXPECT_EQ(diagnostics().section(bound, -1).section(u'\n', 0, 0), diagnostics().section(bound, -2, -2).section(u'\n', 0, 0))
        << "not every hotkey bound again: " << diagnostics().toStdString();
    EXPECT_EQ(logCount(QStringLiteral("shortcuts: the desktop closed the session")), 0) << diagnostics().toStdString();
    // The consent's session comes back too (the test of a portal that restarts above).
    ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral(" -> granted")) > granted; }, 20'000))
        << diagnostics().toStdString();
    EXPECT_EQ(session->answerer.answered.mid(before), QStringList());

    ASSERT_NO_FATAL_FAILURE(newKeyboard());
    const std::unique_ptr<Target> target = waylandWindow();
    if (HasFatalFailure()) return;
    dictateWith(server, *target, [this] { hotkey(); }, [this] { hotkey(); });
}

// The desktop's portal ends, and what takes its name first fails the program's calls, as a
// portal still starting does: it answers them with errors (the program then has neither the
// desktop's consent nor its shortcuts), or leaves them unanswered and quits, so that the next
// call has the bus start the portal. Once a portal that works has the name, started by any
// program's call, the program restores its consent from the token and binds its hotkeys again,
// no dialog shown; the user's clipboard, which the program had put back through the portal and
// which went with it, is offered again; the hotkey then dictates over the Wayland window. (GNOME
// goes on sending the presses to a session a portal lost, this test's or an earlier one's:
// there the tray starts the dictations.)
TEST_F(WaylandDictation, APortalWhoseFirstAnswersFailComesBackWithTheHotkeyOverTheWaylandWindow) {
    const bool gnome = desktop() == Desktop::gnome;
    const auto start = [&] {
        if (!gnome) return hotkey();
        EXPECT_TRUE(chooseInTray(QStringLiteral("Начать диктовку")));
    };
    const auto stop = [&] {
        if (!gnome) return hotkey();
        EXPECT_TRUE(chooseInTray(QStringLiteral("Остановить и вставить")));
    };
    test::RecordingHttpServer server;
    server.script << test::transcript(kSentence) << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    const QString bound = QStringLiteral("shortcuts: the desktop bound");
    ASSERT_TRUE(waitForLog(bound, 20'000)) << diagnostics().toStdString();
    const std::unique_ptr<Target> target = waylandWindow();
    if (HasFatalFailure()) return;
    // The user's copy comes back through the program's portal session after the dictation.
    ASSERT_NO_FATAL_FAILURE(dictateWith(server, *target, start, stop));
    const qsizetype dialogs = session->answerer.answered.size();

    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the calls answered with errors" : "the calls left unanswered");
        const qsizetype binds = logCount(bound);
        const qsizetype granted = logCount(QStringLiteral(" -> granted"));
        const qsizetype unavailable = logCount(QStringLiteral(" -> unavailable"));
        StandInPortal standIn(answers);
        ASSERT_TRUE(standIn.queued());
        ASSERT_NO_FATAL_FAILURE(stopThePortal());
        ASSERT_TRUE(waitUntil([&] { return standIn.holdsTheName(); }, 5000));
        if (answers) {
            ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral(" -> unavailable")) > unavailable; }, 20'000))
                << diagnostics().toStdString();
            ASSERT_TRUE(waitForLog(QStringLiteral("the desktop portal offers no global shortcuts"), 20'000))
                << diagnostics().toStdString();
            standIn.quit();
            // Nothing calls the portal now: a program's call has the bus start it.
            QDBusMessage get = QDBusMessage::createMethodCall(
                kPortalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.portal.RemoteDesktop") << QStringLiteral("version");
            const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, test::scaled(20'000));
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        } else {
            ASSERT_TRUE(waitUntil([&] { return standIn.askedToRegister(); }, 20'000));
            standIn.quit();
        }
        ASSERT_TRUE(waitUntil([&] { return logCount(QStringLiteral(" -> granted")) > granted; }, 20'000))
            << diagnostics().toStdString();
        ASSERT_TRUE(waitUntil([&] { return logCount(bound) > binds; }, 20'000)) << diagnostics().toStdString();
        EXPECT_EQ(diagnostics().section(bound, -1).section(u'\n', 0, 0),
                  diagnostics().section(bound, -2, -2).section(u'\n', 0, 0))
            << "not every hotkey bound again: " << diagnostics().toStdString();
        EXPECT_EQ(session->answerer.answered.mid(dialogs), QStringList());
        EXPECT_EQ(logCount(QStringLiteral("-> revoked")), 0) << diagnostics().toStdString();
        EXPECT_TRUE(waitUntil([] { return clipboardData(kUtf8Text) == kEarlier.toUtf8(); }, 20'000))
            << "wl-paste: " << clipboardData(kUtf8Text).constData() << "\n"
            << diagnostics().toStdString();
        const QStringList types = clipboardTypes();
        EXPECT_TRUE(types.contains(QLatin1String("text/html")) &&
                    types.contains(QLatin1String("application/x-voxtell-test")))
            << types.join(' ').toStdString();
    }

    ASSERT_NO_FATAL_FAILURE(newKeyboard());
    ASSERT_EQ(target->ask(QStringLiteral("clear")), QStringLiteral("ok"));
    dictateWith(server, *target, start, stop);
}

// Figures, run by hand (--gtest_also_run_disabled_tests): ten toggled dictations over each
// window, timed from outside: the hotkey to the log's start line (written once the microphone
// runs), and the stop key to the sentence in the field. The recording server answers at once.
TEST_F(WaylandDictation, DISABLED_MeasureHotkeyAndStopLatency) {
    test::RecordingHttpServer server;
    for (int i = 0; i < 20; ++i) server.script << test::transcript(kSentence);
    ASSERT_NO_FATAL_FAILURE(startProgram(server.baseUrl()));
    for (const bool x11 : {false, true}) {
        auto target = x11 ? x11Window() : waylandWindow();
        QList<double> starts, stops;
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(target->ask(QStringLiteral("clear")), QStringLiteral("ok"));
            const qsizetype lines = logCount(QStringLiteral("start: app="));
            QElapsedTimer clock;
            clock.start();
            hotkey();
            while (logCount(QStringLiteral("start: app=")) == lines && clock.elapsed() < test::scaled(5000)) QTest::qWait(1);
            starts << clock.nsecsElapsed() / 1e6;
            ASSERT_TRUE(test::run("paplay", {session->phrase}));
            QTest::qWait(300);
            clock.restart();
            hotkey();
            while (target->ask(QStringLiteral("text")) != kSentence && clock.elapsed() < test::scaled(20'000)) {}
            stops << clock.nsecsElapsed() / 1e6;
            ASSERT_EQ(target->ask(QStringLiteral("text")), kSentence) << diagnostics().toStdString();
            QTest::qWait(1500);  // the clipboard's restore
        }
        std::sort(starts.begin(), starts.end());
        std::sort(stops.begin(), stops.end());
        std::printf("[measure] %s, %s window: hotkey to microphone running (log line): median %.1f ms, max %.1f ms\n",
                    desktopName(), x11 ? "X11" : "Wayland", starts.at(5), starts.constLast());
        std::printf("[measure] %s, %s window: stop key to text in the field: median %.1f ms, max %.1f ms\n",
                    desktopName(), x11 ? "X11" : "Wayland", stops.at(5), stops.constLast());
    }
}

}  // namespace

int main(int argc, char** argv) {
    keepSessionFolders();
    return targetWindowTestMain(argc, argv);
}
