/*
 * Turns WAV bytes into PCM clips and plays them by name through an output. Each play keeps a
 * shared reference to its clip until a timer drops it 300 ms past the computed end.
 */
#include "core/SoundCues.h"

#include "core/WavFile.h"

#include <QBuffer>
#include <QTimer>

#include <algorithm>

namespace voxtell {

double SoundClip::duration_s() const {
    if (sampleRate <= 0 || channels <= 0) return 0;
    // Two bytes a sample: 96000 bytes of stereo at 48000 Hz last 96000 / (2 * 2 * 48000) = 0.5 s.
    return double(pcm16.size()) / (2.0 * channels * sampleRate);
}

std::optional<SoundClip> SoundClip::fromWav(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const auto wav = WavFile::layout(buffer);
    // A cue plays whole or not at all.
    if (!wav || wav->format.isFloat || wav->cutShort) return std::nullopt;
    SoundClip clip;
    clip.sampleRate = wav->format.sampleRate;
    clip.channels = wav->format.channels;
    clip.pcm16 = bytes.mid(wav->dataOffset, wav->dataSize);
    return clip;
}

Sounds::Sounds(SoundOutput& output, Library library, QObject* parent)
    : QObject(parent), output_(output), library_(std::move(library)) {}

void Sounds::playCue(const QString& name, double volume) {
    std::shared_ptr<const SoundClip> clip = library_ ? library_(name) : nullptr;
    if (!clip) return;
    const quint64 id = ++next_;
    playing_.append(clip);
    ids_.append(id);
    output_.start(clip, std::clamp(volume, 0.0, 1.0));
    Q_EMIT cueStarted(clip->duration_s());
    const int keep_ms = int(clip->duration_s() * 1000.0) + 300;
    // Found by id, because removals shift the indexes and one clip may be listed twice when its
    // plays overlap.
    QTimer::singleShot(keep_ms, this, [this, id] {
        const qsizetype i = ids_.indexOf(id);
        if (i < 0) return;
        ids_.removeAt(i);
        playing_.removeAt(i);
    });
}

}  // namespace voxtell
