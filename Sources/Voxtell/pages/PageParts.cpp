/*
 * Builds the small widgets and helpers that pages are put together from: labels, bare layouts,
 * file dialogs, combo boxes, and pickers, rows and symbols that paint themselves. The label
 * helpers go through `setTextColor`, which fixes a colour in the widget's palette at the call. The
 * painted widgets instead ask for their colours on each paint, so a repaint is enough to bring
 * them up to date. A combo box is styled first and fitted afterwards, because the fitting measures
 * with the font and style sheet in force.
 */
#include "PageParts.h"

#include "SymbolIcons.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>

#include <cmath>

namespace voxtell::pages {

// A vertical policy of Minimum lets the label grow but keeps a layout from squeezing it below its
// hint, which would cut off wrapped lines. The same pointer comes back so that calls can be
// nested, as in `noteLine`.
QLabel* wrapped(QLabel* label) {
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// Starts hidden, and the explicit hide holds when its parent is shown, so the caller must reveal
// it. Plain text makes any markup in a message appear as typed.
QLabel* noteLine(const QString& text) {
    QLabel* line = wrapped(textLabel(text, 11.5, UI::textDim()));
    line->setTextFormat(Qt::PlainText);
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->hide();
    return line;
}

// The callback may outlive the label: the QPointer turns null when the label is destroyed, and the
// call then does nothing. It only switches visibility; the text must already be in the line.
std::function<void(bool shown)> showWhenNothingShowed(QLabel* line) {
    return [line = QPointer<QLabel>(line)](bool shown) {
        if (line) line->setVisible(!shown);
    };
}

LineFirstText::LineFirstText(const QString& text, double size, const ThemeColor& color, QFont::Weight weight)
    : QLabel(text) {
    setFont(ui::systemFont(size, weight));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextColor(this, color);
}

// Asks for the whole text on one line, where a wrapping QLabel would propose a narrower, taller
// block. Text 180 px long asks for 182 px, the 2 px being slack against an early wrap; it wraps
// only if the layout gives less.
QSize LineFirstText::sizeHint() const {
    const int oneLine = fontMetrics().horizontalAdvance(text()) + 2;
    return {oneLine, heightForWidth(oneLine)};
}

// Labels draw with WindowText and entry fields with Text, so both roles are set and one helper
// serves either kind. The other roles of the palette are kept.
void setTextColor(QWidget* widget, const ThemeColor& color) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, ui::color(color));
    pal.setColor(QPalette::Text, ui::color(color));
    widget->setPalette(pal);
}

QLabel* textLabel(const QString& text, double size, const ThemeColor& color, QFont::Weight weight) {
    auto* label = new QLabel(text);
    label->setFont(ui::systemFont(size, weight));
    label->setTextFormat(Qt::PlainText);
    setTextColor(label, color);
    return label;
}

QStringList runFileDialog(QFileDialog& dialog, const QString& folder, const QString& proposedName) {
    // An existing `folder` wins. Otherwise a directory the dialog already has is kept, unless it
    // is merely the process's working directory, which gives way to home.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        dialog.setDirectory(folder);
    else if (dialog.directory() == QDir::current())
        dialog.setDirectory(QDir::home());
    // Comes after the directory is settled, so that a bare file name is proposed in that folder.
    if (!proposedName.isEmpty()) dialog.selectFile(proposedName);
    // Cancelling gives an empty list, so callers test for emptiness before taking the first entry.
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

// The layout installs itself on `owner` and belongs to it, so `owner` must not have a layout yet.
// Zero margins replace the style's defaults.
QHBoxLayout* rowIn(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* columnIn(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

void Panel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ui::color(UI::stroke()), 1));
    p.setBrush(ui::color(UI::surface()));
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the border inside the
    // widget and sharp: at a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0
    // to 100.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

void styleComboBox(QComboBox* box) {
    box->setFont(ui::systemFont(12.5));
    // HexArgb keeps the alpha of translucent colours. The values are written into the sheet as
    // text, so new colours need another call.
    box->setStyleSheet(
        QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 7px; "
                       "padding: 4px 10px; } "
                       "QComboBox QAbstractItemView { background: %4; color: %2; }")
            .arg(ui::color(UI::field()).name(QColor::HexArgb), ui::color(UI::text()).name(QColor::HexArgb),
                 ui::color(UI::stroke()).name(QColor::HexArgb), ui::color(UI::sidebar()).name(QColor::HexArgb)));
}

namespace {

// What the picker needs to show `text` whole, as its style lays it out (with a style sheet,
// its padding and the arrow), and never less than the sheet's usual padding and arrow.
int pickerWidthFor(const QComboBox* box, const QString& text) {
    const int advance = box->fontMetrics().horizontalAdvance(text);
    QStyleOptionComboBox option;
    // `initFrom` fills only what all widgets share; the combo box fields have to be set by hand.
    option.initFrom(box);
    option.editable = box->isEditable();
    option.frame = box->hasFrame();
    option.currentText = text;
    // A pixel each side is the label's own inset.
    const QSize content(advance + 4, box->fontMetrics().height());
    const int styled = box->style()->sizeFromContents(QStyle::CT_ComboBox, &option, content, box).width();
    // For a text 100 px wide the floor is 144, which holds even if the style answers with less.
    return std::max(styled, advance + 44);
}

}  // namespace

// `width` is a minimum, and all an empty box gets. The items are measured once, so fill the box
// first and call again after adding longer ones.
void fitComboBox(QComboBox* box, int width) {
    int widest = 0;
    for (int i = 0; i < box->count(); ++i) widest = std::max(widest, pickerWidthFor(box, box->itemText(i)));
    box->setFixedWidth(std::max(width, widest));
}

void fitComboBoxToChoice(QComboBox* box, int width) {
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const auto fit = [box, width] { box->setFixedWidth(std::max(width, pickerWidthFor(box, box->currentText()))); };
    fit();
    // With `box` as the context object the connection ends with the box, so the captured pointer
    // can't dangle. Only a change of index refits; renaming the current item doesn't.
    QObject::connect(box, &QComboBox::currentIndexChanged, box, fit);
}

// The pixmap is drawn once, with the colour and pixel ratio of this moment; `SymbolView` redraws
// on each paint instead. A `width` of 0 or less leaves the label its natural width.
QLabel* symbolLabel(const QString& symbol, double size, const ThemeColor& color, int width) {
    auto* label = new QLabel;
    const int side = int(std::lround(size));
    label->setPixmap(SymbolIcons::pixmap(symbol, side, ui::color(color), label->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    if (width > 0) label->setFixedWidth(width);
    return label;
}

QToolButton* menuButton(const QString& title, const QString& symbol) {
    auto* button = new QToolButton;
    button->setText(title);
    button->setIcon(QIcon(SymbolIcons::pixmap(symbol, 14, ui::color(UI::text()), button->devicePixelRatioF())));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A press opens the menu at once, but none is attached here: the caller sets it.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    // Only the symbol and the title: no frame, no room for a menu arrow.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 2px 0; spacing: 5px; } "
                                         "QToolButton::menu-indicator { image: none; width: 0; }"));
    button->setFont(ui::systemFont(13, QFont::Medium));
    setTextColor(button, UI::text());
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

SegmentedPicker::SegmentedPicker(QStringList titles, QStringList symbols, QWidget* parent)
    : QWidget(parent), titles_(std::move(titles)), symbols_(std::move(symbols)) {
    setFont(ui::systemFont(12.5, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Emits nothing, so code can mirror a stored value without setting off its own `picked` handler.
// An index out of range leaves the choice as it was.
void SegmentedPicker::setCurrent(int index) {
    if (index == current_ || index < 0 || index >= count()) return;
    current_ = index;
    update();
}

// Painting and hit testing share this geometry. At a width of 304 with three segments each is 100
// wide and the second starts at 102. Fractional edges round outwards, so neighbours may share a
// pixel column, and `max` avoids dividing by zero.
QRect SegmentedPicker::segmentRect(int index) const {
    const double segment = (width() - 4) / double(std::max(1, count()));
    return QRectF(2 + index * segment, 2, segment, height() - 4).toAlignedRect();
}

namespace {
constexpr int kSegmentSymbol = 13;     // the side of a segment's symbol
constexpr int kSegmentSymbolGap = 5;  // between it and the title
}  // namespace

QSize SegmentedPicker::sizeHint() const {
    int widest = 0;
    for (const QString& t : titles_) widest = std::max(widest, fontMetrics().horizontalAdvance(t));
    if (!symbols_.isEmpty()) widest += kSegmentSymbol + kSegmentSymbolGap;
    // Segments are equally wide, so the widest title sets them all: 60 px with symbols gives 78,
    // and three segments ask for (78 + 28) * 3 + 4 = 322. The last 4 are the margins `segmentRect`
    // takes off.
    return {(widest + 28) * std::max(1, count()) + 4, 28};
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(ui::color(UI::stroke()), 1));
    p.setBrush(ui::color(UI::field()));
    p.drawRoundedRect(track, 7, 7);
    for (int i = 0; i < count(); ++i) {
        const QRectF r = segmentRect(i);
        if (i == current_) {
            p.setPen(QPen(ui::color(UI::stroke()), 1));
            p.setBrush(ui::color(UI::surfaceHover()));
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
        }
        const QColor colour = ui::color(i == current_ ? UI::text() : UI::textDim());
        p.setPen(colour);
        const QPixmap symbol = i < symbols_.size() ? SymbolIcons::pixmap(symbols_[i], kSegmentSymbol, colour,
                                                                         devicePixelRatioF())
                                                   : QPixmap();
        // Without a symbol, be it not given for this segment or not found, the title is centred
        // alone.
        if (symbol.isNull()) {
            p.drawText(r, Qt::AlignCenter, fontMetrics().elidedText(titles_[i], Qt::ElideRight, int(r.width()) - 8));
            continue;
        }
        // The symbol and the title centred together.
        const int room = int(r.width()) - 8 - kSegmentSymbol - kSegmentSymbolGap;
        // A 100 px segment leaves 74 for the title. In a very narrow one `room` goes negative,
        // hence the clamp.
        const QString title = fontMetrics().elidedText(titles_[i], Qt::ElideRight, std::max(0, room));
        // Measures the title after eliding, so that what is really drawn gets centred.
        const double width = kSegmentSymbol + kSegmentSymbolGap + fontMetrics().horizontalAdvance(title);
        const double left = r.center().x() - width / 2;
        p.drawPixmap(QPointF(left, r.center().y() - kSegmentSymbol / 2.0), symbol);
        p.drawText(QRectF(left + kSegmentSymbol + kSegmentSymbolGap, r.top(), width, r.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, title);
    }
}

void SegmentedPicker::mousePressEvent(QMouseEvent* event) {
    for (int i = 0; i < count(); ++i) {
        // The first match wins, which settles a pixel column shared by two segments.
        if (!segmentRect(i).contains(event->position().toPoint())) continue;
        if (i != current_) {
            // Set before the signal, so that a slot reading the picker sees the new choice.
            current_ = i;
            update();
            Q_EMIT picked(i);
        }
        return;
    }
}

ChoiceRow::ChoiceRow(const QString& accessibleName, double borderAlpha, QWidget* parent)
    : QAbstractButton(parent), borderAlpha_(borderAlpha) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(accessibleName);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Selection is kept apart from the button's own checked state and emits nothing; clearing the
// other rows is left to the caller.
void ChoiceRow::setSelected(bool selected) {
    selected_ = selected;
    update();
}

// Call this before drawing the row's content, since the field covers the whole widget. The painter
// comes back with its pen, brush and antialiasing changed.
void ChoiceRow::paintChoice(QPainter& p, QPointF markTopLeft) const {
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ui::color(ui::themeOf(this).accent);
    QPainterPath field;
    field.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(field, selected_ ? ui::withAlpha(accent, 0.08) : ui::color(UI::surface()));
    p.setPen(QPen(selected_ ? ui::withAlpha(accent, borderAlpha_) : ui::color(UI::stroke()), 1));
    // `drawPath` also fills with the current brush, so the painter must arrive without one, as a
    // fresh painter does.
    p.drawPath(field);
    // The radio mark: a ring, filled at its centre when chosen.
    const QRectF mark(markTopLeft, QSizeF(16, 16));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(selected_ ? accent : ui::color(UI::textFaint()), 1.5));
    p.drawEllipse(mark.adjusted(1, 1, -1, -1));
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(mark.adjusted(4.5, 4.5, -4.5, -4.5));
    }
}

SymbolView::SymbolView(QString symbol, double size, std::optional<ThemeColor> tint, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), size_(size), tint_(tint) {
    // The room around the symbol is fixed: size 13 gives a widget of 19 by 17.
    setFixedSize(int(std::ceil(size)) + 6, int(std::ceil(size)) + 4);
}

// Replaces the tint along with the symbol: passing none returns to the theme's accent.
void SymbolView::setSymbol(const QString& symbol, std::optional<ThemeColor> tint) {
    symbol_ = symbol;
    tint_ = tint;
    update();
}

// The diameter replaces the size set in the constructor, while the symbol keeps its own. An
// opacity of 0 draws no circle but still resizes.
void SymbolView::setCircle(int diameter, double opacity) {
    circleOpacity_ = opacity;
    setFixedSize(diameter, diameter);
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor c = ui::color(tint_ ? *tint_ : ui::themeOf(this).accent);
    if (circleOpacity_ > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::withAlpha(c, circleOpacity_));
        p.drawEllipse(QRectF(rect()));
    }
    const int side = int(std::lround(size_));
    const QPixmap icon = SymbolIcons::pixmap(symbol_, side, c, devicePixelRatioF());
    // The position uses the logical `side`, not the pixmap's pixel size, which may be larger on a
    // dense screen.
    if (!icon.isNull()) p.drawPixmap(QPointF((width() - side) / 2.0, (height() - side) / 2.0), icon);
}

}  // namespace voxtell::pages
