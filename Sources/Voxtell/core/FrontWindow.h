#pragma once

#include "core/AppIdentity.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace voxtell {

struct FrontmostApp {
    qint32 pid = 0;
    QString bundleID;
    // The class of its window's WM_CLASS ("XTerm"), else the instance; empty when unknown. Which
    // terminal a window is, and so its keys, is known by it too (`AppIdentity::terminal`).
    QString windowClass;
};

// `AppIdentity::chord` for a window of the application; with none known, as in any window.
inline std::optional<AppIdentity::Chord> chordIn(KeyCombo combo, const std::optional<FrontmostApp>& app) {
    return app ? AppIdentity::chord(combo, app->bundleID, app->windowClass) : AppIdentity::chord(combo, {});
}

// What tells later whether the window in front changed: taken on the main thread by the session's
// `ActiveApplication`, read back by it. `window`: the X server's active window (0: none);
// `news`: how much news of windows activated and deactivated had come by then (a Wayland
// session's accessibility bus); `activated`: who the last of it said was activated, by its name
// on that bus (empty: none, or deactivated since).
struct FrontMark {
    quint64 window = 0;
    quint64 news = 0;
    QString activated;
};

// Whether the front changed since a mark, now that an application is named in front.
enum class FrontSince {
    same,     // nothing shows a change, and what the session tells says it was in front then too
    changed,  // the active window changed since
    untold,   // nothing tells what was in front then: its program says nothing of its activation,
              // or the session carries no such news
};

class ActiveApplication {
public:
    virtual ~ActiveApplication() = default;
    // The application of the window that has the input focus; none when not known.
    virtual std::optional<FrontmostApp> frontmost() = 0;
    // A look that `frontmost` could not answer, asked again for `done` on the main thread, never
    // before this call returns: where a look waits for other programs (a Wayland session's
    // accessibility bus, slow on a busy desktop), off the main thread and given longer. Only
    // `FrontLook` asks it: its answer may come after the window in front changed.
    virtual void frontmostAskedAgain(QObject* context, std::function<void(std::optional<FrontmostApp>)> done) {
        QMetaObject::invokeMethod(context, [this, done = std::move(done)] { done(frontmost()); }, Qt::QueuedConnection);
    }
    // The front as it is now, for `since`. Main thread.
    virtual FrontMark mark() = 0;
    // Whether the window in front changed since `mark`, now that `app` is named there. Main thread.
    virtual FrontSince since(const FrontMark& mark, const FrontmostApp& app) = 0;
    // The same identity rule for any process with a window.
    virtual QString bundleIDForPid(qint32 pid) = 0;
    // Whether the window in front, of `app`, owns the primary selection: it or a window inside it
    // (xterm and the rxvt family own it with their text area's). False where another window owns
    // it (what was selected last, anywhere), or none does.
    virtual bool frontOwnsPrimarySelection(const FrontmostApp& app) = 0;
};

// On whose behalf the window in front is looked at and keys go out: a dictation (its recording,
// its text, its spoken command, its live typing), or one press of a hotkey. It is withdrawn when
// what it stands for is cancelled (Escape, the hold key, a new dictation in its place, the
// watchdog, quit), never because it is over: keys it asked for before it ended were wanted, and
// go. The main thread withdraws it; any thread may ask whether it is still wanted (the key thread
// does, as its keys are about to go). `what` names it in the log.
class Asker {
public:
    explicit Asker(QString what) : what_(std::move(what)) {}
    const QString& what() const { return what_; }
    bool wanted() const { return !withdrawn_.load(); }
    void withdraw() { withdrawn_ = true; }

private:
    const QString what_;
    std::atomic<bool> withdrawn_{false};
};
using AskerRef = std::shared_ptr<Asker>;

// No asker: wanted for good.
inline bool stillWanted(const AskerRef& asker) { return !asker || asker->wanted(); }

struct FrontAnswer {
    std::optional<FrontmostApp> app;  // none: not known
    bool late = false;   // the first look could not tell; this is the second's answer
    bool moved = false;  // the second named a window, but the front changed since the look began, or
                         // nothing tells it did not: taken as not known
};

// The one way the program asks which window is in front before keys go there. The first look is
// the session's quick one; where it cannot tell (a busy desktop's accessibility bus), the window
// is asked again off the main thread. Such a late answer names a window only where nothing shows
// that the front changed since the look began: else the user may have moved to it meanwhile, and
// it is taken as not known. An answer for an asker withdrawn meanwhile is dropped, with a log
// line: nothing is done for what was cancelled. Main thread.
class FrontLook {
public:
    explicit FrontLook(ActiveApplication& apps) : apps_(apps) {}
    // `done` runs at once when the first look tells, else on the main thread once the second has
    // answered, guarded by `context`; never for an asker withdrawn by then.
    void ask(QObject* context, const AskerRef& asker, std::function<void(FrontAnswer)> done);
    // The first look alone, for what cannot wait (live typing, erasing it): not known is not in front.
    std::optional<FrontmostApp> once() { return apps_.frontmost(); }

private:
    ActiveApplication& apps_;
};

}  // namespace voxtell
