#pragma once

// The models page's services, real, on folders of the test's own: the recogniser on scripted
// engines, the AI service, the Russian model with a stand-in recogniser, cloud recognition on a
// key store in memory; downloads come from a local hub.
#include "ai/AIAssistant.h"
#include "ai/CloudAI.h"
#include "core/Preferences.h"
#include "recognition/CloudSTT.h"
#include "recognition/GigaAM.h"
#include "recognition/RussianRecognizer.h"
#include "recognition/Transcriber.h"
#include "settings/Bindings.h"
#include "settings/CloudRecognitionKey.h"
#include "settings/ModelsModel.h"

#include <gtest/gtest.h>
#include "support/FakeKeyStore.h"
#include "support/LocalHub.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>

#include <memory>

namespace voxtell::test {

struct SilentWhisper final : WhisperEngine {
    Outcome<std::vector<WhisperResult>> transcribe(std::span<const float>, const WhisperOptions&) override {
        return std::vector<WhisperResult>{};
    }
    double progress() const override { return 0; }
    void abort() override {}
    bool hasTokenizer() const override { return false; }
    std::vector<int> encode(const QString&) const override { return {}; }
    int firstSpecialToken() const override { return 50257; }
};

struct SilentRussian final : RussianRecognizer {
    Outcome<RussianModel::Result> recognize(std::span<const float>) override { return RussianModel::Result{}; }
};

struct ModelsRig {
    QString root = freshFolder(QStringLiteral("models-page"));
    LocalHub hub;
    Preferences prefs{root + QStringLiteral("/prefs.json")};
    settings::Bindings bindings{prefs};
    FakeKeyStore keys;
    KeyStore& store;  // `keys`, unless the test hands a real one
    CloudAI cloudAI{prefs, store};
    CloudSTT cloudSTT{prefs, store};
    settings::CloudRecognitionKey cloudKey{prefs, cloudSTT, store};
    std::unique_ptr<Transcriber> transcriber;
    std::unique_ptr<AIAssistant> ai;
    std::unique_ptr<GigaAM> russian;
    DictationPhase phase = DictationPhase::idle;
    int loads = 0, russianUpdates = 0;
    QStringList asked;
    bool answer = true;
    std::optional<qint64> memory = qint64(16) << 30;

    explicit ModelsRig(KeyStore* realKeys = nullptr) : store(realKeys ? *realKeys : keys) {
        prefs.set(QStringLiteral("modelHubURL"), hub.baseURL());
        TranscriberOptions o;
        o.downloadBase = root + QStringLiteral("/Models");
        o.engineFactory = [](const QString&, bool) -> Outcome<std::shared_ptr<WhisperEngine>> {
            return std::shared_ptr<WhisperEngine>(std::make_shared<SilentWhisper>());
        };
        // The catalog's files without the publisher's pins: the hub's declared digests count.
        o.modelFiles = [](const QString& id) {
            auto file = WhisperModels::file(id);
            if (file) file->sha1.clear();
            return file;
        };
        transcriber = std::make_unique<Transcriber>(prefs, std::move(o));
        ai = std::make_unique<AIAssistant>(prefs, cloudAI, AIAssistant::Options{.llmFolder = root + "/LLM"});
        russian = std::make_unique<GigaAM>(
            prefs, GigaAMOptions{.folder = root + QStringLiteral("/GigaAM"),
                                 .files = {{{.name = QStringLiteral("gigaam.onnx"), .size = -1}, 3000}},
                                 .loader = [](const QString&) -> Outcome<std::shared_ptr<RussianRecognizer>> {
                                     return std::shared_ptr<RussianRecognizer>(std::make_shared<SilentRussian>());
                                 }});
    }

    QString whisperFolder(const QString& id) const { return transcriber->folderFor(id); }

    // A Whisper model complete on disk.
    void present(const QString& id) {
        const QString folder = whisperFolder(id);
        QDir().mkpath(folder);
        writeFile(folder + QStringLiteral("/config.json"), "{}");
        writeFile(folder + QStringLiteral("/") + WhisperModels::file(id)->name, QByteArray(2'400'000, 'x'));
    }

    // A file of a repository as the hub serves it: the repository path redirects to storage,
    // naming the object's digest and size; `storage` is the stored object's answer.
    void serve(const QString& repository, const QString& name, const QByteArray& data,
               std::optional<LocalHub::Answer> storage = std::nullopt) {
        const QByteArray sha = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
        hub.serve(QStringLiteral("/%1/resolve/main/%2").arg(repository, name),
                  {302,
                   {},
                   {{"Location", "/storage/" + name.toUtf8()},
                    {"X-Linked-ETag", "\"" + sha + "\""},
                    {"X-Linked-Size", QByteArray::number(data.size())}},
                   -1});
        LocalHub::Answer answer = storage.value_or(LocalHub::Answer{200, data, {}, -1});
        if (answer.body.isEmpty()) answer.body = data;
        hub.serve(QStringLiteral("/storage/") + name, answer);
    }
    void serveWhisper(const QString& id, const QByteArray& data, std::optional<LocalHub::Answer> storage = {}) {
        serve(WhisperModels::repository, WhisperModels::file(id)->name, data, std::move(storage));
    }
    // Answers that stop after a part of the body and keep the connection: a download stays
    // under way at that fraction.
    static LocalHub::Answer stalledAt(qint64 bytes) { return LocalHub::Answer{200, {}, {}, -1, bytes}; }
    static LocalHub::Answer missing() { return LocalHub::Answer{404, "Not Found", {}, -1}; }

    settings::ModelsServices services() {
        return settings::ModelsServices{
            .bindings = bindings,
            .transcriber = *transcriber,
            .ai = *ai,
            .russian = *russian,
            .cloudKey = cloudKey,
            .phase = [this] { return phase; },
            .loadModel =
                [this] {
                    ++loads;
                    transcriber->prepare(bindings.stringValue(QStringLiteral("model"), WhisperModels::defaultModelID));
                },
            .updateGigaAM = [this] { ++russianUpdates; },
            .confirm =
                [this](const Confirmation& c) {
                    // A deletion: Enter must not confirm it.
                    EXPECT_TRUE(c.destructive) << c.message.toStdString();
                    asked << c.message;
                    return answer;
                },
            .memoryBytes = memory};
    }
};

}  // namespace voxtell::test
