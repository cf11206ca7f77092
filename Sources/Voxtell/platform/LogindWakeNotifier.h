#pragma once

#include "recognition/CaptureBackend.h"

#include <QDBusConnection>

namespace voxtell {

// Announces a wake from sleep when logind reports the end of a suspend
// (PrepareForSleep(false) on the system bus). Only signals sent by the owner of the
// logind service name are heard.
class LogindWakeNotifier final : public WakeNotifier {
    Q_OBJECT
public:
    explicit LogindWakeNotifier(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    bool isListening() const { return listening_; }

private Q_SLOTS:
    void prepareForSleep(bool starting);

private:
    bool listening_ = false;
};

}  // namespace voxtell
