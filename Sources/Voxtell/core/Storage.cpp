#include "Storage.h"

#include <QTimeZone>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <sys/stat.h>

namespace voxtell::Storage {

namespace {

QString homeBased(const char* variable, const char* fallback) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback);
}

QString ensureFolder(const QString& path) {
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) QDir().mkpath(path);
    }
    return path;
}

int digits(QStringView s, qsizetype from, qsizetype count) {
    int v = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

}  // namespace

QString dataHome() { return homeBased("XDG_DATA_HOME", ".local/share"); }
QString configHome() { return homeBased("XDG_CONFIG_HOME", ".config"); }

QString dataFolder() { return ensureFolder(dataHome() + QStringLiteral("/Voxtell")); }
QString audioFolder() { return ensureFolder(dataFolder() + QStringLiteral("/Audio")); }

bool writeAtomically(const QString& path, const QByteArray& bytes, std::optional<int> permissions, QString* error) {
    QSaveFile file(path);
    const auto fail = [&] {
        if (error) *error = file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly)) return fail();
    const int mode = permissions.value_or(0600);
    ::fchmod(file.handle(), static_cast<mode_t>(mode));
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        file.commit();
        if (error) *error = reason;
        return false;
    }
    return file.commit() || fail();
}

QString setAside(const QString& path) {
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString target =
        info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".corrupt-") + stamp + suffix;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".corrupt-") +
                 stamp + QLatin1Char('-') + QString::number(n) + suffix;
    return QFile::rename(path, target) ? target : QString();
}

QString formatDate(const QDateTime& date) {
    const QDateTime utc = date.timeSpec() == Qt::UTC ? date : date.toUTC();
    int y = 0, mo = 0, d = 0;
    utc.date().getDate(&y, &mo, &d);
    const QTime t = utc.time();
    if (y < 0 || y > 9999) return utc.toString(Qt::ISODate);
    char buf[21];
    const int fields[] = {y / 1000,        y / 100 % 10,    y / 10 % 10,     y % 10,         mo / 10,
                          mo % 10,         d / 10,          d % 10,          t.hour() / 10,  t.hour() % 10,
                          t.minute() / 10, t.minute() % 10, t.second() / 10, t.second() % 10};
    const char* shape = "####-##-##T##:##:##Z";
    for (int i = 0, f = 0; i < 20; ++i) buf[i] = shape[i] == '#' ? char('0' + fields[f++]) : shape[i];
    buf[20] = 0;
    return QString::fromLatin1(buf, 20);
}

std::optional<QDateTime> parseDate(QStringView s) {
    if (s.size() != 20 || s[4] != u'-' || s[7] != u'-' || s[10] != u'T' || s[13] != u':' || s[16] != u':' ||
        s[19] != u'Z')
        return std::nullopt;
    const int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    const int h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || se < 0) return std::nullopt;
    const QDate date(y, mo, d);
    const QTime time(h, mi, se);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, QTimeZone::UTC);
}

QString formatUuid(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> parseUuid(QStringView s) {
    if (s.size() != 36) return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = s[i].unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    }
    const QUuid id = QUuid::fromString(s);
    if (id.isNull() && s != u"00000000-0000-0000-0000-000000000000") return std::nullopt;
    return id;
}

}  // namespace voxtell::Storage
