/*
 * Builds the home page: status cards on top, the big microphone with headline and hotkey in the
 * middle, and the newest transcript below. State flows one way: services emit a change signal, and
 * the slots read the current values again and update the widgets through the rules in HomeModel.
 * User actions go back to the services, and the widgets follow from the next signal instead of
 * changing themselves. Constructors connect first and then run each update once, because signals
 * report only later changes. The page and its children hold references to HomeServices, which must
 * outlive them.
 */
#include "HomePage.h"

#include "AIModule.h"
#include "LogoMark.h"
#include "PageParts.h"
#include "ProgressViews.h"
#include "SetupChecks.h"
#include "StatusLineModel.h"
#include "SymbolIcons.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "core/TextInsertion.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace voxtell::pages {
namespace {

// The system orange of the warning cards.
const ThemeColor& orange() {
    // Created on first use and kept for the program's life, so the returned reference stays valid.
    static const ThemeColor c = ThemeColor::dyn(0xFF9F0A, 0xFF9500);
    return c;
}

// The card's symbol colour; none: the palette's accent.
std::optional<ThemeColor> tintColor(Banner::Tint tint) {
    switch (tint) {
    case Banner::Tint::danger: return UI::danger();
    case Banner::Tint::orange: return orange();
    case Banner::Tint::accent: break;
    }
    // An empty result leaves the choice of colour to SymbolView.
    return std::nullopt;
}

// A button without chrome: a symbol and a title in the palette's accent.
class PlainButton : public QAbstractButton {
public:
    explicit PlainButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFont(ui::systemFont(12, QFont::DemiBold));
    }
    void setContent(const QString& symbol, const QString& title) {
        symbol_ = symbol;
        setText(title);
        setAccessibleName(title);
        // The two titles differ in width, and sizeHint() is measured from the text, so the layout
        // has to be told to ask again.
        updateGeometry();
        update();
    }
    // The 20 is the 18 px offset at which the text is drawn plus 2 px to spare. Change it together
    // with the rectangle in paintEvent().
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 20, 22}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The accent is looked up at each paint and not stored, so a changed palette shows with
        // the next repaint.
        const QColor c = ui::color(ui::themeOf(this).accent);
        const QPixmap icon = SymbolIcons::pixmap(symbol_, 12, c, devicePixelRatioF());
        if (!icon.isNull()) p.drawPixmap(QPointF(0, (height() - 12) / 2.0), icon);
        p.setPen(c);
        p.setFont(font());
        p.drawText(QRectF(18, 0, width() - 18, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    QString symbol_;
};

// The halo behind the big microphone: a soft disc of the palette's glow.
class MicStage : public QWidget {
public:
    explicit MicStage(QWidget* mic, QWidget* parent = nullptr) : QWidget(parent) {
        // With kTop at 20 the stage is 230 high. The 180 px microphone sits at y 25, so its centre
        // is at 115, which is also the centre of the stage and of the halo. These numbers depend
        // on each other.
        setFixedHeight(2 * kTop + 190);
        // The stage becomes the parent and so the owner of the microphone. There is no layout;
        // resizeEvent() places it by hand.
        mic->setParent(this);
        mic_ = mic;
    }

protected:
    void resizeEvent(QResizeEvent*) override { mic_->move((width() - 180) / 2, kTop + 5); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The blurred disc fades out inside the stage, so no edge of it shows.
        const QPointF centre(width() / 2.0, kTop + 95);
        // The radius of 115 equals the distance from the centre to the top and bottom edges, so
        // the gradient reaches zero just there. A larger radius would show a cut edge.
        QRadialGradient halo(centre, kTop + 95);
        QColor glow = ui::color(ui::themeOf(this).glow);
        // The shares below scale this peak. For an opaque glow the centre has alpha 0.25, the stop
        // at 0.55 has 0.2125 and the rim 0.
        const double alpha = 0.25 * glow.alphaF();
        const auto at = [&](double stop, double share) {
            QColor c = glow;
            c.setAlphaF(float(alpha * share));
            halo.setColorAt(stop, c);
        };
        at(0, 1);
        at(0.55, 0.85);
        at(0.8, 0.3);
        at(1, 0);
        p.fillRect(rect(), halo);
    }

private:
    static constexpr int kTop = 20;  // above the microphone; as much again below it
    QWidget* mic_;
};

}  // namespace

// ---- Cards ----

BannerCard::BannerCard(const Banner& banner, std::function<void(Banner::Action)> act, QWidget* parent)
    : QWidget(parent), banner_(banner) {
    auto* outer = columnIn(this, 0);
    auto* card = new ui::Card(14);
    outer->addWidget(card);
    auto* body = new QWidget;
    auto* row = rowIn(body, 12);
    row->addWidget(new SymbolView(banner.icon, 16, tintColor(banner.tint)), 0, Qt::AlignVCenter);
    auto* texts = new QWidget;
    auto* column = columnIn(texts, 3);
    title_ = textLabel(banner.title, 13, UI::text(), QFont::DemiBold);
    title_->setWordWrap(true);
    detail_ = textLabel(banner.detail, 12, UI::textDim());
    detail_->setWordWrap(true);
    bar_ = new ProgressMeter(ProgressMeter::Shape::bar, 240);
    // The meter is created 240 wide; these four lines release that width so that the bar fills the
    // text column.
    bar_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar_->setMinimumWidth(0);
    bar_->setMaximumWidth(QWIDGETSIZE_MAX);
    column->addWidget(title_);
    column->addWidget(detail_);
    column->addSpacing(4);
    column->addWidget(bar_);
    row->addWidget(texts, 1);
    switch (banner.action) {
    case Banner::Action::none: break;
    case Banner::Action::dismissError:
        button_ = new ui::IconButton(SymbolIcons::icon(QStringLiteral("xmark")), UI::textDim(), QString(), {});
        button_->setAccessibleName(L(QStringLiteral("Закрыть")));
        break;
    // The actions that carry a title of their own. The accent flag only picks the button's look,
    // not what it does.
    default:
        if (banner.accentButton)
            button_ = new ui::AccentButton(banner.actionTitle);
        else
            button_ = new ui::GhostButton(banner.actionTitle, UI::text());
        break;
    }
    // button_ stays null for a card without an action. The click reads banner_.action when it
    // happens, so it follows the banner last given to refresh().
    if (button_) {
        row->addWidget(button_, 0, Qt::AlignVCenter);
        connect(button_, &QAbstractButton::clicked, this, [this, act] { act(banner_.action); });
    }
    card->addContent(body);
    // Sets the visibility of the detail and the bar, which the code above leaves open.
    refresh(banner);
}

// Updates texts and progress only. Icon, tint and button stay as the constructor made them, so a
// banner that differs in those needs a new card; BannerColumn::refresh() makes that choice.
void BannerCard::refresh(const Banner& banner) {
    banner_ = banner;
    title_->setText(banner.title);
    detail_->setText(banner.detail);
    detail_->setVisible(!banner.detail.isEmpty());
    bar_->setVisible(banner.progress.has_value());
    // The bar's row keeps its 4 pt inset only while there is a bar.
    if (banner.progress) bar_->setValue(*banner.progress);
}

BannerColumn::BannerColumn(HomeServices& services, QWidget* parent) : QWidget(parent), services_(services) {
    layout_ = columnIn(this, 10);
    // Each source feeds a part of inputs(), and any change recomputes the whole list. This is
    // cheap, since refresh() touches only the cards that differ.
    connect(&services_.status, &StatusFeed::changed, this, &BannerColumn::refresh);
    connect(&services_.desk, &DictationDesk::changed, this, &BannerColumn::refresh);
    connect(&services_.checks, &SetupChecks::changed, this, &BannerColumn::refresh);
    connect(&services_.unsaved, &UnsavedFiles::changed, this, &BannerColumn::refresh);
    refresh();
}

BannerInputs BannerColumn::inputs() const {
    const StatusInputs& status = services_.status.inputs();
    return {.speech = status.speech,
            .russian = status.russian,
            .ai = status.ai,
            .microphone = services_.checks.microphone(),
            .keysPostable = services_.checks.keysPostable(),
            .keyRoute = services_.checks.keyRoute(),
            .lastError = services_.desk.lastError(),
            .unsaved = services_.unsaved.files(),
            .soundSettings = services_.soundSettings};
}

void BannerColumn::refresh() {
    // Cards are matched with banners by position, so a banner inserted or removed in the middle
    // changes the count and rebuilds the column.
    const QList<Banner> wanted = banners(inputs());
    bool same = wanted.size() == cards_.size();
    // The check of same in the loop condition does two jobs: it stops at the first mismatch, and
    // it keeps the index inside cards_ when the sizes differ.
    for (qsizetype i = 0; same && i < wanted.size(); ++i) same = cards_[i]->sameKind(wanted[i]);
    if (same) {
        // Progress and texts change in place: a download updates many times a second.
        for (qsizetype i = 0; i < wanted.size(); ++i)
            if (!(cards_[i]->banner() == wanted[i])) cards_[i]->refresh(wanted[i]);
        return;
    }
    for (BannerCard* card : cards_) {
        // Hidden at once because deletion waits for the event loop, and the old card would
        // otherwise show beside the new ones. The deletion must be deferred: a click on a card's
        // button can lead back here through a changed signal while that button's handler is still
        // running.
        card->hide();
        card->deleteLater();
    }
    cards_.clear();
    for (const Banner& banner : wanted) {
        auto* card = new BannerCard(
            banner, [this](Banner::Action a) { act(a); }, this);
        layout_->addWidget(card);
        cards_ << card;
    }
    // Shown again only inside the page: a widget without a parent would become a window.
    if (cards_.isEmpty())
        hide();
    else if (parentWidget())
        show();
}

void BannerColumn::act(Banner::Action action) {
    switch (action) {
    case Banner::Action::none: return;
    case Banner::Action::loadModel: services_.desk.loadModel(); return;
    case Banner::Action::openSoundSettings:
        // The callbacks in HomeServices may be empty, and calling an empty std::function throws.
        if (services_.openSoundSettings) services_.openSoundSettings();
        return;
    case Banner::Action::dismissError: services_.desk.dismissError(); return;
    case Banner::Action::askKeyConsent:
        if (services_.askKeyConsent) services_.askKeyConsent();
        return;
    }
}

// ---- The big microphone ----

BigMic::BigMic(DictationDesk& desk, QWidget* parent) : QAbstractButton(parent), desk_(desk) {
    setFixedSize(180, 180);
    setCursor(Qt::PointingHandCursor);
    // Level and hover work alike: the animation writes its value into a member and asks for a
    // repaint, and paintEvent() reads only the members.
    levelEase_.setDuration(100);
    levelEase_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&levelEase_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        level_ = v.toDouble();
        update();
    });
    hoverEase_.setDuration(200);
    hoverEase_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&hoverEase_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        hover_ = v.toDouble();
        update();
    });
    spin_.setInterval(16);
    connect(&spin_, &QTimer::timeout, this, [this] {
        // 8 degrees every 16 ms make a full turn in 45 steps, about 0.72 s. The remainder keeps
        // the angle between 0 and 352.
        angle_ = (angle_ + 8) % 360;
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The phase is read at the moment of the click, so the press acts on the desk's present
        // state and not on what was last painted.
        switch (Home::press(desk_.phase())) {
        case Home::Press::begin: desk_.beginRecording(); break;
        case Home::Press::finish: desk_.finishRecording(); break;
        case Home::Press::nothing: break;
        }
    });
    connect(&desk_, &DictationDesk::changed, this, &BigMic::follow);
    connect(&desk_, &DictationDesk::levelChanged, this, [this] {
        levelEase_.stop();
        // Starts from the level now shown, not from the last target, so a new reading in the
        // middle of the 100 ms ease bends the movement instead of making it jump.
        levelEase_.setStartValue(level_);
        levelEase_.setEndValue(double(desk_.level()));
        levelEase_.start();
    });
    level_ = desk_.level();
    follow();
}

void BigMic::follow() {
    const DictationPhase phase = desk_.phase();
    setToolTip(Home::micTooltip(phase));
    setAccessibleName(Home::micTooltip(phase));
    if (phase == DictationPhase::transcribing) {
        // changed may arrive again within the same phase; the check avoids restarting the timer
        // and holding back its next tick.
        if (!spin_.isActive()) spin_.start();
    } else {
        spin_.stop();
    }
    update();
}

double BigMic::ringShown() const {
    // Zero means no ring, and paintEvent() tests for it. Level readings outside a recording still
    // move level_ but are not drawn.
    return desk_.phase() == DictationPhase::recording ? Home::ringDiameter(float(level_)) : 0;
}

void BigMic::enterEvent(QEnterEvent*) { animateHover(true); }

void BigMic::leaveEvent(QEvent*) { animateHover(false); }

void BigMic::animateHover(bool in) {
    hoverEase_.stop();
    // As with the level, the ease begins at the present value, so leaving halfway through the
    // growth shrinks from there.
    hoverEase_.setStartValue(hover_);
    hoverEase_.setEndValue(in ? 1.0 : 0.0);
    hoverEase_.start();
}

void BigMic::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePalette& palette = ui::themeOf(this);
    const QPointF centre = QRectF(rect()).center();
    if (const double ring = ringShown(); ring > 0) {
        p.setPen(QPen(ui::withAlpha(ui::color(palette.accent), 0.5), 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, ring / 2, ring / 2);
    }
    // The logo with its shadow, grown a little while the pointer is over it.
    const double scale = 1.0 + 0.03 * hover_;
    // Moving the origin to the centre first makes the scale grow the logo evenly around it; at
    // full hover the 110 px logo is 113.3 px. The restore below is needed because the spinner is
    // drawn in widget coordinates.
    p.save();
    p.translate(centre);
    p.scale(scale, scale);
    const QRectF logo(-55, -55, 110, 110);
    ui::drawShadow(p, logo, 0.28 * 110, ui::withAlpha(ui::color(palette.accent), 0.45), 18 + 10 * hover_,
                   QPointF(0, 8));
    paintLogo(p, logo.topLeft(), 110, palette);
    p.restore();
    if (spin_.isActive()) {
        const QRectF arc(centre.x() - 16, centre.y() - 16, 32, 32);
        p.setPen(QPen(ui::withAlpha(ui::color(palette.onAccent), 0.3), 3.5));
        p.drawEllipse(arc);
        p.setPen(QPen(ui::color(palette.onAccent), 3.5, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign
        // therefore turns the spinner clockwise, and the span is 100 degrees.
        p.drawArc(arc, -angle_ * 16, 100 * 16);
    }
}

// ---- The page ----

HomePage::HomePage(HomeServices& services, std::function<void()> assignHotkey, QWidget* parent)
    : Page(true, parent), services_(services) {
    banners_ = new BannerColumn(services_);
    addContent(banners_);

    // The centre: the microphone, the headline and instruction, the hotkey.
    auto* centre = new QWidget;
    auto* column = columnIn(centre, 18);
    mic_ = new BigMic(services_.desk);
    column->addWidget(new MicStage(mic_));
    auto* words = new QWidget;
    auto* lines = columnIn(words, 8);
    headline_ = textLabel(QString(), 30, UI::text(), QFont::Bold);
    headline_->setAlignment(Qt::AlignHCenter);
    // A long headline ("Диктовка ждёт модель распознавания") wraps within the page instead of
    // widening it past the window.
    headline_->setWordWrap(true);
    auto* instruction =
        textLabel(L(QStringLiteral("Нажмите сочетание в любом приложении и говорите. Нажмите ещё раз, и "
                                   "текст вставится сам. Если удерживать клавиши, запись остановится, "
                                   "когда вы их отпустите.")),
                  14, UI::textDim());
    instruction->setWordWrap(true);
    instruction->setAlignment(Qt::AlignHCenter);
    // A centred label takes its own size, not the column's: 460 pt wide, as tall as its lines.
    instruction->setFixedWidth(460);
    instruction->setFixedHeight(instruction->heightForWidth(460));
    lines->addWidget(headline_);
    lines->addWidget(instruction, 0, Qt::AlignHCenter);
    column->addWidget(words);
    // Read once while the page is built: either the keycaps or the assign button is created, not
    // both.
    if (const auto hotkey = services_.desk.dictationHotkey()) {
        keycaps_ = new ui::Keycaps(*hotkey);
        keycaps_->setAccessibleName(*hotkey);
        column->addWidget(keycaps_, 0, Qt::AlignHCenter);
    } else {
        assign_ = new ui::AccentButton(L(QStringLiteral("Назначить сочетание")));
        connect(assign_, &QPushButton::clicked, this, [assignHotkey] {
            if (assignHotkey) assignHotkey();
        });
        column->addWidget(assign_, 0, Qt::AlignHCenter);
    }
    addContent(centre);

    // The newest history entry.
    lastCard_ = new QWidget;
    auto* cardColumn = columnIn(lastCard_, 0);
    cardColumn->setContentsMargins(0, 16, 0, 0);
    auto* card = new ui::Card(18);
    card->setMaximumWidth(620);
    auto* head = new QWidget;
    auto* headRow = rowIn(head, 8);
    headRow->addWidget(textLabel(L(QStringLiteral("Последняя транскрипция")), 12, UI::textFaint(), QFont::DemiBold));
    headRow->addStretch(1);
    copy_ = new PlainButton;
    headRow->addWidget(copy_);
    card->addContent(head);
    auto* text = new ClampedText(4);
    lastText_ = text;
    lastText_->setFont(ui::systemFont(14));
    setTextColor(lastText_, UI::text());
    lastText_->setContentsMargins(0, 8, 0, 0);
    card->addContent(lastText_);
    // Centred, as wide as the page up to 620 pt.
    auto* cardRow = new QHBoxLayout;
    // The card's factor of 100 against 1 on each side gives it nearly the whole row. Once it
    // reaches its maximum of 620, the rest is split evenly between the sides, which centres it.
    cardRow->addStretch(1);
    cardRow->addWidget(card, 100);
    cardRow->addStretch(1);
    cardColumn->addLayout(cardRow);
    addContent(lastCard_);
    // Copies fullText_ as it stands at the click: the whole transcript, not the clamped lines in
    // the label.
    connect(copy_, &QAbstractButton::clicked, this, [this] { copy(fullText_); });

    const auto showHeadline = [this] {
        const StatusInputs& status = services_.status.inputs();
        headline_->setText(
            Home::headline(services_.desk.phase(), status.speech, status.russian, status.cloudRecognition));
    };
    // The headline depends on both sources: the phase comes from the desk, the readiness of the
    // models and the cloud from the status feed.
    connect(&services_.desk, &DictationDesk::changed, this, showHeadline);
    connect(&services_.status, &StatusFeed::changed, this, showHeadline);
    connect(&services_.library, &Library::historyChanged, this, &HomePage::showLast);
    showHeadline();
    showCopied();
    showLast();
}

// The system is checked while the page can be seen: the main window only hides when closed.
void HomePage::showEvent(QShowEvent* event) {
    Page::showEvent(event);
    // Holding watch_ is what keeps the checks running, and hideEvent() lets go of it. Qt can send
    // more than one show event, for example when a minimised window returns, so a watch already
    // held is kept.
    if (!watch_) watch_ = services_.checks.watch();
}

void HomePage::hideEvent(QHideEvent* event) {
    Page::hideEvent(event);
    watch_.reset();
}

void HomePage::showLast() {
    const QList<Transcript>& history = services_.library.history();
    lastCard_->setVisible(!history.isEmpty());
    // Must come before front(), which is not allowed on an empty list. fullText_ then keeps its
    // old value, but the copy button is hidden together with the card.
    if (history.isEmpty()) return;
    fullText_ = history.front().text;
    // The cast holds because the constructor puts a ClampedText into lastText_; the same goes for
    // copy_ and PlainButton in showCopied().
    static_cast<ClampedText*>(lastText_)->setFullText(fullText_);
}

void HomePage::copy(const QString& text) {
    services_.clipboard.setText(text);
    copied_ = true;
    showCopied();
    // Each copy brings the label back on its own; an earlier return is not put off.
    QTimer::singleShot(copiedMs, this, [this] {
        copied_ = false;
        showCopied();
    });
}

void HomePage::showCopied() {
    auto* button = static_cast<PlainButton*>(copy_);
    if (copied_)
        button->setContent(QStringLiteral("checkmark"), L(QStringLiteral("Скопировано")));
    else
        button->setContent(QStringLiteral("doc.on.doc"), L(QStringLiteral("Скопировать")));
}

// ---- Clamped text ----

ClampedText::ClampedText(int lines, QWidget* parent) : QLabel(parent), lines_(lines) {
    // Plain text keeps a transcript that contains markup characters from being read as rich text.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ClampedText::setFullText(const QString& text) {
    full_ = text;
    // 560 is used while the label has no width yet; resizeEvent() clamps again once the real width
    // is known.
    setText(clamped(width() > 0 ? width() : 560));
}

// Returns the text cut to lines_ lines for the given width, or the full text if it fits. lines_
// must be at least 1, since the ellipsis goes onto the last line collected.
QString ClampedText::clamped(int width) const {
    // The first lines only: a long entry (a file's transcript) is not laid out whole. Each
    // paragraph wraps on its own.
    const QString head = full_.left(lines_ * 400);
    QStringList shown;
    bool more = head.size() < full_.size();
    const QStringList paragraphs = head.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        // A blank paragraph counts as one empty line, so spacing between paragraphs uses up the
        // limit too. The floor of 40 keeps a very narrow label from wrapping to almost nothing.
        const QStringList wrapped = paragraphs[i].isEmpty()
                                        ? QStringList{QString()}
                                        : ui::wrappedLines(paragraphs[i], font(), std::max(40, width - 2));
        for (const QString& line : wrapped) {
            if (shown.size() == lines_) {
                more = true;
                break;
            }
            shown << line;
        }
        // Catches text that ends a paragraph exactly on the last line. With a limit of 4 and
        // "a\nb\nc\nd\ne", the fourth line is taken without overflow, but a fifth paragraph
        // remains, so the result ends in "d …".
        if (shown.size() == lines_ && (i + 1 < paragraphs.size() || more)) {
            more = true;
            break;
        }
    }
    if (!more) return full_;
    QString& last = shown.last();
    // The mark is added before eliding, so a short line simply gains it, and a full line loses
    // characters to make room. The next line makes sure that the mark is there either way.
    last = fontMetrics().elidedText(last.trimmed() + QStringLiteral(" …"), Qt::ElideRight, width - 2);
    if (!last.endsWith(QChar(0x2026))) last += QChar(0x2026);
    return shown.join(QLatin1Char('\n'));
}

// A small fixed width lets the page become narrower than the lines already broken for the present
// width; the narrower size then leads to a new clamp.
QSize ClampedText::minimumSizeHint() const { return {40, QLabel::minimumSizeHint().height()}; }

int ClampedText::heightForWidth(int width) const { return QLabel::heightForWidth(width); }

void ClampedText::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Only the width matters for wrapping. A new text can change the label's height and bring
    // another resize, and this test ends that round. clamped() starts from full_, so a wider label
    // gets back the words cut before.
    if (event->oldSize().width() != event->size().width()) {
        const QString text = clamped(event->size().width());
        if (text != this->text()) setText(text);
    }
}

}  // namespace voxtell::pages
