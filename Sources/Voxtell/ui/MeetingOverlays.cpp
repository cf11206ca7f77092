/*
 * Builds two small overlay windows for the top right corner of the screen: a prompt that asks
 * whether to record a call, and a badge with the elapsed time and a stop button. In each pair a
 * view lays out and paints the card, while its controller owns the window, sizes and places it,
 * applies the theme and cuts it to the card where no compositor runs. The prompt is built anew by
 * `show()` and given up by `hide()`; the badge's window is built once and afterwards only hidden.
 * Clicks leave through the callbacks the views were given.
 */
#include "MeetingOverlays.h"

#include "Controls.h"
#include "Paint.h"
#include "core/Formatters.h"
#include "core/Localizer.h"
#include "core/Preferences.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace voxtell::ui {

namespace {

using namespace Qt::StringLiterals;

// The overlays follow the preference `theme` while they are on screen.
void followTheme(QWidget* host, Preferences& prefs) {
    setTheme(host, prefs.stringValue(u"theme"_s));
    // With `host` as the context the connection ends with the window, so a discarded prompt no
    // longer reacts to the preferences.
    QObject::connect(&prefs, &Preferences::changed, host, [host, &prefs](const QString& key) {
        if (key != u"theme"_s) return;
        setTheme(host, prefs.stringValue(u"theme"_s));
        host->update();
        for (QWidget* w : host->findChildren<QWidget*>()) w->update();
    });
}

QLabel* label(const QString& text, double size, QFont::Weight weight, const ThemeColor& colour) {
    auto* l = new QLabel(text);
    l->setFont(systemFont(size, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color(colour));
    l->setPalette(pal);
    return l;
}

// A round badge in the accent gradient with a symbol drawn on it.
class RoundSymbol : public QWidget {
public:
    enum class Kind { phone, stop };
    RoundSymbol(Kind kind, int diameter, QWidget* parent = nullptr) : QWidget(parent), kind_(kind) {
        setFixedSize(diameter, diameter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ThemePalette& palette = themeOf(this);
        const QRectF r = QRectF(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(accentGradient(palette, r));
        p.drawEllipse(r);
        p.setBrush(color(palette.onAccent));
        if (kind_ == Kind::stop) {
            // The square's side is 30 % of the diameter: 8.4 in the 28 px stop button, centred by
            // stepping back half a side from the middle.
            const double side = r.width() * 0.3;
            p.drawRoundedRect(QRectF(r.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), 1.5, 1.5);
            return;
        }
        p.setPen(color(palette.onAccent));
        p.setFont(systemFont(15, QFont::DemiBold));
        p.drawText(r, Qt::AlignCenter, QString(QChar(0x260E)));
    }

private:
    Kind kind_;
};

// The badge's stop button: the round symbol, pressed on the first click.
class StopButton : public QPushButton {
public:
    explicit StopButton(QWidget* parent = nullptr) : QPushButton(parent) {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setToolTip(L(u"Остановить и расшифровать"_s));
        setAccessibleName(L(u"Остановить и расшифровать"_s));
        symbol_ = new RoundSymbol(RoundSymbol::Kind::stop, 28, this);
        // The symbol covers the whole button, so it must let the mouse through or the button would
        // never get the click.
        symbol_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    // Draws nothing, because the child symbol paints the entire face; the default would put a
    // native button frame behind it.
    void paintEvent(QPaintEvent*) override {}

private:
    RoundSymbol* symbol_;
};

// The prompt's secondary answer: plain text in the secondary colour.
class PlainButton : public QPushButton {
public:
    explicit PlainButton(const QString& text, QWidget* parent = nullptr) : QPushButton(text, parent) {
        setFont(systemFont(12));
        setCursor(Qt::PointingHandCursor);
    }
    // Leaves 4 px on each side of the text, in place of the style's wider button padding.
    QSize sizeHint() const override {
        const QSize t = fontMetrics().size(Qt::TextSingleLine, text());
        return {t.width() + 8, t.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(withAlpha(color(UI::textDim()), isDown() ? 0.6 : 1.0));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// Cuts an overlay window to its rounded card while no compositor runs, now and at every change.
void cutToCard(QWidget* window, const Compositing* compositing, std::function<QRegion()> card) {
    // `card` is called anew at each change, so the cut fits the card's size at that moment;
    // `nullopt` is passed while compositing runs.
    const auto apply = [window, card](bool composited) {
        cutWindowTo(window, composited ? std::nullopt : std::optional(card()));
    };
    // Without a `Compositing` object the desktop counts as composited and the window stays uncut.
    apply(!compositing || compositing->running());
    if (compositing) QObject::connect(compositing, &Compositing::changed, window, apply);
}

}  // namespace

std::optional<QPoint> topRightOrigin(const DesktopGeometry& desktop, QSize size) {
    if (desktop.screens.isEmpty()) return std::nullopt;
    const int index =
        desktop.primaryIndex >= 0 && desktop.primaryIndex < desktop.screens.size() ? desktop.primaryIndex : 0;
    const QRect visible = desktop.screens[index].visible;
    // On an available area 1920 wide starting at 0, a window 380 wide gets x = 1920 - 380 - 12 =
    // 1528. The sum of x and width is used because `QRect::right()` lies one pixel short of the
    // edge.
    return QPoint(visible.x() + visible.width() - size.width() - 12, visible.y() + 8);
}

QWidget* makeClickableOverlayWindow(QWidget* content, QSize size) {
    QWidget* window = makeOverlayWindow(content, size);
    // Done before the window is shown, since Qt hides a visible window when its flags change.
    window->setWindowFlag(Qt::WindowTransparentForInput, false);
    // Reaches only the widgets that exist now, so the content must be complete when it is passed
    // in; a child added later keeps its own focus policy.
    for (QWidget* w : window->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
    return window;
}

void paintGlassCard(QPainter& p, const QRectF& r, double radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(r, radius, radius);
    // The shadow goes down first, so that the card's fill and border lie over it.
    drawShadow(p, r, radius, QColor(0, 0, 0, 64), 14, QPointF(0, 6));
    const QColor material = darkScheme() ? QColor(40, 40, 46) : QColor(238, 238, 242);
    p.setPen(Qt::NoPen);
    p.fillPath(shape, withAlpha(material, 0.94));
    p.setPen(QPen(withAlpha(Qt::white, 0.15), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.restore();
}

CallPromptView::CallPromptView(const QString& app, std::function<void(bool)> answer, QWidget* parent)
    : QWidget(parent), question_(L(u"Похоже, у вас созвон в %@"_s, app)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // This child only arranges the texts and buttons; the card's surface is painted by the view
    // itself, underneath it.
    card_ = new QWidget(this);
    card_->setFixedWidth(360);
    auto* row = new QHBoxLayout(card_);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    row->addWidget(new RoundSymbol(RoundSymbol::Kind::phone, 36), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    QLabel* question = label(question_, 13, QFont::DemiBold, UI::text());
    question->setWordWrap(true);  // a long program name takes a second line
    column->addWidget(question);
    column->addWidget(label(L(u"Записать и расшифровать?"_s), 12, QFont::Normal, UI::textDim()));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(8);
    record_ = new AccentButton(L(u"Записать"_s));
    later_ = new PlainButton(L(u"Не сейчас"_s));
    buttons->addWidget(record_);
    buttons->addWidget(later_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    row->addLayout(column, 1);
    // The question may wrap, so the height has to be asked for at the fixed width of 360. The
    // layout reports no positive height when nothing in it depends on the width, and then the size
    // hint serves.
    card_->setFixedHeight(card_->layout()->heightForWidth(360) > 0 ? card_->layout()->heightForWidth(360)
                                                                   : card_->sizeHint().height());
    // Each button keeps its own copy of `answer`, so anything both must see, such as the
    // controller's `answered` flag, has to be shared between the copies.
    QObject::connect(record_, &QPushButton::clicked, this, [answer] { answer(true); });
    QObject::connect(later_, &QPushButton::clicked, this, [answer] { answer(false); });
}

void CallPromptView::paintEvent(QPaintEvent*) {
    // The card hugs the top right corner; its height follows the content.
    card_->move(cardRect().topLeft());
    QPainter p(this);
    // The half pixel inset centres the 1 px border on whole pixels, so it stays sharp and inside
    // the card's rectangle, which is also the shape the window is cut to.
    paintGlassCard(p, QRectF(cardRect()).adjusted(0.5, 0.5, -0.5, -0.5), 18);
}

CallPromptController::CallPromptController(Preferences& prefs, PlaySound play, std::function<DesktopGeometry()> desktop,
                                           std::chrono::milliseconds hideAfter)
    : prefs_(prefs), play_(std::move(play)), desktop_(std::move(desktop)) {
    hideTimer_.setSingleShot(true);
    hideTimer_.setInterval(hideAfter);
    // The timer is a member, so the handler cannot outlive the controller. Running out of time
    // only hides the prompt and calls no answer.
    QObject::connect(&hideTimer_, &QTimer::timeout, [this] { hide(); });
}

CallPromptController::~CallPromptController() = default;

void CallPromptController::show(const QString& app, std::function<void(bool)> answer) {
    // Gives up an earlier prompt unanswered and stops its timer, which would otherwise take the
    // new prompt down early.
    hide();
    // The prompt is gone before its answer is given; a later prompt's answer is its own.
    auto wrapped = [this, answer = std::move(answer), answered = std::make_shared<bool>(false)](bool record) {
        // A second click before the window is gone answers nothing.
        if (*answered) return;
        *answered = true;
        // Before the answer, so that a prompt opened by the answer itself is not hidden here. The
        // lambda lives in a button's connection and survives this call because the window is only
        // scheduled for deletion.
        hide();
        if (answer) answer(record);
    };
    view_ = new CallPromptView(app, std::move(wrapped));
    // The card's height follows its text; the window keeps room below it for the shadow.
    const QSize size(kSize.width(), std::max(kSize.height(), view_->cardHeight() + 24));
    // A card up to 86 high keeps the window at its standard 110; a card of 100 makes it 124.
    panel_.reset(makeClickableOverlayWindow(view_, size));
    view_->resize(size);
    followTheme(panel_.get(), prefs_);
    // The view is captured by value, because `view_` is cleared or points to the next prompt while
    // this window still waits for its deletion. `compositing_` is read here, so setting it affects
    // the prompts shown afterwards.
    cutToCard(panel_.get(), compositing_, [view = view_] { return roundedRegion(view->cardRect(), 18); });
    if (const auto origin = topRightOrigin(desktop_(), size)) panel_->move(*origin);
    fader_.fadeIn(panel_.get(), 200);
    // The stored volume is scaled by 0.6: the default of 0.6 plays at 0.36.
    if (play_ && prefs_.boolValue(u"soundsOn"_s, true))
        play_(u"Glass"_s, 0.6 * prefs_.doubleValue(u"soundVolume"_s, 0.6));
    hideTimer_.start();
}

void CallPromptController::hide() {
    hideTimer_.stop();
    if (!panel_) return;
    panel_->hide();
    // A button's own click is still being handled: the window goes once it has returned.
    panel_.release()->deleteLater();
    // The view goes with its window, so the pointer must not be kept; `view()` and `window()` are
    // both null between prompts.
    view_ = nullptr;
}

MeetingBadgeView::MeetingBadgeView(Started started, std::function<void()> stop, QWidget* parent)
    : QWidget(parent), started_(std::move(started)) {
    setAttribute(Qt::WA_TranslucentBackground);
    stop_ = new StopButton(this);
    QObject::connect(stop_, &QPushButton::clicked, this, [stop = std::move(stop)] {
        if (stop) stop();
    });
    tick_.setInterval(50);
    QObject::connect(&tick_, &QTimer::timeout, this, [this] {
        // 0.9 s from full to 35 % and 0.9 s back, eased at both ends.
        const double t = double(QDateTime::currentMSecsSinceEpoch() - pulseStart_) / 900.0;
        // The cosine swings around 0.675 by 0.325: t = 0 gives 1.0, t = 0.5 gives 0.675, t = 1
        // gives 0.35, and t = 2 is back at 1.0.
        dot_ = 0.675 + 0.325 * std::cos(std::numbers::pi * t);
        update();
    });
}

QString MeetingBadgeView::elapsedText(const QDateTime& now) const {
    const auto start = started_ ? started_() : std::nullopt;
    // A start that lies after `now`, as when the system clock is set back, counts as zero instead
    // of giving a negative time.
    return Format::clock(start ? std::max<qint64>(0, start->msecsTo(now)) / 1000.0 : 0.0);
}

void MeetingBadgeView::showEvent(QShowEvent*) {
    // Set on the first show only, so the pulse keeps its phase when the badge is hidden and shown
    // again.
    if (pulseStart_ < 0) pulseStart_ = QDateTime::currentMSecsSinceEpoch();
    tick_.start();
}

// A hidden badge needs no repaints, so the 50 ms timer rests until the next show.
void MeetingBadgeView::hideEvent(QHideEvent*) { tick_.stop(); }

namespace {
// The card's parts left and right of its texts: margin, dot and gap; gap, stop button, margin.
constexpr double kBadgeLead = 14 + 9 + 10, kBadgeTrail = 10 + 28 + 14;
}  // namespace

int MeetingBadgeView::cardWidth() {
    const double title = QFontMetricsF(systemFont(12, QFont::DemiBold)).horizontalAdvance(L(u"Запись встречи"_s));
    // Lead and trail take 33 + 52 = 85, and 2 is slack for the text. A title up to 143 wide
    // therefore fits the card of 230, while one of 160 needs 247.
    return int(std::ceil(std::max(230.0, kBadgeLead + title + 2 + kBadgeTrail)));
}

QRectF MeetingBadgeView::titleRect(int width) {
    const double card = cardWidth();
    // In a view 250 wide with a card of 230 the title starts at 250 - 230 + 33 = 53 and is 145
    // wide, ending 10 before the stop button.
    return {width - card + kBadgeLead, 7, card - kBadgeLead - kBadgeTrail, 17};
}

void MeetingBadgeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    paintGlassCard(p, card.adjusted(0.5, 0.5, -0.5, -0.5), 23);
    double x = card.left() + 14;
    p.setPen(Qt::NoPen);
    QColor red(255, 69, 58);
    red.setAlphaF(float(dot_));
    p.setBrush(red);
    p.drawEllipse(QRectF(x, card.center().y() - 4.5, 9, 9));
    x += 9 + 10;
    p.setPen(color(UI::text()));
    p.setFont(systemFont(12, QFont::DemiBold));
    const QRectF title = titleRect(width());
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, L(u"Запись встречи"_s));
    p.setPen(color(UI::textDim()));
    QFont mono = systemFont(11, QFont::Normal, true);
    p.setFont(mono);
    // `x` is now 33 from the card's left edge, the same as the title's start, so the time lines up
    // beneath it.
    p.drawText(QRectF(x, card.top() + 25, title.width(), 15), Qt::AlignLeft | Qt::AlignVCenter, elapsedText());
}

// The stop button at the card's right end, 14 from its edge.
void MeetingBadgeView::resizeEvent(QResizeEvent*) { stop_->move(width() - 14 - 28, 23 - 14); }

MeetingBadgeController::MeetingBadgeController(Preferences& prefs, MeetingBadgeView::Started started,
                                               std::function<void()> stop, std::function<DesktopGeometry()> desktop)
    : prefs_(prefs), started_(std::move(started)), stop_(std::move(stop)), desktop_(std::move(desktop)) {}

MeetingBadgeController::~MeetingBadgeController() = default;

void MeetingBadgeController::show() {
    // Wider than designed where the title needs it (a language switch included).
    const QSize size(std::max(kSize.width(), MeetingBadgeView::cardWidth() + kSize.width() - 230), kSize.height());
    // Taken before the window is created, because the later choice between connecting and only
    // cutting again depends on it.
    const bool made = !panel_;
    if (made) {
        view_ = new MeetingBadgeView(started_, stop_);
        panel_.reset(makeClickableOverlayWindow(view_, size));
        followTheme(panel_.get(), prefs_);
    }
    // Repeated at every show, as the card may have grown or shrunk: the window stays 20 wider than
    // the card, so a card of 247 gets a window of 267.
    panel_->setFixedSize(size);
    view_->resize(size);
    // The card's width follows the interface language: the cut follows the card as it is now.
    const auto card = [view = view_] { return roundedRegion(view->cardRect(), 23); };
    // `cutToCard` also connects to later compositing changes, so it runs only for a new window;
    // repeating it at each show would pile up connections. Afterwards a plain cut is enough, and
    // only while nothing composites.
    if (made)
        cutToCard(panel_.get(), compositing_, card);
    else if (compositing_ && !compositing_->running())
        cutWindowTo(panel_.get(), card());
    if (const auto origin = topRightOrigin(desktop_(), size)) panel_->move(*origin);
    panel_->setWindowOpacity(1.0);
    panel_->show();
    panel_->raise();
}

void MeetingBadgeController::setCompositing(const Compositing* compositing) {
    compositing_ = compositing;
    // A badge that already exists is cut and connected here; otherwise the first `show()` does it
    // with the stored pointer.
    if (panel_) cutToCard(panel_.get(), compositing_, [view = view_] { return roundedRegion(view->cardRect(), 23); });
}

void MeetingBadgeController::hide() {
    // The window, its view and its connections stay, so the next `show()` only has to size and
    // place it.
    if (panel_) panel_->hide();
}

}  // namespace voxtell::ui
