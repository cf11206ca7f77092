#pragma once

#include "selftest/SelfTest.h"

#include <QString>

#include <optional>

namespace voxtell::selftest {

// The audio self-tests: the quiet-speech boost, the cloud recogniser's WAV and key check, the
// start cue against capture, and the recorder's start latency. Each runs as a few steps on
// the main thread, waiting on timers and futures, and ends the process itself.
void addAudioModes(SelfTestStarters& starters);

// The value of `--scale` as a single-precision number, read strictly: no blank before it and
// nothing left over; none otherwise.
std::optional<float> strictFloat(const QString& text);

// Where `--test-cloud` writes its file: `$XDG_RUNTIME_DIR` when it is a private folder of this
// user, else "voxtell-<uid>" in the temporary folder, made 0700 (a new folder of a random name
// when that one is not private); none when no folder can be had.
std::optional<QString> privateRuntimeFolder();

}  // namespace voxtell::selftest
