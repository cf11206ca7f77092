// The log-mel features against a plain double-precision transform at the real sizes.
#include "onnx/LogMelFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

using namespace voxtell;
using namespace voxtell::gigaam;

namespace {

std::vector<float> hann() {
    std::vector<float> w(kFrameLength);
    for (int n = 0; n < kFrameLength; ++n) w[n] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kFrameLength));
    return w;
}

// Triangles 2.4 bins wide, as the real bank's rows are mostly zero.
std::vector<float> triangles() {
    std::vector<float> bank(kBins * kBands, 0.0f);
    for (int m = 0; m < kBands; ++m)
        for (int k = 0; k < kBins; ++k)
            bank[k * kBands + m] = float(std::max(0.0, 1.0 - std::abs(k - (2.0 + m * 2.4)) / 2.4));
    return bank;
}

// Every weight non-zero, so no band is skipped.
std::vector<float> dense() {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.01f, 1.0f);
    std::vector<float> bank(kBins * kBands);
    for (float& v : bank) v = u(rng);
    return bank;
}

// The power spectra of every frame as the naive product: frames × cosine and sine tables.
std::vector<double> referencePower(std::span<const float> piece, std::span<const float> window) {
    std::vector<double> cosT(kBins * kFrameLength), sinT(kBins * kFrameLength);
    for (int k = 0; k < kBins; ++k)
        for (int n = 0; n < kFrameLength; ++n) {
            const double a = double(k * n) * 6.283185307179586 / kFrameLength;
            cosT[k * kFrameLength + n] = std::cos(a);
            sinT[k * kFrameLength + n] = std::sin(a);
        }
    std::vector<double> power(std::size_t(kFrames) * kBins);
    std::vector<double> frame(kFrameLength);
    for (int t = 0; t < kFrames; ++t) {
        for (int n = 0; n < kFrameLength; ++n) {
            const std::size_t i = std::size_t(t) * kHop + std::size_t(n);
            frame[n] = (i < piece.size() && i < std::size_t(kBufferSamples) ? double(piece[i]) : 0.0) * window[n];
        }
        for (int k = 0; k < kBins; ++k) {
            double re = 0, im = 0;
            for (int n = 0; n < kFrameLength; ++n) {
                re += frame[n] * cosT[k * kFrameLength + n];
                im += frame[n] * sinT[k * kFrameLength + n];
            }
            power[std::size_t(t) * kBins + k] = re * re + im * im;
        }
    }
    return power;
}

// Then mel, clamp and logarithm, band-major.
std::vector<double> referenceFeatures(const std::vector<double>& power, std::span<const float> bank) {
    std::vector<double> out(kFeatureCount);
    for (int t = 0; t < kFrames; ++t)
        for (int m = 0; m < kBands; ++m) {
            double v = 0;
            for (int k = 0; k < kBins; ++k) v += power[std::size_t(t) * kBins + k] * bank[k * kBands + m];
            out[std::size_t(m) * kFrames + t] = std::log(std::clamp(v, 1e-9, 1e9));
        }
    return out;
}

std::vector<float> speechLike(std::size_t n) {
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = 0.4f * float(std::sin(double(i) * 0.11) * std::sin(double(i) * 0.0007)) + noise(rng);
    return s;
}

TEST(LogMelFeatures, MatchTheNaiveTransformOnA24SecondPiece) {
    const std::vector<float> piece = speechLike(384000);  // 2399 valid frames, the rest zero fill
    const std::vector<double> power = referencePower(piece, hann());
    for (const auto& [name, bank] : {std::pair{"triangular", triangles()}, std::pair{"dense", dense()}}) {
        const onnx::LogMelFeatures features(hann(), bank);
        std::vector<float> ours(kFeatureCount, std::numeric_limits<float>::quiet_NaN());
        features.compute(piece, ours);
        const std::vector<double> expected = referenceFeatures(power, bank);
        double worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(double(ours[i]) - expected[i]));
        EXPECT_LT(worst, 2e-3) << name;
        // The zero fill after the piece is at the floor: ln(1e-9).
        EXPECT_NEAR(ours[std::size_t(5) * kFrames + 2498], std::log(1e-9f), 1e-4) << name;
        EXPECT_GT(ours[std::size_t(5) * kFrames + 2397], -10.0f) << name;  // the last valid frame
    }
}

TEST(LogMelFeatures, BadSamplesLongPiecesAndLoudness) {
    const onnx::LogMelFeatures features(hann(), triangles());
    std::vector<float> a(kFeatureCount), b(kFeatureCount);

    // Samples that are not finite count as silence.
    std::vector<float> bad(16000, std::numeric_limits<float>::quiet_NaN());
    bad[100] = std::numeric_limits<float>::infinity();
    features.compute(bad, a);
    features.compute(std::vector<float>(16000, 0.0f), b);
    EXPECT_EQ(a, b);
    EXPECT_NEAR(a[0], std::log(1e-9f), 1e-5);

    // Only the first 25 s are seen.
    std::vector<float> long_ = speechLike(450000);
    features.compute(long_, a);
    features.compute(std::span<const float>(long_).first(kBufferSamples), b);
    EXPECT_EQ(a, b);

    // A full-scale square wave stays below the ceiling's logarithm; nothing is out of range.
    std::vector<float> square(32000);
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 8) % 2 ? 1.0f : -1.0f;
    features.compute(square, a);
    for (float v : a) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(v, std::log(1e9f) + 1e-4f);
        ASSERT_GE(v, std::log(1e-9f) - 1e-4f);
    }
}

}  // namespace
