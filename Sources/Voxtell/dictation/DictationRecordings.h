#pragma once

#include <QDateTime>
#include <QString>

#include <span>

namespace voxtell::DictationRecordings {

// Writes the samples as a 32-bit float, mono, 16 kHz WAV file (mode 0600), replacing a file
// already there. A failure leaves no file and is not reported.
void saveWAV(std::span<const float> samples, const QString& path);

// Writes the samples as "Recent/<yyyy-MM-dd_HH-mm-ss>.wav" in the data folder (local time
// `now`) and keeps only the ten newest recordings there, by file name. Failures are ignored.
void keepRecent(std::span<const float> samples, const QString& dataFolder,
                const QDateTime& now = QDateTime::currentDateTime());

}  // namespace voxtell::DictationRecordings
