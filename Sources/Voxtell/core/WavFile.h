#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>
#include <span>
#include <vector>

class QIODevice;

// The one reader and writer of WAV files: the sound cues, recordings, files to transcribe and
// the cloud upload all go through it.
namespace voxtell::WavFile {

// What a WAV file's header says about its samples.
struct Format {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    qint64 frames = 0;  // samples per channel the file holds

    double durationSeconds() const { return sampleRate > 0 ? double(frames) / sampleRate : 0.0; }
};

// Where a WAV file keeps its samples.
struct Layout {
    Format format;
    qint64 dataOffset = 0;  // from the start of the file
    qint64 dataSize = 0;    // bytes of the whole frames present
    bool cutShort = false;  // the data chunk claims more bytes than the file holds
};

// Walks a RIFF/WAVE file from the start of `device` to its format and data chunks. Accepts
// 16-bit PCM and 32-bit float (plain or in the extensible format chunk), any channel count;
// an error text for anything else: another container, another sample encoding, no data.
std::expected<Layout, QString> layout(QIODevice& device);

// The format of such a file, or an error text (a missing or unreadable file among them).
std::expected<Format, QString> probe(const QString& path);

// The samples of such a file at its own rate, all channels summed into one.
std::expected<std::vector<float>, QString> read(const QString& path);

enum class Encoding {
    pcm16,    // 16-bit integer PCM: samples clipped to ±1 and scaled by 32767 toward zero, NaN at full scale
    float32,  // 32-bit IEEE float: samples stored as they are
};

// The samples as a one-channel WAV file at `sampleRate`. 16-bit PCM gets the 44-byte canonical
// header; float gets the 18-byte format chunk and the "fact" chunk that formats other than PCM
// carry (58 bytes). None when the data would not fit the 32-bit sizes of the format.
std::optional<QByteArray> encode(std::span<const float> samples, int sampleRate, Encoding encoding);

}  // namespace voxtell::WavFile
