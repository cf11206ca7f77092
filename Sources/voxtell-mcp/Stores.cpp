#include "Stores.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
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

std::string_view textOf(simdjson::dom::element e) {
    std::string_view s;
    if (e.get_string().get(s) != simdjson::SUCCESS) return {};
    return s;
}

// The value of the last field of that key, as Qt's reader keeps it when a key comes twice.
std::optional<simdjson::dom::element> field(simdjson::dom::object o, std::string_view key) {
    std::optional<simdjson::dom::element> found;
    for (const auto f : o)
        if (f.key == key) found = f.value;
    return found;
}

std::optional<std::string_view> optionalView(simdjson::dom::object o, std::string_view key) {
    std::string_view s;
    const auto value = field(o, key);
    if (!value || value->get_string().get(s) != simdjson::SUCCESS) return std::nullopt;
    return s;
}

std::optional<QString> optionalText(simdjson::dom::object o, std::string_view key) {
    if (const auto view = optionalView(o, key)) return text(*view);
    return std::nullopt;
}

QString textOr(simdjson::dom::object o, std::string_view key, const QString& fallback) {
    return optionalText(o, key).value_or(fallback);
}

double numberOr(simdjson::dom::object o, std::string_view key, double fallback) {
    double v = 0;
    const auto value = field(o, key);
    if (!value || value->get_double().get(v) != simdjson::SUCCESS || !std::isfinite(v)) return fallback;
    return v;
}

std::optional<qint64> dateOf(simdjson::dom::element e) {
    std::string_view s;
    if (e.get_string().get(s) == simdjson::SUCCESS) return parseStoredDate(s);
    double seconds = 0;
    if (e.get_double().get(seconds) == simdjson::SUCCESS) return dateFromReferenceSeconds(seconds);
    return std::nullopt;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A raw byte order mark at the start of a string, which Qt's reader drops and the fast one keeps.
bool markOpensAString(std::string_view json) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    for (const char* at = json.data(), *end = at + json.size();;) {
        const auto* found = static_cast<const char*>(::memmem(at, size_t(end - at), mark.data(), mark.size()));
        if (!found) return false;
        if (found > json.data() && found[-1] == '"') return true;
        at = found + 1;
    }
}

// A number the fast reader made zero: Qt's reader refuses one too small for a double.
bool holdsZeroDouble(simdjson::dom::element e) {
    switch (e.type()) {
    case simdjson::dom::element_type::ARRAY:
        for (simdjson::dom::element item : simdjson::dom::array(e))
            if (holdsZeroDouble(item)) return true;
        return false;
    case simdjson::dom::element_type::OBJECT:
        for (const auto f : simdjson::dom::object(e))
            if (holdsZeroDouble(f.value)) return true;
        return false;
    case simdjson::dom::element_type::DOUBLE: return double(e) == 0;
    default: return false;
    }
}

// A text as strict JSON, a lone surrogate made U+FFFD as the application makes it.
void writeString(std::string& out, const QString& text) {
    const QByteArray utf8 = madeValid(text).toUtf8();
    out += '"';
    for (const char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uchar(c) < 0x20) {
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uchar(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

void writeValue(std::string& out, const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool: out += value.toBool() ? "true" : "false"; break;
    case QJsonValue::Double: {
        // Whole numbers stay whole, so that both readers round a long one to a double alike. A
        // double beyond 64 bits is written with an exponent: the shortest form of 1.2e21 is
        // all digits, which the fast reader refuses as an integer too large.
        const QVariant number = value.toVariant();
        const double real = value.toDouble();
        char text[32];
        const auto written =
            number.typeId() == QMetaType::LongLong ? std::to_chars(text, text + sizeof text, number.toLongLong())
            : std::abs(real) >= 0x1p63 ? std::to_chars(text, text + sizeof text, real, std::chars_format::scientific)
                                       : std::to_chars(text, text + sizeof text, real);
        out.append(text, written.ptr);
        break;
    }
    case QJsonValue::String: writeString(out, value.toString()); break;
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue& item : value.toArray()) {
            if (!std::exchange(first, false)) out += ',';
            writeValue(out, item);
        }
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        // A key Qt's reader made from one with a raw byte order mark comes twice in its object
        // (next to each other: the keys are in order); it is written once, with the value the
        // application's lookup finds.
        out += '{';
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it != object.begin()) {
                if (std::prev(it).key() == it.key()) continue;
                out += ',';
            }
            writeString(out, it.key());
            out += ':';
            writeValue(out, object.value(it.key()));
        }
        out += '}';
        break;
    }
    default: out += "null"; break;
    }
}

// The file as the application's reader takes it, written again as strict JSON for the fast
// reader; the reason in the user's words when that reader refuses it too.
std::expected<std::string, QString> asTheApplicationReadsIt(const std::string& json) {
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), qsizetype(json.size())), &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(QStringLiteral("файл повреждён (%1)").arg(error.errorString()));
    std::string strict;
    strict.reserve(json.size() + simdjson::SIMDJSON_PADDING);
    writeValue(strict, document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
    return strict;
}

// Parses the whole store before anything is taken from it, so that a damaged file is told as
// such and never read in part.
template <typename Record, typename Decode>
StoreList<Record> readStore(const QString& path, Decode decode) {
    auto bytes = readStoreBytes(path);
    if (!bytes) return std::unexpected(cannotRead(path, bytes.error()));
    Store<Record> store;
    if (!*bytes) return store;
    std::string& json = **bytes;
    auto parser = std::make_shared<simdjson::dom::parser>();
    simdjson::dom::element root;
    // Where the fast reader refuses the file, or may read it otherwise than the application, the
    // file is read as the application reads it. The texts are copied into the parser's document,
    // so the bytes can go.
    if (parser->parse(json).get(root) != simdjson::SUCCESS || markOpensAString(json) || holdsZeroDouble(root)) {
        auto strict = asTheApplicationReadsIt(json);
        if (!strict) return std::unexpected(cannotRead(path, strict.error()));
        json = std::move(*strict);
        if (const auto error = parser->parse(json).get(root); error != simdjson::SUCCESS)
            return std::unexpected(cannotRead(
                path, QStringLiteral("файл повреждён (%1)").arg(QLatin1String(simdjson::error_message(error)))));
    }
    simdjson::dom::array array;
    if (root.get_array().get(array) != simdjson::SUCCESS)
        return std::unexpected(cannotRead(path, QStringLiteral("в файле не список записей")));
    store.records.reserve(qsizetype(array.size()));
    for (simdjson::dom::element element : array) {
        simdjson::dom::object object;
        if (element.get_object().get(object) != simdjson::SUCCESS) continue;  // one bad element
        store.records.append(decode(object));
    }
    store.document = std::move(parser);  // the texts point into it
    return store;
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
    if (st.st_size > kStoreSizeLimit) return std::unexpected(QStringLiteral("файл больше 2 ГиБ"));
    // Read to the end, whatever the size said (the file is replaced, not rewritten, but be safe),
    // never past the limit; the parser's padding stays free after the bytes.
    std::string bytes;
    size_t capacity = size_t(st.st_size) + 1;
    int error = 0;
    for (;;) {
        bool full = false;
        const size_t kept = bytes.size();
        bytes.resize_and_overwrite(capacity + simdjson::SIMDJSON_PADDING, [&](char* data, size_t) {
            size_t have = kept;
            while (have < capacity) {
                const ssize_t n = ::read(fd, data + have, capacity - have);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    error = n < 0 ? errno : 0;
                    return have;
                }
                have += size_t(n);
            }
            full = true;
            return have;
        });
        if (error) return std::unexpected(reasonFor(error));
        if (!full) break;
        if (qint64(bytes.size()) > kStoreSizeLimit) return std::unexpected(QStringLiteral("файл больше 2 ГиБ"));
        capacity = std::min<size_t>(capacity * 2, size_t(kStoreSizeLimit) + 1);
    }
    return std::optional<std::string>(std::move(bytes));
}

QString madeValid(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

QString text(std::string_view utf8) {
    // QString::fromUtf8 skips one byte order mark at the start; each is a character here.
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    qsizetype marks = 0;
    for (; utf8.starts_with(mark); ++marks) utf8.remove_prefix(mark.size());
    QString decoded = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    if (marks) decoded.prepend(QString(marks, QChar(0xFEFF)));
    return decoded;
}

std::optional<qint64> parseStoredDate(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM|±HHMM)
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > kDays[month - 1] + (month == 2 && isLeap(year))) return std::nullopt;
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
    const qint64 seconds =
        daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return seconds * 1000 + msec;
}

std::optional<qint64> dateFromReferenceSeconds(double seconds) {
    // 2001-01-01 00:00:00 UTC is 978,307,200 seconds after 1970; keep to years 1 to 9999.
    constexpr double kReference = 978'307'200.0;
    const double epoch = kReference + seconds;
    if (!std::isfinite(epoch) || epoch < -62'135'596'800.0 || epoch > 253'402'300'799.0) return std::nullopt;
    return qint64(std::floor(epoch * 1000.0));
}

StoreList<HistoryEntry> readHistory(const QString& path) {
    return readStore<HistoryEntry>(path, [](simdjson::dom::object o) {
        // One pass over the fields: this runs for every entry of a history of thousands. A key
        // that comes twice counts by its last value, as for the application.
        HistoryEntry entry;
        for (const auto f : o) {
            if (f.key == "text") {
                entry.text = textOf(f.value);
            } else if (f.key == "date") {
                entry.date = dateOf(f.value);
            } else if (f.key == "source") {
                std::string_view source;
                entry.source = f.value.get_string().get(source) == simdjson::SUCCESS
                                   ? std::optional<std::string_view>(source)
                                   : std::nullopt;
            }
        }
        return entry;
    });
}

StoreList<Meeting> readMeetings(const QString& path) {
    return readStore<Meeting>(path, [](simdjson::dom::object o) {
        Meeting m;
        m.id = textOr(o, "id", {});
        m.title = textOr(o, "title", m.title);
        if (const auto date = field(o, "date")) m.date = dateOf(*date);
        m.duration = numberOr(o, "duration", 0);
        m.app = textOr(o, "app", {});
        m.summary = optionalText(o, "summary");
        m.meName = textOr(o, "meName", m.meName);
        m.themName = textOr(o, "themName", m.themName);
        simdjson::dom::array lines;
        if (const auto value = field(o, "lines"); value && value->get_array().get(lines) == simdjson::SUCCESS) {
            for (simdjson::dom::element element : lines) {
                simdjson::dom::object line;
                if (element.get_object().get(line) != simdjson::SUCCESS) continue;
                MeetingLine l;
                for (const auto f : line) {
                    double start = 0;
                    std::string_view speaker;
                    if (f.key == "text") {
                        l.text = textOf(f.value);
                    } else if (f.key == "start") {
                        const bool number =
                            f.value.get_double().get(start) == simdjson::SUCCESS && std::isfinite(start);
                        l.start = number ? start : 0;
                    } else if (f.key == "speaker") {
                        l.speaker = f.value.get_string().get(speaker) == simdjson::SUCCESS
                                        ? std::optional<std::string_view>(speaker)
                                        : std::nullopt;
                    }
                }
                m.lines.append(l);
            }
        }
        return m;
    });
}

}  // namespace voxtell::mcp
