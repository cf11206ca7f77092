#include "Formatters.h"

#include "Localizer.h"

#include <cmath>

namespace voxtell::Format {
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

QString grouped(qint64 value, const QLocale& locale) {
    QString text = locale.toString(value);
    if (text.isEmpty()) return QString::number(value);
    const QString separator = locale.groupSeparator();
    if (!separator.isEmpty()) text.replace(separator, QStringLiteral(" "));
    return text;
}

}  // namespace voxtell::Format
