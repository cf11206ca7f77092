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

namespace voxtell::ui {
namespace {

constexpr double kBarSpacing = 0.8;

double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

QString elapsed(const PillInputs& in) {
    if (!in.started) return Format::clock(0);
    return Format::clock(in.started->msecsTo(in.now) / 1000.0);
}

double metersWidth(int count, double barWidth) {
    return count <= 0 ? 0 : count * barWidth + (count - 1) * barWidth * kBarSpacing;
}

QPainterPath roundedRect(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// The material look behind the glass shapes: the system's blur is not available to a
// window of ours, so translucent layers stand in for it.
void paintGlass(QPainter& p, const QPainterPath& shape, double transparency) {
    const double x = 1.0 - clamp01(transparency);
    const bool dark = darkScheme();
    const QColor material = dark ? QColor(38, 38, 42) : QColor(236, 236, 240);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = shape.boundingRect();
    drawShadow(p, bounds, bounds.height() / 2 > 20 ? 20 : bounds.height() / 2, QColor(0, 0, 0, 64), 14, QPointF(0, 6));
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
    QPen pen(c, std::max(1.5, radius / 4));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF r(centre.x() - radius, centre.y() - radius, radius * 2, radius * 2);
    const int start = static_cast<int>(-t * 360 * 16 * 1.2) % (360 * 16);
    p.drawArc(r, start, 270 * 16);
    p.restore();
}

void drawSparkles(QPainter& p, QPointF centre, const ThemePalette& palette) {
    // A four-pointed star with a small companion, filled with the accent gradient.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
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
    p.fillPath(path, accentGradient(palette, path.boundingRect()));
    p.restore();
}

void drawClipboard(QPainter& p, const QRectF& r, const ThemePalette& palette) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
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
QFont elapsedLabelFont() { return systemFont(13, QFont::Medium); }

}  // namespace

void paintLevelBars(QPainter& p, const QRectF& box, const QList<float>& levels, double height, double barWidth,
                    const ThemePalette& palette) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double total = metersWidth(static_cast<int>(levels.size()), barWidth);
    double x = box.center().x() - total / 2;
    const double mid = box.center().y();
    const QRectF meter(x, mid - height / 2, total, height);
    const QLinearGradient gradient = accentGradient(palette, meter);
    for (float level : levels) {
        const double h = OverlayLayout::barHeight(height, barWidth, level);
        p.setBrush(gradient);
        p.drawRoundedRect(QRectF(x, mid - h / 2, barWidth, h), barWidth / 2, barWidth / 2);
        x += barWidth * (1 + kBarSpacing);
    }
    p.restore();
}

void paintWave(QPainter& p, const QRectF& box, int count, double t, const ThemePalette& palette) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double barWidth = 3, spacing = 2.4;
    const double total = count * barWidth + std::max(0, count - 1) * spacing;
    double x = box.center().x() - total / 2;
    const QLinearGradient gradient = accentGradient(palette, QRectF(x, box.center().y() - 9, total, 18));
    for (int i = 0; i < count; ++i) {
        const double s = std::sin(5 * t - 0.45 * i);
        const double h = 5 + 13 * (s + 1) / 2;
        p.setOpacity(0.45 + 0.25 * (s + 1));
        p.setBrush(gradient);
        p.drawRoundedRect(QRectF(x, box.center().y() - h / 2, barWidth, h), 1.5, 1.5);
        x += barWidth + spacing;
    }
    p.restore();
}

// The glass pill's label column: 64 wide, wider when a translation needs it.
static double glassLabelWidth(const PillInputs& in) {
    const double text =
        in.transcribing ? QFontMetricsF(systemFont(12, QFont::Medium)).horizontalAdvance(L(QStringLiteral("Распознаю")))
                        : QFontMetricsF(elapsedLabelFont()).horizontalAdvance(elapsed(in));
    return std::max(64.0, std::ceil(text) + 2);
}

QSizeF pillSize(PanelStyle style, const PillInputs& in) {
    switch (style) {
    case PanelStyle::glass: return {234 + glassLabelWidth(in), 50};
    case PanelStyle::mini: return {80, 80};
    case PanelStyle::notch: {
        const double content =
            in.transcribing
                ? 14 + 10 +
                      QFontMetricsF(systemFont(11, QFont::Medium)).horizontalAdvance(L(QStringLiteral("Распознаю")))
                : metersWidth(static_cast<int>(in.levels.size()), 2.5) + 10 +
                      QFontMetricsF(elapsedTextFont()).horizontalAdvance(elapsed(in));
        return {16 + content + 16, 32};
    }
    case PanelStyle::classic:
    case PanelStyle::hidden: {
        const double content =
            in.transcribing
                ? 16 + 12 +
                      QFontMetricsF(systemFont(13, QFont::Medium)).horizontalAdvance(L(QStringLiteral("Распознаю…")))
                : 8 + 12 + QFontMetricsF(elapsedTextFont()).horizontalAdvance(elapsed(in)) + 12 +
                      metersWidth(static_cast<int>(in.levels.size()), 3);
        return {18 + content + 18, 46};
    }
    }
    return {};
}

void paintPill(QPainter& p, PanelStyle style, const QRectF& r, const PillInputs& in, const ThemePalette& palette) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double mid = r.center().y();
    switch (style) {
    case PanelStyle::glass: {
        paintGlass(p, capsule(r), in.glassTransparency);
        double x = r.left() + 20;
        if (in.transcribing)
            drawSparkles(p, QPointF(x + 8, mid), palette);
        else
            drawRedDot(p, QPointF(x + 8, mid), QColor(255, 69, 58), true);
        x += 16 + 14;
        const QRectF box(x, mid - 13, 150, 26);
        // The meter fades out at both ends.
        QImage layer(box.size().toSize() * 2, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(2);
        layer.fill(Qt::transparent);
        {
            QPainter lp(&layer);
            lp.setRenderHint(QPainter::Antialiasing);
            const QRectF local(0, 0, box.width(), box.height());
            if (in.transcribing)
                paintWave(lp, local, 28, in.waveTime_s, palette);
            else
                paintLevelBars(lp, local, in.levels, 24, 3, palette);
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
        const QRectF label(x, r.top(), glassLabelWidth(in), r.height());
        if (in.transcribing) {
            p.setFont(systemFont(12, QFont::Medium));
            p.setPen(secondaryText());
            p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, L(QStringLiteral("Распознаю")));
        } else {
            p.setFont(elapsedLabelFont());
            p.setPen(secondaryText());
            p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, elapsed(in));
        }
        break;
    }
    case PanelStyle::mini: {
        const QPointF c = r.center();
        const double level = clamp01(in.level);
        const double halo = 28 * (1 + 0.6 * level);
        QRadialGradient glow(c, halo + 12);
        glow.setColorAt(0, withAlpha(color(palette.glow), 0.35));
        glow.setColorAt(0.6, withAlpha(color(palette.glow), 0.2));
        glow.setColorAt(1, Qt::transparent);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(c, halo + 12, halo + 12);
        const double orb = 17 * (in.transcribing ? 0.85 : 1 + 0.25 * level);
        const QRectF orbRect(c.x() - orb, c.y() - orb, orb * 2, orb * 2);
        p.setBrush(accentGradient(palette, orbRect));
        p.drawEllipse(orbRect);
        if (in.transcribing) drawSpinner(p, c, 6, color(palette.onAccent), in.waveTime_s);
        break;
    }
    case PanelStyle::notch: {
        QPainterPath shape;
        const double radius = 14;
        shape.moveTo(r.topLeft());
        shape.lineTo(r.topRight());
        shape.lineTo(r.right(), r.bottom() - radius);
        shape.quadTo(r.bottomRight(), QPointF(r.right() - radius, r.bottom()));
        shape.lineTo(r.left() + radius, r.bottom());
        shape.quadTo(r.bottomLeft(), QPointF(r.left(), r.bottom() - radius));
        shape.closeSubpath();
        p.fillPath(shape, Qt::black);
        double x = r.left() + 16;
        if (in.transcribing) {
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
        const QPainterPath shape = capsule(r);
        drawShadow(p, r, r.height() / 2, withAlpha(color(palette.glow), 0.25), 18, QPointF(0, 6));
        p.fillPath(shape, QColor(17, 18, 20, static_cast<int>(0.92 * 255)));
        p.setPen(QPen(withAlpha(color(palette.accent), 0.35), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(capsule(r.adjusted(0.5, 0.5, -0.5, -0.5)));
        double x = r.left() + 18;
        if (in.transcribing) {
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
    p.restore();
}

QSizeF noticeSize(const QString& text) {
    const QFont font = systemFont(13, QFont::Medium);
    const double maxText = kRecorderPanelSize.width() - 20 - 40 - 18 - 10;
    const double textWidth = std::min(maxText, QFontMetricsF(font).horizontalAdvance(text) + 1);
    const double height = std::max(50.0, textHeight(text, font, textWidth) + 24);
    return {20 + 18 + 10 + textWidth + 20, height};
}

void paintNotice(QPainter& p, const QRectF& r, const QString& text, const ThemePalette& palette, double transparency) {
    p.save();
    paintGlass(p, r.height() <= 50 ? capsule(r) : roundedRect(r, 22), transparency);
    drawClipboard(p, QRectF(r.left() + 20, r.center().y() - 9, 16, 18), palette);
    p.setPen(primaryText());
    drawWrapped(p, QRectF(r.left() + 48, r.top(), r.width() - 68, r.height()), text, systemFont(13, QFont::Medium),
                Qt::AlignVCenter);
    p.restore();
}

QSizeF liveBubbleSize(const QString& text) {
    const QFont font = systemFont(14, QFont::Medium);
    const double maxText = 480 - 36;
    const QString shown = headTruncated(text, font, maxText, 3);
    const double width = std::min(maxText, QFontMetricsF(font).horizontalAdvance(shown) + 1);
    return {width + 36, textHeight(shown, font, width) + 24};
}

void paintLiveBubble(QPainter& p, const QRectF& r, const QString& text, const ThemePalette& palette,
                     double transparency) {
    Q_UNUSED(palette);
    p.save();
    paintGlass(p, roundedRect(r, 20), transparency);
    const QFont font = systemFont(14, QFont::Medium);
    p.setFont(font);
    p.setPen(primaryText());
    const QRectF inner = r.adjusted(18, 12, -18, -12);
    drawWrapped(p, inner, headTruncated(text, font, inner.width(), 3), font);
    p.restore();
}

OverlayWidget::OverlayWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    frameTimer_.setInterval(16);
    clockTimer_.setInterval(500);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { update(); });
    connect(&clockTimer_, &QTimer::timeout, this, [this] { update(); });
}

void OverlayWidget::showEvent(QShowEvent*) { clockTimer_.start(); }

// Without a compositing manager the window's transparent pixels show black, so the window is
// cut to the shapes it draws: their outline, with a few pixels to spare for a clock that
// widens its pill between two paints.
QRegion OverlayWidget::shapeRegion(const QRectF& r) {
    const QRectF grown = r.adjusted(-3, -3, 3, 3);
    QPainterPath path;
    const double radius = std::min(grown.height() / 2, 24.0);
    path.addRoundedRect(grown, radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

void OverlayWidget::setShapedToContent(bool shaped) {
    shaped_ = shaped;
    if (shaped_)
        applyShape(contentRegion());
    else if (!window()->mask().isEmpty())
        window()->clearMask();
    update();
}

void OverlayWidget::applyShape(const QRegion& region) {
    if (!shaped_) return;
    const QRegion inWindow = region.translated(mapTo(window(), QPoint(0, 0)));
    if (window()->mask() != inWindow) window()->setMask(inWindow);
}

void OverlayWidget::hideEvent(QHideEvent*) {
    clockTimer_.stop();
    frameTimer_.stop();
}

void OverlayWidget::setAnimating(bool wave) {
    if (wave && isVisible() && !frameTimer_.isActive()) frameTimer_.start();
    if (!wave && frameTimer_.isActive()) frameTimer_.stop();
}

double OverlayWidget::waveTime() const {
    // Seconds since 1 January 2001, as the wave's phase is defined.
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::UTC);
    return reference.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
}

RecorderPanelView::RecorderPanelView(OverlayState& state, Preferences& prefs, QWidget* parent)
    : OverlayWidget(parent), state_(state), prefs_(prefs) {
    connect(&state_, &OverlayState::changed, this, qOverload<>(&QWidget::update));
    connect(&prefs_, &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String("panelStyle") || key == QLatin1String("theme") ||
            key == QLatin1String("glassTransparency"))
            update();
    });
}

void RecorderPanelView::freezeClock(QDateTime now, double waveTime_s) {
    frozenNow_ = now;
    frozenWave_ = waveTime_s;
}

RecorderPanelView::Frame RecorderPanelView::frame() const {
    Frame f;
    const PanelStyle style = OverlayLayout::storedStyle(prefs_.stringValue(QStringLiteral("panelStyle")));
    f.transparency = clamp01(prefs_.doubleValue(QStringLiteral("glassTransparency"), 0.7));
    const bool transcribing = state_.phase == DictationPhase::transcribing;

    PillInputs& in = f.in;
    in.levels = state_.levels;
    in.level = state_.level;
    in.transcribing = transcribing;
    in.started = state_.recordingStarted;
    in.now = frozenNow_.value_or(QDateTime::currentDateTime());
    in.waveTime_s = frozenNow_ ? frozenWave_ : waveTime();
    in.glassTransparency = f.transparency;

    const bool live =
        OverlayLayout::showLive(state_.livePanelVisible, state_.panelNotice.has_value(), state_.liveText, state_.phase);
    // What the pill slot holds: the preview, a notice, or the style's pill.
    QSizeF pill;
    f.pillStyle = style == PanelStyle::hidden ? PanelStyle::classic : style;
    if (state_.panelPreview) {
        f.pillStyle = PanelStyle::glass;
        in.transcribing = false;
        in.levels.resize(in.levels.isEmpty() ? 28 : in.levels.size());
        pill = pillSize(f.pillStyle, in);
    } else if (state_.panelNotice) {
        pill = noticeSize(*state_.panelNotice);
    } else {
        pill = pillSize(f.pillStyle, in);
    }
    const QSizeF bubble = live ? liveBubbleSize(state_.liveText) : QSizeF();
    const double spacing = live ? 10 : 0;
    const double stackHeight = pill.height() + spacing + bubble.height();
    const bool hang = style == PanelStyle::notch && !state_.panelNotice && !state_.panelPreview;
    const double top = hang ? 0 : height() - 10 - stackHeight;
    const double cx = width() / 2.0;

    const bool pillFirst = style == PanelStyle::notch;
    const double pillTop = pillFirst ? top : top + bubble.height() + spacing;
    const double bubbleTop = pillFirst ? top + pill.height() + spacing : top;
    f.pill = QRectF(cx - pill.width() / 2, pillTop, pill.width(), pill.height());
    if (live) f.bubble = QRectF(cx - bubble.width() / 2, bubbleTop, bubble.width(), bubble.height());
    return f;
}

QRegion RecorderPanelView::regionOf(const Frame& f) {
    QRegion region = shapeRegion(f.pill);
    if (f.bubble) region += shapeRegion(*f.bubble);
    return region;
}

QRegion RecorderPanelView::contentRegion() const { return regionOf(frame()); }

void RecorderPanelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePalette& palette = ThemePalette::current(prefs_);
    Frame f = frame();
    setAnimating(state_.phase == DictationPhase::transcribing && !frozenNow_);
    applyShape(regionOf(f));
    if (state_.panelPreview) {
        // A random level for each entry, drawn anew on every paint, whatever the microphone
        // last delivered (28 when there are none yet).
        for (float& level : f.in.levels)
            level = static_cast<float>(0.2 + 0.7 * QRandomGenerator::global()->generateDouble());
    }
    if (!state_.panelPreview && state_.panelNotice)
        paintNotice(p, f.pill, *state_.panelNotice, palette, f.transparency);
    else
        paintPill(p, f.pillStyle, f.pill, f.in, palette);
    if (f.bubble) paintLiveBubble(p, *f.bubble, state_.liveText, palette, f.transparency);
}

CursorBubbleView::CursorBubbleView(CursorBubbleState& bubble, OverlayState& state, Preferences& prefs, QWidget* parent)
    : OverlayWidget(parent), bubble_(bubble), state_(state), prefs_(prefs) {
    connect(&state_, &OverlayState::changed, this, qOverload<>(&QWidget::update));
    connect(&bubble_, &CursorBubbleState::changed, this, qOverload<>(&QWidget::update));
}

CursorBubbleView::Frame CursorBubbleView::frame() const {
    Frame f;
    f.transcribing = state_.phase == DictationPhase::transcribing;
    f.hasText = !state_.liveText.isEmpty();
    const QString text =
        f.hasText ? state_.liveText : (f.transcribing ? L(QStringLiteral("Распознаю…")) : L(QStringLiteral("Слушаю…")));
    const QFont font = systemFont(14, QFont::Medium);
    const double maxText = 440 - 28 - 30 - 10;
    const double avail = std::min(maxText, width() - 12.0 - 28 - 30 - 10);
    f.shown = headTruncated(text, font, avail, 3);
    f.textWidth = std::min(avail, QFontMetricsF(font).horizontalAdvance(f.shown) + 1);
    f.textHeight = textHeight(f.shown, font, f.textWidth);
    const double contentH = std::max(f.textHeight, 19.0);
    const QSizeF size(14 + 30 + 10 + f.textWidth + 14, contentH + 20);
    const double top = bubble_.above() ? height() - size.height() : 0;
    f.r = QRectF(6, top, size.width(), size.height());
    return f;
}

QRegion CursorBubbleView::contentRegion() const { return shapeRegion(frame().r); }

void CursorBubbleView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePalette& palette = ThemePalette::current(prefs_);
    const double transparency = clamp01(prefs_.doubleValue(QStringLiteral("glassTransparency"), 0.7));
    const Frame f = frame();
    setAnimating(f.transcribing && !frozen_);
    applyShape(shapeRegion(f.r));
    const QRectF& r = f.r;

    paintGlass(p, roundedRect(r, 16), transparency);
    const QRectF indicator(r.left() + 14, r.top() + 10 + 1, 30, 18);
    if (f.transcribing)
        paintWave(p, indicator, 6, frozen_ ? frozenWave_ : waveTime(), palette);
    else
        paintLevelBars(p, indicator, OverlayLayout::lastLevels(state_.levels, 6), 16, 2.5, palette);
    p.setPen(f.hasText ? color(UI::text()) : color(UI::textDim()));
    drawWrapped(p, QRectF(r.left() + 14 + 30 + 10, r.top() + 10, f.textWidth, f.textHeight), f.shown,
                systemFont(14, QFont::Medium));
}

PanelPreview::PanelPreview(PanelStyle style, QList<float> fake, QWidget* parent)
    : QWidget(parent), style_(style), fake_(std::move(fake)) {}

void PanelPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect());
    // The miniature takes the palette of the page that shows it.
    const ThemePalette& palette = themeOf(this);
    PillInputs in;
    in.levels = fake_;
    in.level = 0.4f;
    in.preview = true;
    const QRectF area = rect();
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
