#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace voxtell::FileInbox {

// The largest request read; a larger one is deleted unread.
constexpr qint64 kRequestSizeLimit = 1024 * 1024;

// A request an agent's server leaves in the inbox, as ARCHITECTURE.md describes it.
struct Request {
    QStringList paths;                // absolute
    std::optional<QString> language;  // none: the `language` setting decides
    QString batch;
    bool operator==(const Request&) const = default;
};

// The request in the bytes, or why it is dropped (for the log). "language" is kept only when
// it is a speech-language code; "auto" asks for detection and gives the language "auto".
std::expected<Request, QString> parse(const QByteArray& bytes);

// The language the jobs get: the request's, else the setting's code; none for detection.
std::optional<QString> languageFor(const Request& request, const QString& setting);

// True for a file the inbox reads: its extension is exactly "json".
bool isRequestName(QStringView fileName);

}  // namespace voxtell::FileInbox
