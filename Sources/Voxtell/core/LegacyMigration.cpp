#include "LegacyMigration.h"

#include "AssistantConfig.h"
#include "Preferences.h"
#include "Storage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace voxtell::LegacyMigration {

namespace {

const QString kDoneFlag = QStringLiteral("migratedFromMurmo");

// The stores of a data folder in use: with one of them there, the user's data is there.
const QStringList kUserStores{QStringLiteral("history.json"), QStringLiteral("dictionary.json"),
                          QStringLiteral("app-rules.json"), QStringLiteral("snippets.json"),
                          QStringLiteral("meetings.json")};

bool migrationEntryPresent(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

void moveDataFolder(const Paths& paths) {
    if (!QFileInfo(paths.formerDataFolder).isDir()) return;
    const QDir data(paths.dataFolder);
    for (const QString& store : kUserStores)
        if (migrationEntryPresent(data.filePath(store))) return;  // nothing is merged
    constexpr auto kAll = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    if (!data.exists() || data.entryList(kAll).isEmpty()) {
        QDir().rmdir(paths.dataFolder);
        Storage::makeFolder(QFileInfo(paths.dataFolder).absolutePath());
        QDir().rename(paths.formerDataFolder, paths.dataFolder);
        return;
    }
    // What this start wrote before the move (the log, an agent's inbox) stays; the former
    // folder's entries join it, each where its name is free, and the former folder goes
    // when nothing is left in it.
    const QDir former(paths.formerDataFolder);
    for (const QString& name : former.entryList(kAll))
        if (!migrationEntryPresent(data.filePath(name))) QDir().rename(former.filePath(name), data.filePath(name));
    QDir().rmdir(paths.formerDataFolder);
}

void copyPreferences(Preferences& prefs, const Paths& paths) {
    const auto bytes = Storage::readStoreFile(paths.formerPreferencesFile);
    if (!bytes) return;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject()) return;
    const QJsonObject former = doc.object();
    for (auto it = former.begin(); it != former.end(); ++it)
        if (!prefs.value(it.key()) && !it.value().isNull()) prefs.set(it.key(), it.value());
}

void rewriteAssistantConfig(const Paths& paths) {
    // Only an entry that is there is replaced: a file that is missing or cannot be read back
    // in full is not touched.
    if (!QFileInfo::exists(paths.assistantConfigFile)) return;
    const auto config = AssistantConfig::read(paths.assistantConfigFile);
    if (!config) return;
    QJsonObject root = *config;
    const QJsonValue serversValue = root.value(QStringLiteral("mcpServers"));
    if (!serversValue.isObject()) return;
    QJsonObject servers = serversValue.toObject();
    if (!servers.contains(QStringLiteral("murmo"))) return;
    servers.remove(QStringLiteral("murmo"));
    servers.insert(QStringLiteral("voxtell"), QJsonObject{{QStringLiteral("command"), paths.serverCommand},
                                                          {QStringLiteral("args"), QJsonArray()}});
    root.insert(QStringLiteral("mcpServers"), servers);
    (void)AssistantConfig::write(paths.assistantConfigFile, root);
}

}  // namespace

Paths Paths::standard(const QString& applicationDir) {
    const QString dataHome = Storage::dataHome();
    const QString configHome = Storage::configHome();
    return Paths{
        .formerDataFolder = dataHome + QStringLiteral("/Murmo"),
        .dataFolder = dataHome + QStringLiteral("/Voxtell"),
        .formerPreferencesFile = configHome + QStringLiteral("/com.tarvick.murmo.json"),
        .assistantConfigFile = configHome + QStringLiteral("/Claude/claude_desktop_config.json"),
        .serverCommand = applicationDir + QStringLiteral("/voxtell-mcp"),
    };
}

void run(Preferences& prefs, const Paths& paths) {
    if (prefs.boolValue(kDoneFlag, false)) return;
    moveDataFolder(paths);
    copyPreferences(prefs, paths);
    rewriteAssistantConfig(paths);
    prefs.set(kDoneFlag, true);
}

}  // namespace voxtell::LegacyMigration
