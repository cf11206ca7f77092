#include "recognition/VadChunker.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace voxtell {

std::vector<SampleRange> planVoiceChunks(std::span<const float> samples, SpeechGate& gate,
                                         const VadChunkerConfig& config) {
    std::vector<SampleRange> out;
    if (samples.empty()) return out;
    const std::vector<float> rms = gate.windowRMS(samples, config.windowSamples);
    const int n = int(rms.size());
    if (n == 0) return out;
    // Silence is judged against the recording's own level, so that a quiet recording is not
    // taken for silence as a whole: a tenth of its loud level (the 95th percentile of the
    // windows), at most the configured level and at least the floor.
    std::vector<float> sorted = rms;
    const size_t loud = std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.95));
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(loud), sorted.end());
    const float silence = std::clamp(0.1f * sorted[loud], config.silenceFloorRMS, config.silenceRMS);

    // Stretches of sound, in windows, with pauses shorter than the minimum bridged.
    struct Span {
        int begin, end;
    };
    std::vector<Span> regions;
    for (int i = 0; i < n;) {
        if (rms[size_t(i)] < silence) {
            ++i;
            continue;
        }
        int end = i + 1;
        int quiet = 0;
        for (int j = end; j < n; ++j) {
            if (rms[size_t(j)] < silence) {
                if (++quiet >= config.minPauseWindows) break;
            } else {
                quiet = 0;
                end = j + 1;
            }
        }
        regions.push_back({std::max(0, i - config.padWindows), std::min(n, end + config.padWindows)});
        i = end;
    }

    int emittedEnd = 0;
    const auto emit = [&](int begin, int end) {
        emittedEnd = end;
        const size_t b = size_t(begin) * size_t(config.windowSamples);
        const size_t e = std::min(samples.size(), size_t(end) * size_t(config.windowSamples));
        if (e > b) out.push_back({b, e});
    };

    std::optional<Span> current;
    const auto flush = [&] {
        if (!current) return;
        // Cut an overlong stretch at its quietest window near the limit, when that window is a
        // dip (a gap between words); sound without any dip (music, a steady noise) is cut at the
        // limit itself, as an extra cut would only add a decoding window.
        while (current->end - current->begin > config.maxChunkWindows) {
            const int from = current->begin + config.maxChunkWindows - config.searchCutWindows;
            const int to = current->begin + config.maxChunkWindows;
            int cut = to;
            float quietest = std::numeric_limits<float>::max();
            for (int w = from; w < to; ++w) {
                if (rms[size_t(w)] < quietest) {
                    quietest = rms[size_t(w)];
                    cut = w;
                }
            }
            std::vector<float> around(rms.begin() + from, rms.begin() + to);
            std::nth_element(around.begin(), around.begin() + std::ptrdiff_t(around.size() / 2), around.end());
            if (!(quietest <= config.dipRatio * around[around.size() / 2])) cut = to;
            if (cut <= current->begin) cut = to;
            emit(current->begin, cut);
            current->begin = cut;
        }
        emit(current->begin, current->end);
        current.reset();
    };

    for (const Span& r : regions) {
        if (current && std::max(current->end, r.end) - current->begin <= config.maxChunkWindows) {
            current->end = std::max(current->end, r.end);
            continue;
        }
        flush();
        current = Span{std::max(r.begin, emittedEnd), r.end};
    }
    flush();
    return out;
}

}  // namespace voxtell
