// Runs on a private session bus (with-services.sh dbus) that stands in for the system bus.
#include "core/Storage.h"
#include "platform/ThreadPriority.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>
#include <thread>

using namespace voxtell;

namespace {

// The desktop's RealtimeKit, as far as we ask it anything.
class FakeRealtimeKit : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")
public:
    // Calls in order of arrival, so a test can check their number as well as their arguments.
    QList<QPair<qulonglong, int>> asked;
public Q_SLOTS:
    // QtDBus matches a call to this slot by name and argument types, so an unsigned 64-bit thread
    // and a 32-bit priority are part of the contract.
    void MakeThreadHighPriority(qulonglong thread, int priority) { asked.append({thread, priority}); }
};

// Reads the log afresh on each call, which lets a polling test see lines written since.
QString diagnostics() {
    return QString::fromUtf8(test::readFile(QDir(Storage::dataFolder()).filePath(QStringLiteral("diagnostics.log"))));
}

// A thread id that no thread has now.
pid_t unusedThreadId() {
    // Starts high, where ids are seldom in use. /proc/ID can be looked up for any thread, not just
    // a process's first. The 0 below says that none was free.
    for (pid_t id = 4'000'000; id > 100'000; --id)
        if (!QFileInfo::exists(QStringLiteral("/proc/%1").arg(id))) return id;
    return 0;
}

TEST(ThreadPriority, RaisesAThreadDirectlyWhenAllowed) {
    // 0 means that the worker has not told its id yet. The test waits for it, because
    // getpriority() would take 0 for the calling thread.
    std::atomic<pid_t> tid = 0;
    std::atomic<bool> leave = false;
    std::thread worker([&] {
        tid = ThreadPriority::currentThread();
        while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (tid == 0) std::this_thread::yield();
    const int ours = getpriority(PRIO_PROCESS, 0);  // this thread's
    // The connection without a name is not connected, so RealtimeKit cannot help and only the
    // direct way is tested.
    ThreadPriority::raise(tid, ThreadPriority::kAudioNice, QStringLiteral("test: worker"), QDBusConnection(QString()));
    // Read while the worker still runs; once it has left, its id names no thread.
    const int after = getpriority(PRIO_PROCESS, id_t(tid.load()));
    leave = true;
    worker.join();
    rlimit limit{};
    getrlimit(RLIMIT_NICE, &limit);
    // RLIMIT_NICE counts the other way round: a limit of L allows nice values down to 20 - L. Nice
    // -11 needs 20 + 11 = 31, and a limit of 30 would stop at -10.
    const bool allowed = geteuid() == 0 || limit.rlim_cur >= rlim_t(20 - ThreadPriority::kAudioNice);
    if (allowed) {
        EXPECT_EQ(after, ThreadPriority::kAudioNice);
        EXPECT_TRUE(diagnostics().contains(QStringLiteral("test: worker: thread priority raised (nice -11)")));
    } else {
        EXPECT_EQ(after, ours);
        EXPECT_TRUE(diagnostics().contains(QStringLiteral("test: worker: thread priority unchanged")));
    }
    // On Linux a nice value belongs to a thread and not to the whole process, so this thread must
    // keep its own.
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), ours) << "only the one thread is raised";
}

TEST(ThreadPriority, AsksRealtimeKitWhenItMayNotRaiseItself) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run through with-services.sh dbus";
    // Checked first, since without a bus the test could not tell an unserved request from a
    // missing connection.
    const pid_t gone = unusedThreadId();
    ASSERT_NE(gone, 0);

    // Nobody offers the service: the thread stays as it is, and the log says why.
    ThreadPriority::raise(gone, ThreadPriority::kAudioNice, QStringLiteral("test: unserved"),
                          QDBusConnection::sessionBus());
    EXPECT_TRUE(voxtell::test::waitUntil(
        [] {
            return diagnostics().contains(QStringLiteral("test: unserved: thread priority unchanged (RealtimeKit:"));
        },
        5000));

    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("rtkit"));
    FakeRealtimeKit rtkit;
    // The object is registered before the name, so whoever finds the service also finds its
    // object.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/RealtimeKit1"), &rtkit,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.RealtimeKit1")));
    // setpriority() cannot reach a thread that does not exist, so the service is asked.
    ThreadPriority::raise(gone, ThreadPriority::kAudioNice, QStringLiteral("test: served"),
                          QDBusConnection::sessionBus());
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !rtkit.asked.isEmpty(); }, 5000));
    // Comparing the whole list also shows that the service was asked exactly once, and not for the
    // earlier unserved request.
    EXPECT_EQ(rtkit.asked, (QList<QPair<qulonglong, int>>{{qulonglong(gone), ThreadPriority::kAudioNice}}));
    // The request reaching the service does not mean that its reply is back, so the log line gets
    // a wait of its own.
    EXPECT_TRUE(voxtell::test::waitUntil(
        [] {
            return diagnostics().contains(
                QStringLiteral("test: served: thread priority raised through RealtimeKit (nice -11)"));
        },
        5000));
}

}  // namespace

#include "ThreadPriorityTests.moc"
