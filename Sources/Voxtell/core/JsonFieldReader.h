#pragma once

#include "Storage.h"
#include "Text.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxtell {

// Reads the fields of one stored JSON object strictly: a required field must be present with a
// value of its type; an optional one may be missing or null. The first field that fails is kept.
// Texts come out valid: an escaped lone surrogate ("\ud800") reads as U+FFFD, as the writer
// would write it. They take no more memory than they need: Qt's reader sizes a text for its
// UTF-8 bytes, nearly twice what a Cyrillic text takes in UTF-16.
struct JsonFieldReader {
    const QJsonObject& o;
    QString problem;  // the first key that failed; empty while every field read so far is good

    bool ok() const { return problem.isEmpty(); }
    void fail(QLatin1StringView key) {
        if (problem.isEmpty()) problem = QString(key);
    }

    QString string(QLatin1StringView key) {
        const QJsonValue v = o.value(key);
        if (!v.isString()) fail(key);
        return text(v);
    }
    std::optional<QString> optionalString(QLatin1StringView key) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isString()) fail(key);
        return text(v);
    }
    bool boolean(QLatin1StringView key) {
        const QJsonValue v = o.value(key);
        if (!v.isBool()) fail(key);
        return v.toBool();
    }
    std::optional<bool> optionalBoolean(QLatin1StringView key) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isBool()) fail(key);
        return v.toBool();
    }
    double number(QLatin1StringView key) {
        const QJsonValue v = o.value(key);
        if (!v.isDouble()) fail(key);
        return v.toDouble();
    }
    static QString text(const QJsonValue& v) {
        QString t = Text::madeValid(v.toString());
        t.squeeze();
        return t;
    }
    // The record's "id": an upper- or lower-case UUID in its text form.
    QUuid uuid() {
        const QLatin1StringView key("id");
        const auto id = Storage::parseUuid(string(key));
        if (!id) fail(key);
        return id.value_or(QUuid());
    }
};

}  // namespace voxtell
