/*
 * Builds the recording panel's settings page and paints its two kinds of choice, the style tiles
 * and the live-text rows. A click or a slider move goes to the `PanelModel`; the model's `changed`
 * signal then runs `refresh`, which reads the state back and updates the widgets. The selection
 * marks therefore follow the model's indices, not the click itself. `refresh` also runs once at
 * the end of the constructor to show the initial state. It leaves the slider's position alone
 * while the user holds it.
 */
#include "PanelPage.h"

#include "PageParts.h"
#include "core/Localizer.h"
#include "core/Pref.h"
#include "ui/Controls.h"
#include "ui/OverlayViews.h"
#include "ui/Paint.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace voxtell::pages {
namespace {

// `QSlider` counts in whole numbers, so the model's 0 to 1 is spread over this many steps: a
// transparency of 0.35 is position 350.
constexpr int kSliderSteps = 1000;

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// Used both to measure the badge and to draw it, so the pill fits the translated text.
QString badgeText() { return L(QStringLiteral("эксперимент")); }

}  // namespace

// ---- Style tile ----

StyleTile::StyleTile(PanelStyle style, const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // The base class draws nothing of this, since `paintEvent` is overridden; the text is stored
    // for `paintEvent` to read back.
    setText(title);
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The miniature sits inside the field, inset by the widest border and clipped to its
    // rounded shape, so the border drawn around it stays in view.
    field_ = new QWidget;
    field_->setFixedHeight(86);
    // Covers the miniature inside as well, so a click on the picture reaches the tile, which is
    // the button.
    field_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* inset = new QVBoxLayout(field_);
    inset->setContentsMargins(2, 2, 2, 2);
    preview_ = new ui::PanelPreview(style, ui::PanelPreview::sampleLevels());
    // The miniature's size is known only once the layout has set it, so its mask is cut in
    // `eventFilter`.
    preview_->installEventFilter(this);
    inset->addWidget(preview_);
    column->addWidget(field_);
    // The title is painted below the field, in the colours of the moment.
    column->addSpacing(8 + QFontMetrics(ui::systemFont(12, QFont::DemiBold)).height());
}

// Only `paintEvent` shows the state, so a repaint has to be requested here.
void StyleTile::setSelected(bool selected) {
    selected_ = selected;
    update();
}

// Cuts the mask anew on each resize, as a mask doesn't scale with its widget. The radius of 10 is
// the field's 12 less the inset of 2, which keeps the two curves parallel. The event is passed on,
// so the miniature still handles its own resize.
bool StyleTile::eventFilter(QObject* watched, QEvent* event) {
    if (watched == preview_ && event->type() == QEvent::Resize)
        preview_->setMask(QRegion(rounded(QRectF(preview_->rect()), 10).toFillPolygon().toPolygon()));
    return QAbstractButton::eventFilter(watched, event);
}

void StyleTile::paintEvent(QPaintEvent*) {
    // The field under the miniature, its border inside the field's rectangle, the title.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // `field_` is a direct child, so its geometry is already in the tile's coordinates. A parent
    // paints before its children, which puts the miniature on top of this fill.
    const QRectF field = QRectF(field_->geometry());
    p.fillPath(rounded(field, 12), QColor(0, 0, 0, int(0.35 * 255)));
    const double border = selected_ ? 2 : 1;
    p.setPen(QPen(selected_ ? ui::color(ui::themeOf(this).accent) : ui::color(UI::stroke()), border));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the path moves in by half the border to keep the whole
    // stroke inside the field. The chosen border of 2 gives an inset of 1 and a radius of 11; the
    // plain one of 1 gives 0.5 and 11.5.
    p.drawPath(rounded(field.adjusted(border / 2, border / 2, -border / 2, -border / 2), 12 - border / 2));
    p.setFont(ui::systemFont(12, selected_ ? QFont::DemiBold : QFont::Normal));
    p.setPen(ui::color(selected_ ? UI::text() : UI::textDim()));
    // The gap of 8 is the one the constructor reserved below the field; change both together.
    p.drawText(QRectF(0, field.bottom() + 8, width(), height() - field.bottom() - 8), Qt::AlignHCenter | Qt::AlignTop,
               text());
}

// ---- Live-text row ----

LiveModeRow::LiveModeRow(LiveMode mode, QWidget* parent)
    : ChoiceRow(LiveModes::title(mode), 0.5, parent), mode_(mode) {}

// Adds up the same measures that `paintEvent` draws with, so a change to a margin, gap or font
// there must be made here too, or the subtitle gets cut off or leaves a gap.
int LiveModeRow::heightForWidth(int width) const {
    const QFontMetrics title(ui::systemFont(13, QFont::DemiBold)), sub(ui::systemFont(12));
    // Left margin, mark, gap and right margin take 56 in all: a row 600 wide leaves 544 for the
    // text. The floor of 40 keeps a very narrow row from giving a zero or negative width.
    const int textWidth = std::max(40, width - 14 - 16 - 12 - 14);
    // The height of 10000 is just ample room, so that the result is the true height of the wrapped
    // lines.
    const QRect subtitle =
        sub.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, LiveModes::subtitle(mode_));
    return 14 + title.height() + 3 + subtitle.height() + 14;
}

void LiveModeRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFontMetrics titleMetrics(ui::systemFont(13, QFont::DemiBold));
    // Centres the mark on the title's line, not on the row: with a title 20 high it starts at 14 +
    // 2 = 16.
    const QRectF mark(14, 14 + (titleMetrics.height() - 16) / 2.0, 16, 16);
    paintChoice(p, mark.topLeft());

    const double left = mark.right() + 12;
    const double width = rect().width() - left - 14;
    const QString title = LiveModes::title(mode_);
    p.setFont(ui::systemFont(13, QFont::DemiBold));
    p.setPen(ui::color(UI::text()));
    p.drawText(QRectF(left, 14, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    if (mode_ == LiveMode::inlineText) {
        const QFont badgeFont = ui::systemFont(10, QFont::DemiBold);
        const QFontMetrics bm(badgeFont);
        // The pill is 4 higher and 12 wider than its text and centred on the title's line. It
        // follows the title's measured width, so the title's font here must be the one it was
        // drawn with.
        const QRectF badge(left + titleMetrics.horizontalAdvance(title) + 6,
                           14 + (titleMetrics.height() - bm.height() - 4) / 2.0, bm.horizontalAdvance(badgeText()) + 12,
                           bm.height() + 4);
        const QColor orange(255, 149, 0);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::withAlpha(orange, 0.2));
        p.drawRoundedRect(badge, badge.height() / 2, badge.height() / 2);
        p.setFont(badgeFont);
        p.setPen(orange);
        p.drawText(badge, Qt::AlignCenter, badgeText());
    }
    p.setFont(ui::systemFont(12));
    p.setPen(ui::color(UI::textDim()));
    // The rectangle is taller than the space left, as only its width matters: it wraps the lines
    // where `heightForWidth` measured them.
    p.drawText(QRectF(left, 14 + titleMetrics.height() + 3, width, rect().height()), Qt::TextWordWrap,
               LiveModes::subtitle(mode_));
}

// ---- The page ----

PanelPage::PanelPage(settings::Bindings& bindings, settings::PanelModel::Services services, QWidget* parent)
    : Page(true, parent), model_(new settings::PanelModel(bindings, std::move(services), this)) {
    addContent(new ui::PageTitle(L(QStringLiteral("Панель записи")),
                                 L(QStringLiteral("Что видно на экране, пока вы диктуете."))));

    addContent(new ui::SectionLabel(L(QStringLiteral("Стиль"))));
    auto* grid = new QWidget;
    auto* gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setHorizontalSpacing(12);
    gridLayout->setVerticalSpacing(14);
    const auto styles = settings::PanelModel::styleItems();
    for (int i = 0; i < int(styles.size()); ++i) {
        // One index stands for the tile's place, the enum's case and the argument of `pickStyle`,
        // so `styleItems` must follow the order of `allCases` and not be longer.
        const PanelStyle style = Enum<PanelStyle>::allCases()[size_t(i)];
        auto* tile = new StyleTile(style, L(styles[size_t(i)].title));
        connect(tile, &QAbstractButton::clicked, model_, [this, i] { model_->pickStyle(i); });
        // Three tiles to a row: index 4 lands in row 1, column 1.
        gridLayout->addWidget(tile, i / 3, i % 3);
        tiles_ << tile;
    }
    // Equal stretch keeps the columns sharing the width evenly, whatever the titles' lengths.
    for (int c = 0; c < 3; ++c) gridLayout->setColumnStretch(c, 1);
    addContent(grid);

    // The glass's transparency: 0 matte, 1 clear.
    card_ = new ui::Card(0);
    auto* trailing = new QWidget;
    auto* trailingLayout = new QHBoxLayout(trailing);
    trailingLayout->setContentsMargins(0, 0, 0, 0);
    trailingLayout->setSpacing(10);
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setRange(0, kSliderSteps);
    slider_->setFixedWidth(180);
    slider_->setAccessibleName(L(QStringLiteral("Прозрачность стекла")));  // the row names its holder
    trailingLayout->addWidget(textLabel(L(QStringLiteral("Матовое")), 11, UI::textFaint()));
    trailingLayout->addWidget(slider_);
    trailingLayout->addWidget(textLabel(L(QStringLiteral("Прозрачное")), 11, UI::textFaint()));
    // The member is a plain `QWidget` pointer; the cast holds because a `ui::Card` was assigned to
    // it above.
    static_cast<ui::Card*>(card_)->addContent(
        new ui::SettingRow(L(QStringLiteral("Прозрачность стекла")),
                           L(QStringLiteral("Пока двигаете ползунок, панель видна внизу экрана")), true, trailing));
    addContent(card_);
    note_ = new ui::Footnote(QString());
    addContent(note_);
    // Press and release bracket a drag for the model, while each value in between arrives through
    // `valueChanged`. Moving the slider by keyboard changes the value without a press or release.
    connect(slider_, &QSlider::sliderPressed, model_, &settings::PanelModel::beginTransparencyEdit);
    connect(slider_, &QSlider::sliderReleased, model_, &settings::PanelModel::endTransparencyEdit);
    // The cast comes before the division, as whole numbers would give 0 for every position below
    // the last.
    connect(slider_, &QSlider::valueChanged, model_,
            [this](int value) { model_->editTransparency(double(value) / kSliderSteps); });

    addContent(new ui::SectionLabel(L(QStringLiteral("Живой текст"))));
    addContent(new ui::Footnote(L(QStringLiteral(
        "Текст, который появляется, пока вы говорите. Итог всё равно распознаётся заново целиком — так точнее."))));
    auto* rows = new QWidget;
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(8);
    // As with the styles, the index has to mean the same mode in `liveModeItems`, `allCases` and
    // `pickLiveMode`.
    for (int i = 0; i < int(settings::PanelModel::liveModeItems().size()); ++i) {
        auto* row = new LiveModeRow(Enum<LiveMode>::allCases()[size_t(i)]);
        connect(row, &QAbstractButton::clicked, model_, [this, i] { model_->pickLiveMode(i); });
        rowsLayout->addWidget(row);
        rows_ << row;
    }
    addContent(rows);
    inlineNote_ = new ui::Footnote(
        L(QStringLiteral("В режиме «Прямо в поле» не кликайте в другое место, пока говорите: в конце Voxtell сотрёт "
                         "впечатанное и вставит итоговый текст туда, где стоит курсор. Записи длиннее 90 секунд "
                         "дописываются в конце целиком.")));
    addContent(inlineNote_);
    addContent(new ui::Footnote(L(QStringLiteral(
        "Живой текст нагружает процессор во время записи. На слабых компьютерах он может отставать от речи."))));

    connect(model_, &settings::PanelModel::changed, this, &PanelPage::refresh);
    // Has to come last: `refresh` uses the tiles, card, slider, notes and rows, whose pointers are
    // set only in the course of this constructor.
    refresh();
}

void PanelPage::refresh() {
    const settings::PanelModel& m = *model_;
    const int style = m.styleIndex();
    // Comparing all tiles with one index leaves at most one selected, and none if the index
    // matches no tile.
    for (int i = 0; i < tiles_.size(); ++i) tiles_[i]->setSelected(i == style);
    card_->setVisible(m.showsTransparency());
    note_->setText(m.transparencyNote());
    // The note goes with the card, and an empty one stays hidden even when the card shows.
    note_->setVisible(m.showsTransparency() && !note_->text().isEmpty());
    // The drag's own edits can bring `refresh` here; moving the handle then would work against the
    // user's hand.
    if (!slider_->isSliderDown()) {
        // Without the blocker `setValue` would emit `valueChanged`, and the displayed, rounded
        // value would return to the model as an edit.
        const QSignalBlocker quiet(slider_);
        // Rounds to the nearest step instead of cutting off: 0.4567 becomes 457, not 456.
        slider_->setValue(int(std::lround(m.transparency() * kSliderSteps)));
    }
    const int mode = m.liveModeIndex();
    for (int i = 0; i < rows_.size(); ++i) rows_[i]->setSelected(i == mode);
    inlineNote_->setVisible(m.showsInlineNote());
}

}  // namespace voxtell::pages
