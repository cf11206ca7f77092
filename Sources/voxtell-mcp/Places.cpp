/*
 * Builds two paths from the environment or the home folder, and reads two Booleans from a JSON
 * file, keeping the defaults wherever that fails.
 */
#include "Places.h"

#include "Stores.h"

#include <QDir>

#include <simdjson.h>

namespace voxtell::mcp {

namespace {

QString homeBased(const char* variable, const char* fallback) {
    const QString value = qEnvironmentVariable(variable);
    // A relative value counts as unset; cleanPath turns /srv/data/ into /srv/data, so the callers'
    // suffixes join with one slash.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + QLatin1String(fallback);
}

}  // namespace

QString dataFolder() { return homeBased("XDG_DATA_HOME", ".local/share") + QStringLiteral("/Voxtell"); }

QString preferencesFile() {
    return homeBased("XDG_CONFIG_HOME", ".config") + QStringLiteral("/com.tarvick.voxtell.json");
}

Switches readSwitches(const QString& preferencesPath) {
    Switches on;
    const auto bytes = readStoreBytes(preferencesPath);
    // A missing file is a successful read holding an empty optional, so both layers are tested.
    if (!bytes || !*bytes) return on;
    simdjson::dom::parser parser;
    simdjson::dom::object object;
    if (parser.parse(**bytes).get_object().get(object) != simdjson::SUCCESS) return on;
    bool value = false;
    if (object["mcpEnabled"].get_bool().get(value) == simdjson::SUCCESS) on.data = value;
    if (object["mcpVideoEnabled"].get_bool().get(value) == simdjson::SUCCESS) on.video = value;
    return on;
}

}  // namespace voxtell::mcp
