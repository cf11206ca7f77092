#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace voxtell {

// What one generation runs with: the context's size, the prompt's batch size, the threads,
// the answer's token budget and the sampling.
struct LlamaSettings {
    int contextSize = 0;
    int batchSize = 512;
    int threads = 1;
    int maxTokens = 0;
    float temperature = 0;  // at most 0.01: greedy
    std::uint32_t seed = 0;
};

// How a generation ended. The first three end an answer; the others fail it.
enum class LlamaEnd {
    endToken,       // the model wrote an end-of-generation token
    maxTokens,      // the token budget was spent
    contextFull,    // a generated token could not be decoded (the context is full)
    contextFailed,  // no context or sampler could be made
    decodeFailed,   // the prompt could not be decoded
    stopped,        // the stop flag was raised
};

struct LlamaRun {
    LlamaEnd end = LlamaEnd::endToken;
    int tokens = 0;  // tokens generated, the end token not counted
};

// The part of the local language-model engine that calls llama.cpp: one loaded GGUF model. It
// lives in the engines module (Sources/Voxtell/engines), loaded with the first model, so
// neither llama.cpp nor ggml is loaded at start. One call at a time, on the calling thread.
class LlamaModel {
public:
    virtual ~LlamaModel() = default;

    // The tokens of a text. With `parseSpecial` the names of the model's control tokens in it
    // become those tokens; without, they stay text. No beginning token is added.
    virtual std::vector<std::int32_t> tokenize(QByteArrayView utf8, bool parseSpecial) const = 0;
    virtual bool isControl(std::int32_t token) const = 0;
    // The bytes a token writes into an answer, however long; none for a control token.
    virtual QByteArray piece(std::int32_t token) const = 0;

    // Decodes the prompt in batches, then samples at most `maxTokens` tokens, handing each
    // one's bytes to `onPiece` (special tokens give none). `stop` is read between tokens and
    // inside llama.cpp's computation, so raising it ends a generation within one token. The
    // context may be one an earlier request used, emptied: the answer is the same as in a new one.
    virtual LlamaRun generate(std::span<const std::int32_t> prompt, const LlamaSettings& settings,
                              const std::function<void(QByteArrayView piece)>& onPiece,
                              const std::atomic<bool>& stop) = 0;
};

// The engines module's entry `voxtell_llama_model_open`: loads a GGUF file on the processor,
// setting ggml and llama.cpp up first, once per process. `log` receives their error lines, one
// whole line each. Error: what failed.
using LlamaModelOpen = std::expected<std::unique_ptr<LlamaModel>, QString> (*)(const QString& file,
                                                                               void (*log)(const char* line));

}  // namespace voxtell
