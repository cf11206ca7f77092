#include "core/SoundCues.h"

#include <QTimer>
#include <QtEndian>

#include <algorithm>

namespace voxtell {

double SoundClip::duration_s() const {
    if (sampleRate <= 0 || channels <= 0) return 0;
    return double(pcm16.size()) / (2.0 * channels * sampleRate);
}

std::optional<SoundClip> SoundClip::fromWav(const QByteArray& bytes) {
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return std::nullopt;
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    SoundClip clip;
    bool haveFormat = false;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = u32(at + 4);
        const qsizetype body = at + 8;
        if (size > quint32(bytes.size() - body)) return std::nullopt;
        if (id == "fmt ") {
            if (size < 16 || u16(body) != 1 || u16(body + 14) != 16) return std::nullopt;
            clip.channels = u16(body + 2);
            clip.sampleRate = int(u32(body + 4));
            haveFormat = clip.channels > 0 && clip.sampleRate > 0;
        } else if (id == "data") {
            if (!haveFormat) return std::nullopt;
            clip.pcm16 = bytes.mid(body, size - size % (2 * clip.channels));
            return clip;
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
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
    const int keep_ms = int(clip->duration_s() * 1000.0) + 300;
    QTimer::singleShot(keep_ms, this, [this, id] {
        const qsizetype i = ids_.indexOf(id);
        if (i < 0) return;
        ids_.removeAt(i);
        playing_.removeAt(i);
    });
}

}  // namespace voxtell
