/*
 * Shows files or a folder in the file manager over D-Bus and, when that fails, opens the folder
 * with an opener function, by default one that runs xdg-open. Both kinds of request become URIs
 * plus a fallback folder and meet in ask(), which sends the call without blocking. The outcome
 * goes to the caller's callback, if there is one, and to the revealed signal, which tells only
 * whether the file manager took the call.
 */
#include "FileReveal.h"

#include "core/DiagnosticsLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <memory>
#include <utility>

namespace voxtell {

FileReveal::FileReveal(QDBusConnection bus, OpenFolder openFolder, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), openFolder_(std::move(openFolder)) {
    if (!openFolder_) openFolder_ = xdgOpen();
}

void FileReveal::reveal(const QStringList& paths, Done done) {
    if (paths.isEmpty()) return;
    QStringList uris;
    // A file URI needs an absolute path, and the encoded form is plain ASCII, so Latin-1 loses
    // nothing: a space becomes %20.
    for (const QString& path : paths)
        uris << QString::fromLatin1(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded());
    // The fallback opens one folder, that of the first path: for /a/x.txt and /b/y.txt it is /a.
    ask(QStringLiteral("ShowItems"), uris, QUrl::fromLocalFile(QFileInfo(paths.first()).absolutePath()),
        std::move(done));
}

void FileReveal::showFolder(const QString& folder, Done done) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(folder).absoluteFilePath());
    ask(QStringLiteral("ShowFolders"), {QString::fromLatin1(url.toEncoded())}, url, std::move(done));
}

void FileReveal::ask(const QString& method, const QStringList& uris, const QUrl& folder, Done done) {
    const auto fallBack = [this, folder, done] {
        openFolder_(folder, [done](bool shown) {
            if (!shown) Paster::log(QStringLiteral("reveal: nothing opened the folder"));
            if (done) done(shown);
        });
        // Does not wait for the opener, whose own result goes to done and may come later.
        Q_EMIT revealed(false);
    };
    if (!bus_.isConnected()) return fallBack();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), method);
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, fallBack, done] {
        watcher->deleteLater();
        if (watcher->isError()) {
            Paster::log(QStringLiteral("reveal: no file manager answered (%1); opening the folder")
                            .arg(watcher->error().name()));
            return fallBack();
        }
        if (done) done(true);
        Q_EMIT revealed(true);
    });
}

FileReveal::OpenFolder FileReveal::xdgOpen(int patience_ms) {
    return [patience_ms](const QUrl& folder, Done done) {
        // Owned by no one: deleted once it ends, and a file manager it waits for outlives the
        // program. Its output goes where the program's goes, as a detached start's would.
        auto* opener = new QProcess;
        opener->setProcessChannelMode(QProcess::ForwardedChannels);
        // Told once: at the opener's end, its failure to start, or the end of the patience.
        auto told = std::make_shared<bool>(false);
        const auto tell = [told, done = std::move(done)](bool shown) {
            if (std::exchange(*told, true)) return;
            if (done) done(shown);
        };
        QObject::connect(opener, &QProcess::finished, opener, [opener, tell](int code, QProcess::ExitStatus status) {
            if (status != QProcess::NormalExit || code != 0)
                Paster::log(QStringLiteral("reveal: xdg-open failed (exit %1)").arg(code));
            tell(status == QProcess::NormalExit && code == 0);
            opener->deleteLater();
        });
        QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, tell](QProcess::ProcessError error) {
            // A crash is reported here too, but finished follows it and does the telling and
            // deleting. After a failed start finished does not come, so both happen here.
            if (error != QProcess::FailedToStart) return;
            Paster::log(QStringLiteral("reveal: xdg-open did not start (%1)").arg(opener->errorString()));
            tell(false);
            opener->deleteLater();
        });
        // An opener still running when the patience ends counts as having shown the folder; if it
        // fails after that, the failure is logged but no longer told. The opener is the timer's
        // context, so deleting it first cancels the call.
        QTimer::singleShot(patience_ms, opener, [tell] { tell(true); });
        opener->start(QStringLiteral("xdg-open"), {QString::fromUtf8(folder.toEncoded())});
    };
}

}  // namespace voxtell
