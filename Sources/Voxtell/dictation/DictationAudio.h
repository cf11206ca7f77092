#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace voxtell {

class Preferences;
class RussianModel;

// Recordings kept beside dictation: WAV files of 32-bit float mono 16 kHz samples.
namespace DictationAudio {

constexpr int kSampleRate = 16000;
constexpr int kRecentKept = 10;

// Writes the samples as a WAVE file (format 3, IEEE float), replacing any file at `path`;
// mode 0600, since it holds the user's voice. Failures are silent.
void saveWAV(std::span<const float> samples, const QString& path);

// "yyyy-MM-dd_HH-mm-ss" of the local time: names of this form sort by time.
QString stamp(const QDateTime& localTime);

// `<folder>/<stem>.wav`, or `<stem>-2.wav` and on when a file of that name exists.
QString freshPath(const QString& folder, const QString& stem);

// Writes the samples to `<recentFolder>/<stamp>.wav` and keeps only the ten greatest
// ".wav" names there; other files are left alone.
void keepRecent(std::span<const float> samples, const QString& recentFolder, const QDateTime& now);

}  // namespace DictationAudio

namespace RecognitionHints {

// The word before the last vocabulary word, per speech-language code.
QString conjunction(const std::optional<QString>& language);
// The hint sentence with one "%@" for the word list.
QString hintTemplate(const std::optional<QString>& language);
// The prompt handed to the recogniser; none for no words. Words go in literally.
std::optional<QString> hint(const QStringList& words, const std::optional<QString>& language);

// Prepares the Russian model when it is enabled and the speech language (`language`,
// else the code of the interface language) is Russian.
void updateRussianModel(const Preferences& prefs, RussianModel& model, const QString& interfaceSpeechCode);

}  // namespace RecognitionHints
}  // namespace voxtell
