/*
 * Reads and writes WAV audio, as 16-bit PCM or 32-bit float. The function layout walks the chunks
 * and finds the format and the position of the audio; probe returns just the format, and read goes
 * on to decode the samples into one channel. In the other direction, encode builds a complete
 * one-channel file in memory. Reading failures come back as text, and encode returns nothing when
 * the audio is too long for the header's size fields.
 */
#include "core/WavFile.h"

#include <QFile>
#include <QIODevice>
#include <QtEndian>

#include <cmath>
#include <limits>

namespace voxtell::WavFile {
namespace {

constexpr quint16 kPcm = 1;
constexpr quint16 kFloat = 3;
constexpr quint16 kExtensible = 0xFFFE;

// Scales by 32767 and cuts towards zero: 0.5 becomes 16383 and -1.0 becomes -32767. Values out of
// range are clamped, and NaN is caught first because converting it to an integer is undefined.
qint16 toPcm16(float s) {
    if (std::isnan(s) || s >= 1.0f) return 32767;
    return static_cast<qint16>(std::trunc(std::max(s, -1.0f) * 32767.0f));
}

// Callers name T explicitly, since its size decides the width of the header field.
template <typename T>
void put(QByteArray& out, T value) {
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

}  // namespace

// Expects the device at its start. The walk ends at the data chunk, so the format chunk must come
// before it.
std::expected<Layout, QString> layout(QIODevice& device) {
    const QByteArray head = device.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return std::unexpected(QStringLiteral("not a WAV file"));
    Layout layout;
    Format& f = layout.format;
    bool haveFormat = false;
    quint16 encoding = 0;
    while (true) {
        char chunk[8];
        if (device.read(chunk, 8) < 8) return std::unexpected(QStringLiteral("no audio data in the file"));
        const quint32 size = qFromLittleEndian<quint32>(chunk + 4);
        const QByteArrayView id(chunk, 4);
        if (id == "fmt ") {
            // The size is checked against the bytes the file has before anything is read: a
            // header that claims gigabytes must not become an allocation of that size.
            if (size < 16 || size > device.size() - device.pos())
                return std::unexpected(QStringLiteral("damaged format chunk"));
            const QByteArray fmt = device.read(size);
            if (fmt.size() < 16) return std::unexpected(QStringLiteral("damaged format chunk"));
            encoding = qFromLittleEndian<quint16>(fmt.constData());
            f.channels = qFromLittleEndian<quint16>(fmt.constData() + 2);
            f.sampleRate = int(qFromLittleEndian<quint32>(fmt.constData() + 4));
            f.bitsPerSample = qFromLittleEndian<quint16>(fmt.constData() + 14);
            // The extensible form keeps the real encoding at offset 24, so at least 26 bytes are
            // needed to read it.
            if (encoding == kExtensible && fmt.size() >= 26)
                encoding = qFromLittleEndian<quint16>(fmt.constData() + 24);
            haveFormat = true;
            // Chunks are padded to an even length, and the pad byte is not counted in the size.
            if (size & 1) device.seek(device.pos() + 1);
        } else if (id == "data") {
            if (!haveFormat) return std::unexpected(QStringLiteral("audio data before its format"));
            layout.dataOffset = device.pos();
            // With 1000 bytes claimed and 600 left in the file, dataSize becomes 600 and cutShort
            // is set.
            const qint64 present = device.size() - device.pos();
            layout.cutShort = size > present;
            layout.dataSize = std::min<qint64>(size, present);  // a cut-off file keeps what it has
            break;
        } else {
            // The sum is 64-bit, so a size near 4 GiB cannot wrap round and send the walk
            // backwards.
            const qint64 next = device.pos() + size + (size & 1);
            if (next >= device.size()) return std::unexpected(QStringLiteral("no audio data in the file"));
            if (!device.seek(next)) return std::unexpected(QStringLiteral("damaged WAV file"));
        }
    }
    f.isFloat = encoding == kFloat;
    const bool supported = (encoding == kPcm && f.bitsPerSample == 16) || (encoding == kFloat && f.bitsPerSample == 32);
    // This also keeps the frame size below from being zero, which the division relies on. A rate
    // too large for int turns negative and is refused here.
    if (!supported || f.channels < 1 || f.sampleRate <= 0)
        return std::unexpected(QStringLiteral("unsupported WAV encoding"));
    const qint64 frameBytes = qint64(f.bitsPerSample / 8) * f.channels;
    f.frames = layout.dataSize / frameBytes;
    // Drops an incomplete last frame: 1003 bytes of 16-bit stereo make 250 frames of 4 bytes, so
    // 1000 bytes remain.
    layout.dataSize = f.frames * frameBytes;
    return layout;
}

std::expected<Format, QString> probe(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(file.errorString());
    auto found = layout(file);
    if (!found) return std::unexpected(found.error());
    return found->format;
}

std::expected<std::vector<float>, QString> read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(file.errorString());
    const auto found = layout(file);
    if (!found) return std::unexpected(found.error());
    const Format& f = found->format;
    const int bytesPerSample = f.bitsPerSample / 8;
    file.seek(found->dataOffset);
    const QByteArray data = file.read(found->dataSize);
    // Sized by the bytes actually read, so a short read gives fewer samples and the loop stays
    // inside the data. The zeros are the start of each frame's sum.
    std::vector<float> out(std::size_t(data.size() / (bytesPerSample * f.channels)), 0.0f);
    const char* p = data.constData();
    for (float& sample : out) {
        for (int c = 0; c < f.channels; ++c, p += bytesPerSample) {
            // The channels of a frame are added, not averaged: 0.5 and 0.25 give 0.75. Dividing by
            // 32768 maps -32768 to exactly -1.0, while float samples are taken as they are.
            sample += f.isFloat ? qFromLittleEndian<float>(p) : float(qFromLittleEndian<qint16>(p)) / 32768.0f;
        }
    }
    return out;
}

std::optional<QByteArray> encode(std::span<const float> samples, int sampleRate, Encoding encoding) {
    const bool isFloat = encoding == Encoding::float32;
    const quint32 bytesPerSample = isFloat ? 4 : 2;
    const quint32 headerBytes = isFloat ? 58 : 44;  // RIFF + fmt (18 or 16) [+ fact] + data headers
    // Dividing the limit avoids an overflow in the test itself. At 16 bits up to 2147483625
    // samples fit.
    if (samples.size() > (std::numeric_limits<quint32>::max() - headerBytes) / bytesPerSample) return std::nullopt;
    const auto frames = quint32(samples.size());
    const quint32 dataBytes = frames * bytesPerSample;
    QByteArray out;
    out.reserve(qsizetype(headerBytes) + qsizetype(dataBytes));
    out.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 100 samples at 16 bits give 36 + 200 = 236.
    put<quint32>(out, headerBytes - 8 + dataBytes);
    out.append("WAVEfmt ");
    put<quint32>(out, isFloat ? 18 : 16);
    put<quint16>(out, isFloat ? kFloat : kPcm);
    put<quint16>(out, 1);  // one channel
    put<quint32>(out, quint32(sampleRate));
    put<quint32>(out, quint32(sampleRate) * bytesPerSample);
    put<quint16>(out, quint16(bytesPerSample));  // bytes per frame
    put<quint16>(out, quint16(bytesPerSample * 8));
    if (isFloat) {
        put<quint16>(out, 0);  // no extension
        out.append("fact");
        put<quint32>(out, 4);
        put<quint32>(out, frames);
    }
    out.append("data");
    // Always even, as a sample takes 2 or 4 bytes, so no pad byte has to follow the audio.
    put<quint32>(out, dataBytes);
    const qsizetype start = out.size();
    out.resize(start + qsizetype(dataBytes));
    char* p = out.data() + start;
    for (float s : samples) {
        // Float samples are stored unclamped; only the 16-bit form limits them.
        if (isFloat)
            qToLittleEndian(s, p);
        else
            qToLittleEndian(toPcm16(s), p);
        p += bytesPerSample;
    }
    return out;
}

}  // namespace voxtell::WavFile
