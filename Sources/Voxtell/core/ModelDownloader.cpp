#include "core/ModelDownloader.h"

#include "core/DiagnosticsLog.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/ServiceAddress.h"
#include "core/Storage.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStorageInfo>
#include <QUuid>

#include <cstdio>

namespace voxtell {

namespace {

// A hex digest of `length` digits in an entity-tag header; quotes and a weak-tag prefix may
// surround it. Empty when the header holds anything else.
QByteArray hexTag(QByteArray tag, qsizetype length) {
    if (tag.startsWith("W/")) tag = tag.mid(2);
    tag = tag.trimmed();
    if (tag.startsWith('"') && tag.endsWith('"') && tag.size() >= 2) tag = tag.mid(1, tag.size() - 2);
    tag = tag.toLower();
    if (tag.size() != length) return {};
    for (char c : tag)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    return tag;
}

// The hub names the SHA-256 of a stored large file in this header of its answer (on the
// redirect to the storage host).
QByteArray declaredDigest(const HttpReply& reply) { return hexTag(reply.header("X-Linked-ETag"), 64); }

// A file the hub keeps in the repository itself (not in its large-file storage) is answered
// directly, with the git object id of the file as its entity tag: the SHA-1 of
// "blob <size>\0" followed by the contents.
QByteArray declaredGitObject(const HttpReply& reply) {
    if (!reply.header("X-Linked-ETag").isEmpty()) return {};
    return hexTag(reply.header("ETag"), 40);
}

}  // namespace

namespace ModelHub {

bool isAcceptable(const QUrl& url) { return isSecureServiceURL(url); }

std::optional<QUrl> url(const Preferences& prefs) {
    const QUrl url(prefs.stringValue(urlKey, defaultURL).trimmed());
    if (!isAcceptable(url)) return std::nullopt;
    return url;
}

}  // namespace ModelHub

bool isValidRepository(const QString& repository) {
    const QStringList parts = repository.split(QLatin1Char('/'));
    if (parts.size() != 2) return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.startsWith(QLatin1Char('.'))) return false;
        for (QChar c : part)
            if (!(c.isDigit() || (c.unicode() < 128 && c.isLetter()) || c == u'.' || c == u'_' || c == u'-'))
                return false;
    }
    return true;
}

QUrl repositoryFileURL(const QUrl& hub, const QString& repository, const QString& fileName) {
    QUrl url = hub;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    url.setPath(path + QLatin1Char('/') + repository + QStringLiteral("/resolve/main/") + fileName);
    return url;
}

ModelDownloader::ModelDownloader(NetworkClient& network, QUrl hub, QObject* parent)
    : QObject(parent), network_(network), hub_(std::move(hub)) {}

ModelDownloader::~ModelDownloader() { cleanup(); }

void ModelDownloader::failLater(DownloadError::Kind kind, const QString& message) {
    QMetaObject::invokeMethod(
        this, [this, kind, message] { fail(kind, message); }, Qt::QueuedConnection);
}

// Checked once, as soon as the size is known: before the body is written, or before the
// redirect that announced it is followed.
bool ModelDownloader::roomFor(qint64 size) {
    if (roomChecked_ || size <= 0) return true;
    roomChecked_ = true;
    const qint64 free = freeSpace_ ? freeSpace_(folder_) : QStorageInfo(folder_).bytesAvailable();
    if (free < 0 || free >= size) return true;
    Paster::log(QStringLiteral("models: %1 needs %2 bytes, %3 free").arg(file_.name).arg(size).arg(free));
    fail(DownloadError::Kind::noRoom, L(QStringLiteral("Недостаточно места на диске для модели")));
    return false;
}

void ModelDownloader::start(const QString& repository, const ModelFile& file, const QString& folder) {
    // File names come from our own tables: one plain name each, never a path.
    const bool plainName = !file.name.isEmpty() && !file.name.contains(QLatin1Char('/')) &&
                           !file.name.contains(QLatin1Char('\\')) && !file.name.startsWith(QLatin1Char('.'));
    using Kind = DownloadError::Kind;
    if (!plainName || folder.isEmpty()) return failLater(Kind::refused, L(QStringLiteral("Неизвестная модель")));
    if (!ModelHub::isAcceptable(hub_))
        return failLater(Kind::refused, L(QStringLiteral("Адрес сервера моделей должен начинаться с https://")));
    if (!isValidRepository(repository)) {
        Paster::log(QStringLiteral("models: \"%1\" is not a repository name").arg(repository));
        return failLater(Kind::refused, L(QStringLiteral("Не удалось скачать модель")));
    }
    file_ = file;
    folder_ = folder;
    if (file_.pin.size() > 0) pinHash_ = std::make_unique<QCryptographicHash>(file_.pinAlgorithm);
    if (file_.size >= 0) expectedSize_ = file_.size;
    if (!QDir().mkpath(folder_)) return failLater(Kind::disk, L(QStringLiteral("Не удалось сохранить модель на диск")));
    const QString partName =
        QStringLiteral(".%1.%2.part").arg(file_.name, QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    part_ = std::make_unique<QFile>(QDir(folder_).filePath(partName));
    if (!part_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        part_.reset();
        return failLater(Kind::disk, L(QStringLiteral("Не удалось сохранить модель на диск")));
    }
    request(repositoryFileURL(hub_, repository, file_.name));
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
}

// Told as the body is written (the transport's own progress can come before the bytes it
// counts, and then not again while a transfer stalls), at most once per thousandth.
void ModelDownloader::report(qint64 announced) {
    const qint64 whole = expectedSize_ > 0 ? expectedSize_ : std::max<qint64>(announced, 0);
    const int step = whole > 0 ? int(std::clamp(double(received_) / double(whole), 0.0, 1.0) * 1000) : -1;
    if (step == reportedStep_ && step >= 0) return;
    reportedStep_ = step;
    Q_EMIT transferred(received_, whole);
    if (whole > 0) Q_EMIT progress(std::clamp(double(received_) / double(whole), 0.0, 1.0));
}

void ModelDownloader::onReadyRead() {
    if (reply_) consume(*reply_);
}

void ModelDownloader::consume(HttpReply& reply) {
    if (!part_) return;
    const int status = reply.status();
    if (status != 200) return;  // a redirect or an error page: nothing of it is kept
    if (received_ == 0 && !gitObject_ && redirects_ == 0) {
        // Only the repository's own answer names a git object; a storage host's tag is its own.
        const QByteArray tag = declaredGitObject(reply);
        const qint64 length = reply.header("Content-Length").toLongLong();
        if (!tag.isEmpty() && length > 0) {
            gitObject_ = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha1);
            gitObject_->addData("blob " + QByteArray::number(length) + '\0');
            declaredGitObject_ = tag;
        }
    }
    if (received_ == 0) {
        const qint64 length = reply.header("Content-Length").toLongLong();
        if (!roomFor(expectedSize_ > 0 ? expectedSize_ : length)) return;
    }
    const QByteArray chunk = reply.readAll();
    sha256_.addData(chunk);
    if (gitObject_) gitObject_->addData(chunk);
    if (pinHash_) pinHash_->addData(chunk);
    received_ += chunk.size();
    if (part_->write(chunk) != chunk.size()) writeFailed_ = true;
    if (!chunk.isEmpty()) report(reply.header("Content-Length").toLongLong());
}

DownloadError ModelDownloader::transferError(HttpReply::Error error, const QUrl& url) {
    const QString host = url.host();
    const auto transfer = [](QString message) {
        return DownloadError{DownloadError::Kind::transfer, std::move(message)};
    };
    switch (error) {
    case HttpReply::Error::hostNotFound:
        return transfer(
            L(QStringLiteral("Не удалось скачать модель: сервер %@ не найден — проверьте подключение к интернету"), host));
    case HttpReply::Error::refused:
        return transfer(L(QStringLiteral("Не удалось скачать модель: сервер %@ не принимает соединения"), host));
    case HttpReply::Error::timedOut:
        return transfer(L(QStringLiteral("Не удалось скачать модель: сервер %@ не отвечает"), host));
    case HttpReply::Error::interrupted: break;
    // The helper's own failures are no fault of the network: they say what mends them. The
    // program runs from its checkout, where scripts/start.sh builds the helper beside it.
    case HttpReply::Error::helperMissing:
        return transfer(
            L(QStringLiteral("Не удалось скачать модель: не найдена программа загрузки voxtell-fetch — запустите "
                             "scripts/start.sh ещё раз, он её соберёт")));
    case HttpReply::Error::helperNotStarted:
        return transfer(
            L(QStringLiteral("Не удалось скачать модель: программа загрузки voxtell-fetch не запустилась — попробуйте "
                             "ещё раз; причина записана в журнал")));
    case HttpReply::Error::helperOfAnotherBuild:
        return transfer(
            L(QStringLiteral("Не удалось скачать модель: программа загрузки voxtell-fetch от другой версии Voxtell — "
                             "закройте Voxtell и запустите scripts/start.sh ещё раз")));
    case HttpReply::Error::helperStopped:
        return transfer(
            L(QStringLiteral("Не удалось скачать модель: программа загрузки voxtell-fetch остановилась — попробуйте ещё "
                             "раз, а если повторится, запустите scripts/start.sh ещё раз")));
    case HttpReply::Error::none:
    case HttpReply::Error::cancelled:
    case HttpReply::Error::other:
        return transfer(L(QStringLiteral("Не удалось скачать модель: не удалось связаться с сервером %@"), host));
    }
    return transfer(L(QStringLiteral("Не удалось скачать модель: соединение прервано")));
}

QString ModelDownloader::transferFailure(HttpReply::Error error, const QUrl& url) {
    return transferError(error, url).message;
}

void ModelDownloader::onFinished() {
    HttpReply* reply = reply_;
    if (!reply) return;
    reply->deleteLater();
    reply_ = nullptr;
    const int status = reply->status();

    if (status >= 300 && status < 400) {
        if (declaredSha256_.isEmpty()) declaredSha256_ = declaredDigest(*reply);
        if (expectedSize_ <= 0) expectedSize_ = reply->header("X-Linked-Size").toLongLong();
        const QUrl next = reply->url().resolved(QUrl(QString::fromUtf8(reply->header("Location"))));
        // Every hop obeys the rule of the hub's own address (https, or plain http only to this
        // machine), and only so many hops.
        if (++redirects_ > kMaxRedirects || !ModelHub::isAcceptable(next)) {
            failStatus(status);
            return;
        }
        if (!roomFor(expectedSize_)) return;
        request(next);
        return;
    }
    if (reply->error() != HttpReply::Error::none && status == 0) {
        Paster::log(QStringLiteral("models: download of %1 failed: %2").arg(file_.name, reply->errorString()));
        failWith(transferError(reply->error(), reply->url()));
        return;
    }
    if (status != 200) {
        failStatus(status);
        return;
    }
    if (reply->error() != HttpReply::Error::none) {
        Paster::log(QStringLiteral("models: download of %1 failed: %2").arg(file_.name, reply->errorString()));
        failWith(transferError(reply->error(), reply->url()));
        return;
    }
    consume(*reply);     // anything still buffered
    if (!part_) return;  // it did not fit
    if (declaredSha256_.isEmpty()) declaredSha256_ = declaredDigest(*reply);
    const qint64 declared = reply->header("Content-Length").toLongLong();
    if (expectedSize_ <= 0) expectedSize_ = declared;
    if (writeFailed_ || !part_->flush()) {
        fail(DownloadError::Kind::disk, L(QStringLiteral("Не удалось сохранить модель на диск")));
        return;
    }
    const QByteArray sha256 = sha256_.result().toHex();
    const QByteArray pinned = file_.pin.toLower();
    // The table's size when it knows one; the hub's declarations must agree with the body.
    const bool sizeOK = expectedSize_ > 0 && received_ == expectedSize_ && (declared <= 0 || declared == received_) &&
                        (file_.size < 0 || received_ == file_.size);
    const bool pinOK = !pinHash_ || pinHash_->result().toHex() == pinned;
    // The hub declares a SHA-256 for a large file; for a file kept in the repository itself,
    // its git object id stands in.
    const bool gitDeclared = declaredSha256_.isEmpty() && gitObject_;
    const bool declaredOK = gitDeclared ? gitObject_->result().toHex() == declaredGitObject_
                                        : declaredSha256_.isEmpty() || sha256 == declaredSha256_;
    const bool checked = !pinned.isEmpty() || !declaredSha256_.isEmpty() || gitDeclared;
    bool formatOK = true;
    if (sizeOK && checked && pinOK && declaredOK && file_.check) {
        part_->close();
        formatOK = part_->open(QIODevice::ReadOnly) && file_.check(*part_);
    }
    if (!sizeOK || !checked || !pinOK || !declaredOK || !formatOK) {
        Paster::log(QStringLiteral("models: %1 rejected: %2 bytes of %3; %4")
                        .arg(file_.name)
                        .arg(received_)
                        .arg(expectedSize_)
                        .arg(!checked      ? QStringLiteral("no digest to check against")
                             : !pinOK      ? QStringLiteral("the pinned digest differs")
                             : !declaredOK ? QStringLiteral("the declared digest differs")
                                           : QStringLiteral("not the file's format")));
        fail(DownloadError::Kind::damaged, L(QStringLiteral("Не удалось скачать модель: файл повреждён")));
        return;
    }
    part_->close();
    const QString target = QDir(folder_).filePath(file_.name);
    // One step: a file of the same name stays whole until the new one takes its place.
    if (std::rename(QFile::encodeName(part_->fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        fail(DownloadError::Kind::disk, L(QStringLiteral("Не удалось сохранить модель на диск")));
        return;
    }
    part_.reset();
    if (!record_.isEmpty()) {
        const QJsonObject record{{QStringLiteral("file"), file_.name},
                                 {QStringLiteral("size"), double(received_)},
                                 {QStringLiteral("sha256"), QString::fromLatin1(sha256)}};
        if (!Storage::writeAtomically(QDir(folder_).filePath(record_),
                                      QJsonDocument(record).toJson(QJsonDocument::Indented), 0644)) {
            fail(DownloadError::Kind::disk, L(QStringLiteral("Не удалось сохранить модель на диск")));
            return;
        }
    }
    Q_EMIT progress(1.0);
    Q_EMIT transferred(received_, received_);
    Q_EMIT finished(Fetched{folder_, target, received_, sha256});
}

void ModelDownloader::fail(DownloadError::Kind kind, const QString& message) { failWith({kind, message}); }

void ModelDownloader::failWith(DownloadError error) {
    cleanup();
    Q_EMIT finished(Result(std::unexpected(std::move(error))));
}

void ModelDownloader::failStatus(int status) {
    failWith({DownloadError::Kind::transfer,
              L(QStringLiteral("Не удалось скачать модель: сервер ответил %@"), QString::number(status))});
}

void ModelDownloader::cancel() { cleanup(); }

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
