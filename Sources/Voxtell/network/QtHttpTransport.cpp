// The HTTP transport on Qt Network (core/HttpTransport.h), inside the network module: the
// program loads Qt Network, and the proxy and TLS libraries it links, with its first request.
#include "core/HttpTransport.h"
#include "core/PluginModule.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <array>

// Sends each request through one access manager and passes the reply's signals on as the caller's
// callbacks. The exported function makes the transport, and its `start` issues a GET or a POST and
// wraps the reply in an exchange. The caller reads status, headers and body from that exchange,
// usually from inside a callback, and ends the request by aborting or destroying it.
VOXTELL_MODULE_DEFINE_ABI()

namespace voxtell {

namespace {

class QtHttpExchange final : public HttpExchange {
public:
    // The lambdas capture `this` while the reply is their context object, so the connections end
    // with the reply and not with the exchange. The destructor has to cut them itself.
    QtHttpExchange(QNetworkReply* reply, HttpEvents events) : reply_(reply), events_(std::move(events)) {
        connections_ = {
            QObject::connect(reply_, &QNetworkReply::readyRead, reply_, [this] { events_.readyRead(); }),
            QObject::connect(reply_, &QNetworkReply::downloadProgress, reply_,
                             [this](qint64 received, qint64 total) { events_.downloadProgress(received, total); }),
            QObject::connect(reply_, &QNetworkReply::finished, reply_, [this] { events_.finished(); }),
        };
    }
    // Disconnecting comes before `abort()`, which emits `finished` synchronously and would
    // otherwise call back into an exchange being destroyed.
    ~QtHttpExchange() override {
        // Null once the access manager is gone, since it deletes the replies it owns.
        if (!reply_) return;
        for (const QMetaObject::Connection& c : connections_) QObject::disconnect(c);
        if (reply_->isRunning()) reply_->abort();
        reply_->deleteLater();  // it may be emitting right now
    }

    // 0 until a response status has arrived, as the attribute is then an invalid variant.
    int status() const override { return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
    QByteArray header(const QByteArray& name) const override { return reply_->rawHeader(name); }
    QList<std::pair<QByteArray, QByteArray>> headers() const override {
        QList<std::pair<QByteArray, QByteArray>> all;
        for (const auto& [name, value] : reply_->rawHeaderPairs()) all.append({name, value});
        return all;
    }
    QUrl url() const override { return reply_->url(); }
    HttpReply::Error error() const override {
        switch (reply_->error()) {
        case QNetworkReply::NoError: return HttpReply::Error::none;
        // Qt ends a request whose transfer timed out as cancelled: only our own abort is a cancel.
        case QNetworkReply::TimeoutError: return HttpReply::Error::timedOut;
        case QNetworkReply::OperationCanceledError:
            return aborted_ ? HttpReply::Error::cancelled : HttpReply::Error::timedOut;
        case QNetworkReply::HostNotFoundError: return HttpReply::Error::hostNotFound;
        case QNetworkReply::ConnectionRefusedError: return HttpReply::Error::refused;
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError: return HttpReply::Error::interrupted;
        default: return HttpReply::Error::other;
        }
    }
    QString errorString() const override { return reply_->errorString(); }
    QByteArray read(qint64 max) override { return max < 0 ? reply_->readAll() : reply_->read(max); }
    void abort() override {
        // Set before the call: `abort()` emits `finished` at once, and a callback that asks for
        // `error()` must already see a cancel.
        aborted_ = true;
        reply_->abort();
    }

private:
    QPointer<QNetworkReply> reply_;
    HttpEvents events_;
    std::array<QMetaObject::Connection, 3> connections_;
    bool aborted_ = false;
};

class QtHttpTransport final : public HttpTransport {
public:
    std::unique_ptr<HttpExchange> start(const HttpRequest& request, const QByteArray* body,
                                        HttpEvents events) override {
        QNetworkRequest r(request.url);
        // Redirects are the client's to follow (core/Http checks every hop).
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Zero or less sets no limit. The timeout counts time without any bytes moving, not the
        // length of the whole transfer.
        if (request.timeout.count() > 0) r.setTransferTimeout(request.timeout);
        for (const auto& [name, value] : request.headers) r.setRawHeader(name, value);
        // A null `body` means GET; an empty one that is not null is still a POST.
        QNetworkReply* reply = body ? network_.post(r, *body) : network_.get(r);
        return std::make_unique<QtHttpExchange>(reply, std::move(events));
    }

private:
    QNetworkAccessManager network_;
};

}  // namespace

}  // namespace voxtell

extern "C" Q_DECL_EXPORT std::unique_ptr<voxtell::HttpTransport> voxtell_http_transport_open() {
    return std::make_unique<voxtell::QtHttpTransport>();
}

// A C symbol carries no types, so a signature that drifts from `HttpTransportOpen` is caught here,
// at compile time.
static_assert(std::is_same_v<decltype(&voxtell_http_transport_open), voxtell::HttpTransportOpen>);
