#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <utility>

namespace voxtell {

class HttpExchange;
class HttpTransport;

// One HTTP request.
struct HttpRequest {
    enum class Redirects {
        answer,  // a redirect is the answer; the caller decides where to go
        // Followed (at most 8 hops) while each hop passes the rule of the first address,
        // `isSecureServiceURL`; any other redirect fails the request.
        followSafe,
    };
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;  // name, value
    Redirects redirects = Redirects::answer;
    std::chrono::milliseconds timeout{0};  // fails when no data moves for this long; 0: never
};

// The answer to one request, as it arrives. Signals come on the thread that made the request;
// the caller deletes it (deleteLater from `finished` is fine).
class HttpReply : public QObject {
    Q_OBJECT
public:
    enum class Error {
        none,
        timedOut,      // no data moved within the request's time limit
        cancelled,     // `abort()`
        hostNotFound,  // the name does not resolve: offline, or a wrong address
        refused,       // nothing accepts connections there
        interrupted,   // the connection broke while the answer came
        other,         // TLS, a missing network module, …
        // The download helper (core/ProcessHttpTransport.h) could not run the request:
        helperMissing,         // it is not there
        helperNotStarted,      // it is there, but the system could not start it
        helperOfAnotherBuild,  // it is of another build of the program (one upgraded in place)
        helperStopped,         // it ended, or sent what is not an answer
    };
    ~HttpReply() override;

    int status() const;                               // the HTTP status; 0 while (or when) there is no response
    QByteArray header(const QByteArray& name) const;  // as sent; empty when absent
    QUrl url() const;
    Error error() const;
    QString errorString() const;
    bool isFinished() const { return finished_; }
    // The body received and not read yet, up to `max` bytes (all of it when negative).
    QByteArray read(qint64 max = -1);
    QByteArray readAll() { return read(); }
    // Ends the request with `cancelled`; `finished` comes before this returns.
    void abort();

Q_SIGNALS:
    void readyRead();
    void downloadProgress(qint64 received, qint64 total);
    void finished();

private:
    friend class NetworkClient;
    enum class Method { get, post };
    HttpReply(Method method, HttpRequest request, QByteArray body, QObject* parent);
    void start(HttpTransport& transport);
    void fail(Error error, const QString& reason);
    void exchangeFinished();
    bool followRedirect();

    static constexpr int kMaxRedirects = 8;

    Method method_;
    HttpRequest request_;
    QByteArray body_;
    std::unique_ptr<HttpExchange> exchange_;  // once started
    HttpTransport* transport_ = nullptr;      // once started
    int redirects_ = 0;
    bool redirecting_ = false;  // between a followed redirect and the next request
    bool finished_ = false;
    Error error_ = Error::none;  // of a reply that ended before it started, or on a refused redirect
    QString errorString_;
};

// Where a client's requests run: in this process, or in the download helper.
enum class NetworkPlace {
    here,
    // A process of its own (core/ProcessHttpTransport.h), which ends soon after its last
    // request: for the model downloads, so that a download, or a start that asks for a missing
    // model, leaves no Qt Network in the program. The cloud services stay `here`, where Qt
    // keeps their connections open from one request to the next.
    helper,
};

// The program's HTTP client over Qt Network. Qt Network and all it links (proxy support, TLS)
// come from the network module, which the first request loads on a thread of its own; requests
// made meanwhile start once it is there. Without the module every request fails with the reason.
// Requests are made on the client's thread (the main thread), which needs an event loop.
class NetworkClient : public QObject {
    Q_OBJECT
public:
    // `moduleFolders`: where the network module (or the download helper) is; empty: the usual
    // places.
    explicit NetworkClient(QStringList moduleFolders = {}, QObject* parent = nullptr,
                           NetworkPlace place = NetworkPlace::here);
    // A client over the given transport instead of the module's (tests).
    explicit NetworkClient(std::unique_ptr<HttpTransport> transport);
    ~NetworkClient() override;

    HttpReply* get(const HttpRequest& request);
    HttpReply* post(const HttpRequest& request, const QByteArray& body);

private:
    HttpReply* begin(HttpReply* reply);

    const QStringList moduleFolders_;
    const NetworkPlace place_ = NetworkPlace::here;
    enum class State { unloaded, loading, ready, missing } state_ = State::unloaded;
    std::unique_ptr<HttpTransport> transport_;
    HttpReply::Error missingError_ = HttpReply::Error::other;
    QString missing_;                     // why there is no transport
    QList<QPointer<HttpReply>> waiting_;  // made while the module was loading
};

}  // namespace voxtell
