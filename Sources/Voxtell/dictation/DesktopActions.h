#pragma once

#include "core/AppIdentity.h"
#include "core/FrontWindow.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace voxtell {

// What the spoken commands do on the desktop. The Linux implementation reads desktop
// entries, starts programs from argument lists and asks windows to close politely.
class DesktopActions {
public:
    virtual ~DesktopActions() = default;
    virtual QList<AppEntry> installedApps() = 0;
    // Starts the application (or brings it forward); false when it could not be started.
    virtual bool launch(const AppEntry& app) = 0;
    // Asks every window of the application to close, as its close button would; returns
    // how many windows were asked. Never kills a process.
    virtual int closeWindows(const AppEntry& app) = 0;
    // Opens the address with the default browser; false when nothing could open it.
    virtual bool openUrl(const QUrl& url) = 0;
};

enum class MediaKey { volumeUp, volumeDown, mute, playPause, next, previous };

// What became of a key combination.
enum class KeyOutcome {
    done,            // its keys went to the application in front, or the action was done without keys
    withheld,        // nothing pressed: the terminal in front binds no chord to it, and any would reach
                     // the program running there as a control character (Ctrl+Z suspends it, Ctrl+S
                     // stops its output)
    nothingToCopy,   // a terminal copied without keys, and nothing is selected there
    nothingToPaste,  // a terminal pasted without keys, and the clipboard holds no text
    frontUnknown,    // nothing pressed: the window in front is not known, and may be a terminal's
    notSent,         // its keys did not go out: dropped after a wait (for the hotkey's keys to come up,
                     // say), or refused
};

class KeyPresser {
public:
    virtual ~KeyPresser() = default;
    // Finished once its keys have gone out, or will not; for `asker`, the command they are for:
    // withdrawn before they go, none goes, and the outcome never comes (nothing is told for a
    // cancelled command).
    virtual QFuture<KeyOutcome> press(KeyCombo combo, AskerRef asker) = 0;
    // The media key `times` times, wherever the focus is (it is no control character): `done` once
    // any went out, `notSent` when none did.
    virtual QFuture<KeyOutcome> press(MediaKey key, int times, AskerRef asker) = 0;
};

}  // namespace voxtell
