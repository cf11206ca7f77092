// Runs whisper.cpp for real on a generated model with random weights: the words mean
// nothing, so these tests check the plumbing (loading, segments and times, word timings,
// chunking, progress, cancellation, chains, release), never the text.
#include "Fakes.h"
#include "AudioFixtures.h"
#include "support/Await.h"
#include "support/LocalHub.h"
#include "Rig.h"
#include "recognition/WhisperCppEngine.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::test;

namespace {

std::vector<float> audio(double seconds, const std::function<bool(double)>& sound = {}) {
    return fixtures::toneBursts(seconds, sound);
}

void writeWav(const QString& path, const std::vector<float>& samples) { writeFile(path, fixtures::wavBytes(samples)); }

class WhisperModel : public ::testing::Test {
protected:
    // Generated with the build (Tests/recognition/WhisperTestModel.cmake).
    static inline const QString model_ = QStringLiteral(VOXTELL_WHISPER_TINY_MODEL);

    static std::shared_ptr<WhisperEngine> engine() {
        auto e =
            WhisperCppEngine::create(model_, false, {.threads = 2, .speechGate = std::make_shared<PlainSpeechGate>()});
        EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message.toStdString());
        return e ? *e : nullptr;
    }

    // Recogniser options over a models folder whose "base" entry holds the model, with engines
    // on `threads` threads; no folder when it could not be made.
    static TranscriberOptions installedBase(int threads) {
        TranscriberOptions o;
        const QString base = freshFolder(QStringLiteral("models"));
        const QString folder = WhisperModels::folder(base, QStringLiteral("openai_whisper-base"));
        if (!QDir().mkpath(folder) || !QFile::copy(model_, folder + QStringLiteral("/ggml-base.bin"))) return o;
        writeFile(folder + QStringLiteral("/config.json"), R"({"file":"ggml-base.bin"})");
        o.downloadBase = base;
        o.seams.phantomFilter = std::make_shared<FakePhantomFilter>();
        o.engineFactory =
            WhisperCppEngine::factory({.threads = threads, .speechGate = std::make_shared<PlainSpeechGate>()});
        return o;
    }

    // Loads the "base" entry for dictation; why not when it fails.
    static ::testing::AssertionResult loadsBase(Transcriber& transcriber) {
        transcriber.prepare(QStringLiteral("openai_whisper-base"));
        const bool settled =
            voxtell::test::waitUntil([&] { return transcriber.status().isReady() || transcriber.status().isFailed(); }, 60000);
        if (!settled) return ::testing::AssertionFailure() << "the model neither loaded nor failed within 60 s";
        if (transcriber.status().isReady()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << transcriber.status().message().toStdString();
    }

    // Segments in time order inside the audio; words in order inside their segment.
    static void expectOrdered(const std::vector<WhisperResult>& results, float duration) {
        float lastStart = 0;
        for (const WhisperResult& r : results) {
            for (const WhisperSegment& s : r.segments) {
                EXPECT_GE(s.start, lastStart);
                EXPECT_LE(s.start, s.end);
                EXPECT_LE(s.end, duration + 0.001f);
                lastStart = s.start;
                if (!s.words) continue;
                float lastWord = s.start;
                for (const WhisperWord& w : *s.words) {
                    EXPECT_GE(w.start, lastWord) << w.word.toStdString();
                    EXPECT_LE(w.start, w.end);
                    EXPECT_LE(w.end, s.end);
                    lastWord = w.start;
                }
            }
        }
    }
};

}  // namespace

TEST_F(WhisperModel, RecognisesWithSegmentsAndWordTimes) {
    auto e = engine();
    ASSERT_TRUE(e);
    WhisperOptions options = WhisperOptions::file(QStringLiteral("en"));
    options.chunking = WhisperOptions::Chunking::none;
    const auto results = e->transcribe(audio(12), options);
    ASSERT_TRUE(results.has_value()) << results.error().message.toStdString();
    ASSERT_EQ(results->size(), 1u);
    ASSERT_FALSE(results->front().segments.empty());
    bool anyWords = false;
    for (const WhisperSegment& s : results->front().segments) {
        ASSERT_TRUE(s.words.has_value());
        anyWords = anyWords || !s.words->empty();
        EXPECT_LE(s.avgLogprob, 0.0f);
        EXPECT_GE(s.noSpeechProb, 0.0f);
        EXPECT_LE(s.noSpeechProb, 1.0f);
    }
    EXPECT_TRUE(anyWords);
    expectOrdered(*results, 12);
    EXPECT_EQ(e->progress(), 0.0);  // nothing runs any more

    // Dictation options: no time stamps, no words.
    const auto plain = e->transcribe(audio(3), WhisperOptions::dictation(QStringLiteral("en"), {}));
    ASSERT_TRUE(plain.has_value());
    for (const auto& r : *plain)
        for (const auto& s : r.segments) EXPECT_FALSE(s.words.has_value());
}

TEST_F(WhisperModel, VoiceChunkingSkipsLongSilenceAndKeepsAbsoluteTimes) {
    auto e = engine();
    ASSERT_TRUE(e);
    const auto samples = audio(43, [](double t) { return t < 3 || t >= 40; });
    const auto results = e->transcribe(samples, WhisperOptions::file(QStringLiteral("en")));
    ASSERT_TRUE(results.has_value());
    ASSERT_EQ(results->size(), 2u);
    ASSERT_FALSE(results->at(1).segments.empty());
    EXPECT_GE(results->at(1).segments.front().start, 39.7f);
    expectOrdered(*results, 43);
    // Pure silence: nothing to recognise at all.
    const auto silent = e->transcribe(std::vector<float>(16000 * 5, 0.0f), WhisperOptions::file(QStringLiteral("en")));
    ASSERT_TRUE(silent.has_value());
    EXPECT_TRUE(silent->empty());
}

TEST_F(WhisperModel, TokenizerAndPromptTokens) {
    auto e = engine();
    ASSERT_TRUE(e);
    const std::vector<int> ids = e->encode(QStringLiteral(" hello world"));
    ASSERT_FALSE(ids.empty());
    for (int id : ids) EXPECT_LT(id, e->firstSpecialToken());
    const auto prompt = Transcriber::promptTokens(*e, QString(600, QLatin1Char('a')) + QStringLiteral(" Voxtell"));
    EXPECT_EQ(prompt.size(), Transcriber::kMaxPromptTokens);
    WhisperOptions options = WhisperOptions::dictation(QStringLiteral("en"), prompt);
    EXPECT_TRUE(e->transcribe(audio(2), options).has_value());
}

TEST_F(WhisperModel, AbortStopsARunningRequest) {
    auto e = engine();
    ASSERT_TRUE(e);
    WhisperOptions options = WhisperOptions::file(QStringLiteral("en"));
    options.chunking = WhisperOptions::Chunking::none;
    const auto samples = audio(300);
    QElapsedTimer clock;
    clock.start();
    auto run = QtConcurrent::run([&] { return e->transcribe(samples, options); });
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return e->progress() > 0 || run.isFinished(); }, 60000));
    e->abort();
    run.waitForFinished();
    const auto result = run.result();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, RecognitionError::Kind::cancelled);
    // Later requests on an aborted engine stop at once too.
    EXPECT_FALSE(e->transcribe(audio(1), options).has_value());
}

// A request's own flag stops that request alone: the engine serves the next one, and in the
// recogniser's dictation chain a live pass stopped this way lets the final recognition
// behind it start at once instead of waiting out the pass.
TEST_F(WhisperModel, OwnFlagStopsOneRequest) {
    auto e = engine();
    ASSERT_TRUE(e);
    WhisperOptions options = WhisperOptions::dictation(QStringLiteral("en"), {});
    options.cancel = makeCancelFlag();
    const auto samples = audio(300);
    auto run = QtConcurrent::run([&] { return e->transcribe(samples, options); });
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return e->progress() > 0 || run.isFinished(); }, 60000));
    options.cancel->store(true);
    run.waitForFinished();
    ASSERT_FALSE(run.result().has_value());
    EXPECT_EQ(run.result().error().kind, RecognitionError::Kind::cancelled);
    EXPECT_TRUE(e->transcribe(audio(2), WhisperOptions::dictation(QStringLiteral("en"), {})).has_value());

    Preferences prefs(freshFolder(QStringLiteral("prefs")) + QStringLiteral("/p.json"));
    TranscriberOptions o = installedBase(2);
    ASSERT_FALSE(o.downloadBase.isEmpty());
    Transcriber transcriber(prefs, std::move(o));
    ASSERT_TRUE(loadsBase(transcriber));

    // Unstopped, the long pass takes this long; the final one behind it must not.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(awaitOutcome(transcriber.transcribe(audio(150), QStringLiteral("en"), {}, true), 120000));
    const qint64 wholePass = clock.elapsed();
    // And the final one alone takes this long.
    clock.restart();
    ASSERT_TRUE(awaitOutcome(transcriber.transcribe(audio(3), QStringLiteral("en"), {}, false), 120000));
    const qint64 finalAlone = clock.elapsed();

    const CancelFlag pass = makeCancelFlag();
    auto live = transcriber.transcribe(audio(150), QStringLiteral("en"), {}, true, pass);
    QTest::qWait(int(wholePass / 10));
    clock.restart();
    pass->store(true);
    auto final = transcriber.transcribe(audio(3), QStringLiteral("en"), {}, false);
    const auto finalText = awaitOutcome(final, 120000);
    const qint64 finalAfterStop = clock.elapsed();
    ASSERT_TRUE(finalText.has_value()) << finalText.error().message.toStdString();
    const auto liveText = awaitOutcome(live);
    ASSERT_FALSE(liveText.has_value());
    EXPECT_EQ(liveText.error().kind, RecognitionError::Kind::cancelled);
    // Queued behind the rest of the long pass it would take about 0.9 of that pass more.
    EXPECT_LT(finalAfterStop, finalAlone + wholePass / 2)
        << "whole pass " << wholePass << " ms, final alone " << finalAlone << " ms";
}

// Passes whose encoder covers only their window (live text), from the shortest to the
// longest shortened context, between full passes on the same decoding state.
TEST_F(WhisperModel, WindowOnlyPassesBesideFullOnes) {
    auto e = engine();
    ASSERT_TRUE(e);
    WhisperOptions full = WhisperOptions::dictation(QStringLiteral("en"), {});
    full.chunking = WhisperOptions::Chunking::none;
    full.temperatureFallbackCount = 0;
    WhisperOptions fitted = full;
    fitted.encodeWindowOnly = true;
    for (const double seconds : {0.7, 3.0, 12.0, 28.0, 29.0}) {
        for (const WhisperOptions* options : {&fitted, &full}) {
            const auto results = e->transcribe(audio(seconds), *options);
            ASSERT_TRUE(results.has_value()) << seconds << " s: " << results.error().message.toStdString();
            EXPECT_EQ(results->size(), 1u) << seconds;
        }
    }
}

TEST_F(WhisperModel, MissingOrBrokenModelFiles) {
    const QString empty = freshFolder(QStringLiteral("empty-model"));
    auto none = WhisperCppEngine::create(empty, false, {});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), RecognitionError::notReady());
    const QString broken = freshFolder(QStringLiteral("broken-model"));
    writeFile(broken + QStringLiteral("/config.json"), R"({"file":"ggml-base.bin"})");
    writeFile(broken + QStringLiteral("/ggml-base.bin"), "<html>not a model</html>");
    auto wrong = WhisperCppEngine::create(broken, false, {});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind, RecognitionError::Kind::engine);
    // config.json may name only a file inside its folder.
    const QString escaping = freshFolder(QStringLiteral("escaping-model"));
    writeFile(escaping + QStringLiteral("/config.json"), R"({"file":"../broken-model/ggml-base.bin"})");
    EXPECT_TRUE(WhisperCppEngine::modelFile(escaping).isEmpty());
}

TEST_F(WhisperModel, DownloadedModelServesDictationsAndFilesSideBySide) {
    LocalHub hub;
    const QByteArray data = readFile(model_);
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    hub.serve(QStringLiteral("/ggerganov/whisper.cpp/resolve/main/ggml-base.bin"),
              {302, {}, {{"Location", "/storage/base"}, {"X-Linked-ETag", "\"" + digest + "\""}}, -1});
    hub.serve(QStringLiteral("/storage/base"), {200, data, {}, -1});

    Preferences prefs(freshFolder(QStringLiteral("prefs")) + QStringLiteral("/p.json"));
    prefs.set(WhisperModels::hubURLKey, hub.baseURL());
    TranscriberOptions o;
    o.downloadBase = freshFolder(QStringLiteral("models"));
    o.modelFiles = [&data](const QString& id) -> std::optional<WhisperModels::File> {
        auto file = WhisperModels::file(id);
        if (file) file->sha1 = QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
        return file;
    };
    o.fileEngineRelease = std::chrono::milliseconds(500);
    // Real media loading; the random-weight model speaks noise that the real phantom filter
    // rightly drops, so the segments are judged by the plain one.
    o.seams.phantomFilter = std::make_shared<FakePhantomFilter>();
    Transcriber transcriber(prefs, std::move(o));
    transcriber.prepare(QStringLiteral("openai_whisper-base"));
    ASSERT_TRUE(
        voxtell::test::waitUntil([&] { return transcriber.status().isReady() || transcriber.status().isFailed(); }, 60000));
    EXPECT_EQ(transcriber.sizeOfFolder(transcriber.folderFor(QStringLiteral("openai_whisper-base"))),
              data.size() + qint64(readFile(transcriber.folderFor(QStringLiteral("openai_whisper-base")) +
                                            QStringLiteral("/config.json"))
                                       .size()));
    ASSERT_TRUE(transcriber.status().isReady()) << transcriber.status().message().toStdString();

    const QString wav = freshFolder(QStringLiteral("media")) + QStringLiteral("/talk.wav");
    writeWav(wav, audio(65));
    std::vector<double> progress;
    auto file = transcriber.transcribeFileTimed(wav, QStringLiteral("en"), [&](double p) { progress.push_back(p); });
    auto dictation = transcriber.transcribe(audio(5), QStringLiteral("en"), QStringLiteral("Voxtell"), false);
    const auto timed = awaitOutcome(file, 120000);
    ASSERT_TRUE(timed.has_value()) << timed.error().message.toStdString();
    EXPECT_TRUE(transcriber.hasFileEngine());
    const auto dictated = awaitOutcome(dictation, 120000);
    ASSERT_TRUE(dictated.has_value()) << dictated.error().message.toStdString();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress[0], -1.0);
    EXPECT_EQ(progress[1], 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    for (size_t i = 2; i + 1 < progress.size(); ++i) {
        EXPECT_GE(progress[i], 0.0);
        EXPECT_LE(progress[i], 0.99);
    }
    ASSERT_FALSE(timed->segments.empty());
    double lastStart = 0;
    for (const TimedSegment& s : timed->segments) {
        EXPECT_FALSE(s.text.isEmpty());
        EXPECT_GE(s.start, lastStart);
        EXPECT_LE(s.start, s.end);
        EXPECT_LE(s.end, 65.0);
        lastStart = s.start;
    }
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !transcriber.hasFileEngine(); }, 5000));
    EXPECT_TRUE(transcriber.hasDictationEngine());
    EXPECT_TRUE(awaitOutcome(transcriber.transcribeTest(audio(2), std::nullopt, true)).has_value());
}

// The dictation chain's thread keeps its compute team for the next dictation, but not while a
// file is recognised: an idle team beside the file's makes the runtime spin less, and the file
// took up to twice as long. The file's thread ends with its team after the file.
TEST_F(WhisperModel, DictationTeamStepsAsideForFiles) {
    const auto threadsNow = [] {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    Preferences prefs(freshFolder(QStringLiteral("prefs")) + QStringLiteral("/p.json"));
    constexpr int kThreads = 4;  // a team of three besides the thread that runs it
    TranscriberOptions o = installedBase(kThreads);
    ASSERT_FALSE(o.downloadBase.isEmpty());
    Transcriber transcriber(prefs, std::move(o));
    ASSERT_TRUE(loadsBase(transcriber));
    ASSERT_TRUE(awaitOutcome(transcriber.transcribe(audio(2), QStringLiteral("en"), {}, false), 60000).has_value());
    QTest::qWait(300);
    const qsizetype withDictationTeam = threadsNow();

    const QString wav = freshFolder(QStringLiteral("media")) + QStringLiteral("/talk.wav");
    writeWav(wav, audio(5));
    const auto timed = awaitOutcome(transcriber.transcribeFileTimed(wav, QStringLiteral("en")), 60000);
    ASSERT_TRUE(timed.has_value()) << timed.error().message.toStdString();
    // The file's thread and team are gone and the dictation team with them; a pool thread of
    // the file's loading may linger.
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return threadsNow() <= withDictationTeam - (kThreads - 2); }, 5000))
        << threadsNow() << " threads, " << withDictationTeam << " with the dictation team";
    // The next dictation makes its team again.
    ASSERT_TRUE(awaitOutcome(transcriber.transcribe(audio(2), QStringLiteral("en"), {}, false), 60000).has_value());
    EXPECT_GE(threadsNow(), withDictationTeam - 1);
}
