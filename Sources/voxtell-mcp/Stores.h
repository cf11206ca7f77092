#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace voxtell::mcp {

// The application's two stores as the server reads them: untyped JSON arrays of objects, each
// field looked up by its key, a field that is missing or of another type taking its default,
// and an element that is not an object skipped. The server shares no record type with the
// application; these are its own views.

struct HistoryEntry {
    QString text;
    std::optional<QDateTime> date;
    std::optional<QString> source;  // "dictation", "file", "link", "note"
};

struct MeetingLine {
    double start = 0;                // seconds from the start of the recording
    std::optional<QString> speaker;  // "me" for the user
    QString text;
};

struct Meeting {
    QString id;
    QString title = QStringLiteral("Встреча");
    std::optional<QDateTime> date;
    double duration = 0;  // seconds
    QString app;
    std::optional<QString> summary;
    QList<MeetingLine> lines;
    QString meName = QStringLiteral("Вы");
    QString themName = QStringLiteral("Собеседник");
};

// A list read from a store, or the text that names the store and says why it cannot be read.
// A store that does not exist is an empty list.
template <typename Record>
using StoreList = std::expected<QList<Record>, QString>;

StoreList<HistoryEntry> readHistory(const QString& path);
StoreList<Meeting> readMeetings(const QString& path);

// A store is read only when it is a regular file (or a link to one) of at most this size.
inline constexpr qint64 kStoreSizeLimit = 128LL * 1024 * 1024;

// The bytes of a store, with room after them for the JSON parser; nothing when the file does
// not exist; the reason (in the user's words) when it exists but cannot be read.
std::expected<std::optional<std::string>, QString> readStoreBytes(const QString& path);

// A stored date: text in the ISO 8601 internet form (date, "T", time, optional fraction, "Z" or
// an offset), or a number of seconds since 2001-01-01 00:00:00 UTC. Anything else: no date.
std::optional<QDateTime> parseStoredDate(std::string_view text);
std::optional<QDateTime> dateFromReferenceSeconds(double seconds);

}  // namespace voxtell::mcp
