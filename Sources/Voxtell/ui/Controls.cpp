/*
 * Lays out and paints the settings controls, looking up theme colours while painting so that a
 * repaint is enough to recolour them. setTheme stores a palette id as a property on a host widget,
 * and themeOf climbs the parents to find it when a button or switch paints, so one call serves a
 * whole subtree. The same call writes the accent into the application palette for standard Qt
 * controls. The last theme id is kept, so the accent can be applied again when light and dark
 * change.
 */
#include "Controls.h"

#include "Paint.h"

#include <QApplication>
#include <QEnterEvent>
#include <QStyleHints>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace voxtell::ui {
namespace {

// Written by setTheme and read by themeOf, which must agree on the key.
constexpr const char* kThemeProperty = "voxtellTheme";

void setTextColor(QWidget* w, const ThemeColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color(c));
    w->setPalette(pal);
}

// The hint's "?" in a ring, painted (a style sheet per row costs about a millisecond to polish).
class HintMark : public QWidget {
public:
    HintMark() { setFixedSize(13, 13); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = color(UI::textFaint());
        p.setPen(QPen(ink, 1));
        // A pen 1 wide is centred on its path, so the half-pixel inset keeps the whole stroke
        // inside the 13 × 13 widget.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        p.setFont(systemFont(9, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("?"));
    }
};

// A button's label: its icon (when it has one) tinted in the text's colour, 6 apart from the
// text, the two centred together.
constexpr int kLabelIcon = 14;
constexpr int kLabelIconGap = 6;

// Width the icon adds to a button: 14 + 6 = 20, or 0 without one. The size hints use it and
// drawLabel uses the same constants, so the room reserved matches what is drawn.
int labelIconWidth(const QAbstractButton& b) { return b.icon().isNull() ? 0 : kLabelIcon + kLabelIconGap; }

void drawLabel(QPainter& p, const QAbstractButton& b, const QColor& tint) {
    p.setPen(tint);
    if (b.icon().isNull()) {
        p.drawText(b.rect(), Qt::AlignCenter, b.text());
        return;
    }
    const int textWidth = b.fontMetrics().horizontalAdvance(b.text());
    // Icon, gap and text are centred as one block: with text 60 wide in a button of 120, left is
    // (120 - 14 - 6 - 60) / 2 = 20 and the text starts at 40.
    const int left = (b.width() - kLabelIcon - kLabelIconGap - textWidth) / 2;
    QPixmap glyph = b.icon().pixmap(QSize(kLabelIcon, kLabelIcon), b.devicePixelRatioF());
    QPainter gp(&glyph);
    // SourceIn keeps the glyph's alpha and replaces its colour, so the icon serves as a mask for
    // the tint.
    gp.setCompositionMode(QPainter::CompositionMode_SourceIn);
    gp.fillRect(glyph.rect(), tint);
    gp.end();
    p.drawPixmap(QRectF(left, (b.height() - kLabelIcon) / 2.0, kLabelIcon, kLabelIcon), glyph, glyph.rect());
    p.drawText(QRect(left + kLabelIcon + kLabelIconGap, 0, textWidth + 2, b.height()), Qt::AlignLeft | Qt::AlignVCenter,
               b.text());
}

}  // namespace

// The search starts at the widget itself, so a host resolves to its own theme and an inner host
// wins over an outer one. A null widget gives graphite.
const ThemePalette& themeOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant id = w->property(kThemeProperty);
        if (id.isValid()) return ThemePalette::byID(id.toString());
    }
    return ThemePalette::graphite();
}

void setTheme(QWidget* host, const QString& themeId) {
    host->setProperty(kThemeProperty, themeId);
    applyThemeAccent(themeId);
    // Changing a dynamic property repaints nothing by itself, so the host and its descendants at
    // every depth are scheduled here.
    host->update();
    for (QWidget* child : host->findChildren<QWidget*>()) child->update();
}

namespace {
// The theme applied last, by whichever host: there is one application palette, so the latest call
// decides the accent of the standard controls.
QString g_accentTheme = QStringLiteral("graphite");  // main thread
}  // namespace

void refreshThemeAccent() { applyThemeAccent(g_accentTheme); }

void applyThemeAccent(const QString& themeId) {
    // Initialised on the first call only, so the signal is connected once however often a theme is
    // applied. The application object is the connection's context and must exist by then.
    static const bool followsScheme = [] {
        // A theme's accent differs between light and dark.
        QObject::connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, qApp, &refreshThemeAccent);
        return true;
    }();
    (void)followsScheme;
    // Stored before the early return below, so a later refresh uses this theme even when the
    // palette already matches.
    g_accentTheme = themeId;
    const ThemePalette& theme = ThemePalette::byID(themeId);
    const QColor accent = color(theme.accent);
    const QColor onAccent = color(theme.onAccent);
    QPalette palette = QApplication::palette();
    // Setting the application palette notifies widgets, so a matching accent stops here. After
    // applyPalette has installed a palette with another highlight, the comparison fails and the
    // accent is written again.
    if (palette.color(QPalette::Active, QPalette::Accent) == accent &&
        palette.color(QPalette::Active, QPalette::Highlight) == accent &&
        palette.color(QPalette::Active, QPalette::HighlightedText) == onAccent)
        return;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, accent);
        palette.setColor(group, QPalette::Accent, accent);
        palette.setColor(group, QPalette::HighlightedText, onAccent);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, withAlpha(accent, 0.45));
    palette.setColor(QPalette::Disabled, QPalette::Accent, withAlpha(accent, 0.45));
    QApplication::setPalette(palette);
}

Card::Card(double padding, QWidget* parent) : QFrame(parent) {
    auto* layout = new QVBoxLayout(this);
    const int p = qRound(padding);
    layout->setContentsMargins(p, p, p, p);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The layout makes the card the parent of the content, which is then deleted with it.
void Card::addContent(QWidget* content) { layout()->addWidget(content); }

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(color(UI::stroke()), 1));
    p.setBrush(color(UI::surface()));
    p.drawRoundedRect(r, 16, 16);
}

SettingRow::SettingRow(const QString& title, const QString& hint, bool last, QWidget* trailing, QWidget* parent)
    : QWidget(parent), last_(last) {
    auto* row = new QHBoxLayout(this);
    // The bottom margin of 1 keeps the children off the pixel row where the divider is painted;
    // setLast must use the same margins.
    row->setContentsMargins(18, 0, 18, last ? 0 : 1);
    row->setSpacing(12);
    auto* label = new QLabel(title);
    setTextColor(label, UI::text());
    auto* group = new QHBoxLayout;
    group->setSpacing(6);
    group->addWidget(label);
    if (!hint.isEmpty()) {
        auto* symbol = new HintMark;
        symbol->setToolTip(hint);
        hintSymbol_ = symbol;
        group->addWidget(symbol);
    }
    row->addLayout(group);
    row->addSpacing(12);
    // The stretch takes up the spare width and so pushes the control to the right edge.
    row->addStretch(1);
    if (trailing) {
        // A switch or picker is named by its row, for screen readers.
        if (trailing->accessibleName().isEmpty()) trailing->setAccessibleName(title);
        row->addWidget(trailing);
    }
    setMinimumHeight(52);
}

// The margin and the divider both depend on last_, so they change together; an unchanged value
// costs no new layout or repaint.
void SettingRow::setLast(bool last) {
    if (last == last_) return;
    last_ = last;
    if (auto* row = qobject_cast<QHBoxLayout*>(layout())) row->setContentsMargins(18, 0, 18, last ? 0 : 1);
    update();
}

void SettingRow::paintEvent(QPaintEvent*) {
    if (last_) return;
    QPainter p(this);
    // The line starts level with the title and runs to the right edge: in a row of 500 × 52 it
    // covers x 18 to 499 at y 51.
    p.fillRect(QRect(18, height() - 1, width() - 18, 1), color(UI::stroke()));
}

// The label holds the upper-cased string, so text() returns that and not the text passed in.
SectionLabel::SectionLabel(const QString& text, QWidget* parent) : QLabel(text.toUpper(), parent) {
    QFont f = systemFont(11, QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    setFont(f);
    setTextColor(this, UI::textFaint());
    setContentsMargins(4, 6, 0, 0);
}

Footnote::Footnote(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFont(systemFont(12));
    setWordWrap(true);
    setTextColor(this, UI::textFaint());
    setContentsMargins(4, 0, 0, 0);
}

PageTitle::PageTitle(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 6);
    column->setSpacing(4);
    auto* t = new QLabel(title);
    t->setFont(systemFont(28, QFont::Bold));
    setTextColor(t, UI::text());
    column->addWidget(t);
    // Without a subtitle no label is added, so the column has no empty line or extra spacing.
    if (!subtitle.isEmpty()) {
        auto* s = new QLabel(subtitle);
        s->setFont(systemFont(13));
        s->setWordWrap(true);
        setTextColor(s, UI::textDim());
        column->addWidget(s);
    }
}

AccentButton::AccentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFont(systemFont(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
}

QSize AccentButton::sizeHint() const {
    const QSize t = fontMetrics().size(Qt::TextSingleLine, text());
    // Leaves 16 at each side and 8 above and below: text of 50 × 16 gives 82 × 32, or 102 × 32
    // with an icon.
    return {t.width() + 32 + labelIconWidth(*this), t.height() + 16};
}

void AccentButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool pressed = isDown();
    // Applies to everything painted after it, capsule and label alike.
    p.setOpacity(opacity(isEnabled(), pressed));
    if (pressed) {
        // Scaling works around the painter's origin, so the centre is moved there and back. Only
        // the drawing shrinks by 2 %; the button's geometry and click area stay the same.
        p.translate(rect().center());
        p.scale(0.98, 0.98);
        p.translate(-rect().center());
    }
    const ThemePalette& palette = themeOf(this);
    const QRectF r = rect();
    p.fillPath(capsule(r), accentGradient(palette, r));
    drawLabel(p, *this, color(palette.onAccent));
}

GhostButton::GhostButton(const QString& text, ThemeColor tint, QWidget* parent)
    : QPushButton(text, parent), tint_(tint) {
    setFont(systemFont(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
}

QSize GhostButton::sizeHint() const {
    const QSize t = fontMetrics().size(Qt::TextSingleLine, text());
    // Slightly tighter than AccentButton: the same 50 × 16 text gives 78 × 30.
    return {t.width() + 28 + labelIconWidth(*this), t.height() + 14};
}

void GhostButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(color(UI::stroke()), 1));
    p.setBrush(color(isDown() ? UI::surfaceHover() : UI::surface()));
    p.drawPath(capsule(r));
    drawLabel(p, *this, color(tint_));
}

IconButton::IconButton(const QIcon& symbol, ThemeColor tint, const QString& help, std::function<void()> action,
                       QWidget* parent)
    : QAbstractButton(parent), tint_(tint) {
    setIcon(symbol);
    setToolTip(help);
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    // An empty function is not connected, since calling one throws.
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hover_) {
        p.setPen(Qt::NoPen);
        p.setBrush(color(UI::surfaceHover()));
        p.drawEllipse(QRectF(rect()));
    }
    // The symbol drawn as a mask in the tint (the text colour while hovered).
    QPixmap glyph = icon().pixmap(QSize(15, 15), devicePixelRatioF());
    QPainter gp(&glyph);
    gp.setCompositionMode(QPainter::CompositionMode_SourceIn);
    gp.fillRect(glyph.rect(), color(hover_ ? UI::text() : tint_));
    gp.end();
    // Centres the 15 wide symbol in the fixed 28: (28 - 15) / 2 = 6.5.
    p.drawPixmap(QRectF(6.5, 6.5, 15, 15), glyph, glyph.rect());
}

void IconButton::enterEvent(QEnterEvent*) {
    hover_ = true;
    // The circle and the symbol's colour are chosen from hover_ while painting, so a change needs
    // a repaint.
    update();
}

void IconButton::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

QStringList Keycaps::caps(const QString& shortcut) {
    // The registry's text joins key names with "+" ("Ctrl+Alt+Space"); the plus key itself
    // stands where a name is due ("Ctrl++").
    QStringList out;
    QString name;
    for (const QChar c : shortcut) {
        // A "+" separates only when a name has been collected; otherwise it is kept as text. In
        // "Ctrl++" the first ends "Ctrl" and the second becomes the name "+".
        if (c == QLatin1Char('+') && !name.trimmed().isEmpty()) {
            out << name.trimmed();
            name.clear();
            continue;
        }
        name += c;
    }
    // The last key has no separator after it and is added here; a blank shortcut yields no caps.
    if (!name.trimmed().isEmpty()) out << name.trimmed();
    return out;
}

Keycaps::Keycaps(const QString& shortcut, QWidget* parent) : QWidget(parent), caps_(caps(shortcut)) {
    setFont(systemFont(22, QFont::Medium));
    // Needs the font set first, because sizeHint measures the caps with it.
    setMinimumSize(sizeHint());
}

QSize Keycaps::sizeHint() const {
    int width = 0;
    // Each cap is its text plus 16, at least 52, with 8 between caps: texts 60 and 20 wide give 76
    // + 52 + 8 = 136. paintEvent repeats the formula, so change both together.
    for (const QString& cap : caps_) width += std::max(52, fontMetrics().horizontalAdvance(cap) + 16);
    // The lower bound of 0 keeps an empty list from giving a width of -8.
    width += 8 * std::max<int>(0, int(caps_.size()) - 1);
    return {width, caps_.isEmpty() ? 0 : 55};
}

void Keycaps::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double x = 0;
    for (const QString& cap : caps_) {
        const double w = std::max(52, fontMetrics().horizontalAdvance(cap) + 16);
        const QRectF r(x + 0.5, 0.5, w - 1, 51);
        p.setPen(Qt::NoPen);
        p.setBrush(color(UI::shadow()));
        // The shadow is the cap's shape moved down by 3 and painted first, so the cap covers all
        // but its lower edge. It ends at 54.5, within the height of 55 from sizeHint.
        p.drawRoundedRect(r.translated(0, 3), 12, 12);
        p.setBrush(color(UI::keycap()));
        p.setPen(QPen(color(UI::stroke()), 1));
        p.drawRoundedRect(r, 12, 12);
        p.setPen(color(UI::text()));
        p.drawText(r, Qt::AlignCenter, cap);
        x += w + 8;
    }
}

ThemedToggle::ThemedToggle(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 24);
}

void ThemedToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? color(themeOf(this).accent) : color(UI::field()));
    p.drawPath(capsule(track));
    // The track is 38 × 22, so the knob is 18 across with a gap of 2: its x is 3 when off and 39 -
    // 2 - 18 = 19 when on.
    const double d = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

}  // namespace voxtell::ui
