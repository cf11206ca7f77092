/*
 * Computes where the recorder panel and the cursor bubble go, along with a few display rules for
 * them. A caller picks a screen, by pointer or by caret, and passes its rectangles on to the
 * matching placement function. It is plain arithmetic in global coordinates, without state.
 */
#include "OverlayLayout.h"

#include <algorithm>
#include <cmath>

namespace voxtell::OverlayLayout {
namespace {

// Half-open test: left and top edges inside, right and bottom edges outside.
bool containsPointer(const QRect& r, QPoint p) {
    return p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() >= r.y() && p.y() < r.y() + r.height();
}

// The caret's lower-left corner: left and bottom edges of a screen inside, right and top
// edges outside.
bool containsCaretCorner(const QRect& r, QPoint p) {
    // With one screen covering y 0 to 1080 and another below it, a corner at y = 1080 belongs to
    // the upper one, where the caret itself stands.
    return p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() > r.y() && p.y() <= r.y() + r.height();
}

// The range check lets a caller pass an index such as -1 when no primary screen is known.
std::optional<ScreenArea> fallback(const QList<ScreenArea>& screens, int primaryIndex) {
    if (primaryIndex >= 0 && primaryIndex < screens.size()) return screens[primaryIndex];
    if (!screens.isEmpty()) return screens.first();
    return std::nullopt;
}

}  // namespace

std::optional<ScreenArea> screenForPointer(const QList<ScreenArea>& screens, QPoint pointer, int primaryIndex) {
    for (const ScreenArea& s : screens)
        if (containsPointer(s.frame, pointer)) return s;
    return fallback(screens, primaryIndex);
}

// On a 1920-wide screen at 0 whose visible part ends at 1040, x is 960 - 280 = 680 and y, outside
// the notch style, is 1040 - 40 - 240 = 760.
QPoint panelOrigin(const ScreenArea& screen, PanelStyle style) {
    const int x = screen.frame.x() + screen.frame.width() / 2 - kRecorderPanelSize.width() / 2;
    if (style == PanelStyle::notch) return {x, screen.frame.y()};
    const int visibleBottom = screen.visible.y() + screen.visible.height();
    return {x, visibleBottom - 40 - kRecorderPanelSize.height()};
}

std::optional<ScreenArea> screenForCaret(const QList<ScreenArea>& screens, const QRect& caret, int primaryIndex) {
    const QPoint corner(caret.x(), caret.y() + caret.height());
    for (const ScreenArea& s : screens)
        if (containsCaretCorner(s.frame, corner)) return s;
    return fallback(screens, primaryIndex);
}

BubblePlacement bubblePlacement(const QRect& visible, const QRect& caret) {
    const int w = kCursorBubbleSize.width();
    const int h = kCursorBubbleSize.height();
    BubblePlacement out;
    int y = caret.y() + caret.height() + 8;  // top edge 8 below the caret
    // A caret at y 900, 20 high, gives 928; 928 + 150 passes a visible bottom of 1040, so the
    // bubble moves to 900 - 8 - 150 = 742.
    if (y + h > visible.y() + visible.height()) {
        y = caret.y() - 8 - h;  // bottom edge 8 above the caret
        out.above = true;
    }
    int x = caret.x() - 14;
    if (x <= visible.x() + 8) x = visible.x() + 8;
    const int right = visible.x() + visible.width();
    if (right - w - 8 < x) x = right - w - 8;  // applied last: wins on a narrow screen
    out.origin = {x, y};
    return out;
}

PanelStyle storedStyle(const QString& raw) { return Enum<PanelStyle>::fromRaw(raw).value_or(PanelStyle::glass); }

bool showLive(bool livePanelVisible, bool hasNotice, const QString& liveText, DictationPhase phase) {
    return livePanelVisible && !hasNotice && !liveText.isEmpty() && phase != DictationPhase::idle;
}

QList<float> lastLevels(const QList<float>& levels, int count) {
    if (count <= 0) return {};
    return levels.size() <= count ? levels : levels.mid(levels.size() - count);
}

double barHeight(double meterHeight, double barWidth, double level) {
    // An infinite level counts as silence, not as a full bar.
    const double l = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    return std::max(barWidth, meterHeight * l);
}

}  // namespace voxtell::OverlayLayout
