/*
 * Turns Russian speech into text and timed words with a local model. Loading reads and checks the
 * tables, makes sure the model file opens, resolves two entry points of the onnx module and builds
 * the recogniser from the session and feature computer they return. Transcription cuts the samples
 * into pieces and takes each through features, model scores and greedy decoding, adding the
 * piece's start so that word times refer to the whole recording. Concurrent calls share the
 * vocabulary, features and session, and a mutex covers the model call. Separate helpers tidy
 * decoded text and group timed words into segments.
 */
#include "recognition/GigaAMRecognizer.h"

#include "core/DiagnosticsLog.h"
#include "core/Localizer.h"
#include "core/PluginModule.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace voxtell {

namespace {

// Stays below the 400,000 samples of the fixed input, because the features ignore whatever lies
// beyond them.
constexpr std::size_t kPieceLimit = 384000;   // 24 s
constexpr std::size_t kSearchFrom = 240000;   // 15 s
constexpr std::size_t kQuietWindow = 3200;    // 0.2 s
constexpr std::size_t kQuietStep = 1600;      // 0.1 s
constexpr std::size_t kShortestPiece = 1600;  // a rest of 0.1 s or less is dropped
// Stands in when the model returns no frame count: 625 frames of 0.04 s make 25 s, the length of
// the fixed input.
constexpr std::int64_t kDefaultOutputFrames = 625;
constexpr double kOutputFrameSeconds = 0.04;
const QString kWordStart = QStringLiteral("\u2581");

RecognitionError russianError(QString message) { return {RecognitionError::Kind::russian, std::move(message)}; }

// Spaces and tabs (and the other horizontal blanks), not line breaks.
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString trimmedBlanks(const QString& text) {
    qsizetype from = 0, to = text.size();
    while (from < to && isBlank(text[from])) ++from;
    while (to > from && isBlank(text[to - 1])) --to;
    return text.mid(from, to - from);
}

std::expected<QByteArray, QString> readFile(const QString& folder, const char* name) {
    QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(QString::fromLatin1(name) + QStringLiteral(": ") + file.errorString());
    QByteArray bytes = file.readAll();
    // readAll has no way to report a failure, so a read that broke off shows only in the file's
    // error state.
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(QString::fromLatin1(name) + QStringLiteral(": ") + file.errorString());
    return bytes;
}

// Raw little-endian floats; a remainder of fewer than four bytes is ignored.
std::vector<float> floatsOf(const QByteArray& bytes) {
    std::vector<float> values(std::size_t(bytes.size()) / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + 4 * i;
        // Put together byte by byte, so neither the host's byte order nor alignment matters: 00 00
        // 80 3F gives the bits 3F800000, which is 1.0.
        const std::uint32_t bits =
            std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        std::memcpy(&values[i], &bits, 4);
    }
    return values;
}

// A NaN let through would make its block's energy NaN, and since comparisons with NaN are false,
// chunks could not choose a window that contains it.
float squared(float sample) { return std::isfinite(sample) ? sample * sample : 0.0f; }

}  // namespace

QString gigaamErrorText(GigaAMError error) {
    switch (error) {
    case GigaAMError::download: return L(QStringLiteral("Не удалось скачать модель"));
    case GigaAMError::badTables:
    case GigaAMError::badOutput: return L(QStringLiteral("Файлы модели повреждены — удалите её и скачайте заново"));
    }
    return {};
}

std::expected<GigaAMRecognizer::Tables, QString> GigaAMRecognizer::readTables(const QString& folder) {
    const auto window = readFile(folder, windowFile);
    if (!window) return std::unexpected(window.error());
    const auto mel = readFile(folder, melFile);
    if (!mel) return std::unexpected(mel.error());
    const auto vocab = readFile(folder, vocabFile);
    if (!vocab) return std::unexpected(vocab.error());
    Tables tables{floatsOf(*window), floatsOf(*mel), {}};
    // The line number is the token index decode looks up, so empty lines must stay in the list.
    // Trimming removes a carriage return but not the word marker, which is not white space.
    for (const QString& line : QString::fromUtf8(*vocab).split(QLatin1Char('\n'))) tables.vocab.append(line.trimmed());
    // In bytes the two tables are 1,280 and 41,216 long. A vocabulary of exactly 256 entries is
    // enough although blankId is 256, because decode never looks the blank up.
    if (tables.window.size() != std::size_t(gigaam::kFrameLength) ||
        tables.melFB.size() != std::size_t(gigaam::kBins * gigaam::kBands) || tables.vocab.size() < 256)
        return std::unexpected(gigaamErrorText(GigaAMError::badTables));
    return tables;
}

std::expected<std::shared_ptr<GigaAMRecognizer>, QString> GigaAMRecognizer::load(const QString& folder,
                                                                                 const Config& config) {
    auto tables = readTables(folder);
    if (!tables) {
        Paster::log(QStringLiteral("gigaam: tables: ") + tables.error());
        return std::unexpected(tables.error());
    }
    const QString model = QDir(folder).filePath(QString::fromLatin1(modelFile));
    {
        // Opened only so that an unreadable file is reported by name; otherwise it would surface
        // below as the damaged-files text. The handle closes with this block, before the session
        // opens the same path.
        QFile file(model);
        if (!file.open(QIODevice::ReadOnly))
            return std::unexpected(QString::fromLatin1(modelFile) + QStringLiteral(": ") + file.errorString());
    }
    const QString module = QStringLiteral("voxtell_onnx");
    const auto makeFeatures = PluginModules::resolve(module, "voxtell_gigaam_features", config.moduleFolders);
    const auto openSession = PluginModules::resolve(module, "voxtell_gigaam_session_open", config.moduleFolders);
    if (!makeFeatures || !openSession) {
        // If makeFeatures holds a value, openSession is the one that failed, so error() is read
        // from a result that has one.
        const QString why = makeFeatures ? openSession.error() : makeFeatures.error();
        Paster::log(QStringLiteral("gigaam: no engine: ") + why);
        return std::unexpected(L(QStringLiteral("Не удалось загрузить движок русской модели: %@"), LafterColon(why)));
    }
    // The cast hides a mismatch from the compiler: the signatures in GigaAMEngine.h and the
    // module's entries have to change together.
    auto session = reinterpret_cast<GigaAMSessionOpen>(*openSession)(model, config.threads);
    if (!session) {
        Paster::log(QStringLiteral("gigaam: model does not load: ") + session.error().detail);
        return std::unexpected(gigaamErrorText(GigaAMError::badTables));
    }
    // Has to come before the next line, which moves away the tables these spans point into.
    auto features = reinterpret_cast<GigaAMFeaturesMake>(*makeFeatures)(tables->window, tables->melFB);
    return std::make_shared<GigaAMRecognizer>(std::move(*tables), std::move(features), std::move(*session));
}

// Of the tables only the vocabulary is kept; the window and filter bank are released with the
// argument.
GigaAMRecognizer::GigaAMRecognizer(Tables tables, std::unique_ptr<GigaAMFeatures> features,
                                   std::unique_ptr<GigaAMSession> session)
    : vocab_(std::move(tables.vocab)), features_(std::move(features)), session_(std::move(session)) {}

std::vector<std::pair<std::size_t, std::size_t>> GigaAMRecognizer::chunks(std::span<const float> samples) {
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    const std::size_t n = samples.size();
    std::size_t a = 0;
    while (n - a > kPieceLimit) {
        const std::size_t end = a + kPieceLimit;
        // Energies of the 0.1 s blocks between 15 and 24 s; a window is two neighbouring blocks.
        std::vector<double> blocks;
        // With a = 0 this gives 90 blocks between samples 240,000 and 384,000, and pairing
        // neighbours gives 89 overlapping windows without summing a sample twice.
        for (std::size_t b = a + kSearchFrom; b + kQuietStep <= end; b += kQuietStep) {
            double e = 0;
            for (std::size_t i = b; i < b + kQuietStep; ++i) e += double(squared(samples[i]));
            blocks.push_back(e);
        }
        // The fallback, used when no window's energy is below the starting limit. Either way the
        // cut lies beyond a, so the outer loop ends.
        std::size_t cut = end;
        double lowest = double(FLT_MAX);
        for (std::size_t w = 0; w + 1 < blocks.size(); ++w) {
            const double energy = blocks[w] + blocks[w + 1];
            if (energy < lowest) {
                lowest = energy;
                // Cuts in the middle of the window, so each side keeps 0.1 s of quiet. The
                // earliest of equal windows wins: in pure silence w is 0 and the cut falls at
                // 240,000 + 1,600 = 241,600, or 15.1 s.
                cut = a + kSearchFrom + w * kQuietStep + kQuietWindow / 2;
            }
        }
        pieces.emplace_back(a, cut);
        a = cut;
    }
    if (n - a > kShortestPiece) pieces.emplace_back(a, n);
    return pieces;
}

std::int64_t GigaAMRecognizer::validFeatureFrames(std::size_t samples) {
    // The subtraction below is unsigned and would wrap for a shorter piece. One second, 16,000
    // samples, gives 15,680 / 160 + 1 = 99 frames.
    if (samples < std::size_t(gigaam::kFrameLength)) return 0;
    const std::int64_t frames = std::int64_t((samples - gigaam::kFrameLength) / gigaam::kHop) + 1;
    return std::min<std::int64_t>(frames, gigaam::kFrames);
}

RussianModel::Result GigaAMRecognizer::decode(std::span<const float> scores, std::int64_t classes, std::int64_t frames,
                                              double offset, const QStringList& vocab) {
    RussianModel::Result result;
    if (classes <= 0) return result;
    // Never more rows than the scores really hold, and a negative count becomes none.
    frames = std::clamp<std::int64_t>(frames, 0, std::int64_t(scores.size()) / classes);
    std::int64_t prev = -1;
    for (std::int64_t t = 0; t < frames; ++t) {
        const float* row = scores.data() + t * classes;
        const std::int64_t best = std::max_element(row, row + classes) - row;  // the first of equals
        // A token counts only where a run of it begins, and prev also takes in blanks: winners 5,
        // 5, 256, 5 emit token 5 at frames 0 and 3. Class 0 is not emitted either, but separates
        // repeats just as the blank does.
        const bool emit = best != prev && best != 0 && best != blankId;
        prev = best;
        if (!emit || best >= vocab.size()) continue;
        const QString& piece = vocab[qsizetype(best)];
        // With an offset of 15.1 s, the token of frame 10 runs from 15.50 to 15.54 s.
        const double time = offset + double(t) * kOutputFrameSeconds;
        // The first token opens a word even without the marker, as there is no word yet to extend.
        if (piece.startsWith(kWordStart) || result.words.empty()) {
            QString text = piece;
            text.remove(kWordStart);
            result.words.push_back({QLatin1Char(' ') + text, time, time + kOutputFrameSeconds});
        } else {
            result.words.back().text += piece;
            result.words.back().end = time + kOutputFrameSeconds;
        }
    }
    // A marker that no text followed leaves a word of one space. Such words go before the text is
    // joined, or they would double its spaces.
    std::erase_if(result.words, [](const TimedWord& w) { return trimmedBlanks(w.text).isEmpty(); });
    for (const TimedWord& w : result.words) result.text += w.text;
    result.text = trimmedBlanks(result.text);
    return result;
}

Outcome<RussianModel::Result> GigaAMRecognizer::transcribe(std::span<const float> samples) const {
    RussianModel::Result whole;
    QStringList texts;
    for (const auto& [start, end] : chunks(samples)) {
        auto piece = run(samples.subspan(start, end - start), double(start) / double(kSampleRate));
        // One failed piece fails the whole call, and the results of earlier pieces are discarded.
        if (!piece) return std::unexpected(piece.error());
        if (!piece->text.isEmpty()) texts.append(piece->text);
        whole.words.insert(whole.words.end(), piece->words.begin(), piece->words.end());
    }
    whole.text = texts.join(QLatin1Char(' '));
    return whole;
}

Outcome<RussianModel::Result> GigaAMRecognizer::run(std::span<const float> piece, double offset) const {
    if (piece.size() < std::size_t(gigaam::kFrameLength)) return RussianModel::Result{};
    std::vector<float> features(gigaam::kFeatureCount);
    features_->compute(piece, features);
    // Taken only after the features are computed, so that callers can do that part in parallel; it
    // is held until the function returns.
    std::lock_guard hold(lock_);
    auto scores = session_->run(features, validFeatureFrames(piece.size()));
    if (!scores) {
        // Only a runtime failure passes its own words to the caller. The other kinds are logged
        // and reported as damaged files.
        if (scores.error().kind == GigaAMSessionError::Kind::runtime)
            return std::unexpected(russianError(scores.error().detail));
        Paster::log(QStringLiteral("gigaam: bad output: ") + scores.error().detail);
        return std::unexpected(russianError(gigaamErrorText(GigaAMError::badOutput)));
    }
    // The model's own count is trusted only within the frames it returned.
    const std::int64_t frames =
        std::clamp<std::int64_t>(scores->validFrames.value_or(kDefaultOutputFrames), 0, scores->frames);
    return decode(scores->values, scores->classes, frames, offset, vocab_);
}

QString GigaAMText::tidy(const QString& text) {
    using RE = QRegularExpression;
    static const RE::PatternOptions unicode = RE::UseUnicodePropertiesOption;
    // The rules run in this order, each on the result of the one before: repeated marks shrink to
    // one, spaces before marks go, dashes are spaced or dropped, and runs of white space are
    // merged last. "Да !!" becomes "Да !" and then "Да!".
    static const std::pair<RE, QString> rules[] = {
        {RE(QStringLiteral("([,.!?…])\\1+"), unicode), QStringLiteral("\\1")},
        {RE(QStringLiteral("\\s+([,.!?…:;»])"), unicode), QStringLiteral("\\1")},
        {RE(QStringLiteral("«\\s+"), unicode), QStringLiteral("«")},
        {RE(QStringLiteral("—(?=\\p{L})"), unicode), QStringLiteral("— ")},
        {RE(QStringLiteral("(^|\\s)—\\s*([,.])"), unicode), QStringLiteral("\\1\\2")},
        {RE(QStringLiteral("\\s{2,}"), unicode), QStringLiteral(" ")},
    };
    QString result = text;
    for (const auto& [pattern, replacement] : rules) result.replace(pattern, replacement);
    return trimmedBlanks(result);
}

std::vector<TimedSegment> GigaAMText::segments(const std::vector<TimedWord>& words) {
    std::vector<TimedSegment> result;
    std::vector<TimedWord> group;
    const auto close = [&] {
        if (group.empty()) return;
        QString joined;
        for (const TimedWord& w : group) joined += w.text;
        const QString text = tidy(joined);
        // The segment's text is tidied, but its words keep their decoded text. A group whose text
        // comes out empty gives no segment.
        if (!text.isEmpty()) result.push_back({group.front().start, group.back().end, text, group});
        group.clear();
    };
    for (const TimedWord& word : words) {
        // Checked before the word is added, so the word that would break the limit starts the next
        // group: with a group starting at 0 s, a word ending at 12.3 s opens a new one. A single
        // longer word still gets its own segment.
        if (!group.empty() && (word.start - group.back().end > 1.0 || word.end - group.front().start > 12.0)) close();
        group.push_back(word);
        if (!word.text.isEmpty() && QStringLiteral(".!?…").contains(word.text.back())) close();
    }
    close();
    return result;
}

}  // namespace voxtell
