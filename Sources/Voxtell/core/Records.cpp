#include "Records.h"

#include "Storage.h"

#include <cmath>

namespace voxtell {

namespace {

// Required fields must be present with a value of their type; optional ones may be missing
// or null.
struct Reader {
    const QJsonObject& o;
    bool ok = true;

    QString string(QLatin1StringView key) {
        const QJsonValue v = o.value(key);
        if (!v.isString()) ok = false;
        return v.toString();
    }
    std::optional<QString> optionalString(QLatin1StringView key) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isString()) ok = false;
        return v.toString();
    }
    bool boolean(QLatin1StringView key) {
        const QJsonValue v = o.value(key);
        if (!v.isBool()) ok = false;
        return v.toBool();
    }
    double number(QLatin1StringView key) {
        const QJsonValue v = o.value(key);
        if (!v.isDouble()) ok = false;
        return v.toDouble();
    }
    QUuid uuid() {
        const auto id = Storage::parseUuid(string(QLatin1StringView("id")));
        if (!id) ok = false;
        return id.value_or(QUuid());
    }
};

void putOptional(QJsonObject& o, QLatin1StringView key, const std::optional<QString>& v) {
    if (v) o.insert(key, *v);
}

}  // namespace

QString Transcript::rawValue(Source s) {
    switch (s) {
        case Source::dictation: return QStringLiteral("dictation");
        case Source::file: return QStringLiteral("file");
        case Source::link: return QStringLiteral("link");
        case Source::note: return QStringLiteral("note");
    }
    return {};
}

std::optional<Transcript::Source> Transcript::sourceFromRaw(QStringView raw) {
    for (Source s : {Source::dictation, Source::file, Source::link, Source::note})
        if (raw == rawValue(s)) return s;
    return std::nullopt;
}

QJsonObject Transcript::toJson() const {
    QJsonObject o{{QLatin1StringView("id"), Storage::formatUuid(id)},
                  {QLatin1StringView("date"), Storage::formatDate(date)},
                  {QLatin1StringView("text"), text},
                  // A duration that is not a finite number would make the file undecodable
                  // (JSON has no such numbers), so it is written as 0.
                  {QLatin1StringView("duration"), std::isfinite(duration) ? duration : 0.0},
                  {QLatin1StringView("source"), rawValue(source)}};
    putOptional(o, QLatin1StringView("title"), title);
    return o;
}

std::optional<Transcript> Transcript::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    Reader r{o};
    Transcript t;
    t.id = r.uuid();
    const auto date = Storage::parseDate(r.string(QLatin1StringView("date")));
    t.text = r.string(QLatin1StringView("text"));
    t.duration = r.number(QLatin1StringView("duration"));
    const auto source = sourceFromRaw(r.string(QLatin1StringView("source")));
    t.title = r.optionalString(QLatin1StringView("title"));
    if (!r.ok || !date || !source) return std::nullopt;
    t.date = *date;
    t.source = *source;
    return t;
}

QJsonObject AppRule::toJson() const {
    QJsonObject o{{QLatin1StringView("id"), Storage::formatUuid(id)},
                  {QLatin1StringView("bundleID"), bundleID},
                  {QLatin1StringView("name"), name},
                  {QLatin1StringView("lowercaseStart"), lowercaseStart},
                  {QLatin1StringView("noTrailingPeriod"), noTrailingPeriod}};
    putOptional(o, QLatin1StringView("path"), path);
    putOptional(o, QLatin1StringView("language"), language);
    putOptional(o, QLatin1StringView("mode"), mode);
    return o;
}

std::optional<AppRule> AppRule::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    Reader r{o};
    AppRule a;
    a.id = r.uuid();
    a.bundleID = r.string(QLatin1StringView("bundleID"));
    a.name = r.string(QLatin1StringView("name"));
    a.path = r.optionalString(QLatin1StringView("path"));
    a.lowercaseStart = r.boolean(QLatin1StringView("lowercaseStart"));
    a.noTrailingPeriod = r.boolean(QLatin1StringView("noTrailingPeriod"));
    a.language = r.optionalString(QLatin1StringView("language"));
    a.mode = r.optionalString(QLatin1StringView("mode"));
    if (!r.ok) return std::nullopt;
    return a;
}

QJsonObject Snippet::toJson() const {
    return {{QLatin1StringView("id"), Storage::formatUuid(id)},
            {QLatin1StringView("trigger"), trigger},
            {QLatin1StringView("text"), text}};
}

std::optional<Snippet> Snippet::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    Reader r{o};
    Snippet s;
    s.id = r.uuid();
    s.trigger = r.string(QLatin1StringView("trigger"));
    s.text = r.string(QLatin1StringView("text"));
    if (!r.ok) return std::nullopt;
    return s;
}

QJsonObject Replacement::toJson() const {
    return {{QLatin1StringView("id"), Storage::formatUuid(id)},
            {QLatin1StringView("from"), from},
            {QLatin1StringView("to"), to}};
}

std::optional<Replacement> Replacement::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    Reader r{o};
    Replacement p;
    p.id = r.uuid();
    p.from = r.string(QLatin1StringView("from"));
    p.to = r.string(QLatin1StringView("to"));
    if (!r.ok) return std::nullopt;
    return p;
}

}  // namespace voxtell
