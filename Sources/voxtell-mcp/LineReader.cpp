/*
 * Splits the bytes of a file descriptor into lines, blocking in poll() until input or a wake-up
 * arrives. next() searches the buffer for a line feed and calls fill() for another chunk when
 * there is none. Both share the buffer and its offsets: start_ marks the first unread byte, and
 * scanned_ counts the bytes after it already searched. Once ended_ is set, fill() reads no more.
 */
#include "LineReader.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace voxtell::mcp {

namespace {
constexpr qsizetype kChunk = 64 * 1024;
}

LineReader::LineReader(int fd, int wakeFd, qsizetype maxLineBytes) : fd_(fd), wakeFd_(wakeFd), max_(maxLineBytes) {}

bool LineReader::fill() {
    if (ended_) return false;
    // Keep the unread bytes at the front, so the buffer never grows past one line and a chunk.
    if (start_ > 0) {
        buffer_.remove(0, start_);
        start_ = 0;
    }
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int n = ::poll(fds, wakeFd_ >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            ended_ = true;
            return false;
        }
        // Looked at before the input, so a wake-up ends reading even when more bytes are waiting.
        if (wakeFd_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            ended_ = true;
            return false;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
        const qsizetype size = buffer_.size();
        buffer_.resize(size + kChunk);
        const ssize_t got = ::read(fd_, buffer_.data() + size, kChunk);
        // Cuts the buffer back to what was read; a failed read gives -1, which must count as 0.
        buffer_.resize(size + std::max<ssize_t>(got, 0));
        if (got > 0) return true;
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        ended_ = true;
        return false;
    }
}

LineReader::Status LineReader::next(QByteArray& line) {
    for (;;) {
        const qsizetype from = start_ + scanned_;
        // Fetched anew each round, because fill() may move the bytes.
        const char* base = buffer_.constData();
        const void* feed =
            from < buffer_.size() ? std::memchr(base + from, '\n', size_t(buffer_.size() - from)) : nullptr;
        if (feed) {
            const qsizetype end = static_cast<const char*>(feed) - base;
            const bool dropped = dropping_;
            if (!dropped) {
                qsizetype length = end - start_;
                if (length > 0 && base[start_ + length - 1] == '\r') --length;
                line = buffer_.mid(start_, length);
            }
            start_ = end + 1;
            scanned_ = 0;
            dropping_ = false;
            if (!dropped) return Status::line;
            continue;
        }
        // Relative to start_, so it stays right when fill() shifts the buffer: with 10 bytes
        // searched, the next search begins at the eleventh.
        scanned_ = buffer_.size() - start_;
        if (dropping_) {
            // Nothing of a dropped line is kept.
            buffer_.clear();
            start_ = scanned_ = 0;
        } else if (scanned_ > max_) {
            buffer_.clear();
            start_ = scanned_ = 0;
            // The long line is reported once, before its end has arrived; the next call discards
            // the rest up to its line feed.
            dropping_ = true;
            return Status::tooLong;
        }
        if (!fill()) {
            // The last line may lack its line feed.
            if (!dropping_ && start_ < buffer_.size()) {
                line = buffer_.mid(start_);
                if (line.endsWith('\r')) line.chop(1);
                buffer_.clear();
                start_ = scanned_ = 0;
                return Status::line;
            }
            return Status::end;
        }
    }
}

}  // namespace voxtell::mcp
