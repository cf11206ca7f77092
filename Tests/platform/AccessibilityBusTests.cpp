// Runs on a private session bus (with-services.sh dbus), where this test offers the
// accessibility bus's launcher itself, or stands in for the accessibility bus with a registry
// and an application of its own (another process: the program never counts its own).
#include "platform/AtspiAccessibility.h"
#include "platform/WaylandInput.h"
#include "platform/X11Desktop.h"
#include "core/FrontWindow.h"
#include "support/Await.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>
#include <QtConcurrentRun>
#include <gtest/gtest.h>

#include <unistd.h>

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

// A late answer about the window in front is held to the news of windows activated that the
// applications send: the program asks the registry for it, and hears it from the applications
// themselves. An application named late is taken for the one in front at the start only where the
// last news before the start said it was activated and none came since; news since (the user moved,
// to a window whose program says nothing, say) is a change, and without news of it nothing tells.
TEST(WaylandWindows, ALateAnswerIsHeldToTheNewsOfWindowsActivated) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
    QProcess app;
    app.start(QStringLiteral(VOXTELL_LATE_ACCESSIBLE_APPLICATION), {QStringLiteral("400")});
    ASSERT_TRUE(app.waitForReadyRead(voxtell::test::scaled(5000)));
    ASSERT_EQ(app.readLine().trimmed(), "ready");
    X11Desktop noX11(QByteArrayLiteral(":65000"));
    AtspiAccessibility accessibility(QDBusConnection::sessionBus());
    ActivationNews news(accessibility);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return news.listening(); }, 10'000));
    QByteArray asked;
    ASSERT_TRUE(voxtell::test::waitUntil(
        [&] {
            asked += app.readAll();
            return asked.contains("asked window:activate") && asked.contains("asked window:deactivate");
        },
        5000))
        << asked.constData();
    WaylandWindows windows(noX11, accessibility, &news);
    FrontLook look(windows);
    const auto tell = [&](const char* what) {
        const quint64 count = news.count();
        app.write(QByteArray(what) + '\n');
        return voxtell::test::waitUntil([&] { return news.count() > count; }, 5000);
    };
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
        ASSERT_TRUE(tell(row.before == Before::activated ? "activate" : "deactivate"));
        std::optional<FrontAnswer> answer;
        QObject consumer;
        look.ask(&consumer, nullptr, [&](const FrontAnswer& front) { answer = front; });
        ASSERT_FALSE(answer.has_value()) << "the first look answered in time";
        if (row.during) ASSERT_TRUE(tell(row.during));
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return answer.has_value(); }, 15'000));
        EXPECT_TRUE(answer->late);
        EXPECT_EQ(answer->app.has_value(), row.named);
        EXPECT_EQ(answer->moved, !row.named);
        if (row.named) EXPECT_EQ(answer->app->pid, app.processId());
    }
    app.kill();
    app.waitForFinished();
}

}  // namespace

#include "AccessibilityBusTests.moc"
