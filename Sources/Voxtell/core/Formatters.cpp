#include "Formatters.h"

#include "Localizer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace voxtell::Format {

using namespace Qt::StringLiterals;

namespace {

// Whole seconds, truncated toward zero. Durations are never negative; a value that is not
// finite or does not fit counts as 0 rather than reaching an undefined conversion.
qint64 wholeSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    if (seconds >= 9.2e18) return 0;
    return static_cast<qint64>(seconds);
}

}  // namespace

QString clock(double seconds) {
    const qint64 n = wholeSeconds(seconds);
    return QStringLiteral("%1:%2").arg(n / 60).arg(n % 60, 2, 10, QLatin1Char('0'));
}

QString humanDuration(double seconds) {
    const qint64 n = wholeSeconds(seconds);
    if (n < 60) return L(QStringLiteral("%@ с"), QString::number(n));
    if (n < 3600) return L(QStringLiteral("%@ мин"), QString::number(n / 60));
    return L(QStringLiteral("%@ ч %@ мин"), QString::number(n / 3600), QString::number((n / 60) % 60));
}

QString words(qint64 count) {
    return Lcount(count, QStringLiteral("%@ слово"), QStringLiteral("%@ слова"), QStringLiteral("%@ слов"));
}

QString grouped(qint64 value, const QLocale& locale) {
    QString text = locale.toString(value);
    if (text.isEmpty()) return QString::number(value);
    const QString separator = locale.groupSeparator();
    if (!separator.isEmpty()) text.replace(separator, QStringLiteral(" "));
    return text;
}

namespace {

// A date pattern in Qt's form cut into pieces: a field is a run of one pattern letter
// ("dddd", "MMM", "yyyy"), the rest literal text (a quoted part stays one piece).
struct Piece {
    QString text;
    QChar field;  // the pattern letter, or null for literal text
};

std::vector<Piece> pieces(const QString& pattern) {
    std::vector<Piece> out;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        qsizetype end = i + 1;
        if (c == u'\'') {
            while (end < pattern.size()) {
                if (pattern[end] == u'\'' && (end + 1 >= pattern.size() || pattern[end + 1] != u'\'')) break;
                end += pattern[end] == u'\'' ? 2 : 1;  // '' inside a quote is a quote
            }
            end = std::min(end + 1, pattern.size());
        } else if (c.isLetter() && c.unicode() < 128) {
            while (end < pattern.size() && pattern[end] == c) ++end;
            out.push_back({pattern.mid(i, end - i), c});
            i = end;
            continue;
        }
        if (!out.empty() && out.back().field.isNull())
            out.back().text += pattern.mid(i, end - i);
        else
            out.push_back({pattern.mid(i, end - i), QChar()});
        i = end;
    }
    return out;
}

bool isField(const Piece& p) { return !p.field.isNull(); }

// Literal text that joins two fields ("", ", ", " 'de' ") rather than ending the one before
// it (the "日" of "d日", the "'г'." of "yyyy 'г'." is taken with its year).
bool isSeparator(const QString& literal) {
    const QString bare = QString(literal).remove(u'\'');
    return bare.isEmpty() || !bare.front().isLetter();
}

// Takes out a field with the text that ends it; the last field takes the separator before it
// instead.
void remove(std::vector<Piece>& parts, size_t at) {
    const bool last = std::none_of(parts.begin() + qsizetype(at) + 1, parts.end(), isField);
    size_t from = at, to = at + 1;
    if (to < parts.size() && !isField(parts[to])) ++to;
    if (last && at > 0 && !isField(parts[at - 1]) && isSeparator(parts[at - 1].text)) from = at - 1;
    parts.erase(parts.begin() + qsizetype(from), parts.begin() + qsizetype(to));
}

}  // namespace

QString dateTimePattern(const QLocale& locale, DateStyle style) {
    std::vector<Piece> parts = pieces(locale.dateFormat(QLocale::LongFormat));
    for (size_t i = 0; i < parts.size();) {
        const Piece& p = parts[i];
        const bool weekday = p.field == u'd' && p.text.size() >= 3;
        const bool year = p.field == u'y' && style == DateStyle::dayMonth;
        if (weekday || year)
            remove(parts, i);
        else
            ++i;
    }
    QString date;
    for (Piece& p : parts) {
        if (p.field == u'M' && p.text.size() >= 4 && style != DateStyle::spelledOut) p.text = u"MMM"_s;
        date += p.text;
    }
    date = date.trimmed();
    // A date whose last word is the locale's own ("14日") is followed by the time after a space.
    const bool endsInWord = !parts.empty() && !isField(parts.back()) && !isSeparator(parts.back().text);
    return date + (endsInWord ? u" "_s : u", "_s) + locale.timeFormat(QLocale::ShortFormat);
}

QString dateAndTime(const QDateTime& at, DateStyle style, const QLocale& locale) {
    return locale.toString(at.toLocalTime(), dateTimePattern(locale, style));
}

}  // namespace voxtell::Format
