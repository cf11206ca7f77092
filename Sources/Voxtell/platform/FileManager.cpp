/*
 * Opens a folder by asking the file manager on the session bus, or through the desktop's URL
 * handler when there is no bus or the call ends in an error. The call is asynchronous, so that
 * later fallback runs from the event loop, with its own copy of the folder.
 */
#include "FileManager.h"

#include "core/DiagnosticsLog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>

namespace voxtell::FileManager {
namespace {

void openWithDefault(const QString& folder) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        Paster::log(QStringLiteral("file manager: could not open the folder"));
}

// Asks FileManager1; on any error (no such service, no session bus) the folder opens through
// the default handler.
void ask(const QString& method, const QString& path, const QString& fallbackFolder) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return openWithDefault(fallbackFolder);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // The watcher has no parent, so its handler has to delete it. That handler runs on a reply, an
    // error or the 3-second time-out alike.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, fallbackFolder] {
        watcher->deleteLater();
        if (watcher->isError()) openWithDefault(fallbackFolder);
    });
}

}  // namespace

void showFolder(const QString& folder) { ask(QStringLiteral("ShowFolders"), folder, folder); }

}  // namespace voxtell::FileManager
