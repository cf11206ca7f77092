/*
 * Builds the first-run window and keeps it in step with the services. Status changes lead to
 * OnboardingView::refresh, which gathers the current values, passes them through the ModelsStep
 * and Wizard functions and pushes the results into the cards, rows and hint. Buttons work the
 * other way: they call a service, whose change signal brings the next refresh. Since refresh
 * repeats everything each time, the widgets' setters have to cope with unchanged values. StepCard
 * eases between two looks when a step is finished or undone, and BarRows moves the language
 * pickers between one row and two.
 */
#include "OnboardingView.h"

#include "AIModule.h"
#include "HomePage.h"
#include "LogoMark.h"
#include "Page.h"
#include "PageParts.h"
#include "ProgressViews.h"
#include "RootView.h"
#include "SettingsParts.h"
#include "SetupChecks.h"
#include "StatusLineModel.h"
#include "core/AppLanguage.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "core/Pref.h"
#include "core/Preferences.h"
#include "recognition/GigaAM.h"
#include "settings/Bindings.h"
#include "settings/ModelTexts.h"
#include "ui/Controls.h"
#include "ui/LanguageViews.h"
#include "ui/Paint.h"
#include "ui/WindowRouter.h"

#include <QEvent>
#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace voxtell::pages {
namespace {

// The step-4 key cap: the hotkey's whole text on one cap.
class KeyCap : public QLabel {
public:
    explicit KeyCap(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent) {
        setFont(ui::systemFont(15, QFont::DemiBold));
        // Plain text keeps QLabel from guessing at rich text, should a hotkey's text contain
        // characters such as "<".
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setContentsMargins(12, 6, 12, 6);
        setTextColor(this, UI::text());
        setAccessibleName(text);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::color(UI::keycap()));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        // QLabel opens its own painter on this widget, and a widget takes only one at a time, so
        // this one has to end first. The cap must be painted before the text or it would cover it.
        p.end();
        QLabel::paintEvent(event);
    }
};

// A surface on a rounded rectangle without a border (the language bar).
class Surface : public QWidget {
public:
    explicit Surface(double radius, QWidget* parent = nullptr) : QWidget(parent), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::color(UI::surface()));
        p.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

private:
    double radius_;
};

// The tick inside a badge or a check box, in `side` points.
void drawTick(QPainter& p, const QRectF& box, const QColor& color, double width) {
    // The points are fractions of the box, so one shape serves the badge and the check box. In the
    // badge's 20-point box the tick starts 5.2 from the left and 10.6 from the top. The painter is
    // left with this pen and no brush, so a caller that paints on must set its own.
    QPainterPath tick;
    tick.moveTo(box.left() + box.width() * 0.26, box.top() + box.height() * 0.53);
    tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
    tick.lineTo(box.left() + box.width() * 0.75, box.top() + box.height() * 0.33);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
}

// The speech language that counts while the preference holds none. The picker and refresh both use
// it, so the Russian row is decided from the same language the picker starts from.
QString speechFallback(const Localizer& localizer) { return AppLanguages::speechCode(localizer.languageInForce()); }

}  // namespace

// ---- Step card ----

StepCard::StepCard(int number, const QString& title, QWidget* extra, QWidget* parent)
    : QWidget(parent), number_(number), extra_(extra) {
    auto* column = columnIn(this, 0);
    // paintBadge draws at a fixed (16, 16), which is this margin: the two have to change together.
    column->setContentsMargins(16, 16, 16, 16);
    auto* head = new QWidget;
    row_ = rowIn(head, 14);
    row_->addSpacing(28 + 14);  // the badge, painted, and the row's spacing
    auto* texts = new QWidget;
    auto* lines = columnIn(texts, 3);
    title_ = textLabel(title, 14, UI::text(), QFont::DemiBold);
    subtitle_ = textLabel(QString(), 12, UI::textDim());
    subtitle_->setWordWrap(true);
    lines->addWidget(title_);
    lines->addWidget(subtitle_);
    row_->addWidget(texts, 1, Qt::AlignTop);
    row_->addSpacing(10);
    column->addWidget(head);
    if (extra_) {
        auto* indent = new QWidget;
        auto* indented = rowIn(indent, 0);
        // The same 42 points as the badge's space in the head, so the extra widget lines up with
        // the texts and not with the badge.
        indented->addSpacing(42);
        indented->addWidget(extra_, 1);
        column->addWidget(indent);
    }
    // The effect covers the card with its children, so a dimmed step fades its rows and buttons as
    // well. It has to exist before applyOpacity is called below.
    dim_ = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(dim_);
    // The number is only painted in the badge, so the accessible name has to carry it. setTitle
    // builds the name in the same form.
    setAccessibleName(QStringLiteral("%1. %2").arg(number).arg(title));
    applyOpacity();
}

void StepCard::setTitle(const QString& title) {
    title_->setText(title);
    setAccessibleName(QStringLiteral("%1. %2").arg(number_).arg(title));
}

void StepCard::setSubtitle(const QString& subtitle) { subtitle_->setText(subtitle); }

namespace {

double cardOpacity(const StepState& s) { return s.dimmed() ? 0.6 : 1.0; }

// Blends channel by channel, alpha included, since the two ends differ in transparency as well as
// in colour: alpha 0.2 towards 1.0 at t = 0.25 gives 0.4. A t of 0 is `from`, 1 is `to`.
QColor mixed(const QColor& from, const QColor& to, double t) {
    const auto at = [t](double a, double b) { return a + (b - a) * t; };
    return QColor::fromRgbF(float(at(from.redF(), to.redF())), float(at(from.greenF(), to.greenF())),
                            float(at(from.blueF(), to.blueF())), float(at(from.alphaF(), to.alphaF())));
}

}  // namespace

// What is on screen lies between from_ and state_, at progress_. Only a change of `done` is eased,
// and only on a visible card when the caller allows it; otherwise the card takes the new look at
// once, unless an easing is already running.
void StepCard::setState(StepState state, bool animate) {
    // The owner passes the state again at each refresh. Returning on an equal one saves the
    // repaint and leaves a running change alone.
    if (state == state_) return;
    const bool turned = state.done != state_.done;
    if (turned && animate && isVisible()) {
        // Eases from the look on screen now, even when a change is still under way.
        if (!change_) {
            // Made at the first eased change and then reused; the card owns it.
            change_ = new QVariantAnimation(this);
            change_->setDuration(kDoneChangeMs);
            change_->setEasingCurve(QEasingCurve::OutCubic);
            change_->setStartValue(0.0);
            change_->setEndValue(1.0);
            connect(change_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
                progress_ = v.toDouble();
                applyOpacity();
                update();
            });
        }
        change_->stop();
        // state_ still holds the previous target here. The change restarts from whichever end is
        // nearer: at progress_ 0.3 the card looks more like from_, which stays; at 0.7 it looks
        // more like state_, which becomes the new start.
        from_ = progress_ < 0.5 ? from_ : state_;
        progress_ = 0;
        change_->start();
    } else if (turned || !change_ || change_->state() != QAbstractAnimation::Running) {
        // Reached by a change of `done` that is not eased, or by any change while nothing is
        // running. If only `active` changes during an easing, both branches are skipped and the
        // animation runs on towards the new state_.
        if (change_) change_->stop();
        from_ = state;
        progress_ = 1;
    }
    // Set only now, because the eased branch above needs the old value for from_. The opacity is
    // worked out again afterwards, since one of its two ends has just moved.
    state_ = state;
    applyOpacity();
    if (action_) action_->setVisible(!state.done);
    setAccessibleDescription(state.done ? L(QStringLiteral("Готово")) : QString());
    update();
}

void StepCard::applyOpacity() {
    // Follows the same progress_ as the colours: from dimmed (0.6) to full (1.0), half way gives
    // 0.8.
    const double opacity = cardOpacity(from_) + (cardOpacity(state_) - cardOpacity(from_)) * progress_;
    dim_->setOpacity(opacity);
    // At full opacity the effect is switched off, so the card paints directly and not through an
    // offscreen picture.
    dim_->setEnabled(opacity < 1);
}

void StepCard::setAction(QWidget* action) {
    // Without this, passing the current action again would schedule it for deletion and then put
    // it back in the row.
    if (action == action_) return;
    // The card owns its action and drops the old one. Deletion is deferred, so a button may be
    // replaced from within its own click.
    if (action_) action_->deleteLater();
    action_ = action;
    if (action_) {
        row_->addWidget(action_, 0, Qt::AlignTop);
        // setState touches the action only when the state changes, so a new one has to take its
        // visibility from the current state here.
        action_->setVisible(!state_.done);
    }
}

void StepCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePalette& palette = ui::themeOf(this);
    const QColor accent = ui::color(palette.accent);
    // Half a point in on each side keeps the one-point outline inside the widget, where it is not
    // clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const auto fill = [&](const StepState& s) {
        return s.active ? ui::withAlpha(accent, 0.07) : ui::color(UI::surface());
    };
    const auto edge = [&](const StepState& s) {
        return s.active ? ui::withAlpha(accent, 0.4) : ui::color(UI::stroke());
    };
    p.setBrush(mixed(fill(from_), fill(state_), progress_));
    p.setPen(QPen(mixed(edge(from_), edge(state_), progress_), 1));
    p.drawRoundedRect(r, 14, 14);
    // The badge: the new one fades in over the old.
    if (progress_ < 1) paintBadge(p, from_, 1);
    paintBadge(p, state_, progress_);
}

void StepCard::paintBadge(QPainter& p, const StepState& state, double opacity) const {
    const ThemePalette& palette = ui::themeOf(this);
    // Lies in the 28 points the constructor leaves free at the start of the head row.
    const QRectF badge(16, 16, 28, 28);
    // The opacity is not put back afterwards. That works because the badges are the last thing
    // paintEvent draws; anything painted later would be faded too.
    p.setOpacity(opacity);
    p.setPen(Qt::NoPen);
    if (state.done) {
        p.setBrush(ui::accentGradient(palette, badge));
        p.drawEllipse(badge);
        drawTick(p, badge.adjusted(4, 4, -4, -4), ui::color(palette.onAccent), 2.2);
        return;
    }
    p.setBrush(ui::color(UI::surfaceHover()));
    p.drawEllipse(badge);
    p.setPen(state.active ? ui::color(palette.accent) : ui::color(UI::textFaint()));
    p.setFont(ui::systemFont(13, QFont::Bold));
    p.drawText(badge, Qt::AlignCenter, QString::number(number_));
}

// ---- Model row ----

ModelRow::ModelRow(const QString& icon, const QString& title, const QString& tag, const QString& detail,
                   std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
    auto* row = rowIn(this, 10);
    row->setContentsMargins(12, 9, 12, 9);
    // An empty widget that only keeps the place in the layout: paintEvent draws the check box from
    // its geometry.
    box_ = new QWidget;
    box_->setFixedSize(18, 18);
    row->addWidget(box_, 0, Qt::AlignVCenter);
    row->addWidget(new SymbolView(icon, 15, std::nullopt), 0, Qt::AlignVCenter);
    auto* texts = new QWidget;
    auto* lines = columnIn(texts, 1);
    auto* head = new QWidget;
    auto* headRow = rowIn(head, 6);
    // The title wraps only where a translation leaves no room for it beside the tag and the state.
    titleLabel_ = new LineFirstText(title, 13, UI::text(), QFont::DemiBold);
    headRow->addWidget(titleLabel_);
    tagLabel_ = textLabel(tag, 10.5, UI::textDim(), QFont::Medium);
    // These margins are the padding inside the capsule, which paintEvent draws behind the label
    // from its geometry.
    tagLabel_->setContentsMargins(6, 1, 6, 1);
    tagLabel_->setAutoFillBackground(false);
    headRow->addWidget(tagLabel_, 0, Qt::AlignTop);  // beside the title's first line
    headRow->addStretch(1);
    lines->addWidget(head);
    // Kept apart from the label, because a failure message takes the label over and this text has
    // to come back afterwards.
    detail_ = detail;
    detailLabel_ = textLabel(detail, 11.5, UI::textDim());
    detailLabel_->setWordWrap(true);
    lines->addWidget(detailLabel_);
    row->addWidget(texts, 1);
    row->addSpacing(8);

    bar_ = new ProgressMeter(ProgressMeter::Shape::bar, 90);
    spinner_ = new Spinner(12);
    stateText_ = textLabel(QString(), 11, UI::textDim());
    stateText_->setWordWrap(true);
    button_ = new ui::GhostButton(QString(), UI::text());
    // One button serves both "Скачать" and "Повторить", so the same action starts a download and
    // repeats a failed one. An empty action makes the click do nothing.
    connect(button_, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
    doneMark_ = new QWidget;
    auto* done = rowIn(doneMark_, 4);
    done->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 12, std::nullopt));
    auto* doneText = textLabel(L(QStringLiteral("Готово")), 12, UI::text(), QFont::DemiBold);
    // setState finds the label by this name to give it the accent colour.
    doneText->setObjectName(QStringLiteral("done"));
    done->addWidget(doneText);
    for (QWidget* w : {static_cast<QWidget*>(bar_), static_cast<QWidget*>(spinner_), static_cast<QWidget*>(stateText_),
                       static_cast<QWidget*>(button_), doneMark_})
        row->addWidget(w, 0, Qt::AlignVCenter);
    setState({});
}

// Each kind has its own set of widgets on the right: progress takes the bar and the text, busy the
// spinner and the text, waiting the text alone, failed and offer the button, done the mark. Idle
// hides them all.
void ModelRow::setState(const RowState& state) {
    if (state == state_) return;
    state_ = state;
    using Kind = RowState::Kind;
    bar_->setVisible(state.kind == Kind::progress);
    spinner_->setVisible(state.kind == Kind::busy);
    stateText_->setVisible(state.kind == Kind::progress || state.kind == Kind::busy || state.kind == Kind::waiting);
    button_->setVisible(state.kind == Kind::failed || state.kind == Kind::offer);
    doneMark_->setVisible(state.kind == Kind::done);
    if (state.kind == Kind::progress) {
        bar_->setValue(state.fraction);
        stateText_->setText(Home::percent(state.fraction) + QLatin1Char('%'));
    } else if (state.kind == Kind::busy || state.kind == Kind::waiting) {
        stateText_->setText(state.text);
    }
    if (state.kind == Kind::failed) button_->setText(L(QStringLiteral("Повторить")));
    // Called for each kind, not just for a failure: on leaving `failed` it is what brings the
    // usual detail back. It reads state_, so it has to come after the assignment above.
    showDetail();
    if (state.kind == Kind::offer) button_->setText(L(QStringLiteral("Скачать")));
    // The two button texts differ in width, so the layout is told to ask for the size again.
    button_->updateGeometry();
    // The "Готово" label takes the accent; texts do not carry colours of their own.
    if (auto* doneText = doneMark_->findChild<QLabel*>(QStringLiteral("done")))
        setTextColor(doneText, ui::themeOf(this).accent);
}

void ModelRow::setChecked(bool checked) {
    checked_ = checked;
    // The check box is painted, not a widget, so a new value shows only after a repaint.
    update();
}

void ModelRow::setTag(const QString& tag) {
    if (tagLabel_->text() == tag) return;
    tagLabel_->setText(tag);
    update();  // the capsule behind it
}

void ModelRow::setDetail(const QString& detail) {
    // Stored even while a failure message is showing, so the row returns to the current detail and
    // not to an old one.
    detail_ = detail;
    showDetail();
}

// A failure says why beside its button, in place of what the model is for.
void ModelRow::showDetail() {
    // A failure without a message keeps the usual detail, so the line does not go blank.
    detailLabel_->setText(state_.kind == RowState::Kind::failed && !state_.text.isEmpty() ? state_.text : detail_);
}

void ModelRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePalette& palette = ui::themeOf(this);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::color(UI::field()));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    // The tag's capsule.
    const QRectF tag = QRectF(tagLabel_->geometry().translated(tagLabel_->parentWidget()->mapTo(this, QPoint(0, 0))));
    // A label's geometry is relative to its parent, and the tag sits two widgets deep, so the
    // rectangle was mapped to the row first. The capsule is painted on the row, under the label,
    // which paints later as a child.
    p.setBrush(ui::color(UI::surfaceHover()));
    p.drawRoundedRect(tag, tag.height() / 2, tag.height() / 2);
    // The check box: filled with a tick, or an empty square.
    const QRectF box = QRectF(box_->geometry()).adjusted(1.5, 1.5, -1.5, -1.5);
    // The inset of 1.5 leaves 15 of the 18 points, so the outline of the empty square is not cut
    // at the edge of its place.
    if (checked_) {
        p.setBrush(ui::color(palette.accent));
        p.drawRoundedRect(box, 3.5, 3.5);
        drawTick(p, box, ui::color(palette.onAccent), 1.8);
    } else {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ui::color(UI::textFaint()), 1.4));
        p.drawRoundedRect(box, 3.5, 3.5);
    }
}

// ---- Permission hint ----

PermissionHint::PermissionHint(QWidget* parent) : QWidget(parent) {
    auto* column = columnIn(this, 8);
    column->setContentsMargins(0, 10, 0, 0);
    // The labels come in as references to pointers: the lambda creates them and fills in the
    // members, so both lines get the same layout. The button is optional, and only the reading
    // line has one.
    auto line = [&](QLabel*& mark, QLabel*& text, QPushButton* button) {
        auto* w = new QWidget;
        auto* row = rowIn(w, 8);
        mark = textLabel(QString(), 12, UI::textDim(), QFont::Bold);
        // A fixed width makes both texts start at the same place, whichever mark stands before
        // them.
        mark->setFixedWidth(14);
        text = textLabel(QString(), 11, UI::textDim());
        text->setWordWrap(true);
        row->addWidget(mark, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        if (button) row->addWidget(button, 0, Qt::AlignVCenter);
        column->addWidget(w);
    };
    // Has to be made before the reading line is laid out, since that line takes the pointer as it
    // is.
    switch_ = new ui::AccentButton(L(QStringLiteral("Включить")));
    line(keysMark_, keys_, nullptr);
    line(readingMark_, reading_, switch_);
}

void PermissionHint::setLines(const Wizard::HintLine& keys, const Wizard::HintLine& reading) {
    const auto mark = [](QLabel* label, bool ok) {
        label->setText(ok ? QStringLiteral("✓") : QStringLiteral("•"));
        setTextColor(label, ok ? UI::success() : UI::textDim());
    };
    mark(keysMark_, keys.ok);
    keys_->setText(keys.text);
    mark(readingMark_, reading.ok);
    reading_->setText(reading.text);
    // Only the reading line's `button` counts; the keys line has no button to show.
    switch_->setVisible(reading.button);
}

// ---- The wizard ----

namespace {

// Puts the second group beside the first while the two fit the bar's width at their natural
// sizes (a picker's is its current choice whole), else below it; again whenever the bar is
// resized or a choice changes.
class BarRows : public QObject {
public:
    // A child of the bar, so it lives exactly as long as the bar it watches. It moves only the
    // second group; the first stays where the caller put it.
    BarRows(QWidget* bar, QGridLayout* grid, QWidget* first, QWidget* second)
        : QObject(bar), bar_(bar), grid_(grid), first_(first), second_(second) {
        // The window's width decides the rows, not the row that is there: a choice too wide
        // for one row moves the speech language down rather than widening the window.
        bar->setMinimumWidth(1);
        bar->installEventFilter(this);
        // The second group is in no cell until this call. The bar has not been laid out yet, and
        // the resize that follows settles the placement for its real width.
        arrange();
    }

    void arrange() {
        const QMargins m = grid_->contentsMargins();
        const int room = bar_->width() - m.left() - m.right();
        // With margins of 12 and 12 a bar 600 wide leaves 576. Groups of 250 and 300 need 558 with
        // the spacing of 8 and share the row; if the second grows to 330 the sum is 588, and it
        // moves below.
        const int needed = first_->sizeHint().width() + grid_->horizontalSpacing() + second_->sizeHint().width();
        const bool beside = needed <= room;
        // The grid is touched only when the answer changes, so resizing the window does not
        // rebuild the row each time. placed_ is empty at first, which makes sure the group is
        // placed once.
        if (placed_ && *placed_ == beside) return;
        placed_ = beside;
        // This takes the group out of the layout only: it stays a child of the bar and keeps its
        // state.
        grid_->removeWidget(second_);
        if (beside)
            grid_->addWidget(second_, 0, 1, Qt::AlignRight);
        else
            grid_->addWidget(second_, 1, 0, 1, 2, Qt::AlignLeft);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == bar_ && event->type() == QEvent::Resize) arrange();
        // The event is only observed; returning true would keep the resize from the bar itself.
        return false;
    }

private:
    QWidget* bar_;
    QGridLayout* grid_;
    QWidget* first_;
    QWidget* second_;
    std::optional<bool> placed_;
};

}  // namespace

// Builds the window from top to bottom, then connects the sources, and refreshes last. That order
// is needed: refresh uses the rows, cards, hint and footer without checking that they exist.
// startCount_ is taken at the start, so only entries added from then on finish step 4.
OnboardingView::OnboardingView(HomeServices& services, Preferences& prefs, ui::WindowRouter& router, QWidget* parent)
    : QWidget(parent),
      services_(services),
      prefs_(prefs),
      router_(router),
      startCount_(services.library.entriesAdded()) {
    auto* page = columnIn(this, 0);
    page->setContentsMargins(28, 28, 28, 28);

    // Header.
    auto* header = new QWidget;
    auto* headerRow = rowIn(header, 14);
    headerRow->addWidget(new LogoMark(44));
    auto* titles = new QWidget;
    auto* titleColumn = columnIn(titles, 2);
    // Both wrap: a long translation never widens the window.
    for (QLabel* label :
         {textLabel(L(QStringLiteral("Добро пожаловать в Voxtell")), 22, UI::text(), QFont::Bold),
          textLabel(L(QStringLiteral("Четыре шага, и можно диктовать в любом приложении.")), 13, UI::textDim())}) {
        label->setWordWrap(true);
        titleColumn->addWidget(label);
    }
    headerRow->addWidget(titles, 1);
    page->addWidget(header);
    page->addSpacing(16);

    // Language bar: the interface language, then the speech language, on one row when both
    // choices fit, else the speech language on a second row.
    auto* bar = new Surface(12);
    auto* barGrid = new QGridLayout(bar);
    barGrid->setContentsMargins(12, 10, 12, 10);
    barGrid->setHorizontalSpacing(8);
    barGrid->setVerticalSpacing(8);
    auto* uiGroup = new QWidget;
    auto* uiRow = rowIn(uiGroup, 8);
    uiRow->addWidget(new SymbolView(QStringLiteral("globe"), 15, std::nullopt));
    // Not passed through L: the caption reads the same in whatever interface language is in force.
    auto* caption = textLabel(QStringLiteral("Language"), 13, UI::text(), QFont::DemiBold);
    // The fixed width keeps spare room from stretching the caption away from its picker.
    caption->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    uiRow->addWidget(caption);
    auto* uiPicker = new ui::AppLanguagePicker(prefs_, services_.localizer, QStringLiteral("uiLanguage"), 150);
    styleComboBox(uiPicker);
    fitComboBoxToChoice(uiPicker, 150);
    uiRow->addWidget(uiPicker);
    auto* speechGroup = new QWidget;
    auto* speechRow = rowIn(speechGroup, 8);
    auto* speechCaption = textLabel(L(QStringLiteral("Язык речи")), 13, UI::textDim());
    speechCaption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    speechRow->addWidget(speechCaption);
    for (RecognitionLanguage lang : Enum<RecognitionLanguage>::allCases())
        languages_.push_back({lang == RecognitionLanguage::automatic ? QStringLiteral("Автоопределение")
                                                                     : RecognitionLanguages::title(lang),
                              Enum<RecognitionLanguage>::raw(lang)});
    speechPicker_ = new QuietComboBox;
    styleComboBox(speechPicker_);
    bindPicker(speechPicker_, services_.bindings, QStringLiteral("language"), speechFallback(services_.localizer),
               languages_);
    fitComboBoxToChoice(speechPicker_, 140);
    // A choice (not the first showing) may call for the Russian model.
    connect(speechPicker_, &QComboBox::activated, this, [this] { services_.desk.updateRussianModel(); });
    speechRow->addWidget(speechPicker_);
    barGrid->addWidget(uiGroup, 0, 0, Qt::AlignLeft);
    // Only the first group is in the grid by now; this object places the speech group. It needs no
    // member, as the bar owns it.
    auto* rows = new BarRows(bar, barGrid, uiGroup, speechGroup);
    for (QComboBox* picker : {static_cast<QComboBox*>(uiPicker), speechPicker_})
        connect(picker, &QComboBox::currentIndexChanged, rows, &BarRows::arrange);
    page->addWidget(bar);
    page->addSpacing(14);

    // Step 1: the models.
    auto* models = new QWidget;
    auto* modelColumn = columnIn(models, 10);
    modelColumn->setContentsMargins(0, 12, 0, 0);
    // The speech row's detail and the AI row's tag follow the models (`refresh`).
    speechRow_ = new ModelRow(QStringLiteral("waveform"), L(QStringLiteral("Распознавание речи")),
                              L(QStringLiteral("обязательно")), QString(), [this] { services_.desk.loadModel(); });
    russianRow_ = new ModelRow(QStringLiteral("character.book.closed"), L(QStringLiteral("Русская модель GigaAM")),
                               L(QStringLiteral("для русского")),
                               L(QStringLiteral("%@ · точнее и быстрее на русской речи"),
                                 settings::approximateSize(GigaAM::defaultDownloadBytes())),
                               [this] { services_.desk.prepareRussianModel(); });
    aiRow_ = new ModelRow(
        QStringLiteral("sparkles"), L(QStringLiteral("ИИ-модуль")), QString(),
        L(QStringLiteral("%@ · выжимки встреч, естественный перевод, правка голосом"), L(services_.ai.sizeText())),
        [this] { services_.ai.download(); });
    auto* diskLine = new QWidget;
    auto* diskRow = rowIn(diskLine, 8);
    disk_ = textLabel(QString(), 11, UI::textFaint());
    disk_->setWordWrap(true);
    diskButton_ = new ui::AccentButton(L(QStringLiteral("Скачать")));
    // The same call as the speech row's "Повторить". refresh shows this button only while the
    // speech model is not downloaded, a state in which the row itself has no button.
    connect(diskButton_, &QPushButton::clicked, this, [this] { services_.desk.loadModel(); });
    diskRow->addWidget(disk_, 1);
    diskRow->addWidget(diskButton_);
    for (QWidget* w : {static_cast<QWidget*>(speechRow_), static_cast<QWidget*>(russianRow_),
                       static_cast<QWidget*>(aiRow_), diskLine})
        modelColumn->addWidget(w);

    hint_ = new PermissionHint;
    connect(hint_->switchButton(), &QPushButton::clicked, this, &OnboardingView::switchAccessibilityOn);

    auto* stepsBox = new QWidget;
    auto* stepsColumn = columnIn(stepsBox, 10);
    // The order is fixed: refresh and the setAction calls below reach the cards by index, one less
    // than the number on the badge. The model rows and the hint go in as the extra widgets of
    // steps 1 and 3.
    steps_ << new StepCard(1, L(QStringLiteral("Загрузка моделей")), models)
           << new StepCard(2, L(QStringLiteral("Микрофон")))
           << new StepCard(3, L(QStringLiteral("Вставка текста")), hint_)
           << new StepCard(4, L(QStringLiteral("Попробуйте")));
    for (StepCard* card : steps_) stepsColumn->addWidget(card);
    stepsColumn->addStretch(1);
    // In a Wayland session the step asks for the desktop's consent.
    auto* ask = new ui::AccentButton(L(QStringLiteral("Разрешить")));
    ask_ = ask;
    connect(ask, &QPushButton::clicked, this, [this] {
        // The service may be left empty, and the click then does nothing.
        if (services_.askKeyConsent) services_.askKeyConsent();
    });
    steps_[2]->setAction(ask_);
    auto* retry = new ui::AccentButton(L(QStringLiteral("Проверить снова")));
    connect(retry, &QPushButton::clicked, this, [this] { services_.checks.refresh(); });
    retry_ = retry;
    steps_[1]->setAction(retry_);
    // Without a hotkey step 4 has no cap and keycap_ is not assigned here. With one, the card owns
    // the cap and hides it once the step is done, like any other action.
    if (const auto hotkey = services_.desk.dictationHotkey()) {
        keycap_ = new KeyCap(*hotkey);
        steps_[3]->setAction(keycap_);
    }
    // The steps scroll when they are taller than the window; the bar shows there is more.
    auto* scroll = quietScrollArea(stepsBox);
    stepsArea_ = scroll;
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->verticalScrollBar()->setStyleSheet(
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 110); border-radius: 4px;"
                       " min-height: 32px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
    // Room on the right keeps the cards clear of the scroll bar, which is 8 wide.
    stepsColumn->setContentsMargins(0, 0, 12, 0);
    page->addWidget(scroll, 1);
    page->addSpacing(18);

    // Footer.
    auto* footer = new QWidget;
    // Kept as a member because refresh adds the end button to this row, and replaces it there.
    footer_ = rowIn(footer, 8);
    auto* footnote =
        textLabel(L(QStringLiteral("Сочетание клавиш можно поменять в разделе «Клавиши».")), 12, UI::textFaint());
    footnote->setWordWrap(true);
    footer_->addWidget(footnote, 1);
    page->addWidget(footer);

    // Each source leads to the same full refresh, so no source has to know which steps it affects.
    // The view is the receiver, so the connections end with it.
    connect(&services_.status, &StatusFeed::changed, this, &OnboardingView::refresh);
    connect(&services_.desk, &DictationDesk::changed, this, &OnboardingView::refresh);
    connect(&services_.checks, &SetupChecks::changed, this, &OnboardingView::refresh);
    connect(&services_.library, &Library::historyChanged, this, &OnboardingView::refresh);
    connect(&services_.ai, &AIModule::changed, this, &OnboardingView::refresh);
    connect(&prefs_, &Preferences::changed, this, [this](const QString& key) {
        // Of the preferences only these two decide what the window shows, as they govern the
        // Russian row. Others, such as the "onboarded" that finish sets, cause no refresh.
        if (key == QLatin1String("language") || key == QLatin1String("gigaamEnabled")) refresh();
    });
    refresh();
}

// The system is checked while the window shows: it only hides when closed.
void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event can come again without a hide event of ours in between, so a watch already held
    // is kept.
    if (!watch_) watch_ = services_.checks.watch();
}

void OnboardingView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Letting go of the handle on hiding matters because the view may live on after its window is
    // closed.
    watch_.reset();
}

OnboardingView::~OnboardingView() = default;

// One snapshot for a whole refresh, so all four steps are decided from the same values. Only
// startCount is fixed; the rest is read from the services now.
WizardInputs OnboardingView::inputs() const {
    return {.speech = services_.status.inputs().speech,
            .microphone = services_.checks.microphone(),
            .keysPostable = services_.checks.keysPostable(),
            .historyCount = services_.library.entriesAdded(),
            .startCount = startCount_,
            .keyRoute = services_.checks.keyRoute()};
}

// Can run as often as needed: the cards and rows skip an unchanged state, and the end button is
// rebuilt only when its kind changes. On the cards with an action, setState has to come before the
// action's own setVisible.
void OnboardingView::refresh() {
    const WizardInputs in = inputs();
    const StatusInputs& status = services_.status.inputs();

    // Step 1.
    const QLocale locale = AppLanguages::locale(services_.localizer.languageInForce());
    steps_[0]->setState(Wizard::models(in));
    speechRow_->setState(ModelsStep::speech(status.speech));
    speechRow_->setDetail(
        ModelsStep::speechDetail(services_.desk.speechModelID(), services_.desk.speechModelBytes(), locale));
    steps_[0]->setSubtitle(ModelsStep::subtitle(status.speech));
    const QString language = prefs_.stringValue(QStringLiteral("language"), speechFallback(services_.localizer));
    russianRow_->setVisible(ModelsStep::russianShown(language, services_.desk.russianModelEnabled()));
    // Updated even while the row is hidden, so it is right the moment a change of language brings
    // it up.
    russianRow_->setState(ModelsStep::russian(status.russian));
    const bool follows = services_.ai.followsSpeechModel();
    aiRow_->setState(ModelsStep::ai(status.ai, status.speech, follows));
    aiRow_->setChecked(ModelsStep::aiChecked(status.ai, status.speech, follows));
    aiRow_->setTag(ModelsStep::aiTag(status.ai, status.speech, follows));
    const bool downloading =
        status.speech.isDownloading() || status.russian.isDownloading() || status.ai.isDownloading();
    const std::optional<qint64> free = services_.checks.freeSpace();
    // An amount not known yet leaves the line empty, which is different from a known amount of 0
    // bytes.
    disk_->setText(free ? ModelsStep::diskText(*free, locale, downloading) : QString());
    diskButton_->setVisible(status.speech.isNotDownloaded());

    // Step 2: the source the recorder would open. Its first answer is the step's first state,
    // not a change.
    steps_[1]->setState(Wizard::microphone(in), microphoneKnown_);
    // Updated only after setState has used the old value. Going from unknown to found passes false
    // and the card jumps to its state; a later loss of the microphone passes true and is eased.
    microphoneKnown_ = in.microphone.state != MicrophoneCheck::State::unknown;
    steps_[1]->setSubtitle(Wizard::microphoneSubtitle(in.microphone));
    // Has to follow setState, which shows the action of any card that is not done. While the first
    // check is running the step is not done either, yet there is nothing to repeat, so the button
    // is hidden again here.
    retry_->setVisible(Wizard::microphoneRetry(in.microphone));

    // Step 3: key posting (the desktop's consent in a Wayland session), and the switch for
    // reading fields.
    steps_[2]->setState(Wizard::keys(in));
    steps_[2]->setTitle(Wizard::keysTitle(in.keyRoute));
    steps_[2]->setSubtitle(Wizard::keysSubtitle(in.keyRoute));
    // Narrows what setState allowed, as for the microphone: on X11 with keys that cannot be posted
    // the step is unfinished, but there is no consent to ask for.
    ask_->setVisible(Wizard::keysAskButton(in.keyRoute));
    const std::optional<bool> reading = services_.checks.readingFields();
    hint_->setLines(Wizard::keysLine(in.keysPostable, in.keyRoute), Wizard::readingLine(reading, outcome_));
    hint_->setVisible(Wizard::hintShown(in.keysPostable, reading, outcome_, in.keyRoute));

    // Step 4.
    const StepState tryIt = Wizard::tryIt(in);
    steps_[3]->setState(tryIt);
    steps_[3]->setSubtitle(Wizard::tryItSubtitle(tryIt.done));

    // The end button.
    const bool accent = Wizard::allDone(in);
    // The two looks are different button classes, so the button is replaced, not relabelled. On
    // the first refresh end_ is null and one is made whatever `accent` says.
    if (!end_ || accent != endAccent_) {
        // Deferred, so a refresh that comes from within the old button's click does not destroy it
        // under its own handler.
        if (end_) end_->deleteLater();
        endAccent_ = accent;
        end_ = accent ? static_cast<QPushButton*>(new ui::AccentButton(L(QStringLiteral("Готово"))))
                      : new ui::GhostButton(L(QStringLiteral("Пропустить")), UI::text());
        connect(end_, &QPushButton::clicked, this, &OnboardingView::finish);
        footer_->addWidget(end_);
    }
}

void OnboardingView::switchAccessibilityOn() {
    // A second press while the first request is running is ignored, so two requests do not
    // overlap.
    if (!services_.turnOnAccessibility || outcome_ == Wizard::SwitchOutcome::asking) return;
    outcome_ = Wizard::SwitchOutcome::asking;
    // Shows the waiting state at once: with the outcome no longer `none`, readingLine drops the
    // button.
    refresh();
    // With the view as context the continuation runs in its thread and is dropped if the view is
    // gone by then, so `this` stays valid inside.
    services_.turnOnAccessibility().then(this, [this](bool on) {
        if (on) {
            outcome_ = Wizard::SwitchOutcome::switchedOn;
            // The outcome says only that the switch was turned; asking the checks again brings in
            // the measured state, which reaches the window through their change signal.
            services_.checks.refresh();
        } else {
            // The desktop's own switch, else words on where it is.
            const bool opened = services_.openAccessibilitySettings && services_.openAccessibilitySettings();
            // A missing service and one that reports failure end the same way, with written
            // instructions.
            outcome_ = opened ? Wizard::SwitchOutcome::settingsOpened : Wizard::SwitchOutcome::howTo;
        }
        refresh();
    });
}

void OnboardingView::finish() {
    // Both labels of the end button lead here, so skipping marks the window as seen just as
    // finishing does. The mark is set before the window closes and the home section opens.
    prefs_.set(QStringLiteral("onboarded"), true);
    // The router may have no such window, hence the check. Closing only hides it, so this object
    // is still there for the next line.
    if (QWidget* window = router_.onboarding()) window->close();
    router_.open(SidebarSection::home);
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintWindowBackground(p, rect(), ui::themeOf(this));
}

}  // namespace voxtell::pages
