/*
 * Finds the window in front for an asker, with a quick look first and a queued second one if that
 * fails. A mark taken beforehand lets the late answer be checked against the front as it was, and
 * withdrawal is tested before each look's answer is used.
 */
#include "core/FrontWindow.h"

#include "core/DiagnosticsLog.h"

namespace voxtell {

namespace {

QString named(const FrontmostApp& app) {
    return QStringLiteral("%1, pid %2").arg(app.bundleID.isEmpty() ? QStringLiteral("?") : app.bundleID).arg(app.pid);
}

void dropped(const Asker& asker) {
    Paster::log(QStringLiteral("%1: no longer wanted (cancelled); the look at the window in front is dropped "
                               "and nothing is done for it")
                    .arg(asker.what()));
}

}  // namespace

void FrontLook::ask(QObject* context, const AskerRef& asker, std::function<void(FrontAnswer)> done) {
    // A null asker counts as wanted, so `asker` can be dereferenced here.
    if (!stillWanted(asker)) return dropped(*asker);
    // Taken before the first look: a late answer is held to what the session said then.
    const FrontMark mark = apps_.mark();
    if (std::optional<FrontmostApp> front = apps_.frontmost()) return done({std::move(front)});
    // The callback holds this pointer and not `this`, so the `FrontLook` may be gone by then, but
    // the `ActiveApplication` must still live.
    ActiveApplication* apps = &apps_;
    apps_.frontmostAskedAgain(context, [apps, mark, asker, done = std::move(done)](std::optional<FrontmostApp> again) {
        // Tested again, as the asker may have been withdrawn while the second look was under way.
        if (!stillWanted(asker)) return dropped(*asker);
        FrontAnswer answer{std::move(again), true};
        if (answer.app) {
            const FrontSince since = apps->since(mark, *answer.app);
            if (since != FrontSince::same) {
                const QString who = asker ? asker->what() : QStringLiteral("input");
                Paster::log(since == FrontSince::changed
                                ? QStringLiteral("%1: the window in front (%2) was named late, and the front changed "
                                                 "since it was asked; taken as not known")
                                      .arg(who, named(*answer.app))
                                : QStringLiteral("%1: the window in front (%2) was named late, and nothing tells it "
                                                 "was in front when asked; taken as not known")
                                      .arg(who, named(*answer.app)));
                // `done` still runs, with no application and `moved` set, which tells this from a
                // look that found none.
                answer.app.reset();
                answer.moved = true;
            }
        }
        done(std::move(answer));
    });
}

}  // namespace voxtell
