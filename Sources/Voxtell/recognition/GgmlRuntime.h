#pragma once

#include <ggml.h>

// ggml, the tensor library under whisper.cpp and llama.cpp, set up once per process for every
// engine that runs on it.
namespace voxtell::GgmlRuntime {

// The log setter of an engine library: `whisper_log_set`, `llama_log_set`.
using LogSetter = void (*)(ggml_log_callback callback, void* userData);

// Loads ggml's compute back-ends (plug-ins chosen for this processor) the first time, and
// routes the log of ggml and of the engine library whose setter is given into the diagnostics
// log, errors only, the first time that library is named. Every engine calls it before it
// loads a model, and nothing calls it earlier: the back-ends are loaded for the first model,
// not at start. Any thread.
void start(LogSetter engineLog);

}  // namespace voxtell::GgmlRuntime
