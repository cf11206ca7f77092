/*
 * Sends short texts to the desktop's notification service over D-Bus without waiting for the
 * answer, and hands a text to the fallback when the bus is not connected or the call fails. Two
 * counts, of calls in flight and of fallback windows still open, decide whether the object is
 * busy. They change before the check that emits the settled signal.
 */
#include "platform/DesktopNotices.h"

#include "core/DiagnosticsLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace voxtell {

namespace {
constexpr int kCallTimeout_ms = 3000;
}

DesktopNotices::DesktopNotices(Fallback fallback, QDBusConnection bus, QObject* parent)
    : QObject(parent), fallback_(std::move(fallback)), bus_(std::move(bus)) {}

void DesktopNotices::show(const QString& text) {
    if (!bus_.isConnected()) {
        fallBack(text);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // app name, replaced id, icon, summary, body, actions, hints, timeout (the server's default)
    call << QStringLiteral("Voxtell") << uint(0) << QStringLiteral("voxtell") << QStringLiteral("Voxtell") << text
         << QStringList() << QVariantMap() << int(-1);
    ++sending_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeout_ms), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, text] {
        watcher->deleteLater();
        // The call stops counting before the fallback runs, and a window it opens is counted
        // before the next check, so settled() does not slip out between the failed call and the
        // window that replaces it.
        --sending_;
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            Paster::log(
                QStringLiteral("notice: no desktop notification (%1); shown in a window").arg(reply.error().name()));
            fallBack(text);
        }
        checkSettled();
    });
}

void DesktopNotices::fallBack(const QString& text) {
    QObject* window = fallback_ ? fallback_(text) : nullptr;
    if (window) {
        ++windows_;
        connect(window, &QObject::destroyed, this, [this] {
            --windows_;
            checkSettled();
        });
    }
    checkSettled();
}

void DesktopNotices::checkSettled() {
    if (!busy()) Q_EMIT settled();
}

}  // namespace voxtell
