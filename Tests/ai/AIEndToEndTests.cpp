#include "ScriptedLlamaModel.h"
#include "ai/AIAssistant.h"
#include "core/PluginModule.h"
#include "core/Storage.h"
#include "dictation/ControllerRig.h"
#include "dictation/TextProcessor.h"
#include "support/Await.h"
#include "support/FakeKeyStore.h"
#include "support/RecordingHttpServer.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::test;

namespace {

const QString kModel = QStringLiteral(VOXTELL_LLAMA_TINY_MODEL);
const QString kKey = QStringLiteral("sk-ant-end-to-end-5f3a9c");

// Hands every request to the service set later: the controller is made before the service,
// which reads the controller's preferences.
struct LaterAI final : AIService {
    AIService* to = nullptr;
    bool routesToCloud(AITask task) const override { return to->routesToCloud(task); }
    bool usable(AITask task) const override { return to->usable(task); }
    void rewrite(const QString& text, const QString& instruction, AITask task, Done done) override {
        to->rewrite(text, instruction, task, std::move(done));
    }
    void translate(const QString& text, const QString& language, Done done) override {
        to->translate(text, language, std::move(done));
    }
    void summarize(const QString& text, Progress onProgress, Done done) override {
        to->summarize(text, std::move(onProgress), std::move(done));
    }
};

// The real model from the engines module, its generations counted.
class CountedModel final : public LlamaModel {
public:
    CountedModel(std::unique_ptr<LlamaModel> model, std::shared_ptr<LlamaCalls> calls)
        : model_(std::move(model)), calls_(std::move(calls)) {}
    std::vector<std::int32_t> tokenize(QByteArrayView utf8, bool special) const override {
        return model_->tokenize(utf8, special);
    }
    bool isControl(std::int32_t token) const override { return model_->isControl(token); }
    QByteArray piece(std::int32_t token) const override { return model_->piece(token); }
    LlamaRun generate(std::span<const std::int32_t> prompt, const LlamaSettings& settings,
                      const std::function<void(QByteArrayView)>& onPiece, const std::atomic<bool>& stop) override {
        calls_->add(QString::number(prompt.size()), settings.maxTokens);
        return model_->generate(prompt, settings, onPiece, stop);
    }

private:
    std::unique_ptr<LlamaModel> model_;
    std::shared_ptr<LlamaCalls> calls_;
};

LlamaEngine::Config countedEngine(std::shared_ptr<LlamaCalls> calls) {
    LlamaEngine::Config c;
    c.threads = 1;
    c.open = [calls](const QString& file) -> std::expected<std::unique_ptr<LlamaModel>, QString> {
        const auto open = PluginModules::resolve(QStringLiteral("voxtell_engines"), "voxtell_llama_model_open");
        if (!open) return std::unexpected(open.error());
        auto model = reinterpret_cast<LlamaModelOpen>(*open)(file, [](const char*) {});
        if (!model) return std::unexpected(model.error());
        return std::make_unique<CountedModel>(std::move(*model), calls);
    };
    return c;
}

int logLines(const QString& needle) {
    return int(QString::fromUtf8(readFile(QDir(Storage::dataFolder()).filePath("diagnostics.log"))).count(needle));
}

// Every file below `folder` that holds `needle`.
QStringList filesHolding(const QString& folder, const QByteArray& needle) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (readFile(path).contains(needle)) found << path;
    }
    return found;
}

}  // namespace

// A dictation in message mode with the cloud on for modes: the cloud's rewrite is pasted. The
// cloud then fails: the tiny local model answers instead, with one line in the log. A long
// summary with the cloud off is made of four local requests. The key is in no file.
TEST(AIEndToEnd, CloudRewriteLocalFallbackAndLocalSummary) {
    LaterAI later;
    ControllerRig rig(&later);
    Preferences& prefs = rig.fx.prefs;
    RecordingHttpServer server;
    FakeKeyStore keys;
    keys.items.insert(QString::fromLatin1(KeyServices::anthropic), kKey);
    prefs.set(QStringLiteral("anthropicBaseURL"), server.baseUrl());
    prefs.set(QStringLiteral("cloudAI"), true);
    prefs.set(QStringLiteral("cloudAITask.modes"), true);
    prefs.set(QStringLiteral("dictationMode"), QStringLiteral("message"));
    const QString llm = rig.fx.folder + "/LLM";
    QDir().mkpath(llm);
    ASSERT_TRUE(QFile::link(kModel, llm + "/" + LLMOption::all().first().file));
    auto calls = std::make_shared<LlamaCalls>();
    CloudAI cloud(prefs, keys);
    AIAssistant ai(prefs, cloud, {.llmFolder = llm, .engine = countedEngine(calls), .tidy = TextProcessor::tidy});
    later.to = &ai;
    ASSERT_EQ(ai.status().kind, AIAssistant::Status::Kind::ready);

    // The cloud answers.
    server.script = {{200, R"({"content":[{"type":"text","text":"Привет! Отчёт пришлю завтра."}]})"}};
    rig.recordAndStop();
    rig.answer(QStringLiteral("привет отчёт пришлю завтра"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.history().size() == 1; }, 20'000));
    EXPECT_EQ(rig.history().front().text, QStringLiteral("Привет! Отчёт пришлю завтра."));
    EXPECT_EQ(rig.clipboard.text(), QStringLiteral("Привет! Отчёт пришлю завтра."));
    ASSERT_EQ(server.requests.size(), 1);
    const auto& request = server.requests[0];
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.headers.value("x-api-key"), kKey.toUtf8());
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_TRUE(body["system"].toString().startsWith("You rewrite text exactly as the user asks."));
    EXPECT_TRUE(body["messages"].toArray()[0].toObject()["content"].toString().endsWith(
        QStringLiteral("\n\nText:\nПривет отчёт пришлю завтра")))
        << request.body.constData();
    EXPECT_EQ(calls->count(), 0);

    // The cloud fails; the local model answers the same request.
    server.script = {{500, R"({"error":{"message":"overloaded"}})"}};
    const int before = logLines(QStringLiteral("cloud AI failed (modes): "));
    rig.clock.advance(std::chrono::seconds(5));
    rig.recordAndStop();
    rig.answer(QStringLiteral("второй текст для правки"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.history().size() == 2; }, 60'000));
    EXPECT_EQ(server.requests.size(), 2);
    EXPECT_EQ(calls->count(), 1);
    EXPECT_EQ(calls->budget(0), 256);
    EXPECT_EQ(logLines(QStringLiteral("cloud AI failed (modes): ")) - before, 1);
    EXPECT_EQ(logLines(QStringLiteral("Claude (Anthropic) ответил ошибкой 500: overloaded")), 1);

    // A summary of 20,000 characters with the cloud off: three notes and the summary.
    prefs.set(QStringLiteral("cloudAI"), false);
    QString transcript;
    for (int i = 0; transcript.size() < 20'000; ++i) transcript += QStringLiteral("We went through item %1. ").arg(i);
    transcript.truncate(20'000);
    QStringList progress;
    std::optional<AIResult> summary;
    ai.summarize(
        transcript, [&](const QString& p) { progress << p; }, [&](AIResult r) { summary = std::move(r); });
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return summary.has_value(); }, 120'000));
    EXPECT_TRUE(summary->has_value()) << summary->error().message.toStdString();
    EXPECT_EQ(progress, (QStringList{QStringLiteral("Читаю часть 1 из 3…"), QStringLiteral("Читаю часть 2 из 3…"),
                                     QStringLiteral("Читаю часть 3 из 3…"), QStringLiteral("Собираю выжимку…")}));
    ASSERT_EQ(calls->count(), 5);
    EXPECT_EQ(calls->budget(1), 500);
    EXPECT_EQ(calls->budget(4), 900);
    EXPECT_EQ(server.requests.size(), 2);

    ai.unloadModel();
    EXPECT_EQ(filesHolding(QDir::homePath(), kKey.toUtf8()), QStringList());
    EXPECT_EQ(filesHolding(rig.fx.folder, kKey.toUtf8()), QStringList());
}
