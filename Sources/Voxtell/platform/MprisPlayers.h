#pragma once

#include "dictation/MediaPause.h"

#include <QDBusConnection>

namespace voxtell {

// The MPRIS media players on a D-Bus session bus (org.mpris.MediaPlayer2.*). Calls wait at
// most `timeoutMs`, since they run on the main thread while a recording starts.
class MprisPlayers : public MediaPlayers {
public:
    explicit MprisPlayers(QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = 500);

    QStringList players() override;
    bool pauseIfPlaying(const QString& player) override;
    void play(const QString& player) override;

private:
    QDBusConnection bus_;
    int timeoutMs_;
};

}  // namespace voxtell
