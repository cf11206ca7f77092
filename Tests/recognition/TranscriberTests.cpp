/*
 * Drives a Transcriber with fake engines, fake audio and a fake filter, and checks which engine
 * answers, in what order requests run, which options reach the engine and when models are loaded
 * or dropped. A test usually puts a model in place, sets a fake's answer, starts a request and
 * blocks in awaitOutcome. Where two pieces of work must overlap, hold() is called first, the test
 * waits until the engine has really started, and release() lets it finish. The diagnostics text is
 * shared and keeps growing, so tests note its length beforehand and look only at what was added.
 */
#include "Rig.h"
#include "support/Await.h"

#include <QThread>

#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::test;

namespace {

// The first sample is a tag: the fakes see it as s.front() and list it in startedOrder(), so a
// test can tell requests apart. The default 16000 samples are one second of audio. n must be at
// least 1, because s[0] is written.
std::vector<float> samplesStartingWith(float first, size_t n = 16000) {
    std::vector<float> s(n, 0.1f);
    s[0] = first;
    return s;
}

}  // namespace

// The Russian model answers when the language is exactly "ru", the model is ready, and it is
// either enabled or the only choice because Whisper is not loaded. Whisper takes the rest if
// loaded; otherwise the request ends in notReady. For example, disabled and ready gives "whisper"
// with Whisper loaded but "russian" without it.
TEST(Routing, RussianModelOrWhisperByLanguageAndState) {
    struct Row {
        const char* name;
        // An empty optional means no language was given, which is a different case from a language
        // other than Russian.
        std::optional<QString> language;
        bool enabled;
        bool russianReady;
        bool whisperLoaded;
        const char* expected;  // "russian", "whisper" or "notReady"
    };
    const Row rows[] = {
        {"ru enabled ready, Whisper loaded", QStringLiteral("ru"), true, true, true, "russian"},
        {"ru disabled ready, Whisper loaded", QStringLiteral("ru"), false, true, true, "whisper"},
        {"ru disabled ready, no Whisper", QStringLiteral("ru"), false, true, false, "russian"},
        {"ru enabled not ready, Whisper loaded", QStringLiteral("ru"), true, false, true, "whisper"},
        {"ru enabled not ready, no Whisper", QStringLiteral("ru"), true, false, false, "notReady"},
        {"RU is not ru", QStringLiteral("RU"), true, true, true, "whisper"},
        {"no language never Russian", std::nullopt, true, true, true, "whisper"},
        {"en without Whisper", QStringLiteral("en"), true, true, false, "notReady"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row keeps call counts and loaded engines from leaking into the next
        // one.
        Rig rig;
        rig.russian->isEnabled = row.enabled;
        rig.russian->modelStatus = row.russianReady ? ModelStatus::ready() : ModelStatus::notDownloaded();
        // Whisper's text differs from the Russian model's, so the result alone shows which engine
        // answered.
        rig.dictation->answer = [](auto) { return resultOf({QStringLiteral("whisper text")}); };
        if (row.whisperLoaded) rig.loadDictation();
        const auto result = awaitOutcome(rig.transcriber->transcribe(samplesStartingWith(1), row.language, {}, false));
        const std::string expected = row.expected;
        if (expected == "russian") {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, QStringLiteral("tidy:привет мир"));
            EXPECT_EQ(rig.russian->calls, 1);
            EXPECT_TRUE(rig.dictation->startedOrder().empty());
        } else if (expected == "whisper") {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(*result, QStringLiteral("whisper text"));
            // The right text is not enough: this also rules out that the Russian model ran first
            // and its result was thrown away.
            EXPECT_EQ(rig.russian->calls, 0);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), RecognitionError::notReady());
        }
    }
}

// Four requests are made but only three may leave a line: the last one passes true as its final
// argument, which silences the log.
TEST(Routing, LogLinesNameTheEngineUnlessQuiet) {
    Rig rig;
    rig.loadDictation();
    rig.russian->modelStatus = ModelStatus::ready();
    // The length of the text so far serves as an offset, so lines written by earlier tests cannot
    // satisfy the checks below.
    const QString before = diagnostics();
    ASSERT_TRUE(awaitOutcome(rig.transcriber->transcribe(samplesStartingWith(1), QStringLiteral("de"), {}, false)));
    ASSERT_TRUE(awaitOutcome(rig.transcriber->transcribe(samplesStartingWith(1), std::nullopt, {}, false)));
    ASSERT_TRUE(
        awaitOutcome(rig.transcriber->transcribe(samplesStartingWith(1, 24000), QStringLiteral("ru"), {}, false)));
    ASSERT_TRUE(awaitOutcome(rig.transcriber->transcribe(samplesStartingWith(1), QStringLiteral("en"), {}, true)));
    const QString added = diagnostics().mid(before.size());
    EXPECT_TRUE(added.contains(QStringLiteral(" engine=Whisper lang=de\n")));
    EXPECT_TRUE(added.contains(QStringLiteral(" engine=Whisper lang=auto\n")));
    // The audio length is fixed, 24000 samples / 16000 per second = 1.5 s, but the time taken
    // varies from run to run, so only its two-decimal form is matched.
    EXPECT_TRUE(added.contains(QRegularExpression(QStringLiteral(" engine=GigaAM 1\\.5s audio in \\d+\\.\\d\\ds\\n"))));
    EXPECT_FALSE(added.contains(QStringLiteral("lang=en")));  // the quiet preview writes nothing
}

// Dictations and self-tests share one chain, in which each request starts when the one before it
// has ended, whether that one succeeded or failed.
TEST(Chains, DictationRequestsRunOneAtATimeInOrderEvenAfterAFailure) {
    Rig rig;
    rig.loadDictation();
    rig.dictation->answer = [](std::span<const float> s) -> Outcome<std::vector<WhisperResult>> {
        // Only the request tagged 1 fails. Comparing floats for equality works here because the
        // tag reaches the engine unaltered.
        if (s.front() == 1.0f)
            return std::unexpected(RecognitionError{RecognitionError::Kind::engine, QStringLiteral("boom")});
        // The answer is the tag itself, so a result delivered to the wrong caller would show: the
        // request tagged 2 must get "2".
        return resultOf({QString::number(s.front())});
    };
    // The hold has to come before the requests, or the first could finish before the others are
    // queued.
    rig.dictation->hold();
    auto first = rig.transcriber->transcribe(samplesStartingWith(1), QStringLiteral("en"), {}, false);
    auto second = rig.transcriber->transcribe(samplesStartingWith(2), QStringLiteral("en"), {}, false);
    auto third = rig.transcriber->transcribeTest(samplesStartingWith(3), QStringLiteral("en"), false);
    ASSERT_TRUE(rig.dictation->waitStarted(1));
    // That something does not start cannot be waited for, so the two queued requests get 50 ms in
    // which they would show up if they did not wait.
    QTest::qWait(50);
    EXPECT_EQ(rig.dictation->startedOrder().size(), 1u);  // the others wait behind the first
    rig.dictation->release();
    const auto r1 = awaitOutcome(first), r2 = awaitOutcome(second), r3 = awaitOutcome(third);
    EXPECT_FALSE(r1.has_value());
    EXPECT_EQ(r1.error().message, QStringLiteral("boom"));
    ASSERT_TRUE(r2.has_value());
    EXPECT_EQ(*r2, QStringLiteral("2"));
    ASSERT_TRUE(r3.has_value());
    EXPECT_EQ(*r3, QStringLiteral("3"));
    // The failed request counts as started too, so all three tags appear, in the order of the
    // calls.
    EXPECT_EQ(rig.dictation->startedOrder(), (std::vector<float>{1, 2, 3}));
    // The order alone would still allow overlapping runs; the peak of one running request rules
    // them out.
    EXPECT_EQ(rig.dictation->maxRunning, 1);
}

// Files and dictations run on separate chains. With a shared one, the dictation below would wait
// for a file that is released only after it.
TEST(Chains, ADictationNeverWaitsBehindAFile) {
    Rig rig;
    rig.loadDictation();
    rig.dictation->answer = [](auto) { return resultOf({QStringLiteral("dictated")}); };
    rig.file->hold();
    auto file = rig.transcriber->transcribeFileTimed(QStringLiteral("/media/long.wav"), QStringLiteral("en"));
    // The file must be inside its engine before the dictation starts; otherwise the dictation
    // might simply have come first, which would prove nothing.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.file->startedOrder().size() == 1; }, 5000));
    const auto dictated =
        awaitOutcome(rig.transcriber->transcribe(samplesStartingWith(1), QStringLiteral("en"), {}, false));
    ASSERT_TRUE(dictated.has_value());
    EXPECT_EQ(*dictated, QStringLiteral("dictated"));
    // The file is still held at this point, so the dictation ran from start to end while the file
    // was in progress.
    EXPECT_FALSE(file.isFinished());
    rig.file->release();
    EXPECT_TRUE(awaitOutcome(file).has_value());
}

// The prompt is encoded with a leading space, stripped of special ids, then cut to its last 180
// tokens. An empty prompt gives no tokens at all.
TEST(Recognition, DictationOptionsAndPromptTokens) {
    Rig rig;
    rig.loadDictation();
    QString encoded;
    rig.dictation->encoder = [&](const QString& text) {
        encoded = text;
        std::vector<int> ids;
        // This yields 255 ids: 0 to 249, plus five special ones after 0, 50, 100, 150 and 200.
        // Cutting to 180 before dropping the specials would leave just 177 ordinary ids, starting
        // at 73, so the order of the two steps shows in the result.
        for (int i = 0; i < 250; ++i) {
            ids.push_back(i);
            if (i % 50 == 0) ids.push_back(50257 + i);  // special ids are dropped before counting
        }
        return ids;
    };
    ASSERT_TRUE(awaitOutcome(rig.transcriber->transcribe(samplesStartingWith(1), QStringLiteral("en"),
                                                         QStringLiteral("Voxtell, Qt"), false)));
    ASSERT_TRUE(
        awaitOutcome(rig.transcriber->transcribe(samplesStartingWith(1), std::nullopt, QStringLiteral(""), false)));
    // This checks two things: the space put before the prompt, and that the second request with
    // its empty prompt never reached the encoder, which would have overwritten the variable.
    EXPECT_EQ(encoded, QStringLiteral(" Voxtell, Qt"));
    const auto options = rig.dictation->seenOptions();
    ASSERT_EQ(options.size(), 2u);
    std::vector<int> last180;
    // Of the 250 ordinary ids the last 180 are kept, so the first to survive is 250 - 180 = 70.
    // The end of the prompt wins over its beginning.
    for (int i = 70; i < 250; ++i) last180.push_back(i);
    EXPECT_EQ(options[0].promptTokens, last180);
    EXPECT_EQ(options[0].language, QStringLiteral("en"));
    EXPECT_TRUE(options[0].withoutTimestamps);
    EXPECT_FALSE(options[0].wordTimestamps);
    EXPECT_EQ(options[0].chunking, WhisperOptions::Chunking::voiceActivity);
    EXPECT_TRUE(options[1].promptTokens.empty());
    EXPECT_EQ(options[1].language, std::nullopt);  // the engine detects it
}

// Previews (live passes) also run the encoder over their own window only; a dictation and
// the self-test keep Whisper's full 30 s.
TEST(Recognition, SegmentFilterAppliesToDictationsButNotToPreviewsOrSelfTest) {
    // One engine answer gives three different texts, which shows how much filtering each kind of
    // request gets: segments and phrases for a dictation, phrases only for a preview, nothing for
    // the self-test.
    Rig rig;
    rig.loadDictation();
    rig.dictation->answer = [](auto) {
        auto r = resultOf({QStringLiteral("kept"), QStringLiteral("doubtful PHANTOM")});
        // A high no-speech probability marks the second segment as one that a dictation should
        // drop.
        r[0].segments[1].noSpeechProb = 0.9f;
        // The result's whole text is set apart from its segments, because the preview and
        // self-test results show that text, doubtful segment included.
        r[0].text = QStringLiteral("kept doubtful PHANTOM");
        return Outcome<std::vector<WhisperResult>>(r);
    };
    EXPECT_EQ(
        awaitOutcome(rig.transcriber->transcribe(samplesStartingWith(1), QStringLiteral("en"), {}, false)).value(),
        QStringLiteral("kept"));
    // The preview loses the phantom phrase but keeps "doubtful", so the no-speech probability was
    // not applied to it.
    EXPECT_EQ(awaitOutcome(rig.transcriber->transcribe(samplesStartingWith(1), QStringLiteral("en"), {}, true)).value(),
              QStringLiteral("kept doubtful"));
    EXPECT_EQ(awaitOutcome(rig.transcriber->transcribeTest(samplesStartingWith(1), QStringLiteral("en"), true)).value(),
              QStringLiteral("kept doubtful PHANTOM"));
    const auto options = rig.dictation->seenOptions();
    EXPECT_EQ(options.back().chunking, WhisperOptions::Chunking::voiceActivity);
    // The options are listed in the order of the requests: dictation, preview, self-test.
    ASSERT_EQ(options.size(), 3u);
    EXPECT_FALSE(options[0].encodeWindowOnly);
    EXPECT_TRUE(options[1].encodeWindowOnly);
    EXPECT_FALSE(options[2].encodeWindowOnly);
    // The self-test's last argument chooses the chunking: true gave voiceActivity above, false
    // gives none.
    ASSERT_TRUE(awaitOutcome(rig.transcriber->transcribeTest(samplesStartingWith(1), std::nullopt, false)));
    EXPECT_EQ(rig.dictation->seenOptions().back().chunking, WhisperOptions::Chunking::none);
}

// The text and the segments of a file are filtered differently. The text drops both the phantom
// and the doubtful segment, while the segment list loses only the one that is empty after
// cleaning, so "noisy" is missing from the text but still has its timing.
TEST(Files, SegmentsAreCleanedAndTheTextComesFromTheFilter) {
    Rig rig;
    rig.makePresent(QStringLiteral("openai_whisper-base"));
    // With no dictation model loaded, the stored choice names the model whose files the file
    // engine should use.
    rig.prefs->set(QStringLiteral("model"), QStringLiteral("openai_whisper-base"));
    rig.file->answer = [](auto) {
        auto r = resultOf({QStringLiteral("hello"), QStringLiteral(" PHANTOM "), QStringLiteral("noisy")});
        // This is the mark that makes a dictation drop a segment; here it affects the text alone.
        r[0].segments[2].noSpeechProb = 0.9f;
        return Outcome<std::vector<WhisperResult>>(r);
    };
    // No dictation engine loaded: the file engine works on its own.
    const auto result =
        awaitOutcome(rig.transcriber->transcribeFileTimed(QStringLiteral("/media/a.wav"), QStringLiteral("en")));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, QStringLiteral("hello"));
    ASSERT_EQ(result->segments.size(), 2u);
    // Start, end and the word timings come through from the engine's answer as they were.
    EXPECT_EQ(result->segments[0], (TimedSegment{0, 1, QStringLiteral("hello"), {{QStringLiteral("hello"), 0, 0.5}}}));
    EXPECT_EQ(result->segments[1].text, QStringLiteral("noisy"));
    // The third segment keeps its own start of 2 s: removing the one before it does not shift
    // later times.
    EXPECT_EQ(result->segments[1].start, 2.0);
    const WhisperOptions options = rig.file->seenOptions().at(0);
    // Files ask for timestamps and word timings, the reverse of what a dictation asks for.
    EXPECT_TRUE(options.wordTimestamps);
    EXPECT_FALSE(options.withoutTimestamps);
    EXPECT_TRUE(rig.dictation->startedOrder().empty());
}

// The progress callback gets -1 while an engine is being loaded, 0 when recognition begins, values
// of at most 0.99 while it runs, and 1 only at the end. A file that goes to the Russian model
// reports nothing.
TEST(Files, ProgressSequences) {
    Rig rig;
    rig.makePresent(QStringLiteral("openai_whisper-base"));
    rig.prefs->set(QStringLiteral("model"), QStringLiteral("openai_whisper-base"));
    rig.file->answer = [](auto) { return resultOf({QStringLiteral("x")}); };

    std::vector<double> first;
    // Holding the engine keeps the file in progress until at least one value from the running
    // engine has been reported.
    rig.file->hold();
    rig.file->progressValue = 1.7;  // above the cap: reported as 0.99
    auto future = rig.transcriber->transcribeFileTimed(QStringLiteral("/media/a.wav"), std::nullopt,
                                                       [&](double p) { first.push_back(p); });
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return first.size() >= 3; }, 5000));
    rig.file->release();
    ASSERT_TRUE(awaitOutcome(future).has_value());
    ASSERT_GE(first.size(), 4u);
    EXPECT_EQ(first[0], -1.0);  // the file engine is created first
    EXPECT_EQ(first[1], 0.0);
    // Skips the first two values and the last, since the number of reports in between is not
    // fixed. With four values in all, only index 2 is checked.
    for (size_t i = 2; i + 1 < first.size(); ++i) EXPECT_EQ(first[i], 0.99);
    EXPECT_EQ(first.back(), 1.0);

    // The engine from the first file is still there, so the second must not start with -1.
    std::vector<double> second;
    ASSERT_TRUE(awaitOutcome(rig.transcriber->transcribeFileTimed(QStringLiteral("/media/b.wav"), std::nullopt,
                                                                  [&](double p) { second.push_back(p); })));
    EXPECT_EQ(second.front(), 0.0);  // engine already there
    EXPECT_EQ(second.back(), 1.0);

    rig.russian->modelStatus = ModelStatus::ready();
    std::vector<double> russian;
    const auto viaRussian = awaitOutcome(rig.transcriber->transcribeFileTimed(
        QStringLiteral("/media/c.wav"), QStringLiteral("ru"), [&](double p) { russian.push_back(p); }));
    ASSERT_TRUE(viaRussian.has_value());
    EXPECT_TRUE(russian.empty());
    EXPECT_EQ(viaRussian->text, QStringLiteral("tidy:привет мир"));
    EXPECT_EQ(viaRussian->segments.size(), 1u);
    // The Russian model got the whole decoded audio in one piece, which fits the single segment in
    // the result.
    EXPECT_EQ(rig.russian->lastSampleCount, rig.audio->samples.size());
}

// The accurate model takes a file longer than 240 s if it is downloaded, not switched off and able
// to load. In the other cases the ordinary file engine does the work, so the file still gets a
// result.
TEST(Files, LongFilesUseTheAccurateModelWhenAllowed) {
    struct Row {
        const char* name;
        std::optional<double> duration;
        bool accuratePresent;
        std::optional<QJsonValue> accurateFiles;
        bool accurateFails;
        const char* engine;
        const char* logLine;
        int waits;  // -1 reports
    };
    // The first two rows fix the limit: exactly 240 s stays on the ordinary engine and 240.5 s
    // does not. Both are logged as 240s, so the engine's name is what tells the lines apart. Only
    // a stored false switches the accurate model off; a string such as "no" does not.
    const Row rows[] = {
        {"exactly 240 s", 240.0, true, std::nullopt, false, "file", "engine=Whisper (file, 240s)", 1},
        {"240.5 s", 240.5, true, std::nullopt, false, "accurate", "engine=Whisper Large v3 (file, 240s)", 1},
        {"switched off", 240.5, true, QJsonValue(false), false, "file", "engine=Whisper (file, 240s)", 1},
        {"not a Boolean counts as on", 300.0, true, QJsonValue(QStringLiteral("no")), false, "accurate",
         "engine=Whisper Large v3 (file, 300s)", 1},
        {"not downloaded", 300.0, false, std::nullopt, false, "file", "engine=Whisper (file, 300s)", 1},
        {"accurate fails to load", 300.0, true, std::nullopt, true, "file", "engine=Whisper (file, 300s)", 1},
        {"unreadable file", std::nullopt, true, std::nullopt, false, "file", "engine=Whisper (file, 0s)", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r(std::chrono::seconds(600), row.accuratePresent);
        EXPECT_EQ(r.transcriber->accurateStatus().isReady(), row.accuratePresent);
        r.accurateFails = row.accurateFails;
        // With no value in the row nothing is written, which tests the setting's default.
        if (row.accurateFiles) r.prefs->set(QStringLiteral("accurateFiles"), *row.accurateFiles);
        // The ordinary model is present in each row, so there is an engine to fall back on.
        r.makePresent(WhisperModels::defaultModelID);
        // Leaving the duration out stands for a file whose length cannot be read; it counts as 0 s
        // and therefore as short.
        if (row.duration) r.audio->durations.insert(QStringLiteral("/media/x.wav"), *row.duration);
        const QString before = diagnostics();
        std::vector<double> progress;
        const auto result = awaitOutcome(r.transcriber->transcribeFileTimed(
            QStringLiteral("/media/x.wav"), std::nullopt, [&](double p) { progress.push_back(p); }));
        ASSERT_TRUE(result.has_value());
        const bool usedAccurate = !r.accurate->startedOrder().empty();
        EXPECT_EQ(usedAccurate, std::string(row.engine) == "accurate");
        // Together with the line above this shows that exactly one of the two engines ran, not one
        // after the other.
        EXPECT_EQ(r.file->startedOrder().empty(), std::string(row.engine) == "accurate");
        EXPECT_TRUE(diagnostics().mid(before.size()).contains(QLatin1String(row.logLine)));
        // The wait is reported once per file, even if the accurate model fails and a second engine
        // has to be loaded.
        EXPECT_EQ(std::count(progress.begin(), progress.end(), -1.0), row.waits);
    }
}

// A missing model and a failed conversion must arrive as distinct errors, so that the caller can
// tell the user which one happened.
TEST(Files, ErrorsReachTheCaller) {
    Rig rig;
    // No model files at all: the file engine cannot be made.
    auto none =
        awaitOutcome(rig.transcriber->transcribeFileTimed(QStringLiteral("/media/a.wav"), QStringLiteral("en")));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), RecognitionError::notReady());
    // The media path is given back even though nothing read it.
    EXPECT_EQ(rig.audio->released, QStringList{QStringLiteral("/media/a.wav")});
    // A folder with the model file but without config.json counts as absent.
    const QString folder = rig.transcriber->folderFor(WhisperModels::defaultModelID);
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/ggml.bin"), "x");
    EXPECT_EQ(awaitOutcome(rig.transcriber->transcribeFileTimed(QStringLiteral("/media/a.wav"), QStringLiteral("en")))
                  .error(),
              RecognitionError::notReady());
    // The media conversion's error, unchanged.
    rig.makePresent(WhisperModels::defaultModelID);
    // The model is in place by now, so notReady can no longer hide the conversion's error.
    rig.audio->failPlayable = true;
    const auto conversion =
        awaitOutcome(rig.transcriber->transcribeFileTimed(QStringLiteral("/media/a.mp4"), QStringLiteral("en")));
    ASSERT_FALSE(conversion.has_value());
    EXPECT_EQ(conversion.error().message, QStringLiteral("cannot convert"));
    // The conversion failed before recognition, so no engine was given any work.
    EXPECT_TRUE(rig.file->startedOrder().empty());
}

// The delay counts from the end of the last file. With the first file ending at 0 s, the second
// runs from 150 s to 550 s; the engine is kept at 849 s and released at 850 s, exactly 300 s after
// that end.
TEST(Files, EnginesAreReleasedAfterTheLastFileOnly) {
    using namespace std::chrono_literals;
    Rig rig(300s);  // on the rig's clock
    rig.loadDictation();
    const QString before = diagnostics();
    ASSERT_TRUE(
        awaitOutcome(rig.transcriber->transcribeFileTimed(QStringLiteral("/media/a.wav"), QStringLiteral("en"))));
    EXPECT_TRUE(rig.transcriber->hasFileEngine());
    // Half the delay has passed, so the next file still finds the engine of the first.
    rig.clock.advance(150s);
    // A second file within the delay keeps the engine and starts the delay again.
    rig.file->hold();
    auto second = rig.transcriber->transcribeFileTimed(QStringLiteral("/media/b.wav"), QStringLiteral("en"));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.file->startedOrder().size() == 2; }, 5000));
    rig.clock.advance(400s);  // the first file's delay is long over
    // The release is called directly, so the test depends on the rig's clock and not on when a
    // timer fires. A running file must protect its engine, however old the previous deadline is.
    rig.transcriber->releaseIdleFileEngines();
    EXPECT_TRUE(rig.transcriber->hasFileEngine());
    rig.file->release();
    ASSERT_TRUE(awaitOutcome(second));
    rig.clock.advance(299s);
    rig.transcriber->releaseIdleFileEngines();
    EXPECT_TRUE(rig.transcriber->hasFileEngine());
    // The limit is inclusive: at exactly 300 s of idleness the engine goes.
    rig.clock.advance(1s);
    rig.transcriber->releaseIdleFileEngines();
    EXPECT_FALSE(rig.transcriber->hasFileEngine());
    // The release was tried three times but took effect, and was logged, once.
    EXPECT_EQ(diagnostics().mid(before.size()).count(QStringLiteral("file models released")), 1);
    EXPECT_TRUE(rig.transcriber->hasDictationEngine());  // never released this way
    // The next file makes the engine again.
    ASSERT_TRUE(
        awaitOutcome(rig.transcriber->transcribeFileTimed(QStringLiteral("/media/c.wav"), QStringLiteral("en"))));
    // (the file engine uses the loaded dictation model's files)
    EXPECT_EQ(rig.createdEngines().count(QStringLiteral("openai_whisper-base")), 2);
}

// prepare() only queues a load, so a second call made before the event loop runs replaces the
// first, and the first model is never created.
TEST(Models, OnlyTheLastPrepareLoads) {
    Rig rig;
    rig.makePresent(QStringLiteral("openai_whisper-base"));
    rig.makePresent(QStringLiteral("openai_whisper-small"));
    rig.transcriber->prepare(QStringLiteral("openai_whisper-base"));
    rig.transcriber->prepare(QStringLiteral("openai_whisper-small"));
    // Nothing has been loaded inside the calls themselves; this is what leaves room for the second
    // one to replace the first.
    EXPECT_FALSE(rig.transcriber->loadedModelID().has_value());
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.transcriber->status().isReady(); }, 5000));
    ASSERT_TRUE(runQueued());
    EXPECT_EQ(rig.transcriber->loadedModelID(), QStringLiteral("openai_whisper-small"));
    // The list has no entry for the base model. The suffix shows that the engine was asked for
    // with its warm-up.
    EXPECT_EQ(rig.createdEngines(), QStringList{QStringLiteral("openai_whisper-small+prewarm")});

    // The same id again changes nothing.
    QSignalSpy statusChanges(rig.transcriber.get(), &Transcriber::statusChanged);
    rig.transcriber->prepare(QStringLiteral("openai_whisper-small"));
    ASSERT_TRUE(runQueued());  // a load would have begun by now
    EXPECT_EQ(statusChanges.count(), 0);
    EXPECT_EQ(rig.createdEngines().size(), 1);

    // Another id drops the engine at once.
    rig.transcriber->prepare(QStringLiteral("openai_whisper-base"));
    // Checked with no event loop run in between: the old engine goes within prepare() itself, not
    // when the new one is ready.
    EXPECT_FALSE(rig.transcriber->hasDictationEngine());
    EXPECT_FALSE(rig.transcriber->loadedModelID().has_value());
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.transcriber->loadedModelID().has_value(); }, 5000));
}

// Unlike in the test above, the first load is already creating its engine when it is superseded.
// It cannot be recalled, so its result has to be discarded on arrival.
TEST(Models, AnEngineFinishedForASupersededLoadIsDropped) {
    Rig rig;
    rig.makePresent(QStringLiteral("openai_whisper-base"));
    rig.makePresent(QStringLiteral("openai_whisper-small"));
    // The hook loops until this test sets releaseBase, so it has to run on another thread; that is
    // why both flags are atomic.
    std::atomic<bool> baseStarted{false}, releaseBase{false};
    rig.beforeCreate = [&](const QString& id) {
        // Only the base model's creation is held up; the other one passes straight through.
        if (id != QLatin1String("openai_whisper-base")) return;
        baseStarted = true;
        while (!releaseBase) QThread::msleep(5);
    };
    rig.transcriber->prepare(QStringLiteral("openai_whisper-base"));
    // Without this wait the second prepare() could replace the first before it began, and no
    // finished engine would be left to drop.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return baseStarted.load(); }, 5000));
    EXPECT_EQ(rig.transcriber->status(), ModelStatus::loading());
    rig.transcriber->prepare(QStringLiteral("openai_whisper-small"));
    ASSERT_TRUE(runQueued());  // the second load has begun
    releaseBase = true;        // the first load finishes after it was superseded
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.transcriber->status().isReady(); }, 5000));
    EXPECT_EQ(rig.createdEngines(), (QStringList{QStringLiteral("openai_whisper-base+prewarm"),
                                                 QStringLiteral("openai_whisper-small+prewarm")}));
    // Runs what is still queued, so that a late result of the first load would have its chance to
    // replace the right model before the checks.
    ASSERT_TRUE(runQueued());
    EXPECT_EQ(rig.transcriber->loadedModelID(), QStringLiteral("openai_whisper-small"));
    EXPECT_TRUE(rig.transcriber->status().isReady());
}

// What deletion does to the dictation state depends on the model: one that is not loaded loses
// only its files, while the loaded one takes its engine and the ready state with it.
TEST(Models, DeletingAModel) {
    Rig rig;
    rig.makePresent(QStringLiteral("openai_whisper-small"));
    rig.loadDictation(QStringLiteral("openai_whisper-base"));
    // Another model: its files go, the working dictation model stays ready.
    rig.transcriber->deleteModel(QStringLiteral("openai_whisper-small"));
    EXPECT_FALSE(QDir(rig.transcriber->folderFor(QStringLiteral("openai_whisper-small"))).exists());
    EXPECT_TRUE(rig.transcriber->status().isReady());
    // The loaded model: engine gone, state notDownloaded.
    rig.transcriber->deleteModel(QStringLiteral("openai_whisper-base"));
    EXPECT_FALSE(rig.transcriber->hasDictationEngine());
    EXPECT_FALSE(rig.transcriber->loadedModelID().has_value());
    EXPECT_EQ(rig.transcriber->status(), ModelStatus::notDownloaded());
    // The Russian model is not ready in this rig either, so nothing is left that could recognise
    // speech.
    EXPECT_FALSE(rig.transcriber->anyReady());
    // An id that is not a folder name touches nothing outside the models.
    const QString outside = freshFolder(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/keep"), "x");
    rig.transcriber->deleteModel(QStringLiteral("../../../../outside"));
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep")));
}

// The accurate model is used if it is present and the setting is not a stored false. A missing
// value or the number 0 counts as on, but no setting makes up for a model that is not downloaded.
TEST(Models, UseAccurate) {
    struct Row {
        const char* name;
        bool present;
        std::optional<QJsonValue> stored;
        bool expected;
    };
    const Row rows[] = {
        {"never written", true, std::nullopt, true},        {"true", true, QJsonValue(true), true},
        {"false", true, QJsonValue(false), false},          {"a number", true, QJsonValue(0), true},
        {"not downloaded", false, QJsonValue(true), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString base = freshFolder(QStringLiteral("models"));
        // Each row has its own preferences file, so "never written" holds whatever the other rows
        // stored.
        Preferences prefs(freshFolder(QStringLiteral("prefs")) + QStringLiteral("/p.json"));
        if (row.present) {
            const QString folder = WhisperModels::folder(base, WhisperModels::accurateModelID);
            QDir().mkpath(folder);
            // For this check config.json alone makes the model count as present.
            writeFile(folder + QStringLiteral("/config.json"), "{}");
        }
        if (row.stored) prefs.set(QStringLiteral("accurateFiles"), *row.stored);
        TranscriberOptions o;
        o.downloadBase = base;
        Transcriber t(prefs, std::move(o));
        EXPECT_EQ(t.useAccurate(), row.expected);
    }
}

// Sizes are summed through subfolders, here 1000 + 24 = 1024 bytes, and a folder that does not
// exist counts as 0 instead of being an error.
TEST(Models, SizeOnDisk) {
    const QString folder = freshFolder(QStringLiteral("sized"));
    writeFile(folder + QStringLiteral("/a.bin"), QByteArray(1000, 'a'));
    QDir().mkpath(folder + QStringLiteral("/sub"));
    writeFile(folder + QStringLiteral("/sub/b.bin"), QByteArray(24, 'b'));
    EXPECT_EQ(Transcriber::sizeOfFolder(folder), 1024);
    EXPECT_EQ(Transcriber::sizeOfFolder(folder + QStringLiteral("/missing")), 0);
    EXPECT_EQ(Transcriber::sizeOnDisk(QStringLiteral("openai_whisper-small")), 0);
}

// A recogniser made for files alone loads one engine, without the silent warm-up pass, and
// runs its files on it; the application's loads a second engine for the files.
TEST(Transcriber, ARecogniserForFilesAloneLoadsOneEngine) {
    // The same steps run in both modes. Engines are numbered as they are made, so the text of each
    // result names the engine behind it.
    for (const bool filesAlone : {false, true}) {
        SCOPED_TRACE(filesAlone ? "files alone" : "the application's");
        Preferences prefs(freshFolder(QStringLiteral("prefs")) + QStringLiteral("/p.json"));
        TranscriberOptions o;
        o.downloadBase = freshFolder(QStringLiteral("models"));
        o.seams = RecognitionSeams{std::make_shared<FakeAudioFiles>(), std::make_shared<FakePhantomFilter>(), nullptr,
                                   std::make_shared<FakeRussian>()};
        o.filesAlone = filesAlone;
        // Both lists are declared before the transcriber because the factory refers to them; they
        // are destroyed after it and so outlive its last use of the factory.
        QList<bool> asked;
        std::vector<std::shared_ptr<FakeEngine>> made;
        o.engineFactory = [&](const QString&, bool warm) -> Outcome<std::shared_ptr<WhisperEngine>> {
            asked << warm;
            made.push_back(std::make_shared<FakeEngine>());
            // The number is taken after push_back, so the first engine answers "engine 1".
            made.back()->answer = [n = made.size()](auto) { return resultOf({QStringLiteral("engine %1").arg(n)}); };
            return std::shared_ptr<WhisperEngine>(made.back());
        };
        // The folder is worked out here because o is moved into the transcriber below.
        const QString folder = WhisperModels::folder(o.downloadBase, QStringLiteral("openai_whisper-base"));
        QDir().mkpath(folder);
        writeFile(folder + QStringLiteral("/config.json"), R"({"file":"ggml.bin"})");
        Transcriber transcriber(prefs, std::move(o));
        transcriber.prepare(QStringLiteral("openai_whisper-base"));
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return transcriber.status().isReady(); }, 5000));
        // Preparing makes one engine in either mode; the warm-up is asked for only in the
        // application's.
        EXPECT_EQ(asked, QList<bool>{!filesAlone});

        QList<double> progress;
        const auto file = awaitOutcome(transcriber.transcribeFileTimed(QStringLiteral("/media/a.wav"), std::nullopt,
                                                                       [&](double f) { progress << f; }));
        ASSERT_TRUE(file.has_value());
        const auto dictated = awaitOutcome(transcriber.transcribe(samplesStartingWith(1), std::nullopt, {}, false));
        ASSERT_TRUE(dictated.has_value());
        // Dictation uses the first engine in both modes; only the file's engine differs.
        EXPECT_EQ(*dictated, QStringLiteral("engine 1"));
        if (filesAlone) {
            EXPECT_EQ(asked, QList<bool>{false});
            EXPECT_EQ(file->text, QStringLiteral("engine 1"));
            EXPECT_FALSE(progress.contains(-1.0));  // no load to wait for
            EXPECT_FALSE(transcriber.hasFileEngine());
        } else {
            // The second engine, made for the file, is asked for without the warm-up.
            EXPECT_EQ(asked, (QList<bool>{true, false}));
            EXPECT_EQ(file->text, QStringLiteral("engine 2"));
            EXPECT_TRUE(progress.contains(-1.0));
        }
    }
}
