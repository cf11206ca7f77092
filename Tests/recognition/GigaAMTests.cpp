// The Russian recogniser's own arithmetic: chunking, greedy decoding, clean-up, segments, the
// tables, and a whole transcription over a scripted model.
#include "recognition/GigaAMRecognizer.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cmath>
#include <limits>
#include <thread>

using namespace voxtell;

namespace {

using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;

// Steady noise-like signal, loud everywhere unless a window is planted.
std::vector<float> loud(std::size_t n) {
    std::vector<float> s(n);
    // A fixed sine rather than random numbers, so each run sees the same samples and the cuts stay
    // reproducible.
    for (std::size_t i = 0; i < n; ++i) s[i] = 0.3f * float(std::sin(double(i) * 0.7));
    return s;
}

// Overwrites 3200 samples, 0.2 s at 16 kHz, with `value`. There is no bounds check, so `from +
// 3200` must not exceed the length of `s`.
void plantQuiet(std::vector<float>& s, std::size_t from, float value = 0.0f) {
    for (std::size_t i = from; i < from + 3200; ++i) s[i] = value;
}

TEST(GigaAMChunks, ShortAndExactLengths) {
    // A piece must be longer than 1600 samples (0.1 s): 1600 gives no piece at all, 1601 gives
    // one. At the other end 384000 samples (24 s) still fit in one piece without a cut.
    EXPECT_EQ(GigaAMRecognizer::chunks(std::vector<float>(0)), Pieces{});
    EXPECT_EQ(GigaAMRecognizer::chunks(std::vector<float>(1600)), Pieces{});
    EXPECT_EQ(GigaAMRecognizer::chunks(std::vector<float>(1601)), (Pieces{{0, 1601}}));
    EXPECT_EQ(GigaAMRecognizer::chunks(loud(384000)), (Pieces{{0, 384000}}));
}

TEST(GigaAMChunks, CutsAtTheQuietestWindowBetween15And24Seconds) {
    struct Case {
        const char* name;
        std::vector<std::size_t> quiet;  // planted silent windows
        // The cut falls in the middle of the chosen window, 1600 samples after its start: 320000
        // gives 321600. The search starts at 240000 (15 s), hence 241600 when nothing quieter is
        // found. The last window starts at 380800 and ends at 384000.
        std::size_t cut;
    } cases[] = {
        {"one quiet window at 20 s", {320000}, 321600},
        {"a tie: the first of two equal windows", {288000, 336000}, 289600},
        {"nothing planted: the first window of equals", {}, 241600},
        {"the last position, ending at 24 s", {380800}, 382400},
        {"before 15 s does not count", {200000}, 241600},
    };
    for (const Case& c : cases) {
        // A constant signal gives equal energies in every window, so only the planted ones differ.
        std::vector<float> s(384001, 0.25f);
        // The signal is one sample over the 24 s limit, so exactly one cut is needed. With the
        // latest cut, 382400, the rest is 1601 samples, just long enough to be kept as a piece.
        for (std::size_t at : c.quiet) plantQuiet(s, at, 0.0f);
        EXPECT_EQ(GigaAMRecognizer::chunks(s), (Pieces{{0, c.cut}, {c.cut, 384001}})) << c.name;
    }
}

TEST(GigaAMChunks, LongAudioIsCoveredWithoutGaps) {
    std::vector<float> s = loud(900000);
    // The first cut is 300800 + 1600 = 302400. The second search is relative to that cut, so it
    // lands between 544000 and 684800. Either way at most 356000 samples remain, which need no
    // further cut, so there are three pieces wherever the second cut falls.
    plantQuiet(s, 300800);
    const Pieces pieces = GigaAMRecognizer::chunks(s);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], (std::pair<std::size_t, std::size_t>{0, 302400}));
    // Pieces are half-open ranges, so each one must begin at the very index where the previous one
    // ended; otherwise samples would be lost or decoded twice.
    for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_EQ(pieces[i].first, pieces[i - 1].second);
    EXPECT_EQ(pieces.back().second, 900000u);
    for (const auto& [a, b] : pieces) EXPECT_LE(b - a, 384000u);
}

TEST(GigaAMChunks, SamplesThatAreNotNumbersCountAsSilence) {
    std::vector<float> s(384001, 0.25f);
    // A NaN energy compares false with every number, so this window could not win as the quietest
    // unless its samples were counted as zero first. The single infinity further on must not
    // disturb the choice either.
    plantQuiet(s, 320000, std::numeric_limits<float>::quiet_NaN());
    s[350000] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(GigaAMRecognizer::chunks(s), (Pieces{{0, 321600}, {321600, 384001}}));
}

TEST(GigaAMFeatureLengths, ValidFramesOfAPiece) {
    // The count is (samples - 320) / 160 + 1 in whole numbers: 479 gives 159 / 160 + 1 = 1, and
    // 480 gives 2. Below 320 the result must be set to 0 separately, because -1 / 160 truncates to
    // 0 and the formula would give 1. Long input is capped at 2499; 500000 samples would otherwise
    // give 3124.
    EXPECT_EQ(GigaAMRecognizer::validFeatureFrames(384000), 2399);
    EXPECT_EQ(GigaAMRecognizer::validFeatureFrames(320), 1);
    EXPECT_EQ(GigaAMRecognizer::validFeatureFrames(479), 1);
    EXPECT_EQ(GigaAMRecognizer::validFeatureFrames(480), 2);
    EXPECT_EQ(GigaAMRecognizer::validFeatureFrames(319), 0);
    EXPECT_EQ(GigaAMRecognizer::validFeatureFrames(500000), 2499);
}

// A vocabulary of 257 pieces: "▁w<i>" for odd ids, "p<i>" for even ones.
QStringList vocabulary(int size = 257) {
    QStringList v;
    for (int i = 0; i < size; ++i) v.append(i % 2 ? QStringLiteral("\u2581w%1").arg(i) : QStringLiteral("p%1").arg(i));
    return v;
}

// Scores whose best class per frame is `best`.
std::vector<float> scoresFor(const std::vector<int>& best, int classes = 257) {
    std::vector<float> s(best.size() * std::size_t(classes), 0.0f);
    // Scores are laid out frame by frame, `classes` values per frame, so class c of frame t sits
    // at t * classes + c. Each id in `best` must be below `classes`, or the write lands in another
    // frame or past the end.
    for (std::size_t t = 0; t < best.size(); ++t) s[t * std::size_t(classes) + std::size_t(best[t])] = 1.0f;
    return s;
}

TEST(GigaAMDecode, GreedyCtcRules) {
    struct Case {
        const char* name;
        std::vector<int> best;
        QString text;
    } cases[] = {
        {"repeats collapse", {3, 3, 3, 256, 256}, QStringLiteral("w3")},
        {"a blank between repeats gives two pieces", {3, 256, 3}, QStringLiteral("w3 w3")},
        {"any other token between repeats too", {3, 4, 3}, QStringLiteral("w3p4 w3")},
        {"ids 0 and 256 never emit", {0, 256, 0, 256}, QString()},
        {"a piece without the word mark joins the word", {5, 6, 256, 8}, QStringLiteral("w5p6p8")},
        {"a first piece without the mark starts a word", {6, 5}, QStringLiteral("p6 w5")},
        {"token 0 separates repeats as the blank does", {3, 0, 3}, QStringLiteral("w3 w3")},
    };
    const QStringList vocab = vocabulary();
    for (const Case& c : cases) {
        const auto scores = scoresFor(c.best);
        // The frame count equals the rows in `scores`, so nothing is cut off here. A mark turns
        // into a blank and the leading blank is dropped from the text: ids 3, 4, 3 give "w3p4 w3".
        const auto r = GigaAMRecognizer::decode(scores, 257, std::int64_t(c.best.size()), 0.0, vocab);
        EXPECT_EQ(r.text, c.text) << c.name;
    }
}

TEST(GigaAMDecode, WordTimesTextsAndOffset) {
    // One frame lasts 0.04 s. The first word starts at frame 1 (0.04) and its last piece, id 4,
    // begins at frame 3, so it ends at 4 * 0.04 = 0.16. The repeated 3 at frame 2 adds no piece.
    // The second word is frame 6 alone: 0.24 to 0.28. The offset of 24 s is added to all of these.
    const auto scores = scoresFor({256, 3, 3, 4, 256, 256, 7, 256});
    const auto r = GigaAMRecognizer::decode(scores, 257, 8, 24.0, vocabulary());
    ASSERT_EQ(r.words.size(), 2u);
    // Word texts keep the blank that came from the mark, while the joined text below has none at
    // its start.
    EXPECT_EQ(r.words[0].text, QStringLiteral(" w3p4"));
    EXPECT_NEAR(r.words[0].start, 24.04, 1e-9);
    EXPECT_NEAR(r.words[0].end, 24.16, 1e-9);
    EXPECT_EQ(r.words[1].text, QStringLiteral(" w7"));
    EXPECT_NEAR(r.words[1].start, 24.24, 1e-9);
    EXPECT_NEAR(r.words[1].end, 24.28, 1e-9);
    EXPECT_EQ(r.text, QStringLiteral("w3p4 w7"));
}

TEST(GigaAMDecode, OutOfVocabularyTiesBlankWordsAndFrameLimits) {
    // Classes beyond the vocabulary are skipped but still separate repeats.
    const auto wide = scoresFor({3, 280, 3, 299}, 300);
    // Ids 280 and 299 have no entry in the 257-piece vocabulary, so looking them up would read
    // past its end. Id 280 still replaces the remembered previous token, which is why the second 3
    // is emitted again.
    EXPECT_EQ(GigaAMRecognizer::decode(wide, 300, 4, 0, vocabulary()).text, QStringLiteral("w3 w3"));

    // On equal scores the lowest index wins.
    std::vector<float> tie(257, 0.0f);
    tie[9] = tie[7] = 2.0f;
    EXPECT_EQ(GigaAMRecognizer::decode(tie, 257, 1, 0, vocabulary()).text, QStringLiteral("w7"));

    // A word that is only the mark (or blanks) is removed.
    QStringList vocab = vocabulary();
    vocab[3] = QStringLiteral("\u2581");
    vocab[5] = QStringLiteral("\u2581\t");
    // Ids 3 and 5 each open a word of their own that holds nothing but blanks. Both must disappear
    // from `words` as well as from the text, leaving only id 7.
    const auto r = GigaAMRecognizer::decode(scoresFor({3, 256, 5, 7}), 257, 4, 0, vocab);
    ASSERT_EQ(r.words.size(), 1u);
    EXPECT_EQ(r.text, QStringLiteral("w7"));

    // Frames beyond the scores are never read; a count of zero or less decodes nothing.
    const auto two = scoresFor({3, 5});
    // The frame count passed in is only an upper limit. The scores hold 514 / 257 = 2 frames, so
    // 100 is reduced to 2, while the count of 1 further down wins because it is smaller.
    EXPECT_EQ(GigaAMRecognizer::decode(two, 257, 100, 0, vocabulary()).text, QStringLiteral("w3 w5"));
    EXPECT_TRUE(GigaAMRecognizer::decode(two, 257, -4, 0, vocabulary()).words.empty());
    EXPECT_EQ(GigaAMRecognizer::decode(two, 257, 1, 0, vocabulary()).text, QStringLiteral("w3"));
}

TEST(GigaAMTidy, Rows) {
    // Repeated equal marks shrink to one, but different marks in a row stay ("…;:"). A dash after
    // a blank gets a blank behind it only when a letter follows, so "—5" is left alone. Ё has a
    // row of its own because it lies outside the contiguous А–я range in Unicode. A dash standing
    // directly before a comma or full stop is dropped, unless it is attached to the word before
    // it.
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("привет ,, мир"), QStringLiteral("привет, мир")},
        {QStringLiteral("ура !!"), QStringLiteral("ура!")},
        {QStringLiteral("он сказал « да »"), QStringLiteral("он сказал «да»")},
        {QStringLiteral("так...."), QStringLiteral("так.")},
        {QStringLiteral("ну … ; :"), QStringLiteral("ну…;:")},
        {QStringLiteral("вот —это"), QStringLiteral("вот — это")},
        {QStringLiteral("вот —Ёж"), QStringLiteral("вот — Ёж")},
        {QStringLiteral("вот —5"), QStringLiteral("вот —5")},
        {QStringLiteral("— , дальше"), QStringLiteral(", дальше")},
        {QStringLiteral("слово —. конец"), QStringLiteral("слово . конец")},  // the blank before the dash stays
        {QStringLiteral("слово—, нет"), QStringLiteral("слово—, нет")},
        {QStringLiteral("  много \t\u00a0 пробелов  "), QStringLiteral("много пробелов")},
        {QString(), QString()},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(GigaAMText::tidy(in), out) << in.toStdString();
}

// Callers start the text with a blank, the form in which decode() delivers a word.
TimedWord word(const char* text, double start, double end) { return {QString::fromUtf8(text), start, end}; }

TEST(GigaAMSegments, GapsSpansAndSentenceEnds) {
    // A gap of exactly 1.0 s stays; 1.01 s starts a new segment.
    auto s = GigaAMText::segments({word(" раз", 0, 0.5), word(" два", 1.5, 2.0), word(" три", 3.01, 3.5)});
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].text, QStringLiteral("раз два"));
    EXPECT_EQ(s[0].start, 0);
    EXPECT_EQ(s[0].end, 2.0);
    EXPECT_EQ(s[0].words.size(), 2u);
    EXPECT_EQ(s[1].text, QStringLiteral("три"));

    // A word ending more than 12 s after the segment's start begins the next one.
    std::vector<TimedWord> long_;
    // The pauses are 0.45 s and no word carries a sentence mark, so the length limit is the only
    // rule that can split this list.
    for (int i = 0; i < 14; ++i) long_.push_back(word(" а", i * 0.95, i * 0.95 + 0.5));
    s = GigaAMText::segments(long_);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_LE(s[0].end - s[0].start, 12.0);
    EXPECT_EQ(s[0].words.size() + s[1].words.size(), 14u);
    EXPECT_EQ(s[0].words.size(), 13u);  // the 13th ends at 11.9 s, the 14th at 12.85 s

    // Sentence marks close a segment; a group that tidies to nothing gives none.
    s = GigaAMText::segments(
        {word(" да.", 0, 0.3), word(" нет?", 0.4, 0.6), word(" ", 0.7, 0.8), word(" ну…", 5, 5.2)});
    // The lone blank follows a closed sentence and is 4.2 s away from the next word, so it forms a
    // group of its own. That group has no text left after tidying and is dropped, giving three
    // segments instead of four.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].text, QStringLiteral("да."));
    EXPECT_EQ(s[1].text, QStringLiteral("нет?"));
    EXPECT_EQ(s[2].text, QStringLiteral("ну…"));
    EXPECT_TRUE(GigaAMText::segments({}).empty());
}

void writeFloats(const QString& path, std::size_t count, std::size_t extraBytes = 0) {
    // Four bytes per float, plus `extraBytes` to leave an incomplete value at the end. The
    // contents can be zero because the tests using these files depend on their sizes, not their
    // values.
    QByteArray bytes(qsizetype(count * 4 + extraBytes), '\0');
    test::writeFile(path, bytes);
}

QString tableFolder(std::size_t window, std::size_t mel, int vocabLines, std::size_t extraBytes = 0) {
    const QString dir = test::freshFolder(QStringLiteral("tables"));
    writeFloats(dir + QStringLiteral("/gigaam-window.f32"), window, extraBytes);
    writeFloats(dir + QStringLiteral("/gigaam-melfb.f32"), mel);
    QStringList lines;
    // One line fewer than asked for is written, since the final line feed makes the reader count
    // an empty last entry: 256 means 255 pieces and one empty string. The blank in front and the
    // carriage return are there to be trimmed.
    for (int i = 0; i < vocabLines - 1; ++i) lines.append(QStringLiteral(" \u2581слово%1\r").arg(i));
    test::writeFile(dir + QStringLiteral("/gigaam-vocab.txt"), (lines.join('\n') + '\n').toUtf8());
    return dir;
}

TEST(GigaAMTables, SizesAreCheckedAndReadFailuresNamed) {
    const QString damaged = QStringLiteral("Файлы модели повреждены — удалите её и скачайте заново");
    // A remainder of fewer than four bytes is ignored; a trailing line feed adds a line.
    const auto ok = GigaAMRecognizer::readTables(tableFolder(320, 10304, 256, 3));
    ASSERT_TRUE(ok.has_value()) << ok.error().toStdString();
    // 256 entries are accepted although the decoding tests use 257; the last row of the loop below
    // shows that 255 are refused.
    EXPECT_EQ(ok->vocab.size(), 256);
    EXPECT_EQ(ok->vocab[0], QStringLiteral("\u2581слово0"));  // blanks and the carriage return trimmed
    EXPECT_EQ(ok->vocab.back(), QString());

    // Each row is off by one in a single table while the other two are acceptable, so every size
    // check is exercised by itself, in both directions for the two float tables.
    for (const auto& [window, mel, lines] :
         {std::tuple{319, 10304, 256}, {321, 10304, 256}, {320, 10303, 256}, {320, 10305, 256}, {320, 10304, 255}}) {
        const auto r = GigaAMRecognizer::readTables(tableFolder(window, mel, lines));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), damaged);
    }
    const QString dir = tableFolder(320, 10304, 256);
    // An absent file is reported with its name in front, unlike a file of the wrong size, which
    // gives the general damaged-files text.
    QFile::remove(dir + QStringLiteral("/gigaam-melfb.f32"));
    const auto missing = GigaAMRecognizer::readTables(dir);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().startsWith(QStringLiteral("gigaam-melfb.f32: "))) << missing.error().toStdString();
}

// ONNX Runtime is loaded with the first model, from the onnx module; without the module the
// model cannot load, and the text says why, in the interface language.
TEST(GigaAMTables, WithoutTheModuleTheModelDoesNotLoad) {
    // A named object, so that it lives through the load() call below; a temporary would be
    // destroyed at the end of this statement.
    const test::InterfaceLanguage german(QStringLiteral("de"));
    const QString dir = tableFolder(320, 10304, 257);
    // The tables are in order and a model file exists, so load() gets past them to the engine.
    // These bytes are not a model, yet the engine message is expected and not the damaged-files
    // text.
    test::writeFile(dir + QStringLiteral("/gigaam.onnx"), "model bytes");
    const auto r = GigaAMRecognizer::load(dir, {.moduleFolders = {test::freshFolder(QStringLiteral("no-modules"))}});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().startsWith(QStringLiteral("Die Engine des russischen Modells konnte nicht geladen werden: ")))
        << r.error().toStdString();
}

// Features that are all zero; the scripted model below decides the scores.
class ZeroFeatures : public GigaAMFeatures {
public:
    void compute(std::span<const float>, std::span<float> out) const override {
        std::fill(out.begin(), out.end(), 0.0f);
    }
};

// Each call returns `best` per frame (and `count`), and records the lengths it was given.
class ScriptedSession : public GigaAMSession {
public:
    // Its length is also the number of frames returned, however long the audio piece was.
    std::vector<int> best;
    std::optional<std::int64_t> count;
    std::optional<GigaAMSessionError> error;
    // Not synchronised: appending here relies on the recogniser making one call at a time.
    std::vector<std::int64_t> lengths;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    std::expected<GigaAMScores, GigaAMSessionError> run(std::span<const float> features, std::int64_t valid) override {
        // fetch_add returns the value before the increment, so anything but 0 means another call
        // is still in progress. The flag is never cleared, so a single overlap is remembered until
        // the test reads it.
        if (inside.fetch_add(1) != 0) overlapped = true;
        EXPECT_EQ(features.size(), std::size_t(gigaam::kFeatureCount));
        // Keeps each call open long enough for a second thread to run into it if calls were not
        // serialised.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        lengths.push_back(valid);
        inside.fetch_sub(1);
        // Checked after the length is recorded and `inside` is lowered, so a scripted failure
        // still counts as a call and leaves the counter balanced.
        if (error) return std::unexpected(*error);
        return GigaAMScores{scoresFor(best), std::int64_t(best.size()), 257, count};
    }
};

struct Scripted {
    // The recogniser takes ownership through the unique_ptr below, and this raw pointer only lets
    // a test script the session. It must be declared before `recognizer`, whose initialiser reads
    // it, and must not be deleted here.
    ScriptedSession* session = new ScriptedSession;
    GigaAMRecognizer recognizer{GigaAMRecognizer::Tables{{}, {}, vocabulary()}, std::make_unique<ZeroFeatures>(),
                                std::unique_ptr<GigaAMSession>(session)};
};

TEST(GigaAMTranscribe, PiecesOffsetsLengthsAndTheModelsCount) {
    Scripted s;
    s.session->best = {256, 3, 256, 256, 5, 256};
    // 30 s, quiet at 20 s: two pieces, the second 20.1 s in.
    std::vector<float> audio(480000, 0.25f);
    // The cut is at 321600 samples, so the session is told 2009 valid frames for the first piece
    // and 989 for the second.
    plantQuiet(audio, 320000);
    auto r = s.recognizer.transcribe(audio);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(s.session->lengths,
              (std::vector<std::int64_t>{(321600 - 320) / 160 + 1, (480000 - 321600 - 320) / 160 + 1}));
    // The session replays the same script for each piece, so both words appear twice. `count` is
    // still unset here, and all six frames are decoded.
    EXPECT_EQ(r->text, QStringLiteral("w3 w5 w3 w5"));
    ASSERT_EQ(r->words.size(), 4u);
    EXPECT_NEAR(r->words[2].start, 321600 / 16000.0 + 0.04, 1e-9);

    // The model's own count limits the frames, clamped to what it returned.
    for (const auto& [count, text] : std::initializer_list<std::pair<std::int64_t, const char*>>{
             {2, "w3"}, {0, ""}, {-7, ""}, {1000000, "w3 w5"}, {std::numeric_limits<std::int64_t>::min(), ""}}) {
        // A count of 2 leaves frames 0 and 1, a blank and id 3, hence "w3". Zero and negative
        // counts decode nothing without being an error, and 1000000 is reduced to the six frames
        // returned.
        s.session->count = count;
        r = s.recognizer.transcribe(std::vector<float>(16000, 0.1f));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->text, QString::fromUtf8(text)) << count;
    }

    // Nothing of 0.1 s or less reaches the model.
    s.session->lengths.clear();
    r = s.recognizer.transcribe(std::vector<float>(1600, 0.1f));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->text.isEmpty());
    // `count` still holds the last row's value, which gives an empty text by itself. The empty
    // list is therefore what shows that run() was not called.
    EXPECT_TRUE(s.session->lengths.empty());
}

TEST(GigaAMTranscribe, FailuresAndOneModelCallAtATime) {
    Scripted s;
    s.session->best = {3};
    // The session's own detail, "no 3-D", does not reach the user: bad output is reported as
    // damaged files. A runtime error, tried next, passes its message through unchanged.
    s.session->error = GigaAMSessionError{GigaAMSessionError::Kind::badOutput, QStringLiteral("no 3-D")};
    auto r = s.recognizer.transcribe(std::vector<float>(16000, 0.1f));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, RecognitionError::Kind::russian);
    EXPECT_EQ(r.error().message, QStringLiteral("Файлы модели повреждены — удалите её и скачайте заново"));

    s.session->error = GigaAMSessionError{GigaAMSessionError::Kind::runtime, QStringLiteral("out of memory")};
    r = s.recognizer.transcribe(std::vector<float>(16000, 0.1f));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, QStringLiteral("out of memory"));

    // Must come before the threads start: they read the result through -> without checking it, so
    // each call has to succeed.
    s.session->error.reset();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 3; ++j) EXPECT_EQ(s.recognizer.transcribe(std::vector<float>(8000, 0.1f))->text, "w3");
        });
    // The threads hold `s` by reference, so all of them must finish before the flag is read and
    // before `s` goes out of scope.
    for (auto& t : threads) t.join();
    EXPECT_FALSE(s.session->overlapped.load());
}

}  // namespace
