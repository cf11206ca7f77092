/*
 * Draws the logo as vector shapes that scale with one side length. logoGeometry works out the
 * rectangles, paintLogo fills them with the theme's colours at a given origin, and LogoMark is a
 * fixed-size widget that paints itself through the same function.
 */
#include "LogoMark.h"

#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QPainter>

#include <array>
#include <cmath>

namespace voxtell::pages {

LogoGeometry logoGeometry(double size) {
    LogoGeometry g;
    g.square = QRectF(0, 0, size, size);
    g.cornerRadius = 0.28 * size;
    constexpr std::array<double, 5> kHeights{0.35, 0.7, 1.0, 0.6, 0.3};
    const double width = 0.07 * size;
    const double gap = 0.07 * size;
    // Five bars and four gaps: for size 100 that is 5 × 7 + 4 × 7 = 63, so the first bar starts at
    // 18.5 and the last ends at 81.5.
    const double total = kHeights.size() * width + (kHeights.size() - 1) * gap;
    double x = (size - total) / 2;
    for (const double h : kHeights) {
        const double height = 0.62 * size * h;
        g.bars << QRectF(x, (size - height) / 2, width, height);
        x += width + gap;
    }
    return g;
}

void paintLogo(QPainter& p, QPointF origin, double size, const ThemePalette& palette) {
    const LogoGeometry g = logoGeometry(size);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(origin);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::accentGradient(palette, g.square));
    p.drawRoundedRect(g.square, g.cornerRadius, g.cornerRadius);
    p.setBrush(ui::color(palette.onAccent));
    for (const QRectF& bar : g.bars) p.drawRoundedRect(bar, bar.width() / 2, bar.width() / 2);
    p.restore();
}

LogoMark::LogoMark(double size, QWidget* parent) : QWidget(parent), size_(size) { setFixedSize(sizeHint()); }

QSize LogoMark::sizeHint() const {
    // Rounded up so that a fractional size is not clipped: 22.5 gives 23.
    const int side = int(std::ceil(size_));
    return {side, side};
}

void LogoMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintLogo(p, {0, 0}, size_, ui::themeOf(this));
}

}  // namespace voxtell::pages
