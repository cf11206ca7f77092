/*
 * Answers whether input can be posted and accessibility is on, opens the matching settings
 * programs, and switches accessibility on over D-Bus. Both settings lookups go through
 * firstInstalled(), which walks a table in order, and start() launches what it finds. turnOn()
 * works asynchronously and reports through a future.
 */
#include "platform/LinuxPermissions.h"

#include "platform/AtspiAccessibility.h"
#include "platform/X11Desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>

#include <memory>

namespace voxtell {

bool LinuxPermissions::eventPostingAllowed() { return desktop_.xtestAvailable(); }

bool LinuxPermissions::accessibilityTrusted() { return AtspiAccessibility::busEnabled(); }

namespace {

// One row of a settings table; rows are tried from top to bottom.
struct Candidate {
    const char* desktop;  // a name of XDG_CURRENT_DESKTOP, lower case; empty: any desktop
    const char* program;
    QStringList args;
};

// The first candidate of the current desktop whose program is installed.
std::optional<SettingsProgram> firstInstalled(const QList<Candidate>& candidates) {
    // The variable may hold several names: "ubuntu:GNOME" becomes "ubuntu" and "gnome", and either
    // may match a row.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower().split(QLatin1Char(':'));
    for (const Candidate& c : candidates) {
        if (*c.desktop && !desktops.contains(QLatin1String(c.desktop))) continue;
        const QString program = QStandardPaths::findExecutable(QLatin1String(c.program));
        if (!program.isEmpty()) return SettingsProgram{program, c.args};
    }
    return std::nullopt;
}

// No program found counts as not started.
bool start(const std::optional<SettingsProgram>& settings) {
    return settings && QProcess::startDetached(settings->program, settings->arguments);
}

}  // namespace

namespace Paster {

std::optional<SettingsProgram> accessibilitySettingsProgram() {
    return firstInstalled({
        {"gnome", "gnome-control-center", {QStringLiteral("universal-access")}},
        {"kde", "systemsettings", {QStringLiteral("kcm_access")}},
        {"xfce", "xfce4-accessibility-settings", {}},
        {"x-cinnamon", "cinnamon-settings", {QStringLiteral("universal-access")}},
        {"mate", "mate-at-properties", {}},
    });
}

bool openAccessibilitySettings() { return start(accessibilitySettingsProgram()); }

}  // namespace Paster

namespace SoundSettings {

// The two mixers match any desktop, so they come last. They serve desktops without a row, such as
// Xfce, and those whose own program is not installed.
std::optional<SettingsProgram> program() {
    return firstInstalled({
        {"gnome", "gnome-control-center", {QStringLiteral("sound")}},
        {"kde", "systemsettings", {QStringLiteral("kcm_pulseaudio")}},
        {"x-cinnamon", "cinnamon-settings", {QStringLiteral("sound")}},
        {"mate", "mate-volume-control", {}},
        {"", "pavucontrol", {}},
        {"", "pwvucontrol", {}},
    });
}

bool open() { return start(program()); }

}  // namespace SoundSettings

namespace AccessibilitySwitch {

QFuture<bool> turnOn() {
    // Shared with the reply handler, because the promise must outlive this function until the bus
    // answers.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the future is already finished, with false, when it is returned.
    if (!bus.isConnected()) {
        promise->addResult(false);
        promise->finish();
        return future;
    }
    QDBusMessage set =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    // Properties.Set takes the value as a D-Bus variant, hence the QDBusVariant around the bool.
    set.setArguments(
        {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true))});
    // An answer that takes longer than two seconds counts as an error, so the future ends with
    // false.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(set, 2000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [promise](QDBusPendingCallWatcher* w) {
        promise->addResult(!w->isError());
        promise->finish();
        // Deleted later, since the watcher is still emitting its signal here.
        w->deleteLater();
    });
    return future;
}

}  // namespace AccessibilitySwitch
}  // namespace voxtell
