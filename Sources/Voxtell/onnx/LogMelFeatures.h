#pragma once

// The Russian model's log-mel features on FFTW (recognition/GigaAMEngine.h), inside the onnx
// module. Tests and benches compile this file on its own.

#include "recognition/GigaAMEngine.h"

#include <fftw3.h>

#include <span>
#include <utility>
#include <vector>

namespace voxtell::onnx {

// Per frame: the window applied to 320 samples, a real 320-point transform, the power of its 161
// bins, the mel product and the natural logarithm of the clamped value. The filter bank's rows
// are mostly zero, so each bin adds only to the bands between its first and last non-zero
// weight (the same sums as the full product, zeros left out).
class LogMelFeatures final : public GigaAMFeatures {
public:
    LogMelFeatures(std::span<const float> window, std::span<const float> melFB);
    ~LogMelFeatures() override;
    LogMelFeatures(const LogMelFeatures&) = delete;
    LogMelFeatures& operator=(const LogMelFeatures&) = delete;

    void compute(std::span<const float> piece, std::span<float> out) const override;

private:
    std::vector<float> window_;
    std::vector<float> melFB_;
    std::vector<std::pair<int, int>> bands_;  // per bin: the bands [first, last) it weighs
    fftwf_plan plan_ = nullptr;
};

}  // namespace voxtell::onnx
