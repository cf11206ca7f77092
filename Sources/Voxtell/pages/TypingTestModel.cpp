/*
 * Runs one typing test at a time and scores it. The constructor or anotherPhrase picks a sentence,
 * setTyped starts the clock with the first text, and finish turns the elapsed time into a speed
 * and stores it in the preferences. Each of these steps after construction ends in changed, on
 * which a view reads the getters again; line and lineKind are worked out at each call from the
 * result or the stored speed.
 */
#include "TypingTestModel.h"

#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/Text.h"

#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace voxtell::pages {
namespace {

// The positions at which both texts hold the same user-perceived character.
qsizetype matchingCharacters(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return 0;
    QTextBoundaryFinder fa(QTextBoundaryFinder::Grapheme, a), fb(QTextBoundaryFinder::Grapheme, b);
    qsizetype matches = 0, startA = 0, startB = 0;
    for (;;) {
        // Characters count by their place, so one dropped character shifts the rest: "кт" against
        // "кот" matches only at "к". toNextBoundary gives -1 past the end, so the loop stops with
        // the shorter text.
        const qsizetype endA = fa.toNextBoundary(), endB = fb.toNextBoundary();
        if (endA < 0 || endB < 0) break;
        if (QStringView(a).sliced(startA, endA - startA) == QStringView(b).sliced(startB, endB - startB)) ++matches;
        startA = endA;
        startB = endB;
    }
    return matches;
}

}  // namespace

TypingTestModel::TypingTestModel(Preferences& prefs, Clock clock, Pick pick, QObject* parent)
    : QObject(parent), prefs_(prefs), clock_(std::move(clock)), pick_(std::move(pick)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
    if (!pick_) pick_ = [](int n) { return int(QRandomGenerator::system()->bounded(n)); };
    const QStringList all = phrases();
    // The clamp keeps a Pick passed in by the caller within the list: an answer of 7 for five
    // sentences takes index 4.
    phrase_ = all.at(std::clamp(pick_(int(all.size())), 0, int(all.size()) - 1));
}

QStringList TypingTestModel::phrases() {
    return {
        L(QStringLiteral("Сегодня я наконец разобрался с почтой и ответил на все важные письма.")),
        L(QStringLiteral("Давай созвонимся завтра после обеда и обсудим план на следующую неделю.")),
        L(QStringLiteral("Хорошая идея должна быть простой, понятной и полезной для людей.")),
        L(QStringLiteral("Я отправлю тебе файлы вечером, а утром посмотрим, что получилось.")),
        L(QStringLiteral("Чтобы сделать отличный ролик, нужно сначала придумать сильную историю.")),
    };
}

qint64 TypingTestModel::speed(const QString& typed, const QString& phrase, double seconds) {
    // Only the space separates words; runs of spaces and spaces at the ends add none.
    const qsizetype words = typed.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    const qsizetype longer = std::max(Text::graphemeCount(typed), Text::graphemeCount(phrase));
    if (words == 0 || longer == 0) return 0;
    // words ÷ minutes × matches ÷ length, with the minutes at least 0.01 (0.6 s); worked out
    // from the seconds, whose division by 60 would be inexact, and divided once at the end.
    const double matches = double(matchingCharacters(typed, phrase));
    const double timed = seconds > 0.6 ? seconds : 0.6;
    // For 12 words, 63 matches out of 70 characters and 30 s: 12 × 60 × 63 ÷ (30 × 70) = 21.6,
    // returned as 21.
    const double wpm = double(words) * 60.0 * matches / (timed * double(longer));
    // Converting a double outside the range of qint64 is undefined, so an infinity, a NaN or a
    // value near 2^63 becomes 0.
    return std::isfinite(wpm) && wpm < 9.2e18 ? qint64(wpm) : 0;
}

void TypingTestModel::setTyped(const QString& text) {
    if (text == typed_) return;
    typed_ = text;
    // Emptying the field later leaves startedAt_ set, so time spent on erased text still counts.
    if (!startedAt_ && !typed_.isEmpty()) startedAt_ = clock_();
    Q_EMIT changed();
}

void TypingTestModel::finish() {
    if (!startedAt_ || typed_.isEmpty()) return;
    const double seconds = std::chrono::duration<double>(clock_() - *startedAt_).count();
    result_ = speed(typed_, phrase_, seconds);
    prefs_.set(QStringLiteral("typingWPM"), *result_);
    Q_EMIT changed();
}

void TypingTestModel::anotherPhrase() {
    const QStringList all = phrases();
    phrase_ = all.at(std::clamp(pick_(int(all.size())), 0, int(all.size()) - 1));
    typed_.clear();
    startedAt_.reset();
    // Without a result, lineKind falls back to the stored speed, so the one just measured now
    // shows as the previous result.
    result_.reset();
    Q_EMIT changed();
}

TypingTestModel::LineKind TypingTestModel::lineKind() const {
    if (result_) return LineKind::result;
    // A stored 0 reads like nothing stored and shows no line, while a fresh result of 0 is shown.
    return prefs_.intValue(QStringLiteral("typingWPM"), 0) >= 1 ? LineKind::previous : LineKind::none;
}

QString TypingTestModel::line() const {
    switch (lineKind()) {
    case LineKind::result: return L(QStringLiteral("Ваша скорость: %@ сл/мин"), QString::number(*result_));
    case LineKind::previous:
        return L(QStringLiteral("Прошлый результат: %@ сл/мин"),
                 QString::number(prefs_.intValue(QStringLiteral("typingWPM"), 0)));
    case LineKind::none: break;
    }
    return {};
}

}  // namespace voxtell::pages
