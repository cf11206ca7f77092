#pragma once

// Steps the recognition, AI and link self-tests share: waiting for a model without blocking the
// main thread, reading a media file's samples, and freeing the local language model before the
// process ends.
#include "recognition/RecognitionTypes.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QString>

#include <functional>
#include <vector>

class QObject;

namespace voxtell {

class AIAssistant;
class Preferences;
class RussianModel;
class Transcriber;

namespace selftest {

class SelfTestOutput;

// Seconds since `timer` started, as the modes print their times.
inline double secondsSince(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e9; }

// The Whisper model the modes use unless told otherwise: the preference `model`, else the
// default model.
QString modelOfPreferences(const Preferences& prefs);

// Runs `then` on the main thread once the recogniser is ready, at once when it is. A model that
// fails to load prints "FAILED: " with its message and finishes the mode with status 1; every
// other state waits for the recogniser's next change.
void whenWhisperReady(Transcriber& transcriber, QObject* context, SelfTestOutput& output, std::function<void()> then);
// The same for the Russian model.
void whenRussianReady(RussianModel& model, QObject* context, SelfTestOutput& output, std::function<void()> then);

// The samples of a whole media file, 16 kHz, all channels summed: a 16 kHz WAV as it is,
// anything else converted by ffmpeg first. Runs off the main thread; the future finishes on
// any thread.
QFuture<Outcome<std::vector<float>>> readAudioFile(const QString& path);

// The process ends without the application's termination steps: a mode that may have used the
// local language model frees it first.
void shutDownLanguageModel(AIAssistant* ai);

}  // namespace selftest
}  // namespace voxtell
