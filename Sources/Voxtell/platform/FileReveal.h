#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace voxtell {

// Shows files in the desktop's file manager with them selected: the file manager's D-Bus
// service (org.freedesktop.FileManager1.ShowItems on the session bus); where no file manager
// answers, the folder of the first file opens as a folder.
class FileReveal final : public QObject {
    Q_OBJECT
public:
    using OpenFolder = std::function<bool(const QUrl& folder)>;

    explicit FileReveal(QDBusConnection bus = QDBusConnection::sessionBus(), OpenFolder openFolder = {},
                        QObject* parent = nullptr);

    // Returns at once; the file manager is asked on the way.
    void reveal(const QStringList& paths);
    // Opens a folder itself (ShowFolders), else through the desktop's default handler.
    void showFolder(const QString& folder);

Q_SIGNALS:
    // The file manager was asked (true) or the folder opened instead (false); for tests.
    void revealed(bool shownByFileManager);

private:
    // Asks FileManager1's `method` for `uris`; on any error `folder` opens as a folder.
    void ask(const QString& method, const QStringList& uris, const QUrl& folder);

    QDBusConnection bus_;
    OpenFolder openFolder_;
};

}  // namespace voxtell
