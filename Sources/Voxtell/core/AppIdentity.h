#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace voxtell {

// What the window system tells about an application's window. Any field may be empty.
struct WindowFacts {
    QString desktopFileId;  // as announced by the window or its launcher, with or without ".desktop"
    QString wmClass;        // the class part of WM_CLASS ("XTerm", "Gnome-terminal")
    QString wmInstance;     // the instance part of WM_CLASS ("xterm", "gnome-terminal-server")
};

// Common key combinations, as the user means them; `AppIdentity::chord` turns each into the keys
// of the application's window (Ctrl, or in a terminal the chord it binds).
enum class KeyCombo { selectAll, copy, paste, save, undo, newTab, closeTab, screenshot };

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
// The class of the window's WM_CLASS, else its instance (`FrontmostApp::windowClass`).
QString windowClass(const WindowFacts& facts);

// What a terminal's keyboard does as it comes (its default configuration) for the actions the
// program asks of it. A chord it does not bind goes to the program running in it as a control
// character (Ctrl+Shift+C as Ctrl+C: an interrupt), so no such chord is pressed there.
struct TerminalKeys {
    bool primaryOnly = false;  // xterm, the rxvt family: no key copies or pastes the clipboard;
                               // Shift+Insert pastes the primary selection, which is what is selected
    bool clipboard = false;    // Ctrl+Shift+C copies, Ctrl+Shift+V pastes
    bool newTab = false;       // Ctrl+Shift+T opens a tab
    bool closeTab = false;     // Ctrl+Shift+W closes the tab
    bool selectAll = false;    // Ctrl+Shift+A selects everything
    bool operator==(const TerminalKeys&) const = default;
};

// The terminal an application is, known by its window's WM_CLASS class where that names one,
// else by its bundle id: an xterm started for a desktop entry with Terminal=true carries that
// entry's id, and one started from another terminal may carry that terminal's. None for other
// applications. Compared without regard to case.
std::optional<TerminalKeys> terminal(QStringView bundleID, QStringView windowClass = {});
bool isTerminal(QStringView bundleID, QStringView windowClass = {});
// xterm and the rxvt family, whose keyboard pastes only the primary selection (Shift+Insert).
bool pastesPrimarySelection(QStringView bundleID, QStringView windowClass = {});

// The keys the program presses for a common action: an X keysym with `Paster::Modifier` bits.
struct Chord {
    quint32 key = 0;
    quint32 modifiers = 0;
    bool operator==(const Chord&) const = default;
};
// The chord that does the action in a window of the application (`terminal` above tells which
// terminal it is): Ctrl with the action's letter; in a terminal Ctrl+Shift with it where its
// keyboard binds that chord to the action, else none, since any chord would reach the program
// running there as a control character (none binds one to save or undo: Ctrl+S stops its output,
// Ctrl+Z suspends its program; xterm and the rxvt family bind none at all). The screenshot key is
// Print everywhere. Paste, copy, the spoken commands and undo all ask here.
std::optional<Chord> chord(KeyCombo combo, QStringView bundleID, QStringView windowClass = {});

}  // namespace AppIdentity
}  // namespace voxtell
