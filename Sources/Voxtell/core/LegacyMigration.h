#pragma once

#include <QString>

namespace voxtell {

class Preferences;

// The one-time move from the former product (Murmo): its data folder, its preferences and
// its server entry in the desktop assistant's configuration. Runs before the library is
// read; never runs twice, whatever happened the first time. The former data folder moves in
// unless the data folder already holds one of the stores (history, dictionary, rules,
// snippets, meetings); what the start wrote there first (its log) stays beside it.
namespace LegacyMigration {

struct Paths {
    QString formerDataFolder;       // $XDG_DATA_HOME/Murmo
    QString dataFolder;             // $XDG_DATA_HOME/Voxtell
    QString formerPreferencesFile;  // $XDG_CONFIG_HOME/com.tarvick.murmo.json
    QString assistantConfigFile;    // $XDG_CONFIG_HOME/Claude/claude_desktop_config.json
    QString serverCommand;          // the installed voxtell-mcp

    // The Linux locations; `serverCommand` is voxtell-mcp beside the running program.
    static Paths standard(const QString& applicationDir);
};

void run(Preferences& prefs, const Paths& paths);

}  // namespace LegacyMigration
}  // namespace voxtell
