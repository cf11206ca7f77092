/*
 * Checks the plain values and pure rules around recognition: status and segment equality, error
 * texts, encoder window sizes, model file pins, hub addresses and the cutting of audio into
 * pieces. Most cases are tables of input and expected answer, run in a loop that prints the row
 * that failed. The file table test also depends on an environment variable and a file on disk, so
 * it sets both before each group of checks. The voice tests build synthetic audio from a string,
 * pass it to planVoiceChunks and compare spans in seconds or samples.
 */
#include "core/Localizer.h"
#include "core/ModelDownloader.h"
#include "core/Preferences.h"
#include "recognition/RecognitionTypes.h"
#include "recognition/VadChunker.h"
#include "recognition/WhisperModels.h"
#include "support/InterfaceLanguage.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxtell;

TEST(RecognitionTypes, ModelStatusComparesPayloads) {
    // Entries of the same kind differ only in payload, such as 0.5 against 0.6, so a comparison of
    // the kind alone would fail here.
    const ModelStatus all[] = {ModelStatus::downloading(0.5), ModelStatus::downloading(0.6), ModelStatus::failed("a"),
                               ModelStatus::failed("b"),      ModelStatus::notDownloaded(),  ModelStatus::loading(),
                               ModelStatus::ready()};
    // Each pair is compared in both orders and each entry with itself, which also catches an
    // equality that is not symmetric.
    for (size_t i = 0; i < std::size(all); ++i)
        for (size_t j = 0; j < std::size(all); ++j) EXPECT_EQ(all[i] == all[j], i == j) << i << " " << j;
    EXPECT_EQ(ModelStatus::downloading(0.5), ModelStatus::downloading(0.5));
    EXPECT_EQ(ModelStatus(), ModelStatus::notDownloaded());
}

TEST(RecognitionTypes, TimedValuesHashAndCompareByField) {
    const TimedSegment plain{1.0, 2.0, QStringLiteral("x"), {}};
    const TimedSegment withWord{1.0, 2.0, QStringLiteral("x"), {{QStringLiteral("x"), 1.0, 1.5}}};
    EXPECT_NE(plain, withWord);
    // The third entry repeats the first and must collapse into it, while the segment with a word
    // stays separate, hence two. This needs equal segments to hash equally.
    QSet<TimedSegment> set{plain, withWord, plain};
    EXPECT_EQ(set.size(), 2);
}

TEST(RecognitionTypes, NotReadyIsTranslated) {
    test::InterfaceLanguage language(QStringLiteral("en"));
    Preferences& prefs = language.prefs;
    EXPECT_EQ(RecognitionError::notReady().localizedDescription(), QStringLiteral("The model is not loaded yet"));
    // The language changes between the two calls, so a text kept from the first call would show up
    // as English here.
    prefs.set(QStringLiteral("uiLanguage"), QStringLiteral("ru"));
    EXPECT_EQ(RecognitionError::notReady().localizedDescription(), QStringLiteral("Модель ещё не загружена"));
    // Other errors show their own text as it is.
    EXPECT_EQ((RecognitionError{RecognitionError::Kind::engine, QStringLiteral("boom")}).localizedDescription(),
              QStringLiteral("boom"));
}

// A window's encoder positions (20 ms each) cover its audio and at least a second after it,
// in steps of 32; from about 28.5 s on, the full 30 s.
TEST(RecognitionTypes, EncoderContextCoversTheWindowAndASecond) {
    // One position is 320 samples at 16 kHz. For 80000 samples, adding a second gives 96000, or
    // 300 positions, rounded up to 320. For 456000 it is 1475, whose next step, 1504, exceeds the
    // 1500 positions of 30 s, so the answer is 0, meaning the full window.
    const struct {
        std::size_t samples;
        int positions;
    } cases[] = {
        {0, 64},        {1, 64},     {16000, 128}, {80000, 320}, {320000, 1056},
        {448000, 1472}, {456000, 0}, {480000, 0},  {960000, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(whisperEncoderContext(c.samples), c.positions) << c.samples;
    // 777 is no multiple of 320, so the sweep lands at changing offsets inside a position and
    // tests the rounding away from the neat values above.
    for (std::size_t samples = 0; samples < 480000; samples += 777) {
        const int positions = whisperEncoderContext(samples);
        if (positions == 0) {
            // Zero is allowed only close to the top, when the audio plus its second comes within
            // one step of the full window. A zero for a short window would pass unnoticed without
            // this.
            EXPECT_GT(samples + kSampleRate, std::size_t(kWhisperEncoderPositions - 32) * 320) << samples;
            continue;
        }
        EXPECT_GE(std::size_t(positions) * 320, samples + kSampleRate) << samples;
        // Together with the check before it, this asks for the smallest step that covers the
        // audio: one more step of 32 would already be too many.
        EXPECT_LT(std::size_t(positions) * 320, samples + kSampleRate + 32 * 320) << samples;
        EXPECT_EQ(positions % 32, 0) << samples;
    }
}

TEST(RecognitionTypes, CatalogIdsAllHaveModelFiles) {
    QStringList ids;
    for (const ModelOption& o : ModelOption::catalog()) ids << o.id;
    // The lists are compared in order, so moving an entry fails too; the first one must also be
    // the default model.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("openai_whisper-large-v3-v20240930_turbo"),
                                QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB"),
                                QStringLiteral("openai_whisper-small"), QStringLiteral("openai_whisper-base")}));
    EXPECT_EQ(ids.first(), WhisperModels::defaultModelID);
    // Every file a user can fetch is pinned by its digest.
    for (const QString& id : ids + QStringList{WhisperModels::accurateModelID}) {
        // The accurate model is appended to the ids so that its pin is checked whether or not the
        // catalog offers it.
        const auto file = WhisperModels::file(id);
        ASSERT_TRUE(file.has_value()) << id.toStdString();
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")).match(QString::fromLatin1(file->sha1)).hasMatch())
            << id.toStdString();
    }
    // An unknown id gives an empty result, not a guessed file name. The next test relies on this
    // id being absent from the pinned table.
    EXPECT_FALSE(WhisperModels::file(QStringLiteral("openai_whisper-tiny")).has_value());
}

// A fixture file table takes the pinned one's place only in a run that names a fixture folder,
// and only when every entry keeps a pin and a plain file name.
TEST(RecognitionTypes, AFixtureFileTableIsReadOnlyInAFixtureRun) {
    QTemporaryDir fixtures;
    const QString tablePath = fixtures.filePath(QStringLiteral("whisper-model-files.json"));
    // ASSERT inside a lambda leaves only the lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test. Truncating lets each call replace the previous table completely.
    const auto plant = [&](const QByteArray& json) {
        QFile table(tablePath);
        ASSERT_TRUE(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
        table.write(json);
    };
    // A well-formed pin of 40 lower-case hex digits that differs from the real one, so the digest
    // tells which table answered.
    const QByteArray local = "0123456789abcdef0123456789abcdef01234567";
    ASSERT_NO_FATAL_FAILURE(plant(R"({"openai_whisper-small":{"name":"ggml-small.bin","sha1":")" + local +
                                  R"("},"openai_whisper-tiny":{"name":"ggml-tiny.bin","sha1":")" + local + R"("}})"));
    const QByteArray pinned = WhisperModels::file(QStringLiteral("openai_whisper-small"))->sha1;
    // Asks for the table anew at each call, so a change of the variable or of the file is seen by
    // the next check.
    const auto small = [] { return WhisperModels::downloadTable()(QStringLiteral("openai_whisper-small")); };

    // The variable may be inherited from the environment. The planted table already exists at this
    // point, which shows that the file alone changes nothing.
    qunsetenv("VOXTELL_TEST_FIXTURES");
    ASSERT_TRUE(small());
    EXPECT_EQ(small()->sha1, pinned) << "a normal start keeps the pinned digests";
    EXPECT_FALSE(WhisperModels::downloadTable()(QStringLiteral("openai_whisper-tiny")));

    qputenv("VOXTELL_TEST_FIXTURES", fixtures.path().toUtf8());
    ASSERT_TRUE(small());
    EXPECT_EQ(small()->sha1, local);
    EXPECT_EQ(small()->name, QStringLiteral("ggml-small.bin"));
    EXPECT_EQ(WhisperModels::downloadTable()(QStringLiteral("openai_whisper-tiny"))->name,
              QStringLiteral("ggml-tiny.bin"));
    // This id is in the pinned table but not in the planted one, so an answer here would mean that
    // the two were merged.
    EXPECT_FALSE(WhisperModels::downloadTable()(QStringLiteral("openai_whisper-base"))) << "the table replaces, whole";

    // A table that breaks a rule is not used at all.
    const struct {
        const char* json;
        const char* why;
    } broken[] = {
        {"not json", "not JSON"},
        {R"({"openai_whisper-small":{"name":"ggml-small.bin"}})", "no pin"},
        {R"({"openai_whisper-small":{"name":"ggml-small.bin","sha1":"0123456789ABCDEF0123456789ABCDEF01234567"}})",
         "upper-case pin"},
        {R"({"openai_whisper-small":{"name":"ggml-small.bin","sha1":"0123"}})", "short pin"},
        {R"({"openai_whisper-small":{"name":"../ggml-small.bin","sha1":"0123456789abcdef0123456789abcdef01234567"}})",
         "a path for a name"},
        {R"({"openai_whisper-small":{"name":".ggml-small.bin","sha1":"0123456789abcdef0123456789abcdef01234567"}})",
         "a hidden name"},
        {R"({"../small":{"name":"ggml-small.bin","sha1":"0123456789abcdef0123456789abcdef01234567"}})",
         "an id that is no folder name"},
    };
    // The variable stays set, so each refusal comes from the table's content. The fallback is the
    // pinned entry, not an empty answer, and the model can still be downloaded.
    for (const auto& c : broken) {
        ASSERT_NO_FATAL_FAILURE(plant(c.json));
        ASSERT_TRUE(small()) << c.why;
        EXPECT_EQ(small()->sha1, pinned) << c.why;
    }
    // The environment belongs to the whole process; tests that run later must not find the fixture
    // folder.
    qunsetenv("VOXTELL_TEST_FIXTURES");
}

TEST(RecognitionTypes, HubAddressesAndModelFolders) {
    struct Row {
        const char* url;
        bool accepted;
    };
    // Plain http is accepted only for this machine, by name or by IPv4 or IPv6 loopback address;
    // other hosts need https. Being local does not help another scheme such as ftp.
    const Row rows[] = {
        {"https://huggingface.co", true}, {"https://mirror.example/hub/", true},
        {"http://127.0.0.1:8080", true},  {"http://localhost:9", true},
        {"http://[::1]:9", true},         {"http://example.com", false},
        {"ftp://127.0.0.1", false},       {"not a url", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(WhisperModels::isAcceptableHubURL(QUrl(QString::fromLatin1(r.url))), r.accepted) << r.url;
    // The mirror's own path is kept, and its trailing slash must not lead to a double one.
    EXPECT_EQ(repositoryFileURL(QUrl(QStringLiteral("https://mirror.example/hub/")), WhisperModels::repository,
                                QStringLiteral("ggml-base.bin"))
                  .toString(),
              QStringLiteral("https://mirror.example/hub/ggerganov/whisper.cpp/resolve/main/ggml-base.bin"));
    // A repository comes from the preferences: it names one owner and one repository.
    for (const char* good : {"ggerganov/whisper.cpp", "a-b/c_d.e"})
        EXPECT_TRUE(isValidRepository(QString::fromLatin1(good))) << good;
    // Dot segments, extra slashes, queries, fragments and percent escapes could make the name
    // point at another place once it is put into a URL.
    for (const char* bad : {"", "a", "a/b/c", "../b", "a/..", "a/.b", "a//b", "a/b?x=1", "a/b#c", "a/b c", "a/%2e%2e"})
        EXPECT_FALSE(isValidRepository(QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(WhisperModels::folder(QStringLiteral("/d/Models"), QStringLiteral("openai_whisper-base")),
              QStringLiteral("/d/Models/models/ggerganov/whisper.cpp/openai_whisper-base"));
    // An id that is not a plain folder name gives an empty path, so callers must check for that
    // before they join or create anything.
    for (const char* bad : {"", "..", "a/b", "../x", "a\\b", ".hidden"})
        EXPECT_TRUE(WhisperModels::folder(QStringLiteral("/d/Models"), QString::fromLatin1(bad)).isEmpty()) << bad;
}

namespace {

// Windows of 0.1 s: sound where the pattern has '#', silence where it has '.'.
std::vector<float> pattern(const std::string& windows, float level = 0.3f) {
    std::vector<float> s;
    // 1600 samples are 0.1 s at 16 kHz, so "###" becomes 4800 samples at the given level.
    for (char c : windows) s.insert(s.end(), 1600, c == '#' ? level : 0.0f);
    return s;
}

std::vector<std::pair<double, double>> seconds(const std::vector<SampleRange>& ranges) {
    std::vector<std::pair<double, double>> out;
    // The tests compare these doubles exactly. That works because the edges are whole samples:
    // 12800 / 16000.0 rounds to the same double as the literal 0.8.
    for (const auto& r : ranges) out.emplace_back(r.begin / 16000.0, r.end / 16000.0);
    return out;
}

}  // namespace

TEST(VoiceChunks, PausesSplitAndSilenceIsSkipped) {
    PlainSpeechGate gate;
    using Spans = std::vector<std::pair<double, double>>;
    // Silence only: nothing to recognise.
    EXPECT_TRUE(planVoiceChunks(pattern(std::string(50, '.')), gate).empty());
    // A short pause is bridged; sound is padded by 0.2 s.
    EXPECT_EQ(seconds(planVoiceChunks(pattern("..........###...###.........."), gate)), (Spans{{0.8, 2.1}}));
    // Two stretches 30 s apart become two pieces; the silence between them is skipped.
    const std::string two = std::string(10, '#') + std::string(300, '.') + std::string(10, '#');
    // Padding stops at the ends of the recording: the first second grows only to 1.2, and the
    // last, from 31.0, starts at 30.8 and ends at 32.0.
    EXPECT_EQ(seconds(planVoiceChunks(pattern(two), gate)), (Spans{{0.0, 1.2}, {30.8, 32.0}}));
    // A quiet recording (about -50 dBFS) is judged against its own level, not taken for silence.
    EXPECT_EQ(seconds(planVoiceChunks(pattern(two, 0.003f), gate)), (Spans{{0.0, 1.2}, {30.8, 32.0}}));
    // Low hiss under speech is still a pause.
    std::vector<float> hiss = pattern(two);
    // At 0.002 the hiss is close to the 0.003 that counted as sound above, but the speech here is
    // 150 times louder. The alternating sign keeps the mean at zero.
    for (size_t i = 0; i < hiss.size(); ++i)
        if (hiss[i] == 0.0f) hiss[i] = (i % 2 ? 0.002f : -0.002f);
    EXPECT_EQ(seconds(planVoiceChunks(hiss, gate)), (Spans{{0.0, 1.2}, {30.8, 32.0}}));
}

TEST(VoiceChunks, LongSoundIsCutAtItsQuietestPointWithinThirtySeconds) {
    PlainSpeechGate gate;
    std::vector<float> s = pattern(std::string(700, '#'));  // 70 s without a pause
    // A softer (still audible) tenth of a second at 25.0 s.
    std::fill(s.begin() + 250 * 1600, s.begin() + 251 * 1600, 0.05f);
    const auto chunks = planVoiceChunks(s, gate);
    ASSERT_EQ(chunks.size(), 3u);
    // The cut falls where the dip begins, at 25.0 s, although the piece could have run on to 30 s.
    EXPECT_EQ(chunks[0], (SampleRange{0, 250 * 1600}));
    // No dip after it: cut at the limit, not at an arbitrary point of the steady sound.
    EXPECT_EQ(chunks[1], (SampleRange{250 * 1600, 550 * 1600}));
    size_t covered = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_LE(chunks[i].end - chunks[i].begin, size_t(30 * 16000));
        if (i > 0) {
            // Unlike pieces separated by silence, these must touch: a gap would lose sound and an
            // overlap would recognise it twice.
            EXPECT_EQ(chunks[i].begin, chunks[i - 1].end);
        }
        covered += chunks[i].end - chunks[i].begin;
    }
    // With touching pieces that start at 0, the sum 25 + 30 + 15 = 70 s proves that the last one
    // reaches the end.
    EXPECT_EQ(covered, s.size());
}
