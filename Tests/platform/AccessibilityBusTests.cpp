// Runs on a private session bus (with-services.sh dbus), where this test offers the
// accessibility bus's launcher itself, or stands in for the accessibility bus with a registry
// and an application of its own (another process: the program never counts its own).
#include "platform/AtspiAccessibility.h"
#include "platform/WaylandInput.h"
#include "platform/X11Desktop.h"
#include "core/FrontWindow.h"
#include "core/Storage.h"
#include "support/Await.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QtConcurrentRun>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace voxtell;

namespace {

// org.a11y.Bus, counting the requests for the bus's address; it has none to give.
class StandInLauncher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")
public:
    int asked = 0;
public Q_SLOTS:
    QString GetAddress() {
        ++asked;
        return {};
    }
};

// Making the backend asks the session bus nothing (the program makes it at start, on the main
// thread); the first read connects, on the thread that reads, and later reads reuse that.
TEST(AtspiAccessibility, AsksForItsBusAtTheFirstReadOnly) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("launcher"));
    StandInLauncher launcher;
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/a11y/bus"), &launcher, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.a11y.Bus")));

    AtspiAccessibility accessibility;
    QTest::qWait(300);  // a request made meanwhile would be answered here
    EXPECT_EQ(launcher.asked, 0);

    // The launcher answers on this thread, so the reads run on another.
    for (int read = 0; read < 2; ++read) {
        auto element = QtConcurrent::run([&] { return accessibility.focusedElement(::getpid() + 1, 200); });
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return element.isFinished(); }, 5000));
        EXPECT_EQ(element.result(), nullptr);  // no accessibility bus
    }
    EXPECT_EQ(launcher.asked, 1);
}

// The window in front is looked for in rounds of calls to every application. No round starts
// once the budget is spent, and none waits past it: an application whose every answer comes
// 200 ms late is not found within 300 ms (it takes two such rounds), and is found, active, given
// the time.
TEST(AtspiAccessibility, TheWindowInFrontIsLookedForWithinTheBudget) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
    QProcess late;
    late.start(QStringLiteral(VOXTELL_LATE_ACCESSIBLE_APPLICATION), {QStringLiteral("200")});
    ASSERT_TRUE(late.waitForReadyRead(voxtell::test::scaled(5000)));
    ASSERT_EQ(late.readLine().trimmed(), "ready");
    AtspiAccessibility accessibility(QDBusConnection::sessionBus());
    const auto look = [&](int timeout_ms, int budget_ms) {
        auto found = QtConcurrent::run([&] { return accessibility.activeApplication(timeout_ms, budget_ms); });
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return found.isFinished(); }, 10'000));
        return found.result();
    };
    const auto given = look(voxtell::test::scaled(2000), voxtell::test::scaled(8000));
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->pid, late.processId());
    EXPECT_EQ(given->name, QStringLiteral("late-application"));
    EXPECT_FALSE(look(250, 300).has_value());
    late.kill();
    late.waitForFinished();
}

// In a Wayland session a look at the window in front that the bus does not answer in time (a
// busy desktop) is asked again off the main thread, given longer: the main thread runs on
// meanwhile, and the answer comes back to it. An application that does not answer within that
// either leaves the window in front not known.
TEST(WaylandWindows, AFrontNotAnsweredInTimeIsAskedAgainOffTheMainThread) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
    for (const int delay_ms : {400, 60'000}) {
        SCOPED_TRACE(delay_ms);
        QProcess late;
        late.start(QStringLiteral(VOXTELL_LATE_ACCESSIBLE_APPLICATION), {QString::number(delay_ms)});
        ASSERT_TRUE(late.waitForReadyRead(voxtell::test::scaled(5000)));
        ASSERT_EQ(late.readLine().trimmed(), "ready");
        X11Desktop noX11(QByteArrayLiteral(":65000"));  // no X11 window in front
        AtspiAccessibility accessibility(QDBusConnection::sessionBus());
        WaylandWindows windows(noX11, accessibility);
        EXPECT_FALSE(windows.frontmost().has_value());  // a quarter of a second per call

        QObject consumer;
        std::optional<std::optional<FrontmostApp>> answer;
        windows.frontmostAskedAgain(&consumer, [&](std::optional<FrontmostApp> front) { answer = front; });
        EXPECT_FALSE(answer.has_value());
        // Posted after the call returned: it runs before the answer only if the call did not
        // wait for the bus.
        bool ranFirst = false;
        QMetaObject::invokeMethod(&consumer, [&] { ranFirst = !answer; }, Qt::QueuedConnection);
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return answer.has_value(); }, 15'000));
        EXPECT_TRUE(ranFirst);
        if (delay_ms < 1000) {
            ASSERT_TRUE(answer->has_value());
            EXPECT_EQ((*answer)->pid, late.processId());
        } else {
            EXPECT_FALSE(answer->has_value());
        }
        late.kill();
        late.waitForFinished();
    }
}

// The stand-in registry and application (late-accessible-application), its application
// answering 400 ms late: a first look at the window in front gets no answer in time, the look
// asked again does.
class StandIn {
public:
    ~StandIn() { stop(); }
    bool start(const QStringList& options = {}) {
        said_.clear();
        process_.start(QStringLiteral(VOXTELL_LATE_ACCESSIBLE_APPLICATION),
                       QStringList{QStringLiteral("400")} + options);
        return process_.waitForReadyRead(voxtell::test::scaled(5000)) && process_.readLine().trimmed() == "ready";
    }
    void stop() {
        process_.kill();
        process_.waitForFinished();
    }
    // Waits until it has printed every one of `lines`. A registry is asked again a while after
    // an ask it did not take.
    bool printed(const QList<QByteArray>& lines, voxtell::test::Bound within = 10'000) {
        return voxtell::test::waitUntil(
            [&] {
                said_ += process_.readAll();
                return std::ranges::all_of(lines, [&](const QByteArray& line) { return said_.contains(line); });
            },
            within);
    }
    const QByteArray& said() const { return said_; }
    void say(const char* line) { process_.write(QByteArray(line) + '\n'); }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
    QByteArray said_;
};

const QList<QByteArray> kAsked{"asked window:activate", "asked window:deactivate"};

// Has the stand-in send news of its window, and waits until it is heard.
bool tell(StandIn& app, const ActivationNews& news, const char* what) {
    const quint64 count = news.count();
    app.say(what);
    return voxtell::test::waitUntil([&] { return news.count() > count; }, 5000);
}

// A late answer about the window in front, judged by the news: `before` sent before the look, and
// `during` (if any) while it is asked again. A look whose outcome the load decided judges nothing,
// and is made again: the first look answered after all (its calls' time ran out while the process
// waited for a processor, the answers there by then), the second named no window within its time,
// or it answered before the news sent during it was heard.
std::optional<FrontAnswer> judgedLateAnswer(FrontLook& look, StandIn& app, const ActivationNews& news,
                                            const char* before, const char* during = nullptr) {
    for (int tries = 0; tries < 5; ++tries) {
        if (!tell(app, news, before)) return std::nullopt;
        const quint64 told = news.count();
        std::optional<FrontAnswer> answer;
        quint64 heard = 0;  // by the time it answered
        QObject consumer;
        look.ask(&consumer, nullptr, [&](const FrontAnswer& front) {
            answer = front;
            heard = news.count();
        });
        if (!answer && during && !tell(app, news, during)) return std::nullopt;
        if (!voxtell::test::waitUntil([&] { return answer.has_value(); }, 15'000)) return std::nullopt;
        if (answer->late && (answer->app || answer->moved) && (!during || heard > told)) return answer;
        std::fprintf(stderr, "a look decided by the load (%s), made again\n",
                     !answer->late                    ? "the first look answered"
                     : !answer->app && !answer->moved ? "the second named none"
                                                      : "answered before the news");
    }
    ADD_FAILURE() << "every look was decided by the load";
    return std::nullopt;
}

// A late answer about the window in front is held to the news of windows activated that the
// applications send: the program asks the registry for it, and hears it from the applications
// themselves. An application named late is taken for the one in front at the start only where the
// last news before the start said it was activated and none came since; news since (the user moved,
// to a window whose program says nothing, say) is a change, and without news of it nothing tells.
TEST(WaylandWindows, ALateAnswerIsHeldToTheNewsOfWindowsActivated) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
    StandIn app;
    ASSERT_TRUE(app.start());
    X11Desktop noX11(QByteArrayLiteral(":65000"));
    AtspiAccessibility accessibility(QDBusConnection::sessionBus());
    ActivationNews news(accessibility);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return news.listening(); }, 10'000));
    ASSERT_TRUE(app.printed(kAsked, 5000)) << app.said().constData();
    WaylandWindows windows(noX11, accessibility, &news);
    FrontLook look(windows);
    enum class Before { activated, deactivated };
    const struct {
        const char* name;
        Before before;       // the last news before the look
        const char* during;  // news while it is asked again, if any
        bool named;
    } rows[] = {
        {"activated, nothing since", Before::activated, nullptr, true},
        {"activated, then it lost the focus", Before::activated, "deactivate", false},
        {"activated again meanwhile", Before::activated, "activate", false},
        {"no news says it was in front", Before::deactivated, nullptr, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto answer =
            judgedLateAnswer(look, app, news, row.before == Before::activated ? "activate" : "deactivate", row.during);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->app.has_value(), row.named);
        EXPECT_EQ(answer->moved, !row.named);
        if (row.named && answer->app) {
            EXPECT_EQ(answer->app->pid, app.pid());
        }
    }
}

// The registry is asked for the news until it takes the asks, and asked again when another takes
// its name: not there yet at start (the program's first ask found none), refusing the asks at start,
// and started again (a new registry knows no earlier asks: the applications send the news only for
// asks it passed on), too busy at first to answer them. Until a registry took them, the news that
// the application sends anyway tells nothing: no late answer names a window. Once it took them, a
// late answer is judged by the news.
TEST(WaylandWindows, TheRegistryIsAskedForTheNewsUntilItTakesTheAsks) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
    X11Desktop noX11(QByteArrayLiteral(":65000"));
    // An ask not taken is made again within a minute.
    constexpr voxtell::test::Bound kAskedAgain = 70'000;
    const auto namedLate = [](FrontLook& look, StandIn& app, const ActivationNews& news) {
        const auto answer = judgedLateAnswer(look, app, news, "activate");
        return answer && answer->app && answer->app->pid == app.pid();
    };
    // A registry that got the first ask (`got`: it refused it, or holds it unanswered): not told,
    // then told once it takes them.
    const auto toldOnceTaken = [&](FrontLook& look, StandIn& app, const ActivationNews& news, const char* got) {
        ASSERT_TRUE(app.printed({QByteArray(got) + " window:activate"})) << app.said().constData();
        const auto untold = judgedLateAnswer(look, app, news, "activate");
        ASSERT_TRUE(untold.has_value());
        EXPECT_FALSE(untold->app.has_value());
        EXPECT_TRUE(untold->moved);
        EXPECT_FALSE(news.listening());
        app.say("take");
        ASSERT_TRUE(app.printed(kAsked, kAskedAgain)) << app.said().constData();
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return news.listening(); }));
        EXPECT_TRUE(namedLate(look, app, news));
    };
    const auto log = [] {
        QFile f(Storage::dataFolder() + QStringLiteral("/diagnostics.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    {
        SCOPED_TRACE("no registry at start");
        const qsizetype logged = log().size();
        AtspiAccessibility accessibility(QDBusConnection::sessionBus());
        ActivationNews news(accessibility);
        ASSERT_TRUE(voxtell::test::waitUntil(
            [&] { return log().mid(logged).contains("the registry did not take the ask for the news"); }));
        StandIn app;
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.printed(kAsked, kAskedAgain)) << app.said().constData();
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return news.listening(); }));
        WaylandWindows windows(noX11, accessibility, &news);
        FrontLook look(windows);
        EXPECT_TRUE(namedLate(look, app, news));
    }
    {
        SCOPED_TRACE("a registry that refuses the asks at start");
        StandIn app;
        ASSERT_TRUE(app.start({QStringLiteral("refusing")}));
        AtspiAccessibility accessibility(QDBusConnection::sessionBus());
        ActivationNews news(accessibility);
        WaylandWindows windows(noX11, accessibility, &news);
        FrontLook look(windows);
        toldOnceTaken(look, app, news, "refused");
    }
    {
        SCOPED_TRACE("a registry started again");
        StandIn app;
        ASSERT_TRUE(app.start());
        AtspiAccessibility accessibility(QDBusConnection::sessionBus());
        ActivationNews news(accessibility);
        ASSERT_TRUE(app.printed(kAsked)) << app.said().constData();
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return news.listening(); }));
        WaylandWindows windows(noX11, accessibility, &news);
        FrontLook look(windows);
        app.stop();
        ASSERT_TRUE(app.start({QStringLiteral("holding")}));
        toldOnceTaken(look, app, news, "held");
    }
}

}  // namespace

#include "AccessibilityBusTests.moc"
