/*
 * Checks the WAV reader and writer against bytes assembled by hand, so that neither is tested only
 * by the other. The little-endian helpers build both the sample files and the expected headers. A
 * file's bytes then take one of two paths: straight from memory into the layout parser, or through
 * a file on disk, since probing and reading take a path. Damaged input must come back as an error
 * in the returned `std::expected`.
 */
#include "core/WavFile.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>

using namespace voxtell;

namespace {

// The array gets its four bytes first because `qToLittleEndian` writes straight into its storage.
// The result has the file's byte order on a host of either endianness.
QByteArray u32(quint32 v) {
    QByteArray b(4, 0);
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray u16(quint16 v) {
    QByteArray b(2, 0);
    qToLittleEndian(v, b.data());
    return b;
}

// A 16-bit PCM WAV file with an extra chunk of odd length before its data.
QByteArray pcm16(const std::vector<qint16>& interleaved, int channels, int rate) {
    QByteArray data;
    // The cast keeps the two's complement bits: -32768 becomes 0x8000, stored as 00 80.
    for (qint16 s : interleaved) data += u16(quint16(s));
    QByteArray body = "WAVE";
    body += "fmt " + u32(16) + u16(1) + u16(quint16(channels)) + u32(quint32(rate)) +
            u32(quint32(rate * channels * 2)) + u16(quint16(channels * 2)) + u16(16);
    // The size says 3, but a zero byte pads the chunk to an even length and is not counted. A
    // reader that skipped only 3 bytes would look for "data" one byte too early.
    body += "LIST" + u32(3) + QByteArray("abc") + QByteArray(1, 0);
    body += "data" + u32(quint32(data.size())) + data;
    // The RIFF size leaves out its own 8 bytes. With the extra chunk, "data" starts at byte 48 and
    // the samples at 56.
    return "RIFF" + u32(quint32(body.size())) + body;
}

std::expected<WavFile::Layout, QString> layoutOf(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return WavFile::layout(buffer);
}

QString written(const QString& name, const QByteArray& bytes) {
    const QString path = test::freshFolder("wav") + "/" + name + ".wav";
    test::writeFile(path, bytes);
    return path;
}

// The recordings' format (an 18-byte format chunk and a "fact" chunk) reads back unchanged.
TEST(WavFile, FloatFilesReadBackUnchanged) {
    const std::vector<float> samples = {0.0f, 0.5f, -1.0f, 1.5f, -0.25f};
    const QString path = written("f", WavFile::encode(samples, 16000, WavFile::Encoding::float32).value());
    const auto format = WavFile::probe(path);
    ASSERT_TRUE(format.has_value()) << format.error().toStdString();
    EXPECT_EQ(format->sampleRate, 16000);
    EXPECT_EQ(format->channels, 1);
    EXPECT_TRUE(format->isFloat);
    EXPECT_EQ(format->frames, 5);
    // An exact comparison: float samples must not be clipped or rescaled on the way.
    EXPECT_EQ(WavFile::read(path).value(), samples);  // values above 1 survive unchanged
}

TEST(WavFile, ReadsPcm16AndSumsChannels) {
    const QString path = written("s", pcm16({16384, 8192, -32768, 0}, 2, 16000));
    const auto samples = WavFile::read(path);
    ASSERT_TRUE(samples.has_value()) << samples.error().toStdString();
    ASSERT_EQ(samples->size(), 2u);
    // The channels are added, not averaged: (16384 + 8192) / 32768 = 0.75. The second frame is
    // (-32768 + 0) / 32768 = -1.
    EXPECT_FLOAT_EQ((*samples)[0], 0.75f);
    EXPECT_FLOAT_EQ((*samples)[1], -1.0f);
    EXPECT_EQ(WavFile::probe(path)->channels, 2);
}

// A file cut off inside its data keeps its whole frames and says that it was cut.
TEST(WavFile, ACutOffFileKeepsItsWholeFrames) {
    const QByteArray whole = pcm16({1, 2, 3, 4, 5, 6}, 2, 8000);
    const auto intact = layoutOf(whole);
    ASSERT_TRUE(intact.has_value());
    EXPECT_FALSE(intact->cutShort);
    EXPECT_EQ(intact->format.frames, 3);
    // Six samples of 2 bytes end the file, so this holds only if the offset accounts for the extra
    // chunk and its padding.
    EXPECT_EQ(whole.mid(intact->dataOffset, intact->dataSize), whole.right(12));

    const auto cut = layoutOf(whole.left(whole.size() - 5));  // one and a quarter frames lost
    ASSERT_TRUE(cut.has_value());
    EXPECT_TRUE(cut->cutShort);
    EXPECT_EQ(cut->format.frames, 1);
    // 7 of the 12 data bytes are left. A stereo frame takes 4, so one frame stays and the 3 odd
    // bytes are not counted in the size.
    EXPECT_EQ(cut->dataSize, 4);
    EXPECT_EQ(WavFile::read(written("cut", whole.left(whole.size() - 5)))->size(), 1u);
}

TEST(WavFile, RejectsWhatItCannotRead) {
    QByteArray eightBit = pcm16({1, 2}, 1, 8000);
    // The format chunk's content starts at byte 20, which puts the channel count at 22 and the
    // bits per sample at 34.
    eightBit[34] = 8;  // bits per sample
    QByteArray noChannels = pcm16({1, 2}, 1, 8000);
    noChannels[22] = 0;
    const QByteArray dataFirst = "RIFF" + u32(16) + "WAVEdata" + u32(4) + QByteArray(4, 0);
    // The truncated header is given its length of 16 because it contains zero bytes, where a plain
    // C string would end. The last row keeps 48 bytes, everything before the "data" chunk.
    const std::pair<const char*, QByteArray> rows[] = {
        {"not RIFF", QByteArray("OggS") + QByteArray(60, 'x')},
        {"truncated header", QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16)},
        {"8-bit PCM", eightBit},
        {"no channels", noChannels},
        {"data before format", dataFirst},
        {"no data chunk", pcm16({1, 2}, 1, 8000).left(36 + 12)},
    };
    for (const auto& [name, bytes] : rows) {
        EXPECT_FALSE(layoutOf(bytes).has_value()) << name;
        const QString path = written(name, bytes);
        EXPECT_FALSE(WavFile::probe(path).has_value()) << name;
        EXPECT_FALSE(WavFile::read(path).has_value()) << name;
    }
    EXPECT_FALSE(WavFile::read(test::freshFolder("none") + "/missing.wav").has_value());
}

// A device that keeps the largest read asked of it: a header's claim must never become a
// request (and an allocation) of that size.
class MeasuredBuffer : public QBuffer {
public:
    qint64 largestRead = 0;

protected:
    qint64 readData(char* data, qint64 max) override {
        // Notes the size asked for before the base class cuts it to what the buffer holds; the
        // returned count would hide an oversized request.
        largestRead = std::max(largestRead, max);
        return QBuffer::readData(data, max);
    }
};

// Chunk sizes that claim far more than the file holds are a damaged file, not an allocation of
// that size: 36 bytes whose format chunk claims almost 4 GiB.
TEST(WavFile, ChunkSizesThatLieAreADamagedFile) {
    const QByteArray fmt = u16(1) + u16(1) + u32(16000) + u32(32000) + u16(2) + u16(16);
    // The format content is 16 bytes, so a claim of 40 already runs past the end. 0xFFFFFFFF is
    // odd as well: adding its padding byte in 32 bits would wrap to 0.
    const std::pair<const char*, QByteArray> rows[] = {
        {"huge format chunk", "RIFF" + u32(28) + "WAVEfmt " + u32(0xFFFFFFF0u) + fmt},
        {"format chunk past the end", "RIFF" + u32(28) + "WAVEfmt " + u32(40) + fmt},
        {"huge other chunk", "RIFF" + u32(40) + "WAVEfmt " + u32(16) + fmt + "LIST" + u32(0xFFFFFFFFu) + "ab"},
    };
    for (const auto& [name, bytes] : rows) {
        MeasuredBuffer device;
        device.setData(bytes);
        device.open(QIODevice::ReadOnly);
        const auto found = WavFile::layout(device);
        EXPECT_LE(device.largestRead, 64 * 1024) << name;
        // Has to stop the test here, as `error()` may not be called on a result that holds a
        // value.
        ASSERT_FALSE(found.has_value()) << name;
        EXPECT_TRUE(found.error().contains("damaged") || found.error().contains("no audio")) << name;
        EXPECT_FALSE(WavFile::read(written(name, bytes)).has_value()) << name;
    }
}

// The writer's two headers, byte for byte: 44 bytes for 16-bit PCM, 58 with the extension
// size and the "fact" chunk for float.
TEST(WavFile, WritesTheCanonicalHeaderOfEachEncoding) {
    struct Row {
        WavFile::Encoding encoding;
        QByteArray header;
    };
    // Three mono samples take 6 bytes as 16-bit and 12 as float. The RIFF sizes are the header
    // less 8 bytes plus the data: 36 + 6 and 50 + 12. The "fact" chunk holds the sample count, 3.
    const Row rows[] = {
        {WavFile::Encoding::pcm16, "RIFF" + u32(36 + 6) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(16000) +
                                       u32(32000) + u16(2) + u16(16) + "data" + u32(6)},
        {WavFile::Encoding::float32, "RIFF" + u32(50 + 12) + "WAVEfmt " + u32(18) + u16(3) + u16(1) + u32(16000) +
                                         u32(64000) + u16(4) + u16(32) + u16(0) + "fact" + u32(4) + u32(3) + "data" +
                                         u32(12)},
    };
    const float samples[] = {0.5f, -1.0f, 0.25f};
    for (const Row& row : rows) {
        const QByteArray bytes = WavFile::encode(samples, 16000, row.encoding).value();
        EXPECT_EQ(bytes.left(row.header.size()), row.header) << int(row.encoding);
        EXPECT_EQ(bytes.size(), row.header.size() + (row.encoding == WavFile::Encoding::pcm16 ? 6 : 12));
        EXPECT_EQ(layoutOf(bytes)->dataOffset, row.header.size());
    }
    const QByteArray floats = WavFile::encode(samples, 16000, WavFile::Encoding::float32).value();
    // These samples are exact in binary, so plain equality works.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(qFromLittleEndian<float>(floats.constData() + 58 + 4 * i), samples[i]);
}

TEST(WavFile, Pcm16ClipsAndScalesTowardZero) {
    const std::vector<float> samples{1.5f, 1.0f, 0.5f, -0.5f, -1.0f, -2.0f, std::nanf(""), 0.0f, 0.99999f};
    // The scale is 32767 on both sides, so -1 gives -32767 and -32768 does not occur here.
    // Fractions are dropped: 0.5 gives 16383.5 and becomes 16383, and 0.99999 gives about 32766.7
    // and becomes 32766. NaN comes out as the positive limit.
    const std::vector<qint16> expected{32767, 32767, 16383, -16383, -32767, -32767, 32767, 0, 32766};
    const QByteArray bytes = WavFile::encode(samples, 16000, WavFile::Encoding::pcm16).value();
    // Guards the loop below, which reads at fixed offsets past the 44-byte header.
    ASSERT_EQ(bytes.size(), 44 + 2 * qsizetype(samples.size()));
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(qFromLittleEndian<qint16>(bytes.constData() + 44 + 2 * i), expected[i]) << "sample " << i;
    // No samples is not an error: the result is the header alone.
    EXPECT_EQ(WavFile::encode({}, 16000, WavFile::Encoding::pcm16)->size(), 44);
}

}  // namespace
