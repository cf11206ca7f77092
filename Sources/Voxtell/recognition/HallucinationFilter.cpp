/*
 * Judges whether a recording holds speech, amplifies quiet ones and strips invented phrases from
 * recogniser output. The sample side rests on the loudness of 20 ms windows, sorted so that
 * percentiles can be read by index. The text side gathers segments, leaves out probable
 * non-speech, then removes tags and drops stock phrases sentence by sentence from the end. The
 * compiled patterns are the only state kept between calls; they are built on first use.
 */
#include "recognition/HallucinationFilter.h"

#include "core/DiagnosticsLog.h"
#include "recognition/SampleMath.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace voxtell {
namespace {

constexpr float kLoudWindow = 0.006f;
constexpr std::size_t kFewestWindows = 10;
// 12 windows of 20 ms are 0.24 s, so a shorter recording cannot pass as speech.
constexpr int kFewestSpeechWindows = 12;
constexpr float kQuietLimit = 0.03f;
constexpr float kTargetLevel = 0.06f;
constexpr float kLargestGain = 30.0f;

std::vector<float> sortedWindows(std::span<const float> samples) {
    auto windows = HallucinationFilter::windowRMS(samples, HallucinationFilter::kSampleRate);
    std::sort(windows.begin(), windows.end());
    return windows;
}

// The stock phrases recognisers produce for silence, each matched against a whole sentence.
// The subtitling community and the subtitle author below are the ones whose credits such
// models learnt from subtitled videos.
const QStringList& phantomPatterns() {
    // Written in lower case and without outer punctuation, the form comparable produces. Since a
    // whole sentence must match, "you" alone is caught while "see you tomorrow" is not.
    static const QStringList patterns = {
        QStringLiteral("продолжение следует"),
        QStringLiteral("спасибо за просмотр"),
        QStringLiteral("спасибо за внимание"),
        QStringLiteral("благодарю за внимание"),
        QStringLiteral("подписывайтесь на (наш )?канал"),
        QStringLiteral("ставьте лайки?( и подписывайтесь( на канал)?)?"),
        QStringLiteral("до (новых )?встреч(и)?( в следующем (видео|выпуске))?"),
        QStringLiteral("всем пока"),
        QStringLiteral("редактор субтитров[^.!?]*"),
        QStringLiteral("корректор[^.!?]*"),
        QStringLiteral("субтитры (сделал|создавал|подготовил|делал)[^.!?]*"),
        QStringLiteral("субтитры[^.!?]*(dimatorzok|amara(\\.org)?)[^.!?]*"),
        QStringLiteral("dimatorzok"),
        QStringLiteral("музыка"),
        QStringLiteral("аплодисменты"),
        QStringLiteral("смех"),
        QStringLiteral("thank you( for watching)?"),
        QStringLiteral("thanks for watching"),
        QStringLiteral("please subscribe[^.!?]*"),
        QStringLiteral("subtitles by[^.!?]*"),
        QStringLiteral("you"),
        QStringLiteral("gracias por ver( el v[ií]deo)?"),
        QStringLiteral("subt[ií]tulos (realizados )?por la comunidad de amara\\.org"),
        QStringLiteral("suscr[ií]bete[^.!?]*"),
        QStringLiteral("vielen dank f[üu]rs zuschauen"),
        QStringLiteral("untertitel(ung)? (im auftrag )?des zdf[^.!?]*"),
        QStringLiteral("untertitel von[^.!?]*"),
        QStringLiteral("merci d'avoir regard[ée]"),
        QStringLiteral("sous-titres r[ée]alis[ée]s par la communaut[ée] d'amara\\.org"),
        QStringLiteral("sous-titrage[^.!?]*"),
        QStringLiteral("obrigad[oa] por assistir"),
        QStringLiteral("legendas pela comunidade amara\\.org"),
        QStringLiteral("inscreva-se[^.!?]*"),
        QStringLiteral("ご視聴ありがとうございました"),
        QStringLiteral("チャンネル登録[^。]*"),
        QStringLiteral("字幕由amara\\.org社区提供"),
        QStringLiteral("请不吝点赞[^。]*"),
        QStringLiteral("谢谢观看"),
        QStringLiteral("感谢观看"),
    };
    return patterns;
}

constexpr auto kRegexOptions =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

// Compiled once (static initialisation is thread-safe) and only read afterwards.
const std::vector<QRegularExpression>& phantomRegexes() {
    static const std::vector<QRegularExpression> regexes = [] {
        std::vector<QRegularExpression> list;
        for (const QString& pattern : phantomPatterns()) {
            // The group keeps both anchors around the whole pattern, even if one is added with a
            // bare alternation at its top level.
            QRegularExpression re(QStringLiteral("^(?:") + pattern + QStringLiteral(")$"), kRegexOptions);
            // A pattern that does not compile is skipped without a message, so a mistyped addition
            // simply has no effect.
            if (!re.isValid()) continue;
            re.optimize();
            list.push_back(std::move(re));
        }
        return list;
    }();
    return regexes;
}

const QRegularExpression& tagRegex() {
    static const QRegularExpression re = [] {
        // Square brackets go whatever they hold, but round ones only with one of the listed stems
        // inside: "(тихая музыка)" is removed and "(см. ниже)" stays.
        QRegularExpression r(
            QStringLiteral("\\[[^\\]]*\\]|\\([^)]*(музык|смех|аплодисмент|music|laugh|applause)[^)]*\\)|[♪♫]+"),
            kRegexOptions);
        r.optimize();
        return r;
    }();
    return re;
}

const QRegularExpression& spaceRunRegex() {
    static const QRegularExpression re = [] {
        QRegularExpression r(QStringLiteral("\\s{2,}"), QRegularExpression::UseUnicodePropertiesOption);
        r.optimize();
        return r;
    }();
    return re;
}

bool isSentenceEdge(QChar c) {
    switch (c.unicode()) {
    case u'.':
    case u'!':
    case u'?':
    case u'\u2026':
    case u',':
    case u';':
    case u':':
    case u'-':
    case u'\u2013':
    case u'\u2014':
    case u'\u00AB':
    case u'\u00BB':
    case u'"':
    case u'\'':
    case u'(':
    case u')':
    case u'[':
    case u']':
    case u' ': return true;
    default: return false;
    }
}

// Brings a sentence to the form the phrase patterns expect: "«Thank you!»" becomes "thank you".
// Marks inside stay, and a sentence of nothing but edge characters becomes empty, which clean
// treats as droppable.
QString comparable(QStringView sentence) {
    QStringView s = sentence.trimmed();
    qsizetype begin = 0, end = s.size();
    while (begin < end && isSentenceEdge(s[begin])) ++begin;
    while (end > begin && isSentenceEdge(s[end - 1])) --end;
    return s.sliced(begin, end - begin).toString().toLower();
}

// Expects the output of comparable; with its full stop left on, "спасибо за просмотр." would not
// match.
bool isPhantom(const QString& sentence) {
    for (const QRegularExpression& re : phantomRegexes())
        if (re.matchView(sentence).hasMatch()) return true;
    return false;
}

QStringList sentences(const QString& text) {
    QStringList list;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        // Each sentence keeps the white space that follows it, which is why clean merges spaces
        // after joining.
        if (end > start) list.append(text.mid(start, end - start));
        start = end;
    }
    if (list.isEmpty()) list.append(text);
    return list;
}

bool hasContent(QStringView text) {
    // Read as whole code points, so a character stored as a surrogate pair is judged once and by
    // its real category.
    for (const char32_t c : text.toUcs4()) {
        if (!QChar::isPunct(c) && !QChar::isSpace(c)) return true;
    }
    return false;
}

// The first n characters, never splitting a surrogate pair.
QString prefix(const QString& text, qsizetype n) {
    if (text.size() <= n) return text;
    // Counts UTF-16 units: if the 60th is the first half of a pair, the result has 59.
    if (n > 0 && text[n - 1].isHighSurrogate()) --n;
    return text.left(n);
}

bool isProbableNonSpeech(const HallucinationFilter::Segment& s) {
    // Both figures must agree: a segment with 0.9 and -0.4 stays, because the engine was fairly
    // sure of its words.
    return s.noSpeechProb > 0.8f && s.avgLogprob < -1.0f;
}

}  // namespace

std::vector<float> HallucinationFilter::windowRMS(std::span<const float> samples, int sampleRate) {
    // At 16,000 Hz a window is 320 samples. A rate below 50, zero and negative ones included,
    // gives a window of 0.
    const std::size_t window = sampleRate > 0 ? std::size_t(sampleRate / 50) : 0;
    return voxtell::windowRMS(samples, window, ShortTail::dropped);
}

HallucinationFilter::SpeechStats HallucinationFilter::speechStats(std::span<const float> samples, int sampleRate) {
    SpeechStats stats;
    for (const float rms : windowRMS(samples, sampleRate)) {
        // A fixed threshold, unlike the relative one in hasSpeech, so the two can disagree about
        // the same recording.
        if (rms > kLoudWindow) ++stats.loud;
        stats.peak = std::max(stats.peak, rms);
    }
    return stats;
}

bool HallucinationFilter::hasSpeech(std::span<const float> samples) {
    const auto windows = sortedWindows(samples);
    if (windows.size() < kFewestWindows) return false;
    // With 100 windows this is the one at index 20. The size check above also keeps the index
    // valid for empty input.
    const float floor = windows[windows.size() / 5];
    // The level follows the background, so a steady hum does not count as speech: with a floor of
    // 0.05 a window must exceed 0.125. The lower bound of 0.0012 takes over in near silence, where
    // 2.5 times the floor would be almost nothing.
    const float speechLevel = std::max(2.5f * floor, 0.0012f);
    const auto firstLoud = std::upper_bound(windows.begin(), windows.end(), speechLevel);
    const auto loud = std::distance(firstLoud, windows.end());
    const float peak = windows.back();
    // With a floor of 0.001, at least 12 windows must be above 0.0025 and the loudest above 0.004.
    return loud >= kFewestSpeechWindows && peak > std::max(4.0f * floor, 0.002f);
}

HallucinationFilter::Normalized HallucinationFilter::normalizeQuiet(std::span<const float> samples) {
    Normalized out;
    const auto windows = sortedWindows(samples);
    const std::size_t n = windows.size();
    // A high percentile rather than the peak, so that a single click does not decide the gain.
    // Fewer than 10 windows give 0, which leaves the samples unchanged.
    const float level = n >= kFewestWindows ? windows[std::min(n * 95 / 100, n - 1)] : 0.0f;
    if (level > 0 && level < kQuietLimit) {
        // A level of 0.01 gives a gain of 6; 0.001 would need 60 and is held at 30, reaching only
        // 0.03. The condition above rules out division by zero.
        out.gain = std::min(kTargetLevel / level, kLargestGain);
        out.samples.resize(samples.size());
        std::transform(samples.begin(), samples.end(), out.samples.begin(),
                       [g = out.gain](float s) { return std::clamp(s * g, -1.0f, 1.0f); });
    } else {
        out.samples.assign(samples.begin(), samples.end());
    }
    return out;
}

QString HallucinationFilter::clean(const QString& text) {
    QString untagged = text;
    // A space takes the tag's place so that the words on either side do not run together.
    untagged.replace(tagRegex(), QStringLiteral(" "));

    QStringList parts = sentences(untagged);
    // Works backwards and stops at the first real sentence, so a stock phrase in the middle of the
    // text survives. "Привет. Спасибо за просмотр!" loses its second sentence and keeps "Привет."
    while (!parts.isEmpty()) {
        const QString last = comparable(parts.last());
        if (last.isEmpty() || isPhantom(last)) {
            parts.removeLast();
            continue;
        }
        break;
    }

    QString joined = parts.join(QLatin1Char(' '));
    joined.replace(spaceRunRegex(), QStringLiteral(" "));
    joined = joined.trimmed();
    return hasContent(joined) ? joined : QString();
}

QString HallucinationFilter::text(const std::vector<Result>& results) {
    std::vector<const Segment*> all;
    for (const Result& r : results)
        for (const Segment& s : r.segments) all.push_back(&s);

    QString joined;
    // The results' own texts are used only when none of them has segments.
    if (all.empty()) {
        QStringList texts;
        for (const Result& r : results) texts.append(r.text);
        joined = texts.join(QLatin1Char(' '));
    } else {
        std::vector<const Segment*> kept;
        std::copy_if(all.begin(), all.end(), std::back_inserter(kept),
                     [](const Segment* s) { return !isProbableNonSpeech(*s); });
        for (const Segment* s : all) {
            // Serves the log line only; the text itself is built from the kept list.
            const bool isKept = std::any_of(kept.begin(), kept.end(),
                                            [s](const Segment* k) { return k->id == s->id && k->seek == s->seek; });
            Paster::log(QStringLiteral("  seg noSpeech=%1 logprob=%2 comp=%3 %4 «%5»")
                            .arg(QString::number(s->noSpeechProb, 'f', 2), QString::number(s->avgLogprob, 'f', 2),
                                 QString::number(s->compressionRatio, 'f', 2),
                                 isKept ? QStringLiteral("keep") : QStringLiteral("DROP"),
                                 Paster::redact(prefix(s->text, 60))));
        }
        // Comes after the logging, so when every segment was marked the log says DROP for each
        // although all of them are used. The phrase filter in clean still applies to them.
        if (kept.empty()) kept = all;
        QStringList texts;
        for (const Segment* s : kept) texts.append(s->text);
        joined = texts.join(QLatin1Char(' '));
    }

    const QString cleaned = clean(joined);
    Paster::log(QStringLiteral("  raw=«") + Paster::redact(prefix(joined, 80)) + QStringLiteral("» → clean=«") +
                Paster::redact(prefix(cleaned, 80)) + QStringLiteral("»"));
    return cleaned;
}

}  // namespace voxtell
