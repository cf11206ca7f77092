/*
 * Builds the page on which speech and AI models are picked, downloaded and removed and a cloud key
 * is entered, and keeps it in step with settings::ModelsModel and CloudRecognitionKey. The
 * constructor creates the widgets of both tabs once, with their changing texts still empty. Clicks
 * go out to the model or the key object; their changed signals come back to the refresh methods,
 * which read the current rows and write them into the widgets. Just the tab in front is refreshed,
 * so refresh() has to run on a tab change. Switches and pickers are set under a QSignalBlocker, so
 * that a refresh does not return to the model as a choice of the user.
 */
#include "ModelsPage.h"

#include "PageParts.h"
#include "ProgressViews.h"
#include "SettingsParts.h"
#include "SymbolIcons.h"
#include "core/Localizer.h"
#include "recognition/CloudSTT.h"
#include "settings/CloudRecognitionKey.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QComboBox>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace voxtell::pages {

using settings::AccurateRow;
using settings::CardLine;
using settings::LLMRow;
using settings::ModelsTab;
using settings::RussianRow;
using settings::SpeechRow;
using KeyState = settings::CloudRecognitionKey::KeyState;

namespace {

// Puts the views in one row, in the order given. stretchAfter is the index of the view that gets
// flexible space after it: 0 with two views pushes them apart, and the default -1 matches no
// index, so no space is added. aiTabCard casts the layout of the result back to QHBoxLayout, so
// the row must go on using one.
QWidget* hbox(std::initializer_list<QWidget*> views, int spacing, int stretchAfter = -1) {
    auto* w = new QWidget;
    QHBoxLayout* layout = rowIn(w, spacing);
    int i = 0;
    for (QWidget* v : views) {
        layout->addWidget(v, 0, Qt::AlignVCenter);
        // The index is compared before it is raised, so it is the one of the view just added.
        if (i++ == stretchAfter) layout->addStretch(1);
    }
    return w;
}

// A caption and a picker on one line while they fit, the caption at the left and the picker
// after it (or at the right end), and after the picker an optional trailing button at the right
// end; where the row is narrower, as in a narrow window or a longer language, the picker goes
// under the caption (the button stays on the caption's line), so nothing is ever cut.
class ModelsWrapRow : public QWidget {
public:
    struct Look {
        QMargins margins;
        int gap = 12;       // between the caption and the picker on one line
        int lineGap = 6;    // between them on two lines
        // A value above 0 has a second effect: on two lines the row gets 6 pixels of padding above
        // and 6 below, for there this height no longer gives it air.
        int minHeight = 0;  // of the row on one line
        bool pickerAtEnd = false;
        bool divider = false;  // a hairline under the row, as a setting row's
    };

    // The views become children of the row but enter no QLayout: place() sets their geometry by
    // hand. The caller keeps no duty to delete them.
    ModelsWrapRow(QWidget* caption, QWidget* picker, Look look, QWidget* trailing = nullptr)
        : caption_(caption), picker_(picker), trailing_(trailing), look_(look) {
        caption_->setParent(this);
        picker_->setParent(this);
        if (trailing_) trailing_->setParent(this);
        // Fixed in the vertical, so the row is not stretched beyond the height it reports; that
        // height depends on the width, for a narrower row may need its second line.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // Must agree with place(), which lays out for the same two cases. With margins 0 and 1,
    // minHeight 52, a caption 20 high, a picker 30 high and no trailing button, one line gives
    // max(52, 0 + 30 + 1) = 52, and two lines give 0 + 20 + 6 + 30 + 1 + 12 = 69.
    int heightForWidth(int width) const override {
        const QMargins& m = look_.margins;
        if (oneLine(width))
            return std::max(look_.minHeight,
                            m.top() + std::max(firstLineHeight(width), pickerSize().height()) + m.bottom());
        return m.top() + firstLineHeight(width) + look_.lineGap + pickerSize().height() + m.bottom() +
               (look_.minHeight > 0 ? 12 : 0);
    }
    // The width at which everything just fits on one line. oneLine() accepts equality, so the
    // height asked for at this width is the one-line height.
    QSize sizeHint() const override {
        const QMargins& m = look_.margins;
        const int width =
            m.left() + caption_->sizeHint().width() + look_.gap + pickerSize().width() + trailingWidth() + m.right();
        return {width, heightForWidth(width)};
    }
    // The narrowest form has two lines: caption and trailing button share the first and the picker
    // has the second to itself, so the wider of the two lines decides. The gap between caption and
    // picker does not count here.
    QSize minimumSizeHint() const override {
        const QMargins& m = look_.margins;
        const int width =
            m.left() + std::max(caption_->minimumSizeHint().width() + trailingWidth(), pickerSize().width()) + m.right();
        return {width, heightForWidth(width)};
    }

protected:
    bool event(QEvent* e) override {
        // Without a QLayout the row itself gets the request that a child posts when its size hint
        // changes. updateGeometry() passes the news to the layout around the row; place() is
        // called as well because the row's own size may stay the same, and then no resize event
        // would move the children.
        if (e->type() == QEvent::LayoutRequest) {
            updateGeometry();
            place();
        }
        return QWidget::event(e);
    }
    void resizeEvent(QResizeEvent*) override { place(); }
    void paintEvent(QPaintEvent*) override {
        if (!look_.divider) return;
        // The line starts at the left margin, under the caption, but runs to the right edge of the
        // row, past the right margin. It takes the last pixel row.
        QPainter(this).fillRect(QRect(look_.margins.left(), height() - 1, width() - look_.margins.left(), 1),
                                ui::color(UI::stroke()));
    }

private:
    // The hint is held within the picker's own limits, so a size fixed on the picker wins: with
    // minimum and maximum width both 200 the answer is 200, whatever the hint says.
    QSize pickerSize() const {
        return picker_->sizeHint().expandedTo(picker_->minimumSize()).boundedTo(picker_->maximumSize());
    }
    // The trailing button with the gap before it; 0 without one.
    int trailingWidth() const { return trailing_ ? look_.gap + trailing_->sizeHint().width() : 0; }
    // The caption's size in a row of that width: as it likes on one line; on two, in what the
    // trailing button leaves, taller where it wraps.
    QSize captionSize(int width) const {
        const QSize hint = caption_->sizeHint();
        if (oneLine(width)) return hint;
        // Not wider than the caption likes, so a short one is not spread out. In a row 300 wide
        // with margins of 18 and no trailing button there is room for 264: a caption whose hint is
        // 320 gets 264 and one whose hint is 200 keeps 200.
        const int room = std::min(hint.width(), width - look_.margins.left() - look_.margins.right() - trailingWidth());
        // A widget without height-for-width answers -1 to heightForWidth(), hence the check; such
        // a caption keeps the height of its hint.
        return {room, caption_->hasHeightForWidth() ? caption_->heightForWidth(room) : hint.height()};
    }
    // The trailing button stays beside the caption in both arrangements, so the taller of the two
    // sets the line.
    int firstLineHeight(int width) const {
        return std::max(captionSize(width).height(), trailing_ ? trailing_->sizeHint().height() : 0);
    }
    // Decides from the size hints and the given width, not from the present geometry, so
    // heightForWidth() and place() come to the same answer for the same width. With margins of 18,
    // a caption of 150, a gap of 12 and a picker of 200 the limit is 398: at 397 the picker moves
    // down. It must not use captionSize(), which calls this method.
    bool oneLine(int width) const {
        const QMargins& m = look_.margins;
        return m.left() + caption_->sizeHint().width() + look_.gap + pickerSize().width() + trailingWidth() +
                   m.right() <=
               width;
    }
    // Sets the geometry of the children for the current size; it runs on a resize and on a layout
    // request. On either line, each view is centred in the height of that line.
    void place() {
        const QMargins& m = look_.margins;
        const QRect inner = rect().marginsRemoved(m);
        const QSize caption = captionSize(width()), picker = pickerSize();
        const auto placeTrailing = [&](int top, int line) {
            if (!trailing_) return;
            const QSize size = trailing_->sizeHint();
            // QRect::right() is the last pixel inside the rectangle, so the edge after it is
            // right() + 1; the same holds for the picker at the end.
            trailing_->setGeometry(inner.right() + 1 - size.width(), top + (line - size.height()) / 2, size.width(),
                                   size.height());
        };
        if (oneLine(width())) {
            // The hairline's pixel is left out, so that the views are centred in the space above
            // it.
            const int line = inner.height() - (look_.divider ? 1 : 0);
            caption_->setGeometry(inner.left(), inner.top() + (line - caption.height()) / 2, caption.width(),
                                  caption.height());
            // At the end, the picker stops before the trailing button and its gap. In a row 500
            // wide with margins of 18, a picker of 200 and no button, x is 482 - 200 = 282.
            const int x = look_.pickerAtEnd ? inner.right() + 1 - trailingWidth() - picker.width()
                                            : inner.left() + caption.width() + look_.gap;
            picker_->setGeometry(x, inner.top() + (line - picker.height()) / 2, picker.width(), picker.height());
            placeTrailing(inner.top(), line);
        } else {
            // This is the upper half of the 12 pixels that heightForWidth() adds for rows with a
            // minHeight; change the two together.
            const int top = inner.top() + (look_.minHeight > 0 ? 6 : 0);
            const int first = firstLineHeight(width());
            caption_->setGeometry(inner.left(), top + (first - caption.height()) / 2, caption.width(),
                                  caption.height());
            placeTrailing(top, first);
            // A picker wider than the row is narrowed to it here, the one place where it gets less
            // than pickerSize().
            picker_->setGeometry(inner.left(), top + first + look_.lineGap, std::min(picker.width(), inner.width()),
                                 picker.height());
        }
    }

    QWidget* caption_;
    QWidget* picker_;
    // Null when the row has no trailing button; the size helpers then count it as 0.
    QWidget* trailing_;
    Look look_;
};

// The header of a model card: its title, a flexible space and its switch, which a screen reader
// names by the title.
QWidget* cardHeader(const QString& title, QWidget* trailing, QWidget* badge = nullptr) {
    auto* w = new QWidget;
    QHBoxLayout* layout = rowIn(w, 8);
    // The title takes the free width and may wrap, which keeps the badge and the switch at the
    // right end.
    layout->addWidget(wrapped(textLabel(title, 14, UI::text(), QFont::DemiBold)), 1);
    if (badge) layout->addWidget(badge);
    layout->addStretch(0);
    if (trailing) {
        // A name set before the call is kept. The switches made here carry no text, so without
        // this a screen reader would have nothing to say what they switch.
        if (trailing->accessibleName().isEmpty()) trailing->setAccessibleName(title);
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return w;
}

// A model card: padding 18, a column 10 apart.
ui::Card* modelCard(QVBoxLayout*& column) {
    // `column` is an out parameter: callers pass a pointer not yet set and add their lines to it
    // after the call.
    auto* card = new ui::Card(18);
    auto* content = new QWidget;
    column = columnIn(content, 10);
    card->addContent(content);
    return card;
}

// Draws a ring with a down arrow in proportion to `r`, and leaves its pen and brush set on the
// painter. The inset of 0.7 is just over half the pen's 1.3, so the stroke stays inside. In a
// square of 14 the shaft runs from 3.78 to 10.22 and each wing reaches 2.8 to the side and up.
void drawDownloadSymbol(QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(QPen(c, 1.3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(r.adjusted(0.7, 0.7, -0.7, -0.7));
    const QPointF top(r.center().x(), r.top() + r.height() * 0.27);
    const QPointF tip(r.center().x(), r.bottom() - r.height() * 0.27);
    p.drawLine(top, tip);
    const double wing = r.width() * 0.2;
    p.drawLine(tip, tip + QPointF(-wing, -wing));
    p.drawLine(tip, tip + QPointF(wing, -wing));
}

// A label for a download's percentage, as large as `widest` needs from the start (in the faces
// that draw it, a fallback's taller lines included): a label of a fixed size changes its text
// without laying the page out again, which a progress step must not do.
QLabel* fixedPercentLabel(double size, const QString& widest) {
    QLabel* label = textLabel(widest, size, UI::textDim());
    QFont digits = label->font();
    // Tabular figures give the digits one width, so the text does not shift as the number counts
    // up. The feature has to be set before measuring, as it changes the width.
    digits.setFeature(QFont::Tag("tnum"), 1);
    label->setFont(digits);
    const QSize needed = label->sizeHint();
    label->setFixedSize(needed.width() + 4, needed.height());
    // The text was there for measuring alone; the fixed size stays after it is gone, and the label
    // is blank until the first progress step.
    label->clear();
    return label;
}

// Asks whether the widget would be visible if its parent were, which also works on the tab out of
// sight, where isVisible() is false for everything. The widget must already have its parent:
// without one it is a window of its own, and showing it would open it.
void setShown(QWidget* w, bool shown) {
    if (w->isVisibleTo(w->parentWidget()) != shown) w->setVisible(shown);
}

// Refreshes run at each change of the model, and setting a label's text can lay the page out
// again, so an equal text is left alone.
void showText(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

}  // namespace

// ---- Tab card ----

namespace {

// A tab card's symbols, painted when shown, for they take the window's accent: the card's own
// symbol, and beside the state line the check mark of a model in place or the download arrow.
class TabCardSymbol : public QWidget {
public:
    // Only `accent` draws the symbol given to the constructor; the other two have fixed drawings,
    // so the state mark is created with an empty name.
    enum class Kind { accent, installed, missing };
    TabCardSymbol(QString symbol, int side, Kind kind) : symbol_(std::move(symbol)), kind_(kind) {
        // Mouse events pass through to the card behind, which is the button.
        setFixedSize(side, side);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setKind(Kind kind) {
        if (kind == kind_) return;
        kind_ = kind;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        switch (kind_) {
        case Kind::accent:
            // The accent is read at each painting and not kept, so a repaint is enough to show a
            // new one. The device pixel ratio is passed along for a sharp pixmap on dense screens.
            p.drawPixmap(
                0, 0, SymbolIcons::pixmap(symbol_, width(), ui::color(ui::themeOf(this).accent), devicePixelRatioF()));
            break;
        case Kind::installed:
            p.drawPixmap(0, 0,
                         SymbolIcons::pixmap(QStringLiteral("checkmark.circle.fill"), width(), ui::color(UI::success()),
                                             devicePixelRatioF()));
            break;
        case Kind::missing: drawDownloadSymbol(p, r, ui::color(UI::textDim())); break;
        }
    }

private:
    QString symbol_;
    Kind kind_;
};

}  // namespace

// Lays out three lines: the symbol with the title, the mark with the state, and the note. The
// state line stays empty and its mark stands at `missing` until setState() is called.
TabCard::TabCard(const QString& symbol, const QString& title, const QString& note, QWidget* parent)
    : QAbstractButton(parent) {
    // The button's text is not painted, as paintEvent() draws just the frame; the title seen on
    // the card is a label.
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A button's children would take the button text's colour, not the one their labels set.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    auto* column = new ui::TopColumn(this);
    column->setSpacing(0);
    column->setContentsMargins(16, 16, 16, 16);

    // A line's symbol stands at the middle of its text's first line, however many follow.
    const auto line = [](QWidget* symbol, QLabel* text, int gap) {
        auto* w = new QWidget;
        QHBoxLayout* row = rowIn(w, gap);
        auto* holder = new QWidget;
        // The holder is as high as one line of text, or as the symbol if that is taller, and sits
        // at the top of the row. A symbol of 16 beside text 20 high gets 2 pixels above and below,
        // and stays there when the text wraps to more lines.
        holder->setFixedSize(symbol->width(), std::max(symbol->height(), text->fontMetrics().height()));
        columnIn(holder, 0)->addWidget(symbol, 0, Qt::AlignCenter);
        row->addWidget(holder, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        return w;
    };
    QLabel* titleText = wrapped(textLabel(title, 14, UI::text(), QFont::Bold));
    column->addWidget(line(new TabCardSymbol(symbol, 16, TabCardSymbol::Kind::accent), titleText, 8));
    column->addSpacing(6);
    lineText_ = wrapped(textLabel(QString(), 11.5, UI::textDim()));
    mark_ = new TabCardSymbol(QString(), 14, TabCardSymbol::Kind::missing);
    column->addWidget(line(mark_, lineText_, 6));
    column->addSpacing(4);
    column->addWidget(wrapped(textLabel(note, 11.5, UI::textFaint())));
    // Both loops go through the children found at this moment, at any depth, so they have to come
    // after the last line is added. Aligning to the top keeps the first line of a text beside its
    // symbol.
    for (QLabel* label : findChildren<QLabel*>()) label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A press on a label or symbol must reach the card, or parts of the card would not react to a
    // click.
    for (QWidget* w : findChildren<QWidget*>()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Called on each refresh with the current line; when neither the line nor the highlight has
// changed, nothing is touched or repainted.
void TabCard::setState(const CardLine& line, bool highlighted) {
    if (line == line_ && highlighted == highlighted_) return;
    line_ = line;
    highlighted_ = highlighted;
    showText(lineText_, line.text);
    setTextColor(lineText_, line.ok ? UI::text() : UI::textDim());
    // The cast holds because the constructor creates mark_ as a TabCardSymbol; whoever replaces
    // that widget must change this too.
    static_cast<TabCardSymbol*>(mark_)->setKind(line.ok ? TabCardSymbol::Kind::installed
                                                        : TabCardSymbol::Kind::missing);
    // The labels repaint themselves; this is for the frame and fill, which depend on highlighted_.
    update();
}

// Draws just the background and frame, on top of which the child labels paint themselves. The
// inset of 1 leaves room for half of the thicker stroke, 0.9, which would otherwise be clipped at
// the edges.
void TabCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ui::color(ui::themeOf(this).accent);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(highlighted_ ? accent : ui::color(UI::stroke()), highlighted_ ? 1.8 : 1));
    p.setBrush(highlighted_ ? ui::withAlpha(accent, 0.12) : ui::color(UI::surface()));
    p.drawRoundedRect(r, 14, 14);
}

// ---- A local AI model's row ----

namespace {

// The radio mark of a row: a ring, filled at its centre when selected.
class RadioMark : public QWidget {
public:
    RadioMark() {
        setFixedSize(18, 18);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // `selected` rules the colour and the centre dot; `downloaded` matters only while the row is
    // not selected, when its lack makes the ring fainter.
    void set(bool selected, bool downloaded) {
        if (selected == selected_ && downloaded == downloaded_) return;
        selected_ = selected;
        downloaded_ = downloaded;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = ui::color(ui::themeOf(this).accent);
        QColor ring = selected_ ? accent : ui::color(UI::textFaint());
        // Scales the colour's own alpha rather than setting a plain 0.4, so a colour that is
        // already translucent gets fainter still: 0.5 becomes 0.2.
        if (!selected_ && !downloaded_) ring = ui::withAlpha(ring, 0.4 * ring.alphaF());
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
        if (selected_) {
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            // In the square of 18 the dot is 8 across, inside a ring drawn 15 across.
            p.drawEllipse(QRectF(rect()).adjusted(5, 5, -5, -5));
        }
    }

private:
    bool selected_ = false, downloaded_ = false;
};

// The tag beside a model's title: accent text on a faint accent capsule.
class TagLabel : public QWidget {
public:
    TagLabel() {
        setFont(ui::systemFont(10.5, QFont::Medium));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setText(const QString& text) {
        if (text == text_) return;
        text_ = text;
        // The size hint follows the text, so the layout has to be told of a new text; update()
        // alone would paint it in the old width.
        updateGeometry();
        update();
    }
    const QString& text() const { return text_; }
    QSize sizeHint() const override {
        // 6 pixels of padding at each side and 1 above and below; paintEvent() centres the text
        // and needs no offsets of its own.
        return {fontMetrics().horizontalAdvance(text_) + 12, fontMetrics().height() + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = ui::color(ui::themeOf(this).accent);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::withAlpha(accent, 0.12));
        // A radius of half the height makes the ends full half circles.
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        p.setPen(accent);
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

}  // namespace

// Creates the widgets of every state side by side; setRow() later shows those that fit the row.
// The click handlers read row_ when they run, so they act on the row set last, and one view can be
// given another model without connecting again.
LLMRowView::LLMRowView(settings::ModelsModel& model, QWidget* parent) : QAbstractButton(parent), model_(model) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A button's children would take the button text's colour, not the one their labels set.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    QHBoxLayout* layout = rowIn(this, 10);
    layout->setContentsMargins(12, 9, 12, 9);
    radio_ = new RadioMark;
    layout->addWidget(radio_, 0, Qt::AlignVCenter);

    auto* text = new QWidget;
    // Clicks on the title and detail go through to the row and select it. The cancel and download
    // buttons are not covered by this and take their own clicks.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    QVBoxLayout* column = columnIn(text, 2);
    title_ = textLabel(QString(), 13, UI::text(), QFont::DemiBold);
    tag_ = new TagLabel;
    auto* titleLine = new QWidget;
    QHBoxLayout* titleLayout = rowIn(titleLine, 6);
    titleLayout->addWidget(title_);
    titleLayout->addWidget(tag_);
    titleLayout->addStretch(1);
    column->addWidget(titleLine);
    detail_ = wrapped(textLabel(QString(), 11.5, UI::textDim()));
    column->addWidget(detail_);
    layout->addWidget(text, 1);

    bar_ = new ProgressMeter(ProgressMeter::Shape::bar, 90);
    // Measured for the widest value, so the steps of a download change the text without moving the
    // bar or the button beside it.
    percent_ = fixedPercentLabel(11, QStringLiteral("100%"));
    cancel_ = new ui::GhostButton(L(QStringLiteral("Отмена")), UI::text());
    size_ = textLabel(QString(), 11.5, UI::textFaint());
    downloaded_ = symbolLabel(QStringLiteral("arrow.down.circle.fill"), 14, UI::success());
    downloaded_->setToolTip(L(QStringLiteral("Скачана")));
    download_ = new ui::GhostButton(QString(), UI::text());
    for (QWidget* w :
         {static_cast<QWidget*>(bar_), static_cast<QWidget*>(percent_), static_cast<QWidget*>(cancel_),
          static_cast<QWidget*>(size_), static_cast<QWidget*>(downloaded_), static_cast<QWidget*>(download_)})
        layout->addWidget(w, 0, Qt::AlignVCenter);

    connect(cancel_, &QPushButton::clicked, &model_, [this] { model_.cancelLLM(); });
    connect(download_, &QPushButton::clicked, &model_, [this] { model_.downloadLLM(row_.option.id); });
    connect(this, &QAbstractButton::clicked, &model_, [this] {
        // The row stays enabled even when it cannot be selected, so the click arrives and is
        // dropped here.
        if (row_.selectable) model_.selectLLM(row_.option.id);
    });
}

// Copies the row and writes all of it into the widgets. It does not check whether the row is the
// same as before; refreshAI() compares first and calls it for changed rows.
void LLMRowView::setRow(const LLMRow& row) {
    // Stored first, because the click handlers and paintEvent() read the row from here.
    row_ = row;
    setAccessibleName(row.option.title);
    QAbstractButton::setText(row.option.title);
    showText(title_, row.option.title);
    // The casts here and for the radio mark rest on the types the constructor creates for tag_ and
    // radio_.
    static_cast<TagLabel*>(tag_)->setText(settings::llmTag(row.option.id));
    showText(detail_, settings::llmDetail(row.option, model_.memoryGiB()));
    setTextColor(detail_, row.weak ? UI::danger() : UI::textDim());
    static_cast<RadioMark*>(radio_)->set(row.selected, row.downloaded);
    // The end of the row has one of three forms: bar, percentage and cancel button while loading;
    // size and arrow mark once downloaded; or the download button with the size in its text. Since
    // trailing holds one value, two forms cannot show together.
    const bool progress = row.trailing == LLMRow::Trailing::progress;
    const bool downloaded = row.trailing == LLMRow::Trailing::downloaded;
    const bool download = row.trailing == LLMRow::Trailing::download;
    setShown(bar_, progress);
    setShown(percent_, progress);
    setShown(cancel_, progress);
    bar_->setValue(row.progress);
    showText(percent_, row.percent + QLatin1Char('%'));
    setShown(size_, downloaded);
    setShown(downloaded_, downloaded);
    showText(size_, L(row.option.sizeText));
    setShown(download_, download);
    download_->setText(L(QStringLiteral("Скачать %@"), L(row.option.sizeText)));
    download_->setEnabled(row.downloadEnabled);
    // A model not yet on disk explains by its tooltip that it must be downloaded first; an empty
    // text removes the tooltip again.
    setToolTip(row.downloaded ? QString() : L(QStringLiteral("Сначала скачайте модель")));
    setCursor(row.selectable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The background depends on row_.selected, which no child widget would repaint.
    update();
}

void LLMRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ui::color(ui::themeOf(this).accent);
    // An inset of half a pixel puts the 1-pixel stroke on the centres of pixels, so it is drawn
    // sharp and not spread over two.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(row_.selected ? QPen(ui::withAlpha(accent, 0.4), 1) : Qt::NoPen);
    p.setBrush(row_.selected ? ui::withAlpha(accent, 0.08) : ui::color(UI::field()));
    p.drawRoundedRect(r, 10, 10);
}

// ---- The page ----

ModelsPage::ModelsPage(const settings::ModelsServices& services, const std::function<QWidget*()>& aiHint,
                       OpenURL openURL, QWidget* parent)
    : Page(true, parent), model_(new settings::ModelsModel(services, this)), openURL_(std::move(openURL)) {
    // From here the page is built from top to bottom: title, the two tab cards, then both tabs.
    // Both exist from the start, so changing the tab is just a matter of visibility and keeps what
    // was typed.
    auto* title = new ui::PageTitle(L(QStringLiteral("ИИ и модели")), model_->subtitle());
    const QList<QLabel*> titleLabels = title->findChildren<QLabel*>();
    // The title widget is searched for its last label, which is taken for the subtitle. With fewer
    // than two labels there is none, and each later use checks for null.
    subtitle_ = titleLabels.size() > 1 ? titleLabels.last() : nullptr;
    addContent(title);

    speechCard_ = new TabCard(QStringLiteral("waveform"), L(QStringLiteral("Распознавание речи")),
                              L(QStringLiteral("Голос → текст, для диктовки и встреч")));
    aiCard_ = new TabCard(QStringLiteral("sparkles"), L(QStringLiteral("ИИ-модуль")),
                          L(QStringLiteral("Выжимки, перевод, правка голосом")));
    // A click only sets the tab in the model; the page itself turns over in refresh(), once the
    // model reports the change.
    connect(speechCard_, &QAbstractButton::clicked, model_, [this] { model_->setTab(ModelsTab::speech); });
    connect(aiCard_, &QAbstractButton::clicked, model_, [this] { model_->setTab(ModelsTab::ai); });
    auto* cards = new QWidget;
    QHBoxLayout* cardsLayout = rowIn(cards, 12);
    cardsLayout->addWidget(speechCard_, 1);
    cardsLayout->addWidget(aiCard_, 1);
    addContent(cards);

    speechTab_ = new QWidget;
    QVBoxLayout* speech = columnIn(speechTab_, Page::kSpacing);
    speech->addWidget(speechChoiceCard());
    speech->addWidget(accurateCard());
    speech->addWidget(russianCard());
    speech->addWidget(cloudCard());
    addContent(speechTab_);

    aiTab_ = new QWidget;
    columnIn(aiTab_, Page::kSpacing)->addWidget(aiTabCard(aiHint));
    addContent(aiTab_);

    connect(model_, &settings::ModelsModel::changed, this, &ModelsPage::refresh);
    // The key's state changes seldom and at the user's own actions: it shows at once.
    connect(&services.cloudKey, &settings::CloudRecognitionKey::changed, this, [this] {
        if (subtitle_) showText(subtitle_, model_->subtitle());
        // With the AI tab in front the cloud card waits: refresh() brings it up to date when the
        // speech tab returns.
        if (model_->tab() == ModelsTab::speech) refreshCloud();
    });
    // Comes after the connections, so that a change signalled from inside this call is not lost.
    // The refresh() that follows touches the widgets of both tabs, so everything has to be built
    // by now.
    services.cloudKey.sectionShown();
    refresh();
}

// The card holds four parts under one another: the picker, a note on the choice, the state row
// with its buttons, and a box for longer messages. refreshSpeech() fills them in.
QWidget* ModelsPage::speechChoiceCard() {
    auto* card = new ui::Card(0);
    modelPicker_ = new QuietComboBox;
    styleComboBox(modelPicker_);
    // The option's id is stored as item data; both directions, picking and showing the selection,
    // go by this id and not by the position or the title.
    for (const ModelOption& option : ModelOption::catalog())
        modelPicker_->addItem(settings::pickerTitle(option), option.id);
    fitComboBoxToChoice(modelPicker_, 0);
    modelPicker_->setAccessibleName(L(QStringLiteral("Модель распознавания")));
    // `activated` comes from a choice by the user and not from setCurrentIndex(), so showing the
    // model's selection does not pick it again.
    connect(modelPicker_, &QComboBox::activated, model_,
            [this](int index) { model_->pick(modelPicker_->itemData(index).toString()); });
    auto* pickerCaption = new QLabel(L(QStringLiteral("Модель распознавания")));
    setTextColor(pickerCaption, UI::text());
    card->addContent(
        new ModelsWrapRow(pickerCaption, modelPicker_,
                          {.margins = QMargins(18, 0, 18, 1), .minHeight = 52, .pickerAtEnd = true, .divider = true}));

    // The note has a box of its own because the box carries the padding: refreshSpeech() hides the
    // box, and an empty note leaves no gap.
    auto* noteBox = new QWidget;
    QVBoxLayout* noteLayout = columnIn(noteBox, 0);
    noteLayout->setContentsMargins(18, 10, 18, 12);
    modelNote_ = wrapped(textLabel(QString(), 12, UI::textDim()));
    noteLayout->addWidget(modelNote_);
    card->addContent(noteBox);

    speechBar_ = new ProgressMeter(ProgressMeter::Shape::bar, 120);
    speechSpinner_ = new Spinner;
    speechText_ = wrapped(textLabel(QString(), 12, UI::textDim()));
    speechPercent_ = fixedPercentLabel(12, QStringLiteral("100%"));
    fetchButton_ = new ui::AccentButton(L(QStringLiteral("Скачать")));
    removeButton_ = new ui::GhostButton(L(QStringLiteral("Удалить модель")), UI::danger());
    downloadButton_ = new ui::AccentButton(L(QStringLiteral("Скачать")));
    connect(fetchButton_, &QPushButton::clicked, model_, &settings::ModelsModel::fetchPicked);
    connect(removeButton_, &QPushButton::clicked, model_, &settings::ModelsModel::removeModel);
    connect(downloadButton_, &QPushButton::clicked, model_, &settings::ModelsModel::downloadModel);
    // The views for all states share this row, and refreshSpeech() shows the ones that apply. None
    // of them has a stretch, so the visible ones stand close together.
    QWidget* state = hbox(
        {speechSpinner_, speechBar_, speechPercent_, speechText_, fetchButton_, removeButton_, downloadButton_}, 8);
    card->addContent(new ui::SettingRow(L(QStringLiteral("Состояние")), {}, true, state));

    auto* messageBox = new QWidget;
    QVBoxLayout* messageLayout = columnIn(messageBox, 0);
    messageLayout->setContentsMargins(18, 0, 18, 12);
    messageLayout->setSpacing(4);
    speechDetail_ = wrapped(textLabel(QString(), 12, UI::textDim()));
    messageLayout->addWidget(speechDetail_);
    speechMessage_ = wrapped(textLabel(QString(), 12, UI::danger()));
    messageLayout->addWidget(speechMessage_);
    card->addContent(messageBox);
    return card;
}

// Header with the switch, a description, and a state row that works through the model's
// downloadAccurate and removeAccurate.
QWidget* ModelsPage::accurateCard() {
    QVBoxLayout* column;
    ui::Card* card = modelCard(column);
    accurateSwitch_ = new ui::ThemedToggle;
    // `toggled` is also emitted when code calls setChecked(), which is why refreshAccurate()
    // blocks the signals while it sets the switch.
    connect(accurateSwitch_, &QAbstractButton::toggled, model_, &settings::ModelsModel::setAccurateOn);
    column->addWidget(cardHeader(L(QStringLiteral("Максимальная точность для встреч и файлов")), accurateSwitch_));
    column->addWidget(wrapped(
        textLabel(L(QStringLiteral(
                      "Самая точная модель (Whisper Large v3). Идеальна для созвонов, интервью и видео: сама правильно "
                      "пишет названия и термины. Медленнее, поэтому работает только там, где расшифровка идёт в "
                      "фоне, — диктовка остаётся быстрой.")),
                  12, UI::textDim())));
    accurate_ = makeStateRow(&settings::ModelsModel::downloadAccurate, &settings::ModelsModel::removeAccurate);
    column->addWidget(accurate_.widget);
    return card;
}

// Built like the accurate card, with prepareRussian as the action of both the download and the
// retry button. The switch stays in view in each state, so the row can ask the user to turn it on.
QWidget* ModelsPage::russianCard() {
    QVBoxLayout* column;
    ui::Card* card = modelCard(column);
    russianSwitch_ = new ui::ThemedToggle;
    connect(russianSwitch_, &QAbstractButton::toggled, model_, &settings::ModelsModel::setRussianOn);
    column->addWidget(cardHeader(L(QStringLiteral("Быстрый режим для русского · GigaAM-v3")), russianSwitch_));
    column->addWidget(wrapped(
        textLabel(L(QStringLiteral(
                      "Модель от Сбера (лицензия MIT), обученная на русской речи: в 10 раз быстрее Whisper и отлично "
                      "понимает чисто русскую речь. Но английские слова — названия программ, сервисов, термины — "
                      "часто коверкает. Включайте, если говорите почти без англицизмов или расшифровываете очень "
                      "длинные записи.")),
                  12, UI::textDim())));
    russian_ = makeStateRow(&settings::ModelsModel::prepareRussian, &settings::ModelsModel::removeRussian);
    column->addWidget(russian_.widget);
    return card;
}

// The state row of a model card: the download button, a bar, a spinner or the check mark, the
// text, then the retry or the remove button; `show` picks what a state shows.
ModelsPage::StateRow ModelsPage::makeStateRow(void (settings::ModelsModel::*fetch)(),
                                              void (settings::ModelsModel::*remove)()) {
    // The two arguments are methods of the model, so one builder serves both cards. The row is
    // returned by value; it is a set of pointers to widgets that live in r.widget.
    StateRow r;
    r.widget = new QWidget;
    QHBoxLayout* row = rowIn(r.widget, 10);
    r.download = new ui::AccentButton(QString());
    r.download->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    r.bar = new ProgressMeter(ProgressMeter::Shape::bar, 160);
    r.spinner = new Spinner;
    r.mark = symbolLabel(QStringLiteral("checkmark.circle.fill"), 13, UI::success());
    r.text = wrapped(textLabel(QString(), 12, UI::textDim()));
    // In this row the label shows the whole progress phrase and not a bare number, so it is
    // measured with the translated phrase at 100.
    r.percent = fixedPercentLabel(12, L(QStringLiteral("Скачиваю… %@%%"), QStringLiteral("100")));
    r.retry = new ui::GhostButton(L(QStringLiteral("Повторить")), UI::text());
    r.remove = new ui::GhostButton(L(QStringLiteral("Удалить")), UI::danger());
    // A retry is the same request as the first download, so the two buttons share `fetch`.
    connect(r.download, &QPushButton::clicked, model_, fetch);
    connect(r.retry, &QPushButton::clicked, model_, fetch);
    connect(r.remove, &QPushButton::clicked, model_, remove);
    for (QWidget* w :
         {static_cast<QWidget*>(r.download), static_cast<QWidget*>(r.bar), static_cast<QWidget*>(r.spinner),
          static_cast<QWidget*>(r.mark), static_cast<QWidget*>(r.percent)})
        row->addWidget(w, 0, Qt::AlignVCenter);
    // The text takes the free width, which keeps the retry and remove buttons at the right end.
    row->addWidget(r.text, 1);
    row->addWidget(r.retry, 0, Qt::AlignVCenter);
    row->addWidget(r.remove, 0, Qt::AlignVCenter);
    return r;
}

// What each kind shows: download has just its button, progress the bar and the percentage label,
// preparing the spinner and the text, installed the mark, the text and the remove button, failed
// the text and the retry button, hint the text alone. It is const since it changes the widgets
// pointed to, not the pointers.
void ModelsPage::StateRow::show(Kind kind, double progress, const QString& shownText) const {
    setShown(download, kind == Kind::download);
    download->setText(shownText);
    setShown(bar, kind == Kind::progress);
    bar->setValue(progress);
    setShown(spinner, kind == Kind::preparing);
    setShown(mark, kind == Kind::installed);
    setShown(percent, kind == Kind::progress);
    setShown(text, kind != Kind::download && kind != Kind::progress);
    // The text goes to the one label in view. While downloading that is the label of fixed size,
    // so a step from 41 to 42 does not lay out the page; the wrapping label keeps its old text,
    // hidden.
    showText(kind == Kind::progress ? percent : text, shownText);
    setTextColor(text, kind == Kind::failed      ? UI::danger()
                       : kind == Kind::installed ? UI::success()
                       : kind == Kind::hint      ? UI::textFaint()
                                                 : UI::textDim());
    setShown(retry, kind == Kind::failed);
    setShown(remove, kind == Kind::installed);
}

// Works with the CloudRecognitionKey object directly rather than through the model. It builds four
// alternatives, namely waiting, unavailable, with a key and without one, and refreshCloud() shows
// the one for the key's state.
QWidget* ModelsPage::cloudCard() {
    QVBoxLayout* column;
    ui::Card* card = modelCard(column);
    // The lambdas below hold this reference, so the key object has to live as long as the page
    // does.
    settings::CloudRecognitionKey& cloud = model_->services().cloudKey;
    cloudSwitch_ = new ui::ThemedToggle;
    connect(cloudSwitch_, &QAbstractButton::toggled, &cloud, &settings::CloudRecognitionKey::setEnabled);
    auto* badge = new QLabel(L(QStringLiteral("по желанию")));
    badge->setFont(ui::systemFont(10.5, QFont::Medium));
    badge->setContentsMargins(6, 1, 6, 1);
    // HexArgb keeps the colours' alpha; the plain name() would drop it and make a translucent
    // background solid.
    badge->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border-radius: 8px; color: %2; }")
            .arg(ui::color(UI::surfaceHover()).name(QColor::HexArgb), ui::color(UI::textDim()).name(QColor::HexArgb)));
    column->addWidget(cardHeader(L(QStringLiteral("Облачное распознавание · OpenAI")), cloudSwitch_, badge));
    column->addWidget(wrapped(
        textLabel(L(QStringLiteral(
                      "Распознавание на серверах OpenAI (та же технология, что в ChatGPT): ещё точнее на сложной речи. "
                      "Звук отправляется в интернет, оплата — по вашему ключу, примерно $4 в месяц при получасе "
                      "диктовки в день. Без интернета Voxtell сам распознаёт локально.")),
                  12, UI::textDim())));

    cloudWaiting_ = textLabel(L(QStringLiteral("Смотрю, сохранён ли ключ…")), 12, UI::textFaint());
    column->addWidget(cloudWaiting_);
    cloudUnavailable_ = wrapped(textLabel(QString(), 12, UI::danger()));
    column->addWidget(cloudUnavailable_);

    // With a key: where it is kept, the model and the delete button, then the note.
    cloudKeyed_ = new QWidget;
    {
        QVBoxLayout* keyed = columnIn(cloudKeyed_, 10);
        cloudModel_ = new QuietComboBox;
        styleComboBox(cloudModel_);
        for (const CloudSTT::Model& m : CloudSTT::models())
            cloudModel_->addItem(L(m.titleKey) + QStringLiteral(" · ") + L(m.priceKey), m.id);
        fitComboBoxToChoice(cloudModel_, 330);
        // Like the speech picker, this reacts to the user's choice alone and passes on the id
        // stored as item data.
        connect(cloudModel_, &QComboBox::activated, &cloud,
                [this, &cloud](int index) { cloud.setModel(cloudModel_->itemData(index).toString()); });
        deleteKey_ = new ui::GhostButton(L(QStringLiteral("Удалить ключ")), UI::danger());
        connect(deleteKey_, &QPushButton::clicked, &cloud, &settings::CloudRecognitionKey::deleteKey);
        // Where the key is kept, the model and the key's removal on one line; where the line is
        // too narrow for all three, the model goes under it.
        auto* where = new QWidget;
        QHBoxLayout* whereLayout = rowIn(where, 8);
        whereLayout->addWidget(symbolLabel(QStringLiteral("key.fill"), 12.5, UI::success()));
        whereLayout->addWidget(
            new LineFirstText(L(QStringLiteral("Ключ сохранён в связке ключей")), 12.5, UI::success(), QFont::Medium),
            1);
        cloudModel_->setAccessibleName(L(QStringLiteral("Модель")));
        // The symbol and text together act as the caption, and the delete button as the trailing
        // one. No margins and no minHeight are given, as the card brings its own padding, so two
        // lines add nothing but the gap between them.
        keyed->addWidget(new ModelsWrapRow(where, cloudModel_, {.gap = 10, .pickerAtEnd = true}, deleteKey_));
        keyed->addWidget(wrapped(textLabel(
            L(QStringLiteral("Используется для диктовки. Встречи, видео и субтитры распознаются локально: там нужны "
                             "точные тайминги, которых облачная модель не даёт.")),
            11, UI::textFaint())));
    }
    column->addWidget(cloudKeyed_);

    // Without a key: the field, the check, and where to get a key.
    cloudEntry_ = new QWidget;
    {
        QVBoxLayout* entry = columnIn(cloudEntry_, 8);
        keyField_ = new QLineEdit;
        // The characters are masked as they are typed or pasted.
        keyField_->setEchoMode(QLineEdit::Password);
        keyField_->setFrame(false);
        keyField_->setFont(ui::systemFont(13));
        keyField_->setTextMargins(8, 8, 8, 8);
        keyField_->setPlaceholderText(L(QStringLiteral("Вставьте ключ API (%@)"), QStringLiteral("sk-…")));
        keyField_->setStyleSheet(
            QStringLiteral("QLineEdit { background: %1; border-radius: 8px; color: %2; }")
                .arg(ui::color(UI::field()).name(QColor::HexArgb), ui::color(UI::text()).name(QColor::HexArgb)));
        checkButton_ = new ui::AccentButton(L(QStringLiteral("Проверить и сохранить")));
        // Each edit asks anew whether the text can be checked, which switches the button on or
        // off.
        connect(keyField_, &QLineEdit::textChanged, this, [this] { refreshCloud(); });
        connect(checkButton_, &QPushButton::clicked, &cloud, [this, &cloud] { cloud.check(keyField_->text()); });
        // The field is emptied on acceptance only, so after a check that does not end so the text
        // is still there to correct. Clearing it emits textChanged and with it one more
        // refreshCloud().
        connect(&cloud, &settings::CloudRecognitionKey::keyAccepted, keyField_, &QLineEdit::clear);
        auto* entryRow = new QWidget;
        QHBoxLayout* entryLayout = rowIn(entryRow, 10);
        entryLayout->addWidget(keyField_, 1);
        entryLayout->addWidget(checkButton_);
        keyLink_ = new QLabel;
        keyLink_->setFont(ui::systemFont(11.5));
        keyLink_->setTextFormat(Qt::RichText);
        keyLink_->setCursor(Qt::PointingHandCursor);
        // The link's address in the label is not used: the page is asked from the key object at
        // the click. With no openURL_ given, the click does nothing.
        connect(keyLink_, &QLabel::linkActivated, this, [this, &cloud] {
            if (openURL_) openURL_(cloud.keyPage());
        });
        entry->addWidget(entryRow);
        entry->addWidget(keyLink_);
    }
    column->addWidget(cloudEntry_);

    // Stands outside the alternatives above, so a message can show whichever of them is in view.
    cloudStatus_ = wrapped(textLabel(QString(), 11.5, UI::success()));
    column->addWidget(cloudStatus_);
    return card;
}

QWidget* ModelsPage::aiTabCard(const std::function<QWidget*()>& aiHint) {
    auto* card = new ui::Card(18);
    auto* content = new QWidget;
    QVBoxLayout* column = columnIn(content, 14);
    card->addContent(content);

    auto* picker = new QWidget;
    QVBoxLayout* rows = columnIn(picker, 8);
    // One view is made for each known option, still blank; refreshAI() fills them from the model's
    // rows and hides those left over.
    for (int i = 0; i < int(LLMOption::all().size()); ++i) {
        auto* row = new LLMRowView(*model_);
        llmRows_ << row;
        rows->addWidget(row);
    }
    deleteOthers_ = new ui::GhostButton(L(QStringLiteral("Удалить другие модели")), UI::text());
    connect(deleteOthers_, &QPushButton::clicked, model_, &settings::ModelsModel::deleteOtherLLMs);
    deleteOthersRow_ = hbox({deleteOthers_}, 0);
    // The space goes in front of the button, which moves it to the right end. hbox() can only add
    // space after a view, hence this step; the cast holds because its layout is a QHBoxLayout.
    static_cast<QHBoxLayout*>(deleteOthersRow_->layout())->insertStretch(0, 1);
    rows->addWidget(deleteOthersRow_);
    column->addWidget(picker);
    aiFetchError_ = wrapped(textLabel(QString(), 12, UI::danger()));
    column->addWidget(aiFetchError_);

    auto* bottom = new QWidget;
    QHBoxLayout* bottomRow = rowIn(bottom, 12);
    // The hint is optional: without a function to make it, the note begins at the left edge, and
    // refreshAI() skips the hint.
    if (aiHint) {
        aiHint_ = aiHint();
        bottomRow->addWidget(aiHint_, 0, Qt::AlignTop);
    }
    bottomRow->addWidget(
        wrapped(textLabel(L(QStringLiteral("Модель занимает память, только пока работает, и сама выгружается через 5 "
                                           "минут.")),
                          11.5, UI::textFaint())),
        1, Qt::AlignTop);
    removeAI_ = new ui::GhostButton(L(QStringLiteral("Удалить")), UI::danger());
    connect(removeAI_, &QPushButton::clicked, model_, &settings::ModelsModel::removeAI);
    bottomRow->addWidget(removeAI_, 0, Qt::AlignTop);
    column->addWidget(bottom);
    return card;
}

// ---- Following the model ----

void ModelsPage::refresh() {
    // Called on each change of the model and once at the end of the constructor. It rewrites the
    // title and both tab cards, then the contents of the front tab.
    const settings::ModelsModel& m = *model_;
    if (subtitle_) showText(subtitle_, m.subtitle());
    const QString stored = m.storedTab();
    // The highlight goes by the stored tab and the visible contents by tab(); these are two
    // separate questions to the model, so do not replace one with the other.
    speechCard_->setState(m.speechCardLine(), settings::highlighted(ModelsTab::speech, stored));
    aiCard_->setState(m.aiCardLine(), settings::highlighted(ModelsTab::ai, stored));
    const bool ai = m.tab() == ModelsTab::ai;
    setShown(speechTab_, !ai);
    setShown(aiTab_, ai);
    // The tab out of sight follows when it comes to the front.
    if (ai)
        refreshAI();
    else {
        refreshSpeech();
        refreshAccurate();
        refreshRussian();
        refreshCloud();
    }
}

void ModelsPage::refreshSpeech() {
    const settings::ModelsModel& m = *model_;
    {
        const QSignalBlocker quiet(modelPicker_);
        // findData() gives -1 for an id that is not in the list, and the picker then shows no
        // choice.
        modelPicker_->setCurrentIndex(modelPicker_->findData(m.selection()));
    }
    const QString note = m.note();
    showText(modelNote_, note);
    // Hides the box around the note, so that its padding goes too.
    setShown(modelNote_->parentWidget(), !note.isEmpty());

    // `left` says what the state is and `right` which button ends the row. The two are read
    // separately, so a ready model can come with or without the remove button.
    const SpeechRow row = m.speechRow();
    setShown(speechBar_, row.left == SpeechRow::Left::progress);
    speechBar_->setValue(row.progress);
    setShown(speechSpinner_, row.left == SpeechRow::Left::loading);
    // The picked entry's line names the model in use: it takes the card's width, under the row.
    const bool picked = row.left == SpeechRow::Left::notFetched;
    const bool failed = row.left == SpeechRow::Left::failed;
    const bool progress = row.left == SpeechRow::Left::progress;
    setShown(speechPercent_, progress);
    // Written only while loading, since the label is sized for "100%" and any longer text would be
    // cut.
    if (progress) showText(speechPercent_, row.text);
    // A failure's message takes the card's width under the row, beside which stays its button.
    setShown(speechText_, !picked && !progress && !failed);
    showText(speechText_, row.text);
    // A wrapping label in a row may break its text early to save width. Fixed at the measured
    // width plus 1 it stays on one line; the width is set anew with each text.
    speechText_->setFixedWidth(speechText_->fontMetrics().horizontalAdvance(row.text) + 1);
    setTextColor(speechText_, row.left == SpeechRow::Left::ready ? UI::success() : UI::textDim());
    setShown(fetchButton_, picked);
    fetchButton_->setEnabled(row.fetchEnabled);
    setShown(removeButton_, row.right == SpeechRow::Right::remove);
    setShown(downloadButton_, row.right == SpeechRow::Right::download);
    showText(speechDetail_, picked ? row.text : QString());
    setShown(speechDetail_, picked);
    // One message shows, the first there is in this order: a notice, the text of a failure, the
    // row's error. With a notice "A" and a failure "B" the line says "A", and "B" appears once the
    // notice is empty.
    const QString message = !m.speechNotice().isEmpty() ? m.speechNotice() : failed ? row.text : row.error;
    showText(speechMessage_, message);
    setShown(speechMessage_, !message.isEmpty());
    // The box stays while either of its two lines is in use, and otherwise goes with its bottom
    // padding of 12.
    setShown(speechMessage_->parentWidget(), picked || !message.isEmpty());
}

void ModelsPage::refreshAccurate() {
    const settings::ModelsModel& m = *model_;
    const AccurateRow row = m.accurateRow();
    {
        // Without the blocker setChecked() would emit toggled and call setAccurateOn() from within
        // the refresh.
        const QSignalBlocker quiet(accurateSwitch_);
        accurateSwitch_->setChecked(m.accurateOn());
    }
    setShown(accurateSwitch_, row.showsSwitch);
    using A = AccurateRow::Kind;
    using K = StateRow::Kind;
    // Translates the model's kinds into those of the shared state row. A kind missing from the
    // table would give value-initialised K, that is the enumerator with value 0, so a new kind
    // must be added here as well.
    static const QHash<A, K> kinds{{A::download, K::download},
                                   {A::progress, K::progress},
                                   {A::preparing, K::preparing},
                                   {A::installed, K::installed},
                                   {A::failed, K::failed}};
    accurate_.show(kinds.value(row.kind), row.progress, row.text);
}

void ModelsPage::refreshRussian() {
    const settings::ModelsModel& m = *model_;
    const RussianRow row = m.russianRow();
    {
        // Blocked for the same reason as the accurate switch: setRussianOn() is for the user's
        // clicks.
        const QSignalBlocker quiet(russianSwitch_);
        russianSwitch_->setChecked(m.russianOn());
    }
    using R = RussianRow::Kind;
    using K = StateRow::Kind;
    // Has one entry more than the table for the accurate model: enableHint becomes `hint`, a faint
    // text with no button.
    static const QHash<R, K> kinds{{R::download, K::download},   {R::progress, K::progress},
                                   {R::preparing, K::preparing}, {R::installed, K::installed},
                                   {R::failed, K::failed},       {R::enableHint, K::hint}};
    russian_.show(kinds.value(row.kind), row.progress, row.text);
}

// Reads everything from the key object and the entry field, so it can be called at any time: after
// a change of the key, on each edit of the field and from refresh().
void ModelsPage::refreshCloud() {
    const settings::CloudRecognitionKey& cloud = model_->services().cloudKey;
    const KeyState state = cloud.keyState();
    {
        const QSignalBlocker quiet(cloudSwitch_);
        cloudSwitch_->setChecked(cloud.enabled());
    }
    // The switch makes sense only with a key, so it is shown for a stored one and hidden while the
    // state is still unknown.
    setShown(cloudSwitch_, state == KeyState::stored);
    setShown(cloudWaiting_, state == KeyState::unknown);
    setShown(cloudUnavailable_, state == KeyState::unavailable);
    showText(cloudUnavailable_, cloud.unavailableReason());
    setShown(cloudKeyed_, state == KeyState::stored);
    setShown(cloudEntry_, state == KeyState::missing);
    {
        const QSignalBlocker quiet(cloudModel_);
        cloudModel_->setCurrentIndex(cloudModel_->findData(cloud.model()));
    }
    checkButton_->setText(cloud.checking() ? L(QStringLiteral("Проверяю…"))
                                           : L(QStringLiteral("Проверить и сохранить")));
    // canCheck() decides with the text as it is now. While a check runs the field is read-only, so
    // the text on show remains the one being checked.
    checkButton_->setEnabled(cloud.canCheck(keyField_->text()));
    keyField_->setReadOnly(cloud.checking());
    // Built anew each time to follow the accent colour; showText() drops it when it is equal. The
    // three parts go into one arg() call, which fills them in a single pass: with chained calls a
    // sequence such as %20 in the address could be taken for a place marker.
    showText(keyLink_,
             QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3</a>")
                 .arg(cloud.keyPage().toString().toHtmlEscaped(), ui::color(ui::themeOf(this).accent).name(),
                      L(QStringLiteral("Где взять ключ: %@"), cloud.keyPageHost() + QStringLiteral(" → API keys"))
                          .toHtmlEscaped()));
    setShown(cloudStatus_, cloud.status().has_value());
    showText(cloudStatus_, cloud.status().value_or(QString()));
    setTextColor(cloudStatus_, cloud.statusOK() ? UI::success() : UI::danger());
}

void ModelsPage::refreshAI() {
    const settings::ModelsModel& m = *model_;
    // The rows match the views by position. With three views and two rows, the third view is
    // hidden and keeps its old contents.
    const QList<LLMRow> rows = m.llmRows();
    for (int i = 0; i < llmRows_.size(); ++i) {
        const bool shown = i < rows.size();
        setShown(llmRows_[i], shown);
        // setRow() writes the button's text and the tooltip without comparing, so unchanged rows
        // are left out; during a download this spares the other rows.
        if (shown && !(llmRows_[i]->row() == rows[i])) llmRows_[i]->setRow(rows[i]);
    }
    setShown(deleteOthersRow_, m.othersOnDisk());
    const QString fetchError = m.aiFetchError();
    showText(aiFetchError_, fetchError);
    setShown(aiFetchError_, !fetchError.isEmpty());
    const bool ready = m.aiReady();
    // The hint and the remove button take turns: the hint shows until the AI is ready, the button
    // afterwards.
    if (aiHint_) setShown(aiHint_, !ready);
    setShown(removeAI_, ready);
}

}  // namespace voxtell::pages
