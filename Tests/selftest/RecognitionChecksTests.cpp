// The recognition self-tests' arithmetic and texts, and their waits and ends on the recogniser
// over scripted engines: a model that fails to load ends every mode with "FAILED: " and status 1.
#include "core/WavFile.h"
#include "recognition/Rig.h"
#include "selftest/AudioModes.h"
#include "selftest/RecognitionChecks.h"
#include "selftest/ModeRun.h"
#include "selftest/SelfTest.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTest>

namespace voxtell::selftest {
namespace {

using namespace RecognitionChecks;

// The table expects the level divided by the 95th percentile, with 60 as the upper bound: 0.06 /
// 0.01 gives 6, and 0.06 / 0.1 gives 0.6, so a gain below 1 is allowed. A percentile of 0 has no
// quotient and must give the cap.
TEST(RecognitionChecks, VariantGainsReachTheirLevelUpToTheCap) {
    struct Case {
        float level, p95, gain;
    };
    const Case cases[] = {
        {0.06f, 0.01f, 6.0f},     // a quiet file brought to the level
        {0.06f, 0.1f, 0.6f},      // a loud one turned down
        {0.15f, 0.0025f, 60.0f},  // the cap
        {0.06f, 0.001f, 60.0f},   // near silence reaches the cap
        {0.06f, 0.0f, 60.0f},     // no sound at all: no division by zero
    };
    // Compared as floats within a few units in the last place, because decimal levels such as 0.06
    // have no exact binary form and the quotient may round either way.
    for (const Case& c : cases) EXPECT_FLOAT_EQ(variantGain(c.level, c.p95), c.gain) << c.level << " / " << c.p95;

    // 0.5 x 60 = 30 and -0.02 x 60 = -1.2 pass full scale and are clamped to 1 and -1. 0.015625 is
    // 1/64, which a float holds exactly, so 0.9375 can be compared without a tolerance.
    const std::vector<float> samples{0.5f, -0.5f, 0.015625f, -0.02f};
    EXPECT_EQ(amplified(samples, 60), (std::vector<float>{1.0f, -1.0f, 0.9375f, -1.0f}));
    // An assertion that stops the test, since the next lines index the fourth row.
    ASSERT_EQ(variants().size(), 4u);
    EXPECT_STREQ(variants()[3].label, "raw-novad");
    EXPECT_EQ(variants()[3].level, 0.0f);  // the row that takes the samples as read
}

TEST(RecognitionChecks, PercentileIndexesStayInsideTheList) {
    EXPECT_EQ(percentileIndexes(0), std::nullopt);
    // Each percentile index is the share of n rounded down, and the last index is n - 1. For n = 5
    // that is 1, 2 (from 2.5), 4 (from 4.75) and 4.
    const std::vector<std::pair<std::size_t, PercentileIndexes>> table{
        {1, {0, 0, 0, 0}}, {2, {0, 1, 1, 1}},  {3, {0, 1, 2, 2}},     {4, {0, 2, 3, 3}},
        {5, {1, 2, 4, 4}}, {10, {2, 5, 9, 9}}, {20, {4, 10, 19, 19}}, {100, {20, 50, 95, 99}},
    };
    for (const auto& [n, expected] : table) EXPECT_EQ(percentileIndexes(n), expected) << n;
    // Starts at 1 because 0 gives no value to dereference. An index equal to n would read one past
    // the end of the sorted list.
    for (std::size_t n = 1; n < 500; ++n) EXPECT_LT(percentileIndexes(n)->p95, n);
}

TEST(RecognitionChecks, StatisticsLineShowsLevelsOrDashesWithoutAWindow) {
    EXPECT_EQ(statisticsLine(0, {}, false), "dur=0s p20=- p50=- p95=- max=- hasSpeech=false");
    // 319 samples are one short of a 20 ms window at 16 kHz (320), so there is no level to show
    // and the line is the same as for no samples.
    EXPECT_EQ(statisticsLine(319, {}, false), "dur=0s p20=- p50=- p95=- max=- hasSpeech=false");
    const std::vector<float> sorted{0.001f, 0.0125f, 0.25f, 0.5f, 1.0f};
    // 63,999 samples are just under four seconds and print as 3s, so the duration is cut, not
    // rounded. With five levels the indexes are 1, 2, 4 and 4, hence 0.0125, 0.25 and twice 1.0.
    EXPECT_EQ(statisticsLine(16000 * 3 + 15999, sorted, true),
              "dur=3s p20=0.0125 p50=0.25 p95=1.0 max=1.0 hasSpeech=true");
    EXPECT_FLOAT_EQ(p95Level(sorted), 1.0f);
    // An empty list gives 0 instead of an index out of range. A percentile of 0 is also the input
    // for which the gain table above expects the cap.
    EXPECT_EQ(p95Level({}), 0.0f);
}

TEST(RecognitionChecks, ProgressPrintsOnlyWhenTheWholePercentChanges) {
    // One object for the whole table: it remembers the last percentage, so each row depends on the
    // rows before it and their order matters.
    ProgressLines lines;
    // The percentage is cut, not rounded: 0.0099 is still 0% and prints nothing after the first
    // 0%, and 0.999 is 99%, so 100% appears only at 1.0.
    const std::vector<std::pair<double, std::optional<QString>>> reports{
        {0.0, "  0.5s  0%"},  {0.004, std::nullopt}, {0.0099, std::nullopt}, {0.01, "  0.5s  1%"},
        {0.5, "  0.5s  50%"}, {0.505, std::nullopt}, {0.999, "  0.5s  99%"}, {1.0, "  0.5s  100%"},
    };
    for (const auto& [fraction, line] : reports) EXPECT_EQ(lines.next(fraction, 0.5), line) << fraction;
    // The seconds are padded to five columns with one decimal, so 12.34 becomes " 12.3" and 123.45
    // fills the width as "123.5". A new object each time, because a second 0% from the same one
    // would be held back.
    EXPECT_EQ(ProgressLines().next(0.0, 12.34), " 12.3s  0%");
    EXPECT_EQ(ProgressLines().next(0.0, 123.45), "123.5s  0%");
    // While the file engine loads the recogniser reports a negative fraction: no line, and the
    // first percentage after it is still printed.
    ProgressLines loading;
    EXPECT_EQ(loading.next(-1.0, 0.1), std::nullopt);
    EXPECT_EQ(loading.next(0.0, 0.3), "  0.3s  0%");
}

TEST(RecognitionChecks, ExcerptsCountCharactersAsTheUserDoes) {
    // Three UTF-16 units but two characters: the accent is a combining mark of its own. Cutting by
    // units would give the bare letter for a count of 1 and lose its accent.
    const QString accented = QStringLiteral("е\u0301ж");  // a letter with its accent, then another
    EXPECT_EQ(firstCharacters(accented, 1), QStringLiteral("е\u0301"));
    EXPECT_EQ(firstCharacters(QStringLiteral("привет"), 600), QStringLiteral("привет"));
    EXPECT_EQ(firstCharacters(QStringLiteral("привет"), 3), QStringLiteral("при"));
    EXPECT_EQ(firstCharacters(QString(), 5), QString());
    // Both times take six columns with two decimals, which keeps the words of successive lines
    // aligned.
    EXPECT_EQ(wordLine({QStringLiteral("мир"), 0.5, 12.25}), "  0.50- 12.25 мир");
}

// ---- The modes on the recogniser over scripted engines ----

struct RecognitionModeRig {
    // The members are built in this order, and the services below take pointers to the context,
    // the preferences and the transcriber, so those must be declared before them.
    QObject context;
    test::Rig rig;
    CapturedOutput out;
    SelfTestServices services{
        .context = &context,
        .prefs = rig.prefs.get(),
        .transcriber = rig.transcriber.get(),
        .newTranscriber = [this](const QString& id) -> Transcriber& {
            // Notes the requested model before preparing it, so a test can see which id a mode
            // chose. The lambda holds `this`: a rig that was copied or moved would still point at
            // the old one.
            prepared << id;
            rig.transcriber->prepare(id);
            return *rig.transcriber;
        },
    };
    QStringList prepared;
    SelfTestStarters starters;

    // Registers the recognition modes and selects a model, but does not put it on disk. A test
    // that needs the model to load calls makePresent itself; one that leaves it out gets the
    // failure path.
    RecognitionModeRig() {
        addRecognitionChecks(starters);
        rig.prefs->set(QStringLiteral("model"), QStringLiteral("openai_whisper-base"));
    }
    // True means only that a starter took the mode and the output finished in time. Whether the
    // check itself passed is in out.status(), which the tests read separately.
    bool run(SelfTestMode mode, QStringList arguments) {
        return runMode(starters, services, out, mode, std::move(arguments));
    }
};

// Writes a mono level of 0.1 at 16 kHz: 16000 samples are one second, 100 are less than one 20 ms
// window, and 0 make a file without sound. The constant level makes the 95th percentile 0.1 too,
// so the gains can be worked out by hand.
QString shortWav(std::size_t samples) {
    const QString path = test::freshFolder(QStringLiteral("audio")) + QStringLiteral("/short.wav");
    test::writeFile(path, *WavFile::encode(std::vector<float>(samples, 0.1f), 16000, WavFile::Encoding::float32));
    return path;
}

TEST(RecognitionChecksModes, AFailedModelEndsEveryWhisperModeWithStatusOne) {
    for (const SelfTestMode mode :
         {SelfTestMode::whisperVariants, SelfTestMode::progress, SelfTestMode::subs, SelfTestMode::transcribe}) {
        // A new rig for each mode, so the output, the status and the preferences seen below belong
        // to one run.
        RecognitionModeRig m;
        // The model is not on disk and its download is refused at once.
        m.rig.prefs->set(QStringLiteral("modelHubURL"), QStringLiteral("http://127.0.0.1:9"));
        ASSERT_TRUE(m.run(mode, {flagOf(mode), shortWav(16000)})) << flagOf(mode).toStdString();
        EXPECT_EQ(m.out.status(), 1) << flagOf(mode).toStdString();
        // Exactly one line: no mode may print statistics, progress or a result once the model has
        // failed.
        ASSERT_EQ(m.out.lines().size(), 1) << m.out.text().toStdString();
        EXPECT_TRUE(m.out.lines()[0].startsWith("FAILED: ")) << m.out.text().toStdString();
        // "FAILED: " is eight characters long, so a longer line must carry some text after it.
        EXPECT_GT(m.out.lines()[0].size(), 8);  // with the model's message
    }
}

TEST(RecognitionChecksModes, VariantsOnAFileWithoutAWholeWindowStillRunFourRows) {
    // Fewer samples than one 20 ms window, an empty file, and no file at all (which says so
    // first, and the check has failed).
    for (const QString& file : {shortWav(100), shortWav(0), QStringLiteral("/nonexistent/missing.wav")}) {
        RecognitionModeRig m;
        m.rig.makePresent(QStringLiteral("openai_whisper-base"));
        // The engine answers the same whatever it is given, even no samples, so the rows below
        // depend only on the mode going through all four variants.
        m.rig.dictation->answer = [](std::span<const float>) { return test::resultOf({QStringLiteral("тишина")}); };
        ASSERT_TRUE(m.run(SelfTestMode::whisperVariants, {"--test-whisper-variants", file}));
        // A copy, because the missing file's error line is taken off below and the remaining five
        // lines are then compared in the same way for all three files.
        QStringList lines = m.out.lines();
        const bool missing = file.startsWith("/nonexistent");
        EXPECT_EQ(m.out.status(), missing ? 1 : 0);
        if (missing) {
            EXPECT_TRUE(lines.value(0).startsWith("ERROR: audio(\"")) << m.out.text().toStdString();
            lines.removeFirst();
        }
        EXPECT_EQ(lines, (QStringList{"dur=0s p20=- p50=- p95=- max=- hasSpeech=false", "boost+vad: тишина",
                                      "boost-novad: тишина", "strong-novad: тишина", "raw-novad: тишина"}))
            << file.toStdString();
    }
}

TEST(RecognitionChecksModes, VariantsGiveEachRowItsGainAndChunkingAndGoOnAfterAFailure) {
    RecognitionModeRig m;
    m.rig.makePresent(QStringLiteral("openai_whisper-base"));
    int runs = 0;
    m.rig.dictation->answer = [&runs](std::span<const float>) -> Outcome<std::vector<WhisperResult>> {
        // Only the second call fails. The rows run in order, so this is boost-novad, and the two
        // rows after it show that the mode goes on.
        if (++runs == 2) return std::unexpected(RecognitionError{RecognitionError::Kind::engine, "boom"});
        // Longer than the 300 characters a row prints, so the cut is visible.
        return test::resultOf({QString(400, QLatin1Char('a'))});
    };
    ASSERT_TRUE(m.run(SelfTestMode::whisperVariants, {"--test-whisper-variants", shortWav(16000)}));
    const QStringList lines = m.out.lines();
    ASSERT_EQ(lines.size(), 5) << m.out.text().toStdString();
    EXPECT_TRUE(lines[0].startsWith("dur=1s p20=0.") && lines[0].endsWith(" hasSpeech=false"))
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "boost+vad: " + QString(300, QLatin1Char('a')));  // the first 300 characters
    EXPECT_EQ(lines[2], "boost-novad: ERR");
    EXPECT_EQ(m.out.status(), 1);  // a row failed
    // The level 0.1 brought to 0.06, to 0.15 (clamped at 1), and left.
    const std::vector<float> firsts = m.rig.dictation->startedOrder();
    // Four starts, counting the failed one: each variant reached the engine once.
    ASSERT_EQ(firsts.size(), 4u);
    // The level is 0.1 throughout, so the gains are 0.06 / 0.1 = 0.6 and 0.15 / 0.1 = 1.5. The
    // last row has level 0 and passes the samples on unchanged.
    EXPECT_NEAR(firsts[0], 0.06f, 1e-4);
    EXPECT_NEAR(firsts[2], 0.15f, 1e-4);
    EXPECT_NEAR(firsts[3], 0.1f, 1e-4);
    const auto options = m.rig.dictation->seenOptions();
    // The first two rows differ in how the audio is split: by voice activity, then not at all.
    EXPECT_EQ(options[0].chunking, WhisperOptions::Chunking::voiceActivity);
    EXPECT_EQ(options[1].chunking, WhisperOptions::Chunking::none);
}

// A recognition that fails is the check's failure: its line says so and the status is 1.
TEST(RecognitionChecksModes, AFailedRecognitionEndsTheCheckWithStatusOne) {
    const auto fails = [](std::span<const float>) -> Outcome<std::vector<WhisperResult>> {
        return std::unexpected(RecognitionError{RecognitionError::Kind::engine, "boom"});
    };
    {
        RecognitionModeRig m;
        // The rig registers only the recognition modes. The quiet check comes from the audio
        // modes, and without a starter that takes it the run would return false.
        addAudioModes(m.starters);
        m.rig.makePresent(QStringLiteral("openai_whisper-base"));
        m.rig.dictation->answer = fails;
        ASSERT_TRUE(m.run(SelfTestMode::quiet, {"--test-quiet", shortWav(16000)}));
        const QStringList lines = m.out.lines();
        // One line comes before the two attempts. Both attempts are made, so a failure of the raw
        // samples does not keep the boosted ones from being tried.
        ASSERT_EQ(lines.size(), 3) << m.out.text().toStdString();
        EXPECT_EQ(lines[1], "RAW:     ERR");
        EXPECT_TRUE(lines[2].startsWith("BOOSTED x") && lines[2].endsWith(": ERR")) << lines[2].toStdString();
        EXPECT_EQ(m.out.status(), 1);
    }
    {
        RecognitionModeRig m;
        m.rig.makePresent(QStringLiteral("openai_whisper-base"));
        // The progress mode works on the file engine, so the failure is scripted there and not on
        // the dictation engine.
        m.rig.file->answer = fails;
        ASSERT_TRUE(m.run(SelfTestMode::progress, {"--test-progress", shortWav(16000)}));
        const QStringList lines = m.out.lines();
        ASSERT_GE(lines.size(), 2) << m.out.text().toStdString();
        // Counted from the end, because progress lines may come first and their number is not
        // fixed. The DONE line is printed even after an error, so a script has to go by the
        // status.
        EXPECT_EQ(lines[lines.size() - 2], "ERROR: engine(\"boom\")") << m.out.text().toStdString();
        EXPECT_TRUE(lines.last().startsWith("DONE ")) << m.out.text().toStdString();
        EXPECT_EQ(m.out.status(), 1);
    }
}

TEST(RecognitionChecksModes, TranscribeIgnoresAnOptionWithoutItsValue) {
    const QString file = shortWav(16000);
    {
        // "--model" last: the model of the preferences; "--prompt" is the value of nothing else.
        RecognitionModeRig m;
        m.rig.makePresent(QStringLiteral("openai_whisper-base"));
        m.rig.file->answer = [](std::span<const float>) { return test::resultOf({QStringLiteral("файл")}); };
        ASSERT_TRUE(m.run(SelfTestMode::transcribe, {"--test-transcribe", file, "--model"}));
        // Prepared once, with the id from the preferences: the dangling option neither replaces
        // the model nor adds a second one.
        EXPECT_EQ(m.prepared, QStringList{"openai_whisper-base"});
        EXPECT_EQ(m.out.lines().value(0), "TEXT: файл");
        EXPECT_TRUE(m.out.lines().value(1).startsWith("TIME: ")) << m.out.text().toStdString();
        EXPECT_EQ(m.out.status(), 0);
    }
    {
        // "--prompt" last: the file path, not the dictation path.
        RecognitionModeRig m;
        m.rig.makePresent(QStringLiteral("openai_whisper-base"));
        m.rig.file->answer = [](std::span<const float>) { return test::resultOf({QStringLiteral("файл")}); };
        ASSERT_TRUE(m.run(SelfTestMode::transcribe, {"--test-transcribe", file, "--prompt"}));
        EXPECT_EQ(m.out.lines().value(0), "TEXT: файл");
        // The dictation engine saw no call at all, which proves the path taken; the text alone
        // would show only which answer came back.
        EXPECT_TRUE(m.rig.dictation->seenOptions().empty());
    }
    {
        // With a prompt: the samples as a dictation with that hint.
        RecognitionModeRig m;
        m.rig.makePresent(QStringLiteral("openai_whisper-base"));
        m.rig.dictation->answer = [](std::span<const float>) { return test::resultOf({QStringLiteral("диктовка")}); };
        // One token for each UTF-16 unit, so "Voxtell" becomes seven tokens. Any tokens in the
        // options below therefore come from the prompt.
        m.rig.dictation->encoder = [](const QString& text) { return std::vector<int>(text.size(), 7); };
        ASSERT_TRUE(m.run(SelfTestMode::transcribe, {"--test-transcribe", file, "--prompt", "Voxtell"}));
        EXPECT_EQ(m.out.lines().value(0), "TEXT: диктовка");
        ASSERT_EQ(m.rig.dictation->seenOptions().size(), 1u);
        EXPECT_FALSE(m.rig.dictation->seenOptions()[0].promptTokens.empty());
    }
}

// A script can tell: the ERROR line ends the check with status 1.
TEST(RecognitionChecksModes, AFileThatDoesNotReadIsAnErrorLineWithStatusOne) {
    RecognitionModeRig m;
    // The model is present, so the failure can come only from reading the file. The line starts
    // with ERROR, where a model that does not load gives FAILED.
    m.rig.makePresent(QStringLiteral("openai_whisper-base"));
    const QString notMedia = test::freshFolder(QStringLiteral("text")) + QStringLiteral("/notes.wav");
    test::writeFile(notMedia, "just some text, no audio");
    ASSERT_TRUE(m.run(SelfTestMode::transcribe, {"--test-transcribe", notMedia, "--prompt", "x"}));
    EXPECT_EQ(m.out.status(), 1);
    ASSERT_EQ(m.out.lines().size(), 1) << m.out.text().toStdString();
    EXPECT_TRUE(m.out.lines()[0].startsWith("ERROR: audio(\"")) << m.out.text().toStdString();
}

}  // namespace
}  // namespace voxtell::selftest
