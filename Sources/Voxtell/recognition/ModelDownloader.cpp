/*
 * Downloads one model file, checks it and puts it in its folder. `start` validates the request and
 * opens a hidden partial file, then `request` issues one GET per hop. Body chunks pass through
 * `consume`, which feeds both digests, the byte count and the file together, so the three always
 * describe the same bytes. `onFinished` either follows a redirect with another `request` or judges
 * the complete body. Failures go through `fail`, which releases the reply and the partial file
 * before it emits `finished`.
 */
#include "recognition/ModelDownloader.h"

#include "core/DiagnosticsLog.h"
#include "core/Localizer.h"
#include "core/Storage.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace voxtell {

namespace {

// The hub names the SHA-256 of a stored large file in this header of its answer (on the
// redirect to the storage host); quotes and a weak-tag prefix may surround it.
QByteArray declaredDigest(const HttpReply& reply) {
    // For example, `W/"` followed by 64 hex digits and a closing quote loses the prefix, then the
    // quotes, and comes back in lower case, ready to compare with `toHex()`. A tag of another
    // length or with other characters gives an empty array, which callers read as "nothing
    // declared".
    QByteArray tag = reply.header("X-Linked-ETag");
    if (tag.startsWith("W/")) tag = tag.mid(2);
    tag = tag.trimmed();
    if (tag.startsWith('"') && tag.endsWith('"') && tag.size() >= 2) tag = tag.mid(1, tag.size() - 2);
    tag = tag.toLower();
    if (tag.size() != 64) return {};
    for (char c : tag)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    return tag;
}

}  // namespace

ModelDownloader::ModelDownloader(NetworkClient& network, QUrl hub, WhisperModels::FileTable files, QObject* parent)
    : QObject(parent), network_(network), hub_(std::move(hub)), files_(std::move(files)) {}

ModelDownloader::~ModelDownloader() { cleanup(); }

void ModelDownloader::start(const QString& id, const QString& folder) {
    // An empty `files_` function counts as knowing no model at all.
    const auto file = files_ ? files_(id) : std::nullopt;
    if (!file || folder.isEmpty()) {
        // The failure is queued, not emitted here, so `finished` never fires inside `start`; the
        // caller may connect after the call returns. With `this` as context, the queued call is
        // dropped if the object is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { fail(L(QStringLiteral("Неизвестная модель"))); }, Qt::QueuedConnection);
        return;
    }
    if (!WhisperModels::isAcceptableHubURL(hub_)) {
        QMetaObject::invokeMethod(
            this, [this] { fail(L(QStringLiteral("Адрес сервера моделей должен начинаться с https://"))); },
            Qt::QueuedConnection);
        return;
    }
    file_ = *file;
    folder_ = folder;
    if (!QDir().mkpath(folder_)) {
        QMetaObject::invokeMethod(
            this, [this] { fail(L(QStringLiteral("Не удалось сохранить модель на диск"))); }, Qt::QueuedConnection);
        return;
    }
    // Eight random hex digits keep two downloads into one folder apart: `model.bin` becomes
    // something like `.model.bin.1a2b3c4d.part`. It sits in the target folder, so the final rename
    // stays within one directory.
    const QString partName =
        QStringLiteral(".%1.%2.part").arg(file_.name, QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    part_ = std::make_unique<QFile>(QDir(folder_).filePath(partName));
    if (!part_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        part_.reset();
        QMetaObject::invokeMethod(
            this, [this] { fail(L(QStringLiteral("Не удалось сохранить модель на диск"))); }, Qt::QueuedConnection);
        return;
    }
    request(WhisperModels::fileURL(hub_, file_.name));
}

void ModelDownloader::request(const QUrl& url) {
    // Redirects are followed by hand: the hub declares the digest on the redirect itself.
    // A stalled transfer fails instead of hanging.
    reply_ = network_.get({.url = url,
                           .headers = {{"User-Agent", "Voxtell"}},
                           .redirects = HttpRequest::Redirects::answer,
                           .timeout = std::chrono::milliseconds(kStallTimeoutMs)});
    connect(reply_, &HttpReply::readyRead, this, &ModelDownloader::onReadyRead);
    connect(reply_, &HttpReply::finished, this, &ModelDownloader::onFinished);
    // `received_` counts only bodies of status 200, so the reply's own received count is ignored.
    // With 300 of 1200 bytes the fraction is 0.25; while no total is known, nothing is emitted.
    connect(reply_, &HttpReply::downloadProgress, this, [this](qint64, qint64 total) {
        const qint64 whole = expectedSize_ > 0 ? expectedSize_ : total;
        if (whole > 0) Q_EMIT progress(std::clamp(double(received_) / double(whole), 0.0, 1.0));
    });
}

void ModelDownloader::onReadyRead() {
    if (reply_) consume(*reply_);
}

void ModelDownloader::consume(HttpReply& reply) {
    if (!part_) return;
    const int status = reply.status();
    if (status != 200) return;  // a redirect or an error page: nothing of it is kept
    const QByteArray chunk = reply.readAll();
    sha256_.addData(chunk);
    sha1_.addData(chunk);
    received_ += chunk.size();
    // A short write is only remembered here; `onFinished` turns it into the failure once the
    // transfer ends.
    if (part_->write(chunk) != chunk.size()) writeFailed_ = true;
}

void ModelDownloader::onFinished() {
    HttpReply* reply = reply_;
    // `reply_` is cleared before anything else, so a following `request` can store its own reply
    // and `fail` does not abort one that has already finished. `deleteLater` keeps the local
    // pointer usable until this function returns.
    if (!reply) return;
    reply->deleteLater();
    reply_ = nullptr;
    const int status = reply->status();

    if (status >= 300 && status < 400) {
        // The first hop that declares a digest or a size wins; later hops cannot replace it. A
        // missing size header converts to 0 and leaves the question open for the next answer.
        if (declaredSha256_.isEmpty()) declaredSha256_ = declaredDigest(*reply);
        if (expectedSize_ <= 0) expectedSize_ = reply->header("X-Linked-Size").toLongLong();
        // `Location` may be relative, so it is resolved against the address that answered.
        const QUrl next = reply->url().resolved(QUrl(QString::fromUtf8(reply->header("Location"))));
        // Every hop obeys the rule of the hub's own address (https, or plain http only to this
        // machine), and only so many hops.
        if (++redirects_ > kMaxRedirects || !WhisperModels::isAcceptableHubURL(next)) {
            fail(L(QStringLiteral("Не удалось скачать модель: сервер ответил %@"), QString::number(status)));
            return;
        }
        request(next);
        return;
    }
    // Status 0 means no HTTP answer arrived. It is tested before the general status check so the
    // user reads about a lost connection, not about a server that answered 0.
    if (reply->error() != HttpReply::Error::none && status == 0) {
        Paster::log(QStringLiteral("models: download of %1 failed: %2").arg(file_.name, reply->errorString()));
        fail(L(QStringLiteral("Не удалось скачать модель: соединение прервано")));
        return;
    }
    if (status != 200) {
        fail(L(QStringLiteral("Не удалось скачать модель: сервер ответил %@"), QString::number(status)));
        return;
    }
    // Here the server had answered 200 and the transfer broke off afterwards.
    if (reply->error() != HttpReply::Error::none) {
        Paster::log(QStringLiteral("models: download of %1 failed: %2").arg(file_.name, reply->errorString()));
        fail(L(QStringLiteral("Не удалось скачать модель: соединение прервано")));
        return;
    }
    // This must come before the size and digest checks, or the last bytes would be missing from
    // all of them.
    consume(*reply);  // anything still buffered
    if (declaredSha256_.isEmpty()) declaredSha256_ = declaredDigest(*reply);
    const qint64 declared = reply->header("Content-Length").toLongLong();
    if (expectedSize_ <= 0) expectedSize_ = declared;
    // Flushing hands `QFile`'s buffer to the system, so a full disk can show up here, before the
    // file is accepted.
    if (writeFailed_ || !part_->flush()) {
        fail(L(QStringLiteral("Не удалось сохранить модель на диск")));
        return;
    }
    const QByteArray sha256 = sha256_.result().toHex();
    const QByteArray pinned = file_.sha1.toLower();
    // With 1000 bytes declared, 990 received fails. A missing `Content-Length` is tolerated if an
    // earlier hop gave the size; when neither is known, `expectedSize_` stays 0 and the file is
    // refused.
    const bool sizeOK = expectedSize_ > 0 && received_ == expectedSize_ && (declared <= 0 || declared == received_);
    const bool pinOK = pinned.isEmpty() || sha1_.result().toHex() == pinned;
    const bool declaredOK = declaredSha256_.isEmpty() || sha256 == declaredSha256_;
    const bool checked = !pinned.isEmpty() || !declaredSha256_.isEmpty();
    if (!sizeOK || !checked || !pinOK || !declaredOK) {
        Paster::log(QStringLiteral("models: %1 rejected: %2 bytes of %3; %4")
                        .arg(file_.name)
                        .arg(received_)
                        .arg(expectedSize_)
                        .arg(!checked      ? QStringLiteral("no digest to check against")
                             : !pinOK      ? QStringLiteral("the pinned SHA-1 differs")
                             : !declaredOK ? QStringLiteral("the declared SHA-256 differs")
                                           : QStringLiteral("digests match")));
        fail(L(QStringLiteral("Не удалось скачать модель: файл повреждён")));
        return;
    }
    part_->close();
    const QString target = QDir(folder_).filePath(file_.name);
    // `QFile::rename` does not overwrite, so a model from an earlier download has to go first.
    QFile::remove(target);
    QJsonObject config{{QStringLiteral("file"), file_.name},
                       {QStringLiteral("size"), double(received_)},
                       {QStringLiteral("sha256"), QString::fromLatin1(sha256)}};
    // The order matters: `config.json` is written only after the rename succeeded. A successful
    // rename also makes `part_` name the target, so if writing the config fails, the cleanup in
    // `fail` removes the model itself.
    if (!part_->rename(target) ||
        !Storage::writeAtomically(QDir(folder_).filePath(QStringLiteral("config.json")),
                                  QJsonDocument(config).toJson(QJsonDocument::Indented), 0644)) {
        fail(L(QStringLiteral("Не удалось сохранить модель на диск")));
        return;
    }
    // `part_` now names the finished model; left set, the next `cleanup`, at the latest from the
    // destructor, would delete it.
    part_.reset();
    Q_EMIT progress(1.0);
    Q_EMIT finished(Outcome<QString>(folder_));
}

void ModelDownloader::fail(const QString& message) {
    cleanup();
    Q_EMIT finished(Outcome<QString>(std::unexpected(RecognitionError{RecognitionError::Kind::download, message})));
}

void ModelDownloader::cancel() { cleanup(); }

// Can run repeatedly and in any state, since each resource is cleared once released. The reply is
// disconnected before `abort`, so that nothing the abort emits re-enters `onFinished` and reports
// a failure after a cancel.
void ModelDownloader::cleanup() {
    if (reply_) {
        HttpReply* reply = reply_;
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (part_) {
        part_->close();
        part_->remove();
        part_.reset();
    }
}

}  // namespace voxtell
