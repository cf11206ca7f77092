#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace voxtell::Format {

// "%d:%02d" of whole minutes and seconds, no hours field (3725 s → "62:05").
QString clock(double seconds);

// "59 с", "1 мин", "1 ч 30 мин" through L; minutes and hours are truncated.
QString humanDuration(double seconds);

// "1 слово", "2 слова", "5 слов" in the interface language's plural forms.
QString words(qint64 count);

// The integer in the locale's decimal style, groups separated by a plain space.
QString grouped(qint64 value, const QLocale& locale = QLocale());

// A moment as the locale writes a date with a short time, from Qt's locale data: the
// locale's full date without the weekday, then its short time. `medium` abbreviates the month
// ("14 мар. 2026 г., 15:30"), `spelledOut` writes it whole ("14 марта 2026 г., 15:30"),
// `dayMonth` leaves the year out too ("14 мар., 15:30"). Local time.
enum class DateStyle { medium, spelledOut, dayMonth };
QString dateAndTime(const QDateTime& at, DateStyle style, const QLocale& locale = QLocale());
// The pattern dateAndTime writes with, for QLocale::toString.
QString dateTimePattern(const QLocale& locale, DateStyle style);

}  // namespace voxtell::Format
