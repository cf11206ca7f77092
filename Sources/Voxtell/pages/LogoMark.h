#pragma once

#include <QList>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace voxtell {
struct ThemePalette;
}

namespace voxtell::pages {

// The drawn logo for a side length S: a rounded square (corner radius 0.28 S) with the
// accent gradient, and five capsules 0.07 S wide, 0.07 S apart, centred, of heights
// 0.62 S × 0.35, 0.7, 1.0, 0.6, 0.3.
struct LogoGeometry {
    QRectF square;
    double cornerRadius = 0;
    QList<QRectF> bars;
};
LogoGeometry logoGeometry(double size);

void paintLogo(QPainter& p, QPointF origin, double size, const ThemePalette& palette);

class LogoMark : public QWidget {
public:
    explicit LogoMark(double size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double size_;
};

}  // namespace voxtell::pages
