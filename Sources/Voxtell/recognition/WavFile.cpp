/*
 * Reads WAV files in two ways: a look at the header alone, and a full load into mono float
 * samples. Both hand the opened file to the same chunk walk, which yields either a supported
 * format with the place and size of the audio bytes, or an error text. The arithmetic after it
 * relies on that check for 16 or 32 bits a sample and at least one channel.
 */
#include "recognition/WavFile.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace voxtell::WavFile {
namespace {

constexpr quint16 kPcm = 1;
constexpr quint16 kFloat = 3;
constexpr quint16 kExtensible = 0xFFFE;

struct Layout {
    Format format;
    qint64 dataOffset = 0;
    qint64 dataSize = 0;
};

// Walks the chunks of a RIFF/WAVE file to its "fmt " and "data" chunks.
std::expected<Layout, QString> parse(QFile& file) {
    const QByteArray head = file.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
        return std::unexpected(QStringLiteral("not a WAV file"));
    Layout layout;
    bool haveFormat = false;
    quint16 encoding = 0;
    while (true) {
        char chunk[8];
        if (file.read(chunk, 8) < 8) return std::unexpected(QStringLiteral("no audio data in the file"));
        const quint32 size = qFromLittleEndian<quint32>(chunk + 4);
        const QByteArrayView id(chunk, 4);
        if (id == "fmt ") {
            if (size < 16) return std::unexpected(QStringLiteral("damaged format chunk"));
            const QByteArray fmt = file.read(size);
            if (fmt.size() < 16) return std::unexpected(QStringLiteral("damaged format chunk"));
            encoding = qFromLittleEndian<quint16>(fmt.constData());
            layout.format.channels = qFromLittleEndian<quint16>(fmt.constData() + 2);
            layout.format.sampleRate = int(qFromLittleEndian<quint32>(fmt.constData() + 4));
            layout.format.bitsPerSample = qFromLittleEndian<quint16>(fmt.constData() + 14);
            // The extensible form keeps the real encoding in the first two bytes of its
            // sub-format, at offset 24, so 26 bytes must be present. A shorter chunk keeps 0xFFFE
            // and is refused below as unsupported.
            if (encoding == kExtensible && fmt.size() >= 26)
                encoding = qFromLittleEndian<quint16>(fmt.constData() + 24);
            haveFormat = true;
            // Chunks are padded to an even length that the size field leaves out: after 17 bytes
            // one more is skipped, or the next header would be read one byte early.
            if (size & 1) file.seek(file.pos() + 1);
        } else if (id == "data") {
            if (!haveFormat) return std::unexpected(QStringLiteral("audio data before its format"));
            layout.dataOffset = file.pos();
            layout.dataSize = std::min<qint64>(size, file.size() - file.pos());  // a cut-off file keeps what it has
            break;
        } else if (!file.seek(file.pos() + size + (size & 1))) {
            return std::unexpected(QStringLiteral("damaged WAV file"));
        }
    }
    Format& f = layout.format;
    f.isFloat = encoding == kFloat;
    const bool supported = (encoding == kPcm && f.bitsPerSample == 16) || (encoding == kFloat && f.bitsPerSample == 32);
    if (!supported || f.channels < 1 || f.sampleRate <= 0)
        return std::unexpected(QStringLiteral("unsupported WAV encoding"));
    return layout;
}

}  // namespace

std::expected<Format, QString> probe(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(file.errorString());
    auto layout = parse(file);
    if (!layout) return std::unexpected(layout.error());
    Format f = layout->format;
    // Integer division drops an incomplete last frame: 10 bytes of 16-bit stereo, at 4 bytes a
    // frame, make 2 frames.
    f.frames = layout->dataSize / (qint64(f.bitsPerSample / 8) * f.channels);
    return f;
}

std::expected<std::vector<float>, QString> read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(file.errorString());
    auto layout = parse(file);
    if (!layout) return std::unexpected(layout.error());
    const Format& f = layout->format;
    const int bytesPerSample = f.bitsPerSample / 8;
    const qint64 frames = layout->dataSize / (bytesPerSample * f.channels);
    file.seek(layout->dataOffset);
    const QByteArray data = file.read(frames * bytesPerSample * f.channels);
    // Sized by the bytes really read, so a short read gives fewer samples and the loop below stays
    // inside the buffer.
    std::vector<float> out(std::size_t(data.size() / (bytesPerSample * f.channels)), 0.0f);
    const char* p = data.constData();
    for (float& sample : out) {
        for (int c = 0; c < f.channels; ++c, p += bytesPerSample) {
            // Channels are added, not averaged, and nothing is clamped: 0.75 on both sides of a
            // stereo file gives 1.5. Dividing by 32768 maps -32768 to exactly -1.0.
            sample += f.isFloat ? qFromLittleEndian<float>(p) : float(qFromLittleEndian<qint16>(p)) / 32768.0f;
        }
    }
    return out;
}

}  // namespace voxtell::WavFile
