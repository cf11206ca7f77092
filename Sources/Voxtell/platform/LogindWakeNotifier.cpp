/*
 * Turns logind's PrepareForSleep signal into didWake. The subscription is made once, in the
 * constructor; without it the object stays silent and isListening() is false.
 */
#include "platform/LogindWakeNotifier.h"

#include "core/DiagnosticsLog.h"

namespace voxtell {

LogindWakeNotifier::LogindWakeNotifier(QDBusConnection bus, QObject* parent) : WakeNotifier(parent) {
    listening_ = bus.isConnected() &&
                 bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                             SLOT(prepareForSleep(bool)));
    if (!listening_) Paster::log(QStringLiteral("audio: no sleep notifications from logind"));
}

void LogindWakeNotifier::prepareForSleep(bool starting) {
    // logind sends true before the sleep and false after it.
    if (!starting) Q_EMIT didWake();
}

}  // namespace voxtell
