#pragma once

#include "recognition/RecognitionTypes.h"

#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace voxtell {

// The part of the Whisper engine that calls whisper.cpp: one model context with one decoding
// state. It lives in the engines module (Sources/Voxtell/engines), which the program loads with
// the first model, so neither whisper.cpp nor ggml is loaded at start. One window at a time, on
// the calling thread.
class WhisperDecoder {
public:
    virtual ~WhisperDecoder() = default;

    // Recognises one window of audio that begins `offsetSeconds` into its request: segments
    // with times in seconds of the request, their text and statistics, and words when the
    // options ask for them (the compression ratio is left to the caller). `progress` gets the
    // percentage of this window done; `aborted` is asked while it runs (from its compute
    // threads), and true stops it. Error: whisper.cpp's code.
    virtual std::expected<WhisperResult, int> decode(std::span<const float> samples, double offsetSeconds,
                                                     const WhisperOptions& options, int threads,
                                                     const std::function<void(int percent)>& progress,
                                                     const std::function<bool()>& aborted) = 0;

    // The tokenizer: the token ids of a text, and the first special token id.
    virtual std::vector<int> encode(const QString& text) const = 0;
    virtual int firstSpecialToken() const = 0;
};

// The engines module's entry `voxtell_whisper_decoder_open`: opens a model file, setting ggml
// up first (engines/GgmlRuntime.h). `log` receives the error lines of whisper.cpp and ggml, one
// whole line each (the first call's stays for the process). Error: what failed.
using WhisperDecoderOpen = std::expected<std::unique_ptr<WhisperDecoder>, QString> (*)(const QString& modelFile,
                                                                                       void (*log)(const char* line));

}  // namespace voxtell
