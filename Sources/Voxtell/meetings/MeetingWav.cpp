/*
 * Writes one mono track of 32-bit float samples to a WAV file, and mends such a file when its
 * header no longer matches its length. Samples go to the end through the file's own offset, while
 * the header, blanking and overwriting use positioned writes, so the two never disturb each other.
 * `frames_` counts the samples held and `headerFrames_` those the header on disk tells of.
 * Appending leaves the header behind until `updateHeader` or `close` runs; `repair` instead
 * derives the count from the file's size.
 */
#include "MeetingWav.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxtell {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// WAV fields are little-endian whatever the machine's byte order.
void put16(char* at, std::uint16_t v) { qToLittleEndian(v, at); }
void put32(char* at, std::uint32_t v) { qToLittleEndian(v, at); }

// The canonical header of a float file: the 18-byte format chunk and the fact chunk that
// formats other than PCM carry, as the program's other float files have.
std::array<char, MeetingWav::kHeaderBytes> header(std::int64_t frames) {
    std::array<char, MeetingWav::kHeaderBytes> h{};
    // The sizes are 32-bit fields, so `frames * 4` has to fit in one. For 1000 frames the data
    // size is 4000 and the RIFF size is `kHeaderBytes - 8 + 4000`, as it leaves out its own 8
    // leading bytes.
    const auto dataBytes = std::uint32_t(frames * 4);
    std::memcpy(h.data(), "RIFF", 4);
    put32(h.data() + 4, std::uint32_t(MeetingWav::kHeaderBytes - 8) + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(h.data() + 16, 18);
    put16(h.data() + 20, 3);  // IEEE float
    put16(h.data() + 22, 1);
    put32(h.data() + 24, MeetingWav::kSampleRate);
    put32(h.data() + 28, MeetingWav::kSampleRate * 4);
    put16(h.data() + 32, 4);
    put16(h.data() + 34, 32);
    put16(h.data() + 36, 0);
    std::memcpy(h.data() + 38, "fact", 4);
    put32(h.data() + 42, 4);
    put32(h.data() + 46, std::uint32_t(frames));
    std::memcpy(h.data() + 50, "data", 4);
    put32(h.data() + 54, dataBytes);
    return h;
}

}  // namespace

// Rounded down to whole samples of 4 bytes: a limit of 10 becomes 8, room for two samples.
MeetingWav::MeetingWav(std::int64_t maxDataBytes) : maxDataBytes_(std::min(maxDataBytes, kMaxDataBytes) / 4 * 4) {}

MeetingWav::~MeetingWav() { close(); }

std::expected<void, QString> MeetingWav::open(const QString& path) {
    // A track still open gets its final header before its descriptor is replaced.
    close();
    // Private from the first byte: a meeting's audio is nobody else's to read.
    fd_ = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return std::unexpected(systemError(errno));
    ::fchmod(fd_, 0600);
    frames_ = 0;
    // No real count equals -1, so `updateHeader` writes the header even for zero frames.
    headerFrames_ = -1;
    if (auto written = updateHeader(); !written) return written;
    // The header was written with `pwrite`, which leaves the offset at 0; without this seek the
    // first samples would land on top of it.
    if (::lseek(fd_, off_t(kHeaderBytes), SEEK_SET) != off_t(kHeaderBytes)) return std::unexpected(systemError(errno));
    return {};
}

std::expected<void, QString> MeetingWav::writeAll(const void* data, std::int64_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd_, p, std::size_t(bytes));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(systemError(errno));
        }
        // A write of nothing sets no `errno`; it is reported as a full disk, which also keeps the
        // loop from spinning.
        if (n == 0) return std::unexpected(systemError(ENOSPC));
        p += n;
        bytes -= n;
    }
    return {};
}

std::expected<MeetingWav::Appended, QString> MeetingWav::append(std::span<const float> samples) {
    if (fd_ < 0) return std::unexpected(systemError(EBADF));
    // With a limit of 8 bytes and one frame held, room is (8 - 4) / 4 = 1, so of three samples one
    // is written and `limitReached` returned. Samples that fill the file exactly still give `all`;
    // the next one that does not fit gives `limitReached`.
    const std::int64_t room = (maxDataBytes_ - frames_ * 4) / 4;
    const std::int64_t count = std::min<std::int64_t>(std::int64_t(samples.size()), room);
    if (count > 0) {
        // Samples follow one another at the file's offset; the header and blanking write in
        // place without moving it.
        const off_t at = off_t(kHeaderBytes + frames_ * 4);
        const auto written = writeAll(samples.data(), count * 4);
        if (!written) {
            // What was written before stays; a part of a sample at the end is not counted.
            const off_t end = ::lseek(fd_, 0, SEEK_CUR);
            // If 6 of 12 bytes got through, 6 / 4 = 1 frame counts, and the offset goes back to
            // its end so that the next append writes over the 2 stray bytes and stays aligned.
            if (end > at) frames_ += (end - at) / 4;
            ::lseek(fd_, off_t(kHeaderBytes + frames_ * 4), SEEK_SET);
            return std::unexpected(written.error());
        }
        frames_ += count;
    }
    return count < std::int64_t(samples.size()) ? Appended::limitReached : Appended::all;
}

std::expected<MeetingWav::Appended, QString> MeetingWav::appendSilence(std::int64_t frames) {
    // Silence goes out in blocks of at most a quarter of a second, so a long gap needs no large
    // buffer.
    static const std::vector<float> zeros(kSampleRate / 4);
    while (frames > 0) {
        const std::int64_t n = std::min<std::int64_t>(frames, std::int64_t(zeros.size()));
        auto r = append(std::span(zeros.data(), std::size_t(n)));
        if (!r || *r == Appended::limitReached) return r;
        frames -= n;
    }
    return Appended::all;
}

void MeetingWav::zero(std::int64_t from, std::int64_t to) {
    if (fd_ < 0) return;
    // The range is half-open and cut to what is already written, so blanking never lengthens the
    // file; an empty or reversed range does nothing.
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, frames_);
    static const std::vector<float> zeros(kSampleRate / 4);
    while (from < to) {
        const std::int64_t n = std::min<std::int64_t>(to - from, std::int64_t(zeros.size()));
        if (::pwrite(fd_, zeros.data(), std::size_t(n * 4), off_t(kHeaderBytes + from * 4)) != n * 4) return;
        from += n;
    }
}

std::expected<void, QString> MeetingWav::overwrite(std::int64_t from, std::span<const float> samples) {
    if (fd_ < 0) return std::unexpected(systemError(EBADF));
    // Unlike `zero`, a range that does not fit is refused whole: with 100 frames held, 3 samples
    // from 98 would end at 101. As the length stays the same, the header needs no change.
    if (from < 0 || from + std::int64_t(samples.size()) > frames_) return std::unexpected(systemError(EINVAL));
    const char* p = reinterpret_cast<const char*>(samples.data());
    std::int64_t bytes = std::int64_t(samples.size()) * 4;
    off_t at = off_t(kHeaderBytes + from * 4);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd_, p, std::size_t(bytes), at);
        if (n < 0 && errno == EINTR) continue;
        // On a failure partway, the samples already replaced stay replaced.
        if (n <= 0) return std::unexpected(systemError(n < 0 ? errno : ENOSPC));
        p += n;
        at += n;
        bytes -= n;
    }
    return {};
}

std::expected<void, QString> MeetingWav::updateHeader() {
    if (fd_ < 0) return {};
    // Costs nothing when no frame was added since the last header. The count is noted only after a
    // full write, so a failed one is tried again at the next call.
    if (headerFrames_ == frames_) return {};
    const auto h = header(frames_);
    if (::pwrite(fd_, h.data(), h.size(), 0) != ssize_t(h.size())) return std::unexpected(systemError(errno));
    headerFrames_ = frames_;
    return {};
}

std::expected<std::int64_t, QString> MeetingWav::repair(const QString& path) {
    // `O_NOFOLLOW` makes a symbolic link fail to open, and `O_NONBLOCK` keeps the open from
    // waiting on something that is not a regular file, which the `S_ISREG` check then turns away.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::unexpected(systemError(errno));
    // Every later return passes through here, so the descriptor is closed once. The error text is
    // built before the call, so `close` cannot change the `errno` it reports.
    const auto done = [fd](std::expected<std::int64_t, QString> result) {
        ::close(fd);
        return result;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return done(std::unexpected(systemError(errno)));
    if (!S_ISREG(st.st_mode)) return done(std::unexpected(QStringLiteral("not a regular file")));
    std::array<char, kHeaderBytes> found{};
    if (st.st_size < kHeaderBytes || ::pread(fd, found.data(), found.size(), 0) != ssize_t(found.size()))
        return done(std::unexpected(QStringLiteral("shorter than a header")));
    // Ours when everything but the sizes is what `header` writes.
    const std::int64_t frames = std::min<std::int64_t>((st.st_size - kHeaderBytes) / 4, kMaxDataBytes / 4);
    const auto expected = header(frames);
    const auto same = [&](int from, int to) {
        return std::memcmp(found.data() + from, expected.data() + from, std::size_t(to - from)) == 0;
    };
    // The gaps between these ranges are the RIFF size, the frame count and the data size, which
    // may be stale. This check comes before any change, so a file of another format is left as it
    // was.
    if (!same(0, 4) || !same(8, 46) || !same(50, 54))
        return done(std::unexpected(QStringLiteral("not a meeting track")));
    // With 10 bytes after the header, frames is 2 and the last 2 bytes, half a sample, are cut
    // off. Data beyond `kMaxDataBytes` is cut as well.
    const off_t size = off_t(kHeaderBytes + frames * 4);
    if (st.st_size != size && ::ftruncate(fd, size) != 0) return done(std::unexpected(systemError(errno)));
    if (found != expected && ::pwrite(fd, expected.data(), expected.size(), 0) != ssize_t(expected.size()))
        return done(std::unexpected(systemError(errno)));
    return done(frames);
}

void MeetingWav::close() {
    if (fd_ < 0) return;
    (void)updateHeader();
    ::close(fd_);
    // Marks the track closed, so that a second `close`, such as the destructor's, does nothing.
    fd_ = -1;
}

}  // namespace voxtell
