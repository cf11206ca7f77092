#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QUrl>
#include <QtEndian>

#include <optional>
#include <utility>

// What the program and its download helper (`voxtell-fetch`, core/ProcessHttpTransport.h) say
// to each other over the helper's standard input and output: frames of a 4-byte big-endian
// length and that many bytes, each a kind, the request's number and the kind's fields in
// QDataStream's Qt 6.0 encoding. Header-only: the helper links none of the program's libraries.
namespace voxtell::HttpPipe {

enum class Kind : quint8 {
    // program → helper
    start = 1,  // method (0 GET, 1 POST), url, headers, timeout in ms, body (a POST's)
    abort = 2,  // no fields: the request ends and nothing more comes of it
    // helper → program
    hello = 9,      // id 0: the build the helper comes from (VOXTELL_MODULE_ABI), sent first
    head = 10,      // status, url, headers: before the first data and again before `finished`
    data = 11,      // body bytes
    progress = 12,  // received, total
    finished = 13,  // error (HttpReply::Error), error string
};

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// The largest frame either side accepts: a longer one means the stream is not ours.
inline constexpr quint32 kMaxFrame = 256u << 20;

inline constexpr int kStreamVersion = QDataStream::Qt_6_0;

struct Frame {
    Kind kind{};
    quint32 id = 0;
    QByteArray fields;  // read with a QDataStream of kStreamVersion, in the order the kind lists them
};

// One frame: `write` puts the kind's fields on the stream it is given.
template <typename Write>
QByteArray frame(Kind kind, quint32 id, Write write) {
    QByteArray bytes(4, '\0');
    {
        QDataStream out(&bytes, QIODevice::WriteOnly | QIODevice::Append);
        out.setVersion(kStreamVersion);
        out << quint8(kind) << id;
        write(out);
    }
    qToBigEndian(quint32(bytes.size() - 4), bytes.data());
    return bytes;
}

inline QByteArray frame(Kind kind, quint32 id) {
    return frame(kind, id, [](QDataStream&) {});
}

// Collects what arrives and hands out whole frames. A frame longer than kMaxFrame, or too
// short for its kind and number, marks the stream broken: nothing more comes out of it.
class Reader {
public:
    void append(const QByteArray& bytes) { buffer_ += bytes; }
    bool broken() const { return broken_; }

    std::optional<Frame> next() {
        if (broken_ || buffer_.size() - used_ < 4) return std::nullopt;
        const quint32 length = qFromBigEndian<quint32>(buffer_.constData() + used_);
        if (length > kMaxFrame || length < 5) {
            broken_ = true;
            return std::nullopt;
        }
        if (buffer_.size() - used_ - 4 < qsizetype(length)) return std::nullopt;
        const char* at = buffer_.constData() + used_ + 4;
        Frame frame{Kind(quint8(at[0])), qFromBigEndian<quint32>(at + 1), QByteArray(at + 5, length - 5)};
        used_ += 4 + length;
        if (used_ == buffer_.size()) {
            buffer_.clear();
            used_ = 0;
        } else if (used_ > (1 << 20)) {  // what was read goes, now and then, not at every frame
            buffer_.remove(0, used_);
            used_ = 0;
        }
        return frame;
    }

private:
    QByteArray buffer_;
    qsizetype used_ = 0;
    bool broken_ = false;
};

}  // namespace voxtell::HttpPipe
