/*
 * Writes recordings as WAV files and prunes the Recent folder by name after each save, which works
 * because the stamp's fixed-width fields run from year to second.
 */
#include "dictation/DictationRecordings.h"

#include "core/Storage.h"
#include "recognition/WavFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace voxtell::DictationRecordings {

namespace {
constexpr int kRecentKept = 10;
}

void saveWAV(std::span<const float> samples, const QString& path) {
    QFile::remove(path);
    Storage::writeAtomically(path, WavFile::encodeFloat32(samples, 16000));
}

void keepRecent(std::span<const float> samples, const QString& dataFolder, const QDateTime& now) {
    const QString folder = dataFolder + QStringLiteral("/Recent");
    QDir().mkpath(folder);
    // Two recordings stamped with the same second share a name, and the later one replaces the
    // earlier.
    saveWAV(samples, folder + QLatin1Char('/') + now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
                         QStringLiteral(".wav"));

    QStringList names;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        if (name.endsWith(QStringLiteral(".wav"))) names.append(name);
    }
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a > b; });
    // Greatest names come first, so with twelve files indexes 10 and 11 are removed.
    for (qsizetype i = kRecentKept; i < names.size(); ++i) QFile::remove(folder + QLatin1Char('/') + names[i]);
}

}  // namespace voxtell::DictationRecordings
