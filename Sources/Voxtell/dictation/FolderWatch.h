#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace voxtell {

// Tells when a folder may hold other files than before: its entries change, it is made or
// removed, or a file system is mounted or unmounted (a disk mounted on the folder, or on the one
// a link leads to, changes nothing the folder's own watch sees). Main thread.
class FolderWatch : public QObject {
    Q_OBJECT
public:
    explicit FolderWatch(QObject* parent = nullptr);
    ~FolderWatch() override;

    // Watches `folder` (through a link, the folder it leads to) from now on; an empty one
    // stops watching.
    void watch(const QString& folder);

Q_SIGNALS:
    void changed();

private:
    // The watches anew: after a mount, or once the folder is made, it is another folder under
    // the same name.
    void watchFolder();

    QString folder_;
    QString parent_;  // where the folder itself is made or removed
    bool folderThere_ = false;
    QFileSystemWatcher entries_;
    int mounts_ = -1;  // the process's mount table, which tells each change
    std::unique_ptr<QSocketNotifier> mountsChanged_;
};

}  // namespace voxtell
