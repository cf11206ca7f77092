/*
 * Converts meetings to JSON and back, and renders them as plain text and Markdown. Reading goes
 * from bytes through the JSON parser to one decoder for a meeting and one for a line; each returns
 * a value or a text naming the fault, and the first fault ends the whole decode. Writing uses the
 * same key names, so a key changed on one side has to change on the other. Loading adds the file
 * handling around the decoder: a file that fails is moved aside, and the caller learns whether
 * that worked before it saves over the path.
 */
#include "Meeting.h"

#include "core/DiagnosticsLog.h"
#include "core/Formatters.h"
#include "core/JsonFieldReader.h"
#include "core/JsonWriter.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "core/Text.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>

#include <cmath>

namespace voxtell {

namespace {

using namespace Qt::StringLiterals;

// A line's start as "m:ss" of whole seconds cut toward zero: no hour field, and nothing below
// 0:00 (a start before the recording counted as started shows as its beginning).
QString lineTime(double start) { return Format::clock(start); }

std::expected<MeetingLine, QString> decodeLine(const QJsonValue& value) {
    if (!value.isObject()) return std::unexpected(u"a line is no object"_s);
    const QJsonObject o = value.toObject();
    // Reads are not checked one by one: the reader keeps the problem, and `ok()` is asked once
    // after the last of them, before the line is handed out.
    JsonFieldReader r{o};
    MeetingLine line;
    line.id = r.uuid();
    line.start = r.number("start"_L1);
    line.end = r.number("end"_L1);
    line.speaker = r.string("speaker"_L1);
    line.text = r.string("text"_L1);
    if (!r.ok()) return std::unexpected(u"line key \"%1\""_s.arg(r.problem));
    return line;
}

// Simple fields are read first and the lines last, so a meeting with a bad key is refused before
// any of its lines is decoded.
std::expected<Meeting, QString> decodeMeeting(const QJsonValue& value) {
    if (!value.isObject()) return std::unexpected(u"no object"_s);
    const QJsonObject o = value.toObject();
    JsonFieldReader r{o};
    Meeting m;
    m.id = r.uuid();
    const auto date = Storage::parseDate(r.string("date"_L1));
    if (!date) r.fail("date"_L1);
    m.title = r.string("title"_L1);
    m.app = r.string("app"_L1);
    m.duration = r.number("duration"_L1);
    const auto status = Meeting::statusFromRaw(r.string("status"_L1));
    if (!status) r.fail("status"_L1);
    const QJsonValue lines = o.value("lines"_L1);
    // A missing key gives an undefined value, which is no array either, so a meeting without lines
    // must still carry an empty array.
    if (!lines.isArray()) r.fail("lines"_L1);
    m.summary = r.optionalString("summary"_L1);
    m.meName = r.string("meName"_L1);
    m.themName = r.string("themName"_L1);
    m.error = r.optionalString("error"_L1);
    // Has to stay ahead of the two dereferences below: a date or status that did not parse was
    // reported through `fail`, so past this check both hold a value.
    if (!r.ok()) return std::unexpected(u"key \"%1\""_s.arg(r.problem));
    m.date = *date;
    m.status = *status;
    const QJsonArray array = lines.toArray();
    m.lines.reserve(array.size());
    for (const QJsonValue& v : array) {
        auto line = decodeLine(v);
        // The text names the key at fault but not which line it was in; `decode` puts the
        // meeting's number in front.
        if (!line) return std::unexpected(line.error());
        m.lines.append(std::move(*line));
    }
    return m;
}

}  // namespace

Meeting Meeting::make(QDateTime date, QString title, QString app, Status status) {
    Meeting m;
    m.date = std::move(date);
    m.title = std::move(title);
    m.app = std::move(app);
    m.status = status;
    // Both names are stored in the meeting itself, so a later change of interface language leaves
    // existing meetings as they were.
    m.meName = L(u"Вы"_s);
    m.themName = L(u"Собеседник"_s);
    return m;
}

// These strings are what the file holds: changing one makes files already written with it
// undecodable.
QString Meeting::rawValue(Status s) {
    switch (s) {
    case Status::recording: return u"recording"_s;
    case Status::transcribing: return u"transcribing"_s;
    case Status::done: return u"done"_s;
    case Status::failed: return u"failed"_s;
    }
    return {};
}

// Compares against `rawValue`, so the spelling lives in one place. The match is exact, case
// included, and a new status must be added to this list too, or it could be written but not read
// back.
std::optional<Meeting::Status> Meeting::statusFromRaw(QStringView raw) {
    for (Status s : {Status::recording, Status::transcribing, Status::done, Status::failed})
        if (raw == rawValue(s)) return s;
    return std::nullopt;
}

QString Meeting::displayName(const MeetingLine& line) const { return line.speaker == u"me"_s ? meName : themName; }

QString Meeting::transcriptText() const {
    QStringList out;
    out.reserve(lines.size());
    for (const MeetingLine& line : lines) out << displayName(line) + u": "_s + line.text;
    return out.join(u'\n');
}

// Title, then a line with date, app and duration, then the summary if there is one, then the
// transcript. The transcript heading is written even when there are no lines.
QString Meeting::markdown() const {
    QString md = u"# "_s + title + u"\n\n"_s;
    // The date as the meeting's page shows it.
    md += Format::dateAndTime(date, Format::DateStyle::spelledOut);
    md += u" · "_s + app + u" · "_s + Format::humanDuration(duration) + u"\n\n"_s;
    if (summary) md += L(u"## Выжимка\n\n%@\n\n"_s, *summary);
    md += L(u"## Расшифровка\n\n"_s);
    QStringList out;
    out.reserve(lines.size());
    for (const MeetingLine& line : lines)
        out << u"**"_s + displayName(line) + u"** ["_s + lineTime(line.start) + u"]: "_s + line.text;
    md += out.join(u"\n\n"_s);
    return md;
}

void Meeting::write(JsonWriter& out) const {
    out.beginObject();
    out.key("id"_L1).string(Storage::formatUuid(id));
    out.key("date"_L1).string(Storage::formatDate(date));
    out.key("title"_L1).string(title);
    out.key("app"_L1).string(app);
    out.key("duration"_L1).number(duration);
    out.key("status"_L1).string(rawValue(status));
    out.key("lines"_L1);
    out.beginArray();
    for (const MeetingLine& line : lines) {
        out.beginObject();
        out.key("id"_L1).string(Storage::formatUuid(line.id));
        out.key("start"_L1).number(line.start);
        out.key("end"_L1).number(line.end);
        out.key("speaker"_L1).string(line.speaker);
        out.key("text"_L1).string(line.text);
        out.endObject();
    }
    out.endArray();
    // An unset summary or error leaves its key out, while one set to an empty text is still
    // written, so the two cases stay apart in the file.
    if (summary) out.key("summary"_L1).string(*summary);
    out.key("meName"_L1).string(meName);
    out.key("themName"_L1).string(themName);
    if (error) out.key("error"_L1).string(*error);
    out.endObject();
}

QString MeetingAuto::rawValue(MeetingAutoMode mode) {
    switch (mode) {
    case MeetingAutoMode::off: return u"off"_s;
    case MeetingAutoMode::ask: return u"ask"_s;
    case MeetingAutoMode::always: return u"always"_s;
    }
    return {};
}

std::optional<MeetingAutoMode> MeetingAuto::fromRaw(QStringView raw) {
    for (MeetingAutoMode m : {MeetingAutoMode::off, MeetingAutoMode::ask, MeetingAutoMode::always})
        if (raw == rawValue(m)) return m;
    return std::nullopt;
}

MeetingAutoMode MeetingAuto::current(const Preferences& prefs) {
    const QString raw = prefs.stringValue(u"meetingAuto"_s);
    if (raw == u"off"_s) return MeetingAutoMode::off;
    if (raw == u"always"_s) return MeetingAutoMode::always;
    return MeetingAutoMode::ask;
}

QString MeetingsFile::path() { return Storage::dataFolder() + u"/meetings.json"_s; }

QByteArray MeetingsFile::encode(const QList<Meeting>& meetings) {
    JsonWriter out;
    out.beginArray();
    for (const Meeting& m : meetings) m.write(out);
    out.endArray();
    return out.take();
}

std::expected<QList<Meeting>, QString> MeetingsFile::decode(const QByteArray& bytes) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    // A file of zero bytes ends here as a parse error; a list without meetings is an empty array
    // instead.
    if (parse.error != QJsonParseError::NoError) return std::unexpected(parse.errorString());
    if (!doc.isArray()) return std::unexpected(u"not an array"_s);
    const QJsonArray array = doc.array();
    QList<Meeting> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        auto meeting = decodeMeeting(array.at(i));
        // Counted from one for the log: a bad date in the third element reads `meeting 3: key
        // "date"`.
        if (!meeting) return std::unexpected(u"meeting %1: %2"_s.arg(i + 1).arg(meeting.error()));
        out.append(std::move(*meeting));
    }
    return out;
}

MeetingsFile::Loaded MeetingsFile::load(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    if (const int stale = Storage::removeStaleTemporaries(path))
        Paster::log(u"meetings: removed %1 unfinished copies of %2"_s.arg(stale).arg(name));
    const auto bytes = Storage::readStoreFile(path);
    // Only a missing file counts as a fresh start. Any other read failure goes on, since an empty
    // list returned for it could later be saved over meetings that are still on disk.
    if (!bytes && bytes.error().failure == Storage::ReadFailure::missing) return {};
    // Folds a failed read and a failed decode into one error, so the code below treats both alike.
    std::expected<QList<Meeting>, QString> decoded = bytes ? decode(*bytes) : std::unexpected(bytes.error().reason);
    if (decoded) return {std::move(*decoded), {}};
    // Kept byte for byte beside it before the first write of the list could replace it.
    const QString aside = Storage::setAside(path);
    Loaded out;
    if (aside.isEmpty()) {
        Paster::log(u"meetings: %1 not read (%2); could not move it aside"_s.arg(name, decoded.error()));
        out.error = L(u"Не удалось прочитать список встреч (%@)."_s, name);
    } else {
        const QString kept = QFileInfo(aside).fileName();
        Paster::log(u"meetings: %1 not read (%2); kept as %3"_s.arg(name, decoded.error(), kept));
        out.error = L(u"Не удалось прочитать список встреч. Файл сохранён как %@."_s, kept);
    }
    // An empty name from `setAside` means the file still sits at `path`, so the caller must not
    // save there.
    out.keptInPlace = aside.isEmpty();
    return out;
}

// Encodes the whole list on every save; there is no partial update.
bool MeetingsFile::save(const QList<Meeting>& meetings, const QString& path, QString* error) {
    return Storage::writeAtomically(path, encode(meetings), std::nullopt, error);
}

}  // namespace voxtell
