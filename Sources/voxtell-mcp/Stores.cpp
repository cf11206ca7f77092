#include "Stores.h"

#include <QFile>
#include <QTimeZone>

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxtell::mcp {

namespace {

QString reasonFor(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return QStringLiteral("нет прав на чтение");
    case EIO: return QStringLiteral("ошибка ввода-вывода");
    case ELOOP: return QStringLiteral("слишком много символических ссылок");
    default: return QString::fromLocal8Bit(std::strerror(error));
    }
}

QString cannotRead(const QString& path, const QString& reason) {
    return QStringLiteral("Не удалось прочитать %1: %2.").arg(path, reason);
}

int digits(std::string_view s, size_t from, size_t count) {
    if (from + count > s.size()) return -1;
    int v = 0;
    for (size_t i = from; i < from + count; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

QString text(simdjson::dom::element e) {
    std::string_view s;
    if (e.get_string().get(s) != simdjson::SUCCESS) return {};
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::optional<QString> optionalText(simdjson::dom::object o, std::string_view key) {
    std::string_view s;
    if (o[key].get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString textOr(simdjson::dom::object o, std::string_view key, const QString& fallback) {
    return optionalText(o, key).value_or(fallback);
}

double numberOr(simdjson::dom::object o, std::string_view key, double fallback) {
    double v = 0;
    if (o[key].get_double().get(v) != simdjson::SUCCESS || !std::isfinite(v)) return fallback;
    return v;
}

std::optional<QDateTime> dateOf(simdjson::dom::object o) {
    simdjson::dom::element e;
    if (o["date"].get(e) != simdjson::SUCCESS) return std::nullopt;
    std::string_view s;
    if (e.get_string().get(s) == simdjson::SUCCESS) return parseStoredDate(s);
    double seconds = 0;
    if (e.get_double().get(seconds) == simdjson::SUCCESS) return dateFromReferenceSeconds(seconds);
    return std::nullopt;
}

// Parses the whole store before anything is taken from it, so that a damaged file is told as
// such and never read in part.
template <typename Record, typename Decode>
StoreList<Record> readStore(const QString& path, Decode decode) {
    auto bytes = readStoreBytes(path);
    if (!bytes) return std::unexpected(cannotRead(path, bytes.error()));
    QList<Record> list;
    if (!*bytes) return list;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (const auto error = parser.parse(**bytes).get(root); error != simdjson::SUCCESS)
        return std::unexpected(
            cannotRead(path, QStringLiteral("файл повреждён (%1)").arg(QLatin1String(simdjson::error_message(error)))));
    simdjson::dom::array array;
    if (root.get_array().get(array) != simdjson::SUCCESS)
        return std::unexpected(cannotRead(path, QStringLiteral("в файле не список записей")));
    list.reserve(qsizetype(array.size()));
    for (simdjson::dom::element element : array) {
        simdjson::dom::object object;
        if (element.get_object().get(object) != simdjson::SUCCESS) continue;  // one bad element
        list.append(decode(object));
    }
    return list;
}

}  // namespace

std::expected<std::optional<std::string>, QString> readStoreBytes(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Not blocking: a pipe put in a store's place must not hold the server up.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
        return std::unexpected(reasonFor(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(reasonFor(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(QStringLiteral("это не обычный файл"));
    if (st.st_size > kStoreSizeLimit) return std::unexpected(QStringLiteral("файл больше 128 МиБ"));
    std::string bytes;
    bytes.reserve(size_t(st.st_size) + simdjson::SIMDJSON_PADDING);
    bytes.resize(size_t(st.st_size));
    size_t have = 0;
    // The file may change size under us (it is replaced, not rewritten, but be safe): read to
    // its end, never past the limit.
    for (;;) {
        if (have == bytes.size()) {
            if (qint64(have) >= kStoreSizeLimit + 1) break;
            bytes.resize(std::min<size_t>(have + 65536, size_t(kStoreSizeLimit + 1)));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(reasonFor(errno));
        }
        if (n == 0) break;
        have += size_t(n);
    }
    if (qint64(have) > kStoreSizeLimit) return std::unexpected(QStringLiteral("файл больше 128 МиБ"));
    bytes.resize(have);
    if (bytes.capacity() - bytes.size() < simdjson::SIMDJSON_PADDING)
        bytes.reserve(bytes.size() + simdjson::SIMDJSON_PADDING);
    return std::optional<std::string>(std::move(bytes));
}

std::optional<QDateTime> parseStoredDate(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM|±HHMM)
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    size_t at = 19;
    int msec = 0;
    if (at < s.size() && s[at] == '.') {
        size_t end = at + 1;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        if (end == at + 1) return std::nullopt;
        for (size_t i = at + 1, scale = 100; i < end && i < at + 4; ++i, scale /= 10) msec += int(scale) * (s[i] - '0');
        at = end;
    }
    int offset = 0;
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        const int sign = s[at] == '-' ? -1 : 1;
        const int oh = digits(s, at + 1, 2);
        const bool colon = at + 3 < s.size() && s[at + 3] == ':';
        const int om = digits(s, at + (colon ? 4 : 3), 2);
        if (oh < 0 || om < 0 || oh > 23 || om > 59) return std::nullopt;
        offset = sign * (oh * 3600 + om * 60);
        at += colon ? 6 : 5;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid() || year == 0) return std::nullopt;
    const QDateTime result(date, time, offset ? QTimeZone::fromSecondsAheadOfUtc(offset) : QTimeZone::UTC);
    if (!result.isValid()) return std::nullopt;
    return result;
}

std::optional<QDateTime> dateFromReferenceSeconds(double seconds) {
    // 2001-01-01 00:00:00 UTC is 978,307,200 seconds after 1970; keep to years 1 to 9999.
    constexpr double kReference = 978'307'200.0;
    const double epoch = kReference + seconds;
    if (!std::isfinite(epoch) || epoch < -62'135'596'800.0 || epoch > 253'402'300'799.0) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(epoch * 1000.0)), QTimeZone::UTC);
}

StoreList<HistoryEntry> readHistory(const QString& path) {
    return readStore<HistoryEntry>(path, [](simdjson::dom::object o) {
        HistoryEntry entry;
        simdjson::dom::element e;
        if (o["text"].get(e) == simdjson::SUCCESS) entry.text = text(e);
        entry.date = dateOf(o);
        entry.source = optionalText(o, "source");
        return entry;
    });
}

StoreList<Meeting> readMeetings(const QString& path) {
    return readStore<Meeting>(path, [](simdjson::dom::object o) {
        Meeting m;
        m.id = textOr(o, "id", {});
        m.title = textOr(o, "title", m.title);
        m.date = dateOf(o);
        m.duration = numberOr(o, "duration", 0);
        m.app = textOr(o, "app", {});
        m.summary = optionalText(o, "summary");
        m.meName = textOr(o, "meName", m.meName);
        m.themName = textOr(o, "themName", m.themName);
        simdjson::dom::array lines;
        if (o["lines"].get_array().get(lines) == simdjson::SUCCESS) {
            for (simdjson::dom::element element : lines) {
                simdjson::dom::object line;
                if (element.get_object().get(line) != simdjson::SUCCESS) continue;
                m.lines.append({numberOr(line, "start", 0), optionalText(line, "speaker"), textOr(line, "text", {})});
            }
        }
        return m;
    });
}

}  // namespace voxtell::mcp
