// The AI and link self-tests' texts, and the modes on the AI service without a model, on link
// jobs that fail at once and on a recogniser whose model fails to load.
#include "ai/AIAssistant.h"
#include "ai/CloudAI.h"
#include "ai/Translator.h"
#include "core/Library.h"
#include "dictation/PromptSkill.h"
#include "recognition/Rig.h"
#include "selftest/AssistantChecks.h"
#include "selftest/ModeRun.h"
#include "selftest/SelfTest.h"
#include "support/FakeKeyStore.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"
#include "transcription/LinkQueue.h"
#include "transcription/TranscribeGate.h"

#include <gtest/gtest.h>

#include <QTest>

namespace voxtell::selftest {
namespace {

using namespace AssistantChecks;

TEST(AssistantChecks, QueueWordsFollowTheStage) {
    using K = LinkStage::Kind;
    const std::vector<std::pair<LinkStage, QString>> table{
        {LinkStage{K::idle}, "idle"},
        {LinkStage{K::installingTool}, "installingTool"},
        {LinkStage{K::fetching}, "fetching"},
        {LinkStage::downloading(0.0), "dl 0%"},
        {LinkStage::downloading(0.259), "dl 25%"},
        {LinkStage::downloading(0.999), "dl 99%"},
        {LinkStage{K::queued}, "queued"},
        {LinkStage{K::transcribing}, "transcribing"},
        {LinkStage{K::done}, "done"},
        {LinkStage::failed("нет \"звука\""), "failed: нет \"звука\""},
    };
    for (const auto& [stage, word] : table) EXPECT_EQ(queueWord(stage), word) << word.toStdString();
    EXPECT_EQ(queueLine({LinkStage::downloading(0.5), LinkStage{K::queued}}), "dl 50%  |  queued");
    EXPECT_EQ(queueLine({}), "");
    EXPECT_TRUE(finished(LinkStage{K::idle}) && finished(LinkStage{K::done}) && finished(LinkStage::failed("x")));
    EXPECT_FALSE(finished(LinkStage{K::queued}) || finished(LinkStage::downloading(1)));
}

TEST(AssistantChecks, LinesArePrintedOnlyWhenTheyChange) {
    ChangedLines lines;
    const std::vector<std::pair<QString, std::optional<QString>>> polls{
        {"fetching", "fetching"},
        {"fetching", std::nullopt},
        {"downloading(0.25)", "downloading(0.25)"},
        {"downloading(0.25)", std::nullopt},
        {"downloading(0.5)", "downloading(0.5)"},
        {"transcribing", "transcribing"},
        {"transcribing", std::nullopt},
        {"done", "done"},
    };
    for (const auto& [line, printed] : polls) EXPECT_EQ(lines.next(line), printed) << line.toStdString();
}

TEST(AssistantChecks, QueueTakesTheLinksAfterItsFlagElseItsSamples) {
    const auto request = [](QStringList arguments) {
        return SelfTestRequest{SelfTestMode::queue, arguments, arguments.indexOf("--test-queue")};
    };
    EXPECT_EQ(queueLinks(request({"voxtell", "--test-queue", "http://127.0.0.1:8/a", "http://127.0.0.1:8/b"})),
              (QStringList{"http://127.0.0.1:8/a", "http://127.0.0.1:8/b"}));
    EXPECT_EQ(queueLinks(request({"voxtell", "--test-queue", "http://127.0.0.1:8/a", "--lang", "en"})),
              QStringList{"http://127.0.0.1:8/a"});
    const QStringList samples = queueLinks(request({"voxtell", "--lang", "en", "--test-queue", "--lang", "ru"}));
    ASSERT_EQ(samples.size(), 2);
    for (const QString& link : samples) EXPECT_TRUE(link.startsWith("https://www.youtube.com/watch?v="));
}

// ---- The modes ----

struct ModeRig {
    test::Rig rig;
    test::FakeKeyStore keys;
    CloudAI cloud{*rig.prefs, keys};
    AIAssistant ai{*rig.prefs, cloud, AIAssistant::Options{.llmFolder = test::freshFolder(QStringLiteral("llm"))}};
    Library library{test::freshFolder(QStringLiteral("stores")), *rig.prefs};
    TranscribeGate gate;
    LinkQueue links{
        LinkServices{.gate = &gate, .library = &library, .recognize = LinkServices::through(*rig.transcriber)}};
    // The modes' jobs and timers go before the services they use.
    QObject context;
    CapturedOutput out;
    SelfTestServices services{
        .context = &context,
        .prefs = rig.prefs.get(),
        .library = &library,
        .transcriber = rig.transcriber.get(),
        .ai = &ai,
        .cloudAI = &cloud,
        .links = &links,
        .gate = &gate,
    };
    SelfTestStarters starters;

    ModeRig() {
        addAssistantChecks(starters);
        rig.prefs->set(QStringLiteral("model"), QStringLiteral("openai_whisper-base"));
    }
    bool run(SelfTestMode mode, QStringList arguments) {
        return runMode(starters, services, out, mode, std::move(arguments));
    }
};

TEST(AssistantChecksModes, TranslateAndMissingArgumentsEndInAnErrorLine) {
    struct Case {
        SelfTestMode mode;
        QStringList arguments;
        QString line;
    };
    const std::vector<Case> cases{
        {SelfTestMode::translate,
         {"--test-translate", "привет"},
         "ERROR: " + Translator::translate("привет", TranslateTarget::en).error().description()},
        {SelfTestMode::ai, {"--test-ai", "summary"}, "ERROR: --test-ai summary needs a text after the kind"},
        {SelfTestMode::ai,
         {"--test-ai", "rewrite", "текст"},
         "ERROR: --test-ai rewrite needs an instruction after the text"},
    };
    for (const Case& c : cases) {
        ModeRig m;
        ASSERT_TRUE(m.run(c.mode, c.arguments)) << c.line.toStdString();
        EXPECT_EQ(m.out.lines(), QStringList{c.line});
        EXPECT_EQ(m.out.status(), 1);  // an ERROR line: a script can tell
    }
}

// With a cloud AI key the translation goes through the AI service, as a dictation's does.
TEST(AssistantChecksModes, TranslateGoesThroughTheAIWhenItCanTranslate) {
    ModeRig m;
    test::RecordingHttpServer server;
    server.script = {{200, R"({"content":[{"type":"text","text":"Hello"}]})"}};
    m.rig.prefs->set(QStringLiteral("anthropicBaseURL"), server.baseUrl());
    m.keys.items.insert(QString::fromLatin1(KeyServices::anthropic), QStringLiteral("sk-ant-selftest-0123456789"));
    m.rig.prefs->set(CloudAI::taskKey(AITask::translation), true);
    m.rig.prefs->set(QLatin1String(CloudAI::kEnabledKey), true);
    ASSERT_TRUE(m.run(SelfTestMode::translate, {"--test-translate", "привет"}));
    EXPECT_EQ(m.out.lines(), QStringList{"EN: Hello"});
    EXPECT_EQ(m.out.status(), 0);
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(server.requests[0].body.contains("English")) << server.requests[0].body.constData();
}

TEST(AssistantChecksModes, ModeAndAIPrintTheServicesErrorWithTheirHeadingAndTime) {
    // No local model and the cloud off: the service's own message.
    {
        ModeRig m;
        ASSERT_TRUE(m.run(SelfTestMode::mode, {"--test-mode", "message", "привет как дела"}));
        const QStringList lines = m.out.lines();
        ASSERT_EQ(lines.size(), 3) << m.out.text().toStdString();
        EXPECT_EQ(lines[0], "[message] 0.0s");
        EXPECT_TRUE(lines[1].startsWith("ERROR: ") && lines[1].size() > 8) << lines[1].toStdString();
        EXPECT_EQ(lines[2], "");
        EXPECT_EQ(m.out.status(), 1);
    }
    {
        const QString text = QStringLiteral("видео для клинг: герой бежит");
        const std::optional<PromptSkill> skill = PromptSkill::detect(text);
        ASSERT_TRUE(skill);
        ModeRig m;
        ASSERT_TRUE(m.run(SelfTestMode::mode, {"--test-mode", "promptMedia", text}));
        EXPECT_EQ(m.out.lines().value(0), "[promptMedia · " + skill->name + "] 0.0s");
    }
    {
        ModeRig m;
        ASSERT_TRUE(m.run(SelfTestMode::mode, {"--test-mode", "promptMedia", "просто картинка заката"}));
        EXPECT_EQ(m.out.lines().value(0), "[promptMedia] 0.0s");
    }
    for (const char* kind : {"summary", "rewrite", "anything"}) {
        ModeRig m;
        ASSERT_TRUE(m.run(SelfTestMode::ai, {"--test-ai", kind, "текст", "короче"}));
        const QStringList lines = m.out.lines();
        ASSERT_EQ(lines.size(), 2) << m.out.text().toStdString();
        EXPECT_TRUE(lines[0].startsWith("ERROR: ")) << lines[0].toStdString();
        EXPECT_EQ(lines[1], "TIME: 0.0 s");
    }
}

TEST(AssistantChecksModes, ALinkThatFailsLeavesTheHistoryAsItWas) {
    ModeRig m;
    m.rig.makePresent(QStringLiteral("openai_whisper-base"));
    Transcript own;
    own.text = QStringLiteral("запись пользователя");
    m.library.insertTranscript(own);
    ASSERT_TRUE(m.run(SelfTestMode::link, {"--test-link", "ftp://example.com/video"}));
    const QStringList lines = m.out.lines();
    ASSERT_EQ(lines.size(), 4) << m.out.text().toStdString();
    EXPECT_TRUE(lines[0].startsWith("STAGE: failed(\"")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "TITLE: -  SUBS: false");
    EXPECT_EQ(lines[2], "TEXT: -");
    EXPECT_TRUE(lines[3].startsWith("TIME: ")) << lines[3].toStdString();
    EXPECT_EQ(m.out.status(), 1);  // the link failed
    EXPECT_EQ(m.library.history(), QList<Transcript>{own});
}

TEST(AssistantChecksModes, QueueRunsTheLinksAfterItsFlagToTheirResults) {
    ModeRig m;
    m.rig.makePresent(QStringLiteral("openai_whisper-base"));
    ASSERT_TRUE(m.run(SelfTestMode::queue, {"--test-queue", "ftp://example.com/one", "ftp://example.com/two"}));
    const QStringList lines = m.out.lines();
    ASSERT_EQ(lines.size(), 2) << m.out.text().toStdString();
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith("RESULT ?: failed(\"")) << line.toStdString();
        EXPECT_TRUE(line.endsWith("\") — ")) << line.toStdString();
    }
    EXPECT_EQ(m.out.status(), 1);  // the jobs failed
    EXPECT_EQ(m.links.jobs().size(), 2);
}

TEST(AssistantChecksModes, TheLinkModesEndWhenTheirModelFails) {
    for (const SelfTestMode mode : {SelfTestMode::link, SelfTestMode::queue}) {
        ModeRig m;
        m.rig.prefs->set(QStringLiteral("modelHubURL"), QStringLiteral("http://127.0.0.1:9"));
        ASSERT_TRUE(m.run(mode, {flagOf(mode), "http://127.0.0.1:9/video"}));
        EXPECT_EQ(m.out.status(), 1);
        ASSERT_EQ(m.out.lines().size(), 1);
        EXPECT_TRUE(m.out.lines()[0].startsWith("FAILED: ")) << m.out.text().toStdString();
        EXPECT_TRUE(m.links.jobs().isEmpty());
    }
}

}  // namespace
}  // namespace voxtell::selftest
