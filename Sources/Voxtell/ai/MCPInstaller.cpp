/*
 * Edits the `voxtell` entry in an assistant's JSON configuration and builds the shell commands
 * that register the same server elsewhere. Adding and removing both read the whole configuration,
 * change one member of `mcpServers` and write everything back. Nothing is kept between calls, so a
 * query reflects the file as it is at that moment.
 */
#include "MCPInstaller.h"

#include "core/AssistantConfig.h"

#include <QJsonArray>
#include <QJsonObject>

namespace voxtell {

namespace {

const QString kServers = QStringLiteral("mcpServers");
const QString kEntry = QStringLiteral("voxtell");

}  // namespace

MCPInstaller::MCPInstaller(QString configFile, QString serverCommand)
    : configFile_(std::move(configFile)), serverCommand_(std::move(serverCommand)) {}

bool MCPInstaller::isInClaudeDesktop() const {
    const auto config = AssistantConfig::read(configFile_);
    if (!config) return false;
    const QJsonValue servers = config->value(kServers);
    return servers.isObject() && servers.toObject().contains(kEntry);
}

std::expected<void, QString> MCPInstaller::addToClaudeDesktop() const {
    auto config = AssistantConfig::read(configFile_);
    // Stopping here matters: going on without the configuration that was read would write a file
    // holding nothing but our entry.
    if (!config) return std::unexpected(config.error().description);
    QJsonObject servers = config->value(kServers).toObject();  // another type gives an empty object
    servers.insert(kEntry,
                   QJsonObject{{QStringLiteral("command"), serverCommand_}, {QStringLiteral("args"), QJsonArray()}});
    // `servers` is a copy, so the change takes effect only when it is put back.
    config->insert(kServers, servers);
    if (auto written = AssistantConfig::write(configFile_, *config); !written)
        return std::unexpected(written.error().description);
    return {};
}

void MCPInstaller::removeFromClaudeDesktop() const {
    auto config = AssistantConfig::read(configFile_);
    if (!config) return;
    QJsonObject servers = config->value(kServers).toObject();
    servers.remove(kEntry);
    config->insert(kServers, servers);
    (void)AssistantConfig::write(configFile_, *config);
}

QString MCPInstaller::shellQuoted(const QString& text) {
    QString quoted = text;
    // A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString MCPInstaller::claudeCodeCommand() const {
    // The `--` ends the options of `claude` itself; what follows is the server's command.
    return QStringLiteral("claude mcp add voxtell -s user -- ") + shellQuoted(serverCommand_);
}

QString MCPInstaller::codexCommand() const {
    return QStringLiteral("codex mcp add voxtell -- ") + shellQuoted(serverCommand_);
}

}  // namespace voxtell
