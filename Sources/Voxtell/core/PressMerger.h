#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace voxtell {

// One key press told by several sources (an X11 grab and the desktop's own shortcut can both
// report the same press, in either order, each with a delay of its own) acts once: the first
// report of a press acts, the others are its echo. Each source's presses are matched in order
// to the presses that acted within `window` before them, so a source that lags behind a whole
// short press, or two, still presses nothing twice; and a report while another source holds the
// key is an echo whatever its delay. The release acts when the source whose press acted lets
// go. Repeats from a source that holds the key already are dropped. Main thread.
class PressMerger {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kWindow{1000};

    explicit PressMerger(Clock clock, std::chrono::milliseconds window = kWindow);

    // A press of `name` reported by `source`; true when it is a new press to act on.
    bool down(const QString& name, int source);
    // A release; true when it ends the press that acted.
    bool up(const QString& name, int source);
    // The source reports nothing more (its binding went away): the names whose acting press it
    // held, which count as released now.
    QStringList drop(int source);

private:
    struct Press {
        std::chrono::steady_clock::time_point at;
        QList<int> told;  // the sources that reported it
    };
    struct Key {
        QList<int> holders;     // sources reporting the key down now
        int owner = -1;         // the source whose press acted and is still down
        QList<Press> presses;   // the presses that acted within the window, oldest first
    };

    Clock clock_;
    std::chrono::milliseconds window_;
    QHash<QString, Key> keys_;
};

}  // namespace voxtell
