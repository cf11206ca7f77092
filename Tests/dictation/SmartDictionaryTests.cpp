/*
 * Pins down how spoken names are found by sound and written as the user wants them. A word is
 * reduced to a Latin key, keys are compared by edit distance, terms are built from the user's
 * pairs and the built-in glossary, and apply() then rewrites runs of words in a text. The tests
 * follow that path from key to whole sentence, and end with the library, where exact pairs go in
 * before the match by sound. The term list is built first and handed to apply(), so a changed
 * preference shows only in a list built after it.
 */
#include "DictationFixture.h"

#include <gtest/gtest.h>

#include <random>

using namespace voxtell;

namespace {

Replacement pair(const QString& from, const QString& to) {
    Replacement r;
    r.from = from;
    r.to = to;
    return r;
}

// The fixture is fresh on each call and keeps its default preferences, under which the built-in
// glossary is on. The last argument, 1, lets a single spoken word match a term of several words.
QString withGlossary(const QString& text, const QList<Replacement>& user = {}) {
    test::DictationFixture f;
    return SmartDictionary::apply(text, SmartDictionary::allTerms(user, f.prefs), 1);
}

}  // namespace

// Both alphabets meet in one Latin key. In "phone-case", "ph" gives f, o becomes a, e becomes i, c
// becomes k and the hyphen goes: "fanikasi". A final g hardens to k, so "Kling" is "klink". Text
// with no letters gives an empty key.
TEST(SmartDictionaryKey, SameSoundsGiveSameKey) {
    const struct {
        const char* text;
        const char* key;
    } rows[] = {
        {"дипсик", "dipsik"},
        {"DeepSeek", "dipsik"},
        {"элевен лабс", "ilivinlabs"},
        {"ElevenLabs", "ilivinlabs"},
        {"клинг", "klink"},
        {"Kling", "klink"},
        {"Schach", "schach"},
        {"Über", "ubir"},
        {"phone-case", "fanikasi"},
        {"", ""},
        {"!!", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SmartDictionary::key(QString::fromUtf8(row.text)), QString::fromUtf8(row.key)) << row.text;
}

TEST(SmartDictionaryKey, Levenshtein) {
    EXPECT_EQ(SmartDictionary::levenshtein(u"", u"abc"), 3);
    EXPECT_EQ(SmartDictionary::levenshtein(u"abc", u""), 3);
    EXPECT_EQ(SmartDictionary::levenshtein(u"klin", u"klink"), 1);
    // Two letters change (k to s, e to i) and a g is added: 3.
    EXPECT_EQ(SmartDictionary::levenshtein(u"kitten", u"sitting"), 3);
}

TEST(SmartDictionaryKey, BoundedDistanceAgreesWithFullDistance) {
    // The fixed seed gives the same words on every run, so a failure can be repeated.
    std::mt19937 random(7);
    auto word = [&] {
        QString w;
        const int length = int(random() % 14);
        // Four letters and lengths of 0 to 13 make close pairs, repeated letters and empty words
        // common, which random words over a full alphabet would seldom give.
        for (int i = 0; i < length; ++i) w += QChar(u'a' + char16_t(random() % 4));
        return w;
    };
    for (int i = 0; i < 5000; ++i) {
        const QString a = word(), b = word();
        const int bound = int(random() % 4);
        const int full = SmartDictionary::levenshtein(a, b);
        // A distance above the bound comes back as bound + 1, whatever its real size: with a full
        // distance of 5 and a bound of 2 the answer is 3. A caller can tell "too far" from it, but
        // not how far.
        EXPECT_EQ(SmartDictionary::levenshteinWithin(a, b, bound), std::min(full, bound + 1))
            << a.toStdString() << " / " << b.toStdString() << " within " << bound;
    }
}

TEST(SmartDictionaryTerms, BlankTargetsAndShortKeysGiveNoTerm) {
    // The first pair has a target of spaces only, and the second a key too short to match on. The
    // pair with an empty source still makes a term, and the target of the third loses the blanks
    // around it.
    const auto terms = SmartDictionary::terms(
        {pair("ку", "  "), pair("а", "Я"), pair("гитхаб экшнс", " GitHub Actions\t"), pair("", "Kubernetes")});
    // A fatal check, because the lines below index into the list.
    ASSERT_EQ(terms.size(), 2);
    EXPECT_EQ(terms[0].target, "GitHub Actions");
    EXPECT_EQ(terms[0].words, 2);
    EXPECT_EQ(terms[1].target, "Kubernetes");
}

TEST(SmartDictionaryApply, GlossaryRepairsProductNames) {
    // Spaces, a hyphen, a slash or a dash between the parts of a name do not prevent a match, but
    // a comma does. "Дипсика" matches despite its case ending, while "чат джи пи ти", with the
    // last part said as three separate words, stays as it is. Names already written correctly come
    // back unchanged.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"Открой гитхаб и ноушн.", "Открой GitHub и Notion."},
        {"давинчи резолв", "DaVinci Resolve"},
        {"я пользуюсь чат джипити каждый день", "я пользуюсь ChatGPT каждый день"},
        {"чат джи пи ти", "чат джи пи ти"},
        {"перплексити, дипсик", "Perplexity, DeepSeek"},
        {"Чат, джи пи ти", "Чат, джи пи ти"},
        {"уже есть ChatGPT и DaVinci Resolve", "уже есть ChatGPT и DaVinci Resolve"},
        {"у Дипсика новая модель", "у DeepSeek новая модель"},
        {"монтирую в капкат", "монтирую в CapCut"},
        {"пишу в гит-хаб", "пишу в GitHub"},
        {"монтаж в давинчи/резолв", "монтаж в DaVinci Resolve"},
        {"давинчи — резолв", "DaVinci Resolve"},
        {"давинчи, резолв", "давинчи, резолв"},
        {"... !!! ...", "... !!! ..."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(withGlossary(QString::fromUtf8(row.in)), QString::fromUtf8(row.out)) << row.in;
}

// Ordinary words that sound close to a short glossary name stay as they are.
TEST(SmartDictionaryApply, OrdinaryWordsAreNotRewritten) {
    // "капкан" is one letter away from "капкат", which the glossary turns into CapCut, so edit
    // distance alone would rewrite it. Loosening the rule for short glossary names shows up here
    // first.
    const char* rows[] = {
        "ранней весной", "попал в капкан",  "острый клинок",       "лезвие клинка",
        "вбить клин",    "клинки сверкали", "капканы расставлены", "гит хабар",
    };
    for (const char* row : rows) EXPECT_EQ(withGlossary(QString::fromUtf8(row)), QString::fromUtf8(row)) << row;
}

TEST(SmartDictionaryApply, UserTermsKeepTheirTolerance) {
    // User terms are matched by sound within the usual distance, with no stricter rule.
    EXPECT_EQ(withGlossary("деплой на кубернетес", {pair("кубернетис", "Kubernetes")}), "деплой на Kubernetes");
    // The keys "klin" and "klink" are one edit apart, which is enough for a term the user entered.
    EXPECT_EQ(withGlossary("люблю клин", {pair("клинг", "Kling")}), "люблю Kling");
}

TEST(SmartDictionaryApply, UserEntryHidesGlossaryEntryAndGlossaryCanBeOff) {
    test::DictationFixture f;
    const QList<Replacement> user = {pair("гит хаб", "github")};
    const auto terms = SmartDictionary::allTerms(user, f.prefs);
    // The comparison ignores case, so a leftover glossary "GitHub" beside the user's "github"
    // would make the count 2.
    EXPECT_EQ(std::count_if(terms.begin(), terms.end(), [](const auto& t) { return t.target.toLower() == "github"; }),
              1);
    // This total moves with the glossary: an entry added or removed there changes it.
    EXPECT_EQ(terms.size(), 21);  // the user's term and 20 of the 21 glossary entries

    // The preference is read when the terms are built, so each check below asks for a new list.
    f.prefs.set("builtinGlossary", false);
    EXPECT_EQ(SmartDictionary::allTerms(user, f.prefs).size(), 1);
    EXPECT_EQ(SmartDictionary::apply("дипсик", SmartDictionary::allTerms({}, f.prefs), 1), "дипсик");
}

TEST(SmartDictionaryApply, OverlapsGoToTheCloserAndThenTheLongerHit) {
    // Two exact hits of two tokens each share "бук": the first found keeps it.
    const auto terms = SmartDictionary::terms({pair("мак бук", "MacBook"), pair("бук про", "Book Pro")});
    // Once "бук" belongs to the first hit, "про" alone is no match for "бук про" and stays as
    // spoken.
    EXPECT_EQ(SmartDictionary::apply("мой мак бук про", terms, 1), "мой MacBook про");
    // Equal scores: the run covering more tokens comes first.
    const auto longer = SmartDictionary::terms({pair("про", "PRO"), pair("мак бук про", "MacBook Pro")});
    // "про" is listed first and matches exactly too, so the order of the terms does not decide
    // here.
    EXPECT_EQ(SmartDictionary::apply("мой мак бук про", longer, 1), "мой MacBook Pro");
}

TEST(SmartDictionaryApply, MinimumWindowKeepsSingleWords) {
    // "лог ин" has two words, so a one-word run needs a minimum window of one.
    const auto terms = SmartDictionary::terms({pair("лог ин", "LogIn")});
    EXPECT_EQ(SmartDictionary::apply("мой логин", terms, 1), "мой LogIn");
    // With a minimum of two, the single token "логин" is never tried against the term.
    EXPECT_EQ(SmartDictionary::apply("мой логин", terms, 2), "мой логин");
}

// A target with marks around its letters is not applied a second time to its own output.
TEST(SmartDictionaryApply, TargetsWithMarksAreNotDoubled) {
    // In the second row the text holds ".NET" already. A match on the letters alone would put the
    // target in place of "NET" and leave "..NET".
    const struct {
        const char* from;
        const char* to;
        const char* in;
        const char* out;
    } rows[] = {
        {"точка нет", ".NET", "пишу на точка нет", "пишу на .NET"},
        {"точка нет", ".NET", "пишу на .NET", "пишу на .NET"},
        {"решетка тег", "#tag", "ставлю #tag", "ставлю #tag"},
        {"собака мейл", "@mail", "пиши на собака мейл", "пиши на @mail"},
    };
    for (const auto& row : rows) {
        const auto terms = SmartDictionary::terms({pair(QString::fromUtf8(row.from), QString::fromUtf8(row.to))});
        EXPECT_EQ(SmartDictionary::apply(QString::fromUtf8(row.in), terms, 1), QString::fromUtf8(row.out)) << row.in;
    }
}

TEST(SmartDictionaryLibrary, PhoneticPassRunsAfterLiteralPairsUnlessSwitchedOff) {
    test::DictationFixture f;
    // The target looks like a regular expression's replacement, with a group reference and a
    // backslash, and contains its own source word. It has to come out character for character, and
    // only once.
    f.addPair("кот", "$1 \\кот");
    // The literal pair goes in as written; its own output is left alone by the phonetic pass.
    EXPECT_EQ(f.library->applyDictionary("кот и дипсик"), "$1 \\кот и DeepSeek");
    // The switch takes effect at the next call on the same library, and the literal pair goes on
    // working without the phonetic pass.
    f.prefs.set("smartDictionary", false);
    EXPECT_EQ(f.library->applyDictionary("кот и дипсик"), "$1 \\кот и дипсик");
}
