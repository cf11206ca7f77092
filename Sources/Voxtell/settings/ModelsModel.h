#pragma once

#include "Bindings.h"
#include "ModelTexts.h"
#include "ai/MCPSectionModel.h"
#include "core/DictationMode.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace voxtell {
class AIAssistant;
class GigaAM;
class Transcriber;
}  // namespace voxtell

namespace voxtell::settings {

class CloudRecognitionKey;

// What the models page is handed: the services whose models it shows, owned by the
// composition root. Every download and load belongs to its service and goes on when the page
// is gone.
struct ModelsServices {
    Bindings& bindings;
    Transcriber& transcriber;
    AIAssistant& ai;
    GigaAM& russian;
    CloudRecognitionKey& cloudKey;
    std::function<DictationPhase()> phase;
    // The dictation controller's: load the model `model` names (downloading it when missing);
    // prepare the Russian model when it is on and the speech language is Russian.
    std::function<void()> loadModel;
    std::function<void()> updateGigaAM;
    ConfirmDialog confirm;
    // The machine's installed memory in bytes; none when it cannot be read.
    std::optional<qint64> memoryBytes;
};

// The models page's state and actions over the services: the tab in front, the two tab
// cards, the speech model choice, the accurate and Russian models, cloud recognition and the
// local AI model picker. The page's only state of its own is the entry picked but not yet in
// use; everything else is read from the services and the preferences when asked.
//
// `changed` follows every change of the services, at most ten times a second (a download
// reports every thousandth), and at once after the page's own actions. Main thread.
class ModelsModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 100;

    explicit ModelsModel(ModelsServices services, QObject* parent = nullptr);

    const ModelsServices& services() const { return s_; }

    // ---- The page ----
    QString storedTab() const;
    ModelsTab tab() const { return tabInFront(storedTab()); }
    void setTab(ModelsTab tab);
    QString subtitle() const;
    CardLine speechCardLine() const;
    CardLine aiCardLine() const;

    // ---- The speech model ----
    QString model() const;  // the preference `model`
    const std::optional<QString>& picked() const { return picked_; }
    QString selection() const { return picked_.value_or(model()); }
    bool isPresent(const QString& id) const;  // the model's folder holds config.json
    SpeechChoice speechChoice() const;
    SpeechRow speechRow() const { return settings::speechRow(speechChoice()); }
    // The selection's note; empty for an id the catalog does not have.
    QString note() const;
    void pick(const QString& id);
    // "Скачать" of a picked entry: fetches it, and makes it the model once fetched.
    void fetchPicked();
    // "Скачать" of the model in use: downloads it when missing, then loads it.
    void downloadModel();
    // "Удалить модель": refused while a dictation runs, else asked first.
    void removeModel();
    // Why the last removal was refused; empty otherwise.
    const QString& speechNotice() const { return speechNotice_; }

    // ---- The accurate model ----
    AccurateRow accurateRow() const;
    bool accurateOn() const;
    void setAccurateOn(bool on);
    void downloadAccurate();
    void removeAccurate();  // asked first

    // ---- The Russian model ----
    RussianRow russianRow() const;
    bool russianOn() const;
    // Stored first; switched on, the dictation controller prepares the model for Russian.
    void setRussianOn(bool on);
    void prepareRussian();
    void removeRussian();  // asked first; the switch goes off
    QString russianSize() const;

    // ---- The local AI model ----
    QList<LLMRow> llmRows() const;
    bool othersOnDisk() const;
    std::optional<qint64> memoryGiB() const;
    bool aiReady() const;
    // Why the last download of the selected model failed while its older copy stayed in use.
    QString aiFetchError() const;
    void downloadLLM(const QString& id);
    void cancelLLM();
    void selectLLM(const QString& id);
    void deleteOtherLLMs();
    void removeAI();  // asked first

Q_SIGNALS:
    void changed();

private:
    void serviceChanged();
    void emitNow();
    bool confirmed(const QString& message);

    ModelsServices s_;
    std::optional<QString> picked_;
    std::optional<QString> fetchAttempt_;  // the picked entry whose fetch this page started
    QString speechNotice_;
    QTimer pending_;
    QElapsedTimer sinceEmit_;
};

}  // namespace voxtell::settings
