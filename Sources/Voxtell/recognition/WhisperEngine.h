#pragma once

#include "recognition/RecognitionTypes.h"

#include <QString>

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace voxtell {

// One Whisper engine instance: a loaded model with its own decoding state. It runs one
// request at a time on the calling thread; the owner serialises requests (the recogniser's
// chains), so two instances may run side by side but one instance never runs twice at once.
class WhisperEngine {
public:
    virtual ~WhisperEngine() = default;

    // Recognises 16 kHz mono samples. Blocking; call off the main thread. A raised
    // `options.cancel` stops this request alone with a `cancelled` error.
    virtual Outcome<std::vector<WhisperResult>> transcribe(std::span<const float> samples,
                                                           const WhisperOptions& options) = 0;

    // Completed fraction (0…1) of the request that runs now, 0 when none runs; any thread.
    virtual double progress() const = 0;

    // Asks the running request, and every later one, to stop soon with a `cancelled` error;
    // any thread. Used when the recogniser goes away.
    virtual void abort() = 0;

    // The tokenizer: token ids of a text, and the first special-token id (every id below it
    // is ordinary text). `hasTokenizer` false: prompts are not used.
    virtual bool hasTokenizer() const = 0;
    virtual std::vector<int> encode(const QString& text) const = 0;
    virtual int firstSpecialToken() const = 0;
};

// Creates an engine from a model folder; `prewarm` runs one short request so that the first
// real one pays no start-up cost. Blocking; called off the main thread.
using WhisperEngineFactory =
    std::function<Outcome<std::shared_ptr<WhisperEngine>>(const QString& modelFolder, bool prewarm)>;

}  // namespace voxtell
