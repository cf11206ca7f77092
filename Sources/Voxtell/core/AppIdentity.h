#pragma once

#include <QString>
#include <QStringView>

namespace voxtell {

// What the window system tells about an application's window. Any field may be empty.
struct WindowFacts {
    QString desktopFileId;  // as announced by the window or its launcher, with or without ".desktop"
    QString wmClass;        // the class part of WM_CLASS ("XTerm", "Gnome-terminal")
    QString wmInstance;     // the instance part of WM_CLASS ("xterm", "gnome-terminal-server")
};

// The one rule by which every part of the program names an application ("bundle
// identifier"): its desktop-file id where known, else its WM_CLASS class.
namespace AppIdentity {

QString bundleID(const WindowFacts& facts);

// Terminals paste with Ctrl+Shift+V and copy with Ctrl+Shift+C: Ctrl+C would interrupt
// the program running in them. Compared without regard to case.
bool isTerminal(QStringView bundleID);

}  // namespace AppIdentity
}  // namespace voxtell
