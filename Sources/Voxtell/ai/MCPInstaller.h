#pragma once

#include <QString>

#include <expected>

namespace voxtell {

// Registers voxtell-mcp with AI agents. The desktop assistant gets an entry `voxtell` in its
// configuration file (`mcpServers`), written through `AssistantConfig`, which keeps every other
// member and server as it read them; the command-line agents get a command the user pastes
// into a terminal. Holds only the two paths; every operation reads the file anew.
class MCPInstaller {
public:
    // `configFile`: the assistant's configuration; `serverCommand`: the absolute path of the
    // installed voxtell-mcp.
    MCPInstaller(QString configFile, QString serverCommand);

    const QString& configFile() const { return configFile_; }
    const QString& serverCommand() const { return serverCommand_; }

    // `mcpServers` is an object holding a member `voxtell`, whatever its value. False also
    // when the file cannot be read.
    bool isInClaudeDesktop() const;
    // Adds the entry, replacing an earlier one whole; `mcpServers` of another type becomes an
    // object. Fails with a user text, leaving the file as it was, when the file exists but
    // cannot be read back in full, or cannot be written.
    std::expected<void, QString> addToClaudeDesktop() const;
    // Removes the entry (an empty `mcpServers` stays); failures are dropped, and a file that
    // cannot be read is left as it is.
    void removeFromClaudeDesktop() const;

    // The registration commands for Claude Code and Codex, the path quoted for the shell.
    QString claudeCodeCommand() const;
    QString codexCommand() const;

    // `text` in single quotes for a POSIX shell: nothing in it is expanded or ends the word.
    static QString shellQuoted(const QString& text);

private:
    QString configFile_;
    QString serverCommand_;
};

}  // namespace voxtell
