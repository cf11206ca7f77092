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
// field looked up by its key (the last of that key, as the application takes it), a field that
// is missing or of another type taking its default, and an element that is not an object
// skipped. The server shares no record type with the application; these are its own views.
//
// Both programs read every file alike. The fast reader (simdjson) takes strict JSON; a file the
// application's reader (Qt's) takes and it refuses is read the way the application reads it:
// an escaped lone surrogate as U+FFFD, raw control characters in strings, a byte order mark at
// the start of a string dropped, a number too small for a double refused.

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

// A stored text as the application reads it: a byte order mark at its start is a character of
// the text (QString::fromUtf8 would drop it).
QString text(std::string_view utf8);
// A text made valid UTF-16 as the application makes every text it stores: a lone surrogate becomes
// U+FFFD, so that the text has a UTF-8 form that reads back as itself.
QString madeValid(QString text);

// A store is read only when it is a regular file (or a link to one) of at most this size, the
// application's limit: 2 GiB less a byte, far beyond any real store, and the most Qt's reader
// (which reads a file the fast one refuses) takes in one piece.
inline constexpr qint64 kStoreSizeLimit = 2LL * 1024 * 1024 * 1024 - 1;

// The bytes of a store, with room after them for the JSON parser; nothing when the file does
// not exist; the reason (in the user's words) when it exists but cannot be read.
std::expected<std::optional<std::string>, QString> readStoreBytes(const QString& path);

// A stored date, in milliseconds since 1970: text in the ISO 8601 internet form (date, "T",
// time, optional fraction, "Z" or an offset), or a number of seconds since 2001-01-01 00:00:00
// UTC. Anything else, and a year outside 1 to 9999: no date.
std::optional<qint64> parseStoredDate(std::string_view text);
std::optional<qint64> dateFromReferenceSeconds(double seconds);

}  // namespace voxtell::mcp
