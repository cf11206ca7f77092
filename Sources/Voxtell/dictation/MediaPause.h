#pragma once

#include <QString>
#include <QStringList>

namespace voxtell {

// The desktop's media players (on Linux, the MPRIS players on the session bus).
class MediaPlayers {
public:
    virtual ~MediaPlayers() = default;
    // The running players, in a stable order.
    virtual QStringList players() = 0;
    // Pauses the player when it is playing; true only when it was playing and the pause
    // was accepted.
    virtual bool pauseIfPlaying(const QString& player) = 0;
    // Asks the player to play; failures are ignored.
    virtual void play(const QString& player) = 0;
};

// Pauses the players while the user dictates and resumes exactly those it paused, so a
// player the user had paused is never started. Main thread.
class MediaPause {
public:
    explicit MediaPause(MediaPlayers& players) : players_(players) {}

    void pause();
    void resume();
    const QStringList& paused() const { return paused_; }

private:
    MediaPlayers& players_;
    QStringList paused_;
};

}  // namespace voxtell
