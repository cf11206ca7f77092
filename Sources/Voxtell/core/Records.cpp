/*
 * Turns transcripts, app rules, snippets and replacements into JSON and back. The types share one
 * pattern: write puts out one object, fromJson reads it back and gives nothing if a required field
 * fails, and makeTextValid passes the text fields through Text::madeValid in place. The key names
 * in write and fromJson must match, and nothing but the spelling ties them together, so a new
 * field needs a line in both.
 */
#include "Records.h"

#include "JsonFieldReader.h"
#include "Storage.h"
#include "Text.h"

namespace voxtell {

namespace {

// An unset value leaves its key out rather than writing null; a set but empty string is still
// written, so the two stay apart in the file.
void putOptional(JsonWriter& out, QLatin1StringView key, const std::optional<QString>& v) {
    if (v) out.key(key).string(*v);
}

void makeValid(QString& text) { text = Text::madeValid(std::move(text)); }
// Unset stays unset, so a missing title does not become an empty one.
void makeValid(std::optional<QString>& text) {
    if (text) makeValid(*text);
}

}  // namespace

QString Transcript::rawValue(Source s) {
    switch (s) {
    case Source::dictation: return QStringLiteral("dictation");
    case Source::file: return QStringLiteral("file");
    case Source::link: return QStringLiteral("link");
    case Source::note: return QStringLiteral("note");
    }
    // Reached only by a value outside the enum. The empty name matches no source, so such a record
    // would not read back.
    return {};
}

std::optional<Transcript::Source> Transcript::sourceFromRaw(QStringView raw) {
    // Compares with rawValue, so the spellings live in one place, but a new source has to be added
    // to this list too, or its records are written and then refused on reading. The match is
    // exact: "File" is not "file".
    for (Source s : {Source::dictation, Source::file, Source::link, Source::note})
        if (raw == rawValue(s)) return s;
    return std::nullopt;
}

void Transcript::write(JsonWriter& out) const {
    out.beginObject();
    out.key(QLatin1StringView("id")).string(Storage::formatUuid(id));
    out.key(QLatin1StringView("date")).string(Storage::formatDate(date));
    out.key(QLatin1StringView("text")).string(text);
    // A duration that is not a finite number has no JSON form; the writer puts 0.
    out.key(QLatin1StringView("duration")).number(duration);
    out.key(QLatin1StringView("source")).string(rawValue(source));
    putOptional(out, QLatin1StringView("title"), title);
    putOptional(out, QLatin1StringView("pendingAudio"), pendingAudio);
    putOptional(out, QLatin1StringView("recognitionFailure"), recognitionFailure);
    // Written only when true; fromJson takes a missing key as false. A transcript with no optional
    // parts has five keys: id, date, text, duration and source.
    if (audioSaved) out.key(QLatin1StringView("audioSaved")).boolean(true);
    if (recognizedAt) out.key(QLatin1StringView("recognizedAt")).string(Storage::formatDate(*recognizedAt));
    putOptional(out, QLatin1StringView("recognizedAudio"), recognizedAudio);
    out.endObject();
}

std::optional<Transcript> Transcript::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    // The fields are read without checks between them; ok() at the end answers for those read
    // through this reader.
    JsonFieldReader r{o};
    Transcript t;
    t.id = r.uuid();
    const auto date = Storage::parseDate(r.string(QLatin1StringView("date")));
    t.text = r.string(QLatin1StringView("text"));
    t.duration = r.number(QLatin1StringView("duration"));
    const auto source = sourceFromRaw(r.string(QLatin1StringView("source")));
    t.title = r.optionalString(QLatin1StringView("title"));
    // Only plain file names of Audio/: they are read back from a file others can edit.
    const auto recording = [&r](QLatin1StringView key) {
        std::optional<QString> name = r.optionalString(key);
        // An empty name, "a/b.wav" or ".." counts as no recording; the transcript itself is kept.
        if (name && (name->isEmpty() || name->contains(u'/') || name->startsWith(u'.'))) name.reset();
        return name;
    };
    t.pendingAudio = recording(QLatin1StringView("pendingAudio"));
    t.recognizedAudio = recording(QLatin1StringView("recognizedAudio"));
    t.recognitionFailure = r.optionalString(QLatin1StringView("recognitionFailure"));
    t.audioSaved = r.optionalBoolean(QLatin1StringView("audioSaved")).value_or(false);
    // Only what the retention reads: a value that is no date of ours counts as none.
    if (const QJsonValue at = o.value(QLatin1StringView("recognizedAt")); at.isString())
        t.recognizedAt = Storage::parseDate(at.toString());
    // A date that does not parse or an unknown source refuses the whole transcript, as a failed
    // read does. recognizedAt is taken from the object directly, so a bad value there does not.
    if (!r.ok() || !date || !source) return std::nullopt;
    t.date = *date;
    t.source = *source;
    return t;
}

void Transcript::makeTextValid() {
    makeValid(text);
    makeValid(title);
    makeValid(recognitionFailure);
}

void AppRule::write(JsonWriter& out) const {
    out.beginObject();
    out.key(QLatin1StringView("id")).string(Storage::formatUuid(id));
    out.key(QLatin1StringView("bundleID")).string(bundleID);
    out.key(QLatin1StringView("name")).string(name);
    putOptional(out, QLatin1StringView("path"), path);
    // Both switches are written even when false, as fromJson reads them with boolean, not with
    // optionalBoolean as it does audioSaved.
    out.key(QLatin1StringView("lowercaseStart")).boolean(lowercaseStart);
    out.key(QLatin1StringView("noTrailingPeriod")).boolean(noTrailingPeriod);
    putOptional(out, QLatin1StringView("language"), language);
    putOptional(out, QLatin1StringView("mode"), mode);
    out.endObject();
}

std::optional<AppRule> AppRule::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    JsonFieldReader r{o};
    AppRule a;
    a.id = r.uuid();
    a.bundleID = r.string(QLatin1StringView("bundleID"));
    a.name = r.string(QLatin1StringView("name"));
    a.path = r.optionalString(QLatin1StringView("path"));
    a.lowercaseStart = r.boolean(QLatin1StringView("lowercaseStart"));
    a.noTrailingPeriod = r.boolean(QLatin1StringView("noTrailingPeriod"));
    a.language = r.optionalString(QLatin1StringView("language"));
    a.mode = r.optionalString(QLatin1StringView("mode"));
    if (!r.ok()) return std::nullopt;
    return a;
}

void AppRule::makeTextValid() {
    makeValid(bundleID);
    makeValid(name);
    makeValid(path);
    makeValid(language);
    makeValid(mode);
}

void Snippet::write(JsonWriter& out) const {
    out.beginObject();
    out.key(QLatin1StringView("id")).string(Storage::formatUuid(id));
    out.key(QLatin1StringView("trigger")).string(trigger);
    out.key(QLatin1StringView("text")).string(text);
    out.endObject();
}

std::optional<Snippet> Snippet::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    JsonFieldReader r{o};
    Snippet s;
    s.id = r.uuid();
    s.trigger = r.string(QLatin1StringView("trigger"));
    s.text = r.string(QLatin1StringView("text"));
    // No field of a snippet is optional, so one failed read refuses the whole of it.
    if (!r.ok()) return std::nullopt;
    return s;
}

void Snippet::makeTextValid() {
    makeValid(trigger);
    makeValid(text);
}

void Replacement::write(JsonWriter& out) const {
    out.beginObject();
    out.key(QLatin1StringView("id")).string(Storage::formatUuid(id));
    out.key(QLatin1StringView("from")).string(from);
    out.key(QLatin1StringView("to")).string(to);
    out.endObject();
}

std::optional<Replacement> Replacement::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    JsonFieldReader r{o};
    Replacement p;
    p.id = r.uuid();
    p.from = r.string(QLatin1StringView("from"));
    p.to = r.string(QLatin1StringView("to"));
    // Checked before the replacement is handed out, so a caller never gets one with only one of
    // its two sides read.
    if (!r.ok()) return std::nullopt;
    return p;
}

void Replacement::makeTextValid() {
    makeValid(from);
    makeValid(to);
}

}  // namespace voxtell
