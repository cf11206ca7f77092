#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <expected>
#include <optional>

namespace voxtell {

class JsonWriter;
class Preferences;

// One line of a meeting's transcript, on the meeting's time axis.
struct MeetingLine {
    QUuid id = QUuid::createUuid();
    double start = 0;
    double end = 0;
    QString speaker;  // "me" (the microphone) or "them"
    QString text;

    bool operator==(const MeetingLine&) const = default;
};

// One recorded or imported conversation (meetings.json, newest first).
struct Meeting {
    enum class Status { recording, transcribing, done, failed };

    QUuid id = QUuid::createUuid();
    QDateTime date;
    QString title;
    QString app;
    double duration = 0;
    Status status = Status::recording;
    QList<MeetingLine> lines;
    std::optional<QString> summary;
    QString meName;    // L("Вы") when made
    QString themName;  // L("Собеседник") when made
    std::optional<QString> error;

    // A meeting as its creator makes one: the default side names through L, in the interface
    // language of the moment.
    static Meeting make(QDateTime date, QString title, QString app, Status status);

    static QString rawValue(Status s);
    static std::optional<Status> statusFromRaw(QStringView raw);

    // meName for "me" lines, themName for every other speaker.
    QString displayName(const MeetingLine& line) const;
    // "name: text" per line, joined with "\n".
    QString transcriptText() const;
    // The .md export.
    QString markdown() const;

    void write(JsonWriter& out) const;

    bool operator==(const Meeting&) const = default;
};

// What a detected call does.
enum class MeetingAutoMode { off, ask, always };

namespace MeetingAuto {
QString rawValue(MeetingAutoMode mode);
// Exact raw values only.
std::optional<MeetingAutoMode> fromRaw(QStringView raw);
// The `meetingAuto` preference: "off" and "always" as named, anything else `ask`.
MeetingAutoMode current(const Preferences& prefs);
}  // namespace MeetingAuto

// meetings.json: the whole list, written by the meeting store alone and read by voxtell-mcp.
namespace MeetingsFile {

QString path();  // in the data folder

QByteArray encode(const QList<Meeting>& meetings);
// All or nothing: any element that lacks a key, holds a value of another type, names another
// status, carries a date in another form or an id that is no UUID makes the whole file
// unreadable. The error says where.
std::expected<QList<Meeting>, QString> decode(const QByteArray& bytes);

struct Loaded {
    QList<Meeting> meetings;
    // For the user: set when the file existed but was not read; it was moved aside first.
    QString error;
    // The unread file could not be moved aside: writing the list would destroy it.
    bool keptInPlace = false;
};
// Reads the file at start. A missing file is an empty list. One that is not read or does not
// decode is renamed aside before anything can write over it, logged, and told in `error`.
Loaded load(const QString& path);

// Writes the list atomically (mode 0600). False, with the reason, when it could not.
bool save(const QList<Meeting>& meetings, const QString& path, QString* error = nullptr);

}  // namespace MeetingsFile

}  // namespace voxtell
