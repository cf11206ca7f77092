/*
 * Draws a dictation overlay: a pill in one of several styles, notices, a bubble of live text and a
 * smaller bubble with its own level indicator. Free functions measure and paint the shapes, and a
 * size function and its painter have to use the same fonts, paddings and inputs. State changes
 * reach a view's follow, which sets tween targets; frame then samples the tweens into rectangles
 * and inputs for one moment, and paintEvent draws them and decides whether the frame timer goes
 * on. The same geometry yields the region to which a shaped window is cut.
 */
#include "OverlayViews.h"

#include "Controls.h"
#include "Paint.h"
#include "core/Formatters.h"
#include "core/Localizer.h"
#include "core/Preferences.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voxtell::ui {
namespace {

// The gap between two level bars as a share of the bar's width: bars 3 wide stand 2.4 apart, so
// one starts every 5.4.
constexpr double kBarSpacing = 0.8;

// NaN passes through std::clamp unchanged, because every comparison with it is false, so
// non-finite values are turned into 0 before they can reach a radius or an opacity.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// Reads zero until a start time is set. The clock is measured against in.now and not the system
// time, so the size and the painted label agree when both get the same inputs, and a frozen time
// gives a fixed label.
QString elapsed(const PillInputs& in) {
    if (!in.started) return Format::clock(0);
    return Format::clock(in.started->msecsTo(in.now) / 1000.0);
}

// The width of `count` bars with the gaps between them, and no gap after the last: 12 bars 3 wide
// take 36 + 11 * 2.4 = 62.4. Without the test for zero, an empty list would give a negative width.
double metersWidth(int count, double barWidth) {
    return count <= 0 ? 0 : count * barWidth + (count - 1) * barWidth * kBarSpacing;
}

QPainterPath roundedRect(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A notice of the least height noticeSize gives, 50, is a capsule; a taller one, with more lines,
// gets fixed corners of 22. The painter and the window cut both take the outline from here, so
// they cannot differ.
QPainterPath noticeOutline(const QRectF& r) { return r.height() <= 50 ? capsule(r) : roundedRect(r, 22); }

// The notch pill: square top corners, round bottom ones.
QPainterPath notchOutline(const QRectF& r) {
    QPainterPath shape;
    const double radius = 14;
    shape.moveTo(r.topLeft());
    shape.lineTo(r.topRight());
    shape.lineTo(r.right(), r.bottom() - radius);
    // The control point is the square corner itself; the curve leaves the side 14 above it and
    // meets the bottom edge 14 in from it.
    shape.quadTo(r.bottomRight(), QPointF(r.right() - radius, r.bottom()));
    shape.lineTo(r.left() + radius, r.bottom());
    shape.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - radius));
    shape.closeSubpath();
    return shape;
}

// The orb's radius follows the level while recording, from 17 at silence to 21.25 at full level,
// and is a steady 14.45 while transcribing. Both the mini pill's painter and its window cut use
// this rectangle, so the cut moves with the orb.
QRectF orbRect(const QRectF& r, const PillInputs& in, bool transcribing) {
    const QPointF c = r.center();
    const double orb = 17 * (transcribing ? 0.85 : 1 + 0.25 * clamp01(in.level));
    return {c.x() - orb, c.y() - orb, orb * 2, orb * 2};
}

// A window cut around a shape: one pixel beyond its outline, which the opaque base fills.
QRegion cutAround(const QPainterPath& outline) {
    QPainterPathStroker edge;
    // A stroke straddles the outline, so a width of 2 reaches one pixel outwards; the inner half
    // disappears in the union with the shape.
    edge.setWidth(2);
    return QRegion(outline.united(edge.createStroke(outline)).toFillPolygon().toPolygon());
}

// Without a compositing manager nothing behind the window shows and the window is cut to its
// shapes one pixel beyond them: a shape is laid on an opaque base of `base` that fills every
// pixel the cut leaves, so no transparent pixel shows black.
void fillOpaqueBase(QPainter& p, const QPainterPath& shape, const QColor& base) {
    // Antialiasing is off because softened edge pixels would be partly transparent. The pen of 3
    // reaches 1.5 beyond the outline, which is half a pixel more than the cut made by cutAround.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(base, 3));
    p.setBrush(base);
    p.drawPath(shape);
    p.restore();
}

// The material look behind the glass shapes: the system's blur is not available to a
// window of ours, so translucent layers stand in for it; `opaque`: on their own colour, with
// no shadow.
void paintGlass(QPainter& p, const QPainterPath& shape, double transparency, bool opaque) {
    // The strength of the glass layers, the reverse of the transparency. At 0.7 it is 0.3, so the
    // layers below cover 0.545, 0.3 and 0.066, and about 30 % of the backdrop comes through. At
    // full transparency the first layer still keeps its 0.35, so the shape never vanishes.
    const double x = 1.0 - clamp01(transparency);
    const bool dark = darkScheme();
    const QColor material = dark ? QColor(38, 38, 42) : QColor(236, 236, 240);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = shape.boundingRect();
    // The shadow and the opaque base exclude each other: a shadow is translucent and would need a
    // compositing manager. Its radius is half the height but no more than 20, so a pill 50 high
    // gets 20 and not 25.
    if (opaque)
        fillOpaqueBase(p, shape, material);
    else
        drawShadow(p, bounds, bounds.height() / 2 > 20 ? 20 : bounds.height() / 2, QColor(0, 0, 0, 64), 14,
                   QPointF(0, 6));
    p.setPen(Qt::NoPen);
    p.fillPath(shape, withAlpha(material, 0.35 + 0.65 * x));
    p.fillPath(shape, withAlpha(material, x));
    p.fillPath(shape, withAlpha(Qt::black, 0.22 * x));
    p.setPen(QPen(withAlpha(Qt::white, 0.18), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.restore();
}

QColor primaryText() { return color(UI::text()); }
QColor secondaryText() { return color(UI::textDim()); }

// The glow is three circles of radius 7.9, 6.6 and 5.3, each at an opacity of 0.2, with the dot of
// radius 4 on top. They overlap, so the glow thickens inwards: one layer at the rim, and all
// three, together about 0.49, next to the dot.
void drawRedDot(QPainter& p, QPointF centre, QColor c, bool glow) {
    p.save();
    p.setPen(Qt::NoPen);
    if (glow) {
        for (int i = 3; i >= 1; --i) {
            p.setBrush(withAlpha(c, 0.8 / 4));
            p.drawEllipse(centre, 4.0 + i * 1.3, 4.0 + i * 1.3);
        }
    }
    p.setBrush(c);
    p.drawEllipse(centre, 4, 4);
    p.restore();
}

void drawSpinner(QPainter& p, QPointF centre, double radius, QColor c, double t) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The line grows with the radius but is never thinner than 1.5: a radius of 6 gives 1.5, a
    // radius of 7 gives 1.75.
    QPen pen(c, std::max(1.5, radius / 4));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r(centre.x() - radius, centre.y() - radius, radius * 2, radius * 2);
    const int start = static_cast<int>(-t * 360 * 16 * 1.2) % (360 * 16);
    // QPainter takes angles in sixteenths of a degree, so this is three quarters of a circle with
    // a quarter left open.
    p.drawArc(r, start, 270 * 16);
    p.restore();
}

void drawSparkles(QPainter& p, QPointF centre, const ThemePalette& palette) {
    // A four-pointed star with a small companion, filled with the accent gradient.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Four curves run from tip to tip with the centre as their control point, which pulls the
    // sides inwards and leaves sharp points at the top, right, bottom and left.
    auto star = [](QPointF c, double r) {
        QPainterPath path;
        path.moveTo(c.x(), c.y() - r);
        path.quadTo(c, QPointF(c.x() + r, c.y()));
        path.quadTo(c, QPointF(c.x(), c.y() + r));
        path.quadTo(c, QPointF(c.x() - r, c.y()));
        path.quadTo(c, QPointF(c.x(), c.y() - r));
        return path;
    };
    QPainterPath path = star(centre + QPointF(-1, 1), 6.5);
    path.addPath(star(centre + QPointF(5, -5), 3));
    // Both stars are filled as one path, so a single gradient runs across the pair instead of
    // starting again in the small one.
    p.fillPath(path, accentGradient(palette, path.boundingRect()));
    p.restore();
}

void drawClipboard(QPainter& p, const QRectF& r, const ThemePalette& palette) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    // The board starts 2 below the top of the rectangle, so that the clip, 4 high and laid at the
    // very top, straddles its upper edge.
    body.addRoundedRect(r.adjusted(1, 2, -1, 0), 2.5, 2.5);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(r.center().x() - 3.5, r.top(), 7, 4), 1.5, 1.5);
    QPen pen(QBrush(accentGradient(palette, r)), 1.6);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(body);
    p.setBrush(QBrush(accentGradient(palette, r)));
    p.drawPath(clip);
    p.restore();
}

QFont elapsedTextFont() { return systemFont(12, QFont::Medium, true); }

// The glass pill's clock: digits of one width (the font's tabular figures where it has them),
// so that the label does not change its width as the seconds go by.
QFont elapsedLabelFont() {
    QFont font = systemFont(13, QFont::Medium);
    font.setFeature(QFont::Tag("tnum"), 1);
    return font;
}

// Text whose digits each take the width of the widest digit, whatever the font's own figures.
double tabularWidth(const QString& text, const QFont& font) {
    // Has to measure exactly as drawTabular draws, one cell per character. With the digits all
    // counted at the widest one's width, "1:11" comes out as wide as "0:00", and the pill does not
    // twitch from second to second.
    const QFontMetricsF metrics(font);
    double digit = 0;
    for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    double width = 0;
    for (const QChar c : text) width += c.isDigit() ? digit : metrics.horizontalAdvance(c);
    return width;
}

// Each character is drawn alone in its own cell, with narrow digits centred, so the figures after
// a changing digit stay where they are. The font is taken from the painter: it must be set before
// the call, and be the one tabularWidth was given.
void drawTabular(QPainter& p, const QRectF& r, const QString& text) {
    const QFontMetricsF metrics(p.font());
    double digit = 0;
    for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    double x = r.left();
    for (const QChar c : text) {
        const double cell = c.isDigit() ? digit : metrics.horizontalAdvance(c);
        p.drawText(QRectF(x, r.top(), cell, r.height()), Qt::AlignVCenter | Qt::AlignHCenter, QString(c));
        x += cell;
    }
}

// The sparkles' pulse: their opacity from full to 40 % and back, once a second.
double sparklesPulse(double t) { return 0.7 + 0.3 * std::cos(2 * std::numbers::pi * t); }

}  // namespace

// Each bar its own capsule of the accent gradient, from its top leading to its bottom trailing
// corner.
void paintLevelBars(QPainter& p, const QRectF& box, const QList<float>& levels, double height, double barWidth,
                    const ThemePalette& palette) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The row is centred in the box by its own width and not fitted to it, so the caller has to
    // choose a box that is wide enough: 28 bars 3 wide take 148.8 of the glass pill's 150.
    const double total = metersWidth(static_cast<int>(levels.size()), barWidth);
    double x = box.center().x() - total / 2;
    const double mid = box.center().y();
    for (float level : levels) {
        const double h = OverlayLayout::barHeight(height, barWidth, level);
        // Bars are centred on the middle line and grow upwards and downwards alike.
        const QRectF bar(x, mid - h / 2, barWidth, h);
        p.setBrush(accentGradient(palette, bar));
        p.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
        x += barWidth * (1 + kBarSpacing);
    }
    p.restore();
}

// A sine travels along the bars, each 0.45 radians behind the one to its left, so crests run to
// the right. Heights go from 5 to 18 and opacity from 0.45 to 0.95 together; at the sine's zero a
// bar is 11.5 high at 0.7. The drawing depends on `t` alone, so a fixed time gives a fixed
// picture.
void paintWave(QPainter& p, const QRectF& box, int count, double t, const ThemePalette& palette) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The spacing equals 3 * kBarSpacing, so a wave of as many bars is as wide as level bars 3
    // wide, and they keep their places when one look fades into the other.
    const double barWidth = 3, spacing = 2.4;
    const double total = count * barWidth + std::max(0, count - 1) * spacing;
    double x = box.center().x() - total / 2;
    // setOpacity replaces the painter's opacity, so each bar's own is multiplied by the one the
    // caller set; otherwise a wave being faded in would show at full strength.
    const double opacity = p.opacity();
    for (int i = 0; i < count; ++i) {
        const double s = std::sin(5 * t - 0.45 * i);
        const double h = 5 + 13 * (s + 1) / 2;
        const QRectF bar(x, box.center().y() - h / 2, barWidth, h);
        p.setOpacity(opacity * (0.45 + 0.25 * (s + 1)));
        p.setBrush(accentGradient(palette, bar));
        p.drawRoundedRect(bar, 1.5, 1.5);
        x += barWidth + spacing;
    }
    p.restore();
}

namespace {

// The glass pill's label column: 64 wide, wider when a translation needs it.
double glassLabelWidth(bool transcribing, const PillInputs& in) {
    // The text and fonts have to be those paintPillLook draws the label with, or a long
    // translation would be cut off.
    const double text =
        transcribing ? QFontMetricsF(systemFont(12, QFont::Medium)).horizontalAdvance(L(QStringLiteral("Распознаю")))
                     : tabularWidth(elapsed(in), elapsedLabelFont());
    return std::max(64.0, std::ceil(text) + 2);
}

// The sizes here repeat the steps by which paintPillLook moves its x, so a padding, a font or a
// text changed in one place has to change in the other.
QSizeF lookSize(PanelStyle style, const PillInputs& in, bool transcribing) {
    switch (style) {
    // The 234 is everything but the label: margin 20, symbol 16, gap 14, meter 150, gap 14 and
    // margin 20. With the least label of 64 the pill is 298 wide.
    case PanelStyle::glass: return {234 + glassLabelWidth(transcribing, in), 50};
    case PanelStyle::mini: return {80, 80};
    // Between margins of 16 stand a spinner slot of 14, a gap of 10 and the word, or else the
    // meter, a gap of 10 and the clock. Twelve levels 2.5 wide make a meter of 52.
    case PanelStyle::notch: {
        const double content =
            transcribing
                ? 14 + 10 +
                      QFontMetricsF(systemFont(11, QFont::Medium)).horizontalAdvance(L(QStringLiteral("Распознаю")))
                : metersWidth(static_cast<int>(in.levels.size()), 2.5) + 10 +
                      QFontMetricsF(elapsedTextFont()).horizontalAdvance(elapsed(in));
        return {16 + content + 16, 32};
    }
    // The hidden style is measured as the classic one, whose look it shares in the painters as
    // well.
    case PanelStyle::classic:
    case PanelStyle::hidden: {
        const double content =
            transcribing
                ? 16 + 12 +
                      QFontMetricsF(systemFont(13, QFont::Medium)).horizontalAdvance(L(QStringLiteral("Распознаю…")))
                : 8 + 12 + QFontMetricsF(elapsedTextFont()).horizontalAdvance(elapsed(in)) + 12 +
                      metersWidth(static_cast<int>(in.levels.size()), 3);
        return {18 + content + 18, 46};
    }
    }
    return {};
}

// How far the transcribing look has come in: 0 is the recording look, 1 the transcribing one.
double lookOf(const PillInputs& in) {
    // An animated progress takes precedence over the plain flag, and values beyond either end are
    // held there, since the result serves as an opacity and as a weight between two sizes.
    if (in.lookProgress) return std::clamp(*in.lookProgress, 0.0, 1.0);
    return in.transcribing ? 1.0 : 0.0;
}

void paintPillBackground(QPainter& p, PanelStyle style, const QRectF& r, const PillInputs& in,
                         const ThemePalette& palette) {
    switch (style) {
    case PanelStyle::glass: paintGlass(p, capsule(r), in.glassTransparency, in.opaque); break;
    // The mini pill has no ground of its own: its halo and orb are drawn with the look.
    case PanelStyle::mini: break;
    case PanelStyle::notch: {
        const QPainterPath shape = notchOutline(r);
        if (in.opaque) fillOpaqueBase(p, shape, Qt::black);
        p.fillPath(shape, Qt::black);
        break;
    }
    case PanelStyle::classic:
    case PanelStyle::hidden: {
        // The fill lets a little of the backdrop through. Over the opaque base, which has the same
        // colour, it comes out solid.
        const QColor fill(17, 18, 20, static_cast<int>(0.92 * 255));
        if (in.opaque)
            fillOpaqueBase(p, capsule(r), QColor(17, 18, 20));
        else
            drawShadow(p, r, r.height() / 2, withAlpha(color(palette.glow), 0.25), 18, QPointF(0, 6));
        p.fillPath(capsule(r), fill);
        p.setPen(QPen(withAlpha(color(palette.accent), 0.35), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel inwards, so that the border, 1 wide, lies wholly inside the pill's edge.
        p.drawPath(capsule(r.adjusted(0.5, 0.5, -0.5, -0.5)));
        break;
    }
    }
}

// One look of a pill's content, in the painter's opacity.
void paintPillLook(QPainter& p, PanelStyle style, const QRectF& r, const PillInputs& in, const ThemePalette& palette,
                   bool transcribing) {
    const double mid = r.center().y();
    switch (style) {
    case PanelStyle::glass: {
        double x = r.left() + 20;
        if (transcribing) {
            // The pulse is multiplied into the look's own opacity, which is then put back, so the
            // meter and the label do not pulse along.
            const double opacity = p.opacity();
            p.setOpacity(opacity * sparklesPulse(in.waveTime_s));
            drawSparkles(p, QPointF(x + 8, mid), palette);
            p.setOpacity(opacity);
        } else {
            drawRedDot(p, QPointF(x + 8, mid), QColor(255, 69, 58), true);
        }
        x += 16 + 14;
        const QRectF box(x, mid - 13, 150, 26);
        // The meter fades out at both ends.
        QImage layer(box.size().toSize() * 2, QImage::Format_ARGB32_Premultiplied);
        // The image has twice the pixels in each direction, 300 by 52 for a box of 150 by 26, and
        // the ratio lets the painting below go on in the box's units while staying sharp on dense
        // screens.
        layer.setDevicePixelRatio(2);
        // A new QImage holds arbitrary pixels, so it has to be cleared before anything is drawn
        // over it.
        layer.fill(Qt::transparent);
        {
            // The painter lives in a block of its own, so that it has finished with the image
            // before the image is drawn.
            QPainter lp(&layer);
            lp.setRenderHint(QPainter::Antialiasing);
            const QRectF local(0, 0, box.width(), box.height());
            if (transcribing)
                paintWave(lp, local, 28, in.waveTime_s, palette);
            else
                paintLevelBars(lp, local, in.levels, 24, 3, palette);
            // From here on a fill keeps what is already there in proportion to the fill's alpha,
            // so black means keep and transparent means erase. On the pill itself this would erase
            // the background too, hence the separate layer. The fade takes 0.12 of the width, 18
            // units, at each end.
            lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            QLinearGradient mask(0, 0, box.width(), 0);
            mask.setColorAt(0, Qt::transparent);
            mask.setColorAt(0.12, Qt::black);
            mask.setColorAt(0.88, Qt::black);
            mask.setColorAt(1, Qt::transparent);
            lp.fillRect(local, mask);
        }
        p.drawImage(box.topLeft(), layer);
        x += 150 + 14;
        const QRectF label(x, r.top(), glassLabelWidth(transcribing, in), r.height());
        p.setPen(secondaryText());
        if (transcribing) {
            p.setFont(systemFont(12, QFont::Medium));
            p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, L(QStringLiteral("Распознаю")));
        } else {
            p.setFont(elapsedLabelFont());
            drawTabular(p, label, elapsed(in));
        }
        break;
    }
    case PanelStyle::mini: {
        const QPointF c = r.center();
        const double level = clamp01(in.level);
        // The halo runs from 28 at silence to 44.8 at full level, and the gradient reaches 12
        // further, to 56.8. That is 16.8 beyond the pill's 80 by 80 square, so whatever repaints
        // the pill must allow for it, as paintedRect does.
        const double halo = 28 * (1 + 0.6 * level);
        p.setPen(Qt::NoPen);
        // The halo is all translucency: without a compositing manager only the orb shows.
        if (!in.opaque) {
            QRadialGradient glow(c, halo + 12);
            glow.setColorAt(0, withAlpha(color(palette.glow), 0.35));
            glow.setColorAt(0.6, withAlpha(color(palette.glow), 0.2));
            glow.setColorAt(1, Qt::transparent);
            p.setBrush(glow);
            p.drawEllipse(c, halo + 12, halo + 12);
        }
        const QRectF orb = orbRect(r, in, transcribing);
        // The base is in the accent colour, so the pixel row around the orb that the cut leaves
        // blends with the orb.
        if (in.opaque) {
            QPainterPath round;
            round.addEllipse(orb);
            fillOpaqueBase(p, round, color(palette.accent));
        }
        p.setBrush(accentGradient(palette, orb));
        p.drawEllipse(orb);
        if (transcribing) drawSpinner(p, c, 6, color(palette.onAccent), in.waveTime_s);
        break;
    }
    case PanelStyle::notch: {
        // The steps of x follow the notch case of lookSize. The spinner, of radius 6, sits in the
        // middle of its slot of 14, and the text may run to the pill's right edge.
        double x = r.left() + 16;
        if (transcribing) {
            drawSpinner(p, QPointF(x + 7, mid), 6, color(palette.accent), in.waveTime_s);
            x += 14 + 10;
            p.setFont(systemFont(11, QFont::Medium));
            p.setPen(withAlpha(Qt::white, 0.8));
            p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       L(QStringLiteral("Распознаю")));
        } else {
            const double w = metersWidth(static_cast<int>(in.levels.size()), 2.5);
            paintLevelBars(p, QRectF(x, mid - 7, w, 14), in.levels, 14, 2.5, palette);
            x += w + 10;
            p.setFont(elapsedTextFont());
            p.setPen(withAlpha(Qt::white, 0.75));
            p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft, elapsed(in));
        }
        break;
    }
    case PanelStyle::classic:
    case PanelStyle::hidden: {
        // The steps of x follow the classic case of lookSize: a slot of 16 for the spinner or 8
        // for the dot, then a gap of 12.
        double x = r.left() + 18;
        if (transcribing) {
            drawSpinner(p, QPointF(x + 8, mid), 7, color(palette.accent), in.waveTime_s);
            x += 16 + 12;
            p.setFont(systemFont(13, QFont::Medium));
            p.setPen(withAlpha(Qt::white, 0.85));
            p.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       L(QStringLiteral("Распознаю…")));
        } else {
            drawRedDot(p, QPointF(x + 4, mid), QColor(255, 77, 77), false);
            x += 8 + 12;
            p.setFont(elapsedTextFont());
            p.setPen(withAlpha(Qt::white, 0.75));
            const QString text = elapsed(in);
            const double tw = QFontMetricsF(p.font()).horizontalAdvance(text);
            p.drawText(QRectF(x, r.top(), tw + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
            x += tw + 12;
            const double w = metersWidth(static_cast<int>(in.levels.size()), 3);
            paintLevelBars(p, QRectF(x, mid - 11, w, 22), in.levels, 22, 3, palette);
        }
        break;
    }
    }
}

}  // namespace

// Between the looks the size is a mix of both: 200 wide while recording and 300 while transcribing
// give 225 at a quarter of the way. At either end one look alone is measured. The rectangle passed
// to paintPill should come from the same inputs, or the content will not fit it.
QSizeF pillSize(PanelStyle style, const PillInputs& in) {
    const double look = lookOf(in);
    if (look <= 0) return lookSize(style, in, false);
    if (look >= 1) return lookSize(style, in, true);
    const QSizeF from = lookSize(style, in, false), to = lookSize(style, in, true);
    return from + (to - from) * look;
}

// Between the two looks (the glass pill's spring, the classic pill's ease-out), the one fades
// out as the other fades in, over one background.
void paintPill(QPainter& p, PanelStyle style, const QRectF& r, const PillInputs& in, const ThemePalette& palette) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    paintPillBackground(p, style, r, in, palette);
    const double look = lookOf(in);
    const double opacity = p.opacity();
    for (const bool transcribing : {false, true}) {
        // The two shares add up to 1: at a quarter of the way the recording look is drawn at 0.75
        // and the transcribing one over it at 0.25. A look that is practically invisible is
        // skipped, so a pill at rest paints one.
        const double share = transcribing ? look : 1 - look;
        if (share <= 0.001) continue;
        p.save();
        p.setOpacity(opacity * share);
        paintPillLook(p, style, r, in, palette, transcribing);
        p.restore();
    }
    p.restore();
}

namespace {
// Where a notice's text starts: after the symbol, when it has one.
double noticeIndent(bool clipboard) { return clipboard ? 20 + 18 + 10 : 20; }
}  // namespace

QSizeF noticeSize(const QString& text, bool clipboard) {
    // The text width found here is what paintNotice has left once it takes off the indent and the
    // right margin, so the text wraps there as it was measured here. One unit is added so that
    // rounding does not wrap a line that just fits. Text up to 26 high keeps the height at 50, and
    // with it the capsule outline.
    const QFont font = systemFont(13, QFont::Medium);
    // The notice is at most 20 narrower than the window.
    const double maxText = kRecorderPanelSize.width() - 20 - noticeIndent(clipboard) - 20;
    const double textWidth = std::min(maxText, QFontMetricsF(font).horizontalAdvance(text) + 1);
    const double height = std::max(50.0, textHeight(text, font, textWidth) + 24);
    return {noticeIndent(clipboard) + textWidth + 20, height};
}

void paintNotice(QPainter& p, const QRectF& r, const QString& text, const ThemePalette& palette, double transparency,
                 bool opaque, bool clipboard) {
    p.save();
    paintGlass(p, noticeOutline(r), transparency, opaque);
    if (clipboard) drawClipboard(p, QRectF(r.left() + 20, r.center().y() - 9, 16, 18), palette);
    p.setPen(primaryText());
    const double indent = noticeIndent(clipboard);
    // The same indent and right margin of 20 that noticeSize adds around the text.
    drawWrapped(p, QRectF(r.left() + indent, r.top(), r.width() - indent - 20, r.height()), text,
                systemFont(13, QFont::Medium), Qt::AlignVCenter);
    p.restore();
}

// A message is cut at its end, with a limit of 5, because its beginning matters. Dictated text is
// cut at its start, with a limit of 3, so that the newest words stay in view.
QString bubbleText(const QString& text, bool message, const QFont& font, double width) {
    return message ? tailTruncated(text, font, width, 5) : headTruncated(text, font, width, 3);
}

// The bubble is at most 480 wide. The 36 and 24 are the insets of 18 at each side and 12 above and
// below that paintLiveBubble takes off again, so they have to change together.
QSizeF liveBubbleSize(const QString& text, bool message) {
    const QFont font = systemFont(14, QFont::Medium);
    const double maxText = 480 - 36;
    const QString shown = bubbleText(text, message, font, maxText);
    const double width = std::min(maxText, QFontMetricsF(font).horizontalAdvance(shown) + 1);
    return {width + 36, textHeight(shown, font, width) + 24};
}

void paintLiveBubble(QPainter& p, const QRectF& r, const QString& text, const ThemePalette& palette,
                     double transparency, const QString& previous, double change, bool opaque, bool message) {
    Q_UNUSED(palette);
    p.save();
    paintGlass(p, roundedRect(r, 20), transparency, opaque);
    const QFont font = systemFont(14, QFont::Medium);
    p.setFont(font);
    p.setPen(primaryText());
    const QRectF inner = r.adjusted(18, 12, -18, -12);
    // While the bubble is still growing towards its new size, the text can be larger than it, and
    // the clip keeps the text inside.
    p.setClipRect(r);
    const double opacity = p.opacity();
    change = std::clamp(change, 0.0, 1.0);
    // The previous text goes out as the new one comes in: at a change of 0.25 they stand at 0.75
    // and 0.25. It is cut the way dictated text is, which fits because follow does not keep a
    // message as the previous text.
    if (change < 1 && !previous.isEmpty()) {
        p.setOpacity(opacity * (1 - change));
        drawWrapped(p, inner, headTruncated(previous, font, inner.width(), 3), font);
    }
    p.setOpacity(opacity * change);
    drawWrapped(p, inner, bubbleText(text, message, font, inner.width()), font);
    p.restore();
}

namespace {

// Seconds since the first call, from a clock that does not follow changes of the system time, so
// setting the time neither skips nor freezes an animation. Differences between readings count, not
// the values.
double steadySeconds() {
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(started.nsecsElapsed()) / 1e9;
}

// Draws what `paint` draws scaled by `scale` about `anchor`, at `opacity`.
template <typename Paint>
void scaledAbout(QPainter& p, QPointF anchor, double scale, double opacity, Paint&& paint) {
    // Moving to the anchor, scaling and moving back leaves the anchor in place: with an anchor at
    // x 100 and a scale of 0.96, a point at 200 lands on 196. The opacity multiplies the painter's
    // own.
    p.save();
    p.translate(anchor);
    p.scale(scale, scale);
    p.translate(-anchor);
    p.setOpacity(p.opacity() * opacity);
    paint();
    p.restore();
}

}  // namespace

// Two timers drive the repaints: about 60 a second while something moves, and two a second
// otherwise, enough for the clock's seconds to go on.
OverlayWidget::OverlayWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    frameTimer_.setInterval(16);
    clockTimer_.setInterval(500);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { repaintContent(); });
    connect(&clockTimer_, &QTimer::timeout, this, [this] { repaintContent(); });
}

// The time base of the tweens. A supplied clock replaces the steady one, so the motion can be
// stepped from outside; the wave has its own time in waveTime.
double OverlayWidget::motionNow() const { return motionClock_ ? motionClock_() : steadySeconds(); }

// Settling makes the tweens jump to the current state, so a panel that was hidden does not play
// changes from the time it was away.
void OverlayWidget::showEvent(QShowEvent*) {
    settle();
    clockTimer_.start();
}

QRegion roundedRegion(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

// The mask is compared before it is set, because paintEvent comes here on each paint and the shape
// is often the same. No region at all means the whole window.
void cutWindowTo(QWidget* window, const std::optional<QRegion>& region) {
    if (!region) {
        if (!window->mask().isEmpty()) window->clearMask();
        return;
    }
    if (window->mask() != *region) window->setMask(*region);
}

void OverlayWidget::setShapedToContent(bool shaped) {
    // The flag has to be set first: applyShape does nothing while it is off.
    shaped_ = shaped;
    if (shaped_)
        applyShape(contentRegion());
    else
        cutWindowTo(window(), std::nullopt);
    update();
}

void OverlayWidget::applyShape(const QRegion& region) {
    // The region is in the widget's coordinates and a mask in the window's, so it is moved by the
    // widget's place in the window.
    if (shaped_) cutWindowTo(window(), region.translated(mapTo(window(), QPoint(0, 0))));
}

void OverlayWidget::hideEvent(QHideEvent*) {
    clockTimer_.stop();
    frameTimer_.stop();
}

// May be called with the same value again and again: a running timer is not restarted, which would
// put off its next tick. It does not start while the widget is hidden; showEvent settles the view
// and so decides afresh.
void OverlayWidget::setAnimating(bool frames) {
    if (frames && isVisible() && !frameTimer_.isActive()) frameTimer_.start();
    if (!frames && frameTimer_.isActive()) frameTimer_.stop();
}

double OverlayWidget::waveTime() const {
    // Seconds since 1 January 2001, as the wave's phase is defined.
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::UTC);
    return reference.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
}

// Changes of the state and of the three preferences that alter the drawing are animated from what
// is on screen; the first follow jumps, since there is nothing to come from.
RecorderPanelView::RecorderPanelView(OverlayState& state, Preferences& prefs, QWidget* parent)
    : OverlayWidget(parent), state_(state), prefs_(prefs) {
    connect(&state_, &OverlayState::changed, this, [this] { follow(false); });
    connect(&prefs_, &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String("panelStyle") || key == QLatin1String("theme") ||
            key == QLatin1String("glassTransparency"))
            follow(false);
    });
    follow(true);
}

// Fixes the label's time and the wave's. With frozenNow_ set, each later follow jumps and moving
// reports false, so the same state gives the same picture.
void RecorderPanelView::freezeClock(QDateTime now, double waveTime_s) {
    frozenNow_ = now;
    frozenWave_ = waveTime_s;
    follow(true);
}

void RecorderPanelView::settle() { follow(true); }

PanelStyle RecorderPanelView::style() const {
    return OverlayLayout::storedStyle(prefs_.stringValue(QStringLiteral("panelStyle")));
}

void RecorderPanelView::follow(bool jump) {
    const double now = motionNow();
    jump = jump || frozenNow_;
    // A dictation that ended with nothing more to show hides the panel: until it has gone, it
    // shows what it showed, never the idle pill (a recording look while nothing records).
    const bool leaving = state_.phase == DictationPhase::idle && !state_.panelNotice && !state_.panelPreview;
    // A jump takes the state as it is, idle included; without one, the idle state is kept out
    // until the panel is gone.
    if (jump || !leaving)
        shown_ = {state_.phase, state_.recordingStarted, state_.panelNotice, state_.noticeAboutClipboard,
                  state_.panelPreview};
    // A screen reader reads the notice the panel draws.
    if (const QString said = shown_.notice.value_or(QString()); accessibleName() != said) setAccessibleName(said);
    const PanelStyle shown = style();
    const bool transcribing = shown_.phase == DictationPhase::transcribing;
    // The glass pill springs into its transcribing look, the classic pill eases; the others
    // change at once.
    if (shown == PanelStyle::glass)
        look_.setCurve(Tween::Curve::spring, 0.35);
    else
        look_.setCurve(Tween::Curve::easeOut, 0.2);
    // The mini and the notch pill are left out here, so their look jumps even when the rest is
    // animated.
    const bool lookMoves = shown == PanelStyle::glass || shown == PanelStyle::classic || shown == PanelStyle::hidden;
    const double look = transcribing ? 1 : 0;
    if (jump || !lookMoves)
        look_.jump(look);
    else
        look_.moveTo(look, now);
    if (jump) {
        meter_.jump(state_.levels);
        orbLevel_.jump(state_.level);
    } else {
        meter_.moveTo(state_.levels, now);
        orbLevel_.moveTo(state_.level, now);
    }

    const bool live =
        OverlayLayout::showLive(state_.livePanelVisible, state_.panelNotice.has_value(), state_.liveText, state_.phase);
    // The text is replaced only while the bubble is live. When it goes, liveText_ stays as it was,
    // and frame can draw it until the bubble has faded.
    if (live && (state_.liveText != liveText_ || state_.liveIsMessage != liveMessage_)) {
        const QSizeF size = liveBubbleSize(state_.liveText, state_.liveIsMessage);
        // A bubble already on screen grows to its new text as the text changes; one that
        // comes in comes at its size.
        const bool onScreen = !jump && liveShown_.at(now) > 0.001 && !liveText_.isEmpty();
        // A message is not kept for the cross-fade, since paintLiveBubble cuts the previous text
        // as dictated text.
        livePrevious_ = onScreen && !liveMessage_ ? liveText_ : QString();
        liveText_ = state_.liveText;
        liveMessage_ = state_.liveIsMessage;
        if (onScreen) {
            liveWidth_.moveTo(size.width(), now);
            liveHeight_.moveTo(size.height(), now);
            // Back to 0 first, so that each new text starts a fade of its own, even if the last
            // one was still under way.
            liveChange_.jump(0);
            liveChange_.moveTo(1, now);
        } else {
            liveWidth_.jump(size.width());
            liveHeight_.jump(size.height());
            liveChange_.jump(1);
        }
    }
    // Without a compositing manager nothing fades: a fading bubble would darken to black.
    if (jump || shapedToContent())
        liveShown_.jump(live ? 1 : 0);
    else
        liveShown_.moveTo(live ? 1 : 0, now);
    // Covers the case where the text has not changed: a size or a fade still in motion is brought
    // to its end too.
    if (jump) {
        liveWidth_.jump(liveWidth_.target());
        liveHeight_.jump(liveHeight_.target());
        liveChange_.jump(1);
    }
    // While frames are drawn the next one shows the change; one paint at most per frame.
    if (!animating()) repaintContent();
    // Comes last because it asks the tweens, which have to have their new targets by then.
    setAnimating(moving(now));
}

// Frames are drawn while the wave, a spinner or the sparkles move, or an animation is under way.
bool RecorderPanelView::moving(double now) const {
    if (frozenNow_) return false;
    const bool notice = shown_.notice && !shown_.preview;
    // The wave, sparkles and spinner go by time and not by a tween, so transcribing needs frames
    // for as long as it lasts, unless a notice or the preview has taken the pill's place.
    if (shown_.phase == DictationPhase::transcribing && !notice && !shown_.preview) return true;
    return meter_.moving(now) || orbLevel_.moving(now) || look_.moving(now) || liveShown_.moving(now) ||
           liveWidth_.moving(now) || liveHeight_.moving(now) || liveChange_.moving(now);
}

QSizeF RecorderPanelView::shownBubbleSize() const {
    const double now = motionNow();
    return {liveWidth_.at(now), liveHeight_.at(now)};
}

// Works out one moment's layout without changing the view, so the painter, the window cut and the
// repaint area can all call it. The tweens share a single reading of the clock, which keeps the
// pill and the bubble in step.
RecorderPanelView::Frame RecorderPanelView::frame() const {
    Frame f;
    const double now = motionNow();
    const PanelStyle style = this->style();
    f.transparency = clamp01(prefs_.doubleValue(QStringLiteral("glassTransparency"), 0.7));
    const bool transcribing = shown_.phase == DictationPhase::transcribing;

    PillInputs& in = f.in;
    in.levels = meter_.at(now);
    in.level = float(orbLevel_.at(now));
    in.transcribing = transcribing;
    in.lookProgress = look_.at(now);
    in.started = shown_.started;
    in.now = frozenNow_.value_or(QDateTime::currentDateTime());
    in.waveTime_s = frozenNow_ ? frozenWave_ : waveTime();
    in.glassTransparency = f.transparency;
    in.opaque = shapedToContent();

    // The bubble stays while it leaves, with the text it last showed.
    f.bubbleShown = liveShown_.at(now);
    const bool bubble = f.bubbleShown > 0.001 && !liveText_.isEmpty();
    // What the pill slot holds: the preview, a notice, or the style's pill.
    QSizeF pill;
    // With the hidden style, whatever is still shown in the pill's place takes the classic look.
    f.pillStyle = style == PanelStyle::hidden ? PanelStyle::classic : style;
    if (shown_.preview) {
        f.pillStyle = PanelStyle::glass;
        in.transcribing = false;
        in.lookProgress.reset();
        // The preview keeps the number of levels there is, or takes 28; paintEvent puts random
        // values in. The count must be settled before pillSize is called.
        in.levels.resize(in.levels.isEmpty() ? 28 : in.levels.size());
        pill = pillSize(f.pillStyle, in);
    } else if (shown_.notice) {
        f.notice = true;
        pill = noticeSize(*shown_.notice, shown_.clipboard);
    } else {
        pill = pillSize(f.pillStyle, in);
    }
    const QSizeF bubbleSize = bubble ? QSizeF(liveWidth_.at(now), liveHeight_.at(now)) : QSizeF();
    const double spacing = bubble ? 10 : 0;
    const double stackHeight = pill.height() + spacing + bubbleSize.height();
    // The notch pill alone hangs from the top edge; in that style too, a notice or the preview
    // stands at the bottom.
    const bool hang = style == PanelStyle::notch && !f.notice && !shown_.preview;
    // The stack ends 10 above the bottom. In a widget 200 high, a pill of 50 and a bubble of 41
    // with a gap of 10 make 101, so the top is 89: the bubble takes 89 to 130 and the pill 140 to
    // 190.
    const double top = hang ? 0 : height() - 10 - stackHeight;
    const double cx = width() / 2.0;

    // In the notch style the bubble goes below the pill, in the others above it. This also decides
    // which edge the bubble is scaled about.
    const bool pillFirst = style == PanelStyle::notch;
    const double pillTop = pillFirst ? top : top + bubbleSize.height() + spacing;
    const double bubbleTop = pillFirst ? top + pill.height() + spacing : top;
    f.pill = QRectF(cx - pill.width() / 2, pillTop, pill.width(), pill.height());
    if (bubble) f.bubble = QRectF(cx - bubbleSize.width() / 2, bubbleTop, bubbleSize.width(), bubbleSize.height());
    f.bubbleFromTop = pillFirst;
    return f;
}

// Without a compositing manager the window's transparent pixels show black, so the window is
// cut to the shapes it draws, as it draws them now.
QRegion RecorderPanelView::regionOf(const Frame& f) {
    // The outlines come from the same functions and radii as the painters use. A shape changed in
    // a painter has to change here, or the cut will clip it or leave bare pixels around it.
    QPainterPath pill;
    if (f.notice) {
        pill = noticeOutline(f.pill);
    } else if (f.pillStyle == PanelStyle::notch) {
        pill = notchOutline(f.pill);
    } else if (f.pillStyle == PanelStyle::mini) {
        pill.addEllipse(orbRect(f.pill, f.in, f.in.transcribing));
    } else {
        pill = capsule(f.pill);
    }
    QRegion region = cutAround(pill);
    if (f.bubble) region += cutAround(roundedRect(*f.bubble, 20));
    return region;
}

QRegion RecorderPanelView::contentRegion() const { return regionOf(frame()); }

// What the pill and the bubble cover with their shadows: the part of the window a paint changes.
QRect RecorderPanelView::paintedRect(const Frame& f) const {
    QRectF r = f.pill;
    if (f.bubble) r = r.united(*f.bubble);
    // The margin of 24 has to hold everything drawn outside the rectangles: the mini halo's 16.8,
    // and the classic pill's shadow with its figure of 18 and its offset of 6 downwards.
    return r.adjusted(-24, -24, 24, 24).toAlignedRect() & rect();
}

// The area painted last is included, so that when the pill or the bubble shrinks or moves, what it
// leaves behind is cleared.
void RecorderPanelView::repaintContent() { update(painted_.united(paintedRect(frame()))); }

void RecorderPanelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePalette& palette = ThemePalette::current(prefs_);
    // One frame serves the cut, the recorded area and the drawing, so they agree although the
    // tweens move on in the meantime.
    Frame f = frame();
    applyShape(regionOf(f));
    painted_ = paintedRect(f);
    if (shown_.preview) {
        // A random level for each entry, drawn anew on every paint, whatever the microphone
        // last delivered (28 when there are none yet).
        for (float& level : f.in.levels)
            level = static_cast<float>(0.2 + 0.7 * QRandomGenerator::global()->generateDouble());
    }
    if (f.notice)
        paintNotice(p, f.pill, *shown_.notice, palette, f.transparency, f.in.opaque, shown_.clipboard);
    else
        paintPill(p, f.pillStyle, f.pill, f.in, palette);
    if (f.bubble) {
        // It comes in and goes out scaled from 0.96 about its edge next to the pill, fading.
        const QRectF& b = *f.bubble;
        const QPointF anchor(b.center().x(), f.bubbleFromTop ? b.top() : b.bottom());
        const double now = motionNow();
        scaledAbout(p, anchor, 0.96 + 0.04 * f.bubbleShown, f.bubbleShown, [&] {
            paintLiveBubble(p, b, liveText_, palette, f.transparency, livePrevious_, liveChange_.at(now), f.in.opaque,
                            liveMessage_);
        });
    }
    // Asked again after each paint, since no state change arrives when a tween ends; this is what
    // stops the frame timer.
    setAnimating(moving(motionNow()));
}

CursorBubbleView::CursorBubbleView(CursorBubbleState& bubble, OverlayState& state, Preferences& prefs, QWidget* parent)
    : OverlayWidget(parent), bubble_(bubble), state_(state), prefs_(prefs) {
    connect(&state_, &OverlayState::changed, this, [this] { follow(false); });
    // This state bears on where the bubble sits in the widget and not on its text or tweens, so a
    // repaint of the whole widget is enough.
    connect(&bubble_, &CursorBubbleState::changed, this, qOverload<>(&QWidget::update));
    follow(true);
}

void CursorBubbleView::freezeClock(double waveTime_s) {
    frozenWave_ = waveTime_s;
    // Set before follow, which reads it to jump and to leave the frame timer off.
    frozen_ = true;
    follow(true);
}

void CursorBubbleView::settle() { follow(true); }

// The text and the size of the bubble as it rests with the published state.
CursorBubbleView::Frame CursorBubbleView::restingFrame() const {
    // Nothing here depends on the tweens: follow takes the size as their target, while frame keeps
    // the text and puts in the size of the moment.
    Frame f;
    f.transcribing = showing_.phase == DictationPhase::transcribing;
    f.hasText = !showing_.liveText.isEmpty();
    const QString status = f.transcribing ? L(QStringLiteral("Распознаю…")) : L(QStringLiteral("Слушаю…"));
    const QString text = f.hasText ? showing_.liveText : status;
    const QFont font = systemFont(14, QFont::Medium);
    const double maxText = 440 - 28 - 30 - 10;
    // Off the width come 6 at each side, paddings of 14, the indicator's 30 and a gap of 10. A
    // widget 300 wide leaves 220 for text; a wide one is held to 372, which makes a bubble of 440.
    const double avail = std::min(maxText, width() - 12.0 - 28 - 30 - 10);
    f.shown = bubbleText(text, f.hasText && showing_.liveIsMessage, font, avail);
    f.textWidth = std::min(avail, QFontMetricsF(font).horizontalAdvance(f.shown) + 1);
    f.textHeight = textHeight(f.shown, font, f.textWidth);
    // The text counts as at least 19 high, so a bubble is never lower than 39 and the indicator
    // has room.
    const double contentH = std::max(f.textHeight, 19.0);
    f.r = QRectF(6, 0, 14 + 30 + 10 + f.textWidth + 14, contentH + 20);
    return f;
}

void CursorBubbleView::follow(bool jump) {
    const double now = motionNow();
    jump = jump || frozen_;
    // The bubble shows while a dictation runs: once it has ended, the bubble is on its way out
    // and keeps what it showed, never "Слушаю…" again.
    if (jump || state_.phase != DictationPhase::idle)
        showing_ = {state_.phase, state_.liveText, state_.liveIsMessage};
    // The indicator has room for six bars: at a width of 2.5 they take 25 of its 30.
    const QList<float> last = OverlayLayout::lastLevels(state_.levels, 6);
    if (jump)
        meter_.jump(last);
    else
        meter_.moveTo(last, now);
    // Measured after showing_ is updated, because restingFrame reads its text and phase from
    // there.
    const Frame rest = restingFrame();
    // The text as cut is compared, not the full one, so a change that does not show starts no
    // animation.
    if (rest.shown != shown_) {
        previous_ = jump ? QString() : shown_;
        shown_ = rest.shown;
        width_.moveTo(rest.r.width(), now);
        height_.moveTo(rest.r.height(), now);
        change_.jump(0);
        change_.moveTo(1, now);
    }
    // Comes after the moves above and overrides them, so a jump ends with the final size and no
    // fade.
    if (jump) {
        width_.jump(rest.r.width());
        height_.jump(rest.r.height());
        change_.jump(1);
    }
    if (!animating()) repaintContent();
    setAnimating(!frozen_ && (rest.transcribing || meter_.moving(now) || width_.moving(now) || height_.moving(now) ||
                              change_.moving(now)));
}

QSizeF CursorBubbleView::shownSize() const {
    const double now = motionNow();
    return {width_.at(now), height_.at(now)};
}

CursorBubbleView::Frame CursorBubbleView::frame() const {
    Frame f = restingFrame();
    const double now = motionNow();
    f.previous = previous_;
    f.change = change_.at(now);
    const QSizeF size = shownSize();
    // With above() the bubble stands on the widget's lower edge and grows upwards; otherwise it
    // hangs from the top. At a widget height of 120, a bubble of 39 starts at 81.
    const double top = bubble_.above() ? height() - size.height() : 0;
    f.r = QRectF(6, top, size.width(), size.height());
    return f;
}

QRegion CursorBubbleView::contentRegion() const {
    // The larger of the sizes it moves between, so that nothing it draws is cut off.
    const Frame f = frame();
    const Frame rest = restingFrame();
    const QRectF whole(f.r.topLeft(),
                       QSizeF(std::max(f.r.width(), rest.r.width()), std::max(f.r.height(), rest.r.height())));
    // With above() the lower edge has to stay put, so the larger shape is moved up by the
    // difference: 39 now and 56 at rest move it by 17.
    return cutAround(roundedRect(bubble_.above() ? whole.translated(0, f.r.height() - whole.height()) : whole, 16));
}

void CursorBubbleView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePalette& palette = ThemePalette::current(prefs_);
    const double transparency = clamp01(prefs_.doubleValue(QStringLiteral("glassTransparency"), 0.7));
    const Frame f = frame();
    const double now = motionNow();
    applyShape(contentRegion());
    const QRectF& r = f.r;

    paintGlass(p, roundedRect(r, 16), transparency, shapedToContent());
    // Placed from the top and not centred, so the indicator stays beside the first line as the
    // bubble grows. Six wave bars take 6 * 3 + 5 * 2.4 = 30, its full width, and their greatest
    // height of 18 is its height.
    const QRectF indicator(r.left() + 14, r.top() + 10 + 1, 30, 18);
    if (f.transcribing)
        paintWave(p, indicator, 6, frozen_ ? frozenWave_ : waveTime(), palette);
    else
        paintLevelBars(p, indicator, meter_.at(now), 16, 2.5, palette);
    const QFont font = systemFont(14, QFont::Medium);
    const QRectF text(r.left() + 14 + 30 + 10, r.top() + 10, r.width() - 14 - 30 - 10 - 14, r.height() - 20);
    p.save();
    // The clip is the bubble at its size of the moment, while the text is already the final one
    // and may be larger.
    p.setClipRect(r);
    if (f.change < 1 && !f.previous.isEmpty()) {
        p.setOpacity(1 - f.change);
        p.setPen(color(UI::textDim()));
        drawWrapped(p, text, f.previous, font);
    }
    p.setOpacity(f.change);
    // Recognised text is drawn in the full colour and a status line in the dimmed one, as is the
    // text that fades out.
    p.setPen(f.hasText ? color(UI::text()) : color(UI::textDim()));
    drawWrapped(p, text, f.shown, font);
    p.restore();
    // The same condition as in follow, and the two have to stay alike: follow starts the frames
    // and this stops them.
    setAnimating(!frozen_ && (f.transcribing || meter_.moving(now) || width_.moving(now) || height_.moving(now) ||
                              change_.moving(now)));
}

PanelPreview::PanelPreview(PanelStyle style, QList<float> fake, QWidget* parent)
    : QWidget(parent), style_(style), fake_(std::move(fake)) {}

QList<float> PanelPreview::sampleLevels() {
    return {0.2f, 0.5f, 0.9f, 0.6f, 0.3f, 0.7f, 1.0f, 0.5f, 0.25f, 0.6f, 0.4f, 0.8f};
}

void PanelPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect());
    // The miniature takes the palette of the page that shows it.
    const ThemePalette& palette = themeOf(this);
    // No start time is set, so the clock reads zero, and the sample levels give the same miniature
    // on each paint.
    PillInputs in;
    in.levels = fake_;
    in.level = 0.4f;
    in.preview = true;
    const QRectF area = rect();
    // The pill is measured and painted at its real size and shrunk by the painter, so the
    // miniature keeps the proportions: a glass pill 50 high becomes 31 at 0.62. At the bottom it
    // stands 2 above the edge; at the top it starts 4 above the area, where the clip cuts it and
    // it seems to come out of the edge.
    auto place = [&](PanelStyle style, double scale, bool atTop) {
        const QSizeF s = pillSize(style, in);
        p.save();
        const double y = atTop ? area.top() - 4 : area.bottom() - 2 - s.height() * scale;
        p.translate(area.center().x() - s.width() * scale / 2, y);
        p.scale(scale, scale);
        paintPill(p, style, QRectF(QPointF(0, 0), s), in, palette);
        p.restore();
    };
    switch (style_) {
    case PanelStyle::glass: {
        // The glass is translucent, so it gets a coloured ground to show through it.
        QLinearGradient g(area.topLeft(), area.bottomRight());
        g.setColorAt(0, QColor(58, 74, 122));
        g.setColorAt(0.5, QColor(122, 74, 106));
        g.setColorAt(1, QColor(192, 128, 96));
        p.fillRect(area, g);
        place(PanelStyle::glass, 0.62, false);
        break;
    }
    case PanelStyle::classic: place(PanelStyle::classic, 0.62, false); break;
    case PanelStyle::mini: place(PanelStyle::mini, 0.7, false); break;
    case PanelStyle::notch: place(PanelStyle::notch, 0.75, true); break;
    case PanelStyle::hidden: {
        // A crossed-out eye.
        const QPointF c = area.center();
        p.setPen(QPen(color(UI::textFaint()), 2));
        p.setBrush(Qt::NoBrush);
        QPainterPath eye;
        eye.moveTo(c.x() - 12, c.y());
        // Two curves between the same corners, bent 11 up and 11 down by their control points; the
        // curve itself reaches half of that, 5.5.
        eye.quadTo(c.x(), c.y() - 11, c.x() + 12, c.y());
        eye.quadTo(c.x(), c.y() + 11, c.x() - 12, c.y());
        p.drawPath(eye);
        p.drawEllipse(c, 3.5, 3.5);
        p.drawLine(QPointF(c.x() - 10, c.y() + 10), QPointF(c.x() + 10, c.y() - 10));
        break;
    }
    }
}

}  // namespace voxtell::ui
