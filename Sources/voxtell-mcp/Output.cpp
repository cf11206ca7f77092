/*
 * Pushes a whole line into the descriptor through as many partial writes as it takes; the first
 * lasting error sets broken_ and later lines are dropped.
 */
#include "Output.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace voxtell::mcp {

void FdOutput::send(const QByteArray& line) {
    const std::lock_guard hold(lock_);
    const char* data = line.constData();
    qsizetype left = line.size();
    while (left > 0 && !broken_) {
        const ssize_t n = ::write(fd_, data, size_t(left));
        if (n > 0) {
            data += n;
            left -= n;
        } else if (n < 0 && errno == EAGAIN) {
            // A full non-blocking descriptor is waited on with the lock held, so other senders
            // wait too.
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else if (!(n < 0 && errno == EINTR)) {
            broken_ = true;
        }
    }
}

}  // namespace voxtell::mcp
