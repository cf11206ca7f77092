#pragma once

// How far a picture stands out from the background it is drawn on: the contrast ratio of the
// colours' relative luminances (WCAG 2), 1 for one colour, 21 for black on white.
#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>

namespace voxtell::test {

inline double relativeLuminance(QRgb c) {
    const auto linear = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
}

inline double contrastRatio(QRgb a, QRgb b) {
    const double x = relativeLuminance(a), y = relativeLuminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A light and a dark desktop panel, the backgrounds the tray icon is checked and pictured on.
inline const QColor kLightPanel(239, 240, 241);
inline const QColor kDarkPanel(35, 38, 41);

// The pixels of an opaque picture that stand out from `background` by `ratio` or more.
inline int pixelsStandingOut(const QImage& image, const QColor& background, double ratio) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (contrastRatio(image.pixel(x, y), background.rgb()) >= ratio) ++count;
    return count;
}

}  // namespace voxtell::test
