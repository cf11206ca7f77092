/*
 * Shared drawing helpers: theme colours and shapes, fonts, wrapped and shortened text, and a soft
 * shadow. Measuring, shortening and drawing text all go through one line layout, so for the same
 * font and width a measured height matches what is drawn. Shortening tries different cuts against
 * that layout until the text fits its number of lines. The helpers keep no state of their own, but
 * the choice of Han fonts applies to the whole application.
 */
#include "Paint.h"

#include "Appearance.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <functional>

namespace voxtell::ui {

bool darkScheme() {
    switch (appliedAppearance()) {
    case AppearanceMode::dark: return true;
    case AppearanceMode::light: return false;
    case AppearanceMode::system: break;
    }
    // Reached only when the appearance follows the system; a scheme the platform reports as
    // unknown counts as light.
    return QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark;
}

QColor toQColor(const Rgba& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

QPainterPath capsule(const QRectF& r) {
    QPainterPath path;
    // Half the shorter side makes the ends full half circles: 120 by 30 gives a radius of 15, and
    // a square becomes a circle.
    const double radius = std::min(r.width(), r.height()) / 2;
    path.addRoundedRect(r, radius, radius);
    return path;
}

QLinearGradient accentGradient(const ThemePalette& p, const QRectF& r) {
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, color(p.accent));
    g.setColorAt(1, color(p.accent2));
    return g;
}

QFont systemFont(double pointSize, QFont::Weight weight, bool monospaced) {
    QFont f = monospaced ? QFont(QStringLiteral("DejaVu Sans Mono")) : QFont();
    // The hint lets Qt pick another fixed-width font where DejaVu Sans Mono is not installed.
    if (monospaced) f.setStyleHint(QFont::Monospace);
    f.setPointSizeF(pointSize);
    f.setWeight(weight);
    return f;
}

// Japanese and Chinese share Han code points but draw many of them differently, so the fallback
// face has to follow the language.
void useHanFormsOf(AppLanguage resolved) {
    // The faces of the pan-CJK fonts (Noto Sans CJK, Debian's fonts-noto-cjk) that hold each
    // language's forms; a face the system lacks is left out.
    QStringList faces;
    if (resolved == AppLanguage::ja) faces << QStringLiteral("Noto Sans CJK JP");
    if (resolved == AppLanguage::zhHans) faces << QStringLiteral("Noto Sans CJK SC");
    faces.removeIf([](const QString& face) { return !QFontDatabase::hasFamily(face); });
    // This replaces the list set before; for other languages it is empty, which drops the face of
    // an earlier language.
    QFontDatabase::setApplicationFallbackFontFamilies(QChar::Script_Han, faces);
}

namespace {

// Lines break between words; a word alone wider than the line breaks where it must.
QTextOption wrapping() {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Lays the text out in lines of `width`, calling `line` for each; gives the height.
double layOut(QTextLayout& layout, double width, const std::function<void(const QTextLine&)>& line = {}) {
    layout.setTextOption(wrapping());
    layout.beginLayout();
    double y = 0;
    for (;;) {
        QTextLine l = layout.createLine();
        if (!l.isValid()) break;
        // Setting the width is what fills the line with text, so the height is read after it, and
        // the next createLine goes on where this line ended.
        l.setLineWidth(width);
        l.setPosition(QPointF(0, y));
        y += l.height();
        if (line) line(l);
    }
    layout.endLayout();
    return y;
}

int lineCount(const QString& text, const QFont& font, double width, double* height = nullptr) {
    QTextLayout layout(text, font);
    int lines = 0;
    const double h = layOut(layout, width, [&lines](const QTextLine&) { ++lines; });
    if (height) *height = h;
    return lines;
}

}  // namespace

QString headTruncated(const QString& text, const QFont& font, double width, int maxLines) {
    if (lineCount(text, font, width) <= maxLines) return text;
    // The smallest cut that fits: fitting only gets easier as more is cut away.
    qsizetype lo = 1, hi = text.size();
    // Binary search over the cut. With 10 units the first try cuts 5: if that fits, the answer is
    // in 1 to 5, otherwise in 6 to 10. If nothing fits, the cut ends at the full length and only
    // the ellipsis is left.
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (lineCount(QStringLiteral("…") + text.mid(mid), font, width) <= maxLines)
            hi = mid;
        else
            lo = mid + 1;
    }
    // Cut between characters as the user sees them, never inside an emoji or a cluster.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(lo);
    if (!graphemes.isAtBoundary()) {
        // Moves forward, so the cut removes a little more and the text does not outgrow what was
        // measured.
        const qsizetype next = graphemes.toNextBoundary();
        lo = next < 0 ? text.size() : next;
    }
    return QStringLiteral("…") + text.mid(lo).trimmed();
}

QString tailTruncated(const QString& text, const QFont& font, double width, int maxLines) {
    if (lineCount(text, font, width) <= maxLines) return text;
    // The longest start that fits: fitting only gets harder as more is kept.
    qsizetype lo = 0, hi = text.size() - 1;
    while (lo < hi) {
        // Rounds up because lo takes the value of mid: with lo 3 and hi 4, rounding down would
        // give 3 again and the loop would never end.
        const qsizetype mid = (lo + hi + 1) / 2;
        if (lineCount(text.left(mid).trimmed() + QStringLiteral("…"), font, width) <= maxLines)
            lo = mid;
        else
            hi = mid - 1;
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(lo);
    if (!graphemes.isAtBoundary()) {
        // Moves back, the opposite of headTruncated, since here the kept part is the start and
        // must not grow.
        const qsizetype previous = graphemes.toPreviousBoundary();
        lo = previous < 0 ? 0 : previous;
    }
    return text.left(lo).trimmed() + QStringLiteral("…");
}

QStringList wrappedLines(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    QStringList lines;
    layOut(layout, width, [&](const QTextLine& line) { lines << text.mid(line.textStart(), line.textLength()); });
    return lines;
}

void drawWrapped(QPainter& p, const QRectF& r, const QString& text, const QFont& font, Qt::Alignment vertical) {
    QTextLayout layout(text, font);
    const double height = layOut(layout, r.width());
    double top = r.top();
    // Text 30 high in a box of 40 starts 5 below the top. Text taller than the box is not clipped:
    // 50 in 40 starts 5 above it and runs over at both ends.
    if (vertical & Qt::AlignVCenter) top += (r.height() - height) / 2;
    p.save();
    p.setFont(font);
    layout.draw(&p, QPointF(r.left(), top));
    p.restore();
}

double textHeight(const QString& text, const QFont& font, double width) {
    double h = 0;
    lineCount(text, font, width, &h);
    return h;
}

void drawShadow(QPainter& p, const QRectF& shape, double radius, const QColor& color, double blur, QPointF offset) {
    p.save();
    p.setPen(Qt::NoPen);
    const int steps = 6;
    // Imitates a blur with six stacked shapes, largest first, each with a sixth of the alpha. They
    // overlap most in the middle, so the shadow thins out towards its edge. With a blur of 12 they
    // grow by 12, 10 and so on down to 2, half on each side, so the shadow reaches 6 beyond the
    // shape.
    for (int i = steps; i >= 1; --i) {
        const double grow = blur * i / steps;
        QColor c = color;
        c.setAlphaF(color.alphaF() / steps);
        p.setBrush(c);
        const QRectF r = shape.translated(offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2);
        // The radius grows by as much as each side does, which keeps the corners of all the layers
        // concentric.
        p.drawRoundedRect(r, radius + grow / 2, radius + grow / 2);
    }
    p.restore();
}

}  // namespace voxtell::ui
