#include "HistoryPage.h"

#include "PageParts.h"
#include "SymbolIcons.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

namespace voxtell::pages {

using namespace Qt::StringLiterals;

namespace {

constexpr int kButton = 28;
constexpr int kButtonSpacing = 2;
constexpr int kButtons = 3 * kButton + 2 * kButtonSpacing;
// Text column, spacing, the flexible space's least width, spacing, buttons.
constexpr int kAroundText = 2 * HistoryRowDelegate::kPadding + 14 + 8 + 14 + kButtons;
constexpr int kMetaSpacing = 8;
// A collapsed card measures this much of its text at most: two lines never hold more.
constexpr qsizetype kCollapsedMeasure = 1200;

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

QString helpFor(HistoryRowDelegate::Button button) {
    switch (button) {
    case HistoryRowDelegate::Button::copy: return L(u"Скопировать"_s);
    case HistoryRowDelegate::Button::expand: return L(u"Развернуть"_s);
    case HistoryRowDelegate::Button::remove: return L(u"Удалить"_s);
    }
    return {};
}

}  // namespace

// ---- The placeholder ----

Empty::Empty(const QString& symbol, const QString& text, QWidget* parent) : QWidget(parent) {
    QVBoxLayout* column = columnIn(this, 12);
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
    dashed.setDashPattern({5, 5});
    dashed.setCapStyle(Qt::FlatCap);
    dashed.setMiterLimit(10);
    p.setPen(dashed);
    p.drawPath(shape);
}

// ---- The cards ----

HistoryRowDelegate::HistoryRowDelegate(HistoryListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {
    connect(&model_, &HistoryListModel::rowStateChanged, this, [this](const QUuid& id) {
        // An expanded or collapsed card changes its height.
        const Measured* m = measured_.contains(id) ? &measured_[id] : nullptr;
        if (m && m->expanded != model_.expanded(id)) {
            measured_.remove(id);
            Q_EMIT sizeHintChanged({});
        }
    });
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (measured_.size() > 4 * model_.rowCount() + 64) measured_.clear();
    });
}

QFont HistoryRowDelegate::textFont() { return ui::systemFont(13.5); }
QFont HistoryRowDelegate::metaFont() { return ui::systemFont(11); }

void HistoryRowDelegate::setWidth(int width) {
    if (width == width_) return;
    width_ = width;
    measured_.clear();
}

QStringList HistoryRowDelegate::textLines(const QString& text, const QFont& font, int width, bool expanded) {
    const qsizetype limit = expanded ? kExpandedLimit : kCollapsedMeasure;
    QString shown = text.left(limit);
    if (shown.size() < text.size() && expanded) shown += u'…';
    // Line breaks of the text break the lines of the layout.
    shown.replace(u"\r\n"_s, QString(QChar::LineSeparator));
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
        if (int(lines.size()) == most - 1) {
            // The last line allowed: cut with "…" when more follows, after its own end at a
            // line break, else where the width ends.
            const bool more = line.textStart() + line.textLength() < shown.size() || shown.size() < text.size();
            QString own = shown.mid(line.textStart(), line.textLength());
            const bool hardBreak = own.endsWith(QChar::LineSeparator);
            own.remove(QChar::LineSeparator);
            const QFontMetricsF metrics(font);
            if (!more) {
                lines << own;
            } else if (hardBreak) {
                lines << metrics.elidedText(own + u'…', Qt::ElideRight, width);
            } else {
                QString rest = shown.mid(line.textStart()).left(400);
                rest.replace(QChar::LineSeparator, u' ');
                lines << metrics.elidedText(rest, Qt::ElideRight, width);
            }
            break;
        }
        QString piece = shown.mid(line.textStart(), line.textLength());
        piece.remove(QChar::LineSeparator);
        lines << piece;
    }
    layout.endLayout();
    if (lines.isEmpty()) lines << QString();
    return lines;
}

int HistoryRowDelegate::collapsedLineCount(const QString& text, const QFont& font, int width) {
    static const QString breaks = QStringLiteral("\n\r\u2028\u2029");
    for (const QChar c : breaks)
        if (text.contains(c)) return 2;
    const QFontMetricsF metrics(font);
    double narrowest = metrics.horizontalAdvance(u' ');
    for (const QChar c : QStringLiteral("il.,:;'|!1"))
        if (const double w = metrics.horizontalAdvance(c); w > 0) narrowest = std::min(narrowest, w);
    // With a margin for marks that take no width of their own.
    if (narrowest > 0 && double(text.size()) > 1.2 * width / narrowest) return 2;
    return metrics.horizontalAdvance(text) <= width ? 1 : 2;
}

const HistoryRowDelegate::Measured& HistoryRowDelegate::measure(int row, bool lines) const {
    const Transcript& entry = model_.entry(row);
    const bool expanded = model_.expanded(entry.id);
    Measured& m = measured_[entry.id];
    const int textWidth = std::max(40, width_ - kAroundText);
    if (m.width != width_ || m.expanded != expanded) {
        m = Measured{width_, expanded, 1, std::nullopt};
        if (expanded)
            m.lines = textLines(entry.text, textFont(), textWidth, true);
        else
            m.lineCount = collapsedLineCount(entry.text, textFont(), textWidth);
    }
    if (lines && !m.lines) m.lines = textLines(entry.text, textFont(), textWidth, expanded);
    if (m.lines) m.lineCount = int(m.lines->size());
    return m;
}

QSize HistoryRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int row = index.data(HistoryListModel::RowRole).toInt();
    const Measured& m = measure(row, false);
    const int text = m.lineCount * QFontMetrics(textFont()).lineSpacing();
    const int meta = QFontMetrics(metaFont()).height();
    const int card = std::max(kPadding + text + 6 + meta + kPadding, 2 * kPadding + kButton);
    return {width_, card + kGap};
}

QRect HistoryRowDelegate::buttonRect(const QRect& card, Button button) {
    const int left = card.right() + 1 - kPadding - kButtons;
    return {left + int(button) * (kButton + kButtonSpacing), card.top() + kPadding, kButton, kButton};
}

std::optional<HistoryRowDelegate::Button> HistoryRowDelegate::buttonAt(const QRect& card, const QPoint& at) const {
    for (Button b : {Button::copy, Button::expand, Button::remove})
        if (buttonRect(card, b).contains(at)) return b;
    return std::nullopt;
}

void HistoryRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int row = index.data(HistoryListModel::RowRole).toInt();
    const Transcript& entry = model_.entry(row);
    const Measured& m = measure(row, true);
    const bool hover = model_.hovered() == entry.id;
    const QRect card = option.rect.adjusted(0, 0, 0, -kGap);
    const QWidget* view = option.widget;
    p->save();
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
    p->setFont(font);
    p->setPen(ui::color(UI::text()));
    int y = card.top() + kPadding;
    for (const QString& line : *m.lines) {
        p->drawText(QRect(textLeft, y, textWidth, fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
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
        const int room = textLeft + textWidth - x;
        if (room <= 0) break;
        const QString part = sm.elidedText(meta[i], Qt::ElideRight, room);
        p->drawText(QRect(x, y, room, sm.height()), Qt::AlignLeft | Qt::AlignVCenter, part);
        x += sm.horizontalAdvance(part) + kMetaSpacing;
    }

    // The buttons: at full strength under the pointer, else dimmed; usable either way.
    const ThemePalette& palette = ui::themeOf(view);
    const bool copied = model_.copied(entry.id);
    const qreal ratio = view ? view->devicePixelRatioF() : 1.0;
    for (Button b : {Button::copy, Button::expand, Button::remove}) {
        const QRect r = buttonRect(card, b);
        p->setOpacity(hover ? 1.0 : 0.6);
        const bool over = hoverButton_ && hoverButton_->first == entry.id && hoverButton_->second == b;
        if (over) {
            p->setPen(Qt::NoPen);
            p->setBrush(ui::color(UI::surfaceHover()));
            p->drawEllipse(QRectF(r));
        }
        QColor tint = ui::color(b == Button::copy && copied ? palette.accent
                                : b == Button::remove       ? UI::danger()
                                                            : UI::textDim());
        if (b == Button::remove) tint.setAlphaF(tint.alphaF() * 0.8);
        if (over) tint = ui::color(UI::text());
        const QPixmap glyph = SymbolIcons::pixmap(symbolFor(b, copied, model_.expanded(entry.id)), 15, tint, ratio);
        p->drawPixmap(QRectF(r.left() + 6.5, r.top() + 6.5, 15, 15), glyph, glyph.rect());
    }
    p->restore();
}

void HistoryRowDelegate::pointerAt(const QModelIndex& index, const QRect& item, const QPoint& at, QWidget* viewport) {
    std::optional<QUuid> id;
    std::optional<Button> button;
    if (index.isValid()) {
        const QRect card = item.adjusted(0, 0, 0, -kGap);
        if (card.contains(at)) {
            id = model_.entry(index.data(HistoryListModel::RowRole).toInt()).id;
            button = buttonAt(card, at);
        }
    }
    model_.setHovered(id);
    const auto over = button ? std::optional(std::pair(*id, *button)) : std::nullopt;
    if (over == hoverButton_) return;
    hoverButton_ = over;
    viewport->setCursor(button ? Qt::PointingHandCursor : Qt::ArrowCursor);
    viewport->update();
}

bool HistoryRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonPress) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    const std::optional<Button> button = buttonAt(option.rect.adjusted(0, 0, 0, -kGap), mouse->position().toPoint());
    if (!button || mouse->button() != Qt::LeftButton) return false;
    if (event->type() == QEvent::MouseButtonPress) return true;
    press(model_.entry(index.data(HistoryListModel::RowRole).toInt()).id, *button);
    return true;
}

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
            QToolTip::showText(event->globalPos(), helpFor(*b), view);
            return true;
        }
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// ---- The list ----

HistoryList::HistoryList(HistoryListModel& model, HistoryFilter& filter, bool ownScroll, QWidget* parent)
    : QListView(parent), model_(model), delegate_(new HistoryRowDelegate(model, this)), ownScroll_(ownScroll) {
    setModel(&filter);
    setItemDelegate(delegate_);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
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
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(&filter, signal, this, &HistoryList::fitHeight);
        connect(&filter, &QAbstractItemModel::modelReset, this, &HistoryList::fitHeight);
        connect(delegate_, &QAbstractItemDelegate::sizeHintChanged, this, &HistoryList::fitHeight);
        fitHeight();
    }
}

QRect HistoryList::cardRect(int row) const {
    return visualRect(model()->index(row, 0)).adjusted(0, 0, 0, -HistoryRowDelegate::kGap);
}

void HistoryList::fitHeight() {
    if (ownScroll_) return;
    int height = 0;
    const QStyleOptionViewItem option;
    for (int row = 0; row < model()->rowCount(); ++row)
        height += delegate_->sizeHint(option, model()->index(row, 0)).height();
    setFixedHeight(height);
}

void HistoryList::resizeEvent(QResizeEvent* event) {
    delegate_->setWidth(viewport()->width());
    QListView::resizeEvent(event);
    if (!ownScroll_) fitHeight();
}

bool HistoryList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) delegate_->pointerAt({}, {}, {}, viewport());
    return QListView::viewportEvent(event);
}

void HistoryList::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    delegate_->pointerAt(index, visualRect(index), at, viewport());
    QListView::mouseMoveEvent(event);
}

// ---- The page ----

HistoryPage::HistoryPage(HistoryServices services, QWidget* parent)
    : Page(false, parent),
      model_(new HistoryListModel(services.library, std::move(services.rows), this)),
      filter_(new HistoryFilter(*model_, false, this)) {
    auto* title = new ui::PageTitle(L(u"История"_s), L(u"%@ записей"_s, QString::number(0)));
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

void HistoryPage::refresh() {
    const int total = model_->historySize();
    subtitle_->setText(L(u"%@ записей"_s, QString::number(total)));
    clear_->setEnabled(total > 0);
    const bool none = filter_->rowCount() == 0;
    empty_->setText(filter_->query().isEmpty() ? L(u"Здесь появятся ваши диктовки."_s) : L(u"Ничего не найдено."_s));
    stack_->setCurrentWidget(none ? static_cast<QWidget*>(empty_) : list_);
}

}  // namespace voxtell::pages
