#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <vector>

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

// The format of a WAV file that `read` can load (16-bit PCM or 32-bit float, any channel
// count), or an error text for anything else: a missing or unreadable file, another container,
// another sample encoding.
std::expected<Format, QString> probe(const QString& path);

// The samples of such a file at its own rate, all channels summed into one.
std::expected<std::vector<float>, QString> read(const QString& path);

}  // namespace voxtell::WavFile
