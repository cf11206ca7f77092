#pragma once

#include "Page.h"
#include "StatisticsModel.h"
#include "TypingTestDialog.h"

#include <QAbstractButton>
#include <QPointer>

#include <optional>

class QGridLayout;
class QLabel;

namespace voxtell {
class Library;
class Preferences;
namespace ui {
class AccentButton;
}
}  // namespace voxtell

namespace voxtell::pages {

class SymbolView;

// One figure on a card: its symbol and value, the caption below (in the accent when
// highlighted). A card that opens the typing test is pressable.
class MetricCard : public QAbstractButton {
    Q_OBJECT
public:
    explicit MetricCard(QWidget* parent = nullptr);
    void setCell(const MetricCell& cell);
    const MetricCell& cell() const { return cell_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MetricCell cell_;
};

// Words per day over the last 30 days: one bar each, the hovered bar's words and day in the
// header. A hover repaints the chart alone; the figures come from the model.
class TrendChart : public QWidget {
    Q_OBJECT
public:
    explicit TrendChart(const StatisticsModel& model, QWidget* parent = nullptr);

    std::optional<int> hovered() const { return hovered_; }
    // The bar's rectangle in the chart, for tests and the hover.
    QRectF barRect(int index) const;
    QString header() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent*) override;

private:
    QRectF plotRect() const;
    void setHovered(std::optional<int> index);

    const StatisticsModel& model_;
    std::optional<int> hovered_;
};

// "Статистика": what the dictations add up to, how much faster speaking is than typing, and the
// words of the last 30 days; the typing test opens from here.
class DashboardPage : public Page {
    Q_OBJECT
public:
    DashboardPage(Library& library, Preferences& prefs, QLocale interfaceLocale, StatisticsModel::Clock clock = {},
                  QWidget* parent = nullptr);

    StatisticsModel& model() { return *model_; }

    // The parts the tests press and read.
    QLabel* heroTitle() const { return heroTitle_; }
    QLabel* heroDetail() const { return heroDetail_; }
    QAbstractButton* heroButton() const;
    const QList<MetricCard*>& metrics() const { return metrics_; }
    TrendChart* chart() const { return chart_; }
    // The typing test while it is open.
    TypingTestDialog* typingTest() const { return test_; }

    void openTypingTest();

private:
    void refresh();

    Preferences& prefs_;
    StatisticsModel* model_;
    SymbolView* heroSymbol_;
    QLabel* heroTitle_;
    QLabel* heroDetail_;
    ui::AccentButton* heroButton_;
    QList<MetricCard*> metrics_;
    TrendChart* chart_;
    QPointer<TypingTestDialog> test_;
};

// The interface language's locale, for dates the pages write in that language.
QLocale interfaceLocale();

}  // namespace voxtell::pages
