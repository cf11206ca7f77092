/*
 * Measures how loud a signal is over time, one root mean square per window.
 */
#include "recognition/SampleMath.h"

namespace voxtell {

std::vector<float> windowRMS(std::span<const float> samples, std::size_t window, ShortTail tail) {
    std::vector<float> out;
    if (window == 0) return out;
    const std::size_t whole = samples.size() / window;
    const bool withTail = tail == ShortTail::kept && samples.size() % window != 0;
    // 10 samples with a window of 4 give two values, or three with the tail kept.
    out.reserve(whole + (withTail ? 1 : 0));
    for (std::size_t w = 0; w < whole; ++w) out.push_back(rms(samples.subspan(w * window, window)));
    if (withTail) out.push_back(rms(samples.subspan(whole * window)));
    return out;
}

}  // namespace voxtell
