/*
 * Keeps the names of the players whose pause was accepted, so that resuming touches those alone,
 * and once.
 */
#include "MediaPause.h"

namespace voxtell {

void MediaPause::pause() {
    paused_.clear();
    for (const QString& player : players_.players())
        if (players_.pauseIfPlaying(player)) paused_ << player;
}

void MediaPause::resume() {
    for (const QString& player : std::as_const(paused_)) players_.play(player);
    paused_.clear();
}

}  // namespace voxtell
