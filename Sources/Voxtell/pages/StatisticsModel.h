#pragma once

#include "core/Library.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <span>

namespace voxtell {
class Preferences;
}

namespace voxtell::pages {

// One figure of the statistics grid.
struct MetricCell {
    QString symbol;
    QString value;
    QString label;
    bool highlight = false;
    bool opensTest = false;  // the card is the button that opens the typing test
    bool operator==(const MetricCell&) const = default;
};

// The block above the grid: its symbol, two texts and button.
struct StatisticsHero {
    QString symbol;
    QString title;
    QString detail;
    QString button;
    bool operator==(const StatisticsHero&) const = default;
};

// What the statistics page shows, from the library's history and the typing speed the test
// stored. The figures are worked out when the history or `typingWPM` changes, never while the
// page is only drawn again (a hover, a scroll). Main thread.
class StatisticsModel : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    static constexpr double kPlotHeight = 150;

    // `locale`: the interface language's, for the day labels; `clock` gives now.
    StatisticsModel(const Library& library, Preferences& prefs, QLocale locale, Clock clock = {},
                    QObject* parent = nullptr);

    const Library::Tally& tally() const { return tally_; }
    // The stored typing speed; below 1, no test has been taken.
    qint64 typingWPM() const { return typingWPM_; }

    StatisticsHero hero() const;
    QList<MetricCell> cells() const;
    std::span<const qint64> days() const { return tally_.days; }

    // "Голосом вы в 3.0× быстрее": the factor with a point and one decimal put in by our code
    // in place of "%.1f", whatever else the translation holds.
    static QString factorText(const QString& format, double factor);

    // The chart: the largest value, or 1 below 2; a bar's height on a plot `height` high.
    static qint64 peak(std::span<const qint64> values);
    static double barHeight(qint64 value, qint64 peak, double height = kPlotHeight);
    // "d MMM" of now + (index − 29) days in the interface language.
    QString dayLabel(int index) const;
    // The chart's header while bar `index` is hovered: its words and its day.
    QString hoverText(int index) const;

    // Works the figures out again (the history or the typing speed changed).
    void recompute();
    int recomputations() const { return recomputations_; }

Q_SIGNALS:
    void changed();

private:
    const Library& library_;
    Preferences& prefs_;
    QLocale locale_;
    Clock clock_;
    Library::Tally tally_;
    qint64 typingWPM_ = 0;
    int recomputations_ = 0;
};

}  // namespace voxtell::pages
