#include "LLMOption.h"

#include "core/ModelDownloader.h"
#include "core/Preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>

namespace voxtell {

const QList<LLMOption>& LLMOption::all() {
    static const QList<LLMOption> catalog = {
        {QStringLiteral("qwen35-4b"), QStringLiteral("Qwen3.5 4B"), QStringLiteral("Qwen3.5-4B-Q4_K_M.gguf"),
         QStringLiteral("unsloth/Qwen3.5-4B-GGUF"), QStringLiteral("≈2,7 ГБ"), 8, true},
        {QStringLiteral("qwen35-9b"), QStringLiteral("Qwen3.5 9B"), QStringLiteral("Qwen3.5-9B-Q4_K_M.gguf"),
         QStringLiteral("unsloth/Qwen3.5-9B-GGUF"), QStringLiteral("≈5,7 ГБ"), 16, true},
        {QStringLiteral("qwen3-4b"), QStringLiteral("Qwen3 4B"), QStringLiteral("Qwen3-4B-Instruct-2507-Q4_K_M.gguf"),
         QStringLiteral("unsloth/Qwen3-4B-Instruct-2507-GGUF"), QStringLiteral("≈2,5 ГБ"), 8, false},
    };
    return catalog;
}

std::optional<LLMOption> LLMOption::byID(const QString& id) {
    for (const LLMOption& option : all())
        if (option.id == id) return option;
    return std::nullopt;
}

LLMOption LLMOption::current(const Preferences& prefs, const QString& llmFolder) {
    const auto stored = prefs.value(LLMPrefs::model);
    if (stored && stored->isString())
        if (auto option = byID(stored->toString())) return *option;
    const LLMOption first = *byID(QStringLiteral("qwen35-4b"));
    const LLMOption older = *byID(QStringLiteral("qwen3-4b"));
    if (!first.isDownloaded(llmFolder) && older.isDownloaded(llmFolder)) return older;
    return first;
}

QUrl LLMOption::url(const QUrl& hub) const { return repositoryFileURL(hub, repo, file); }

QString LLMOption::path(const QString& llmFolder) const { return QDir(llmFolder).filePath(file); }

bool LLMOption::isDownloaded(const QString& llmFolder) const { return QFileInfo(path(llmFolder)).isFile(); }

bool hasGGUFHeader(QIODevice& device) {
    // magic, version (uint32), tensor count and metadata count (uint64 each), little-endian
    const QByteArray head = device.read(24);
    if (head.size() < 24 || !head.startsWith("GGUF")) return false;
    const quint32 version = qFromLittleEndian<quint32>(head.constData() + 4);
    const quint64 tensors = qFromLittleEndian<quint64>(head.constData() + 8);
    const quint64 keys = qFromLittleEndian<quint64>(head.constData() + 16);
    return (version == 2 || version == 3) && tensors > 0 && tensors < (1u << 20) && keys < (1u << 20);
}

}  // namespace voxtell
