// The local language model on llama.cpp (ai/LlamaModel.h), inside the engines module.
#include "ai/LlamaModel.h"
#include "engines/GgmlRuntime.h"
#include "engines/LlamaSampler.h"

#include <QFile>

#include <llama.h>

#include <algorithm>
#include <malloc.h>
#include <mutex>
#include <string>

namespace voxtell::engines {

namespace {

bool raised(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); }

class LlamaCppModel final : public LlamaModel {
public:
    explicit LlamaCppModel(llama_model* model) : model_(model), vocab_(llama_model_get_vocab(model)) {}
    ~LlamaCppModel() override {
        if (kept_) llama_free(kept_);
        llama_model_free(model_);
        // What the contexts and the loading freed between blocks still in use stays in the
        // engine thread's malloc arena (some 30 MB for a 0.5-billion-parameter model); the model
        // is freed when it will not be needed for a while, so those pages go back now. (The
        // arena's free top goes back by itself: GgmlRuntime fixes glibc's thresholds.)
        malloc_trim(0);
    }

    std::vector<std::int32_t> tokenize(QByteArrayView utf8, bool parseSpecial) const override {
        if (utf8.isEmpty()) return {};
        std::vector<llama_token> tokens(size_t(utf8.size()) + 17);
        const auto run = [&] {
            return llama_tokenize(vocab_, utf8.data(), std::int32_t(utf8.size()), tokens.data(),
                                  std::int32_t(tokens.size()), false, parseSpecial);
        };
        std::int32_t n = run();
        if (n < 0 && n != INT32_MIN) {  // too small a buffer: -n is the count it needs
            tokens.resize(size_t(-n));
            n = run();
        }
        if (n < 1) return {};
        tokens.resize(size_t(n));
        return tokens;
    }

    bool isControl(std::int32_t token) const override { return llama_vocab_is_control(vocab_, token); }

    QByteArray piece(std::int32_t token) const override {
        std::string bytes;
        piece(token, bytes);
        return QByteArray(bytes.data(), qsizetype(bytes.size()));
    }

    LlamaRun generate(std::span<const std::int32_t> prompt, const LlamaSettings& s,
                      const std::function<void(QByteArrayView piece)>& onPiece, const std::atomic<bool>& stop) override;

private:
    // The bytes of a token; a piece longer than the first buffer is asked for again at the
    // size llama.cpp names.
    void piece(llama_token token, std::string& out) const {
        out.resize(64);
        std::int32_t n = llama_token_to_piece(vocab_, token, out.data(), std::int32_t(out.size()), 0, false);
        if (n < 0) {
            out.resize(size_t(-n));
            n = llama_token_to_piece(vocab_, token, out.data(), std::int32_t(out.size()), 0, false);
        }
        out.resize(size_t(std::max(n, 0)));
    }

    // A context for a request: the one kept from the last request when it is large enough and
    // was made with the same batch size, emptied; else a new one. Null when none can be made.
    llama_context* contextFor(const LlamaSettings& s, const std::atomic<bool>& stop);

    llama_model* model_;
    const llama_vocab* vocab_;
    // The context of the last request and the size it was asked for. Making a context takes
    // time (30 ms for 577 tokens of a 0.5-billion-parameter model: its cache is allocated and
    // cleared), and the first prompt in it touches its fresh memory, so one of up to
    // kKeptContext tokens stays for the next request; a larger one is freed after its request,
    // so a long summary does not hold its cache until the model goes.
    static constexpr int kKeptContext = 4096;
    llama_context* kept_ = nullptr;
    int keptSize_ = 0;
    int keptBatch_ = 0;
};

llama_context* LlamaCppModel::contextFor(const LlamaSettings& s, const std::atomic<bool>& stop) {
    if (kept_ && (keptSize_ < s.contextSize || keptBatch_ != s.batchSize)) {
        llama_free(kept_);
        kept_ = nullptr;
    }
    if (kept_) {
        // Only the cells' bookkeeping is reset: a cell that holds no token is masked out of
        // attention, so nothing of the last request reaches this one, and clearing the
        // cache's data too would cost what keeping the context saves.
        llama_memory_clear(llama_get_memory(kept_), false);
        llama_set_n_threads(kept_, s.threads, s.threads);
    } else {
        llama_context_params cp = llama_context_default_params();
        cp.n_ctx = std::uint32_t(s.contextSize);
        cp.n_batch = std::uint32_t(s.batchSize);
        cp.n_ubatch = std::uint32_t(s.batchSize);
        cp.n_threads = s.threads;
        cp.n_threads_batch = s.threads;
        cp.no_perf = true;
        kept_ = llama_init_from_model(model_, cp);
        if (!kept_) return nullptr;
        keptSize_ = s.contextSize;
        keptBatch_ = s.batchSize;
    }
    llama_set_abort_callback(kept_, raised, const_cast<std::atomic<bool>*>(&stop));
    return kept_;
}

LlamaRun LlamaCppModel::generate(std::span<const std::int32_t> prompt, const LlamaSettings& s,
                                 const std::function<void(QByteArrayView piece)>& onPiece,
                                 const std::atomic<bool>& stop) {
    LlamaRun run;
    llama_context* ctx = contextFor(s, stop);
    if (!ctx) return {LlamaEnd::contextFailed, 0};
    // A context too large to keep goes when the request ends, however it ends.
    struct Release {
        LlamaCppModel* model;
        ~Release() {
            if (model->keptSize_ > kKeptContext) {
                llama_free(model->kept_);
                model->kept_ = nullptr;
            }
        }
    } release{this};

    std::vector<llama_token> tokens(prompt.begin(), prompt.end());
    for (size_t at = 0; at < tokens.size(); at += size_t(s.batchSize)) {
        const auto n = std::int32_t(std::min(tokens.size() - at, size_t(s.batchSize)));
        const std::int32_t rc = llama_decode(ctx, llama_batch_get_one(tokens.data() + at, n));
        if (stop.load()) return {LlamaEnd::stopped, 0};
        if (rc != 0) return {LlamaEnd::decodeFailed, 0};
    }

    LlamaSampler sampler(llama_vocab_n_tokens(vocab_), s.temperature, s.seed);
    if (!sampler.isValid()) return {LlamaEnd::contextFailed, 0};

    std::string bytes;
    run.end = LlamaEnd::maxTokens;
    for (int i = 0; i < s.maxTokens; ++i) {
        if (stop.load()) return {LlamaEnd::stopped, run.tokens};
        float* logits = llama_get_logits_ith(ctx, -1);
        if (!logits) return {LlamaEnd::decodeFailed, run.tokens};
        llama_token token = sampler.sample(logits);
        if (llama_vocab_is_eog(vocab_, token)) {
            run.end = LlamaEnd::endToken;
            break;
        }
        piece(token, bytes);
        if (!bytes.empty() && onPiece) onPiece(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
        ++run.tokens;
        if (i + 1 == s.maxTokens) break;  // the budget is spent: no token follows this one
        const std::int32_t rc = llama_decode(ctx, llama_batch_get_one(&token, 1));
        if (stop.load()) return {LlamaEnd::stopped, run.tokens};
        if (rc != 0) {
            run.end = LlamaEnd::contextFull;
            break;
        }
    }
    return run;
}

}  // namespace

}  // namespace voxtell::engines

// Loads a GGUF file on the processor; llama.cpp's and ggml's error lines go to `log`.
extern "C" Q_DECL_EXPORT std::expected<std::unique_ptr<voxtell::LlamaModel>, QString> voxtell_llama_model_open(
    const QString& file, void (*log)(const char* line)) {
    using namespace voxtell::engines;
    GgmlRuntime::start(&llama_log_set, log);
    // The backend belongs to the process: set up by the first model, never torn down while
    // another engine may still use it.
    static std::once_flag backend;
    std::call_once(backend, [] { llama_backend_init(); });
    if (!QFile::exists(file)) return std::unexpected(QStringLiteral("No language model file: ") + file);
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;  // the processor only
    llama_model* model = llama_model_load_from_file(QFile::encodeName(file).constData(), mp);
    if (!model) return std::unexpected(QStringLiteral("The language model could not be loaded: ") + file);
    return std::make_unique<LlamaCppModel>(model);
}

static_assert(std::is_same_v<decltype(&voxtell_llama_model_open), voxtell::LlamaModelOpen>);
