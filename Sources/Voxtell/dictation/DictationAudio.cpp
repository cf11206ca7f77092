/*
 * Keeps dictation recordings on disk as WAV files and words the prompt that gives the recogniser
 * the vocabulary. keepRecent builds on saveWAV and stamp, and its pruning relies on stamped names
 * sorting by time. hint fills the sentence from hintTemplate and joins the last word with
 * conjunction, so a language added to one table needs its row in the other. Nothing is remembered
 * between calls; the recent folder itself is the record.
 */
#include "DictationAudio.h"

#include "core/Preferences.h"
#include "core/Storage.h"
#include "core/WavFile.h"
#include "recognition/RecognitionSeams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace voxtell {

namespace DictationAudio {

void saveWAV(std::span<const float> samples, const QString& path) {
    // Removed before encoding, so that no earlier recording stays under this name when the samples
    // cannot be encoded.
    QFile::remove(path);
    // The RIFF size field is 32 bits: longer recordings cannot be stored in this format.
    if (const auto wav = WavFile::encode(samples, kSampleRate, WavFile::Encoding::float32))
        Storage::writeAtomically(path, *wav);
}

QString stamp(const QDateTime& localTime) { return localTime.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")); }

QString freshPath(const QString& folder, const QString& stem) {
    QString path = folder + QLatin1Char('/') + stem + QStringLiteral(".wav");
    // With a.wav and a-2.wav present, n goes on to 3 and the result is a-3.wav. Nothing is created
    // here, so the name is not reserved.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + QLatin1Char('/') + stem + QStringLiteral("-%1.wav").arg(n);
    return path;
}

void keepRecent(std::span<const float> samples, const QString& recentFolder, const QDateTime& now) {
    QDir().mkpath(recentFolder);
    saveWAV(samples, recentFolder + QLatin1Char('/') + stamp(now) + QStringLiteral(".wav"));
    QStringList names;
    const QDir dir(recentFolder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (QFileInfo(name).suffix() == QLatin1String("wav")) names << name;
    // Newest stamps come first. Other .wav names take part too: one starting with a letter sorts
    // above the digits and holds a place.
    std::ranges::stable_sort(names, std::greater<>());
    // With twelve names, indexes 10 and 11 are removed, the two smallest; with ten or fewer the
    // loop does not run.
    for (qsizetype i = kRecentKept; i < names.size(); ++i) QFile::remove(dir.filePath(names[i]));
}

}  // namespace DictationAudio

namespace RecognitionHints {

QString conjunction(const std::optional<QString>& language) {
    const QString code = language.value_or(QString());
    if (code == u"ru") return QStringLiteral(" и ");
    if (code == u"uk") return QStringLiteral(" і ");
    if (code == u"de") return QStringLiteral(" und ");
    if (code == u"es") return QStringLiteral(" y ");
    if (code == u"fr") return QStringLiteral(" et ");
    if (code == u"pt") return QStringLiteral(" e ");
    if (code == u"ja" || code == u"zh") return QStringLiteral("、");
    return QStringLiteral(" and ");
}

QString hintTemplate(const std::optional<QString>& language) {
    const QString code = language.value_or(QString());
    if (code == u"ru") return QStringLiteral("Привет! Сегодня говорим про %@.");
    if (code == u"uk") return QStringLiteral("Привіт! Сьогодні говоримо про %@.");
    if (code == u"de") return QStringLiteral("Hallo! Heute sprechen wir über %@.");
    if (code == u"es") return QStringLiteral("¡Hola! Hoy hablamos de %@.");
    if (code == u"fr") return QStringLiteral("Bonjour ! Aujourd’hui, on parle de %@.");
    if (code == u"pt") return QStringLiteral("Olá! Hoje falamos sobre %@.");
    if (code == u"ja") return QStringLiteral("こんにちは。今日は%@について話します。");
    if (code == u"zh") return QStringLiteral("你好！今天我们聊聊%@。");
    return QStringLiteral("Hi! Today we're talking about %@.");
}

// Qt, Vulkan and Wayland with no language become "Hi! Today we're talking about Qt, Vulkan and
// Wayland."
std::optional<QString> hint(const QStringList& words, const std::optional<QString>& language) {
    if (words.isEmpty()) return std::nullopt;
    QString list = words.last();
    if (words.size() > 1)
        list = words.first(words.size() - 1).join(QStringLiteral(", ")) + conjunction(language) + words.last();
    QString sentence = hintTemplate(language);
    // Located before the list goes in and replaced by position, so a word that itself contains %@
    // or %1 stays as it is.
    const qsizetype at = sentence.indexOf(QLatin1String("%@"));
    return sentence.replace(at, 2, list);
}

void updateRussianModel(const Preferences& prefs, RussianModel& model, const QString& interfaceSpeechCode) {
    if (!model.enabled()) return;
    const auto stored = prefs.value(QStringLiteral("language"));
    // A stored string wins over the interface: "de" under a Russian interface prepares nothing. A
    // value of another type counts as missing.
    const QString code = stored && stored->isString() ? stored->toString() : interfaceSpeechCode;
    if (code == u"ru") model.prepare();
}

}  // namespace RecognitionHints
}  // namespace voxtell
