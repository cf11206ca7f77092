// Runs on a private session bus (with-services.sh dbus), where this test offers the
// accessibility bus's launcher itself.
#include "platform/AtspiAccessibility.h"
#include "support/Await.h"

#include <QDBusConnection>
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

}  // namespace

#include "AccessibilityBusTests.moc"
