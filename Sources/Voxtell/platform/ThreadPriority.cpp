/*
 * Raises a thread's priority in two steps: setpriority() first, then, if the kernel refuses, an
 * asynchronous D-Bus request to RealtimeKit. raise() returns nothing and the outcome is only
 * logged, so a caller cannot tell whether the priority changed.
 */
#include "platform/ThreadPriority.h"

#include "core/DiagnosticsLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace voxtell::ThreadPriority {

namespace {

// quint64 and qint32 marshal as the D-Bus signature "ti" that the method takes; other integer
// widths would not match it. After 2000 ms without an answer the call finishes with an error.
QDBusPendingCall askRealtimeKit(const QDBusConnection& bus, pid_t tid, int nice) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.RealtimeKit1"), QStringLiteral("/org/freedesktop/RealtimeKit1"),
        QStringLiteral("org.freedesktop.RealtimeKit1"), QStringLiteral("MakeThreadHighPriority"));
    call << quint64(tid) << qint32(nice);
    return bus.asyncCall(call, 2000);
}

}  // namespace

pid_t currentThread() { return gettid(); }

void raise(pid_t tid, int nice, const QString& label, std::optional<QDBusConnection> given) {
    // A thread is a process of its own to setpriority().
    if (setpriority(PRIO_PROCESS, id_t(tid), nice) == 0) {
        Paster::log(QStringLiteral("%1: thread priority raised (nice %2)").arg(label).arg(nice));
        return;
    }
    // Saved now, since the bus calls below may overwrite errno.
    const int refused = errno;
    const QDBusConnection bus = given ? *given : QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        Paster::log(QStringLiteral("%1: thread priority unchanged (%2; no system bus)")
                        .arg(label, QString::fromLocal8Bit(strerror(refused))));
        return;
    }
    // The watcher outlives this function and frees itself once answered, through deleteLater()
    // because its own signal is still being delivered.
    auto* watcher = new QDBusPendingCallWatcher(askRealtimeKit(bus, tid, nice));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, label, nice] {
        const QDBusPendingReply<> reply = *watcher;
        if (reply.isError())
            Paster::log(
                QStringLiteral("%1: thread priority unchanged (RealtimeKit: %2)").arg(label, reply.error().message()));
        else
            Paster::log(
                QStringLiteral("%1: thread priority raised through RealtimeKit (nice %2)").arg(label).arg(nice));
        watcher->deleteLater();
    });
}

}  // namespace voxtell::ThreadPriority
