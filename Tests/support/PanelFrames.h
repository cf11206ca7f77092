#pragma once

#include <QImage>
#include <QPoint>

#include <optional>
#include <vector>

namespace voxtell::test {

// What a frame of the recorder panel must never hold, read from the screen of an X server
// without a compositing manager.

// The top left corner of a `side` × `side` square of black pixels, if the frame holds one: a
// window's transparent pixels, which show black there. Text is thinner.
inline std::optional<QPoint> blackBox(const QImage& frame, int side = 12) {
    const int w = frame.width(), h = frame.height();
    // Black pixels above and to the left of each pixel, itself included.
    std::vector<int> sums((w + 1) * (h + 1), 0);
    const auto at = [&](int x, int y) -> int& { return sums[y * (w + 1) + x]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = frame.pixel(x, y);
            const int black = qRed(c) < 16 && qGreen(c) < 16 && qBlue(c) < 16;
            at(x + 1, y + 1) = black + at(x + 1, y) + at(x, y + 1) - at(x, y);
        }
    for (int y = side; y <= h; ++y)
        for (int x = side; x <= w; ++x)
            if (at(x, y) - at(x, y - side) - at(x - side, y) + at(x - side, y - side) == side * side)
                return QPoint(x - side, y - side);
    return std::nullopt;
}

// The recording look's red dot (the glass pill's and the classic one's).
inline bool recordingDot(const QImage& frame) {
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb c = frame.pixel(x, y);
            if (qRed(c) > 220 && qGreen(c) < 100 && qBlue(c) < 90) return true;
        }
    return false;
}

}  // namespace voxtell::test
