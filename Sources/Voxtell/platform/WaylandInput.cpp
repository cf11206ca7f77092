#include "platform/WaylandInput.h"

#include "platform/ProcessIdentity.h"

namespace voxtell {

namespace {

// Each call to the accessibility bus, and the whole search, on the main thread. The search takes
// a few milliseconds on an idle desktop and up to about 30 on two busy processors; on a machine
// loaded well past that, a call cut off at 100 ms left the window in front unknown. An
// application that never answers costs one call's time.
constexpr int kAccessibilityCall_ms = 250;
constexpr int kAccessibilityBudget_ms = 750;
// The same asked again, off the main thread, where that could not tell: a desktop whose
// processors are all busy (local recognition has just used every one) can take seconds.
constexpr int kAskedAgainCall_ms = 2000;
constexpr int kAskedAgainBudget_ms = 6000;

}  // namespace

std::optional<FrontmostApp> WaylandWindows::frontmost() {
    if (auto x11 = x11_.activeClient()) return x11;
    return application(accessibility_.activeApplication(kAccessibilityCall_ms, kAccessibilityBudget_ms));
}

// On a reader thread of the accessibility backend; the X11 window manager is asked once the
// answer is back on the main thread, as a window of its may have come to the front meanwhile.
void WaylandWindows::frontmostAskedAgain(QObject* context, std::function<void(std::optional<FrontmostApp>)> done) {
    AtspiAccessibility* accessibility = &accessibility_;
    accessibility_
        .run([accessibility] { return accessibility->activeApplication(kAskedAgainCall_ms, kAskedAgainBudget_ms); })
        .then(context, [this, done = std::move(done)](std::optional<AtspiAccessibility::ActiveApp> active) {
            if (auto x11 = x11_.activeClient()) return done(x11);
            done(application(active));
        });
}

FrontMark WaylandWindows::mark() {
    return {x11_.activeWindow(), news_ ? news_->count() : 0, news_ ? news_->activated() : QString()};
}

FrontSince WaylandWindows::since(const FrontMark& mark, const FrontmostApp& app) {
    const FrontMark now = this->mark();
    if (now.window != mark.window || now.news != mark.news) return FrontSince::changed;
    if (now.window != 0) return FrontSince::same;  // an X11 window, the same one
    if (!news_ || !news_->listening() || mark.activated.isEmpty()) return FrontSince::untold;
    return busNames_.value(app.pid) == mark.activated ? FrontSince::same : FrontSince::untold;
}

std::optional<FrontmostApp> WaylandWindows::application(const std::optional<AtspiAccessibility::ActiveApp>& active) {
    if (!active) return std::nullopt;
    toolkitNames_.insert(active->pid, active->name);
    busNames_.insert(active->pid, active->service);
    const WindowFacts facts = ProcessIdentity::facts(active->pid, active->name);
    return FrontmostApp{active->pid, bundleIDForPid(active->pid), AppIdentity::windowClass(facts)};
}

// One name per process, whichever way it was found in front: its X11 window's, where it has one.
QString WaylandWindows::bundleIDForPid(qint32 pid) {
    const QString x11 = x11_.bundleIDForPid(pid);
    if (!x11.isEmpty()) return x11;
    return AppIdentity::bundleID(ProcessIdentity::facts(pid, toolkitNames_.value(pid)));
}

bool WaylandPermissions::eventPostingAllowed() {
    if (desktop_.consent() == WaylandRemoteDesktop::Consent::unavailable) return xtest_.eventPostingAllowed();
    return desktop_.keysAllowed();
}

bool WaylandPermissions::desktopMayAsk() {
    return desktop_.consent() == WaylandRemoteDesktop::Consent::unavailable && xtest_.eventPostingAllowed();
}

// Its dialog is up, or a consent kept from an earlier run is being taken up.
bool WaylandPermissions::desktopAnswerPending() { return desktop_.answerPending(); }

WaylandInput::WaylandInput(WaylandPortal& portal, X11Desktop& x11, Clipboard& xwaylandClipboard,
                           AtspiAccessibility& accessibility, LinuxPermissions& xtest, QString tokenFile,
                           WaylandClipboard::Options clipboardOptions)
    : desktop(portal, std::move(tokenFile)),
      clipboard(portal, desktop, xwaylandClipboard, std::move(clipboardOptions)),
      keys(desktop, &x11, x11.postedKeys()),
      news(accessibility),
      windows(x11, accessibility, &news),
      permissions(desktop, xtest) {}

}  // namespace voxtell
