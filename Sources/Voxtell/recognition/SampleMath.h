#pragma once

#include <cstddef>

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

}  // namespace voxtell
