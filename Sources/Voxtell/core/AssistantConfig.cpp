#include "AssistantConfig.h"

#include "Localizer.h"
#include "Storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <sys/stat.h>

namespace voxtell::AssistantConfig {

namespace {

std::unexpected<Error> failure(QString description) { return std::unexpected(Error{std::move(description)}); }

// The line of a byte offset, counted from 1.
int lineAt(const QByteArray& bytes, int offset) {
    return int(bytes.left(qBound(0, offset, int(bytes.size()))).count('\n')) + 1;
}

// The permission bits of `path` (following links), none when it does not exist.
std::optional<int> modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return int(st.st_mode & 07777);
}

bool entryExists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

QString backupPath(const QString& path) {
    const QFileInfo info(path);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".before-voxtell.json");
}

QString writtenFile(const QString& path) {
    QString file = QFileInfo(path).absoluteFilePath();
    // A chain of links ends within a few steps; a loop is left as it is and fails to open.
    for (int step = 0; step < 40; ++step) {
        const QFileInfo info(file);
        if (!info.isSymLink()) return file;
        file = info.symLinkTarget();
    }
    return file;
}

std::expected<QJsonObject, Error> read(const QString& path) {
    const QString file = writtenFile(path);
    const auto bytes = Storage::readStoreFile(file);
    if (!bytes) {
        if (bytes.error().failure == Storage::ReadFailure::missing) return QJsonObject();
        return failure(L(QStringLiteral("файл %@ не читается (%@), он оставлен как есть"), path, bytes.error().reason));
    }
    if (bytes->trimmed().isEmpty()) return QJsonObject();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return failure(L(QStringLiteral("в файле %@ ошибка JSON в строке %@, он оставлен как есть"), path,
                         QString::number(lineAt(*bytes, error.offset))));
    if (!doc.isObject()) return failure(L(QStringLiteral("в файле %@ не объект JSON, он оставлен как есть"), path));
    return doc.object();
}

std::expected<void, Error> write(const QString& path, const QJsonObject& root) {
    const QString file = writtenFile(path);
    const QString folder = QFileInfo(file).absolutePath();
    if (!Storage::makeFolder(folder)) return failure(L(QStringLiteral("не удалось создать папку %@"), folder));

    const std::optional<int> mode = modeOf(file);
    if (mode) {
        // The backup keeps the file as it was before our first change, readable by the owner only.
        const QString backup = backupPath(path);
        if (!entryExists(backup)) {
            if (const auto before = Storage::readStoreFile(file)) Storage::writeAtomically(backup, *before, 0600);
        }
    }
    // QJsonObject keeps its keys sorted, so every object is written with sorted keys.
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    QString reason;
    if (!Storage::writeAtomically(file, bytes, mode.value_or(0600), &reason))
        return failure(L(QStringLiteral("не удалось записать %@: %@"), path, LafterColon(reason)));
    return {};
}

}  // namespace voxtell::AssistantConfig
