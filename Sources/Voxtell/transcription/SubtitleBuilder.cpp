#include "SubtitleBuilder.h"

#include "core/Localizer.h"
#include "core/Text.h"

#include <QHashFunctions>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace voxtell {

size_t qHash(const SubtitleCue& cue, size_t seed) { return qHashMulti(seed, cue.start, cue.end, cue.text); }

namespace SubtitleStyles {

std::span<const SubtitleStyle> allCases() {
    static constexpr std::array cases{SubtitleStyle::standard, SubtitleStyle::shortCues};
    return cases;
}

QString rawValue(SubtitleStyle style) {
    return style == SubtitleStyle::standard ? QStringLiteral("standard") : QStringLiteral("short");
}

std::optional<SubtitleStyle> fromRaw(QStringView raw) {
    for (SubtitleStyle style : allCases())
        if (rawValue(style) == raw) return style;
    return std::nullopt;
}

QString title(SubtitleStyle style) {
    return style == SubtitleStyle::standard ? L(QStringLiteral("Обычные")) : L(QStringLiteral("Для Reels и Shorts"));
}

}  // namespace SubtitleStyles

namespace SubtitleBuilder {
namespace {

// A word whose last character is one of these ends a phrase.
constexpr std::u16string_view kPhraseEnds = u".!?,;:\u2026";
// A phrase end may stretch a cue by this many characters and one word.
constexpr qsizetype kPhraseEndRoom = 8;
constexpr int kShortWords = 3;
constexpr qsizetype kShortChars = 18;
constexpr qsizetype kWholeSegmentChars = 84;
constexpr double kWholeSegmentSeconds = 7.0;
constexpr int kStandardWords = 14;
constexpr qsizetype kStandardChars = 80;
constexpr qsizetype kLineWidth = 42;
constexpr qsizetype kFirstLineExtra = 6;
constexpr double kMinCueSeconds = 0.3;
constexpr double kMinUntimedSeconds = 0.1;
// Beyond this a time is written as this (about 31,700 years), so that the milliseconds fit.
constexpr double kLargestStamp = 1e12;

// Space, tab and the other Unicode space separators; never a line break.
bool isWhite(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QStringView trimmed(QStringView text) {
    qsizetype from = 0, to = text.size();
    while (from < to && isWhite(text[from])) ++from;
    while (to > from && isWhite(text[to - 1])) --to;
    return text.sliced(from, to - from);
}

// Characters as the user perceives them. Text made only of characters that never join a
// neighbour into one cluster (Latin below the combining marks, Cyrillic letters, no CR) is
// counted by its length, which is most transcripts; anything else goes to the grapheme finder.
qsizetype length(QStringView text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool simple = (u < 0x0300 && u != u'\r') || (u >= 0x0400 && u <= 0x0482) || (u >= 0x048A && u <= 0x052F);
        if (!simple) return Text::graphemeCount(text);
    }
    return text.size();
}

bool endsPhrase(QStringView word) {
    // The last character: one code unit for every character of the set.
    return !word.isEmpty() && kPhraseEnds.find(word.back().unicode()) != std::u16string_view::npos;
}

// The pieces of a text between space characters, without empty ones.
QList<QStringView> spaceSplit(QStringView text) { return text.split(u' ', Qt::SkipEmptyParts); }

// The lines of a text, cut at every line-break character.
QList<QStringView> splitLines(QStringView text) {
    QList<QStringView> lines;
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x0085 || c == 0x2028 || c == 0x2029) {
            lines.append(text.sliced(from, i - from));
            from = i + 1;
        }
    }
    lines.append(text.sliced(from));
    return lines;
}

struct Word {
    QStringView text;  // trimmed
    double start;
    double end;
};

// Cuts a word sequence into one-line cues of at most `maxWords` words and `maxChars`
// characters; a word ending a phrase may stretch a cue by one word and a few characters, and
// closes the cue once it holds half the words.
void group(std::span<const TimedWord> words, int maxWords, qsizetype maxChars, std::vector<SubtitleCue>& out) {
    std::vector<Word> current;
    qsizetype currentChars = 0;
    const auto flush = [&] {
        if (current.empty()) return;
        QString text;
        text.reserve(currentChars + qsizetype(current.size()));
        for (const Word& w : current) {
            if (!text.isEmpty()) text += u' ';
            text += w.text;
        }
        out.push_back({current.front().start, current.back().end, std::move(text)});
        current.clear();
        currentChars = 0;
    };
    const qsizetype halfWords = std::max(1, maxWords / 2);
    for (const TimedWord& word : words) {
        const QStringView w = trimmed(word.text);
        if (w.isEmpty()) continue;
        const qsizetype n = qsizetype(current.size());
        const qsizetype wLength = length(w);
        const qsizetype lineLength = currentChars + n + wLength;
        const bool phraseEnd = endsPhrase(w);
        const bool extraRoom = phraseEnd && n <= maxWords && lineLength <= maxChars + kPhraseEndRoom;
        if (n > 0 && !extraRoom && (n >= maxWords || lineLength > maxChars)) flush();
        current.push_back({w, word.start, word.end});
        currentChars += wLength;
        if (phraseEnd && qsizetype(current.size()) >= halfWords) flush();
    }
    flush();
}

// The text unchanged when it fits `width`, else over two lines split where their lengths
// differ least (the earlier split on a tie) with a first line of at most width + 6.
QString wrap(const QString& text, qsizetype width) {
    if (length(text) <= width) return text;
    const QList<QStringView> pieces = spaceSplit(text);
    if (pieces.size() < 2) return text;
    std::vector<qsizetype> lengths;
    lengths.reserve(pieces.size());
    qsizetype total = 0;
    for (QStringView piece : pieces) total += lengths.emplace_back(length(piece));
    total += pieces.size() - 1;  // the spaces
    qsizetype best = -1, bestDifference = 0, first = -1;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        first += lengths[i - 1] + 1;
        const qsizetype second = total - first - 1;
        const qsizetype difference = std::abs(first - second);
        if ((best < 0 || difference < bestDifference) && first <= width + kFirstLineExtra) {
            best = i;
            bestDifference = difference;
        }
    }
    if (best < 0) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += i == best ? u'\n' : u' ';
        out += pieces[i];
    }
    return out;
}

}  // namespace

std::vector<TimedWord> evenlyTimedWords(const TimedSegment& segment) {
    const QList<QStringView> pieces = spaceSplit(segment.text);
    std::vector<TimedWord> words;
    if (pieces.isEmpty()) return words;
    std::vector<qsizetype> lengths;
    lengths.reserve(pieces.size());
    qsizetype total = 0;
    for (QStringView piece : pieces) total += lengths.emplace_back(length(piece));
    total = std::max<qsizetype>(total, 1);
    const double duration = std::max(segment.end - segment.start, kMinUntimedSeconds);
    words.reserve(pieces.size());
    double t = segment.start;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const double end = t + duration * double(lengths[i]) / double(total);
        words.push_back({pieces[i].toString(), t, end});
        t = end;
    }
    return words;
}

std::vector<SubtitleCue> cues(std::span<const TimedSegment> segments, SubtitleStyle style) {
    std::vector<SubtitleCue> out;
    for (const TimedSegment& segment : segments) {
        const QStringView text = trimmed(segment.text);
        if (text.isEmpty()) continue;
        if (style == SubtitleStyle::standard && length(text) <= kWholeSegmentChars &&
            segment.end - segment.start <= kWholeSegmentSeconds) {
            out.push_back({segment.start, segment.end, wrap(text.toString(), kLineWidth)});
            continue;
        }
        std::vector<TimedWord> untimed;
        if (segment.words.empty()) untimed = evenlyTimedWords(segment);
        const std::span<const TimedWord> words = segment.words.empty() ? untimed : segment.words;
        if (style == SubtitleStyle::shortCues) {
            group(words, kShortWords, kShortChars, out);
        } else {
            const size_t first = out.size();
            group(words, kStandardWords, kStandardChars, out);
            for (size_t i = first; i < out.size(); ++i) out[i].text = wrap(out[i].text, kLineWidth);
        }
    }
    // Each cue ends where the next begins, but lasts at least the minimum, even if it then
    // overlaps the next.
    for (size_t i = 0; i < out.size(); ++i) {
        SubtitleCue& cue = out[i];
        if (i + 1 < out.size() && cue.end > out[i + 1].start) cue.end = out[i + 1].start;
        if (cue.end - cue.start < kMinCueSeconds) cue.end = cue.start + kMinCueSeconds;
    }
    return out;
}

QString stamp(double seconds) {
    // A negative start (a meeting side that began before the other) or an unusable time is
    // written as the beginning.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    const long long ms = std::llround(std::min(seconds, kLargestStamp) * 1000.0);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return QString::fromLatin1(buffer);
}

QString srt(std::span<const SubtitleCue> cues) {
    QString out;
    for (size_t i = 0; i < cues.size(); ++i) {
        if (i > 0) out += u'\n';
        out += QString::number(i + 1);
        out += u'\n';
        out += stamp(cues[i].start);
        out += u" --> ";
        out += stamp(cues[i].end);
        out += u'\n';
        out += cues[i].text;
        out += u'\n';
    }
    return out;
}

std::optional<double> parseTime(QStringView text) {
    const QString decimal = trimmed(text).toString().replace(u',', u'.');
    const QList<QStringView> pieces = QStringView(decimal).split(u':', Qt::SkipEmptyParts);
    if (pieces.size() < 2) return std::nullopt;
    double value = 0;
    for (QStringView piece : pieces) {
        const QByteArray latin = piece.toLatin1();
        double number = 0;
        const auto [end, error] = std::from_chars(latin.data(), latin.data() + latin.size(), number);
        if (error != std::errc() || end != latin.data() + latin.size() || !std::isfinite(number)) return std::nullopt;
        value = value * 60 + number;
    }
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::vector<TimedSegment> segments(QStringView vtt) {
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    // CR LF and lone CR line ends become LF first, so that their blank lines cut blocks too.
    QString text = vtt.toString();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    std::vector<TimedSegment> out;
    for (QStringView block : QStringView(text).split(QStringLiteral("\n\n"))) {
        const QList<QStringView> lines = splitLines(block);
        const auto timing = std::find_if(lines.begin(), lines.end(),
                                         [](QStringView line) { return line.contains(QStringLiteral("-->")); });
        if (timing == lines.end()) continue;
        const QList<QStringView> sides = timing->split(QStringLiteral("-->"));
        if (sides.size() != 2) continue;
        const std::optional<double> start = parseTime(sides[0]);
        if (!start) continue;
        const QList<QStringView> after = sides[1].split(u' ', Qt::SkipEmptyParts);
        const std::optional<double> end = parseTime(after.isEmpty() ? QStringView() : after.front());
        if (!end) continue;
        QString joined;
        for (auto line = timing + 1; line != lines.end(); ++line) {
            if (line != timing + 1) joined += u' ';
            joined += *line;
        }
        const QString cueText = trimmed(Text::replaceLiterally(joined, tag, {})).toString();
        if (cueText.isEmpty()) continue;
        if (!out.empty() && out.back().text == cueText) continue;
        out.push_back({*start, *end, cueText, {}});
    }
    return out;
}

}  // namespace SubtitleBuilder
}  // namespace voxtell
