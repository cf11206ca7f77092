#pragma once

#include <QIODevice>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace voxtell {

class Preferences;

// One local language model of the catalog: a GGUF file of a repository on the model hub,
// kept under the same name in the data folder's `LLM/`.
struct LLMOption {
    QString id;                 // stored under `aiModel`
    QString title;              // shown as it stands
    QString file;               // the GGUF file, on the hub and in `LLM/`
    QString repo;               // "owner/name" on the hub
    QString sizeText;           // the download's size as shown
    int minRAM = 0;             // gigabytes the model needs
    bool skipThinking = false;  // the engine closes the model's thinking block in advance

    bool operator==(const LLMOption&) const = default;

    // The catalog, in display order.
    static const QList<LLMOption>& all();
    static std::optional<LLMOption> byID(const QString& id);
    // The selected model: `aiModel` when it names a catalog entry; else "qwen35-4b", unless only
    // the file of "qwen3-4b" is in `llmFolder`.
    static LLMOption current(const Preferences& prefs, const QString& llmFolder);

    // The file's address on the hub: <hub>/<repo>/resolve/main/<file>.
    QUrl url(const QUrl& hub) const;
    QString path(const QString& llmFolder) const;
    bool isDownloaded(const QString& llmFolder) const;
};

namespace LLMPrefs {
inline const QString model = QStringLiteral("aiModel");
inline const QString autoDownload = QStringLiteral("aiAutoDownload");
}  // namespace LLMPrefs

// Whether the device starts with a GGUF header: the magic "GGUF", a format version llama.cpp
// reads (2 or 3), and tensor and metadata counts a real model can have.
bool hasGGUFHeader(QIODevice& device);

}  // namespace voxtell
