#pragma once

#include "core/Http.h"
#include "recognition/RecognitionTypes.h"
#include "recognition/WhisperModels.h"

#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace voxtell {

// Fetches one model file from the hub into its model folder. The body streams into a hidden
// temporary file beside its final place while its digests are computed; the file is renamed
// into place, and "config.json" written, only when the HTTP status and the size check out, the
// SHA-1 matches the one pinned in the table, and the SHA-256 matches the one the hub declares
// (when it declares one). A file with neither digest to check against is refused. Anything less removes the temporary
// file and reports a failure, so a model folder never holds a partial model that counts as present.
class ModelDownloader : public QObject {
    Q_OBJECT
public:
    ModelDownloader(NetworkClient& network, QUrl hub, WhisperModels::FileTable files = WhisperModels::file,
                    QObject* parent = nullptr);
    ~ModelDownloader() override;

    // Starts the download of a model id into `folder`; one call per object.
    void start(const QString& id, const QString& folder);
    // Stops without a `finished` signal; the temporary file is removed.
    void cancel();

    static constexpr int kMaxRedirects = 8;
    static constexpr int kStallTimeoutMs = 60000;

Q_SIGNALS:
    void progress(double fraction);
    // The model folder, or the failure.
    void finished(const voxtell::Outcome<QString>& folder);

private:
    void request(const QUrl& url);
    void onReadyRead();
    void consume(HttpReply& reply);  // appends the body received so far
    void onFinished();
    void fail(const QString& message);
    void cleanup();

    NetworkClient& network_;
    QUrl hub_;
    WhisperModels::FileTable files_;
    QString folder_;
    WhisperModels::File file_;
    QPointer<HttpReply> reply_;
    std::unique_ptr<QFile> part_;
    QCryptographicHash sha256_{QCryptographicHash::Sha256};
    QCryptographicHash sha1_{QCryptographicHash::Sha1};
    qint64 received_ = 0;
    qint64 expectedSize_ = 0;    // declared by the hub, else the body's length
    QByteArray declaredSha256_;  // declared by the hub
    int redirects_ = 0;
    bool writeFailed_ = false;
};

}  // namespace voxtell
