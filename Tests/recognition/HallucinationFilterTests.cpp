/*
 * Checks the sound gates and the text clean-up of HallucinationFilter on made-up input, with no
 * model involved. The sound tests build samples from square waves of known rms, so each expected
 * loudness, window count and gain follows from plain arithmetic, and many rows sit just on either
 * side of a limit. The text tests feed phrases to the cleaner directly, then whole results with
 * segments, where doubtful segments are dropped before the joined text is cleaned. The last test
 * also reads the diagnostics log from the data folder, so it removes the old log before the call
 * whose lines it looks for.
 */
#include "core/Storage.h"
#include "recognition/HallucinationFilter.h"
#include "recognition/SampleMath.h"
#include "support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace voxtell;
using HF = HallucinationFilter;

namespace {

// 20 ms at 16000 samples a second: 16000 × 0.02 = 320.
constexpr std::size_t kWindow = 320;

// Whole 20 ms windows, each a square wave at the given rms (so its rms is exact).
std::vector<float> windows(std::initializer_list<std::pair<int, float>> runs) {
    // Runs follow one another without a gap, so {{5, a}, {3, b}} gives 8 windows, 2560 samples.
    // Even indexes hold -rms and odd ones +rms; tests that read or replace samples[1] and
    // samples[3] rely on those being positive.
    std::vector<float> out;
    for (const auto& [count, rms] : runs)
        for (int w = 0; w < count; ++w)
            for (std::size_t i = 0; i < kWindow; ++i) out.push_back(i % 2 ? rms : -rms);
    return out;
}

TEST(SpeechGates, WindowRMSCountsWholeWindowsOnly) {
    // 1000 samples hold three windows of 320, and the 40 left over are not counted. The window
    // follows the rate: at 44100 it is 882 samples, so 2205 samples, two and a half windows, give
    // 2.
    EXPECT_EQ(HF::windowRMS(std::vector<float>(1000, 0.5f), 16000).size(), 3u);
    EXPECT_TRUE(HF::windowRMS(std::vector<float>(319, 0.5f), 16000).empty());
    EXPECT_EQ(HF::windowRMS(std::vector<float>(2205, 0.1f), 44100).size(), 2u);  // 882-sample windows
    const auto values = HF::windowRMS(windows({{1, 0.25f}, {1, 0.0f}}), 16000);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_FLOAT_EQ(values[0], 0.25f);
    EXPECT_FLOAT_EQ(values[1], 0.0f);
}

// The one window loop behind the gates, the chunker and the trimmer: a shorter last window
// counts only where the caller keeps it, and its rms is its own.
TEST(SpeechGates, WindowRMSKeepsOrDropsTheShortTail) {
    // Cut by three, these give {0.5, -0.5, 0.5}, {-0.5, 0.3, -0.3} and the lone {0.6}. The kept
    // tail must come out as 0.6: divided by the full window instead of its own length it would be
    // sqrt(0.36 / 3), about 0.35.
    const std::vector<float> samples = {0.5f, -0.5f, 0.5f, -0.5f, 0.3f, -0.3f, 0.6f};
    struct Row {
        const char* name;
        std::size_t window;
        ShortTail tail;
        std::vector<float> expected;
    };
    // The last two rows are the edges: a window longer than the input leaves nothing once the tail
    // is dropped, and a window of 0 must return an empty list instead of looping forever or
    // dividing by zero.
    const Row rows[] = {
        {"tail kept", 3, ShortTail::kept, {0.5f, std::sqrt((0.25f + 0.09f * 2) / 3), 0.6f}},
        {"tail dropped", 3, ShortTail::dropped, {0.5f, std::sqrt((0.25f + 0.09f * 2) / 3)}},
        {"no tail", 7, ShortTail::kept, {std::sqrt((0.25f * 4 + 0.09f * 2 + 0.36f) / 7)}},
        {"window longer than the samples", 8, ShortTail::dropped, {}},
        {"window of nothing", 0, ShortTail::kept, {}},
    };
    for (const Row& r : rows) {
        const auto values = windowRMS(samples, r.window, r.tail);
        ASSERT_EQ(values.size(), r.expected.size()) << r.name;
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_FLOAT_EQ(values[i], r.expected[i]) << r.name;
    }
    // The mean of no samples would be 0 / 0; the result must be 0, not NaN.
    EXPECT_EQ(rms({}), 0.0f);
}

TEST(SpeechGates, SpeechStatsCountsLoudWindowsAndPeak) {
    // The limit for a loud window lies between 0.0059 and 0.0061: the five quieter windows do not
    // count, so loud is 3 + 1 = 4.
    const auto stats = HF::speechStats(windows({{5, 0.0059f}, {3, 0.0061f}, {1, 0.3f}}), 16000);
    EXPECT_EQ(stats.loud, 4);
    EXPECT_FLOAT_EQ(stats.peak, 0.3f);
    // 100 samples do not fill a window. Although each is at full scale, the peak stays 0, because
    // it is the loudest window's rms and not the largest sample.
    const auto none = HF::speechStats(std::vector<float>(100, 1.0f), 16000);
    EXPECT_EQ(none.loud, 0);
    EXPECT_EQ(none.peak, 0.0f);
}

TEST(SpeechGates, HasSpeech) {
    struct Row {
        const char* name;
        std::vector<float> samples;
        bool expected;
    };
    // 3199 is one sample short of ten windows (10 × 320 = 3200), so this is refused for its length
    // although it is loud.
    std::vector<float> nineWindows(3199, 0.5f);
    // The rows come in pairs around each limit. Twelve loud windows pass and eleven do not. Over a
    // floor of 0.01 a window must reach 2.5 × 0.01 = 0.025, so 0.05 passes and 0.024 does not.
    // Steady noise is its own floor and never rises above it, however loud it is.
    const Row rows[] = {
        {"fewer than ten windows", nineWindows, false},
        {"digital silence", std::vector<float>(32000, 0.0f), false},
        {"steady noise at 0.05", windows({{100, 0.05f}}), false},
        {"twelve loud windows after silence", windows({{100, 0.0f}, {12, 0.01f}}), true},
        {"eleven loud windows after silence", windows({{100, 0.0f}, {11, 0.01f}}), false},
        {"loud windows just under the fixed minimum", windows({{100, 0.0f}, {20, 0.0011f}}), false},
        {"speech over a noise floor", windows({{80, 0.01f}, {30, 0.05f}}), true},
        {"louder but not 2.5 times the floor", windows({{80, 0.01f}, {30, 0.024f}}), false},
    };
    for (const Row& r : rows) EXPECT_EQ(HF::hasSpeech(r.samples), r.expected) << r.name;
}

TEST(SpeechGates, NormalizeQuiet) {
    struct Row {
        const char* name;
        float level;
        float gain;
    };
    // Level 0.01 is raised to 0.06. At 0.001 the same result would need a gain of 60, so the cap
    // of 30 holds and it reaches 0.03. Silence keeps gain 1, where a gain computed from its level
    // would divide by zero.
    const Row rows[] = {
        {"quiet speech", 0.01f, 6.0f},
        {"very quiet, gain capped", 0.001f, 30.0f},
        {"loud enough already", 0.03f, 1.0f},
        {"digital silence", 0.0f, 1.0f},
    };
    for (const Row& r : rows) {
        const auto input = windows({{100, r.level}});
        const auto out = HF::normalizeQuiet(input);
        EXPECT_NEAR(out.gain, r.gain, 1e-4) << r.name;
        ASSERT_EQ(out.samples.size(), input.size()) << r.name;
        // Index 1 is a positive sample, so clipping at the upper end is enough here; the negative
        // side is checked below.
        EXPECT_NEAR(out.samples[1], std::min(1.0f, input[1] * r.gain), 1e-5) << r.name;
    }

    // A peak of 0.2 amid quiet windows: multiplied by 6 and clipped.
    auto input = windows({{100, 0.01f}});
    // The two spikes touch one window of the hundred, so the gain must stay 6 as for the quiet
    // windows alone. 0.2 × 6 = 1.2 then passes full scale and is cut to 1, and the negative spike
    // to -1.
    input[1] = 0.2f;
    input[3] = -0.2f;
    const auto out = HF::normalizeQuiet(input);
    EXPECT_NEAR(out.gain, 6.0f, 1e-4);
    EXPECT_EQ(out.samples[1], 1.0f);
    EXPECT_EQ(out.samples[3], -1.0f);

    // The same level gets a gain of 30 above; one sample short of ten windows, it must come back
    // untouched with gain 1.
    const std::vector<float> short_(3199, 0.001f);
    const auto unchanged = HF::normalizeQuiet(short_);
    EXPECT_EQ(unchanged.gain, 1.0f);
    EXPECT_EQ(unchanged.samples, short_);
}

TEST(HallucinationText, Clean) {
    struct Row {
        QString input;
        QString expected;
    };
    // A known closing phrase is cut from the end, again and again until none is left, and the same
    // phrase at the start or in the middle stays. Notes in brackets go wherever they stand if
    // their word is known: (смех) goes, (пауза) stays. Text made up of phantoms or punctuation
    // alone becomes empty.
    const Row rows[] = {
        {"Привет. Продолжение следует...", "Привет."},
        {"Спасибо за внимание. Вот текст.", "Спасибо за внимание. Вот текст."},
        {"[музыка] Привет (смех)", "Привет"},
        {"(Music playing)", ""},
        {"♪♫♪", ""},
        {"(пауза)", "(пауза)"},
        {"Thank you. Thank you.", ""},
        {"...", ""},
        {"", ""},
        // Upper-case Cyrillic and German folding, the edge characters, several phantoms in a row.
        {"Итак, начнём. СПАСИБО ЗА ПРОСМОТР! «Подписывайтесь на канал»", "Итак, начнём."},
        {"Das war alles. Vielen Dank fürs Zuschauen!", "Das war alles."},
        {"Das war alles. VIELEN DANK FÜRS ZUSCHAUEN", "Das war alles."},
        {"Текст. Субтитры сделал DimaTorzok", "Текст."},
        {"Текст. Субтитры подготовлены сообществом Amara.org", "Текст."},
        {"Hola. Subtítulos realizados por la comunidad de Amara.org", "Hola."},
        {"終わり。ご視聴ありがとうございました", "終わり。"},
        // The same phrase inside the text stays; only the tail is dropped.
        {"Музыка звучит громко. Хорошо.", "Музыка звучит громко. Хорошо."},
        {"Did you see it?  It [inaudible]  works", "Did you see it? It works"},
        // A dot in the community's domain must be a dot.
        {"Text. Legendas pela comunidade Amaraxorg", "Text. Legendas pela comunidade Amaraxorg"},
    };
    for (const Row& r : rows) EXPECT_EQ(HF::clean(r.input), r.expected) << r.input.toStdString();
}

QByteArray readLog() { return test::readFile(Storage::dataFolder() + "/diagnostics.log"); }

TEST(HallucinationText, TextFromResultsKeepsSpeechSegments) {
    // The compression ratio is the same for all segments, so keeping or dropping here depends on
    // the other two numbers.
    auto seg = [](int id, const char* text, float noSpeech, float logprob) {
        return HF::Segment{.id = id,
                           .text = QString::fromUtf8(text),
                           .avgLogprob = logprob,
                           .noSpeechProb = noSpeech,
                           .compressionRatio = 1.2f};
    };
    // Every segment looks like non-speech: all are used.
    const std::vector<HF::Result> allDoubtful = {
        {"ignored", {seg(0, "Один.", 0.9f, -1.5f), seg(1, "Два.", 0.9f, -1.5f)}}};
    // Dropping every segment would lose the whole dictation, so all are kept. The text comes from
    // the segments: the result's own "ignored" must not appear.
    EXPECT_EQ(HF::text(allDoubtful), "Один. Два.");

    // The log is cleared so that the lines checked below come from the next call and not from the
    // one above.
    QFile::remove(Storage::dataFolder() + "/diagnostics.log");
    // A high no-speech value alone does not drop a segment: "Два." has 0.9 but a good logprob of
    // -0.5 and stays. 0.81 with -1.01 is already enough to drop. One good segment anywhere is
    // enough for the doubtful ones to go, also those in another result.
    const std::vector<HF::Result> oneGood = {
        {"", {seg(0, "Один.", 0.9f, -1.5f)}},
        {"", {seg(1, "Два.", 0.9f, -0.5f), seg(2, "Три. Спасибо за просмотр.", 0.81f, -1.01f)}}};
    EXPECT_EQ(HF::text(oneGood), "Два.");
    const QByteArray log = readLog();
    // The log gives lengths in characters, not bytes: "Один." counts 5, although it takes 9 bytes
    // in UTF-8.
    EXPECT_TRUE(log.contains("  seg noSpeech=0.90 logprob=-1.50 comp=1.20 DROP «<5 симв.>»")) << log.constData();
    EXPECT_TRUE(log.contains("  seg noSpeech=0.90 logprob=-0.50 comp=1.20 keep «<4 симв.>»")) << log.constData();
    EXPECT_TRUE(log.contains("  seg noSpeech=0.81 logprob=-1.01 comp=1.20 DROP")) << log.constData();
    EXPECT_TRUE(log.contains("  raw=«<4 симв.>» → clean=«<4 симв.>»")) << log.constData();
    // This would also pass on an empty log; the lines expected above show that the call did write
    // to it.
    EXPECT_FALSE(log.contains("Два")) << "user text must stay out of the log";

    // Without segments the results' texts are joined and cleaned.
    EXPECT_EQ(HF::text({{"Привет.", {}}, {"Продолжение следует.", {}}}), "Привет.");
    EXPECT_EQ(HF::text({}), "");
}

}  // namespace
