#include "recognition/WhisperModels.h"

#include "core/Preferences.h"
#include "core/ServiceAddress.h"

#include <QDir>
#include <QFileInfo>

namespace voxtell::WhisperModels {

std::optional<File> file(const QString& id) {
    // Sizes and digests are pinned here as the hub publishes them; a row without a pin is
    // checked against the size and SHA-256 the hub declares for the stored object.
    static const struct {
        const char* id;
        File file;
    } rows[] = {
        {"openai_whisper-large-v3-v20240930_turbo", {QStringLiteral("ggml-large-v3-turbo.bin"), 0, {}}},
        {"openai_whisper-large-v3-v20240930_turbo_632MB", {QStringLiteral("ggml-large-v3-turbo-q5_0.bin"), 0, {}}},
        {"openai_whisper-small", {QStringLiteral("ggml-small.bin"), 0, {}}},
        {"openai_whisper-base", {QStringLiteral("ggml-base.bin"), 0, {}}},
        {"openai_whisper-large-v3", {QStringLiteral("ggml-large-v3.bin"), 0, {}}},
    };
    for (const auto& row : rows)
        if (id == QLatin1String(row.id)) return row.file;
    return std::nullopt;
}

bool isAcceptableHubURL(const QUrl& url) { return isSecureServiceURL(url); }

std::optional<QUrl> hubURL(const Preferences& prefs) {
    const QUrl url(prefs.stringValue(hubURLKey, defaultHubURL).trimmed());
    if (!isAcceptableHubURL(url)) return std::nullopt;
    return url;
}

QUrl fileURL(const QUrl& hub, const QString& fileName) {
    QUrl url = hub;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    url.setPath(path + QLatin1Char('/') + repository + QStringLiteral("/resolve/main/") + fileName);
    return url;
}

QString folder(const QString& downloadBase, const QString& id) {
    // The id comes from the preferences file: it may name one folder, never a path.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\')) || id.startsWith(QLatin1Char('.')))
        return {};
    return QDir(downloadBase).filePath(QStringLiteral("models/") + repository + QLatin1Char('/') + id);
}

bool isPresent(const QString& folder) {
    if (folder.isEmpty()) return false;
    return QFileInfo(QDir(folder).filePath(QStringLiteral("config.json"))).isFile();
}

}  // namespace voxtell::WhisperModels
