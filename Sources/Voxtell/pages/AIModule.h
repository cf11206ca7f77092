#pragma once

#include "ai/AIAssistant.h"

#include <QObject>
#include <QString>

namespace voxtell {
class Preferences;
}

namespace voxtell::pages {

// The local AI module as the pages show and fetch it: its status, the size of the selected
// model's download, and the download itself. Main thread.
class AIModule : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual AIAssistant::Status status() const = 0;
    // The size of the selected catalog entry's file, as the catalog writes it.
    virtual QString sizeText() const = 0;
    // Fetches the assistant's selected entry; nothing while a download runs.
    virtual void download() = 0;
    virtual void cancelDownload() = 0;
    // Whether it downloads on its own once the speech model is first ready: its automatic
    // download was not switched off.
    virtual bool followsSpeechModel() const = 0;

    bool ready() const { return status().kind == AIAssistant::Status::Kind::ready; }

Q_SIGNALS:
    void changed();
};

// The module of the application's AI assistant.
class AssistantModule final : public AIModule {
    Q_OBJECT
public:
    AssistantModule(AIAssistant& ai, const Preferences& prefs, QObject* parent = nullptr);

    AIAssistant::Status status() const override { return ai_.status(); }
    QString sizeText() const override;
    void download() override { ai_.download(ai_.option()); }
    void cancelDownload() override { ai_.cancelDownload(); }
    bool followsSpeechModel() const override;

private:
    AIAssistant& ai_;
    const Preferences& prefs_;
};

}  // namespace voxtell::pages
