#pragma once

#include "core/HttpPipe.h"
#include "core/HttpTransport.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <chrono>
#include <map>

namespace voxtell {

class PipeExchange;

// An HTTP transport whose requests run in a helper process, `voxtell-fetch` (built from
// network/fetcher/ beside the program), on Qt Network: the program itself never loads Qt Network
// and the proxy and TLS libraries it links, which stay in a process once loaded (some 6 MB).
// The model downloads go this way; the helper starts with the first request and ends once no
// request has run for `idleExit`, or when the program closes its input (it also ends when the
// program does). Requests, answers and the body come over its standard input and output
// (core/HttpPipe.h). A helper that cannot start, stops, or speaks another build's frames fails
// the requests under way with the reason. Main thread.
class ProcessHttpTransport final : public QObject, public HttpTransport {
    Q_OBJECT
public:
    explicit ProcessHttpTransport(QString program, std::chrono::milliseconds idleExit = std::chrono::seconds(2),
                                  QObject* parent = nullptr);
    ~ProcessHttpTransport() override;

    std::unique_ptr<HttpExchange> start(const HttpRequest& request, const QByteArray* body, HttpEvents events) override;

    // The helper's process id while it runs (tests); 0 otherwise.
    qint64 helperProcessId() const;

private:
    friend class PipeExchange;
    void send(const QByteArray& frame);
    void forget(quint32 id);
    void readFrames();
    void letHelperGo(void (QProcess::*end)());
    void helperGone(HttpReply::Error error, const QString& reason);
    void startIdleWatch();

    const QString program_;
    const std::chrono::milliseconds idleExit_;
    QPointer<QProcess> helper_;
    HttpPipe::Reader reader_;
    bool greeted_ = false;
    quint32 nextID_ = 1;
    std::map<quint32, PipeExchange*> exchanges_;  // under way: not finished, not destroyed
    QTimer idle_;
};

}  // namespace voxtell
