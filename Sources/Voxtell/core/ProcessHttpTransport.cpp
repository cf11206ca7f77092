#include "core/ProcessHttpTransport.h"

#include "core/DiagnosticsLog.h"
#include "core/PluginModule.h"

#include <QFileInfo>

namespace voxtell {

// One request in the helper, seen from here: what the helper has said of it so far.
class PipeExchange final : public HttpExchange {
public:
    PipeExchange(ProcessHttpTransport& transport, quint32 id, QUrl url, HttpEvents events)
        : transport_(&transport), id_(id), url_(std::move(url)), events_(std::move(events)) {}
    ~PipeExchange() override {
        if (!transport_) return;
        if (!finished_) transport_->send(HttpPipe::frame(HttpPipe::Kind::abort, id_));
        transport_->forget(id_);
    }

    int status() const override { return status_; }
    QByteArray header(const QByteArray& name) const override {
        for (const auto& [key, value] : headers_)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        return {};
    }
    QList<std::pair<QByteArray, QByteArray>> headers() const override { return headers_; }
    QUrl url() const override { return url_; }
    HttpReply::Error error() const override { return error_; }
    QString errorString() const override { return errorString_; }
    QByteArray read(qint64 max) override {
        if (max < 0 || max >= body_.size()) return std::exchange(body_, {});
        QByteArray part = body_.first(max);
        body_.remove(0, max);
        return part;
    }
    void abort() override {
        if (finished_) return;
        if (transport_) transport_->send(HttpPipe::frame(HttpPipe::Kind::abort, id_));
        finish(HttpReply::Error::cancelled, QStringLiteral("Operation canceled"));
    }

    void head(int status, QUrl url, HttpPipe::Headers headers) {
        status_ = status;
        url_ = std::move(url);
        headers_ = std::move(headers);
    }
    void data(const QByteArray& bytes) {
        body_ += bytes;
        events_.readyRead();
    }
    void progress(qint64 received, qint64 total) { events_.downloadProgress(received, total); }
    void finish(HttpReply::Error error, const QString& errorString) {
        if (finished_) return;
        finished_ = true;
        error_ = error;
        errorString_ = errorString;
        if (transport_) transport_->forget(id_);
        events_.finished();
    }
    // The transport goes before its requests' replies do: nothing more comes from it.
    void detach() { transport_ = nullptr; }

private:
    QPointer<ProcessHttpTransport> transport_;
    const quint32 id_;
    int status_ = 0;
    QUrl url_;
    HttpPipe::Headers headers_;
    QByteArray body_;
    HttpEvents events_;
    bool finished_ = false;
    HttpReply::Error error_ = HttpReply::Error::none;
    QString errorString_;
};

ProcessHttpTransport::ProcessHttpTransport(QString program, std::chrono::milliseconds idleExit, QObject* parent)
    : QObject(parent), program_(std::move(program)), idleExit_(idleExit) {
    idle_.setSingleShot(true);
    connect(&idle_, &QTimer::timeout, this, [this] {
        // The helper ends as it reads the end of its input.
        if (exchanges_.empty()) letHelperGo(&QProcess::closeWriteChannel);
    });
}

ProcessHttpTransport::~ProcessHttpTransport() {
    for (const auto& [id, exchange] : exchanges_) exchange->detach();
    if (helper_) {
        helper_->disconnect(this);
        helper_->kill();
        helper_->waitForFinished(1000);
    }
}

qint64 ProcessHttpTransport::helperProcessId() const { return helper_ ? helper_->processId() : 0; }

std::unique_ptr<HttpExchange> ProcessHttpTransport::start(const HttpRequest& request, const QByteArray* body,
                                                          HttpEvents events) {
    idle_.stop();
    const quint32 id = nextID_++;
    auto exchange = std::make_unique<PipeExchange>(*this, id, request.url, std::move(events));
    exchanges_[id] = exchange.get();
    if (!helper_) {
        greeted_ = false;
        reader_ = {};
        helper_ = new QProcess(this);
        helper_->setProgram(program_);
        helper_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcess* helper = helper_;
        connect(helper, &QProcess::readyReadStandardOutput, this, &ProcessHttpTransport::readFrames);
        connect(helper, &QProcess::errorOccurred, this, [this, helper](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart || helper != helper_) return;
            // Gone since it was found (a build under way, say), or there and refused by the
            // system: the two are mended differently.
            if (!QFileInfo::exists(program_))
                helperGone(HttpReply::Error::helperMissing, QStringLiteral("is missing: ") + program_);
            else
                helperGone(HttpReply::Error::helperNotStarted,
                           QStringLiteral("could not start: ") + helper->errorString());
        });
        connect(helper, &QProcess::finished, this, [this, helper](int code, QProcess::ExitStatus status) {
            if (helper != helper_) return;
            readFrames();  // what it said before it went
            helperGone(HttpReply::Error::helperStopped,
                       status == QProcess::CrashExit ? QStringLiteral("stopped (%1)").arg(helper->errorString())
                                                     : QStringLiteral("ended (exit code %1)").arg(code));
        });
        helper_->start();
    }
    send(HttpPipe::frame(HttpPipe::Kind::start, id, [&](QDataStream& out) {
        out << quint8(body ? 1 : 0) << request.url << HttpPipe::Headers(request.headers)
            << qint64(request.timeout.count()) << (body ? *body : QByteArray());
    }));
    return exchange;
}

void ProcessHttpTransport::send(const QByteArray& frame) {
    if (helper_) helper_->write(frame);
}

void ProcessHttpTransport::forget(quint32 id) {
    exchanges_.erase(id);
    if (exchanges_.empty() && helper_) idle_.start(idleExit_);
}

void ProcessHttpTransport::readFrames() {
    if (!helper_) return;
    reader_.append(helper_->readAllStandardOutput());
    while (std::optional<HttpPipe::Frame> frame = reader_.next()) {
        QDataStream in(frame->fields);
        in.setVersion(HttpPipe::kStreamVersion);
        if (!greeted_) {
            QByteArray build;
            if (frame->kind == HttpPipe::Kind::hello) in >> build;
            if (build != PluginModules::abi()) {
                helperGone(HttpReply::Error::helperOfAnotherBuild,
                           QStringLiteral("is from another build of the program"));
                return;
            }
            greeted_ = true;
            continue;
        }
        const auto it = exchanges_.find(frame->id);
        if (it == exchanges_.end()) continue;  // ended here: what still comes of it is dropped
        PipeExchange* exchange = it->second;
        switch (frame->kind) {
        case HttpPipe::Kind::head: {
            qint32 status = 0;
            QUrl url;
            HttpPipe::Headers headers;
            in >> status >> url >> headers;
            exchange->head(status, std::move(url), std::move(headers));
            break;
        }
        case HttpPipe::Kind::data: {
            QByteArray bytes;
            in >> bytes;
            exchange->data(bytes);
            break;
        }
        case HttpPipe::Kind::progress: {
            qint64 received = 0, total = 0;
            in >> received >> total;
            exchange->progress(received, total);
            break;
        }
        case HttpPipe::Kind::finished: {
            qint32 error = 0;
            QString errorString;
            in >> error >> errorString;
            const bool known = error >= qint32(HttpReply::Error::none) && error <= qint32(HttpReply::Error::other);
            exchange->finish(known ? HttpReply::Error(error) : HttpReply::Error::other, errorString);
            break;
        }
        default: break;
        }
        if (!helper_) return;  // a reply's handler ended it all
    }
    // Before its greeting, what is not a frame is another build's way of speaking.
    if (reader_.broken())
        helperGone(greeted_ ? HttpReply::Error::helperStopped : HttpReply::Error::helperOfAnotherBuild,
                   QStringLiteral("sent what is not an answer"));
}

// This transport is done with its helper: `end` (closing its input, or killing it) ends it, and
// the process object goes once the process has; a request from now on starts another helper.
void ProcessHttpTransport::letHelperGo(void (QProcess::*end)()) {
    QProcess* helper = std::exchange(helper_, nullptr);
    if (!helper) return;
    helper->disconnect(this);
    if (helper->state() == QProcess::NotRunning) {
        helper->deleteLater();
        return;
    }
    connect(helper, &QProcess::finished, helper, &QObject::deleteLater);
    (helper->*end)();
}

// The helper is gone or of no use: the requests under way fail with the reason, from the event
// loop (this may run inside `start`, before its caller has the exchange); the next request
// starts another helper.
void ProcessHttpTransport::helperGone(HttpReply::Error error, const QString& reason) {
    letHelperGo(&QProcess::kill);
    const QString message = QStringLiteral("the download helper %1").arg(reason);
    Paster::log(QStringLiteral("network: ") + message);
    for (const auto& [id, exchange] : exchanges_) {
        QMetaObject::invokeMethod(
            this,
            [this, id, error, message] {
                const auto it = exchanges_.find(id);
                if (it != exchanges_.end()) it->second->finish(error, message);
            },
            Qt::QueuedConnection);
    }
}

}  // namespace voxtell
