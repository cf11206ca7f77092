/*
 * Shows the usage statistics as a hero card, a grid of metric cards and a bar chart, all fed by
 * one `StatisticsModel` that the page owns. On the model's `changed`, `DashboardPage::refresh()`
 * refills the hero and the metric cards, while the chart repaints through its own connection and
 * reads the days as it paints. The metric cards and the chart draw themselves, so their size hints
 * have to add up the same lines and gaps as their painting. The hovered bar is state of the chart
 * alone. The hero button and the clickable metrics lead to the same typing test.
 */
#include "DashboardPage.h"

#include "PageParts.h"
#include "SymbolIcons.h"
#include "TypingTestDialog.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace voxtell::pages {
namespace {

constexpr int kCardInset = 18;
constexpr double kBarGap = 4;

// The half-pixel inset keeps the 1-wide outline inside `r`: centred on 0.5, the left edge covers 0
// to 1 instead of being half cut off at the widget's border.
void paintCard(QPainter& p, const QRectF& r) {
    p.setPen(QPen(ui::color(UI::stroke()), 1));
    p.setBrush(ui::color(UI::surface()));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

QFont valueFont(double size) { return ui::systemFont(size, QFont::Bold); }

}  // namespace

// Falls back to Russian when there is no shared Localizer.
QLocale interfaceLocale() {
    const Localizer* localizer = Localizer::shared();
    return AppLanguages::locale(localizer ? localizer->languageInForce() : AppLanguage::ru);
}

// ---- Metric ----

MetricCard::MetricCard(QWidget* parent) : QAbstractButton(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

// An equal cell returns early and costs no repaint. A cell that does not open the test disables
// the button, so its card sends no `clicked` although the page connects every card.
void MetricCard::setCell(const MetricCell& cell) {
    if (cell == cell_) return;
    cell_ = cell;
    setAccessibleName(cell.label);
    setCursor(cell.opensTest ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(cell.opensTest ? Qt::StrongFocus : Qt::NoFocus);
    setEnabled(cell.opensTest);
    update();
}

// Mirrors the vertical steps of `paintEvent`: inset, symbol line, 10, value line, 2, label line,
// inset. A change to one has to be made in the other, or the label is cut. The value counts at its
// full size of 24 even when it is drawn smaller.
QSize MetricCard::minimumSizeHint() const {
    const int height = kCardInset + QFontMetrics(ui::systemFont(15, QFont::DemiBold)).height() + 10 +
                       QFontMetrics(valueFont(24)).height() + 2 + QFontMetrics(ui::systemFont(12)).height() +
                       kCardInset;
    return {10 + 2 * kCardInset, height};
}

QSize MetricCard::sizeHint() const { return {200, minimumSizeHint().height()}; }

void MetricCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintCard(p, rect());
    const ThemePalette& palette = ui::themeOf(this);
    // At least 1, so that a card narrower than its two insets does not give a negative width to
    // the text rectangles.
    const double left = kCardInset, width = std::max(1, this->width() - 2 * kCardInset);
    double y = kCardInset;

    const QFont symbolFont = ui::systemFont(15, QFont::DemiBold);
    const int symbolLine = QFontMetrics(symbolFont).height();
    // The symbol is a square as high as the font's ascent, centred in the taller text line: with a
    // line of 18 and a side of 14 it starts 2 lower.
    const int side = QFontMetrics(symbolFont).ascent();
    const QPixmap symbol = SymbolIcons::pixmap(cell_.symbol, side, ui::color(palette.accent), devicePixelRatioF());
    if (!symbol.isNull()) p.drawPixmap(QPointF(left, y + (symbolLine - side) / 2.0), symbol);
    y += symbolLine + 10;

    // The value on one line, shrunk down to 0.6 of its size to fit, then cut.
    double size = 24;
    QFont font = valueFont(size);
    // Goes down by whole points and ends exactly on the floor: 24, 23 and so on to 15, then 14.4,
    // because `max` replaces 14 with the limit, and the first condition stops the loop there.
    while (size > 24 * 0.6 && QFontMetricsF(font).horizontalAdvance(cell_.value) > width) {
        size = std::max(24 * 0.6, size - 1);
        font = valueFont(size);
    }
    const QFontMetricsF valueMetrics(font);
    // Measured at the full size, not the shrunk one, so the label below stays at the same height
    // on cards with long and short values.
    const double valueLine = QFontMetricsF(valueFont(24)).height();
    p.setFont(font);
    p.setPen(ui::color(UI::text()));
    p.drawText(QRectF(left, y, width, valueLine), Qt::AlignLeft | Qt::AlignVCenter,
               valueMetrics.elidedText(cell_.value, Qt::ElideRight, width));
    y += valueLine + 2;

    const QFont labelFont = ui::systemFont(12);
    p.setFont(labelFont);
    p.setPen(cell_.highlight ? ui::color(palette.accent) : ui::color(UI::textDim()));
    p.drawText(QRectF(left, y, width, QFontMetricsF(labelFont).height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(labelFont).elidedText(cell_.label, Qt::ElideRight, width));
}

// ---- Chart ----

TrendChart::TrendChart(const StatisticsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // Without tracking, move events would come only while a button is held, and hovering would
    // show nothing.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // `update` has several overloads; this picks the one without arguments, which repaints the
    // whole chart.
    connect(&model_, &StatisticsModel::changed, this, qOverload<>(&QWidget::update));
}

// Adds up the same header, gaps and insets as `plotRect()`, plus the footer row 8 below the plot.
QSize TrendChart::sizeHint() const {
    const int header =
        std::max(QFontMetrics(ui::systemFont(13, QFont::DemiBold)).height(), QFontMetrics(ui::systemFont(12)).height());
    const int footer = QFontMetrics(ui::systemFont(11)).height();
    return {600, kCardInset + header + 14 + int(StatisticsModel::kPlotHeight) + 8 + footer + kCardInset};
}

// The one source of the plot's place: bars, header, footer and the hover test all derive from it,
// so what is pointed at matches what is drawn.
QRectF TrendChart::plotRect() const {
    const int header =
        std::max(QFontMetrics(ui::systemFont(13, QFont::DemiBold)).height(), QFontMetrics(ui::systemFont(12)).height());
    return {double(kCardInset), double(kCardInset + header + 14), double(std::max(1, width() - 2 * kCardInset)),
            StatisticsModel::kPlotHeight};
}

// `index` must be a valid day. The gaps are taken off first and the rest is shared out: a plot 564
// wide with 30 days gives (564 - 29 * 4) / 30, about 14.9 a bar. In a very narrow plot bars stay 1
// wide, and the last ones may run past its right edge.
QRectF TrendChart::barRect(int index) const {
    const std::span<const qint64> days = model_.days();
    const QRectF plot = plotRect();
    const double count = double(days.size());
    const double barWidth = std::max(1.0, (plot.width() - kBarGap * (count - 1)) / count);
    const double height = StatisticsModel::barHeight(days[size_t(index)], StatisticsModel::peak(days), plot.height());
    return {plot.left() + index * (barWidth + kBarGap), plot.bottom() - height, barWidth, height};
}

QString TrendChart::header() const { return hovered_ ? model_.hoverText(*hovered_) : QString(); }

void TrendChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintCard(p, rect());
    const ThemePalette& palette = ui::themeOf(this);
    const QRectF plot = plotRect();
    const double width = plot.width();

    const QFont title = ui::systemFont(13, QFont::DemiBold);
    // Undoes the sum in `plotRect()`: the plot's top less the 14 gap and the inset is the header's
    // own height.
    const QRectF headerRow(kCardInset, kCardInset, width, plot.top() - 14 - kCardInset);
    p.setFont(title);
    p.setPen(ui::color(UI::text()));
    p.drawText(headerRow, Qt::AlignLeft | Qt::AlignVCenter, L(QStringLiteral("Слова за 30 дней")));
    if (hovered_) {
        p.setFont(ui::systemFont(12));
        p.setPen(ui::color(UI::textDim()));
        p.drawText(headerRow, Qt::AlignRight | Qt::AlignVCenter, header());
    }

    const std::span<const qint64> days = model_.days();
    p.setPen(Qt::NoPen);
    for (int i = 0; i < int(days.size()); ++i) {
        const QRectF bar = barRect(i);
        // While a bar is hovered the others fade, so it stands out without a colour of its own.
        p.setOpacity(hovered_ && *hovered_ != i ? 0.45 : 1.0);
        if (days[size_t(i)] > 0)
            p.setBrush(ui::accentGradient(palette, bar));
        else
            p.setBrush(ui::color(UI::stroke()));
        // The radius is at most half of each side, so a bar 2 high gets a vertical radius of 1
        // instead of 3.
        p.drawRoundedRect(bar, std::min(3.0, bar.width() / 2), std::min(3.0, bar.height() / 2));
    }
    // The last bar may have left the painter at 0.45, which would fade the footer too.
    p.setOpacity(1);

    const QFont footer = ui::systemFont(11);
    const QRectF footerRow(kCardInset, plot.bottom() + 8, width, QFontMetricsF(footer).height());
    p.setFont(footer);
    p.setPen(ui::color(UI::textFaint()));
    p.drawText(footerRow, Qt::AlignLeft | Qt::AlignVCenter, L(QStringLiteral("30 дней назад")));
    p.drawText(footerRow, Qt::AlignRight | Qt::AlignVCenter, L(QStringLiteral("Сегодня")));
}

void TrendChart::mouseMoveEvent(QMouseEvent* event) {
    // A bar answers over its whole column of the plot, so that low bars can be pointed at.
    const QPointF at = event->position();
    const QRectF plot = plotRect();
    std::optional<int> index;
    if (at.y() >= plot.top() && at.y() <= plot.bottom())
        for (int i = 0; i < int(model_.days().size()); ++i) {
            // The left edge counts and the right one does not. A pointer in the gap between two
            // bars matches none, so the hover text goes away there.
            const QRectF bar = barRect(i);
            if (at.x() >= bar.left() && at.x() < bar.right()) index = i;
        }
    setHovered(index);
}

void TrendChart::leaveEvent(QEvent*) { setHovered(std::nullopt); }

// Moves within one bar arrive often and change nothing, so only a new index, or leaving the bars,
// repaints.
void TrendChart::setHovered(std::optional<int> index) {
    if (index == hovered_) return;
    hovered_ = index;
    update();
}

// ---- The page ----

DashboardPage::DashboardPage(Library& library, Preferences& prefs, QLocale interfaceLocale,
                             StatisticsModel::Clock clock, QWidget* parent)
    : Page(true, parent),
      prefs_(prefs),
      model_(new StatisticsModel(library, prefs, std::move(interfaceLocale), std::move(clock), this)) {
    // The sidebar's name for the page: one name, the same in the row and at the top.
    addContent(new ui::PageTitle(L(QStringLiteral("Статистика"))));

    auto* hero = new ui::Card(20);
    auto* heroRow = new QWidget;
    auto* row = rowIn(heroRow, 16);
    heroSymbol_ = new SymbolView(QString(), 26, std::nullopt);
    // A fixed size keeps the texts beside it from shifting when the symbol changes.
    heroSymbol_->setFixedSize(44, 32);
    row->addWidget(heroSymbol_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    heroTitle_ = textLabel(QString(), 17, UI::text(), QFont::Bold);
    heroTitle_->setWordWrap(true);
    heroDetail_ = textLabel(QString(), 13, UI::textDim());
    heroDetail_->setWordWrap(true);
    texts->addWidget(heroTitle_);
    texts->addWidget(heroDetail_);
    row->addLayout(texts, 1);
    heroButton_ = new ui::AccentButton(QString());
    row->addWidget(heroButton_, 0, Qt::AlignVCenter);
    hero->addContent(heroRow);
    addContent(hero);
    connect(heroButton_, &QAbstractButton::clicked, this, &DashboardPage::openTypingTest);

    auto* grid = new QWidget;
    auto* gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(12);
    // Fills three columns row by row: card 4 goes to row 1, column 1.
    for (int i = 0; i < 6; ++i) {
        auto* metric = new MetricCard;
        connect(metric, &QAbstractButton::clicked, this, &DashboardPage::openTypingTest);
        gridLayout->addWidget(metric, i / 3, i % 3);
        metrics_ << metric;
    }
    // Equal stretch gives the columns equal shares of the spare width.
    for (int c = 0; c < 3; ++c) gridLayout->setColumnStretch(c, 1);
    addContent(grid);

    chart_ = new TrendChart(*model_);
    addContent(chart_);

    connect(model_, &StatisticsModel::changed, this, &DashboardPage::refresh);
    refresh();
}

QAbstractButton* DashboardPage::heroButton() const { return heroButton_; }

void DashboardPage::refresh() {
    const StatisticsHero hero = model_->hero();
    heroSymbol_->setSymbol(hero.symbol, std::nullopt);
    heroTitle_->setText(hero.title);
    heroDetail_->setText(hero.detail);
    heroButton_->setText(hero.button);
    // The button's width depends on its text, so the row has to be laid out again.
    heroButton_->updateGeometry();
    const QList<MetricCell> cells = model_->cells();
    // Stops at the shorter of the two lists; a card without a cell keeps what it showed.
    for (int i = 0; i < int(metrics_.size()) && i < int(cells.size()); ++i) metrics_[i]->setCell(cells[i]);
}

// A dialog that is still there is raised instead of opening a second one. `open()` returns at
// once, so the page is not held up while the test runs.
void DashboardPage::openTypingTest() {
    if (test_) return test_->raise();
    test_ = new TypingTestDialog(prefs_, {}, {}, this);
    test_->open();
}

}  // namespace voxtell::pages
