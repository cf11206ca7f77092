#include "recognition/RecognitionSeams.h"

#include <QFile>
#include <QPromise>
#include <QtEndian>

#include <cmath>
#include <cstring>

namespace voxtell {

// The one place where recognition meets its neighbours. The audio subsystem's media loader,
// hallucination filter and speech gates, and the Russian model, replace the stand-ins here.
RecognitionSeams RecognitionSeams::standard() {
    return RecognitionSeams{
        .audioFiles = std::make_shared<WavAudioFiles>(),
        .phantomFilter = std::make_shared<PassThroughPhantomFilter>(),
        .speechGate = std::make_shared<PlainSpeechGate>(),
        .russianModel = std::make_shared<AbsentRussianModel>(),
    };
}

namespace {

template <typename T>
QFuture<T> ready(T value) {
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

struct WavFormat {
    int format = 0;  // 1 integer PCM, 3 IEEE float
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    qint64 dataOffset = -1;
    qint64 dataBytes = 0;
};

// Reads the chunk list of a RIFF/WAVE file; the data chunk may be cut short by a recording
// that was not finished, so its size is clamped to what the file holds.
std::optional<WavFormat> readWavHeader(QFile& file) {
    const QByteArray head = file.read(12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") return std::nullopt;
    WavFormat f;
    bool haveFormat = false;
    while (true) {
        char chunk[8];
        if (file.read(chunk, 8) != 8) break;
        const quint32 size = qFromLittleEndian<quint32>(chunk + 4);
        const QByteArray id(chunk, 4);
        if (id == "fmt ") {
            const QByteArray body = file.read(size);
            if (body.size() < 16) return std::nullopt;
            f.format = qFromLittleEndian<quint16>(body.constData());
            f.channels = qFromLittleEndian<quint16>(body.constData() + 2);
            f.sampleRate = int(qFromLittleEndian<quint32>(body.constData() + 4));
            f.bitsPerSample = qFromLittleEndian<quint16>(body.constData() + 14);
            if (f.format == 0xFFFE && body.size() >= 26) f.format = qFromLittleEndian<quint16>(body.constData() + 24);
            haveFormat = true;
            if (size % 2) file.read(1);
        } else if (id == "data") {
            f.dataOffset = file.pos();
            f.dataBytes = std::min<qint64>(size, file.size() - f.dataOffset);
            break;
        } else {
            if (!file.seek(file.pos() + size + (size % 2))) break;
        }
    }
    if (!haveFormat || f.dataOffset < 0 || f.channels <= 0 || f.sampleRate <= 0) return std::nullopt;
    const bool supported = (f.format == 1 && f.bitsPerSample == 16) || (f.format == 3 && f.bitsPerSample == 32);
    if (!supported) return std::nullopt;
    return f;
}

RecognitionError audioError(const QString& message) {
    return RecognitionError{RecognitionError::Kind::audio, message};
}

}  // namespace

QFuture<Outcome<QString>> WavAudioFiles::playablePath(const QString& path) {
    return ready(Outcome<QString>(path));
}

Outcome<std::vector<float>> WavAudioFiles::loadSamples(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::unexpected(audioError(file.errorString()));
    const auto format = readWavHeader(file);
    if (!format) return std::unexpected(audioError(QStringLiteral("unsupported audio file")));
    file.seek(format->dataOffset);
    const QByteArray data = file.read(format->dataBytes);
    const int bytes = format->bitsPerSample / 8;
    const qsizetype frames = data.size() / (bytes * format->channels);
    std::vector<float> summed(size_t(frames), 0.0f);
    const char* p = data.constData();
    for (qsizetype i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < format->channels; ++c, p += bytes) {
            if (format->format == 1) {
                sum += float(qFromLittleEndian<qint16>(p)) / 32768.0f;
            } else {
                float v;
                std::memcpy(&v, p, 4);
                sum += qFromLittleEndian(v);
            }
        }
        summed[size_t(i)] = sum;
    }
    if (format->sampleRate == kSampleRate) return summed;
    // Linear interpolation to 16 kHz.
    const double step = double(format->sampleRate) / kSampleRate;
    const size_t outCount = size_t(double(frames) / step);
    std::vector<float> out(outCount);
    for (size_t i = 0; i < outCount; ++i) {
        const double x = double(i) * step;
        const size_t i0 = size_t(x);
        const size_t i1 = std::min(i0 + 1, summed.size() - 1);
        const float t = float(x - double(i0));
        out[i] = summed[i0] * (1 - t) + summed[i1] * t;
    }
    return out;
}

std::optional<double> WavAudioFiles::duration(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto format = readWavHeader(file);
    if (!format) return std::nullopt;
    const qint64 frames = format->dataBytes / (qint64(format->bitsPerSample / 8) * format->channels);
    return double(frames) / format->sampleRate;
}

QString PassThroughPhantomFilter::text(const std::vector<WhisperResult>& results) {
    QStringList parts;
    for (const WhisperResult& r : results) parts << r.text;
    return clean(parts.join(QLatin1Char(' ')));
}

QString PassThroughPhantomFilter::clean(const QString& text) {
    return text.simplified();
}

std::vector<float> PlainSpeechGate::windowRMS(std::span<const float> samples, int windowSamples) {
    std::vector<float> out;
    if (windowSamples <= 0) return out;
    for (size_t at = 0; at < samples.size(); at += size_t(windowSamples)) {
        const size_t n = std::min(samples.size() - at, size_t(windowSamples));
        double sum = 0;
        for (size_t i = 0; i < n; ++i) sum += double(samples[at + i]) * samples[at + i];
        out.push_back(float(std::sqrt(sum / double(n))));
    }
    return out;
}

// GCC 16 reports the moved-from word list inside std::expected as maybe uninitialised here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
QFuture<Outcome<RussianModel::Result>> AbsentRussianModel::transcribe(std::vector<float>) {
    return QtFuture::makeReadyValueFuture<Outcome<Result>>(std::unexpected(RecognitionError::notReady()));
}
#pragma GCC diagnostic pop

std::vector<TimedSegment> AbsentRussianModel::segments(const std::vector<TimedWord>&) const {
    return {};
}

}  // namespace voxtell
