/*
 * Runs the start and the shutdown as fixed sequences of callables and picks the window to open. An
 * unset question counts as "no". The launch ends early when a special mode takes the process or a
 * move begins, so the controller, inbox, updater and tray start only past those points.
 */
#include "Startup.h"

namespace voxtell {

// Background wins even over unfinished onboarding. A missing permission brings onboarding back:
// onboarded with micAllowed false still gives onboarding.
WindowChoice decideWindow(const WindowInputs& in) {
    if (in.background) return WindowChoice::none;
    if (!(in.onboarded && in.micAllowed && in.axAllowed)) return WindowChoice::onboarding;
    if (in.openAtLaunch || !in.trayAvailable) return WindowChoice::mainWindow;
    return WindowChoice::none;
}

namespace Startup {
namespace {

template <typename F>
void call(const F& f) {
    if (f) f();
}

template <typename F>
bool ask(const F& f) {
    return f ? f() : false;
}

}  // namespace

void create(const CreationSteps& steps) {
    call(steps.migrate);
    call(steps.createController);
}

LaunchOutcome finishLaunching(const LaunchSteps& steps) {
    call(steps.registerDefaults);
    if (ask(steps.runSnapshotsIfRequested) || ask(steps.runSelfTestIfRequested)) return LaunchOutcome::takenOver;
    call(steps.announceLanguage);
    call(steps.applyAppearance);
    if (ask(steps.offerMoveIfNeeded)) return LaunchOutcome::moving;
    call(steps.startController);
    call(steps.startFileInbox);
    call(steps.startUpdater);
    call(steps.showTray);

    // Without a provider the default inputs apply; their `onboarded` is false, so onboarding
    // opens.
    const WindowInputs inputs = steps.windowInputs ? steps.windowInputs() : WindowInputs{};
    switch (decideWindow(inputs)) {
    case WindowChoice::mainWindow: call(steps.openMainWindow); break;
    case WindowChoice::onboarding: call(steps.openOnboarding); break;
    case WindowChoice::none: break;
    }
    return LaunchOutcome::running;
}

void willTerminate(const ShutdownSteps& steps) {
    call(steps.restoreVolume);
    call(steps.unloadLanguageModel);
}

bool isCommandLineMode(const QStringList& arguments) {
    for (const QString& a : arguments) {
        if (a == QLatin1String("--snapshots") || a == QLatin1String("--promo-assets") ||
            a == QLatin1String("--apply-dict") || a.startsWith(QLatin1String("--test-")))
            return true;
    }
    return false;
}

// Reading consumes the request: a second call returns false unless the variable is set again.
bool takeBackgroundRequest() {
    const bool background = qEnvironmentVariable("VOXTELL_BACKGROUND") == QLatin1String("1");
    qunsetenv("VOXTELL_BACKGROUND");
    return background;
}

}  // namespace Startup
}  // namespace voxtell
