#pragma once

#include "MCPInstaller.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace voxtell {

class Clipboard;
class Preferences;

// A question with two answers, shown modally; true when the user chose `confirm`.
struct Confirmation {
    QString message;
    QString informative;
    QString confirm;  // the default button, unless the question is destructive
    QString cancel;
    // What it confirms cannot be undone: Enter and Escape both take the harmless answer.
    bool destructive = false;
};
using ConfirmDialog = std::function<bool(const Confirmation&)>;

// What the agent connection section shows and does: the two switches agents obey
// (`mcpEnabled`, `mcpVideoEnabled`, read by voxtell-mcp at every tool call), whether the
// desktop assistant has our entry, and the message of the last connect or copy. The entry is
// read when the model is made and afterwards changed only by its own actions. Main thread.
class MCPSectionModel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kEnabledKey = "mcpEnabled";
    static constexpr const char* kVideoKey = "mcpVideoEnabled";

    MCPSectionModel(Preferences& prefs, MCPInstaller installer, Clipboard& clipboard, ConfirmDialog confirm,
                    QObject* parent = nullptr);

    bool enabled() const;
    bool videoEnabled() const;
    void setEnabled(bool on);
    void setVideoEnabled(bool on);
    // The connection card is shown while either switch is on.
    bool showsConnections() const { return enabled() || videoEnabled(); }

    bool claudeConnected() const { return claudeConnected_; }
    const std::optional<QString>& message() const { return message_; }
    const MCPInstaller& installer() const { return installer_; }

    // Asks first; on consent adds the entry and says how it went.
    void connectClaude();
    // Removes the entry and reads the file again; the message stays.
    void disconnectClaude();
    void copyClaudeCodeCommand() { copy(installer_.claudeCodeCommand()); }
    void copyCodexCommand() { copy(installer_.codexCommand()); }

Q_SIGNALS:
    void changed();

private:
    void copy(const QString& command);

    Preferences& prefs_;
    MCPInstaller installer_;
    Clipboard& clipboard_;
    ConfirmDialog confirm_;
    bool claudeConnected_;
    std::optional<QString> message_;
};

}  // namespace voxtell
