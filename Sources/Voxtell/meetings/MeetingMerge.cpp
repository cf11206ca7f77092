#include "MeetingMerge.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

namespace voxtell {

namespace {

using namespace Qt::StringLiterals;

constexpr double kEchoReach = 1.0;  // seconds between a microphone line and the other side's
constexpr double kJoinGap = 1.5;
constexpr qsizetype kJoinLimit = 600;  // characters a line may have before it takes no more

// Code points that may join the one before them into a single user-perceived character, or
// that stand beyond the plain one-per-character case: marks, joiners, selectors, Hangul jamo,
// and anything outside the basic plane (emoji sequences, regional indicators).
bool needsGraphemes(QStringView text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x300) continue;
        if (c.isSurrogate() || c.isMark() || c.category() == QChar::Other_Format) return true;
        if ((u >= 0x1100 && u <= 0x11FF) || (u >= 0xFE00 && u <= 0xFE0F)) return true;
    }
    return false;
}

// The code point at `i` and where the next one begins; a lone surrogate stands for itself.
std::pair<char32_t, qsizetype> codePoint(QStringView text, qsizetype i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(c, text[i + 1]), i + 2};
    return {c.unicode(), i + 1};
}

// Calls `piece(from, to, letterOrNumber)` for each user-perceived character in order.
template <typename F>
void forEachCharacter(QStringView text, F piece) {
    if (!needsGraphemes(text)) {
        for (qsizetype i = 0; i < text.size();) {
            const auto [c, next] = codePoint(text, i);
            piece(i, next, QChar::isLetterOrNumber(c));
            i = next;
        }
        return;
    }
    // A character counts as a letter or number by its first code point, as one with a
    // combining accent written apart ("й" as и and a breve) stays one letter.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size());
    qsizetype from = 0;
    for (qsizetype to = finder.toNextBoundary(); to > 0 && to != -1; to = finder.toNextBoundary()) {
        piece(from, to, QChar::isLetterOrNumber(codePoint(text, from).first));
        from = to;
    }
}

// The sort key of a start: a time that is no number goes last rather than breaking the order.
double startKey(double start) { return std::isnan(start) ? std::numeric_limits<double>::infinity() : start; }

}  // namespace

qsizetype MeetingMerge::characters(QStringView text) {
    if (!needsGraphemes(text)) {
        qsizetype n = 0;
        for (QChar c : text) n += !c.isLowSurrogate();
        return n;
    }
    qsizetype n = 0;
    forEachCharacter(text, [&](qsizetype, qsizetype, bool) { ++n; });
    return n;
}

namespace {

// A line's words for the echo test: views into its lower-cased text, ordered by their hash so
// that two sets meet in one pass.
struct WordSet {
    QString lower;
    std::vector<std::pair<std::size_t, QStringView>> words;  // unique

    explicit WordSet(QStringView text) : lower(text.toString().toLower()) {
        qsizetype wordStart = -1, count = 0;
        auto close = [&](qsizetype end) {
            if (wordStart >= 0 && count > 2) {
                const QStringView word = QStringView(lower).sliced(wordStart, end - wordStart);
                words.emplace_back(qHash(word), word);
            }
            wordStart = -1;
            count = 0;
        };
        forEachCharacter(lower, [&](qsizetype from, qsizetype, bool letterOrNumber) {
            if (!letterOrNumber) return close(from);
            if (wordStart < 0) wordStart = from;
            ++count;
        });
        close(lower.size());
        std::ranges::sort(words, [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        });
        words.erase(
            std::unique(words.begin(), words.end(),
                        [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }),
            words.end());
    }
    WordSet(const WordSet&) = delete;  // the views point into `lower`

    std::size_t shared(const WordSet& other) const {
        std::size_t n = 0;
        auto a = words.begin(), b = other.words.begin();
        while (a != words.end() && b != other.words.end()) {
            if (a->first != b->first) {
                (a->first < b->first ? a : b)++;
                continue;
            }
            // Equal hashes: count the equal words among the run of this hash on both sides.
            const std::size_t h = a->first;
            auto aEnd = a, bEnd = b;
            while (aEnd != words.end() && aEnd->first == h) ++aEnd;
            while (bEnd != other.words.end() && bEnd->first == h) ++bEnd;
            for (auto i = a; i != aEnd; ++i)
                for (auto j = b; j != bEnd; ++j) n += i->second == j->second;
            a = aEnd;
            b = bEnd;
        }
        return n;
    }
};

}  // namespace

QSet<QString> MeetingMerge::words(QStringView text) {
    const WordSet set(text);
    QSet<QString> out;
    for (const auto& [hash, word] : set.words) out.insert(word.toString());
    return out;
}

QList<MeetingLine> MeetingMerge::merge(std::span<const TimedSegment> mine, std::span<const TimedSegment> theirs,
                                       double micOffset, double sysOffset) {
    struct Line {
        const TimedSegment* segment;
        double start, end;
        bool me;
    };
    std::vector<Line> theirLines;
    theirLines.reserve(theirs.size());
    for (const TimedSegment& s : theirs) theirLines.push_back({&s, s.start + sysOffset, s.end + sysOffset, false});

    // The other side's lines by start, so a microphone line looks only at those near it in
    // time: any that could pass the time test starts less than a second after the line ends
    // and, being at most `longest` long, no earlier than its start less that and a second.
    std::vector<std::size_t> byStart(theirLines.size());
    std::iota(byStart.begin(), byStart.end(), 0);
    std::ranges::stable_sort(byStart, {}, [&](std::size_t i) { return startKey(theirLines[i].start); });
    double longest = 0;
    for (const Line& t : theirLines)
        if (t.end - t.start > longest) longest = t.end - t.start;
    std::vector<std::unique_ptr<WordSet>> theirWords(theirLines.size());

    auto isEcho = [&](const Line& m) {
        const double earliest = m.start - kEchoReach - longest;
        auto from = std::ranges::lower_bound(byStart, earliest, {},
                                             [&](std::size_t i) { return startKey(theirLines[i].start); });
        std::unique_ptr<WordSet> mineWords;
        for (auto it = from; it != byStart.end(); ++it) {
            const Line& t = theirLines[*it];
            if (!(t.start < m.end + kEchoReach)) break;
            if (!(m.start < t.end + kEchoReach)) continue;
            if (!mineWords) mineWords = std::make_unique<WordSet>(m.segment->text);
            if (mineWords->words.empty()) return false;
            auto& w = theirWords[*it];
            if (!w) w = std::make_unique<WordSet>(t.segment->text);
            if (w->words.empty()) continue;
            const std::size_t smaller = std::min(w->words.size(), mineWords->words.size());
            if (double(mineWords->shared(*w)) / double(smaller) > 0.5) return true;
        }
        return false;
    };

    std::vector<Line> all;
    all.reserve(mine.size() + theirs.size());
    for (const TimedSegment& s : mine) {
        const Line m{&s, s.start + micOffset, s.end + micOffset, true};
        if (!isEcho(m)) all.push_back(m);
    }
    all.insert(all.end(), theirLines.begin(), theirLines.end());
    std::ranges::stable_sort(all, {}, [](const Line& l) { return startKey(l.start); });

    const QString me = u"me"_s;
    const QString them = u"them"_s;
    QList<MeetingLine> out;
    out.reserve(qsizetype(all.size()));
    qsizetype lastCharacters = 0;  // of the last output line's text
    for (const Line& l : all) {
        if (!out.isEmpty()) {
            MeetingLine& p = out.last();
            if ((p.speaker == me) == l.me && l.start - p.end < kJoinGap && lastCharacters < kJoinLimit) {
                p.text += u' ' + l.segment->text;
                lastCharacters += 1 + characters(l.segment->text);
                // A line inside the one it joins does not cut that one short.
                p.end = std::max(p.end, l.end);
                continue;
            }
        }
        MeetingLine line;
        line.start = l.start;
        line.end = l.end;
        line.speaker = l.me ? me : them;
        line.text = l.segment->text;
        lastCharacters = characters(line.text);
        out.append(std::move(line));
    }
    return out;
}

bool MeetingMerge::hasAudio(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.size() > 64000;
}

}  // namespace voxtell
