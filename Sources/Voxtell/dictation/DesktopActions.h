#pragma once

#include "core/AppIdentity.h"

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

// Common key combinations, as the user means them; the text-insertion layer turns each into
// the right keys for the focused application (Ctrl or Ctrl+Shift in terminals, and so on).
enum class KeyCombo { selectAll, copy, paste, save, undo, newTab, closeTab, screenshot };
enum class MediaKey { volumeUp, volumeDown, mute, playPause, next, previous };

class KeyPresser {
public:
    virtual ~KeyPresser() = default;
    // False when the combination is not sent to the application in front: undo to a terminal,
    // where Ctrl+Z would suspend the program it runs.
    virtual bool press(KeyCombo combo) = 0;
    virtual void press(MediaKey key) = 0;
};

}  // namespace voxtell
