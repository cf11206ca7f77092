#include "FileReveal.h"

#include "core/DiagnosticsLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace voxtell {

FileReveal::FileReveal(QDBusConnection bus, OpenFolder openFolder, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), openFolder_(std::move(openFolder)) {
    if (!openFolder_) openFolder_ = [](const QUrl& folder) { return QDesktopServices::openUrl(folder); };
}

void FileReveal::reveal(const QStringList& paths) {
    if (paths.isEmpty()) return;
    QStringList uris;
    for (const QString& path : paths)
        uris << QString::fromLatin1(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded());
    ask(QStringLiteral("ShowItems"), uris, QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath()));
}

void FileReveal::showFolder(const QString& folder) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath());
    ask(QStringLiteral("ShowFolders"), {QString::fromLatin1(url.toEncoded())}, url);
}

void FileReveal::ask(const QString& method, const QStringList& uris, const QUrl& folder) {
    const auto fallBack = [this, folder] {
        openFolder_(folder);
        Q_EMIT revealed(false);
    };
    if (!bus_.isConnected()) return fallBack();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, fallBack] {
        watcher->deleteLater();
        if (watcher->isError()) {
            Paster::log(QStringLiteral("reveal: no file manager answered (%1); opening the folder")
                            .arg(watcher->error().name()));
            return fallBack();
        }
        Q_EMIT revealed(true);
    });
}

}  // namespace voxtell
