#pragma once

#include "core/Http.h"

#include <functional>
#include <memory>

namespace voxtell {

// The network module's side of the HTTP client (core/Http.h): Qt Network, loaded with the
// module. Nothing here is a QObject of ours, so the module needs none of the program's code.

// One request under way. Its calls and events are on the thread that started it.
class HttpExchange {
public:
    // Stops the request if it still runs; no event comes after.
    virtual ~HttpExchange() = default;
    virtual int status() const = 0;
    virtual QByteArray header(const QByteArray& name) const = 0;
    virtual QList<std::pair<QByteArray, QByteArray>> headers() const = 0;  // all of them, as sent
    virtual QUrl url() const = 0;
    virtual HttpReply::Error error() const = 0;
    virtual QString errorString() const = 0;
    virtual QByteArray read(qint64 max) = 0;
    virtual void abort() = 0;  // `finished` comes before it returns
};

struct HttpEvents {
    std::function<void()> readyRead;
    std::function<void(qint64 received, qint64 total)> downloadProgress;
    std::function<void()> finished;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // `body` null: a GET; else a POST of it.
    virtual std::unique_ptr<HttpExchange> start(const HttpRequest& request, const QByteArray* body,
                                                HttpEvents events) = 0;
};

// The module's entry, `voxtell_http_transport_open`: a transport for the calling thread.
using HttpTransportOpen = std::unique_ptr<HttpTransport> (*)();

}  // namespace voxtell
