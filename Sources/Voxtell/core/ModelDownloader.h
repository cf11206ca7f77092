#pragma once

#include "core/Http.h"

#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace voxtell {

class Preferences;

// The public model hub every model comes from: its base address is a preference.
namespace ModelHub {
inline const QString urlKey = QStringLiteral("modelHubURL");
inline const QString defaultURL = QStringLiteral("https://huggingface.co");
// The hub's base address from the preferences. Only https is accepted, except plain http to
// this machine's loopback address (local mirrors and tests); anything else gives none.
std::optional<QUrl> url(const Preferences& prefs);
bool isAcceptable(const QUrl& url);
}  // namespace ModelHub

// One file of a model repository, as a model's file table lists it.
struct ModelFile {
    QString name;      // path in the repository and in the model folder
    qint64 size = -1;  // exact size in bytes; -1: not known, so the hub must declare it
    // Lower-case hex digest from a source apart from the hub; empty: the file is not pinned.
    QByteArray pin;
    QCryptographicHash::Algorithm pinAlgorithm = QCryptographicHash::Sha256;
    // The format's own check of the whole file, read from its start, before it is put in place.
    std::function<bool(QIODevice& file)> check;
};

// Why a download failed; `message` is the user text, the same for every model.
struct DownloadError {
    enum class Kind {
        transfer,  // no answer, an error status, or the connection dropped
        damaged,   // the body is not the file: size, digests or format differ
        disk,      // the file could not be written or put in place
        noRoom,    // the announced size does not fit on the disk
        refused,   // the request itself is not allowed (the hub's address, the names)
    };
    Kind kind = Kind::transfer;
    QString message;

    QString localizedDescription() const { return message; }
};

// A repository on the hub: "owner/name", each part letters, digits, '.', '_' or '-' and not
// starting with a dot. Anything else could reach another path of the hub.
bool isValidRepository(const QString& repository);
// The hub's address of a file of a repository at its main revision.
QUrl repositoryFileURL(const QUrl& hub, const QString& repository, const QString& fileName);

// Fetches one model file from a hub repository into a model folder. The body streams into a
// hidden temporary file beside its final place while its digests are computed; the file is
// renamed into place only when the HTTP status is 200, the size is the table's (or, for a
// size the table does not know, the one the hub declares), the pinned digest matches, and the
// SHA-256 matches the one the hub declares (when it declares one; for a small file kept in the
// repository itself, the git object id it declares instead) and the file's own check passes. A
// file with no digest to check against is refused. Anything less removes the temporary file
// and reports a failure, so a model folder never holds a partial file in place, and a file of
// the same name already there stays until the new one replaces it in one step. Nothing is
// written when the size the hub announces does not fit on the disk.
class ModelDownloader : public QObject {
    Q_OBJECT
public:
    struct Fetched {
        QString folder;
        QString path;  // where the file now lies
        qint64 size = 0;
        QByteArray sha256;  // lower-case hex, of the body received
    };

    using Result = std::expected<Fetched, DownloadError>;

    ModelDownloader(NetworkClient& network, QUrl hub, QObject* parent = nullptr);
    ~ModelDownloader() override;

    // A file of this name is written into the folder after the model file is in place,
    // holding its name, size and SHA-256; the download fails when it cannot be written.
    void setRecord(const QString& fileName) { record_ = fileName; }
    // Bytes free in a folder; the file system's own answer unless set.
    void setFreeSpace(std::function<qint64(const QString& folder)> freeSpace) { freeSpace_ = std::move(freeSpace); }

    // Starts the download of `file` from `repository` into `folder`; one call per object.
    void start(const QString& repository, const ModelFile& file, const QString& folder);
    // Stops without a `finished` signal; the temporary file is removed.
    void cancel();

    static constexpr int kMaxRedirects = 8;
    static constexpr int kStallTimeoutMs = 60000;

    // What a transfer that ended with `error` tells the user: a host that does not resolve
    // (offline), one that refuses, one that does not answer, and a broken transfer apart; a
    // download helper that is missing, of another build or stopped, with what to do.
    static QString transferFailure(HttpReply::Error error, const QUrl& url);
    static DownloadError transferError(HttpReply::Error error, const QUrl& url);

Q_SIGNALS:
    // The fraction of this file, and the bytes received against the size expected (0 while
    // not known).
    void progress(double fraction);
    void transferred(qint64 received, qint64 expected);
    void finished(const voxtell::ModelDownloader::Result& file);

private:
    void request(const QUrl& url);
    void onReadyRead();
    void consume(HttpReply& reply);  // appends the body received so far
    void report(qint64 announced);
    void onFinished();
    void failLater(DownloadError::Kind kind, const QString& message);
    void fail(DownloadError::Kind kind, const QString& message);
    void failWith(DownloadError error);
    void failStatus(int status);  // the server answered `status` where the file was expected
    bool roomFor(qint64 size);
    void cleanup();

    NetworkClient& network_;
    QUrl hub_;
    QString record_;
    std::function<qint64(const QString&)> freeSpace_;
    bool roomChecked_ = false;
    QString folder_;
    ModelFile file_;
    QPointer<HttpReply> reply_;
    std::unique_ptr<QFile> part_;
    QCryptographicHash sha256_{QCryptographicHash::Sha256};
    std::unique_ptr<QCryptographicHash> pinHash_;
    qint64 received_ = 0;
    int reportedStep_ = -2;                          // the last thousandth told
    qint64 expectedSize_ = 0;                        // the table's, else declared by the hub, else the body's length
    QByteArray declaredSha256_;                      // declared by the hub
    std::unique_ptr<QCryptographicHash> gitObject_;  // when the hub names the file's git object
    QByteArray declaredGitObject_;
    int redirects_ = 0;
    bool writeFailed_ = false;
};

}  // namespace voxtell
