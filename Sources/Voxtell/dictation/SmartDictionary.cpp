#include "SmartDictionary.h"

#include "core/Preferences.h"

#include <QHash>
#include <QSet>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace voxtell::SmartDictionary {

namespace {

// Cyrillic letters and the Latin sounds they stand for.
const QHash<char32_t, QString>& cyrillicTable() {
    static const QHash<char32_t, QString> table = {
        {U'а', "a"},  {U'б', "b"},  {U'в', "v"}, {U'г', "g"},  {U'д', "d"}, {U'е', "e"},  {U'ё', "e"},
        {U'ж', "zh"}, {U'з', "z"},  {U'и', "i"}, {U'й', "i"},  {U'к', "k"}, {U'л', "l"},  {U'м', "m"},
        {U'н', "n"},  {U'о', "o"},  {U'п', "p"}, {U'р', "r"},  {U'с', "s"}, {U'т', "t"},  {U'у', "u"},
        {U'ф', "f"},  {U'х', "h"},  {U'ц', "ts"}, {U'ч', "ch"}, {U'ш', "sh"}, {U'щ', "sh"}, {U'ъ', ""},
        {U'ы', "i"},  {U'ь', ""},   {U'э', "e"}, {U'ю', "yu"}, {U'я', "ya"}, {U'і', "i"},  {U'ї', "i"},
        {U'є', "e"},  {U'ґ', "g"},
    };
    return table;
}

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

constexpr std::pair<const char*, const char*> kLatinRules[] = {
    {"ph", "f"}, {"ck", "k"}, {"qu", "kv"}, {"q", "k"},   {"x", "ks"},  {"w", "v"},   {"th", "t"},
    {"ee", "i"}, {"ea", "i"}, {"oo", "u"},  {"ou", "u"},  {"au", "o"},  {"aw", "o"},  {"ai", "ei"},
    {"ay", "ei"}, {"j", "dzh"}, {"ce", "se"}, {"ci", "si"}, {"cy", "si"}, {"c", "k"}, {"y", "i"},
};

QString collapse(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (out.isEmpty() || out.back() != c) out.append(c);
    return out;
}

bool isVowel(QChar c) {
    switch (c.unicode()) {
    case 'a': case 'e': case 'i': case 'o': case 'u': return true;
    default: return false;
    }
}

QString wordKey(QStringView word) {
    const QString lower = word.toString().toLower();
    QString mapped;
    mapped.reserve(lower.size() + 4);
    bool cyrillic = false;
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
    if (!ascii) {
        const QString decomposed = mapped.normalized(QString::NormalizationForm_D);
        mapped.clear();
        for (QChar c : decomposed)
            if (c.category() != QChar::Mark_NonSpacing) mapped.append(c);
    }
    if (cyrillic) {
        mapped.replace(QLatin1Char('y'), QLatin1Char('i'));
    } else {
        // "ch" is set aside so that no rule touches it.
        constexpr QChar kHeld(0x0001);
        mapped.replace(QLatin1String("ch"), QString(kHeld));
        for (const auto& [find, repl] : kLatinRules) mapped.replace(QLatin1String(find), QLatin1String(repl));
        mapped.replace(QString(kHeld), QLatin1String("ch"));
        if (mapped.size() > 4 && mapped.back() == QLatin1Char('e') && !isVowel(mapped.at(mapped.size() - 2)))
            mapped.chop(1);
    }
    for (QChar& c : mapped) {
        if (c == QLatin1Char('o')) c = QLatin1Char('a');
        else if (c == QLatin1Char('e')) c = QLatin1Char('i');
    }
    mapped = collapse(mapped);
    if (!mapped.isEmpty()) mapped.back() = devoiced(mapped.back());
    return mapped;
}

int allowedDistance(qsizetype keyLength) {
    if (keyLength <= 4) return 0;
    if (keyLength <= 11) return 1;
    return 2;
}

QStringList spaceWords(const QString& s) { return s.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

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
    term.words = int(std::max<qsizetype>({spaceWords(term.target).size(), spaceWords(from).size(), 1}));
    *ok = true;
    return term;
}

// Punctuation that ends a run of two or more tokens.
bool hasRunBreak(QStringView s) {
    for (QChar c : s) {
        switch (c.unicode()) {
        case '.': case ',': case '!': case '?': case ';': case ':': case '"': case '(': case ')':
        case 0x00AB: case 0x00BB: case 0x2026:
            return true;
        default: break;
        }
    }
    return false;
}

struct Token {
    qsizetype pos;
    qsizetype len;
};

struct Hit {
    int start;
    int end;
    int term;
    double score;
};

bool isTokenStart(char32_t cp) { return QChar::isLetter(cp) || QChar::isNumber(cp); }
bool isTokenPart(char32_t cp) {
    return QChar::isLetter(cp) || QChar::isNumber(cp) || cp == U'\'' || cp == U'’' || cp == U'-';
}

std::vector<Token> tokenize(const QString& text) {
    std::vector<Token> tokens;
    const qsizetype n = text.size();
    qsizetype i = 0;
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

int levenshtein(QStringView a, QStringView b) {
    if (a.isEmpty()) return int(b.size());
    if (b.isEmpty()) return int(a.size());
    std::vector<int> row(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j) row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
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

const QList<QPair<QString, QString>>& glossary() {
    static const QList<QPair<QString, QString>> pairs = {
        {"чат джи пи ти", "ChatGPT"},     {"миджорни", "Midjourney"},         {"нано банана", "Nano Banana"},
        {"сиданс", "Seedance"},           {"клинг", "Kling"},                 {"ранвей", "Runway"},
        {"стейбл диффьюжн", "Stable Diffusion"}, {"элевен лабс", "ElevenLabs"}, {"перплексити", "Perplexity"},
        {"дипсик", "DeepSeek"},           {"джемини", "Gemini"},              {"копайлот", "Copilot"},
        {"гитхаб", "GitHub"},             {"ноушн", "Notion"},                {"хиггсфилд", "Higgsfield"},
        {"давинчи резолв", "DaVinci Resolve"}, {"премьер про", "Premiere Pro"}, {"афтер эффектс", "After Effects"},
        {"файнал кат", "Final Cut"},      {"капкат", "CapCut"},               {"ари алекса", "ARRI Alexa"},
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
            const qsizetype shortest =
                std::ranges::min(t.keys, {}, [](const QString& k) { return k.size(); }).size();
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

QString apply(const QString& text, const QList<Term>& termList, int minWords) {
    if (termList.isEmpty()) return text;
    const std::vector<Token> tokens = tokenize(text);
    if (tokens.empty()) return text;
    const int tokenCount = int(tokens.size());
    constexpr int kMaxRun = 7;

    // Per (start, length): the run's text in lower case and its key, computed on demand —
    // they do not depend on the term.
    struct Run {
        bool ready = false;
        bool punctuated = false;
        QString lower;
        QString key;
    };
    std::vector<Run> runs(size_t(tokenCount) * kMaxRun);
    auto run = [&](int s, int n) -> const Run& {
        Run& r = runs[size_t(s) * kMaxRun + size_t(n - 1)];
        if (!r.ready) {
            const qsizetype from = tokens[s].pos;
            const qsizetype to = tokens[s + n - 1].pos + tokens[s + n - 1].len;
            const QStringView span = QStringView(text).mid(from, to - from);
            r.lower = span.toString().toLower();
            r.punctuated = n > 1 && hasRunBreak(span);
            r.key = key(span);
            r.ready = true;
        }
        return r;
    };

    std::vector<Hit> hits;
    for (int ti = 0; ti < termList.size(); ++ti) {
        const Term& term = termList[ti];
        const QString targetLower = term.target.toLower();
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
        auto spelledAsTarget = [&](int s, int n) {
            const Run& r = run(s, n);
            if (r.lower == targetLower) return true;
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

        const int longest = std::min(term.words + 2, kMaxRun);
        const int shortest = std::min(term.words, minWords);
        for (int s = 0; s < tokenCount; ++s) {
            int bestEnd = -1;
            double bestScore = 0;
            bool dropStart = false;
            for (int n = 1; n <= longest; ++n) {
                if (s + n > tokenCount || n < shortest) continue;
                bool stop = false;
                for (int k = s; k < s + n; ++k)
                    if (isProtected[size_t(k)]) stop = true;
                if (stop) break;
                if (n >= 2) {
                    if (tokens[s].len <= 2 && firstWordLen > 2) break;
                    if (tokens[s + n - 1].len <= 2 && lastWordLen > 2) continue;
                }
                const Run& r = run(s, n);
                if (r.punctuated) break;
                if (spelledAsTarget(s, n)) {
                    dropStart = true;
                    break;
                }
                if (r.key.size() < 3) continue;
                for (const QString& termKey : term.keys) {
                    const qsizetype k = termKey.size();
                    const int allowed = allowedDistance(k);
                    const qsizetype lengthGap = std::abs(r.key.size() - k);
                    if (lengthGap > (allowed == 0 ? 1 : allowed)) continue;
                    const bool sameFirst = r.key.at(0) == termKey.at(0);
                    if (!sameFirst && k < 8) continue;
                    const int d = levenshtein(r.key, termKey);
                    if (d > allowed) continue;
                    if (!sameFirst && d > 1) continue;
                    if (term.strict && d > 0) {
                        // Only the spoken form itself with a short case ending.
                        bool inflected = false;
                        for (const QString& form : term.forms)
                            if (r.lower.size() > form.size() && r.lower.size() - form.size() <= kMaxEnding &&
                                r.lower.startsWith(form))
                                inflected = true;
                        if (!inflected) continue;
                    }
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

    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        if (a.score != b.score) return a.score < b.score;
        return (a.end - a.start) > (b.end - b.start);
    });
    std::vector<bool> taken(size_t(tokenCount), false);
    std::vector<Hit> accepted;
    for (const Hit& h : hits) {
        bool clash = false;
        for (int k = h.start; k <= h.end; ++k)
            if (taken[size_t(k)]) clash = true;
        if (clash) continue;
        for (int k = h.start; k <= h.end; ++k) taken[size_t(k)] = true;
        accepted.push_back(h);
    }
    std::ranges::sort(accepted, [](const Hit& a, const Hit& b) { return a.start > b.start; });
    QString out = text;
    for (const Hit& h : accepted) {
        const qsizetype from = tokens[size_t(h.start)].pos;
        const qsizetype to = tokens[size_t(h.end)].pos + tokens[size_t(h.end)].len;
        out.replace(from, to - from, termList[h.term].target);
    }
    return out;
}

std::function<QString(const QString&, const QList<Replacement>&)> phoneticPass(const Preferences& prefs) {
    return [&prefs](const QString& text, const QList<Replacement>& user) {
        return apply(text, allTerms(user, prefs), 1);
    };
}

}  // namespace voxtell::SmartDictionary
