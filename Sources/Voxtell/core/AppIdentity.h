#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace voxtell {

// What the window system tells about an application's window. Any field may be empty.
struct WindowFacts {
    QString desktopFileId;  // as announced by the window or its launcher, with or without ".desktop"
    QString wmClass;        // the class part of WM_CLASS ("XTerm", "Gnome-terminal")
    QString wmInstance;     // the instance part of WM_CLASS ("xterm", "gnome-terminal-server")
};

// One installed application, as its desktop entry describes it.
struct AppEntry {
    QString id;                 // desktop-file id without ".desktop"
    QString name;               // display name, used in notices and menus
    QString path;               // the desktop file
    QStringList names;          // every name it may be called by: id, names, generic names
    QStringList windowClasses;  // lower-case X11 window classes of its windows
    QString icon;               // the Icon value: a theme icon name or an absolute file; may be empty
};

// An application with a window on the screen, as the menus that add a rule offer it.
struct RunningApp {
    QString bundleID;  // named by the identity rule below, as the dictation controller names its target
    QString name;      // its desktop entry's name; empty when no entry is known
    QString icon;      // its desktop entry's Icon value; empty when none
    QString path;      // its desktop file; empty when none

    bool operator==(const RunningApp&) const = default;
};

// The one rule by which every part of the program names an application ("bundle
// identifier"): its desktop-file id where known, else its WM_CLASS class.
namespace AppIdentity {

QString bundleID(const WindowFacts& facts);

// Terminals paste with Ctrl+Shift+V and copy with Ctrl+Shift+C: Ctrl+C would interrupt
// the program running in them. Compared without regard to case.
bool isTerminal(QStringView bundleID);
// Terminals whose own configuration pastes only the primary selection from the keyboard
// (Shift+Insert): xterm and the rxvt family.
bool pastesPrimarySelection(QStringView bundleID);

}  // namespace AppIdentity
}  // namespace voxtell
