#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace voxtell {

// Shows files in the desktop's file manager with them selected: the file manager's D-Bus
// service (org.freedesktop.FileManager1.ShowItems on the session bus); where no file manager
// answers, the folder of the first file opens as a folder. Whoever asks may hear whether
// anything showed it, to say so when nothing did.
class FileReveal final : public QObject {
    Q_OBJECT
public:
    // Whether the file manager or the folder opener showed what was asked.
    using Done = std::function<void(bool shown)>;
    // Opens a folder the desktop's default way and tells `done` whether it did.
    using OpenFolder = std::function<void(const QUrl& folder, Done done)>;

    explicit FileReveal(QDBusConnection bus = QDBusConnection::sessionBus(), OpenFolder openFolder = {},
                        QObject* parent = nullptr);

    // Returns at once; the file manager is asked on the way, and `done` told the outcome.
    void reveal(const QStringList& paths, Done done = {});
    // Opens a folder itself (ShowFolders), else through the desktop's default handler.
    void showFolder(const QString& folder, Done done = {});

    // The default folder opener: xdg-open, whose exit status says whether it opened the folder.
    // On a desktop it does not know, xdg-open runs the file manager in the foreground and waits
    // for it: one still running after `patience_ms` has shown the folder (a failure ends within
    // a second, and until the answer nothing is said). It is left running, never killed by the
    // program's quit.
    static OpenFolder xdgOpen(int patience_ms = 10'000);

Q_SIGNALS:
    // The file manager was asked (true) or the folder handed to the opener (false); for tests.
    void revealed(bool shownByFileManager);

private:
    // Asks FileManager1's `method` for `uris`; on any error `folder` opens as a folder.
    void ask(const QString& method, const QStringList& uris, const QUrl& folder, Done done);

    QDBusConnection bus_;
    OpenFolder openFolder_;
};

}  // namespace voxtell
