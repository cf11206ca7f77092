/*
 * Turns the bytes of an inbox file into a transcription request and settles the language for its
 * jobs. Paths are checked strictly, and one bad entry rejects the whole request, while an unusable
 * language or batch falls back to a default. The queue filters by file name first, then parses,
 * then resolves the language against the setting.
 */
#include "FileInbox.h"

#include "core/Pref.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace voxtell::FileInbox {

std::expected<Request, QString> parse(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) return std::unexpected(QStringLiteral("not JSON"));
    if (!document.isObject()) return std::unexpected(QStringLiteral("not an object"));
    const QJsonObject object = document.object();

    const QJsonValue paths = object.value(QStringLiteral("paths"));
    if (!paths.isArray()) return std::unexpected(QStringLiteral("no \"paths\" array"));
    Request request;
    for (const QJsonValue& path : paths.toArray()) {
        if (!path.isString()) return std::unexpected(QStringLiteral("a path that is not a string"));
        const QString text = path.toString();
        // A relative path would resolve against whatever folder the program runs in.
        if (!text.startsWith(QLatin1Char('/'))) return std::unexpected(QStringLiteral("a path that is not absolute"));
        // C file functions stop at a NUL, so such a path would name a different file.
        if (text.contains(QChar(0))) return std::unexpected(QStringLiteral("a path with a NUL character"));
        request.paths << text;
    }

    const QJsonValue language = object.value(QStringLiteral("language"));
    // An unknown code is dropped without an error, leaving the setting to decide.
    if (language.isString() && Enum<RecognitionLanguage>::fromRaw(language.toString()))
        request.language = language.toString();

    const QJsonValue batch = object.value(QStringLiteral("batch"));
    request.batch = batch.isString() ? batch.toString() : QStringLiteral("mcp");
    return request;
}

std::optional<QString> languageFor(const Request& request, const QString& setting) {
    // A request for "auto" overrides a setting of "ru", since the setting is consulted only when
    // the request has no language.
    const auto code = Enum<RecognitionLanguage>::fromRaw(request.language.value_or(setting));
    if (!code || *code == RecognitionLanguage::automatic) return std::nullopt;
    return Enum<RecognitionLanguage>::raw(*code);
}

bool isRequestName(QStringView fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // "a.json.tmp" and "a.JSON" both fail this test.
    return dot >= 0 && fileName.mid(dot + 1) == QLatin1String("json");
}

}  // namespace voxtell::FileInbox
