#include "recognition/WhisperModels.h"

#include "core/DiagnosticsLog.h"
#include "core/ModelDownloader.h"
#include "core/Preferences.h"
#include "core/ServiceAddress.h"
#include "core/TestFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace voxtell::WhisperModels {

std::optional<File> file(const QString& id) {
    // The SHA-1 of each file as the whisper.cpp project lists it beside its model files. It is
    // the one digest of these files published apart from the hub, so a hub or mirror that
    // serves something else is caught even when it declares a matching digest of its own.
    static const struct {
        const char* id;
        const char* name;
        const char* sha1;
    } rows[] = {
        {"openai_whisper-large-v3-v20240930_turbo", "ggml-large-v3-turbo.bin",
         "4af2b29d7ec73d781377bfd1758ca957a807e941"},
        {"openai_whisper-large-v3-v20240930_turbo_632MB", "ggml-large-v3-turbo-q5_0.bin",
         "e050f7970618a659205450ad97eb95a18d69c9ee"},
        {"openai_whisper-small", "ggml-small.bin", "55356645c2b361a969dfd0ef2c5a50d530afd8d5"},
        {"openai_whisper-base", "ggml-base.bin", "465707469ff3a37a2b9b8d8f89f2f99de7299dac"},
        {"openai_whisper-large-v3", "ggml-large-v3.bin", "ad82bf6a9043ceed055076d0fd39f5f186ff8062"},
    };
    for (const auto& row : rows)
        if (id == QLatin1String(row.id)) return File{QLatin1String(row.name), QByteArray(row.sha1)};
    return std::nullopt;
}

namespace {

// The fixture's table, or none when the file does not keep to the rules.
std::optional<QHash<QString, File>> fixtureTable(const QString& path) {
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly) || source.size() > 1 << 20) return std::nullopt;
    const QJsonDocument json = QJsonDocument::fromJson(source.readAll());
    if (!json.isObject()) return std::nullopt;
    static const QRegularExpression sha1(QStringLiteral("^[0-9a-f]{40}$"));
    QHash<QString, File> table;
    const QJsonObject entries = json.object();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QString name = entry.value(QStringLiteral("name")).toString();
        const QString digest = entry.value(QStringLiteral("sha1")).toString();
        // The id must name a model folder, as the preference `model` must.
        if (folder(QStringLiteral("/"), it.key()).isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) ||
            name.contains(QLatin1Char('\\')) || name.startsWith(QLatin1Char('.')) || !sha1.match(digest).hasMatch())
            return std::nullopt;
        table.insert(it.key(), File{name, digest.toLatin1()});
    }
    return table;
}

}  // namespace

FileTable downloadTable() {
    const std::optional<QString> path = TestFixtures::file(QStringLiteral("whisper-model-files.json"));
    if (!path) return file;
    std::optional<QHash<QString, File>> table = fixtureTable(*path);
    if (!table) {
        Paster::log(
            QStringLiteral("whisper: the fixture file table %1 is not usable; the pinned table stays").arg(*path));
        return file;
    }
    Paster::log(QStringLiteral("whisper: model files from the fixture table %1").arg(*path));
    return [table = std::move(*table)](const QString& id) -> std::optional<File> {
        const auto found = table.constFind(id);
        if (found == table.cend()) return std::nullopt;
        return *found;
    };
}

bool isAcceptableHubURL(const QUrl& url) { return ModelHub::isAcceptable(url); }

std::optional<QUrl> hubURL(const Preferences& prefs) { return ModelHub::url(prefs); }

QString folder(const QString& downloadBase, const QString& id) {
    // The id comes from the preferences file: it may name one folder, never a path.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.contains(QLatin1Char('\\')) ||
        id.startsWith(QLatin1Char('.')))
        return {};
    return QDir(downloadBase).filePath(QStringLiteral("models/") + repository + QLatin1Char('/') + id);
}

bool isPresent(const QString& folder) {
    if (folder.isEmpty()) return false;
    return QFileInfo(QDir(folder).filePath(QStringLiteral("config.json"))).isFile();
}

}  // namespace voxtell::WhisperModels
