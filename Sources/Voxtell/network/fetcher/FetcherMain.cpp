// voxtell-fetch: the program's download helper (core/ProcessHttpTransport.h). Runs the requests
// that come as frames on its standard input (core/HttpPipe.h) on the network module's transport
// (network/QtHttpTransport.cpp, built in) and answers on its standard output; ends as its input
// ends. Started by the program, never by hand.
#include "core/HttpPipe.h"
#include "core/HttpTransport.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <map>

#include <cerrno>
#include <unistd.h>

extern "C" std::unique_ptr<voxtell::HttpTransport> voxtell_http_transport_open();

namespace {

using namespace voxtell;

// The whole frame, or the process ends: the program went away, nobody reads what comes next.
void send(const QByteArray& frame) {
    qsizetype written = 0;
    while (written < frame.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, frame.constData() + written, size_t(frame.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(0);
        written += n;
    }
}

class Fetcher {
public:
    Fetcher() : transport_(voxtell_http_transport_open()), input_(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&input_, &QSocketNotifier::activated, [this] { readInput(); });
        send(
            HttpPipe::frame(HttpPipe::Kind::hello, 0, [](QDataStream& out) { out << QByteArray(VOXTELL_MODULE_ABI); }));
    }

private:
    void readInput() {
        char buffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {  // the program closed our input: what runs is dropped
            input_.setEnabled(false);
            exchanges_.clear();
            QCoreApplication::quit();
            return;
        }
        reader_.append(QByteArray(buffer, n));
        while (std::optional<HttpPipe::Frame> frame = reader_.next()) take(*frame);
        if (reader_.broken()) {
            exchanges_.clear();
            QCoreApplication::exit(2);
        }
    }

    void take(const HttpPipe::Frame& frame) {
        const quint32 id = frame.id;
        if (frame.kind == HttpPipe::Kind::abort) {
            exchanges_.erase(id);  // no event comes of it after this
            return;
        }
        if (frame.kind != HttpPipe::Kind::start || exchanges_.contains(id)) return;
        QDataStream in(frame.fields);
        in.setVersion(HttpPipe::kStreamVersion);
        quint8 post = 0;
        HttpRequest request;
        qint64 timeout = 0;
        QByteArray body;
        in >> post >> request.url >> request.headers >> timeout >> body;
        request.timeout = std::chrono::milliseconds(timeout);
        HttpEvents events{
            [this, id] { forward(id); },
            [id](qint64 received, qint64 total) {
                send(
                    HttpPipe::frame(HttpPipe::Kind::progress, id, [&](QDataStream& out) { out << received << total; }));
            },
            [this, id] { finished(id); },
        };
        exchanges_[id] = {transport_->start(request, post ? &body : nullptr, std::move(events))};
    }

    void head(quint32 id, const HttpExchange& exchange) {
        send(HttpPipe::frame(HttpPipe::Kind::head, id, [&](QDataStream& out) {
            out << qint32(exchange.status()) << exchange.url() << exchange.headers();
        }));
    }

    void forward(quint32 id) {
        const auto it = exchanges_.find(id);
        if (it == exchanges_.end()) return;
        Running& running = it->second;
        if (!running.headSent) {
            running.headSent = true;
            head(id, *running.exchange);
        }
        const QByteArray bytes = running.exchange->read(-1);
        if (!bytes.isEmpty()) send(HttpPipe::frame(HttpPipe::Kind::data, id, [&](QDataStream& out) { out << bytes; }));
    }

    void finished(quint32 id) {
        const auto it = exchanges_.find(id);
        if (it == exchanges_.end()) return;
        forward(id);  // the last of the body, if it came with the end
        const HttpExchange& exchange = *it->second.exchange;
        head(id, exchange);
        send(HttpPipe::frame(HttpPipe::Kind::finished, id, [&](QDataStream& out) {
            out << qint32(exchange.error()) << exchange.errorString();
        }));
        // Not from within the exchange's own event.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this, id] { exchanges_.erase(id); }, Qt::QueuedConnection);
    }

    std::unique_ptr<HttpTransport> transport_;
    QSocketNotifier input_;
    HttpPipe::Reader reader_;
    struct Running {
        std::unique_ptr<HttpExchange> exchange;
        bool headSent = false;  // a head goes before the first body bytes
    };
    std::map<quint32, Running> exchanges_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Fetcher fetcher;
    return app.exec();
}
