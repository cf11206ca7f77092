/*
 * Draws the progress widgets of the pages and decides when they repaint. A turning arc stands for
 * work without a known share and a meter for work with one; two composed rows place them beside a
 * text. Values flow downwards: a caller or the AI module gives a state, a look computed from it
 * picks text and visibility, and the meter turns the value into whole device pixels before it asks
 * for a repaint. The download row also holds back frequent progress reports with a timer, while a
 * change of state goes straight through.
 */
#include "ProgressViews.h"

#include "AIModule.h"
#include "PageParts.h"
#include "TranscribeTexts.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QHBoxLayout>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace voxtell::pages {

// Twelve steps of 30° at 80 ms each make one turn in 960 ms. The timer is only set up here;
// showing and hiding the widget start and stop it.
Spinner::Spinner(int side, QWidget* parent) : QWidget(parent), side_(side) {
    setFixedSize(side, side);
    turn_.setInterval(80);
    connect(&turn_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen grows with the side but stays visible on small ones: side 14 gives 1.75, side 8
    // gives 1.5 instead of 1. The rectangle is inset by a full pen so the stroke is not clipped at
    // the edge.
    const double pen = std::max(1.5, side_ / 8.0);
    const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    p.setPen(QPen(ui::color(UI::stroke()), pen));
    p.drawEllipse(r);
    p.setPen(QPen(ui::color(UI::textDim()), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counterclockwise, so the minus sign turns
    // the 100° arc clockwise as the angle grows.
    p.drawArc(r, -angle_ * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent*) { turn_.start(); }

// A hidden spinner costs no timer wake-ups; the angle is kept, so it resumes where it stopped.
void Spinner::hideEvent(QHideEvent*) { turn_.stop(); }

ProgressMeter::ProgressMeter(Shape shape, int length, QWidget* parent)
    : QWidget(parent), shape_(shape), length_(length) {
    if (shape == Shape::ring) {
        setFixedSize(length, length);
    } else {
        setFixedSize(length, 6);
    }
}

// Keeps the stored value within 0 to 1, with NaN and infinities read as 0. On a bar 140 wide at
// ratio 1, going from 0.500 to 0.503 stays at 70 pixels: the value is stored, but nothing
// repaints.
void ProgressMeter::setValue(double value) {
    value = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    if (value == value_) return;
    const bool moves = paintedLength(value) != paintedLength(value_);
    value_ = value;
    if (moves) update();
}

QRectF ProgressMeter::ringRect() const {
    const double pen = 2;
    return QRectF(rect()).adjusted(pen, pen, -pen, -pen);
}

int ProgressMeter::paintedLength(double value) const {
    // Written as a negation so that NaN also gives 0.
    if (!(value > 0)) return 0;
    const double ratio = devicePixelRatioF();
    if (shape_ == Shape::bar) {
        // A started bar shows at least its rounded end.
        return std::max(qRound(6 * ratio), qRound(width() * std::min(value, 1.0) * ratio));
    }
    // The ring measures along its circumference: with side 20 the circle is 16 wide, so one half
    // at ratio 1 is 25 pixels of about 50.
    return qRound(std::numbers::pi * ringRect().width() * std::min(value, 1.0) * ratio);
}

QSize ProgressMeter::sizeHint() const { return shape_ == Shape::ring ? QSize(length_, length_) : QSize(length_, 6); }

void ProgressMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ui::color(ui::themeOf(this).accent);
    if (shape_ == Shape::bar) {
        const QRectF track = rect();
        p.setPen(Qt::NoPen);
        p.setBrush(ui::color(UI::field()));
        p.drawRoundedRect(track, 3, 3);
        // Painted from the whole device pixels setValue judges by, so a value that moves
        // less than one repaints nothing and paints nothing different.
        if (const int length = paintedLength(value_); length > 0) {
            p.setBrush(accent);
            p.drawRoundedRect(QRectF(track.left(), track.top(), length / devicePixelRatioF(), track.height()), 3, 3);
        }
        return;
    }
    const double pen = 2;
    const QRectF r = ringRect();
    p.setPen(QPen(ui::color(UI::stroke()), pen));
    p.drawEllipse(r);
    const double circumference = std::numbers::pi * r.width() * devicePixelRatioF();
    // A ring of side 4 or less leaves no circle after the inset, and the division below needs a
    // positive length.
    if (circumference <= 0) return;
    p.setPen(QPen(accent, pen, Qt::SolidLine, Qt::FlatCap));
    // Starts at twelve o'clock (90°) and runs clockwise through the negative span. The length goes
    // back to an angle from whole pixels, so the arc matches what setValue compared.
    p.drawArc(r, 90 * 16, -qRound(paintedLength(value_) / circumference * 360 * 16));
}

TranscribeProgressLabel::TranscribeProgressLabel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    bar_ = new ProgressMeter(ProgressMeter::Shape::bar, 140);
    spinner_ = new Spinner(14);
    text_ = pages::textLabel(QString(), 12, UI::textDim());
    layout->addWidget(bar_, 0, Qt::AlignVCenter);
    layout->addWidget(spinner_, 0, Qt::AlignVCenter);
    layout->addWidget(text_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    // Needs all three children, so it comes last; it also settles which of the bar and the spinner
    // is visible before the first show.
    setProgress(std::nullopt, QString());
}

// Exactly one of the bar and the spinner is visible after each call. The font is built anew each
// time, so the fixed-width digits do not linger on a text without a percentage.
void TranscribeProgressLabel::setProgress(std::optional<double> progress, const QString& fallback) {
    const ProgressLook look = progressLook(progress, fallback);
    bar_->setVisible(look.bar);
    spinner_->setVisible(!look.bar);
    bar_->setValue(look.value);
    // The percentage keeps its width while the digits change.
    QFont font = ui::systemFont(12);
    if (look.bar) font.setFeature(QFont::Tag("tnum"), 1);
    text_->setFont(font);
    text_->setText(look.text);
}

AIDownloadHint::AIDownloadHint(AIModule& module, QWidget* parent) : QWidget(parent), module_(module) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(symbolLabel(QStringLiteral("sparkles"), 14, ui::themeOf(this).accent, 18), 0, Qt::AlignVCenter);
    text_ = pages::textLabel(QString(), 12, UI::textDim());
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    bar_ = new ProgressMeter(ProgressMeter::Shape::bar, 120);
    button_ = new ui::GhostButton(QString(), UI::text());
    layout->addWidget(text_, 1, Qt::AlignVCenter);
    layout->addWidget(bar_, 0, Qt::AlignVCenter);
    layout->addSpacing(8);
    layout->addWidget(button_, 0, Qt::AlignVCenter);
    connect(button_, &QPushButton::clicked, this, [this] {
        // Decides by the state last shown, the same one that gave the button its label, so a click
        // does what the button said.
        if (shown_ == AIAssistant::Status::Kind::downloading) {
            module_.cancelDownload();
        } else {
            module_.download();
        }
    });
    pending_.setSingleShot(true);
    // Reads the status again when the interval ends, so reports that came in the meantime are
    // covered by the newest one.
    connect(&pending_, &QTimer::timeout, this, [this] { showStatus(module_.status()); });
    connect(&module_, &AIModule::changed, this, &AIDownloadHint::refresh);
    showStatus(module_.status());
}

// Holds back only progress that follows progress. If the last one was shown 30 ms ago, the timer
// is set for the remaining 70 ms and further reports return early until it fires.
void AIDownloadHint::refresh() {
    const AIAssistant::Status status = module_.status();
    constexpr auto downloading = AIAssistant::Status::Kind::downloading;
    if (status.kind == downloading && shown_ == downloading) {
        if (pending_.isActive()) return;
        const qint64 since = sinceShown_.elapsed();
        if (since < kProgressIntervalMs) return pending_.start(int(kProgressIntervalMs - since));
    }
    showStatus(status);
}

void AIDownloadHint::showStatus(const AIAssistant::Status& status) {
    // What is shown now is current, so a held-back update has nothing left to add, and after a
    // change of state it must not fire late.
    pending_.stop();
    sinceShown_.restart();
    shown_ = status.kind;
    const HintLook look = hintLook(status, module_.sizeText());
    const bool failed = look.kind == HintLook::Kind::failed;
    // Only what changed repaints: the label when its text does, the bar when its filled width
    // moves by a pixel.
    text_->setText(look.text);
    setTextColor(text_, failed ? UI::danger() : UI::textDim());
    // A failure's message wraps onto as many lines as it needs; the retry button stays beside it.
    bar_->setVisible(look.kind == HintLook::Kind::downloading);
    bar_->setValue(look.value);
    button_->setText(look.button);
}

}  // namespace voxtell::pages
