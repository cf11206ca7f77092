#pragma once

#include <QStringList>

#include <functional>

namespace voxtell {

// What decides which window opens when the start has finished.
struct WindowInputs {
    bool onboarded = false;
    bool micAllowed = false;
    bool axAllowed = false;
    bool openAtLaunch = true;
    // Whether the desktop shows tray icons. Without one, a start that would open nothing
    // would leave the program invisible.
    bool trayAvailable = true;
    // Started by voxtell-mcp for an agent's folder: the program runs without a window.
    bool background = false;
};

enum class WindowChoice { none, mainWindow, onboarding };

WindowChoice decideWindow(const WindowInputs& inputs);

// The fixed order of the application's start and shutdown. Every step that belongs to
// another subsystem is a callable handed in by the composition root, so the order is the
// contract and each subsystem plugs its own step in as it lands.
struct CreationSteps {
    std::function<void()> migrate;           // the one-time move of the former product's data
    std::function<void()> createController;  // creates the stores (the library reads its files)
};

struct LaunchSteps {
    std::function<void()> registerDefaults;
    std::function<bool()> runSnapshotsIfRequested;  // true: the mode owns the process now
    std::function<bool()> runSelfTestIfRequested;   // true: the mode owns the process now
    std::function<void()> announceLanguage;
    std::function<void()> applyAppearance;
    std::function<bool()> offerMoveIfNeeded;  // true: another copy starts, this one quits
    std::function<void()> startController;
    std::function<void()> startFileInbox;
    std::function<void()> startUpdater;
    // The tray icon goes up before the window is chosen: asking whether a tray is there is a
    // round trip on a bus connection of its own, which the icon need not wait for.
    std::function<void()> showTray;
    std::function<WindowInputs()> windowInputs;
    std::function<void()> openMainWindow;  // on the home page
    std::function<void()> openOnboarding;
};

struct ShutdownSteps {
    std::function<void()> restoreVolume;        // only acts when the volume is lowered
    std::function<void()> unloadLanguageModel;  // frees the local model when one is loaded
};

enum class LaunchOutcome { running, takenOver, moving };

namespace Startup {

// Runs when the application object is made, before the event loop: the migration always
// comes before any store reads the data folder.
void create(const CreationSteps& steps);

// Runs once the application has finished launching. Missing steps are skipped.
LaunchOutcome finishLaunching(const LaunchSteps& steps);

// Runs once, whether the user quit or the process got SIGTERM/SIGINT/SIGHUP.
void willTerminate(const ShutdownSteps& steps);

// Whether the command line asks for a screenshot or self-test run, which runs beside a
// copy that is already running instead of handing over to it.
bool isCommandLineMode(const QStringList& arguments);

// Whether voxtell-mcp started this copy for an agent (VOXTELL_BACKGROUND=1). The variable is
// removed, so that nothing this copy starts inherits it.
bool takeBackgroundRequest();

}  // namespace Startup
}  // namespace voxtell
