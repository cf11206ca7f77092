#pragma once

#include <QString>

namespace voxtell::mcp {

// Where the application keeps what the server reads, computed by the application's own rule:
// the data folder is $XDG_DATA_HOME/Voxtell/ when XDG_DATA_HOME is absolute, else
// ~/.local/share/Voxtell/; the preferences file is $XDG_CONFIG_HOME/com.tarvick.voxtell.json,
// else under ~/.config/. Nothing is created.
QString dataFolder();
QString preferencesFile();

// The two switches the user sets in the application. A missing, unreadable or damaged
// preferences file, and a key that is missing or not a Boolean, read as off. The file is read
// afresh at every call and never written.
struct Switches {
    bool data = false;   // mcpEnabled: meetings, notes and dictations
    bool video = false;  // mcpVideoEnabled: folder transcription and the video tools
};
Switches readSwitches(const QString& preferencesPath);

}  // namespace voxtell::mcp
