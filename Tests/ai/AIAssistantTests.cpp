#include "ScriptedLlamaModel.h"
#include "ai/AIAssistant.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "support/Await.h"
#include "support/FakeKeyStore.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;
using Kind = AIAssistant::Status::Kind;

namespace {

const QString kKey = QStringLiteral("sk-ant-routing-0123456789");
const QByteArray kCloudAnswer = R"({"content":[{"type":"text","text":"облачный ответ"}]})";

// The lines of the diagnostics log that contain `needle`.
int logLines(const QString& needle) {
    const QString log = QString::fromUtf8(test::readFile(QDir(Storage::dataFolder()).filePath("diagnostics.log")));
    return int(log.count(needle));
}

// The service on private preferences: the cloud (Anthropic's shape) on a local recording server
// with a fake key store, the local model scripted, its file present when `localReady`.
struct AssistantFixture {
    QString folder = test::freshFolder(QStringLiteral("assistant"));
    Preferences prefs{folder + "/prefs.json"};
    Localizer localizer{prefs, {.preferredLanguages = {"ru"}, .override = AppLanguage::ru}};
    test::FakeKeyStore keys;
    test::RecordingHttpServer server;
    CloudAI cloud{prefs, keys};
    std::shared_ptr<test::LlamaCalls> calls = std::make_shared<test::LlamaCalls>();
    std::unique_ptr<AIAssistant> ai;

    explicit AssistantFixture(bool localReady, test::ScriptedLlamaModel::Answer answer = {}) {
        Localizer::setShared(&localizer);
        prefs.set(QStringLiteral("anthropicBaseURL"), server.baseUrl());
        if (localReady) test::writeFile(folder + "/LLM/" + LLMOption::all().first().file, "GGUF");
        if (!answer) answer = [](const QString&) { return QStringLiteral("локальный ответ"); };
        ai = std::make_unique<AIAssistant>(
            prefs, cloud,
            AIAssistant::Options{.llmFolder = folder + "/LLM",
                                 .engine = test::ScriptedLlamaModel::config(calls, answer),
                                 .tidy = [](const QString& t) { return t.trimmed(); }});
    }
    ~AssistantFixture() {
        ai.reset();
        Localizer::setShared(nullptr);
    }

    void cloudOn(bool on, bool key, bool task) {
        if (key) keys.items.insert(QString::fromLatin1(KeyServices::anthropic), kKey);
        prefs.set(CloudAI::taskKey(AITask::modes), task);
        prefs.set(CloudAI::taskKey(AITask::translation), task);
        prefs.set(CloudAI::taskKey(AITask::summaries), task);
        prefs.set(QLatin1String(CloudAI::kEnabledKey), on);
    }

    static AIResult wait(std::optional<AIResult>& result) {
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return result.has_value(); }, 20'000)) << "no answer in time";
        return result.value_or(std::unexpected(AIError{"no answer"}));
    }
    AIResult rewrite(const QString& text, AITask task = AITask::modes) {
        std::optional<AIResult> result;
        ai->rewrite(text, QStringLiteral("Сделай вежливее"), task, [&](AIResult r) { result = std::move(r); });
        return wait(result);
    }
    AIResult translate(const QString& text) {
        std::optional<AIResult> result;
        ai->translate(text, QStringLiteral("English"), [&](AIResult r) { result = std::move(r); });
        return wait(result);
    }
    AIResult summarize(const QString& text, QStringList* progress) {
        std::optional<AIResult> result;
        AIService::Progress onProgress;
        if (progress) onProgress = [progress](const QString& p) { *progress << p; };
        ai->summarize(text, onProgress, [&](AIResult r) { result = std::move(r); });
        return wait(result);
    }
    QJsonObject cloudBody(qsizetype i) const { return QJsonDocument::fromJson(server.requests.value(i).body).object(); }
    QString cloudUser(qsizetype i) const {
        return cloudBody(i)["messages"].toArray().at(0).toObject()["content"].toString();
    }
};

// A transcript of short sentences, `chars` characters long.
QString transcript(qsizetype chars) {
    QString text;
    for (int i = 0; text.size() < chars; ++i) text += QStringLiteral("Мы обсудили пункт %1 плана. ").arg(i);
    return text.left(chars);
}

}  // namespace

// Where each request goes, what the caller gets, and when the log says the cloud failed.
TEST(AIRouting, RoutingTable) {
    struct Row {
        const char* name;
        bool cloudAI, key, task;
        int cloudStatus;
        bool localReady;
        const char* answer;  // the text, or the error's message
        bool failed;
        int cloudRequests, localRequests, logged;
    };
    const Row rows[] = {
        {"cloud answers", true, true, true, 200, true, "облачный ответ", false, 1, 0, 0},
        {"cloud fails, local ready", true, true, true, 500, true, "локальный ответ", false, 1, 1, 1},
        {"cloud fails, no local model", true, true, true, 500, false, "Claude (Anthropic) ответил ошибкой 500: boom",
         true, 1, 0, 1},
        {"rejected key, no local model", true, true, true, 401, false,
         "Ключ Claude (Anthropic) не подходит — проверьте его в личном кабинете", true, 1, 0, 1},
        {"task switched off", true, true, false, 200, true, "локальный ответ", false, 0, 1, 0},
        {"no key", true, false, true, 200, true, "локальный ответ", false, 0, 1, 0},
        {"cloud off", false, true, true, 200, true, "локальный ответ", false, 0, 1, 0},
        {"nothing ready", false, true, true, 200, false, "ИИ-модуль ещё не скачан.", true, 0, 0, 0},
    };
    for (const Row& row : rows) {
        AssistantFixture f(row.localReady);
        f.cloudOn(row.cloudAI, row.key, row.task);
        f.server.script = {
            {row.cloudStatus, row.cloudStatus == 200 ? kCloudAnswer : R"({"error":{"message":"boom"}})"}};
        const int before = logLines(QStringLiteral("cloud AI failed (modes): "));
        const AIResult result = f.rewrite(QStringLiteral("пришли отчёт"));
        if (row.failed) {
            ASSERT_FALSE(result.has_value()) << row.name;
            EXPECT_EQ(result.error().message, QString::fromUtf8(row.answer)) << row.name;
        } else {
            ASSERT_TRUE(result.has_value()) << row.name << " " << result.error().message.toStdString();
            EXPECT_EQ(*result, QString::fromUtf8(row.answer)) << row.name;
        }
        EXPECT_EQ(f.server.requests.size(), row.cloudRequests) << row.name;
        EXPECT_EQ(f.calls->count(), row.localRequests) << row.name;
        EXPECT_EQ(logLines(QStringLiteral("cloud AI failed (modes): ")) - before, row.logged) << row.name;
        // A failure changes nothing of the local model's state.
        EXPECT_EQ(f.ai->status().kind, row.localReady ? Kind::ready : Kind::notDownloaded) << row.name;
    }
    // The log never holds the key.
    EXPECT_EQ(logLines(kKey), 0);
}

// The prompt texts and token budgets: the local engine gets the budget as asked, the cloud
// holds it within its limits.
TEST(AIRouting, TokenBudgetsAndPrompts) {
    const QString shortText = QString(100, QChar(u'ж'));
    const QString longText = QString(10'000, QChar(u'ж'));
    {
        AssistantFixture f(true);
        ASSERT_TRUE(f.translate(shortText).has_value());
        ASSERT_TRUE(f.rewrite(longText).has_value());
        ASSERT_EQ(f.calls->count(), 2);
        EXPECT_EQ(f.calls->budget(0), 256);
        EXPECT_EQ(f.calls->budget(1), 20'000);
        EXPECT_TRUE(f.calls->prompt(0).contains(
            "Translate the user's message into English. Translate the meaning, not word by word"));
        EXPECT_TRUE(f.calls->prompt(1).contains(QStringLiteral("Instruction: Сделай вежливее\n\nText:\n") + longText));
    }
    {
        AssistantFixture f(false);
        f.cloudOn(true, true, true);
        f.server.script = {{200, kCloudAnswer}, {200, kCloudAnswer}};
        ASSERT_TRUE(f.translate(shortText).has_value());
        ASSERT_TRUE(f.rewrite(longText).has_value());
        ASSERT_EQ(f.server.requests.size(), 2);
        EXPECT_EQ(f.cloudBody(0)["max_tokens"].toInt(), 1024);
        EXPECT_EQ(f.cloudBody(1)["max_tokens"].toInt(), 16'000);
        EXPECT_EQ(f.cloudBody(1)["system"].toString(),
                  "You rewrite text exactly as the user asks. Keep the original language unless asked to translate. "
                  "Output only the rewritten text, no reasoning.");
    }
}

// Spoken filler words leave a translation's text; words that merely contain them stay.
TEST(AITranslate, FillerWords) {
    const std::pair<const char*, const char*> rows[] = {
        {"Короче, я тут подумал", "я тут подумал"},
        {"типаж натипа", "типаж натипа"},
        {"Да, ну давай", "Да, давай"},
        {"Ну, пошли", "пошли"},
        {"Это как бы хорошо. Ну что, идём?", "Это хорошо. что, идём?"},
        {"в общем это самое всё", "всё"},
        {"Ну и ну", "и ну"},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(AIAssistant::withoutFillers(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(AISplit, SentenceBoundaries) {
    const QString exact(50, QChar(u'я'));
    EXPECT_EQ(AIAssistant::split(exact, 50), QStringList{exact});
    EXPECT_EQ(AIAssistant::split(QString(), 10), QStringList{QString()});
    const QString oneSentence = QStringLiteral("Очень длинное предложение без единой точки внутри себя");
    EXPECT_EQ(AIAssistant::split(oneSentence, 10), QStringList{oneSentence});
    EXPECT_EQ(AIAssistant::split(QStringLiteral("Раз. Два. Три."), 6),
              (QStringList{QStringLiteral("Раз. "), QStringLiteral("Два. "), QStringLiteral("Три.")}));
    // Pieces fill up to the limit and give the text back joined; characters are what the user
    // sees (an accent mark with its letter counts once).
    const QString text = transcript(20'000);
    const QStringList pieces = AIAssistant::split(text, AIAssistant::kLocalPiece);
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces.join(QString()), text);
    for (const QString& piece : pieces) {
        EXPECT_LE(piece.size(), AIAssistant::kLocalPiece);
        EXPECT_FALSE(piece.isEmpty());
    }
    EXPECT_GT(pieces[0].size(), 8'900);
    const QString accented = QStringLiteral("Е\u0301сли. Да.");
    EXPECT_EQ(AIAssistant::split(accented, 10), QStringList{accented});
}

// A long summary: notes of each piece, then the summary of the notes. With the cloud, one
// request; when the cloud fails, the whole summary again on the local model in its pieces.
TEST(AISummarize, PiecesProgressAndTheCloudsFailure) {
    const QString text = transcript(20'000);
    const auto answer = [](const QString& prompt) {
        return prompt.contains(QStringLiteral("Summarize the conversation")) ? QStringLiteral("итог")
                                                                             : QStringLiteral("заметка");
    };
    const QStringList localProgress = {QStringLiteral("Читаю часть 1 из 3…"), QStringLiteral("Читаю часть 2 из 3…"),
                                       QStringLiteral("Читаю часть 3 из 3…"), QStringLiteral("Собираю выжимку…")};
    {
        AssistantFixture f(true, answer);
        QStringList progress;
        const AIResult result = f.summarize(text, &progress);
        ASSERT_TRUE(result.has_value()) << result.error().message.toStdString();
        EXPECT_EQ(*result, QStringLiteral("итог"));
        EXPECT_EQ(progress, localProgress);
        ASSERT_EQ(f.calls->count(), 4);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f.calls->budget(i), 500);
            EXPECT_TRUE(f.calls->prompt(i).contains(AIAssistant::split(text, AIAssistant::kLocalPiece)[i]));
        }
        EXPECT_EQ(f.calls->budget(3), 900);
        EXPECT_TRUE(f.calls->prompt(3).contains("Conversation:\n\nзаметка\n\n---\n\nзаметка\n\n---\n\nзаметка"));
    }
    {
        // Without a progress callback the requests are the same.
        AssistantFixture f(true, answer);
        ASSERT_TRUE(f.summarize(text, nullptr).has_value());
        EXPECT_EQ(f.calls->count(), 4);
    }
    {
        AssistantFixture f(true, answer);
        f.cloudOn(true, true, true);
        f.server.script = {{200, kCloudAnswer}};
        QStringList progress;
        const AIResult result = f.summarize(text, &progress);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, QStringLiteral("облачный ответ"));
        EXPECT_EQ(progress, QStringList{QStringLiteral("Собираю выжимку…")});
        ASSERT_EQ(f.server.requests.size(), 1);
        EXPECT_TRUE(f.cloudUser(0).endsWith(QStringLiteral("Conversation:\n\n") + text));
        EXPECT_EQ(f.calls->count(), 0);
    }
    {
        // The cloud's one piece is far too long for the local model: it starts over in pieces.
        AssistantFixture f(true, answer);
        f.cloudOn(true, true, true);
        f.server.script = {{500, "{}"}};
        const int before = logLines(QStringLiteral("cloud AI failed (summaries): "));
        QStringList progress;
        const AIResult result = f.summarize(text, &progress);
        ASSERT_TRUE(result.has_value()) << result.error().message.toStdString();
        EXPECT_EQ(*result, QStringLiteral("итог"));
        EXPECT_EQ(f.server.requests.size(), 1);
        EXPECT_EQ(f.calls->count(), 4);
        EXPECT_EQ(progress, QStringList{QStringLiteral("Собираю выжимку…")} + localProgress);
        EXPECT_EQ(logLines(QStringLiteral("cloud AI failed (summaries): ")) - before, 1);
    }
    {
        // A failed note ends the summary with its error.
        AssistantFixture f(false);
        const AIResult result = f.summarize(text, nullptr);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, QStringLiteral("ИИ-модуль ещё не скачан."));
    }
}

// What the dictation asks before it sends anything: the switches at once, the key as the key
// store last said (stored until it has answered).
TEST(AIRouting, UsableFollowsTheSwitchesAndTheKeyStore) {
    AssistantFixture f(false);
    EXPECT_FALSE(f.ai->usable(AITask::modes));
    f.cloudOn(true, false, true);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !f.ai->routesToCloud(AITask::modes); }, 5000));
    EXPECT_FALSE(f.ai->usable(AITask::modes));
    f.keys.items.insert(QString::fromLatin1(KeyServices::anthropic), kKey);
    f.prefs.set(QLatin1String(CloudAI::kEnabledKey), false);
    f.prefs.set(QLatin1String(CloudAI::kEnabledKey), true);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return f.ai->routesToCloud(AITask::modes); }, 5000));
    EXPECT_TRUE(f.ai->usable(AITask::translation));
    f.prefs.set(CloudAI::taskKey(AITask::translation), false);
    EXPECT_FALSE(f.ai->routesToCloud(AITask::translation));
    EXPECT_FALSE(f.ai->usable(AITask::translation));
}

// Freeing the model while a request waits for it fails that request instead of losing it.
TEST(AIRouting, UnloadFailsTheRequestUnderWay) {
    AssistantFixture f(true, [](const QString&) {
        QThread::msleep(300);
        return QStringLiteral("поздно");
    });
    std::optional<AIResult> first, second;
    f.ai->rewrite(QStringLiteral("раз"), QStringLiteral("x"), AITask::modes, [&](AIResult r) { first = r; });
    f.ai->rewrite(QStringLiteral("два"), QStringLiteral("x"), AITask::modes, [&](AIResult r) { second = r; });
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return f.calls->count() == 1; }, 5000));
    f.ai->unloadModel();
    EXPECT_FALSE(f.ai->hasEngine());
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return first && second; }, 5000));
    EXPECT_TRUE(first->has_value() || first->error().message == describe(LLMError::stopped));
    ASSERT_FALSE(second->has_value());
    EXPECT_EQ(second->error().message, describe(LLMError::stopped));
    // The next request makes a new engine.
    EXPECT_TRUE(f.rewrite(QStringLiteral("три")).has_value());
}
