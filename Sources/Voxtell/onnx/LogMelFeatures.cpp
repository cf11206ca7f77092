#include "onnx/LogMelFeatures.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <mutex>

namespace voxtell::onnx {

namespace {

using namespace gigaam;

// FFTW's planner is not thread-safe; executing a plan on new buffers is.
std::mutex& plannerLock() {
    static std::mutex lock;
    return lock;
}

// One frame's buffers, aligned by fftwf_malloc as the plan's were.
struct FrameBuffers {
    float* samples = static_cast<float*>(fftwf_malloc(sizeof(float) * kFrameLength));
    fftwf_complex* spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kBins));
    FrameBuffers() = default;
    FrameBuffers(const FrameBuffers&) = delete;
    FrameBuffers& operator=(const FrameBuffers&) = delete;
    ~FrameBuffers() {
        fftwf_free(samples);
        fftwf_free(spectrum);
    }
};

// Not infinite and a number: the exponent's bits are not all set. (Branch-free, unlike
// std::isfinite, so the frame loop stays vectorised.)
inline bool finite(float x) { return (std::bit_cast<std::uint32_t>(x) & 0x7f800000u) != 0x7f800000u; }

constexpr float kFloor = 1e-9f;
constexpr float kCeiling = 1e9f;

}  // namespace

LogMelFeatures::LogMelFeatures(std::span<const float> window, std::span<const float> melFB)
    : window_(window.begin(), window.end()), melFB_(melFB.begin(), melFB.end()), bands_(kBins, {0, 0}) {
    for (int k = 0; k < kBins; ++k) {
        const float* row = melFB_.data() + k * kBands;
        int first = 0, last = kBands;
        while (first < last && row[first] == 0.0f) ++first;
        while (last > first && row[last - 1] == 0.0f) --last;
        bands_[k] = {first, last};
    }
    FrameBuffers planning;
    std::lock_guard hold(plannerLock());
    plan_ = fftwf_plan_dft_r2c_1d(kFrameLength, planning.samples, planning.spectrum, FFTW_ESTIMATE);
}

LogMelFeatures::~LogMelFeatures() {
    std::lock_guard hold(plannerLock());
    fftwf_destroy_plan(plan_);
}

void LogMelFeatures::compute(std::span<const float> piece, std::span<float> out) const {
    const std::size_t available = std::min<std::size_t>(piece.size(), kBufferSamples);
    // A frame of the zero fill transforms to zeros, so its value is the floor's logarithm.
    const float silent = std::log(kFloor);
    FrameBuffers frame;
    float mel[kBands];
    for (int t = 0; t < kFrames; ++t) {
        const std::size_t from = std::size_t(t) * kHop;
        if (from >= available) {
            for (int m = 0; m < kBands; ++m) out[std::size_t(m) * kFrames + t] = silent;
            continue;
        }
        if (from + kFrameLength <= available) {
            const float* source = piece.data() + from;
            for (int n = 0; n < kFrameLength; ++n) {
                const float sample = finite(source[n]) ? source[n] : 0.0f;
                frame.samples[n] = sample * window_[n];
            }
        } else {
            for (int n = 0; n < kFrameLength; ++n) {
                const std::size_t i = from + std::size_t(n);
                const float sample = i < available && finite(piece[i]) ? piece[i] : 0.0f;
                frame.samples[n] = sample * window_[n];
            }
        }
        fftwf_execute_dft_r2c(plan_, frame.samples, frame.spectrum);
        std::fill(std::begin(mel), std::end(mel), 0.0f);
        for (int k = 0; k < kBins; ++k) {
            const auto [first, last] = bands_[k];
            if (first == last) continue;
            const float re = frame.spectrum[k][0], im = frame.spectrum[k][1];
            const float power = re * re + im * im;
            const float* weights = melFB_.data() + k * kBands;
            for (int m = first; m < last; ++m) mel[m] += power * weights[m];
        }
        for (int m = 0; m < kBands; ++m) {
            float v = mel[m] > kFloor ? mel[m] : kFloor;  // a value that is not a number goes to the floor too
            v = v < kCeiling ? v : kCeiling;
            out[std::size_t(m) * kFrames + t] = std::log(v);
        }
    }
}

}  // namespace voxtell::onnx
