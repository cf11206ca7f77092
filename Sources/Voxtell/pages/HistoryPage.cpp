/*
 * Shows the history as cards that can be searched, expanded, copied and deleted by pointer or
 * keyboard. The list view passes events to its delegate, which measures, paints and hit-tests the
 * cards and sends button presses to the model; the model's signals come back to have cards
 * measured again or animated. Measurements are cached by entry id for one width, so the width must
 * be set before the cards are laid out. A text selection counts lines and columns of those
 * measured lines and ends when they are remade. The list scrolls itself or grows to full height
 * inside a scrolling page.
 */
#include "HistoryPage.h"

#include "HistoryAccessible.h"
#include "PageParts.h"
#include "SymbolIcons.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/FocusRing.h"
#include "ui/Paint.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QKeyEvent>
#include <QContextMenuEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace voxtell::pages {

using namespace Qt::StringLiterals;

namespace {

constexpr int kButton = 28;
constexpr int kButtonSpacing = 2;
// Comes to 88: three buttons of 28 and two gaps of 2. The width left for text depends on it, so a
// fourth button has to be counted here too.
constexpr int kButtons = 3 * kButton + 2 * kButtonSpacing;
// Text column, spacing, the flexible space's least width, spacing, buttons.
constexpr int kAroundText = 2 * HistoryRowDelegate::kPadding + 14 + 8 + 14 + kButtons;
constexpr int kMetaSpacing = 8;
// A collapsed card measures this much of its text at most: two lines never hold more.
constexpr qsizetype kCollapsedMeasure = 1200;
// What a page that scrolls the list shows around the current card.
constexpr int kCardRevealMargin = 12;

// A capsule with the search symbol and a borderless field, 36 high.
class SearchField : public QWidget {
public:
    explicit SearchField(QLineEdit* field, QWidget* parent = nullptr) : QWidget(parent) {
        setFixedHeight(36);
        QHBoxLayout* row = rowIn(this, 8);
        row->setContentsMargins(14, 0, 14, 0);
        row->addWidget(symbolLabel(u"magnifyingglass"_s, 13, UI::textFaint()));
        row->addWidget(field, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset of half a pixel puts the middle of the 1 wide pen on pixel centres, so the
        // outline is sharp and not cut at the edge. It leaves a height of 35 and a radius of 17.5.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(ui::color(UI::stroke()), 1));
        p.setBrush(ui::color(UI::surface()));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
};

QString symbolFor(HistoryRowDelegate::Button button, bool copied, bool expanded) {
    switch (button) {
    case HistoryRowDelegate::Button::copy: return copied ? u"checkmark"_s : u"doc.on.doc"_s;
    case HistoryRowDelegate::Button::expand: return expanded ? u"chevron.up"_s : u"chevron.down"_s;
    case HistoryRowDelegate::Button::remove: return u"trash"_s;
    }
    return {};
}

// One shown line laid out as the card draws it: from the left, on one line, in the middle of
// the line's height.
QTextLine layOutLine(QTextLayout& layout, const QString& text, const QFont& font, int lineSpacing) {
    // Painting and hit-testing both lay their lines out through here, so a click lands on the
    // character drawn under it. Changing one without the other would shift the selection.
    layout.setText(text);
    layout.setFont(font);
    // AlignAbsolute keeps the left edge the left one for right-to-left text too; otherwise such a
    // line would start at the far end of the huge width below.
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Far wider than a card, because textLines has already fitted the line and nothing may be
    // broken off here.
    line.setLineWidth(std::numeric_limits<int>::max() / 4);
    line.setPosition(QPointF(0, (lineSpacing - line.height()) / 2));
    layout.endLayout();
    return line;
}

}  // namespace

// ---- The placeholder ----

Empty::Empty(const QString& symbol, const QString& text, QWidget* parent) : QWidget(parent) {
    QVBoxLayout* column = columnIn(this, 12);
    // Equal stretches here and at the end keep the symbol and text in the middle of whatever
    // height there is.
    column->addStretch(1);
    symbol_ = symbolLabel(symbol, 34, UI::textFaint());
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    text_ = textLabel(text, 13, UI::textDim());
    text_->setAlignment(Qt::AlignHCenter);
    text_->setWordWrap(true);
    column->addWidget(text_);
    column->addStretch(1);
}

void Empty::setText(const QString& text) { text_->setText(text); }
QString Empty::text() const { return text_->text(); }

void Empty::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    p.fillPath(shape, ui::withAlpha(ui::color(UI::surface()), ui::color(UI::surface()).alphaF() * 0.5));
    QPen dashed(ui::color(UI::stroke()), 1);
    // Dash lengths are counted in pen widths; at a width of 1 this means 5 drawn and 5 left open.
    dashed.setDashPattern({5, 5});
    // A square cap, the pen's default, would add half a width to both ends of a dash and turn 5
    // and 5 into 6 and 4.
    dashed.setCapStyle(Qt::FlatCap);
    dashed.setMiterLimit(10);
    p.setPen(dashed);
    p.drawPath(shape);
}

// ---- The cards ----

HistoryRowDelegate::HistoryRowDelegate(HistoryListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {
    connect(&model_, &HistoryListModel::rowStateChanged, this, [this](const QUuid& id) {
        // An expanded or collapsed card changes its height, easing out over 0.2 s.
        const Measured* m = measured_.contains(id) ? &measured_[id] : nullptr;
        // The signal also comes for hovering and copying, which leave the height alone; only a
        // differing expanded state goes on. A card never measured has no height to start from.
        if (!m || m->expanded == model_.expanded(id)) return;
        if (selection_ && selection_->id == id) selection_.reset();
        const int row = model_.rowOf(id);
        // A card toggled while still moving goes on from where it is: stopped at 120 on its way
        // from 60 to 200, it shrinks from 120. This has to be read before the next line, which
        // removes what m points to.
        const int from = moving_.value(id, cardHeight(*m));
        measured_.remove(id);
        if (row < 0) return;
        // The model already holds the new state, so measuring again gives the height to move to.
        const int to = cardHeight(measure(row, false));
        auto* motion = new QVariantAnimation(this);
        motion->setStartValue(from);
        motion->setEndValue(to);
        motion->setDuration(kExpandMs);
        motion->setEasingCurve(QEasingCurve::OutCubic);
        // While the card moves, sizeHint takes its height from moving_, and each step asks for a
        // new layout so that the cards below follow.
        connect(motion, &QVariantAnimation::valueChanged, this, [this, id](const QVariant& height) {
            moving_.insert(id, height.toInt());
            Q_EMIT sizeHintChanged({});
        });
        // Once the entry is out of moving_, sizeHint falls back to the measured height, which is
        // where the motion ended.
        connect(motion, &QVariantAnimation::finished, this, [this, id] {
            moving_.remove(id);
            Q_EMIT sizeHintChanged({});
        });
        // An animation stopped before its end does not send finished, so the earlier one does not
        // take the card's height out of moving_ under the new one.
        if (QVariantAnimation* earlier = motions_.value(id)) earlier->stop(), earlier->deleteLater();
        motions_.insert(id, motion);
        // The earlier animation is destroyed later than this one is registered. Without the
        // comparison its end would remove the new animation from the table.
        connect(motion, &QObject::destroyed, this, [this, id, motion] {
            if (motions_.value(id) == motion) motions_.remove(id);
        });
        // The old height is in place before the first layout; without it the card would jump to
        // its final size and back.
        moving_.insert(id, from);
        motion->start(QAbstractAnimation::DeleteWhenStopped);
        Q_EMIT sizeHintChanged({});
    });
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, [this] {
        // Measurements of deleted entries stay behind until there are far more of them than rows.
        // With 10 rows left, the cache is emptied once it holds more than 104.
        if (measured_.size() > 4 * model_.rowCount() + 64) measured_.clear();
    });
    // An entry changed in place (a kept dictation recognised, say): its card is measured again,
    // and the list lays the cards out again when its height may have changed.
    connect(&model_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        bool changed = false;
        for (int row = from.row(); row <= to.row(); ++row) {
            const Transcript& entry = model_.entry(row);
            const auto m = measured_.constFind(entry.id);
            // Hover and copied marks arrive as changed rows too, but the shown text is the same
            // then, and nothing is measured or laid out again. Cards not measured yet need nothing
            // either.
            if (m == measured_.cend() || m->text == HistoryRows::shownText(entry)) continue;
            if (selection_ && selection_->id == entry.id) selection_.reset();  // its places were in the old lines
            measured_.erase(m);
            changed = true;
        }
        if (changed) Q_EMIT sizeHintChanged({});
    });
}

QFont HistoryRowDelegate::textFont() { return ui::systemFont(13.5); }
QFont HistoryRowDelegate::metaFont() { return ui::systemFont(11); }

// A resize that changes only the height returns at once and keeps the measurements, which depend
// on the width alone.
void HistoryRowDelegate::setWidth(int width) {
    if (width == width_) return;
    width_ = width;
    measured_.clear();
    selection_.reset();  // its places were in the old lines
}

// Breaks a text into the lines a card shows, cut to the width, two at most when collapsed. For
// each line, breaks records whether a line break of the text ended it, so that copying can tell
// such a break from mere wrapping.
QStringList HistoryRowDelegate::textLines(const QString& text, const QFont& font, int width, bool expanded,
                                          QList<bool>* breaks) {
    const qsizetype limit = expanded ? kExpandedLimit : kCollapsedMeasure;
    QString shown = text.left(limit);
    // An expanded text past its limit gets its mark here, as part of the text. A collapsed one is
    // marked below, where its last line is known.
    if (shown.size() < text.size() && expanded) shown += u'…';
    // Line breaks of the text break the lines of the layout.
    shown.replace(u"\r\n"_s, QString(QChar::LineSeparator));
    // The pair was replaced first: taken singly, the two characters of "\r\n" would make two
    // breaks and leave an empty line between them.
    shown.replace(u'\n', QChar::LineSeparator);
    shown.replace(u'\r', QChar::LineSeparator);
    shown.replace(QChar::ParagraphSeparator, QChar::LineSeparator);
    QTextLayout layout(shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    const int most = expanded ? std::numeric_limits<int>::max() : 2;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // True for the second line of a collapsed card. For an expanded one the bound is out of
        // reach and the lines run to the end of the text.
        if (int(lines.size()) == most - 1) {
            // The last line allowed: cut with "…" when more follows, after its own end at a
            // line break, else where the width ends.
            const bool more = line.textStart() + line.textLength() < shown.size() || shown.size() < text.size();
            QString own = shown.mid(line.textStart(), line.textLength());
            // "One\nTwo\nThree" collapsed gives "One" and "Two…": the second line ended at a break
            // of its own, so the words of the third are not pulled up into it.
            const bool hardBreak = own.endsWith(QChar::LineSeparator);
            own.remove(QChar::LineSeparator);
            const QFontMetricsF metrics(font);
            if (!more) {
                lines << own;
            } else if (hardBreak) {
                lines << metrics.elidedText(own + u'…', Qt::ElideRight, width);
            } else {
                // Starts again from this line's first character and lets the width cut it, so the
                // text runs up to the edge instead of stopping at the last whole word. Taking 400
                // characters bounds the work of measuring.
                QString rest = shown.mid(line.textStart()).left(400);
                rest.replace(QChar::LineSeparator, u' ');
                lines << metrics.elidedText(rest, Qt::ElideRight, width);
            }
            break;
        }
        QString piece = shown.mid(line.textStart(), line.textLength());
        if (breaks) *breaks << piece.endsWith(QChar::LineSeparator);
        piece.remove(QChar::LineSeparator);
        lines << piece;
    }
    layout.endLayout();
    // There is at least one line, if an empty one, because callers take the last line without
    // asking.
    if (lines.isEmpty()) lines << QString();
    // The last line of a collapsed card adds no entry above, so the list is filled up with false
    // to match the lines.
    if (breaks) breaks->resize(lines.size(), false);
    return lines;
}

// Tells one line from two without laying the text out, which keeps the sizes of a long history
// cheap. Any line break in the text means two.
int HistoryRowDelegate::collapsedLineCount(const QString& text, const QFont& font, int width) {
    static const QString breaks = QStringLiteral("\n\r\u2028\u2029");
    for (const QChar c : breaks)
        if (text.contains(c)) return 2;
    const QFontMetricsF metrics(font);
    // A text too long even if made of the narrowest character needs no measuring. At a width of
    // 600 and a narrowest character of 3, more than 240 characters (1.2 * 600 / 3) count as two
    // lines at once.
    double narrowest = metrics.horizontalAdvance(u' ');
    for (const QChar c : QStringLiteral("il.,:;'|!1"))
        if (const double w = metrics.horizontalAdvance(c); w > 0) narrowest = std::min(narrowest, w);
    // With a margin for marks that take no width of their own.
    if (narrowest > 0 && double(text.size()) > 1.2 * width / narrowest) return 2;
    return metrics.horizontalAdvance(text) <= width ? 1 : 2;
}

// Gives an entry's cached measurement, renewed when the width, the expanded state or the shown
// text differs. Asking without lines is enough for a height; painting and hit-testing ask with
// them. The reference points into the cache, so it should not be held across a call that measures
// another card or removes one.
const HistoryRowDelegate::Measured& HistoryRowDelegate::measure(int row, bool lines) const {
    const Transcript& entry = model_.entry(row);
    const bool expanded = model_.expanded(entry.id);
    Measured& m = measured_[entry.id];
    // The floor keeps the wrapping width positive in a very narrow list, or before the first
    // resize has set a width.
    const int textWidth = std::max(40, width_ - kAroundText);
    const QString text = HistoryRows::shownText(entry);
    if (m.width != width_ || m.expanded != expanded || m.text != text) {
        m = Measured{width_, expanded, text, 1, std::nullopt};
        if (expanded)
            m.lines = textLines(text, textFont(), textWidth, true, &m.breaks);
        else
            m.lineCount = collapsedLineCount(text, textFont(), textWidth);
    }
    // A collapsed card that was only sized so far gets its lines when it is first painted or
    // pointed at.
    if (lines && !m.lines) m.lines = textLines(text, textFont(), textWidth, expanded, &m.breaks);
    // Once real lines exist their number replaces the quick count.
    if (m.lines) m.lineCount = int(m.lines->size());
    return m;
}

// The larger of the text with its meta line and the button row. One text line of 17 with a meta
// line of 13 needs 17 + 6 + 13 = 36 between the paddings, more than the 28 of a button. The 6 is
// the same gap that paint leaves above the meta line.
int HistoryRowDelegate::cardHeight(const Measured& m) {
    const int text = m.lineCount * QFontMetrics(textFont()).lineSpacing();
    const int meta = QFontMetrics(metaFont()).height();
    return std::max(kPadding + text + 6 + meta + kPadding, 2 * kPadding + kButton);
}

// The height includes the gap below the card, which the view knows nothing about; painting and
// hit-testing take it off again. A height in motion goes before the measured one.
QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int row = index.data(HistoryListModel::RowRole).toInt();
    const Measured& m = measure(row, false);
    const auto moving = moving_.constFind(model_.entry(row).id);
    return {width_, (moving != moving_.cend() ? *moving : cardHeight(m)) + kGap};
}

QRect HistoryRowDelegate::buttonRect(const QRect& card, Button button) {
    // QRect's right is the last pixel inside, hence the 1. From here, places 0, 1 and 2 start at
    // 0, 30 and 60, and the last one ends at 88, the padding away from the card's edge.
    const int left = card.right() + 1 - kPadding - kButtons;
    return {left + int(button) * (kButton + kButtonSpacing), card.top() + kPadding, kButton, kButton};
}

QString HistoryRowDelegate::buttonName(Button button) {
    switch (button) {
    case Button::copy: return L(u"Скопировать"_s);
    case Button::expand: return L(u"Развернуть"_s);
    case Button::remove: return L(u"Удалить"_s);
    }
    return {};
}

// The gaps of 2 between the buttons belong to none of them.
std::optional<HistoryRowDelegate::Button> HistoryRowDelegate::buttonAt(const QRect& card, const QPoint& at) const {
    for (Button b : {Button::copy, Button::expand, Button::remove})
        if (buttonRect(card, b).contains(at)) return b;
    return std::nullopt;
}

void HistoryRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int row = index.data(HistoryListModel::RowRole).toInt();
    const Transcript& entry = model_.entry(row);
    // Asks for the lines themselves, where sizing a card makes do with their number.
    const Measured& m = measure(row, true);
    const bool hover = model_.hovered() == entry.id;
    const QRect card = option.rect.adjusted(0, 0, 0, -kGap);
    const QWidget* view = option.widget;
    p->save();
    p->setClipRect(card);  // a card changing its height shows what fits
    p->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p->fillPath(shape, ui::color(hover ? UI::surfaceHover() : UI::surface()));
    p->setPen(QPen(ui::color(UI::stroke()), 1));
    p->drawPath(shape);

    // The text.
    const int textLeft = card.left() + kPadding;
    const int textWidth = std::max(40, card.width() - kAroundText);
    const QFont font = textFont();
    const QFontMetrics fm(font);
    // An entry without a text yet says why, in the dimmer colour.
    p->setPen(ui::color(HistoryRows::status(entry).isEmpty() ? UI::text() : UI::textDim()));
    // The cursor comes before the anchor when the user dragged upwards, so the two are put in
    // order first. An anchor equal to the cursor, as after a plain click, marks nothing.
    std::optional<std::pair<TextPoint, TextPoint>> selected;
    if (selection_ && selection_->id == entry.id && selection_->anchor != selection_->cursor)
        selected = std::minmax(selection_->anchor, selection_->cursor);
    QTextCharFormat highlight;
    highlight.setBackground(ui::withAlpha(ui::color(ui::themeOf(view).accent), 0.3));
    int y = card.top() + kPadding;
    QTextLayout layout;
    for (int i = 0; i < int(m.lines->size()); ++i) {
        const QString& line = m.lines->at(i);
        layOutLine(layout, line, font, fm.lineSpacing());
        QList<QTextLayout::FormatRange> ranges;
        if (selected && selected->first.line <= i && i <= selected->second.line) {
            const int from = i == selected->first.line ? std::min(selected->first.column, int(line.size())) : 0;
            const int to =
                i == selected->second.line ? std::min(selected->second.column, int(line.size())) : int(line.size());
            if (to > from) ranges << QTextLayout::FormatRange{from, to - from, highlight};
        }
        layout.draw(p, QPointF(textLeft, y), ranges);
        y += fm.lineSpacing();
    }

    // The meta line; a link's title takes what width is left, on one line.
    y += 6;
    const QFont small = metaFont();
    const QFontMetrics sm(small);
    p->setFont(small);
    p->setPen(ui::color(UI::textFaint()));
    int x = textLeft;
    const QStringList& meta = model_.meta(row);
    for (qsizetype i = 0; i < meta.size(); ++i) {
        // What is left of the text column after the parts drawn so far. The part that does not fit
        // is shortened, and those after it are left out once no room remains.
        const int room = textLeft + textWidth - x;
        if (room <= 0) break;
        const QString part = sm.elidedText(meta[i], Qt::ElideRight, room);
        p->drawText(QRect(x, y, room, sm.height()), Qt::AlignLeft | Qt::AlignVCenter, part);
        x += sm.horizontalAdvance(part) + kMetaSpacing;
    }

    // The buttons: at full strength under the pointer, else dimmed; usable either way.
    const ThemePalette& palette = ui::themeOf(view);
    const bool copied = model_.copied(entry.id);
    // The glyph is made for the screen's pixel density, so it stays sharp where one unit covers
    // several pixels.
    const qreal ratio = view ? view->devicePixelRatioF() : 1.0;
    for (Button b : {Button::copy, Button::expand, Button::remove}) {
        const QRect r = buttonRect(card, b);
        p->setOpacity(hover ? 1.0 : 0.6);
        // The button under the pointer is remembered with its entry's id, so it does not light up
        // on the other cards.
        const bool over = hoverButton_ && hoverButton_->first == entry.id && hoverButton_->second == b;
        if (over) {
            p->setPen(Qt::NoPen);
            p->setBrush(ui::color(UI::surfaceHover()));
            p->drawEllipse(QRectF(r));
        }
        // A finished copy shows in the accent colour and the bin in a weakened danger colour;
        // under the pointer either gives way to the plain text colour set last.
        QColor tint = ui::color(b == Button::copy && copied ? palette.accent
                                : b == Button::remove       ? UI::danger()
                                                            : UI::textDim());
        if (b == Button::remove) tint.setAlphaF(tint.alphaF() * 0.8);
        if (over) tint = ui::color(UI::text());
        const QPixmap glyph = SymbolIcons::pixmap(symbolFor(b, copied, model_.expanded(entry.id)), 15, tint, ratio);
        // The glyph of 15 sits in the middle of the 28: (28 - 15) / 2 = 6.5.
        p->drawPixmap(QRectF(r.left() + 6.5, r.top() + 6.5, 15, 15), glyph, glyph.rect());
    }
    // The card the keyboard is on.
    if (focusRing_ && (option.state & QStyle::State_HasFocus)) {
        // The buttons may have left the painter at 0.6, which would dim the ring as well.
        p->setOpacity(1.0);
        p->setPen(QPen(ui::color(palette.accent), 2));
        p->setBrush(Qt::NoBrush);
        // Inset by half the pen's width, the ring's outer edge falls on the card's edge; the
        // radius shrinks by the same 1, from 14 to 13.
        p->drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), 13, 13);
    }
    p->restore();
}

// Works out the card, button or text under the pointer, and from that the hover state and the
// cursor's shape. An invalid index, as sent when the pointer leaves the list, clears them all.
void HistoryRowDelegate::pointerAt(const QModelIndex& index, const QRect& item, const QPoint& at, QWidget* viewport) {
    std::optional<QUuid> id;
    std::optional<Button> button;
    if (index.isValid()) {
        const QRect card = item.adjusted(0, 0, 0, -kGap);
        // The gap under a card is part of the item but not of the card, so nothing is hovered
        // there.
        if (card.contains(at)) {
            id = model_.entry(index.data(HistoryListModel::RowRole).toInt()).id;
            button = buttonAt(card, at);
        }
    }
    model_.setHovered(id);
    const bool overText = !button && textPointAt(index, item, at, false).has_value();
    const Qt::CursorShape shape = button ? Qt::PointingHandCursor : overText ? Qt::IBeamCursor : Qt::ArrowCursor;
    if (viewport->cursor().shape() != shape) viewport->setCursor(shape);
    const auto over = button ? std::optional(std::pair(*id, *button)) : std::nullopt;
    // The repaint here is for the button alone; a change of card has already announced itself
    // through setHovered.
    if (over == hoverButton_) return;
    hoverButton_ = over;
    viewport->update();
}

// Turns a point in the viewport into a line and column of the card's shown text. Without clamp a
// point outside the text gives nothing, which is how a press or hover tells text from the rest of
// the card; with clamp it goes to the nearest place, for a drag that has left the text.
std::optional<HistoryRowDelegate::TextPoint> HistoryRowDelegate::textPointAt(const QModelIndex& index,
                                                                             const QRect& item, const QPoint& at,
                                                                             bool clamp) const {
    if (!index.isValid()) return std::nullopt;
    const Measured& m = measure(index.data(HistoryListModel::RowRole).toInt(), true);
    const QRect card = item.adjusted(0, 0, 0, -kGap);
    const int lineSpacing = QFontMetrics(textFont()).lineSpacing();
    const QRect text(card.left() + kPadding, card.top() + kPadding, std::max(40, card.width() - kAroundText),
                     int(m.lines->size()) * lineSpacing);
    if (!clamp && !text.contains(at)) return std::nullopt;
    if (at.y() < text.top()) return TextPoint{0, 0};
    if (at.y() > text.bottom()) return TextPoint{int(m.lines->size()) - 1, int(m.lines->constLast().size())};
    const int line = std::clamp((at.y() - text.top()) / lineSpacing, 0, int(m.lines->size()) - 1);
    QTextLayout layout;
    const QTextLine laid = layOutLine(layout, m.lines->at(line), textFont(), lineSpacing);
    // The column is a place between characters, so a point past the middle of a letter falls
    // behind it, and one beyond the line falls at its end.
    return TextPoint{line, laid.xToCursor(at.x() - text.left())};
}

std::pair<HistoryRowDelegate::TextPoint, HistoryRowDelegate::TextPoint> HistoryRowDelegate::wordAt(const QUuid& id,
                                                                                                   TextPoint at) const {
    const int row = model_.rowOf(id);
    if (row < 0) return {at, at};
    const QString& line = measure(row, true).lines->value(at.line);
    // The stretch between two word boundaries that holds the place (the one before it at the
    // line's end).
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, line);
    int start = 0;
    int end = int(line.size());
    // In "hello world" the boundaries are 0, 5, 6 and 11. Column 7 moves the start on to 6 and
    // stops at 11, giving "world". Column 11 gives the same word, because a boundary at the line's
    // end is not taken as a start.
    for (int b = 0; b >= 0; b = int(words.toNextBoundary())) {
        if (b <= at.column && b < line.size()) start = b;
        if (b > at.column) {
            end = b;
            break;
        }
    }
    return {{at.line, start}, {at.line, end}};
}

// Covers the lines the card shows now, so for a collapsed card it ends with its last visible line
// and not with the entry's text.
std::pair<HistoryRowDelegate::TextPoint, HistoryRowDelegate::TextPoint> HistoryRowDelegate::allOf(
    const QUuid& id) const {
    const int row = model_.rowOf(id);
    if (row < 0) return {};
    const QStringList& lines = *measure(row, true).lines;
    return {{0, 0}, {int(lines.size()) - 1, int(lines.constLast().size())}};
}

// Does not repaint; whoever changes the selection updates the viewport afterwards.
void HistoryRowDelegate::setSelection(const std::optional<TextSelection>& selection) { selection_ = selection; }

QString HistoryRowDelegate::selectedText() const {
    if (!selection_) return {};
    const int row = model_.rowOf(selection_->id);
    if (row < 0) return {};
    const Measured& m = measure(row, true);
    const auto [from, to] = std::minmax(selection_->anchor, selection_->cursor);
    QString out;
    for (int i = from.line; i <= to.line && i < m.lines->size(); ++i) {
        const QString& line = m.lines->at(i);
        const int start = i == from.line ? from.column : 0;
        const int end = i == to.line ? to.column : int(line.size());
        out += line.mid(start, std::max(0, end - start));
        // Lines that were only wrapped are joined as they are. "one two\nthree" shown as "one ",
        // "two" and "three" comes back with a single line break, after "two".
        if (i < to.line && m.breaks.value(i)) out += u'\n';
    }
    return out;
}

bool HistoryRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const std::optional<Button> button = buttonAt(option.rect.adjusted(0, 0, 0, -kGap), mouse->position().toPoint());
    if (!button || mouse->button() != Qt::LeftButton) return false;
    // The press is claimed without acting, and the button's action waits for the release.
    if (event->type() == QEvent::MouseButtonPress) return true;
    press(model_.entry(index.data(HistoryListModel::RowRole).toInt()).id, *button);
    return true;
}

// Clicks and keys both end here, so a button does the same whichever way it was reached.
void HistoryRowDelegate::press(const QUuid& id, Button button) {
    switch (button) {
    case Button::copy: model_.copy(id); break;
    case Button::expand: model_.toggleExpanded(id); break;
    case Button::remove: model_.remove(id); break;
    }
}

bool HistoryRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        if (const auto b = buttonAt(option.rect.adjusted(0, 0, 0, -kGap), event->pos())) {
            QToolTip::showText(event->globalPos(), buttonName(*b), view);
            return true;
        }
        // Away from the buttons the event still counts as handled, so a tip left from a button
        // goes away and no default one takes its place.
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// ---- The list ----

HistoryList::HistoryList(HistoryListModel& model, HistoryFilter& filter, bool ownScroll, QWidget* parent)
    : QListView(parent),
      model_(model),
      filter_(filter),
      delegate_(new HistoryRowDelegate(model, this)),
      ownScroll_(ownScroll),
      dragScroll_(new QTimer(this)) {
    // Each tick scrolls by as far as the pointer is past the edge (a line at most) and moves
    // the selection's end with it.
    dragScroll_->setInterval(40);
    connect(dragScroll_, &QTimer::timeout, this, [this] {
        // How far the pointer is outside: negative above, positive below, 0 inside. In a viewport
        // 400 high, y = 399 gives 0 and y = 400 gives 1.
        const int past = dragAt_.y() < 0 ? dragAt_.y() : std::max(0, dragAt_.y() - viewport()->height() + 1);
        // The timer ends itself when the drag is over or the pointer has come back inside.
        if (!selecting_.isValid() || past == 0) return dragScroll_->stop();
        const int line = QFontMetrics(HistoryRowDelegate::textFont()).lineSpacing();
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + std::clamp(past, -line, line));
        extendSelection(dragAt_);
    });
    // Before the model: with accessibility active, setting it tells the bus, and the interface
    // Qt makes then is the list's for good. The program installs it at its start; this is for a
    // list made without that start.
    installHistoryAccessibility();
    setModel(&filter);
    setItemDelegate(delegate_);
    // Without tracking, moves arrive only while a button is held, and the cards would not react to
    // a hovering pointer.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    // The view selects no items; what can be selected is text inside one card, and the delegate
    // keeps that.
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::StrongFocus);
    setProperty(ui::FocusRing::kOwnFocusRing, true);  // around the current card, below
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(u"QListView { background: transparent; }"_s);
    if (ownScroll_) {
        // A long history is laid out a batch at a time: the first cards show at once.
        setLayoutMode(QListView::Batched);
        setBatchSize(40);
    } else {
        // The height is set by fitHeight from the cards, so a layout must not stretch or squeeze
        // the list. The signals below are those after which the sum may differ.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(&filter, signal, this, &HistoryList::fitHeight);
        connect(&filter, &QAbstractItemModel::modelReset, this, &HistoryList::fitHeight);
        connect(delegate_, &QAbstractItemDelegate::sizeHintChanged, this, &HistoryList::fitHeight);
        fitHeight();
    }
    // A screen reader hears of a card expanded or collapsed.
    connect(&model_, &HistoryListModel::rowStateChanged, this, [this](const QUuid& id) {
        if (QAccessible::isActive()) noteCardStateChanged(this, id);
    });
}

// A row outside the list gives a null id. The -1 of a missing current card is such a row, and the
// key handling relies on this.
QUuid HistoryList::entryAt(int row) const {
    if (row < 0 || row >= filter_.rowCount()) return {};
    return model_.entry(filter_.sourceRow(row)).id;
}

// Gives -1 both for an entry the history lacks and for one the filter hides.
int HistoryList::rowOfEntry(const QUuid& id) const {
    const int source = model_.rowOf(id);
    return source < 0 ? -1 : filter_.mapFromSource(model_.index(source)).row();
}

void HistoryList::pressButton(const QUuid& id, HistoryRowDelegate::Button button) {
    // The entry may have left the history since the caller got its id; the press then does
    // nothing.
    if (model_.rowOf(id) >= 0) delegate_->press(id, button);
}

QRect HistoryList::cardRect(int row) const {
    return visualRect(model()->index(row, 0)).adjusted(0, 0, 0, -HistoryRowDelegate::kGap);
}

// Adds up the cards' heights, gaps included, so that the list needs no scrolling of its own.
// During an expansion this runs at every step, and the page grows with the card.
void HistoryList::fitHeight() {
    if (ownScroll_) return;
    int height = 0;
    const QStyleOptionViewItem option;
    for (int row = 0; row < model()->rowCount(); ++row)
        height += delegate_->sizeHint(option, model()->index(row, 0)).height();
    setFixedHeight(height);
}

void HistoryList::resizeEvent(QResizeEvent* event) {
    // The delegate learns the width first, because the base class lays out the items and asks for
    // their sizes, which depend on it.
    delegate_->setWidth(viewport()->width());
    QListView::resizeEvent(event);
    if (!ownScroll_) fitHeight();
}

bool HistoryList::viewportEvent(QEvent* event) {
    // No move event comes from outside the viewport, so without this the last card would stay lit.
    if (event->type() == QEvent::Leave) delegate_->pointerAt({}, {}, {}, viewport());
    return QListView::viewportEvent(event);
}

// A press on a card's text starts a selection there (and takes the keys, for the copy); a
// press anywhere else ends the selection.
void HistoryList::mousePressEvent(QMouseEvent* event) {
    showFocusRing(false);
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    const auto point = delegate_->textPointAt(index, visualRect(index), at, false);
    if (event->button() == Qt::LeftButton && point) {
        const QUuid id = model_.entry(index.data(HistoryListModel::RowRole).toInt()).id;
        HistoryRowDelegate::TextPoint anchor = *point;
        // With Shift held, the selection in the same card is stretched from its old anchor to the
        // press; in another card it starts anew.
        if (event->modifiers() & Qt::ShiftModifier && delegate_->selection() && delegate_->selection()->id == id)
            anchor = delegate_->selection()->anchor;
        delegate_->setSelection(HistoryRowDelegate::TextSelection{id, anchor, *point});
        // A persistent index follows its card when rows come or go above it during the drag.
        selecting_ = index;
        // The card becomes the one the keys act on, where it is: no scrolling under the pointer.
        const bool scrolls = hasAutoScroll();
        setAutoScroll(false);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        setAutoScroll(scrolls);
        setFocus(Qt::MouseFocusReason);
        viewport()->update();
        event->accept();
        return;
    }
    // The press then goes on to the base class, through which the delegate gets to see a press on
    // a button.
    if (event->button() == Qt::LeftButton && delegate_->selection()) {
        delegate_->setSelection(std::nullopt);
        viewport()->update();
    }
    QListView::mousePressEvent(event);
}

void HistoryList::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    delegate_->pointerAt(index, visualRect(index), at, viewport());
    // A drag belongs to the card it began in, whichever card the pointer is over by now.
    if (selecting_.isValid() && (event->buttons() & Qt::LeftButton) && delegate_->selection()) {
        dragAt_ = at;
        extendSelection(at);
        const bool outside = at.y() < 0 || at.y() >= viewport()->height();
        // Only a list that scrolls itself can bring more text under the pointer. The timer keeps
        // scrolling while the pointer rests outside and sends no more moves.
        if (outside && ownScroll_ && !dragScroll_->isActive()) dragScroll_->start();
        if (!outside) dragScroll_->stop();
        return;
    }
    QListView::mouseMoveEvent(event);
}

void HistoryList::extendSelection(const QPoint& at) {
    if (!selecting_.isValid() || !delegate_->selection()) return;
    auto selection = *delegate_->selection();
    // The card's rectangle is asked for afresh each time, since scrolling moves it under a resting
    // pointer. Clamping keeps the end inside this card: above it means the start of the text,
    // below it the end.
    if (const auto point = delegate_->textPointAt(selecting_, visualRect(selecting_), at, true)) {
        selection.cursor = *point;
        delegate_->setSelection(selection);
        viewport()->update();
    }
}

void HistoryList::mouseReleaseEvent(QMouseEvent* event) {
    // Ends the drag but leaves the selection for copying. Other releases go to the base class,
    // which the card buttons need.
    if (selecting_.isValid() && event->button() == Qt::LeftButton) {
        selecting_ = QPersistentModelIndex();
        dragScroll_->stop();
        event->accept();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

// A double click selects the word under the pointer.
void HistoryList::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    const auto point = delegate_->textPointAt(index, visualRect(index), at, false);
    if (event->button() != Qt::LeftButton || !point) return QListView::mouseDoubleClickEvent(event);
    const QUuid id = model_.entry(index.data(HistoryListModel::RowRole).toInt()).id;
    const auto [from, to] = delegate_->wordAt(id, *point);
    delegate_->setSelection(HistoryRowDelegate::TextSelection{id, from, to});
    // With no drag under way, small moves before the release do not stretch or shrink the selected
    // word.
    selecting_ = QPersistentModelIndex();
    viewport()->update();
    event->accept();
}

void HistoryList::keyPressEvent(QKeyEvent* event) {
    const auto& selection = delegate_->selection();
    // Selected text goes before the card: the same keys copy the selection if there is one, and
    // the whole current entry further down if not.
    if (selection && event->matches(QKeySequence::Copy)) {
        copySelection();
        return event->accept();
    }
    // Works within the card that already holds a selection; without one, the keys go on to the
    // handling below.
    if (selection && event->matches(QKeySequence::SelectAll)) {
        const auto [from, to] = delegate_->allOf(selection->id);
        delegate_->setSelection(HistoryRowDelegate::TextSelection{selection->id, from, to});
        viewport()->update();
        return event->accept();
    }
    const QUuid current = entryAt(currentIndex().row());
    using Button = HistoryRowDelegate::Button;
    // Shared by the keys that act on the current card. The event is accepted even with no card
    // current, so the key does not also act elsewhere.
    const auto onCard = [&](Button button) {
        showFocusRing(true);
        if (!current.isNull()) pressButton(current, button);
        event->accept();
    };
    if (event->matches(QKeySequence::Copy)) return onCard(Button::copy);
    // The keypad's modifier is ignored, so Enter on the keypad counts as plain, while Ctrl or
    // Shift with these keys leaves them to the base class.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    std::optional<CursorAction> move;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (plain) return onCard(Button::expand);
        break;
    case Qt::Key_Delete:
        if (plain) return onCard(Button::remove);
        break;
    case Qt::Key_Up: move = MoveUp; break;
    case Qt::Key_Down: move = MoveDown; break;
    case Qt::Key_Home: move = MoveHome; break;
    case Qt::Key_End: move = MoveEnd; break;
    // A list as tall as its cards leaves paging to its page.
    case Qt::Key_PageUp:
        if (ownScroll_) move = MovePageUp;
        break;
    case Qt::Key_PageDown:
        if (ownScroll_) move = MovePageDown;
        break;
    default: break;
    }
    if (move && plain) {
        showFocusRing(true);
        // With no card current yet, the view's cursor starts at the first one, End too.
        const bool toLast = *move == MoveEnd && !currentIndex().isValid();
        const QModelIndex next =
            toLast ? model()->index(model()->rowCount() - 1, 0) : moveCursor(*move, event->modifiers());
        // An empty list has nothing to move to, yet the key is still taken.
        if (next.isValid()) {
            setCurrentIndex(next);
            revealCurrent();
        }
        return event->accept();
    }
    QListView::keyPressEvent(event);
}

void HistoryList::focusInEvent(QFocusEvent* event) {
    // The ring shows when the keys brought the focus, not a press of the pointer; coming back
    // with its window or from a menu, the list shows what it showed.
    switch (event->reason()) {
    case Qt::MouseFocusReason: showFocusRing(false); break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason: break;
    default: showFocusRing(true); break;
    }
    QListView::focusInEvent(event);
    // A press must not move the page under the pointer; focus that came in another way brings the
    // current card into view.
    if (event->reason() != Qt::MouseFocusReason) revealCurrent();
}

void HistoryList::showFocusRing(bool shown) {
    delegate_->setFocusRing(shown);
    viewport()->update();
}

// For a list without its own scrolling, moves the page around it until the current card shows. It
// climbs the parents to the nearest scroll area whose content holds this list.
void HistoryList::revealCurrent() {
    const QModelIndex current = currentIndex();
    if (ownScroll_ || !current.isValid()) return;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(w);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(this)) continue;
        const QRect card = cardRect(current.row());
        const QPoint centre = viewport()->mapTo(area->widget(), card.center());
        // The margin counts from the card's centre: for a card 80 high it is 40 + 12 = 52 up and
        // down, which shows the card whole with 12 to spare.
        area->ensureVisible(centre.x(), centre.y(), 0, card.height() / 2 + kCardRevealMargin);
        return;
    }
}

void HistoryList::contextMenuEvent(QContextMenuEvent* event) {
    // The menu offers nothing but the copying of a selection, so without one the event goes to the
    // base class.
    if (delegate_->selectedText().isEmpty()) return QListView::contextMenuEvent(event);
    QMenu menu(this);
    menu.addAction(L(u"Скопировать"_s), this, &HistoryList::copySelection);
    menu.exec(event->globalPos());
}

void HistoryList::copySelection() { model_.copyText(delegate_->selectedText()); }

// ---- The page ----

namespace {
// The three forms are the Russian plurals, as in 1 запись, 2 записи and 5 записей.
QString entriesCount(qint64 n) { return Lcount(n, u"%@ запись"_s, u"%@ записи"_s, u"%@ записей"_s); }
}  // namespace

// Puts the title, the search row and the cards together and connects them. Typing goes to the
// filter, whose reset brings the page back to refresh; the same refresh at the end fills in what
// was left blank here, the count of 0 and the empty placeholder text.
HistoryPage::HistoryPage(HistoryServices services, QWidget* parent)
    : Page(false, parent),
      model_(new HistoryListModel(services.library, std::move(services.rows), this)),
      filter_(new HistoryFilter(*model_, false, this)) {
    auto* title = new ui::PageTitle(L(u"История"_s), entriesCount(0));
    // Found by position: the last label under the title is taken for the subtitle. If the title
    // gained another label behind it, the count would be written there.
    subtitle_ = title->findChildren<QLabel*>().constLast();
    addContent(title);

    auto* row = new QWidget;
    QHBoxLayout* rowLayout = rowIn(row, 10);
    search_ = new QLineEdit;
    search_->setFrame(false);
    search_->setPlaceholderText(L(u"Поиск"_s));
    search_->setFont(ui::systemFont(13));
    search_->setAttribute(Qt::WA_MacShowFocusRect, false);
    search_->setStyleSheet(u"QLineEdit { background: transparent; border: none; color: %1; }"_s.arg(
        ui::color(UI::text()).name(QColor::HexArgb)));
    rowLayout->addWidget(new SearchField(search_), 1);
    clear_ = new ui::GhostButton(L(u"Очистить"_s), UI::danger());
    clear_->setIcon(SymbolIcons::icon(u"trash"_s));
    rowLayout->addWidget(clear_);
    addContent(row);

    stack_ = new QStackedWidget;
    empty_ = new Empty(u"clock"_s, QString());
    // This list scrolls itself, so a long history is laid out in batches and the paging keys work
    // on it.
    list_ = new HistoryList(*model_, *filter_, true);
    stack_->addWidget(empty_);
    stack_->addWidget(list_);
    addContent(stack_, 1);

    connect(search_, &QLineEdit::textChanged, filter_, &HistoryFilter::setQuery);
    connect(clear_, &QPushButton::clicked, model_, [this] { model_->clearAll(); });
    // The subtitle counts the whole history, which can change while the query hides the change.
    for (QAbstractItemModel* rows :
         {static_cast<QAbstractItemModel*>(model_), static_cast<QAbstractItemModel*>(filter_)})
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(rows, signal, this, &HistoryPage::refresh);
    connect(filter_, &QAbstractItemModel::modelReset, this, &HistoryPage::refresh);
    refresh();
}

QPushButton* HistoryPage::clearButton() const { return clear_; }

// Brings the count, the clear button and the visible half of the stack up to date; safe to call
// repeatedly, as it only sets what the models say.
void HistoryPage::refresh() {
    const int total = model_->historySize();
    subtitle_->setText(entriesCount(total));
    // Goes by the whole history and not by the search result, because clearing deletes the hidden
    // entries too.
    clear_->setEnabled(total > 0);
    const bool none = filter_->rowCount() == 0;
    // An empty result under a query means nothing matched; without a query it means there are no
    // entries yet, and the text says so.
    empty_->setText(filter_->query().isEmpty() ? L(u"Здесь появятся ваши диктовки."_s) : L(u"Ничего не найдено."_s));
    stack_->setCurrentWidget(none ? static_cast<QWidget*>(empty_) : list_);
}

}  // namespace voxtell::pages
