#pragma once

// The Wayland session of with-services.sh (services "kwin" and "gnome") as the end-to-end tests
// see and drive it: the compositor's own window list and focus, the clipboard as Wayland
// clients see it (wl-paste), a keyboard the compositor takes for a real one, and someone who
// answers the desktop's consent dialogs through the accessibility bus.
#include <QDBusObjectPath>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QSet>
#include <QTimer>
#include <QVariantMap>

#include "support/TestSupport.h"

#include <optional>

namespace voxtell::test::wayland {

enum class Desktop { kde, gnome };

// The desktop of the session (XDG_CURRENT_DESKTOP), none outside a Wayland session.
std::optional<Desktop> desktop();
const char* desktopName();

// The session's own folders (HOME and the XDG ones), which the desktop's services use. Call
// `keepSessionFolders` first thing in main, before the test's temporary home replaces them;
// `sessionEnvironment` is this process's environment with them back, for the program the test
// starts: the program and the portal then share the data folders, as on a desktop.
void keepSessionFolders();
QProcessEnvironment sessionEnvironment();
QString sessionFolder(const char* variable);  // e.g. "XDG_CONFIG_HOME"

// A window as the compositor lists it.
struct Window {
    QString id;  // the compositor's own id
    QString title;
    bool x11 = false;  // a window of Xwayland, not a native Wayland one
    bool focused = false;
    qint64 pid = 0;
};
QList<Window> windows();
// The process's window once the compositor lists it (at most `timeout_ms`).
std::optional<Window> windowOf(qint64 pid, Bound timeout_ms = 10'000);
// What the compositor shows, for a failing test to print: its windows, and GNOME Shell's state.
QString describe();
// Gives the window the focus, asking again every 2 s while another window has it; true once the
// compositor says it has it (at most `timeout_ms`).
bool activate(const Window& window, Bound timeout_ms = 10'000);

// The clipboard as a Wayland client sees it: its formats and the data of one (wl-paste).
QStringList clipboardTypes();
QByteArray clipboardData(const QString& type);

// Switches KWin's "hand keys to Xwayland" setting (kwinrc [Xwayland] XwaylandEavesdrops:
// None, Modifiers, Combinations, All; empty: KWin's default) and has KWin read it.
bool setXwaylandKeys(const QString& value);

// The consent dialogs the desktop shows: the portal's RemoteDesktop dialog (KDE's and GNOME's),
// KWin's own prompt for Xwayland's input emulation, and the portal's dialogs for global
// shortcuts. While it runs it checks every 100 ms and answers each the way a user who wants
// not to be asked again does (the dialogs' "remember" boxes as they come, KWin's "always
// allow" ticked), a person's reaction after the dialog shows and between its steps, and looks
// at the dialog's program again once the answered dialog has gone. Each answer is recorded as
// "application: dialog", with what the dialog said.
// Whether the desktop's remote-control dialog (the portal's) shows and has the front: on KWin as
// the compositor tells, elsewhere as the dialog tells the accessibility bus.
bool consentDialogShows();

class ConsentAnswerer : public QObject {
    Q_OBJECT
public:
    ConsentAnswerer();
    void start() { timer_.start(); }
    void stop() { timer_.stop(); }
    QStringList answered;
    // What each answered dialog said as it first showed (the names of its parts, in the tree's
    // order), in the order of `answered`.
    QList<QStringList> said;
    // Other windows of the desktop's dialog programs that it saw, for a failing test to print.
    QStringList unknown;
    // The next remote-control dialog that shows is refused ("Deny", "Cancel"), not answered.
    bool refuseNext = false;

private:
    void look();
    QTimer timer_;
    QSet<QString> refusing_;  // the dialogs being refused, by their object on the bus
};

// A keyboard of the test's own: a RemoteDesktop session of the desktop's portal, asked for once
// (its dialog answered through `answerer`) and held while this lives. The compositor takes its
// keys as the user's: they reach the focused window, its global shortcuts and what it hands
// Xwayland. Keys are X keysym names ("Control_R", "space", "ctrl", "alt", "shift", "Escape").
class Keyboard : public QObject {
    Q_OBJECT
public:
    explicit Keyboard(ConsentAnswerer& answerer);
    ~Keyboard() override;
    bool ready() const { return !session_.path().isEmpty(); }
    QString problem;
    void down(const QString& key);
    void up(const QString& key);
    // Presses "ctrl+alt+space" and lets go in the reverse order.
    void press(const QString& combination);

public Q_SLOTS:
    void response(uint code, const QVariantMap& results);

private:
    std::optional<QVariantMap> request(const QString& method, QList<QVariant> arguments, Bound timeout_ms);
    void key(const QString& name, bool pressed);
    QDBusObjectPath session_;
    std::optional<uint> code_;
    QVariantMap results_;
};

}  // namespace voxtell::test::wayland
