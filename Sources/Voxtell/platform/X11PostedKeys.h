#pragma once

#include <QElapsedTimer>

#include <deque>
#include <mutex>

namespace voxtell {

// The keys this program posts itself (typing, pastes, releasing held modifiers), so that a
// watcher of the keyboard can tell them from the user's: the poster notes each key event
// before it goes out, the watcher claims it when the server reports it back. A note that is
// never claimed (the watcher was not running) expires.
class X11PostedKeys {
public:
    static constexpr qint64 kExpiry_ms = 2000;

    X11PostedKeys() { clock_.start(); }

    // Any thread.
    void posted(unsigned char keycode, bool down) {
        std::lock_guard guard(lock_);
        prune();
        notes_.push_back({keycode, down, clock_.elapsed()});
    }

    // Whether the event was one of ours; a matching note is used up.
    bool claim(unsigned char keycode, bool down) {
        std::lock_guard guard(lock_);
        prune();
        for (auto it = notes_.begin(); it != notes_.end(); ++it) {
            if (it->keycode == keycode && it->down == down) {
                notes_.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    struct Note {
        unsigned char keycode;
        bool down;
        qint64 at_ms;
    };
    void prune() {
        const qint64 now = clock_.elapsed();
        while (!notes_.empty() && now - notes_.front().at_ms > kExpiry_ms) notes_.pop_front();
    }

    std::mutex lock_;
    QElapsedTimer clock_;
    std::deque<Note> notes_;
};

}  // namespace voxtell
