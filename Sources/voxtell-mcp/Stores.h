#pragma once

#include <QList>
#include <QString>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace voxtell::mcp {

// The application's two stores as the server reads them: untyped JSON arrays of objects, each
// field looked up by its key, a field that is missing or of another type taking its default,
// and an element that is not an object skipped. The server shares no record type with the
// application; these are its own views.

// Texts stay UTF-8 inside the parsed document until one is shown: a search reads every text of
// both stores, and most never need converting. Dates are milliseconds since 1970 (UTC).
struct HistoryEntry {
    std::string_view text;
    std::optional<qint64> date;
    std::optional<std::string_view> source;  // "dictation", "file", "link", "note"
};

struct MeetingLine {
    double start = 0;                         // seconds from the start of the recording
    std::optional<std::string_view> speaker;  // "me" for the user
    std::string_view text;
};

struct Meeting {
    QString id;
    QString title = QStringLiteral("Встреча");
    std::optional<qint64> date;
    double duration = 0;  // seconds
    QString app;
    std::optional<QString> summary;
    QList<MeetingLine> lines;
    QString meName = QStringLiteral("Вы");
    QString themName = QStringLiteral("Собеседник");
};

// The records of a store and the document their texts point into.
template <typename Record>
struct Store {
    QList<Record> records;
    std::shared_ptr<const void> document;
};

// A store's records, or the text that names the store and says why it cannot be read. A store
// that does not exist has no records.
template <typename Record>
using StoreList = std::expected<Store<Record>, QString>;

StoreList<HistoryEntry> readHistory(const QString& path);
StoreList<Meeting> readMeetings(const QString& path);

inline QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// A store is read only when it is a regular file (or a link to one) of at most this size.
inline constexpr qint64 kStoreSizeLimit = 128LL * 1024 * 1024;

// The bytes of a store, with room after them for the JSON parser; nothing when the file does
// not exist; the reason (in the user's words) when it exists but cannot be read.
std::expected<std::optional<std::string>, QString> readStoreBytes(const QString& path);

// A stored date, in milliseconds since 1970: text in the ISO 8601 internet form (date, "T",
// time, optional fraction, "Z" or an offset), or a number of seconds since 2001-01-01 00:00:00
// UTC. Anything else, and a year outside 1 to 9999: no date.
std::optional<qint64> parseStoredDate(std::string_view text);
std::optional<qint64> dateFromReferenceSeconds(double seconds);

}  // namespace voxtell::mcp
