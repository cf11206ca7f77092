#pragma once

#include "ai/LlamaModel.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>

class QTimer;

namespace voxtell {

// The local engine's failures; `describe` gives the text the user sees.
enum class LLMError {
    notDownloaded,  // no model is ready (the AI service's, not the engine's)
    loadFailed,     // the file is missing, damaged, not a model, or does not fit in memory
    contextFailed,  // no context or sampler for the request
    decodeFailed,   // the prompt could not be run
    empty,          // the prompt has no tokens
    tooLong,        // the prompt does not fit in the largest context
    stopped,        // the engine was shut down before the answer was complete
};
QString describe(LLMError error);

// A finished answer: the cleaned text, the tokens generated and how the generation ended.
struct LlamaAnswer {
    QString text;
    int tokens = 0;
    LlamaEnd end = LlamaEnd::endToken;
};
using LlamaOutcome = std::expected<LlamaAnswer, LLMError>;

// One local GGUF chat model. The model is loaded with the first request and freed again after
// five idle minutes; requests run one at a time, in order, on the engine's own thread, which
// also runs the idle check, so a model is never freed while it generates. Results and the
// growing text come back on the thread that made the engine (the main thread).
class LlamaEngine final : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Opens a model file: the engines module's entry unless a test gives another.
    using Open = std::function<std::expected<std::unique_ptr<LlamaModel>, QString>(const QString& file)>;

    struct Config {
        int threads = defaultThreads();
        int contextCap = 16384;
        std::chrono::milliseconds idleCheck{60'000};  // how often the idle check runs
        std::chrono::seconds idleLimit{300};          // unused longer than this: the model is freed
        Clock clock = std::chrono::steady_clock::now;
        QStringList moduleFolders;  // where the engines module is; empty: the usual places
        Open open;
    };

    LlamaEngine(QString path, bool skipThinking, QObject* parent = nullptr);
    LlamaEngine(QString path, bool skipThinking, Config config, QObject* parent = nullptr);
    // Shuts the engine down and ends its thread.
    ~LlamaEngine() override;

    // Answers `user` under `system` with at most `maxTokens` tokens; `onText` (optional) gets
    // the whole answer so far each time it grows by whole characters. `onText` and the result
    // come on this object's thread, every text before the result.
    QFuture<LlamaOutcome> generate(const QString& system, const QString& user, int maxTokens, float temperature,
                                   std::function<void(const QString& soFar)> onText = {});

    // Stops the running generation at its next token (it fails with `stopped`, as do those
    // still waiting), frees the model and returns. The engine stays usable: a later request
    // loads the model again.
    void shutdown();

    // Whether a model is loaded now. Any thread.
    bool isLoaded() const { return loaded_.load(); }
    const QString& path() const { return path_; }

    // The tokens of the chat prompt as a request sends them: the template's markers become
    // control tokens, the system and user texts never do.
    static std::vector<std::int32_t> promptTokens(const LlamaModel& model, const QString& system, const QString& user,
                                                  bool skipThinking);
    // Two of the processors this process may use left free, at least 2.
    static int defaultThreads();

private:
    struct Request;
    // On the engine's thread:
    std::expected<LlamaModel*, LLMError> loadIfNeeded();
    LlamaOutcome run(Request& request);
    void idleCheck();
    void unload();

    const QString path_;
    const bool skipThinking_;
    Config config_;
    QThread thread_;
    QObject* worker_;  // lives on thread_; requests and the idle check run as its events
    std::atomic<bool> stop_{false};
    std::atomic<bool> loaded_{false};
    std::atomic<int> waiting_{0};  // requests asked for and not yet answered
    // Owned by the engine's thread:
    std::unique_ptr<LlamaModel> model_;
    std::chrono::steady_clock::time_point lastUse_;
    QTimer* idleTimer_ = nullptr;
};

}  // namespace voxtell
