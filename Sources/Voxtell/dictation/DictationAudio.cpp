#include "DictationAudio.h"

#include "core/Preferences.h"
#include "core/Storage.h"
#include "recognition/RecognitionSeams.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <limits>

namespace voxtell {

namespace DictationAudio {

namespace {

void putU32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
void putU16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

constexpr quint32 kHeaderBytes = 58;  // RIFF + fmt (18) + fact + data headers

}  // namespace

void saveWAV(std::span<const float> samples, const QString& path) {
    QFile::remove(path);
    // The RIFF size field is 32 bits: longer recordings cannot be stored in this format.
    if (samples.size() > (std::numeric_limits<quint32>::max() - kHeaderBytes) / 4) return;
    const auto frames = quint32(samples.size());
    const quint32 dataBytes = frames * 4;
    QByteArray out;
    out.reserve(int(kHeaderBytes + dataBytes));
    out.append("RIFF");
    putU32(out, kHeaderBytes - 8 + dataBytes);
    out.append("WAVE");
    out.append("fmt ");
    putU32(out, 18);
    putU16(out, 3);  // IEEE float
    putU16(out, 1);
    putU32(out, kSampleRate);
    putU32(out, kSampleRate * 4);
    putU16(out, 4);
    putU16(out, 32);
    putU16(out, 0);
    out.append("fact");
    putU32(out, 4);
    putU32(out, frames);
    out.append("data");
    putU32(out, dataBytes);
    for (float s : samples) putU32(out, std::bit_cast<quint32>(s));
    Storage::writeAtomically(path, out);
}

QString stamp(const QDateTime& localTime) { return localTime.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")); }

void keepRecent(std::span<const float> samples, const QString& recentFolder, const QDateTime& now) {
    QDir().mkpath(recentFolder);
    saveWAV(samples, recentFolder + QLatin1Char('/') + stamp(now) + QStringLiteral(".wav"));
    QStringList names;
    const QDir dir(recentFolder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (QFileInfo(name).suffix() == QLatin1String("wav")) names << name;
    std::ranges::stable_sort(names, std::greater<>());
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

std::optional<QString> hint(const QStringList& words, const std::optional<QString>& language) {
    if (words.isEmpty()) return std::nullopt;
    QString list = words.last();
    if (words.size() > 1)
        list = words.first(words.size() - 1).join(QStringLiteral(", ")) + conjunction(language) + words.last();
    QString sentence = hintTemplate(language);
    const qsizetype at = sentence.indexOf(QLatin1String("%@"));
    return sentence.replace(at, 2, list);
}

void updateRussianModel(const Preferences& prefs, RussianModel& model, const QString& interfaceSpeechCode) {
    if (!model.enabled()) return;
    const auto stored = prefs.value(QStringLiteral("language"));
    const QString code = stored && stored->isString() ? stored->toString() : interfaceSpeechCode;
    if (code == u"ru") model.prepare();
}

}  // namespace RecognitionHints
}  // namespace voxtell
