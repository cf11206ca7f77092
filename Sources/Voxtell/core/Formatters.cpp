#include "Formatters.h"

#include "Localizer.h"

#include <cmath>

#include <unicode/udat.h>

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

QString dateAndTime(const QDateTime& at, DateStyle style, const QLocale& locale) {
    const QByteArray name = locale.name().toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat* format = udat_open(UDAT_SHORT, style == DateStyle::medium ? UDAT_MEDIUM : UDAT_LONG, name.constData(),
                                    nullptr, -1, nullptr, -1, &status);
    const auto fallback = [&] {
        return locale.toString(at.toLocalTime(),
                               style == DateStyle::medium ? QLocale::ShortFormat : QLocale::LongFormat);
    };
    if (U_FAILURE(status) || !format) return fallback();
    UChar text[128];
    const int32_t length = udat_format(format, UDate(at.toMSecsSinceEpoch()), text, 128, nullptr, &status);
    udat_close(format);
    if (U_FAILURE(status) || length <= 0 || length > 128) return fallback();
    return QString(reinterpret_cast<const QChar*>(text), length);
}

}  // namespace voxtell::Format
