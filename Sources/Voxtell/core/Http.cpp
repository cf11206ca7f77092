#include "core/Http.h"

#include "core/DiagnosticsLog.h"
#include "core/HttpTransport.h"
#include "core/PluginModule.h"
#include "core/ProcessHttpTransport.h"
#include "core/ServiceAddress.h"

#include <QFileInfo>
#include <QtConcurrentRun>

namespace voxtell {

HttpReply::HttpReply(Method method, HttpRequest request, QByteArray body, QObject* parent)
    : QObject(parent), method_(method), request_(std::move(request)), body_(std::move(body)) {}

HttpReply::~HttpReply() = default;

int HttpReply::status() const { return exchange_ ? exchange_->status() : 0; }

QByteArray HttpReply::header(const QByteArray& name) const {
    return exchange_ ? exchange_->header(name) : QByteArray();
}

QUrl HttpReply::url() const { return exchange_ ? exchange_->url() : request_.url; }

HttpReply::Error HttpReply::error() const { return exchange_ && error_ == Error::none ? exchange_->error() : error_; }

QString HttpReply::errorString() const {
    return exchange_ && error_ == Error::none ? exchange_->errorString() : errorString_;
}

QByteArray HttpReply::read(qint64 max) { return exchange_ ? exchange_->read(max) : QByteArray(); }

void HttpReply::abort() {
    if (finished_) return;
    if (exchange_ && !redirecting_) {
        exchange_->abort();
        return;
    }
    error_ = Error::cancelled;
    errorString_ = QStringLiteral("Operation canceled");
    finished_ = true;
    Q_EMIT finished();
}

void HttpReply::start(HttpTransport& transport) {
    if (finished_) return;  // aborted while the module was loading
    transport_ = &transport;
    HttpEvents events{
        [this] { Q_EMIT readyRead(); },
        [this](qint64 received, qint64 total) { Q_EMIT downloadProgress(received, total); },
        [this] { exchangeFinished(); },
    };
    exchange_ = transport.start(request_, method_ == Method::post ? &body_ : nullptr, std::move(events));
    // A body is kept only for a redirect that must send it again.
    if (request_.redirects != HttpRequest::Redirects::followSafe) body_.clear();
}

void HttpReply::exchangeFinished() {
    if (request_.redirects == HttpRequest::Redirects::followSafe && followRedirect()) return;
    finished_ = true;
    Q_EMIT finished();
}

// The transport never follows a redirect itself: each hop is checked here against the rule
// the first address passed, so that a redirect cannot take the request to plain http on
// another host. True when the request goes on to the next address.
bool HttpReply::followRedirect() {
    const int status = exchange_->status();
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
    const QByteArray location = exchange_->header("Location");
    if (location.isEmpty()) return false;
    const QUrl next = exchange_->url().resolved(QUrl::fromEncoded(location));
    if (++redirects_ > kMaxRedirects || !isSecureServiceURL(next)) {
        error_ = Error::other;
        errorString_ = redirects_ > kMaxRedirects
                           ? QStringLiteral("too many redirects")
                           : QStringLiteral("redirect to %1 refused: only https, or http to this machine")
                                 .arg(next.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
        return false;
    }
    // 303, and 301 and 302 after a POST, go on as a GET, as browsers do.
    const bool keepBody = method_ == Method::post && (status == 307 || status == 308);
    if (!keepBody) {
        method_ = Method::get;
        body_.clear();
    }
    request_.url = next;
    // Not from within the finished exchange's own event: it is replaced once that returns.
    redirecting_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            redirecting_ = false;
            if (finished_) return;  // aborted meanwhile
            start(*transport_);
        },
        Qt::QueuedConnection);
    return true;
}

void HttpReply::fail(Error error, const QString& reason) {
    if (finished_) return;
    error_ = error;
    errorString_ = reason;
    finished_ = true;
    Q_EMIT finished();
}

NetworkClient::NetworkClient(QStringList moduleFolders, QObject* parent, NetworkPlace place)
    : QObject(parent), moduleFolders_(std::move(moduleFolders)), place_(place) {}

NetworkClient::NetworkClient(std::unique_ptr<HttpTransport> transport)
    : state_(State::ready), transport_(std::move(transport)) {}

NetworkClient::~NetworkClient() = default;

HttpReply* NetworkClient::get(const HttpRequest& request) {
    return begin(new HttpReply(HttpReply::Method::get, request, {}, this));
}

HttpReply* NetworkClient::post(const HttpRequest& request, const QByteArray& body) {
    return begin(new HttpReply(HttpReply::Method::post, request, body, this));
}

HttpReply* NetworkClient::begin(HttpReply* reply) {
    switch (state_) {
    case State::ready:
        // Started from the event loop, as Qt Network starts its own: the caller connects first.
        QMetaObject::invokeMethod(
            reply, [this, reply] { reply->start(*transport_); }, Qt::QueuedConnection);
        return reply;
    case State::missing:
        // A missing helper is looked for again at the next request: it may have been built since.
        if (place_ == NetworkPlace::helper) break;
        QMetaObject::invokeMethod(
            reply, [this, reply] { reply->fail(missingError_, missing_); }, Qt::QueuedConnection);
        return reply;
    case State::loading: waiting_.append(reply); return reply;
    case State::unloaded: break;
    }
    if (place_ == NetworkPlace::helper) {
        // The helper is a program beside the modules; it starts with the transport's first request.
        for (const QString& folder : moduleFolders_.isEmpty() ? PluginModules::defaultFolders() : moduleFolders_) {
            const QFileInfo program(folder + QStringLiteral("/voxtell-fetch"));
            if (!program.isExecutable()) continue;
            transport_ = std::make_unique<ProcessHttpTransport>(program.absoluteFilePath());
            state_ = State::ready;
            return begin(reply);
        }
        missingError_ = HttpReply::Error::helperMissing;
        missing_ = QStringLiteral("the download helper voxtell-fetch is missing");
        if (std::exchange(state_, State::missing) != State::missing) Paster::log(QStringLiteral("network: ") + missing_);
        QMetaObject::invokeMethod(
            reply, [this, reply] { reply->fail(missingError_, missing_); }, Qt::QueuedConnection);
        return reply;
    }
    state_ = State::loading;
    waiting_.append(reply);
    // Loading Qt Network and all it links takes a while: not on this thread.
    const QStringList folders = moduleFolders_;
    QtConcurrent::run([folders] {
        return PluginModules::resolve(QStringLiteral("voxtell_network"), "voxtell_http_transport_open", folders);
    }).then(this, [this](const std::expected<QFunctionPointer, QString>& open) {
        if (open) {
            transport_ = reinterpret_cast<HttpTransportOpen>(*open)();
            state_ = State::ready;
        } else {
            missing_ = open.error();
            state_ = State::missing;
            Paster::log(QStringLiteral("network: no HTTP client: ") + missing_);
        }
        for (const QPointer<HttpReply>& waiting : std::exchange(waiting_, {})) {
            if (!waiting) continue;
            if (transport_)
                waiting->start(*transport_);
            else
                waiting->fail(missingError_, missing_);
        }
    });
    return reply;
}

}  // namespace voxtell
