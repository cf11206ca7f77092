#pragma once

// Audio made at test time for recognition tests and benchmarks: tone bursts over noise, and
// 16-bit mono 16 kHz WAV files of them.

#include "core/WavFile.h"

#include <QByteArray>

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
    return WavFile::encode(samples, 16000, WavFile::Encoding::pcm16).value();
}

}  // namespace voxtell::fixtures
