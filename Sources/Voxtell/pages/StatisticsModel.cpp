/*
 * Turns the dictation history and the stored typing speed into the texts and numbers of the
 * statistics page. recompute() takes one snapshot of both and signals changed(); hero() and
 * cells() only format that snapshot, so their figures agree and asking for them again does not go
 * through the history. A typing speed below 1 counts as no test, and that check also keeps zero
 * out of the divisions by it.
 */
#include "StatisticsModel.h"

#include "core/Formatters.h"
#include "core/Localizer.h"
#include "core/Preferences.h"

#include <algorithm>

namespace voxtell::pages {
namespace {

const QString kTypingKey = QStringLiteral("typingWPM");

// The seconds the words would take to type at `wpm` words a minute.
double typingSeconds(qint64 words, qint64 wpm) { return double(words) / double(wpm) * 60.0; }

}  // namespace

StatisticsModel::StatisticsModel(const Library& library, Preferences& prefs, QLocale locale, Clock clock,
                                 QObject* parent)
    : QObject(parent), library_(library), prefs_(prefs), locale_(std::move(locale)), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return QDateTime::currentDateTime(); };
    connect(&library_, &Library::historyChanged, this, &StatisticsModel::recompute);
    connect(&prefs_, &Preferences::changed, this, [this](const QString& key) {
        // Storing the same speed again changes no figure, so it is passed over.
        if (key == kTypingKey && prefs_.intValue(kTypingKey, 0) != typingWPM_) recompute();
    });
    recompute();
}

void StatisticsModel::recompute() {
    tally_ = Library::tally(library_.history(), clock_());
    typingWPM_ = prefs_.intValue(kTypingKey, 0);
    ++recomputations_;
    Q_EMIT changed();
}

StatisticsHero StatisticsModel::hero() const {
    const bool tested = typingWPM_ >= 1;
    StatisticsHero hero{
        .symbol = tested ? QStringLiteral("bolt.fill") : QStringLiteral("timer"),
        .button = tested ? L(QStringLiteral("Пройти заново")) : L(QStringLiteral("Тест печати")),
    };
    const qint64 speech = tally_.speechWPM();
    // Without both speeds there is no factor to show. After a test but before any dictation, the
    // retake button stands beside this general text.
    if (!tested || speech < 1) {
        hero.title = L(QStringLiteral("Узнайте, насколько вы быстрее"));
        hero.detail =
            L(QStringLiteral("Пройдите короткий тест печати, и Voxtell посчитает, сколько времени экономит диктовка."));
        return hero;
    }
    hero.title = factorText(L(QStringLiteral("Голосом вы в %.1f× быстрее")), double(speech) / double(typingWPM_));
    // 1200 words at 40 a minute would take 1800 seconds to type; dictated in 600, they save 1200.
    // When typing would have been quicker, the result is 0 and not a negative time.
    const double saved = std::max(0.0, typingSeconds(tally_.words, typingWPM_) - tally_.seconds);
    hero.detail = L(QStringLiteral("Сэкономлено %@ · печать: %@ сл/мин"), Format::humanDuration(saved),
                    QString::number(typingWPM_));
    return hero;
}

QList<MetricCell> StatisticsModel::cells() const {
    const Library::Tally& t = tally_;
    QList<MetricCell> cells{
        {QStringLiteral("text.word.spacing"), Format::grouped(t.words), L(QStringLiteral("Всего слов"))},
        {QStringLiteral("waveform"), Format::grouped(t.dictations), L(QStringLiteral("Сессий"))},
        {QStringLiteral("speedometer"), L(QStringLiteral("%@ сл/мин"), QString::number(t.speechWPM())),
         L(QStringLiteral("Скорость речи"))},
        {QStringLiteral("text.alignleft"), Format::grouped(t.dictations > 0 ? t.words / t.dictations : 0),
         L(QStringLiteral("Слов за сессию"))},
        {QStringLiteral("clock"), Format::humanDuration(t.seconds), L(QStringLiteral("Время диктовки"))},
    };
    // A sixth cell is added either way, so the grid keeps its size.
    if (typingWPM_ >= 1)
        cells.append({QStringLiteral("keyboard"), Format::humanDuration(typingSeconds(t.words, typingWPM_)),
                      L(QStringLiteral("Печатали бы"))});
    else
        cells.append(
            {QStringLiteral("lock"), QStringLiteral("—"), L(QStringLiteral("Пройдите тест печати")), true, true});
    return cells;
}

QString StatisticsModel::factorText(const QString& format, double factor) {
    // Only "%.1f" and "%%" mean anything here; any other "%" stays as the translation has it.
    const QString number = QString::number(factor, 'f', 1);
    QString out;
    out.reserve(format.size() + number.size());
    // With a factor of 2.96, "%.1f× 5%% %d" becomes "3.0× 5% %d".
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QStringView rest = QStringView(format).mid(i);
        if (rest.startsWith(QLatin1String("%.1f"))) {
            out += number;
            // Three here and one from the loop step over the placeholder's four characters.
            i += 3;
        } else if (rest.startsWith(QLatin1String("%%"))) {
            out += QLatin1Char('%');
            ++i;
        } else {
            out += format.at(i);
        }
    }
    return out;
}

// At least 1, so an empty or all-zero chart still gives a usable divisor.
qint64 StatisticsModel::peak(std::span<const qint64> values) {
    if (values.empty()) return 1;
    const qint64 most = *std::max_element(values.begin(), values.end());
    return most < 2 ? 1 : most;
}

double StatisticsModel::barHeight(qint64 value, qint64 peak, double height) {
    // An empty day keeps a stub of 3, and a day with words gets at least 6 to stand out from it.
    // On a plot of 150 with a peak of 200, 50 words give 37.5, while 1 word gives 0.75 and is
    // raised to 6.
    if (value <= 0) return 3;
    return std::max(6.0, height * double(value) / double(std::max<qint64>(peak, 1)));
}

QString StatisticsModel::dayLabel(int index) const {
    // Index 29 is today and 0 is 29 days back, by the local date whatever time zone the clock
    // answers in.
    const QDate day = clock_().toLocalTime().date().addDays(index - 29);
    return locale_.toString(day, QStringLiteral("d MMM"));
}

QString StatisticsModel::hoverText(int index) const {
    // An index outside the days counts as 0 words instead of reading past the end.
    const qint64 words = index >= 0 && index < int(tally_.days.size()) ? tally_.days[size_t(index)] : 0;
    return Format::words(words) + QStringLiteral(" · ") + dayLabel(index);
}

}  // namespace voxtell::pages
