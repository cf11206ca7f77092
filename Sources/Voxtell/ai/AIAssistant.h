#pragma once

#include "AIService.h"
#include "CloudAI.h"
#include "LLMOption.h"
#include "LlamaEngine.h"
#include "core/ModelDownloader.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace voxtell {

class ModelDownloader;
class NetworkClient;
class Preferences;

// The application's AI text services: translation, the summary of a conversation and rewriting
// by an instruction, each sent to the user's cloud provider or to the local model, and the
// local model's catalog entry, file and download.
//
// Routing: a request goes to the cloud when `cloudAI` is on, that task's cloud switch is on
// and a key is stored for the chosen provider; when the cloud fails, the local model answers
// if it is ready (one "cloud AI failed" line in the log). Otherwise the local model answers.
//
// Main thread: every operation is called there and answers there. Requests may overlap: cloud
// requests run side by side, local ones queue on the engine's thread.
class AIAssistant final : public QObject, public AIService {
    Q_OBJECT
public:
    // The state of the selected local model.
    struct Status {
        enum class Kind { downloading, failed, notDownloaded, ready };
        Kind kind = Kind::notDownloaded;
        double fraction = 0;  // downloading
        QString message;      // failed

        static Status downloading(double f) { return {Kind::downloading, f, {}}; }
        static Status failed(QString m) { return {Kind::failed, 0, std::move(m)}; }
        static Status notDownloaded() { return {}; }
        static Status ready() { return {Kind::ready, 0, {}}; }
        bool operator==(const Status&) const = default;
    };

    struct Options {
        QString llmFolder;           // default: the data folder's LLM/
        LlamaEngine::Config engine;  // how local engines are made
        // The text clean-up's last step, applied to a text before it is translated.
        std::function<QString(const QString&)> tidy;
        NetworkClient* network = nullptr;  // default: one of its own
        // Bytes free where a model is written; default: the file system's answer.
        std::function<qint64(const QString& folder)> freeSpace;
    };

    AIAssistant(Preferences& prefs, CloudAI& cloud, Options options, QObject* parent = nullptr);
    ~AIAssistant() override;

    // ---- Requests (AIService) ----
    bool routesToCloud(AITask task) const override;
    // Whether a request for `task` goes to the cloud: the switches, then the key store (asked
    // only when both switches are on); `then` runs on this object's thread.
    void route(AITask task, std::function<void(bool cloud)> then);
    bool usable(AITask task) const override;
    void rewrite(const QString& text, const QString& instruction, AITask task, Done done) override;
    void translate(const QString& text, const QString& language, Done done) override;
    void summarize(const QString& text, Progress onProgress, Done done) override;

    // Frees the local model at once (a generation under way fails); the next local request
    // makes a new engine for the model selected then.
    void unloadModel();
    bool hasEngine() const { return engine_ != nullptr; }

    // Pieces of at most `maxChars` characters cut at sentence boundaries; a longer sentence is
    // a piece of its own. The pieces joined give the text back.
    static QStringList split(const QString& text, qsizetype maxChars);
    // The spoken filler words a translation leaves out.
    static QString withoutFillers(const QString& text);
    // Characters as the user counts them.
    static int characters(const QString& text);

    // Piece sizes of a summary: one request on the cloud, notes of pieces on the local model.
    static constexpr qsizetype kCloudPiece = 400'000;
    static constexpr qsizetype kLocalPiece = 9'000;

    // ---- The local model ----
    const Status& status() const { return status_; }
    const LLMOption& option() const { return option_; }
    const std::optional<QString>& fetchingID() const { return fetchingID_; }
    double fetchProgress() const { return fetchProgress_; }
    // Why the last download failed while an older copy of the model stayed in use; empty when
    // the last one did not fail or the failure shows in `status`.
    const QString& fetchError() const { return fetchError_; }
    const QString& llmFolder() const { return folder_; }
    bool isDownloaded(const LLMOption& option) const { return option.isDownloaded(folder_); }
    // Fetches the model's file; nothing while another download runs.
    void download(const LLMOption& option);
    // Fetches the selected model when it is missing, unless automatic download is off.
    void autoDownloadIfNeeded();
    void cancelDownload();
    // Makes a downloaded model the selected one.
    void select(const LLMOption& option);
    // Removes the selected model's file and turns automatic download off.
    void deleteModel();
    // Removes every other catalog model's file.
    void deleteOthers();

Q_SIGNALS:
    void statusChanged();
    void optionChanged();
    void fetchChanged();

private:
    using CloudDone = std::function<void(CloudAI::Result<QString>)>;
    struct Summary;

    void run(AITask task, const QString& system, const QString& user, int maxTokens, double temperature, Done done);
    void runCloud(const QString& system, const QString& user, int maxTokens, double temperature, CloudDone done);
    void runLocal(const QString& system, const QString& user, int maxTokens, double temperature, Done done);
    void logCloudFailure(AITask task, const CloudAI::CloudError& error) const;
    void summaryStep(std::shared_ptr<Summary> job);
    void summaryAnswer(std::shared_ptr<Summary> job, AIResult answer, std::optional<CloudAI::CloudError> cloudError);
    std::expected<LlamaEngine*, LLMError> llm();

    bool switchesOn(AITask task) const;
    void refreshKey();
    void setStatus(const Status& status);
    void downloadEnded(const LLMOption& entry, const QString& failure);

    Preferences& prefs_;
    CloudAI& cloud_;
    Options options_;
    QString folder_;
    NetworkClient* network_ = nullptr;

    Status status_;
    LLMOption option_;
    std::unique_ptr<LlamaEngine> engine_;
    QPointer<ModelDownloader> downloader_;
    std::optional<QString> fetchingID_;
    double fetchProgress_ = 0;
    QString fetchError_;
    // Whether the chosen provider has a key, as the key store last said; none: not asked yet.
    std::optional<std::pair<CloudAI::Provider, bool>> keyStored_;
};

}  // namespace voxtell
