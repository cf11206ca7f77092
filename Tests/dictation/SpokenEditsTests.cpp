/*
 * Covers what the program does with an utterance that is more than plain text: a snippet's
 * trigger, an edit of the text before it, or a request for a list. Each recogniser returns an
 * empty optional when the utterance is not its own, so ordinary speech can pass through as text.
 * Edits and lists work in two steps, a parse of the words said and then a pure change of the text
 * it is given. Snippets are found in one step, by the same kind of sound key as dictionary terms.
 */
#include "DictationFixture.h"
#include "dictation/SnippetMatcher.h"
#include "dictation/VoiceEdit.h"
#include "dictation/VoiceFormat.h"

#include <gtest/gtest.h>

using namespace voxtell;

namespace {

Snippet snippet(const QString& trigger, const QString& text) {
    Snippet s;
    s.trigger = trigger;
    s.text = text;
    return s;
}

// Reduces the match to its text for comparison, keeping "no snippet" apart from a snippet whose
// text is empty.
std::optional<QString> matchText(const QString& said, const QList<Snippet>& snippets) {
    const auto s = SnippetMatcher::match(said, snippets);
    return s ? std::optional(s->text) : std::nullopt;
}

}  // namespace

TEST(SnippetMatcher, WholeUtteranceByKey) {
    // "вставь" is a trigger here and also the command word that may stand before a trigger, so it
    // must not be stripped when it is all that was said. The trigger "и" has a key too short to
    // match, even when said exactly.
    const QList<Snippet> snippets = {snippet("мой адрес", "ул. Ленина, 1"), snippet("подпись в письме", "С уважением"),
                                     snippet("вставь", "VERB"), snippet("и", "too short")};
    // Case, extra spaces, closing marks and a leading "вставь" or "insert" do not count, but the
    // rest has to be the trigger as a whole: a trigger in the middle of a sentence gives nothing.
    const struct {
        const char* said;
        std::optional<QString> text;
    } rows[] = {
        {"Вставь мой адрес.", "ул. Ленина, 1"},
        {"мой адрес", "ул. Ленина, 1"},
        {"insert  мой адрес!", "ул. Ленина, 1"},
        {"пришли мой адрес Ивану", std::nullopt},
        {"мой адресс", "ул. Ленина, 1"},      // same key after collapsing
        {"мой одрес", "ул. Ленина, 1"},       // unstressed vowel blurred
        {"мой адрек", "ул. Ленина, 1"},       // one edit away from a long key
        {"мой адрок", std::nullopt},          // two edits away
        {"подпись в письмо", "С уважением"},  // a long key within one edit
        {"вставь", "VERB"},                   // the command word alone stays
        {"и", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(matchText(QString::fromUtf8(row.said), snippets), row.text) << row.said;
    EXPECT_EQ(SnippetMatcher::match("мой адрес", {}), std::nullopt);
}

TEST(SnippetMatcher, ShortTriggerKeysNeedEquality) {
    const QList<Snippet> snippets = {snippet("почта", "me@example.com")};  // key "pachta": 6
    // An unstressed о and а give the same key, so this is equality and not a tolerated edit.
    EXPECT_EQ(matchText("почто", snippets), "me@example.com");
    const QList<Snippet> shortOnes = {snippet("дом", "Home")};  // key "dam"
    EXPECT_EQ(matchText("дом", shortOnes), "Home");
    // One vowel apart, which a long key would forgive. In a key of three letters it makes another
    // word.
    EXPECT_EQ(matchText("дым", shortOnes), std::nullopt);
}

TEST(VoiceEdit, Parse) {
    using namespace VoiceEdit;
    // The phrase has to fill the utterance: a trailing "пожалуйста" makes it plain text, and
    // "замени на" with neither word given is no command. The words of a replacement keep their
    // case and lose the closing mark.
    const struct {
        const char* said;
        std::optional<Command> command;
    } rows[] = {
        {"Удали последнее предложение.", DeleteLastSentence{}},
        {"remove the last sentence", DeleteLastSentence{}},
        {"Delete the last word", DeleteLastWord{}},
        {"сотри последнее слово!", DeleteLastWord{}},
        {"удали всё", DeleteAll{}},
        {"clear it", DeleteAll{}},
        {"Замени вторник на среду.", Replace{"вторник", "среду"}},
        {"replace Monday with Friday", Replace{"Monday", "Friday"}},
        {"замени на", std::nullopt},
        {"удали последнее слово пожалуйста", std::nullopt},
        {"просто текст", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(parse(QString::fromUtf8(row.said)), row.command) << row.said;
}

TEST(VoiceEdit, Apply) {
    using namespace VoiceEdit;
    // An empty string and an empty optional differ here: deleting the only sentence leaves "",
    // while a replacement that finds nothing gives no result, so the text stands. The last word
    // goes together with the mark after it. A replacement changes the last whole-word occurrence,
    // puts the new word in exactly as given ("Он" becomes "она"), and falls back on sound when no
    // spelling matches.
    const struct {
        const char* name;
        Command command;
        const char* before;
        std::optional<QString> after;
    } rows[] = {
        {"last sentence", DeleteLastSentence{}, "Привет. Как дела?", "Привет."},
        {"single sentence", DeleteLastSentence{}, "Одно предложение", ""},
        {"last word", DeleteLastWord{}, "Купить молоко и хлеб!", "Купить молоко и"},
        {"all", DeleteAll{}, "что угодно", ""},
        {"last occurrence", Replace{"вторник", "среду"}, "Встреча во вторник, не во вторник утром",
         "Встреча во вторник, не во среду утром"},
        {"any case", Replace{"ВТОРНИК", "среду"}, "во вторник", "во среду"},
        {"whole words only", Replace{"он", "она"}, "Он купил телефон", "она купил телефон"},
        {"not inside a word", Replace{"он", "она"}, "телефон", std::nullopt},
        {"by sound", Replace{"дипсик", "DeepSeek"}, "Спроси у Дипсиг сегодня", "Спроси у DeepSeek сегодня"},
        {"nothing sounds alike", Replace{"кошка", "собака"}, "Привет всем", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(apply(row.command, QString::fromUtf8(row.before)), row.after) << row.name;
}

TEST(VoiceFormat, ParseRequests) {
    using VoiceFormat::ListRequest;
    // The words asking for a list must be whole words at the end of the utterance. The dash or
    // comma that joined them to the items goes with them, and the closing period too.
    const struct {
        const char* said;
        std::optional<ListRequest> request;
    } rows[] = {
        {"Молоко, хлеб, яйца списком", ListRequest{"Молоко, хлеб, яйца", false}},
        {"Молоко, хлеб, яйца — нумерованным списком.", ListRequest{"Молоко, хлеб, яйца", true}},
        {"milk, bread as a numbered list", ListRequest{"milk, bread", true}},
        {"Составь план", std::nullopt},
        {"списком ниже перечислю", std::nullopt},
        {"запиши всписком", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(VoiceFormat::parse(QString::fromUtf8(row.said)), row.request) << row.said;
}

TEST(VoiceFormat, Lists) {
    // Commas or sentence ends separate the items, but a mark between digits does not: "2.5" and
    // "1,5" stay whole. Openers such as "Во-первых," and "Потом", and the "и ещё" before a last
    // item, are dropped, while the "и" inside "икра и сыр" stays. Items get a capital and lose
    // their period. Empty input gives empty output, not a lone bullet.
    const struct {
        const char* in;
        bool numbered;
        const char* out;
    } rows[] = {
        {"Молоко, хлеб, яйца", false, "• Молоко\n• Хлеб\n• Яйца"},
        {"Молоко, хлеб, яйца", true, "1. Молоко\n2. Хлеб\n3. Яйца"},
        {"Во-первых, купить хлеб. Потом забрать посылку.", false, "• Купить хлеб\n• Забрать посылку"},
        {"икра и сыр, и ещё вино", false, "• Икра и сыр\n• Вино"},
        {"Взять 2.5 кг муки. Купить 1,5 литра молока.", false, "• Взять 2.5 кг муки\n• Купить 1,5 литра молока"},
        {"мука 2,5 кг, сахар, соль", false, "• Мука 2,5 кг\n• Сахар\n• Соль"},
        {"одно", false, "• Одно"},
        {"", false, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(VoiceFormat::list(QString::fromUtf8(row.in), row.numbered), QString::fromUtf8(row.out)) << row.in;
}
