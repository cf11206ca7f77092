/*
 * Checks the WAV reader on files made in two ways: recordings saved by the dictation code, and
 * 16-bit PCM files assembled byte by byte. The hand-made files let the tests place an extra chunk
 * before the data and change single header fields. Both probe() and read() report failure through
 * their result, so the rejected inputs are checked on each.
 */
#include "dictation/DictationAudio.h"
#include "recognition/WavFile.h"
#include "support/TestSupport.h"

#include <QtEndian>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

// A 16-bit PCM WAV file with an extra chunk of odd length before its data.
QByteArray pcm16(const std::vector<qint16>& interleaved, int channels, int rate) {
    auto u32 = [](quint32 v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    auto u16 = [](quint16 v) {
        QByteArray b(2, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    QByteArray data;
    for (qint16 s : interleaved) data += u16(quint16(s));
    QByteArray body = "WAVE";
    // The derived fields follow from the format: two channels at 16000 Hz give 64000 bytes per
    // second and 4 bytes per frame.
    body += "fmt " + u32(16) + u16(1) + u16(quint16(channels)) + u32(quint32(rate)) +
            u32(quint32(rate * channels * 2)) + u16(quint16(channels * 2)) + u16(16);
    // The size says 3, but RIFF chunks are padded to an even length, so a reader must skip 4 bytes
    // to find "data".
    body += "LIST" + u32(3) + QByteArray("abc") + QByteArray(1, 0);
    body += "data" + u32(quint32(data.size())) + data;
    return "RIFF" + u32(quint32(body.size())) + body;
}

// The dictation recordings (an 18-byte format chunk and a "fact" chunk) read back unchanged.
TEST(WavFile, ReadsTheDictationRecordings) {
    const std::vector<float> samples = {0.0f, 0.5f, -1.0f, 1.5f, -0.25f};
    const QString path = test::freshFolder("wav") + "/f.wav";
    DictationAudio::saveWAV(samples, path);
    const auto format = WavFile::probe(path);
    ASSERT_TRUE(format.has_value()) << format.error().toStdString();
    EXPECT_EQ(format->sampleRate, 16000);
    EXPECT_EQ(format->channels, 1);
    EXPECT_TRUE(format->isFloat);
    EXPECT_EQ(WavFile::read(path).value(), samples);  // values above 1 survive unchanged
}

// Channels are added, not averaged: 16384 and 8192 become 0.5 + 0.25 = 0.75, where a mean would
// give 0.375.
TEST(WavFile, ReadsPcm16AndSumsChannels) {
    const QString path = test::freshFolder("wav") + "/s.wav";
    test::writeFile(path, pcm16({16384, 8192, -32768, 0}, 2, 16000));
    const auto samples = WavFile::read(path);
    ASSERT_TRUE(samples.has_value()) << samples.error().toStdString();
    ASSERT_EQ(samples->size(), 2u);
    EXPECT_FLOAT_EQ((*samples)[0], 0.75f);
    EXPECT_FLOAT_EQ((*samples)[1], -1.0f);
    EXPECT_EQ(WavFile::probe(path)->channels, 2);
}

TEST(WavFile, RejectsWhatItCannotRead) {
    const QString folder = test::freshFolder("bad");
    QByteArray eightBit = pcm16({1, 2}, 1, 8000);
    // Byte 34 follows from 12 bytes of RIFF header, 8 of chunk header and 14 of format fields.
    eightBit[34] = 8;  // bits per sample
    // The explicit length of 16 keeps the bytes after the first zero in the truncated header.
    const std::pair<const char*, QByteArray> rows[] = {
        {"not RIFF", QByteArray("OggS") + QByteArray(60, 'x')},
        {"truncated header", QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16)},
        {"8-bit PCM", eightBit},
    };
    for (const auto& [name, bytes] : rows) {
        const QString path = folder + "/" + name + ".wav";
        test::writeFile(path, bytes);
        EXPECT_FALSE(WavFile::probe(path).has_value()) << name;
        EXPECT_FALSE(WavFile::read(path).has_value()) << name;
    }
    EXPECT_FALSE(WavFile::read(folder + "/missing.wav").has_value());
}

}  // namespace
