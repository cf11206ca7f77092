/*
 * Keeps to one running copy per user and folder, with a lock file and a Unix socket. claim either
 * takes the lock and starts listening, or sends a request to the copy that holds it; claimOrExit
 * turns the outcome into an exit code. In the primary copy, acceptAll takes connections from the
 * event loop and serve reads each request, answers it and, for an open request, emits
 * activationRequested. The lock must be held before listen(), which deletes whatever socket file
 * it finds.
 */
#include "SingleInstance.h"

#include "core/DiagnosticsLog.h"
#include "core/Localizer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace voxtell {
namespace {

// The newline ends a request and is part of the comparison in serve. A run request is only
// confirmed; an open request also raises the signal.
constexpr char kOpen[] = "open\n";
constexpr char kRun[] = "run\n";
constexpr char kOk[] = "ok\n";

// The socket's address; false when the path does not fit one.
bool addressOf(const QString& path, sockaddr_un& address) {
    const QByteArray bytes = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, since the terminating zero needs a place: with
    // 108 bytes, 107 characters fit.
    if (bytes.size() >= qsizetype(sizeof(address.sun_path))) return false;
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

// Sends the copy listening at `path` a request; true once it has said it will do it.
bool ask(const QString& path, std::string_view request) {
    sockaddr_un address;
    if (!addressOf(path, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answered = false;
    // MSG_NOSIGNAL turns a connection closed by the other side into an error return; otherwise
    // SIGPIPE would end this process.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        // Wait for the answer, so the request is known to have arrived.
        pollfd wait{fd, POLLIN, 0};
        char reply[8] = {};
        // Waits up to two seconds. One byte less than the buffer is read, so the reply stays
        // zero-terminated for the comparison.
        answered = ::poll(&wait, 1, 2000) == 1 && ::recv(fd, reply, sizeof(reply) - 1, 0) >= 2 &&
                   std::strncmp(reply, "ok", 2) == 0;
    }
    ::close(fd);
    return answered;
}

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    // Without a listener the socket file may belong to the running copy, so it must stay.
    if (listener_ < 0) return;
    // The notifier goes first, as it must not watch a descriptor that is already closed.
    delete incoming_;
    ::close(listener_);
    QFile::remove(socketPath());
}

QString SingleInstance::defaultFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime;
    return QDir::tempPath();
}

// The user id keeps the users of a shared temporary folder apart.
QString SingleInstance::socketPath() const { return folder_ + QStringLiteral("/voxtell-%1.socket").arg(::getuid()); }

bool SingleInstance::listen() {
    sockaddr_un address;
    if (!addressOf(socketPath(), address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // A socket left by a copy that crashed is ours to replace (the lock says no copy runs).
    ::unlink(address.sun_path);
    // The mode is set before listening starts, so no connection is accepted while wider
    // permissions might apply.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(address.sun_path, 0600) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    listener_ = fd;
    incoming_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(incoming_, &QSocketNotifier::activated, this, &SingleInstance::acceptAll);
    return true;
}

void SingleInstance::acceptAll() {
    // One activation can stand for several waiting connections. The listener is non-blocking, so
    // accept4 fails and ends the loop once none is left.
    for (;;) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) return;
        serve(connection);
    }
}

// Reads the request line as it arrives; an open request is answered and acted on.
void SingleInstance::serve(int connection) {
    auto* readable = new QSocketNotifier(connection, QSocketNotifier::Read, this);
    // Shared with the lambda, because the bytes must survive between activations; they are freed
    // along with the notifier's connection.
    auto request = std::make_shared<QByteArray>();
    connect(readable, &QSocketNotifier::activated, this, [this, readable, connection, request] {
        char buffer[16];
        const ssize_t n = ::recv(connection, buffer, sizeof(buffer), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n > 0) request->append(buffer, n);
        const bool complete = request->contains('\n');
        // Reads on until a newline, the end of the connection, an error or 16 bytes: "op" waits
        // for more, and "en\n" then completes it. Anything but an exact request is closed without
        // an answer.
        if (!complete && n > 0 && request->size() < 16) return;
        if (*request == kOpen) {
            ::send(connection, kOk, sizeof(kOk) - 1, MSG_NOSIGNAL);
            // The answer is sent first, so the asking copy does not wait for whatever the signal
            // sets off.
            Q_EMIT activationRequested();
        } else if (*request == kRun) {
            ::send(connection, kOk, sizeof(kOk) - 1, MSG_NOSIGNAL);
        }
        readable->setEnabled(false);
        // Deleted later because this code runs inside the notifier's own signal.
        readable->deleteLater();
        ::close(connection);
    });
}

SingleInstance::Role SingleInstance::claim(int wait_ms, Ask request) {
    const QString lockPath = folder_ + QStringLiteral("/voxtell-%1.lock").arg(::getuid());
    // At least one attempt is made even with no time to wait, and the last one may overrun the
    // deadline by the time ask() waits for its answer.
    const QDeadlineTimer deadline(wait_ms);
    for (;;) {
        auto lock = std::make_unique<QLockFile>(lockPath);
        lock->setStaleLockTime(0);  // stale only when its process is gone
        if (lock->tryLock(0)) {
            // On a failure the local lock is released on return, so another copy can claim it.
            if (!listen()) return Role::failed;
            // Kept as a member because destroying a QLockFile releases it.
            lock_ = std::move(lock);
            return Role::primary;
        }
        if (ask(socketPath(), request == Ask::open ? kOpen : kRun)) return Role::handedOver;
        // The running copy is still starting (locked, not yet listening): try again.
        if (deadline.hasExpired()) return Role::failed;
        QThread::msleep(100);
    }
}

// No value means this copy is the primary and should go on starting; otherwise the value is the
// exit code, 0 after a hand-over and 1 on failure.
std::optional<int> SingleInstance::claimOrExit(UserNotices& notices, int wait_ms, Ask ask) {
    switch (claim(wait_ms, ask)) {
    case Role::primary: return std::nullopt;
    case Role::handedOver: return 0;
    case Role::failed: break;
    }
    Paster::log(QStringLiteral("start: another copy runs but does not answer"));
    notices.show(L(QStringLiteral("Voxtell уже запущен, но не отвечает. Завершите его и запустите Voxtell снова.")));
    return 1;
}

}  // namespace voxtell
