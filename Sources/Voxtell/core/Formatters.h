#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace voxtell::Format {

// "%d:%02d" of whole minutes and seconds, no hours field (3725 s → "62:05").
QString clock(double seconds);

// "59 с", "1 мин", "1 ч 30 мин" through L; minutes and hours are truncated.
QString humanDuration(double seconds);

// The integer in the locale's decimal style, groups separated by a plain space.
QString grouped(qint64 value, const QLocale& locale = QLocale());

// A moment as the locale writes a date with a short time, through ICU: `medium` abbreviates
// the month ("14 мар. 2026 г., 15:30"), `spelledOut` writes it whole, without the weekday
// ("14 марта 2026 г. в 15:30").
enum class DateStyle { medium, spelledOut };
QString dateAndTime(const QDateTime& at, DateStyle style, const QLocale& locale = QLocale());

}  // namespace voxtell::Format
