#pragma once

#include <ggml.h>

// ggml, the tensor library under whisper.cpp and llama.cpp, set up once per process for every
// engine that runs on it. Part of the engines module.
namespace voxtell::engines::GgmlRuntime {

// The log setter of an engine library: `whisper_log_set`, `llama_log_set`.
using LogSetter = void (*)(ggml_log_callback callback, void* userData);
// Where the log lines go (the program's diagnostics log): one whole line, without its end.
using LogLine = void (*)(const char* line);

// Loads ggml's compute back-ends (plug-ins chosen for this processor) the first time, and
// routes the log of ggml and of the engine library whose setter is given to `log` (the first
// call's stays), errors only, the first time that library is named. Every engine calls it
// before it loads a model, and nothing calls it earlier: the back-ends are loaded for the
// first model, not at start. Any thread.
void start(LogSetter engineLog, LogLine log);

}  // namespace voxtell::engines::GgmlRuntime
