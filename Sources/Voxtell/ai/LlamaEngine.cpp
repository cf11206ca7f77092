#include "ai/LlamaEngine.h"

#include "ai/LlamaText.h"
#include "core/ComputeThreads.h"
#include "core/DiagnosticsLog.h"
#include "core/Localizer.h"
#include "core/PluginModule.h"
#include "core/Processors.h"

#include <QPromise>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>

namespace voxtell {

namespace {

// The error lines of llama.cpp and ggml, from the engine's thread.
void logEngineLine(const char* line) { Paster::log(QString::fromUtf8(line)); }

std::expected<std::unique_ptr<LlamaModel>, QString> openFromModule(const QString& file, const QStringList& folders) {
    const auto open = PluginModules::resolve(QStringLiteral("voxtell_engines"), "voxtell_llama_model_open", folders);
    if (!open) return std::unexpected(QStringLiteral("no engine: ") + open.error());
    return reinterpret_cast<LlamaModelOpen>(*open)(file, logEngineLine);
}

}  // namespace

QString describe(LLMError error) {
    switch (error) {
    case LLMError::notDownloaded: return L(QStringLiteral("ИИ-модуль ещё не скачан."));
    case LLMError::loadFailed:
        return L(QStringLiteral("Не удалось загрузить ИИ-модуль. Попробуйте скачать его заново."));
    case LLMError::contextFailed:
    case LLMError::decodeFailed:
        return L(QStringLiteral("ИИ-модулю не хватило памяти. Закройте тяжёлые программы и попробуйте ещё раз."));
    case LLMError::empty: return L(QStringLiteral("Пустой запрос."));
    case LLMError::tooLong:
        return L(QStringLiteral("Текст слишком длинный для ИИ-модуля. Сократите его или разбейте на части."));
    case LLMError::stopped: return L(QStringLiteral("ИИ-модуль остановлен, ответ не закончен."));
    }
    return {};
}

struct LlamaEngine::Request {
    QString system;
    QString user;
    int maxTokens = 0;
    float temperature = 0;
    std::function<void(const QString&)> onText;
};

int LlamaEngine::defaultThreads() { return std::max(2, usableProcessors() - 2); }

std::vector<std::int32_t> LlamaEngine::promptTokens(const LlamaModel& model, const QString& system, const QString& user,
                                                    bool skipThinking) {
    std::vector<std::int32_t> tokens;
    for (const LlamaText::PromptPiece& piece : LlamaText::chatPrompt(system, user, skipThinking)) {
        const auto part = model.tokenize(piece.utf8, piece.markers);
        tokens.insert(tokens.end(), part.begin(), part.end());
    }
    return tokens;
}

LlamaEngine::LlamaEngine(QString path, bool skipThinking, QObject* parent)
    : LlamaEngine(std::move(path), skipThinking, Config(), parent) {}

LlamaEngine::LlamaEngine(QString path, bool skipThinking, Config config, QObject* parent)
    : QObject(parent),
      path_(std::move(path)),
      skipThinking_(skipThinking),
      config_(std::move(config)),
      worker_(new QObject) {
    if (!config_.clock) config_.clock = std::chrono::steady_clock::now;
    if (!config_.open) {
        config_.open = [folders = config_.moduleFolders](const QString& file) { return openFromModule(file, folders); };
    }
    lastUse_ = config_.clock();
    thread_.setObjectName(QStringLiteral("voxtell.llm"));
    worker_->moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(worker_, [this] {
        idleTimer_ = new QTimer(worker_);
        idleTimer_->setInterval(config_.idleCheck);
        connect(idleTimer_, &QTimer::timeout, worker_, [this] { idleCheck(); });
    });
}

LlamaEngine::~LlamaEngine() {
    shutdown();
    QMetaObject::invokeMethod(
        worker_, [this] { delete idleTimer_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete worker_;
}

QFuture<LlamaOutcome> LlamaEngine::generate(const QString& system, const QString& user, int maxTokens,
                                            float temperature, std::function<void(const QString&)> onText) {
    auto promise = std::make_shared<QPromise<LlamaOutcome>>();
    promise->start();
    QFuture<LlamaOutcome> future = promise->future();
    auto request =
        std::make_shared<Request>(Request{system, user, std::max(0, maxTokens), temperature, std::move(onText)});
    waiting_.fetch_add(1);
    QMetaObject::invokeMethod(worker_, [this, promise, request] {
        // Other threads' idle teams go first: beside them libgomp makes this one spin less.
        if (!stop_.load()) ComputeThreads::askKeepersToRelease();
        LlamaOutcome outcome = stop_.load() ? std::unexpected(LLMError::stopped) : run(*request);
        QMetaObject::invokeMethod(this, [promise, outcome = std::move(outcome)] {
            promise->addResult(outcome);
            promise->finish();
        });
        // The compute threads of this thread stay for its next request; with none waiting they
        // go, as beside a dictation's or a file's threads they would make libgomp spin less in
        // every team (core/ComputeThreads.h). The next request makes them again.
        if (waiting_.fetch_sub(1) == 1) ComputeThreads::release();
    });
    return future;
}

void LlamaEngine::shutdown() {
    stop_.store(true);
    QMetaObject::invokeMethod(
        worker_,
        [this] {
            unload();
            stop_.store(false);
        },
        Qt::BlockingQueuedConnection);
}

std::expected<LlamaModel*, LLMError> LlamaEngine::loadIfNeeded() {
    if (model_) return model_.get();
    auto model = config_.open(path_);
    if (!model) {
        Paster::log(QStringLiteral("llm: ") + model.error());
        return std::unexpected(LLMError::loadFailed);
    }
    model_ = std::move(*model);
    loaded_.store(true);
    idleTimer_->start();
    return model_.get();
}

LlamaOutcome LlamaEngine::run(Request& request) {
    const auto model = loadIfNeeded();
    if (!model) return std::unexpected(model.error());
    lastUse_ = config_.clock();
    struct Used {
        LlamaEngine* engine;
        ~Used() { engine->lastUse_ = engine->config_.clock(); }
    } used{this};

    const std::vector<std::int32_t> prompt = promptTokens(**model, request.system, request.user, skipThinking_);
    if (prompt.empty()) return std::unexpected(LLMError::empty);
    if (LlamaText::tooLong(int(prompt.size()), config_.contextCap)) return std::unexpected(LLMError::tooLong);

    LlamaSettings settings;
    settings.contextSize = LlamaText::contextSize(int(prompt.size()), request.maxTokens, config_.contextCap);
    settings.threads = config_.threads;
    settings.maxTokens = request.maxTokens;
    settings.temperature = request.temperature;
    settings.seed = QRandomGenerator::global()->generate();

    LlamaText::Utf8Growth answer;
    const auto onPiece = [&](QByteArrayView piece) {
        const std::optional<QString> text = answer.append(piece);
        if (text && request.onText) {
            QMetaObject::invokeMethod(this, [onText = request.onText, text = *text] { onText(text); });
        }
    };
    const LlamaRun ran = (*model)->generate(prompt, settings, onPiece, stop_);
    switch (ran.end) {
    case LlamaEnd::contextFailed: return std::unexpected(LLMError::contextFailed);
    case LlamaEnd::decodeFailed: return std::unexpected(LLMError::decodeFailed);
    case LlamaEnd::stopped: return std::unexpected(LLMError::stopped);
    case LlamaEnd::endToken:
    case LlamaEnd::maxTokens:
    case LlamaEnd::contextFull: break;
    }
    return LlamaAnswer{LlamaText::cleanAnswer(QString::fromUtf8(answer.bytes())), ran.tokens, ran.end};
}

void LlamaEngine::idleCheck() {
    if (model_ && config_.clock() - lastUse_ > config_.idleLimit) unload();
}

void LlamaEngine::unload() {
    if (idleTimer_) idleTimer_->stop();
    model_.reset();
    loaded_.store(false);
}

}  // namespace voxtell
