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

Q_SIGNALS:
    // The file manager was asked (true) or the folder opened instead (false); for tests.
    void revealed(bool shownByFileManager);

private:
    QDBusConnection bus_;
    OpenFolder openFolder_;
};

}  // namespace voxtell
