/*
 * Finds words that sound like a known term and puts the term's spelling in their place, across
 * Cyrillic and Latin script. Words are reduced to phonetic keys, so different spellings of one
 * sound end in equal or nearly equal keys. allTerms turns the user's replacements and the glossary
 * into terms with such keys; apply cuts the text into tokens, keys runs of up to seven of them and
 * compares these with the term keys by bounded edit distance. The best matches that share no token
 * are then written into the text. The key cache belongs to each thread.
 */
#include "SmartDictionary.h"

#include "core/Preferences.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>
#include <QRegularExpression>

#include <algorithm>
#include <bit>
#include <vector>

namespace voxtell::SmartDictionary {

namespace {

// Cyrillic letters and the Latin sounds they stand for.
const QHash<char32_t, QString>& cyrillicTable() {
    static const QHash<char32_t, QString> table = {
        {U'а', "a"},  {U'б', "b"},  {U'в', "v"},  {U'г', "g"}, {U'д', "d"}, {U'е', "e"}, {U'ё', "e"}, {U'ж', "zh"},
        {U'з', "z"},  {U'и', "i"},  {U'й', "i"},  {U'к', "k"}, {U'л', "l"}, {U'м', "m"}, {U'н', "n"}, {U'о', "o"},
        {U'п', "p"},  {U'р', "r"},  {U'с', "s"},  {U'т', "t"}, {U'у', "u"}, {U'ф', "f"}, {U'х', "h"}, {U'ц', "ts"},
        {U'ч', "ch"}, {U'ш', "sh"}, {U'щ', "sh"}, {U'ъ', ""},  {U'ы', "i"}, {U'ь', ""},  {U'э', "e"}, {U'ю', "yu"},
        {U'я', "ya"}, {U'і', "i"},  {U'ї', "i"},  {U'є', "e"}, {U'ґ', "g"},
    };
    return table;
}

// Maps a voiced consonant to its voiceless partner. computeWordKey uses it on the last character
// only, so "клинг" and "Kling" both end as "klink".
QChar devoiced(QChar c) {
    switch (c.unicode()) {
    case 'd': return QLatin1Char('t');
    case 'g': return QLatin1Char('k');
    case 'z': return QLatin1Char('s');
    case 'v': return QLatin1Char('f');
    case 'b': return QLatin1Char('p');
    default: return c;
    }
}

// Applied in this order, each rule to the whole word as the earlier ones left it. Longer patterns
// must stand before the single letters they contain: "ck", "ce", "ci" and "cy" before "c", "qu"
// before "q", "ay" before "y". With "c" first, "ce" would become "ke" instead of "se".
constexpr std::pair<const char*, const char*> kLatinRules[] = {
    {"ph", "f"},  {"ck", "k"},  {"qu", "kv"}, {"q", "k"},   {"x", "ks"},  {"w", "v"},  {"th", "t"},
    {"ee", "i"},  {"ea", "i"},  {"oo", "u"},  {"ou", "u"},  {"au", "o"},  {"aw", "o"}, {"ai", "ei"},
    {"ay", "ei"}, {"j", "dzh"}, {"ce", "se"}, {"ci", "si"}, {"cy", "si"}, {"c", "k"},  {"y", "i"},
};

// Reduces each run of equal characters to one, so doubled letters do not count as a difference.
QString collapse(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (out.isEmpty() || out.back() != c) out.append(c);
    return out;
}

bool isVowel(QChar c) {
    switch (c.unicode()) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u': return true;
    default: return false;
    }
}

// Builds the key in fixed steps: transliterate, strip diacritics, apply the script's rules, merge
// vowels, collapse doubles, devoice the end. "Seedance" goes through "sidance" and "sidanse" to
// "sidans", which is also the key of "сиданс". A word without letters or digits gives an empty
// key.
QString computeWordKey(QStringView word) {
    const QString lower = word.toString().toLower();
    QString mapped;
    mapped.reserve(lower.size() + 4);
    bool cyrillic = false;
    // A single character of the Cyrillic block makes the whole word count as Cyrillic, so the
    // Latin spelling rules are skipped even for a mixed word.
    for (char32_t cp : word.toUcs4())
        if (cp >= 0x0400 && cp <= 0x04FF) cyrillic = true;
    const auto& cyr = cyrillicTable();
    for (char32_t cp : lower.toUcs4()) {
        if (auto it = cyr.constFind(cp); it != cyr.constEnd()) {
            mapped += *it;
        } else if (QChar::isLetter(cp) || QChar::isNumber(cp)) {
            mapped += QString::fromUcs4(&cp, 1);
        }
    }
    // Diacritics fold away without regard to locale: ü gives u, é gives e.
    bool ascii = std::all_of(mapped.cbegin(), mapped.cend(), [](QChar c) { return c.unicode() < 0x80; });
    // Decomposition splits an accented letter into its base and a combining mark, and the marks
    // are then dropped. Pure ASCII words skip this work.
    if (!ascii) {
        const QString decomposed = mapped.normalized(QString::NormalizationForm_D);
        mapped.clear();
        for (QChar c : decomposed)
            if (c.category() != QChar::Mark_NonSpacing) mapped.append(c);
    }
    if (cyrillic) {
        // The table yields "y" only inside "yu" and "ya"; turning it into "i" matches what the
        // last Latin rule does.
        mapped.replace(QLatin1Char('y'), QLatin1Char('i'));
    } else {
        // "ch" is set aside so that no rule touches it.
        constexpr QChar kHeld(0x0001);
        // Otherwise the "c" rule would turn "chat" into "khat". The placeholder cannot clash with
        // the word, since only letters and digits were copied into it.
        mapped.replace(QLatin1String("ch"), QString(kHeld));
        for (const auto& [find, repl] : kLatinRules) mapped.replace(QLatin1String(find), QLatin1String(repl));
        mapped.replace(QString(kHeld), QLatin1String("ch"));
        // A silent final "e" goes only after a consonant and only when more than four characters
        // stand: "sidanse" loses it, while "kode" keeps it and ends as "kadi".
        if (mapped.size() > 4 && mapped.back() == QLatin1Char('e') && !isVowel(mapped.at(mapped.size() - 2)))
            mapped.chop(1);
    }
    // Merges "o" with "a" and "e" with "i". This has to come before the collapse: "ranvei" becomes
    // "ranvii" and only then "ranvi".
    for (QChar& c : mapped) {
        if (c == QLatin1Char('o'))
            c = QLatin1Char('a');
        else if (c == QLatin1Char('e'))
            c = QLatin1Char('i');
    }
    mapped = collapse(mapped);
    if (!mapped.isEmpty()) mapped.back() = devoiced(mapped.back());
    return mapped;
}

// Word keys are pure functions of the word; the words of dictations and dictionaries repeat,
// so each thread keeps the keys it has computed (bounded).
QString wordKey(QStringView word) {
    // Being thread-local, the cache needs no lock. It is looked up by the word as written, so two
    // casings of a word take two entries, and it is emptied as a whole once it holds more than
    // 50000.
    thread_local QHash<QString, QString> cache;
    const QString w = word.toString();
    if (auto it = cache.constFind(w); it != cache.constEnd()) return *it;
    if (cache.size() > 50000) cache.clear();
    const QString k = computeWordKey(word);
    cache.insert(w, k);
    return k;
}

// Edits tolerated for a term key of this length: none up to 4 characters, one from 5 to 11, two
// from 12 on. One edit in a very short key would already reach unrelated words.
int allowedDistance(qsizetype keyLength) {
    if (keyLength <= 4) return 0;
    if (keyLength <= 11) return 1;
    return 2;
}

// Which characters a key holds, hashed into 64 bits. Every edit changes at most two of the
// characters present, so half the differing bits bound the edit distance from below: keys
// whose signatures differ in more than 2·d bits cannot be within distance d.
quint64 signature(QStringView key) {
    quint64 bits = 0;
    // The 32-bit product wraps on purpose and its top six bits pick one of 64 positions. Two
    // characters sharing a bit can only let an extra run through to the real comparison; they
    // never cause a true match to be refused.
    for (QChar c : key) bits |= quint64(1) << ((c.unicode() * 0x9E3779B1u) >> 26);
    return bits;
}

bool mayBeWithin(quint64 a, quint64 b, int distance) { return std::popcount(a ^ b) <= 2 * distance; }

QStringList spaceWords(const QString& s) { return s.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// Trims blanks and tabs from the target and keys both the target and the spoken form, dropping
// duplicates and keys under three characters. With an empty target or no key left, ok stays false
// and the returned term must not be used.
Term makeTerm(const QString& from, const QString& to, bool* ok) {
    Term term;
    *ok = false;
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype b = 0, e = to.size();
    while (b < e && isBlank(to.at(b))) ++b;
    while (e > b && isBlank(to.at(e - 1))) --e;
    term.target = to.mid(b, e - b);
    if (term.target.isEmpty()) return term;
    for (const QString& k : {key(term.target), key(from)})
        if (k.size() >= 3 && !term.keys.contains(k)) term.keys.append(k);
    if (term.keys.isEmpty()) return term;
    // The larger word count of the two forms, at least 1. apply derives from it how many tokens a
    // run may span.
    term.words = int(std::max<qsizetype>({spaceWords(term.target).size(), spaceWords(from).size(), 1}));
    *ok = true;
    return term;
}

// Punctuation that ends a run of two or more tokens.
bool hasRunBreak(QStringView s) {
    for (QChar c : s) {
        switch (c.unicode()) {
        case '.':
        case ',':
        case '!':
        case '?':
        case ';':
        case ':':
        case '"':
        case '(':
        case ')':
        case 0x00AB:
        case 0x00BB:
        case 0x2026: return true;
        default: break;
        }
    }
    return false;
}

// A stretch of the text, in UTF-16 units, so it can be used directly with QString positions.
struct Token {
    qsizetype pos;
    qsizetype len;
};

// A proposed replacement: start and end are token indexes, both inclusive, and term is an index
// into the term list. The score is the edit distance divided by the key length, so lower is better
// and 0 is an exact key.
struct Hit {
    int start;
    int end;
    int term;
    double score;
};

// Apostrophes and hyphens may continue a token but not start one, so a leading dash or opening
// quote stays outside and survives a replacement.
bool isTokenStart(char32_t cp) { return QChar::isLetter(cp) || QChar::isNumber(cp); }
bool isTokenPart(char32_t cp) {
    return QChar::isLetter(cp) || QChar::isNumber(cp) || cp == U'\'' || cp == U'’' || cp == U'-';
}

std::vector<Token> tokenize(const QString& text) {
    std::vector<Token> tokens;
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Joins a surrogate pair into one code point and reports its width, so letters beyond the
    // 16-bit range are not cut in half. A lone surrogate is returned as it is and is no letter.
    auto codePointAt = [&](qsizetype at, int* width) -> char32_t {
        const QChar c = text.at(at);
        if (c.isHighSurrogate() && at + 1 < n && text.at(at + 1).isLowSurrogate()) {
            *width = 2;
            return QChar::surrogateToUcs4(c, text.at(at + 1));
        }
        *width = 1;
        return c.unicode();
    };
    while (i < n) {
        int w = 1;
        const char32_t cp = codePointAt(i, &w);
        if (!isTokenStart(cp)) {
            i += w;
            continue;
        }
        const qsizetype start = i;
        i += w;
        while (i < n) {
            const char32_t next = codePointAt(i, &w);
            if (!isTokenPart(next)) break;
            i += w;
        }
        tokens.push_back({start, i - start});
    }
    return tokens;
}

}  // namespace

// Keys each blank- or hyphen-separated word by itself, since the script choice and the final
// devoicing apply per word, then joins the results. The last collapse also removes doubles at the
// seams: "hot tea" gives "hat" and "ti", then "hati".
QString key(QStringView text) {
    QString joined;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && (text.at(i).isSpace() || text.at(i) == QLatin1Char('-'))) ++i;
        const qsizetype start = i;
        while (i < n && !(text.at(i).isSpace() || text.at(i) == QLatin1Char('-'))) ++i;
        if (i > start) joined += wordKey(text.mid(start, i - start));
    }
    return collapse(joined);
}

// Edit distance with a single row: before step i, row[j] holds the distance between the first i -
// 1 characters of a and the first j of b. The row lives on the stack unless b is longer than 64.
int levenshtein(QStringView a, QStringView b) {
    if (a.isEmpty()) return int(b.size());
    if (b.isEmpty()) return int(a.size());
    constexpr qsizetype kStack = 64;
    int stackRow[kStack + 1] = {};
    std::vector<int> heapRow;
    int* row = stackRow;
    if (b.size() > kStack) {
        heapRow.resize(size_t(b.size()) + 1);
        row = heapRow.data();
    }
    for (qsizetype j = 0; j <= b.size(); ++j) row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // Keeps the upper-left cell, which the row would otherwise have overwritten by the time it
        // is needed.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The edit distance when it is at most `bound`, else bound + 1. Only the diagonal band of
// width 2·bound + 1 can hold such paths, and the work stops as soon as a whole row exceeds
// the bound.
int levenshteinWithin(QStringView a, QStringView b, int bound) {
    const qsizetype n = a.size(), m = b.size();
    // The length difference alone is a lower bound on the distance.
    if (std::abs(n - m) > bound) return bound + 1;
    if (n == 0 || m == 0) return int(std::max(n, m));
    // Stands for cells outside the band: far above any bound, yet small enough that adding 1
    // cannot overflow.
    constexpr int kInf = 1 << 20;
    constexpr qsizetype kStack = 64;
    int stackPrev[kStack + 1], stackCur[kStack + 1];
    std::vector<int> heap;
    int* prev = stackPrev;
    int* cur = stackCur;
    if (m > kStack) {
        heap.resize(2 * (size_t(m) + 1));
        prev = heap.data();
        cur = heap.data() + m + 1;
    }
    for (qsizetype j = 0; j <= m; ++j) prev[j] = j <= bound ? int(j) : kInf;
    for (qsizetype i = 1; i <= n; ++i) {
        const qsizetype lo = std::max<qsizetype>(1, i - bound), hi = std::min<qsizetype>(m, i + bound);
        cur[0] = i <= bound ? int(i) : kInf;
        // The cells just left and right of the band are closed explicitly. The loop reads cur[lo -
        // 1], the next row reads this row at hi + 1, and both would otherwise hold leftovers,
        // because the two buffers are reused in turn.
        if (lo > 1) cur[lo - 1] = kInf;
        int rowMin = cur[0];
        for (qsizetype j = lo; j <= hi; ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            int v = prev[j - 1] + cost;
            v = std::min(v, prev[j] + 1);
            v = std::min(v, cur[j - 1] + 1);
            cur[j] = v;
            rowMin = std::min(rowMin, v);
        }
        if (hi < m) cur[hi + 1] = kInf;
        // Later rows cannot fall below the minimum of this one, so the result is already decided.
        if (rowMin > bound) return bound + 1;
        std::swap(prev, cur);
    }
    return std::min(prev[m], bound + 1);
}

// Entries that makeTerm refuses are left out, so positions in the result need not match those in
// the input.
QList<Term> terms(const QList<Replacement>& replacements) {
    QList<Term> out;
    out.reserve(replacements.size());
    for (const Replacement& r : replacements) {
        bool ok = false;
        Term t = makeTerm(r.from, r.to, &ok);
        if (ok) out.append(std::move(t));
    }
    return out;
}

std::optional<Term> term(const QString& from, const QString& to) {
    bool ok = false;
    Term t = makeTerm(from, to, &ok);
    if (!ok) return std::nullopt;
    return t;
}

// Each pair holds the spoken form first and the spelling to write second.
const QList<QPair<QString, QString>>& glossary() {
    static const QList<QPair<QString, QString>> pairs = {
        {"чат джи пи ти", "ChatGPT"},
        {"миджорни", "Midjourney"},
        {"нано банана", "Nano Banana"},
        {"сиданс", "Seedance"},
        {"клинг", "Kling"},
        {"ранвей", "Runway"},
        {"стейбл диффьюжн", "Stable Diffusion"},
        {"элевен лабс", "ElevenLabs"},
        {"перплексити", "Perplexity"},
        {"дипсик", "DeepSeek"},
        {"джемини", "Gemini"},
        {"копайлот", "Copilot"},
        {"гитхаб", "GitHub"},
        {"ноушн", "Notion"},
        {"хиггсфилд", "Higgsfield"},
        {"давинчи резолв", "DaVinci Resolve"},
        {"премьер про", "Premiere Pro"},
        {"афтер эффектс", "After Effects"},
        {"файнал кат", "Final Cut"},
        {"капкат", "CapCut"},
        {"ари алекса", "ARRI Alexa"},
    };
    return pairs;
}

namespace {
// Keys shorter than this sit close to everyday words; glossary terms with such keys only
// accept their own key or an inflected spoken form.
constexpr qsizetype kStrictGlossaryKey = 8;
// Longest case ending accepted after a glossary term's spoken form ("у Дипсика").
constexpr qsizetype kMaxEnding = 2;
}  // namespace

// User terms come first, and apply relies on list order to break ties, so they win over an equally
// good glossary term. A glossary entry is dropped when a user replacement has the same target,
// ignoring case.
QList<Term> allTerms(const QList<Replacement>& user, const Preferences& prefs) {
    QList<Term> out = terms(user);
    if (prefs.isStoredFalse(QStringLiteral("builtinGlossary"))) return out;
    QSet<QString> taken;
    for (const Replacement& r : user) taken.insert(r.to.toLower());
    // Built once: the glossary is constant.
    static const QList<Term> glossaryTerms = [] {
        QList<Term> list;
        for (const auto& [spoken, target] : glossary()) {
            bool ok = false;
            Term t = makeTerm(spoken, target, &ok);
            if (!ok) continue;
            const qsizetype shortest = std::ranges::min(t.keys, {}, [](const QString& k) { return k.size(); }).size();
            // One short key is enough to make the term strict: "Kling" has the five-character key
            // "klink", while both keys of "Nano Banana" are "nanabanana", ten characters long.
            t.strict = shortest < kStrictGlossaryKey;
            t.forms = {spoken.toLower(), target.toLower()};
            list.append(std::move(t));
        }
        return list;
    }();
    for (const Term& t : glossaryTerms)
        if (!taken.contains(t.target.toLower())) out.append(t);
    return out;
}

// Replaces the runs that match a term and returns the text unchanged when nothing does. minWords
// is the smallest run to try, but never more than the term's own word count: with 2, a one-word
// term still matches a single token.
QString apply(const QString& text, const QList<Term>& termList, int minWords) {
    if (termList.isEmpty()) return text;
    const std::vector<Token> tokens = tokenize(text);
    if (tokens.empty()) return text;
    const int tokenCount = int(tokens.size());
    constexpr int kMaxRun = 7;

    // Per (start, length): the run's text in lower case and its key. They do not depend on
    // the term, so they are computed once.
    struct Run {
        bool punctuated = false;
        QStringView span;
        QString key;
        quint64 signature = 0;
    };
    // One flat table with seven slots per token: the run of n tokens from s sits at s * kMaxRun +
    // n - 1. Slots reaching past the last token stay empty and are not indexed.
    std::vector<Run> runs(size_t(tokenCount) * kMaxRun);
    // Token keys, and whether the gap after each token splits words by itself (it holds a
    // blank or a hyphen and nothing that could change a word's key). Across such gaps a
    // run's key is its tokens' keys joined, so runs grow one token at a time.
    std::vector<QString> tokenKeys(static_cast<size_t>(tokenCount));
    std::vector<char> cleanGap(static_cast<size_t>(tokenCount), 0);
    std::vector<char> breakingGap(static_cast<size_t>(tokenCount), 0);  // punctuation between tokens
    for (int t = 0; t < tokenCount; ++t) {
        tokenKeys[size_t(t)] = key(QStringView(text).mid(tokens[t].pos, tokens[t].len));
        if (t + 1 == tokenCount) continue;
        const qsizetype gapFrom = tokens[t].pos + tokens[t].len;
        // Without a blank or hyphen in the gap, key would read both tokens as one word.
        // "after_effects" is such a case: two tokens, whose joined key must be computed from the
        // whole span.
        bool splits = false, neutral = true;
        for (QChar c : QStringView(text).mid(gapFrom, tokens[t + 1].pos - gapFrom)) {
            if (c.isSpace() || c == QLatin1Char('-')) splits = true;
            if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF) neutral = false;
            if (c.isSurrogate()) neutral = false;
        }
        cleanGap[size_t(t)] = splits && neutral;
        breakingGap[size_t(t)] = hasRunBreak(QStringView(text).mid(gapFrom, tokens[t + 1].pos - gapFrom));
    }
    // Runs by key length, and by first key character and length: a term key can only match
    // a run whose key length is within the allowed gap and, below 8 characters, whose first
    // character is the same. Starts without such a run cannot give a hit and are skipped.
    std::vector<QList<int>> byLength;
    QHash<QPair<QChar, qsizetype>, QList<int>> byFirstAndLength;
    for (int s = 0; s < tokenCount; ++s) {
        // Lengths must grow in this order, because a run takes its key and its punctuation flag
        // from the run one token shorter.
        for (int n = 1; n <= kMaxRun && s + n <= tokenCount; ++n) {
            Run& r = runs[size_t(s) * kMaxRun + size_t(n - 1)];
            const qsizetype from = tokens[s].pos;
            const qsizetype to = tokens[s + n - 1].pos + tokens[s + n - 1].len;
            r.span = QStringView(text).mid(from, to - from);
            // Tokens hold no punctuation of their own, so a run is broken exactly when a gap is.
            r.punctuated =
                n > 1 && (runs[size_t(s) * kMaxRun + size_t(n - 2)].punctuated || breakingGap[size_t(s + n - 2)]);
            if (n == 1)
                r.key = tokenKeys[size_t(s)];
            else if (cleanGap[size_t(s + n - 2)])
                r.key = collapse(runs[size_t(s) * kMaxRun + size_t(n - 2)].key + tokenKeys[size_t(s + n - 1)]);
            else
                r.key = key(r.span);
            // Too short to match any term, so it is not indexed. Its key remains in the slot,
            // since the next longer run is built from it.
            if (r.key.size() < 3) continue;
            r.signature = signature(r.key);
            // Packs start and length into one number; dividing by kMaxRun gives the start back.
            const int index = s * kMaxRun + (n - 1);
            if (size_t(r.key.size()) >= byLength.size()) byLength.resize(size_t(r.key.size()) + 1);
            byLength[size_t(r.key.size())].append(index);
            byFirstAndLength[{r.key.at(0), r.key.size()}].append(index);
        }
    }
    auto run = [&](int s, int n) -> const Run& { return runs[size_t(s) * kMaxRun + size_t(n - 1)]; };
    std::vector<char> candidate(size_t(tokenCount), 0);

    std::vector<Hit> hits;
    for (int ti = 0; ti < termList.size(); ++ti) {
        const Term& term = termList[ti];
        std::ranges::fill(candidate, 0);
        bool anyCandidate = false;
        QVarLengthArray<quint64, 4> termSignatures;
        for (const QString& termKey : term.keys) termSignatures.append(signature(termKey));
        for (qsizetype ki = 0; ki < term.keys.size(); ++ki) {
            const QString& termKey = term.keys[ki];
            const qsizetype k = termKey.size();
            const int allowed = allowedDistance(k);
            const int maxGap = allowed == 0 ? 1 : allowed;
            for (qsizetype len = k - maxGap; len <= k + maxGap; ++len) {
                const QList<int>* list = nullptr;
                // Keys of eight or more characters may differ in the first one, so all runs of
                // that length are considered; shorter keys look up only runs with the same first
                // character.
                if (k >= 8) {
                    if (len >= 0 && size_t(len) < byLength.size()) list = &byLength[size_t(len)];
                } else {
                    auto it = byFirstAndLength.constFind({termKey.at(0), len});
                    if (it != byFirstAndLength.constEnd()) list = &*it;
                }
                if (!list) continue;
                for (int index : *list) {
                    // A different first character is allowed only within one edit.
                    const Run& r = runs[size_t(index)];
                    const int reach = r.key.at(0) == termKey.at(0) ? allowed : 1;
                    if (!mayBeWithin(r.signature, termSignatures[ki], reach)) continue;
                    candidate[size_t(index / kMaxRun)] = 1;
                    anyCandidate = true;
                }
            }
        }
        if (!anyCandidate) continue;
        const QStringList targetWords = spaceWords(term.target);
        const qsizetype firstWordLen = targetWords.isEmpty() ? term.target.size() : targetWords.first().size();
        const qsizetype lastWordLen = targetWords.isEmpty() ? term.target.size() : targetWords.last().size();

        // A target may begin or end with marks that are no part of a token (".NET", "#tag");
        // a run counts as already spelled when those marks stand around it in the text, so
        // that a corrected text is never corrected again (".NET" must not become "..NET").
        qsizetype lead = 0, trail = 0;
        while (lead < term.target.size() && !term.target.at(lead).isLetterOrNumber()) ++lead;
        while (trail < term.target.size() - lead && !term.target.at(term.target.size() - 1 - trail).isLetterOrNumber())
            ++trail;
        // Case is ignored, so "midjourney" already counts as spelled and this term leaves it in
        // lower case.
        auto spelledAsTarget = [&](int s, int n) {
            const Run& r = run(s, n);
            if (r.span.size() == term.target.size() && r.span.compare(term.target, Qt::CaseInsensitive) == 0)
                return true;
            if (lead == 0 && trail == 0) return false;
            const qsizetype from = tokens[s].pos - lead;
            const qsizetype to = tokens[s + n - 1].pos + tokens[s + n - 1].len + trail;
            if (from < 0 || to > text.size()) return false;
            return QStringView(text).mid(from, to - from).compare(term.target, Qt::CaseInsensitive) == 0;
        };

        // Runs already spelled exactly as the term are protected.
        std::vector<bool> isProtected(size_t(tokenCount), false);
        const int protectLen = std::min(term.words, 4);
        for (int s = 0; s < tokenCount; ++s)
            for (int n = 1; n <= protectLen && s + n <= tokenCount; ++n)
                if (spelledAsTarget(s, n))
                    for (int k = s; k < s + n; ++k) isProtected[size_t(k)] = true;

        // Recognisers may split a word, so a run may have two tokens more than the term has words,
        // up to the seven that were prepared.
        const int longest = std::min(term.words + 2, kMaxRun);
        const int shortest = std::min(term.words, minWords);
        for (int s = 0; s < tokenCount; ++s) {
            if (!candidate[size_t(s)]) continue;
            int bestEnd = -1;
            double bestScore = 0;
            bool dropStart = false;
            for (int n = 1; n <= longest; ++n) {
                if (s + n > tokenCount || n < shortest) continue;
                bool stop = false;
                for (int k = s; k < s + n; ++k)
                    if (isProtected[size_t(k)]) stop = true;
                // Every longer run from this start contains the same protected token, so trying on
                // is pointless.
                if (stop) break;
                if (n >= 2) {
                    // Keeps a short neighbour such as a preposition from being swallowed: in "у
                    // клинг" the run starting at "у" is refused and the match starts at "клинг". A
                    // short first token rules out all longer runs too, hence break; after a short
                    // last token a longer run may still end well, hence continue.
                    if (tokens[s].len <= 2 && firstWordLen > 2) break;
                    if (tokens[s + n - 1].len <= 2 && lastWordLen > 2) continue;
                }
                const Run& r = run(s, n);
                if (r.punctuated) break;
                // Reached only by spelled runs longer than protectLen, whose tokens were not
                // protected. The whole start is given up, including a shorter match already found
                // there.
                if (spelledAsTarget(s, n)) {
                    dropStart = true;
                    break;
                }
                if (r.key.size() < 3) continue;
                for (qsizetype ki = 0; ki < term.keys.size(); ++ki) {
                    const QString& termKey = term.keys[ki];
                    const qsizetype k = termKey.size();
                    const int allowed = allowedDistance(k);
                    // The checks run from cheap to costly: length, first character, signature, and
                    // only then the edit distance.
                    const qsizetype lengthGap = std::abs(r.key.size() - k);
                    if (lengthGap > (allowed == 0 ? 1 : allowed)) continue;
                    const bool sameFirst = r.key.at(0) == termKey.at(0);
                    if (!sameFirst && k < 8) continue;
                    if (!mayBeWithin(r.signature, termSignatures[ki], sameFirst ? allowed : 1)) continue;
                    const int d = levenshteinWithin(r.key, termKey, allowed);
                    if (d > allowed) continue;
                    // For keys of 12 or more characters, where two edits are allowed, a different
                    // first character still leaves room for just one.
                    if (!sameFirst && d > 1) continue;
                    // "клин" has the key "klin", one edit from "klink", but does not start with a
                    // spoken form and is refused. "дипсика" is "дипсик" plus one letter, so it
                    // passes with distance 1.
                    if (term.strict && d > 0) {
                        // Only the spoken form itself with a short case ending.
                        bool inflected = false;
                        const QString lower = r.span.toString().toLower();
                        for (const QString& form : term.forms)
                            if (lower.size() > form.size() && lower.size() - form.size() <= kMaxEnding &&
                                lower.startsWith(form))
                                inflected = true;
                        if (!inflected) continue;
                    }
                    // Relative to key length, one edit in 12 characters beats one edit in 5. On a
                    // tie the earlier find stays, which is the shorter run.
                    const double score = double(d) / double(k);
                    if (bestEnd < 0 || score < bestScore) {
                        bestEnd = s + n - 1;
                        bestScore = score;
                    }
                }
            }
            if (!dropStart && bestEnd >= 0) hits.push_back({s, bestEnd, ti, bestScore});
        }
    }
    if (hits.empty()) return text;

    // Best score first, then the run with more tokens. The sort must be stable, so that full ties
    // keep the order of the term list.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.score != b.score) return a.score < b.score;
        return (a.end - a.start) > (b.end - b.start);
    });
    std::vector<bool> taken(size_t(tokenCount), false);
    std::vector<Hit> accepted;
    // Takes hits greedily: once a token belongs to an accepted hit, any later hit touching it is
    // dropped whole.
    for (const Hit& h : hits) {
        bool clash = false;
        for (int k = h.start; k <= h.end; ++k)
            if (taken[size_t(k)]) clash = true;
        if (clash) continue;
        for (int k = h.start; k <= h.end; ++k) taken[size_t(k)] = true;
        accepted.push_back(h);
    }
    // Token positions refer to the original text. Replacing from the right end keeps those further
    // left valid, even when a target is longer or shorter than its run.
    std::ranges::sort(accepted, [](const Hit& a, const Hit& b) { return a.start > b.start; });
    QString out = text;
    for (const Hit& h : accepted) {
        const qsizetype from = tokens[size_t(h.start)].pos;
        const qsizetype to = tokens[size_t(h.end)].pos + tokens[size_t(h.end)].len;
        out.replace(from, to - from, termList[h.term].target);
    }
    return out;
}

// The returned function holds prefs by reference, so prefs must outlive it. The terms are built
// anew on each call, which lets a changed glossary setting or user list take effect at once.
std::function<QString(const QString&, const QList<Replacement>&)> phoneticPass(const Preferences& prefs) {
    return
        [&prefs](const QString& text, const QList<Replacement>& user) { return apply(text, allTerms(user, prefs), 1); };
}

}  // namespace voxtell::SmartDictionary
