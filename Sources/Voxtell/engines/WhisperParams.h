#pragma once

#include "recognition/RecognitionTypes.h"

#include <whisper.h>

#include <string>
#include <vector>

namespace voxtell::engines {

// whisper.cpp's decoding parameters for one window with `options` on `threads` threads, without
// the progress and abort callbacks (the decoder adds its own). `full` points into the language
// and prompt held here, so the object stays where it was made.
struct WhisperParams {
    WhisperParams(const WhisperOptions& options, int threads);
    WhisperParams(const WhisperParams&) = delete;
    WhisperParams& operator=(const WhisperParams&) = delete;

    whisper_full_params full;
    std::string language;
    std::vector<whisper_token> prompt;
};

// The model context's parameters every engine loads with.
whisper_context_params whisperContextParams();

}  // namespace voxtell::engines
