#pragma once

#include "core/AppRules.h"
#include "dictation/DesktopActions.h"
#include "platform/X11Desktop.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>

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

// The desktop file of an id: `<id>.desktop` directly in one of the folders, the first found;
// empty when there is none or the id is no plain file name.
QString fileOf(const QStringList& folders, const QString& id);

// The applications of the listed windows, in the windows' order, one per id (the identity
// rule's), windows of `ownPid` left out. Each is given the name, icon and file of its desktop
// entry: the entry with its id, else the one that claims its window class (`StartupWMClass`
// before a program name that reads the same).
QList<RunningApp> runningApps(const QList<ListedWindow>& windows, const QList<AppEntry>& entries, qint32 ownPid);

// The argument list of an Exec value: quoting and escapes undone, field codes dropped, "%%"
// kept as "%". Empty when the value is malformed. Never passes through a shell.
QStringList execArguments(const QString& exec);

}  // namespace DesktopEntries

// The applications the per-application rules offer and match: windows listed through the X
// server, desktop entries read from the folders; both lists made on a thread of its own.
class LinuxAppCatalog final : public AppCatalog {
public:
    // `languageCode` picks the names shown; asked on the main thread at each listing.
    LinuxAppCatalog(X11Desktop& x11, std::function<QString()> languageCode,
                    QStringList folders = DesktopEntries::folders(), qint32 ownPid = 0);
    // Waits for a listing under way.
    ~LinuxAppCatalog() override;

    QFuture<QList<RunningApp>> running() override;
    QFuture<QList<AppEntry>> installed() override;
    std::optional<AppEntry> entryOf(const AppRule& rule) override;

private:
    struct Cached {
        bool read = false;
        QDateTime modified;
        qint64 size = 0;
        std::optional<AppEntry> entry;
    };
    X11Desktop& x11_;
    std::function<QString()> languageCode_;
    QStringList folders_;
    qint32 ownPid_;
    QHash<QString, Cached> cache_;  // by desktop file
    QThreadPool pool_;
};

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
