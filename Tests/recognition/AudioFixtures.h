#pragma once

// Audio made at test time for recognition tests and benchmarks: tone bursts over noise, and
// 16-bit mono 16 kHz WAV files of them.

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace voxtell::fixtures {

// A tone that changes pitch every second, over light noise, where `sound` says so; silence
// elsewhere. Always the same samples for the same arguments.
inline std::vector<float> toneBursts(double seconds, const std::function<bool(double)>& sound = {}) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> s(size_t(seconds * 16000));
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / 16000.0;
        if (!sound || sound(t)) s[i] = 0.3f * float(std::sin(2 * M_PI * (220 + 40 * std::floor(t)) * t)) + noise(rng);
    }
    return s;
}

inline QByteArray wavBytes(const std::vector<float>& samples) {
    QByteArray data;
    data.reserve(qsizetype(samples.size() * 2));
    for (float f : samples) {
        const qint16 v = qint16(std::clamp(f, -1.0f, 1.0f) * 32767);
        data.append(reinterpret_cast<const char*>(&v), 2);
    }
    QByteArray h("RIFF");
    auto u32 = [&](quint32 v) { h.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](quint16 v) { h.append(reinterpret_cast<const char*>(&v), 2); };
    u32(quint32(36 + data.size()));
    h += "WAVEfmt ";
    u32(16);     // format chunk size
    u16(1);      // integer PCM
    u16(1);      // one channel
    u32(16000);  // sample rate
    u32(32000);  // bytes per second
    u16(2);      // bytes per frame
    u16(16);     // bits per sample
    h += "data";
    u32(quint32(data.size()));
    return h + data;
}

}  // namespace voxtell::fixtures
