#pragma once

#include "ai/MCPSectionModel.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace voxtell::ui {
class ThemedToggle;
}

namespace voxtell::pages {

// The agent connection section of the general page: the two switches, and while either is on
// the connection rows for the desktop assistant and the two command-line agents, over a
// `MCPSectionModel` it owns.
class MCPSection : public QWidget {
    Q_OBJECT
public:
    MCPSection(Preferences& prefs, MCPInstaller installer, Clipboard& clipboard, ConfirmDialog confirm,
               QWidget* parent = nullptr);

    MCPSectionModel& model() { return *model_; }

    // The parts the tests press and read.
    ui::ThemedToggle* readSwitch() const { return read_; }
    ui::ThemedToggle* videoSwitch() const { return video_; }
    QWidget* videoNote() const { return videoNote_; }
    QWidget* connections() const { return connections_; }
    QWidget* connectionsNote() const { return connectionsNote_; }
    QPushButton* connectButton() const { return connect_; }
    QPushButton* disconnectButton() const { return disconnect_; }
    QPushButton* claudeCodeButton() const { return claudeCode_; }
    QPushButton* codexButton() const { return codex_; }
    QLabel* claudeSubtitle() const { return claudeSubtitle_; }
    QLabel* messageLine() const { return message_; }

private:
    void refresh();

    MCPSectionModel* model_;
    ui::ThemedToggle* read_;
    ui::ThemedToggle* video_;
    QWidget* videoNote_;
    QWidget* connections_;
    QWidget* connectionsNote_;
    QPushButton* connect_;
    QPushButton* disconnect_;
    QPushButton* claudeCode_;
    QPushButton* codex_;
    QLabel* claudeSubtitle_;
    QLabel* message_;
};

}  // namespace voxtell::pages
