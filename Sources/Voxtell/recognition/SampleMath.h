#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace voxtell {

// Sum of squares in double precision, with four independent running sums so the additions
// overlap instead of waiting on each other.
inline double sumOfSquares(const float* p, std::size_t n) {
    double a = 0, b = 0, c = 0, d = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        a += double(p[i]) * double(p[i]);
        b += double(p[i + 1]) * double(p[i + 1]);
        c += double(p[i + 2]) * double(p[i + 2]);
        d += double(p[i + 3]) * double(p[i + 3]);
    }
    for (; i < n; ++i) a += double(p[i]) * double(p[i]);
    return (a + b) + (c + d);
}

// Root mean square of the samples; 0 for none.
inline float rms(std::span<const float> samples) {
    return samples.empty() ? 0.0f
                           : float(std::sqrt(sumOfSquares(samples.data(), samples.size()) / double(samples.size())));
}

enum class ShortTail { kept, dropped };

// Root mean square of each consecutive window of `window` samples; a shorter last window is
// kept or dropped as `tail` says. None for a window of no samples.
std::vector<float> windowRMS(std::span<const float> samples, std::size_t window, ShortTail tail);

}  // namespace voxtell
