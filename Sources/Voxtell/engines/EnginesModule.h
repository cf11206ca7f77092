#pragma once

// The engines module: the code that calls the ggml engines (whisper.cpp now), built as a module
// of its own that the program loads with the first model (core/PluginModule.h).

namespace voxtell::engines {

// ggml's compute back-ends are plug-ins of their own that must be loaded before the first
// model: once per process, whichever engine comes first.
void setUpGgml();

}  // namespace voxtell::engines
