#include "engines/WhisperParams.h"

namespace voxtell::engines {

WhisperParams::WhisperParams(const WhisperOptions& options, int threads)
    : full(whisper_full_default_params(WHISPER_SAMPLING_GREEDY)),
      language(options.language ? options.language->toStdString() : std::string("auto")),
      prompt(options.promptTokens.begin(), options.promptTokens.end()) {
    whisper_full_params& p = full;
    p.n_threads = threads;
    p.translate = false;
    p.no_context = true;
    p.no_timestamps = options.withoutTimestamps;
    p.token_timestamps = options.wordTimestamps;
    p.single_segment = false;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.language = (language == "auto" || whisper_lang_id(language.c_str()) < 0) ? "auto" : language.c_str();
    p.detect_language = false;  // true would only detect and stop
    // Fallback count: whisper.cpp raises the temperature by the increment while it stays at
    // or below 1.0, so the count is expressed through the increment's reach.
    p.temperature = options.temperature;
    p.temperature_inc = options.temperatureFallbackCount > 0 ? options.temperatureIncrementOnFallback : 0.0f;
    p.greedy.best_of = options.topK;
    p.max_tokens = 0;  // the decoder stops at half its text context, i.e. the sample length
    p.suppress_blank = options.suppressBlank;
    p.suppress_nst = false;
    p.entropy_thold = options.compressionRatioThreshold;
    p.logprob_thold = options.logProbThreshold;
    p.no_speech_thold = options.noSpeechThreshold;
    p.prompt_tokens = prompt.empty() ? nullptr : prompt.data();
    p.prompt_n_tokens = int(prompt.size());
}

whisper_context_params whisperContextParams() {
    whisper_context_params c = whisper_context_default_params();
    c.flash_attn = true;  // as whisper.cpp's own command-line tool runs it
    return c;
}

}  // namespace voxtell::engines
