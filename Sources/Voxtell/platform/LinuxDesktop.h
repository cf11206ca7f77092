#pragma once

#include "dictation/DesktopActions.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace voxtell {

// Desktop entries (freedesktop.org), read as the spoken commands need them.
namespace DesktopEntries {

// The folders searched for entries, most important first: $XDG_DATA_HOME/applications,
// then each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share) + "/applications".
QStringList folders();

// The entry of one file, or none when it is not a visible application. `languageCode` picks
// the display name ("ru" reads Name[ru] first).
std::optional<AppEntry> read(const QString& path, const QString& id, const QString& languageCode);

// Every visible application of the folders; an id found twice counts once (the first).
QList<AppEntry> scan(const QStringList& folders, const QString& languageCode);

// The argument list of an Exec value: quoting and escapes undone, field codes dropped, "%%"
// kept as "%". Empty when the value is malformed. Never passes through a shell.
QStringList execArguments(const QString& exec);

}  // namespace DesktopEntries

// Spoken desktop commands on Linux: desktop entries, programs started from argument lists,
// windows asked to close through the X server, addresses opened with the default browser.
class LinuxDesktop : public DesktopActions {
public:
    explicit LinuxDesktop(QString languageCode, QStringList folders = DesktopEntries::folders());

    QList<AppEntry> installedApps() override;
    bool launch(const AppEntry& app) override;
    int closeWindows(const AppEntry& app) override;
    bool openUrl(const QUrl& url) override;

private:
    QString language_;
    QStringList folders_;
};

}  // namespace voxtell
