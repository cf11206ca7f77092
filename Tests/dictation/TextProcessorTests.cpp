/*
 * Follows a recognised text to what is finally inserted, together with two flags: the first says
 * that a send was asked for, the second an undo. process() puts the text through the user's
 * dictionary, spoken commands, removal of hesitations and filler words, tidying, and the rules of
 * the application it is meant for. The preferences and the library are passed in on each call, so
 * a test changes them on one fixture and runs more rows. Tidying is also tested by itself.
 */
#include "DictationFixture.h"
#include "dictation/TextProcessor.h"

#include <gtest/gtest.h>

using namespace voxtell;
using TextProcessor::Outcome;

namespace {

struct Row {
    const char* name;
    const char* in;
    Outcome out;
};

// Without an application no rule can apply. The second call to process() is part of the failure
// message, which is evaluated only when the comparison fails.
void runRows(test::DictationFixture& f, std::initializer_list<Row> rows, std::optional<QString> app = std::nullopt) {
    for (const Row& row : rows)
        EXPECT_EQ(TextProcessor::process(QString::fromUtf8(row.in), app, *f.library, f.prefs), row.out)
            << row.name << ": got «"
            << TextProcessor::process(QString::fromUtf8(row.in), app, *f.library, f.prefs).text.toStdString() << "»";
}

}  // namespace

TEST(TextProcessor, SpokenCommandsWithDefaults) {
    test::DictationFixture f;
    // Undo counts only as the whole utterance, and send only as a whole word at the end, so
    // "отмена заказа" and "resend" stay text. A new line swallows the marks around the command and
    // the next line gets a capital. Japanese is written without spaces, so there the command is
    // found between other characters.
    runRows(f, {
                   {"undo alone", "Отмена.", {"", false, true}},
                   {"undo english", " undo that! ", {"", false, true}},
                   {"undo is a whole utterance", "отмена заказа", {"Отмена заказа", false, false}},
                   {"send at the end", "Привет, отправь", {"Привет", true, false}},
                   {"send alone", "отправь", {"", true, false}},
                   {"send not at the end", "отправь письмо Ивану", {"Отправь письмо Ивану", false, false}},
                   {"word ending in send", "please resend", {"Please resend", false, false}},
                   {"new line", "Первая строка новая строка вторая", {"Первая строка\nВторая", false, false}},
                   {"new paragraph", "Итак. Новый абзац. дальше", {"Итак\n\nДальше", false, false}},
                   {"new line needs whole words",
                    "add new paragraphs and a new linen",
                    {"Add new paragraphs and a new linen", false, false}},
                   {"japanese new line", "一行目改行二行目", {"一行目\n二行目", false, false}},
                   {"hesitation", "ээ, значит так", {"Значит так", false, false}},
                   {"hesitation is a whole word", "Эмма пришла", {"Эмма пришла", false, false}},
                   {"english hesitation", "so umm we ship, uh, tomorrow", {"So we ship, tomorrow", false, false}},
                   {"empty", "", {"", false, false}},
               });
}

TEST(TextProcessor, SwitchesTurnStepsOff) {
    test::DictationFixture f;
    // With all four off, the command words and sounds come through as text, and only tidying still
    // acts: "undo" becomes "Undo".
    f.prefs.set("cmdUndo", false);
    f.prefs.set("cmdSend", false);
    f.prefs.set("cmdNewLine", false);
    f.prefs.set("removeSounds", false);
    runRows(f, {
                   {"undo is text", "undo", {"Undo", false, false}},
                   {"send is text", "привет отправь", {"Привет отправь", false, false}},
                   {"new line is text", "раз новая строка два", {"Раз новая строка два", false, false}},
                   {"sounds stay", "ээ, да", {"Ээ, да", false, false}},
               });
}

TEST(TextProcessor, FillerWords) {
    test::DictationFixture f;
    runRows(f, {{"off by default", "ну, это работает", {"Ну, это работает", false, false}}});
    // Removing a filler also removes the comma after it; otherwise "ну, как бы, это" would leave
    // stray commas at the start.
    f.prefs.set("removeParasites", true);
    runRows(f, {
                   {"default list", "ну, как бы, это работает", {"Это работает", false, false}},
                   {"whole words only", "нужно типажи подобрать", {"Нужно типажи подобрать", false, false}},
               });
    // A list of separators alone holds no words. It must neither bring back the default list nor
    // turn into an empty pattern, which would match everywhere.
    f.prefs.set("parasiteWords", " , ,, ");
    runRows(f, {{"blank list removes nothing", "ну, как бы, да", {"Ну, как бы, да", false, false}}});
    // As a pattern, "a.b" would also take out "axb", and "(x)" would be a group that matches a
    // bare x. Both must match only as written, including the brackets at the edges of the word.
    f.prefs.set("parasiteWords", "a.b, (x)");
    runRows(f, {{"metacharacters are literal", "a.b axb (x) done", {"Axb done", false, false}}});
}

TEST(TextProcessor, Tidy) {
    // A leading dash goes when a space follows it, as in a list, and stays as the minus of "-5".
    // Of two marks in a row the stronger stays: ",." becomes a period. The capital skips an
    // opening quote but not a digit, and each line gets its own. Upper-casing "ß" gives two
    // letters, so the result may be longer than the input.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"привет , мир !", "Привет, мир!"},
        {"да,. нет", "Да. нет"},
        {"- пункт", "Пункт"},
        {"«привет»", "«Привет»"},
        {"1 апреля", "1 апреля"},
        {"-5 градусов", "-5 градусов"},
        {"раз\n  два  три ", "Раз\nДва три"},
        {"straße", "Straße"},
        {"ß", "SS"},
        {" , ; начало", "Начало"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TextProcessor::tidy(QString::fromUtf8(row.in)), QString::fromUtf8(row.out)) << row.in;
}

TEST(TextProcessor, ApplicationRules) {
    test::DictationFixture f;
    AppRule chat;
    chat.bundleID = "org.telegram.desktop";
    chat.lowercaseStart = true;
    chat.noTrailingPeriod = true;
    // A second rule for the same application that differs only in the capital. The rows expect
    // "готово", which shows that the first rule in the list wins.
    AppRule shadowed = chat;
    shadowed.lowercaseStart = false;
    f.library->setAppRules({chat, shadowed});
    // Only a single closing period is dropped, never an ellipsis. The first letter is lowered
    // unless the word is an abbreviation in capitals, and the Russian "Я" keeps its capital, while
    // the English "I" does not.
    runRows(f,
            {
                {"period goes", "Готово.", {"готово", false, false}},
                {"ellipsis stays", "Подожди...", {"подожди...", false, false}},
                {"lower start", "Привет всем", {"привет всем", false, false}},
                {"abbreviation", "NASA launched", {"NASA launched", false, false}},
                {"ya", "Я думаю", {"Я думаю", false, false}},
                {"one letter", "I think", {"i think", false, false}},
                {"mixed case word", "McDonald's", {"mcDonald's", false, false}},
            },
            QStringLiteral("org.telegram.desktop"));
    // An application id is compared with its case: the capital T makes this another application,
    // and the text keeps its period.
    runRows(f, {{"other application", "Готово.", {"Готово.", false, false}}}, QStringLiteral("org.Telegram.desktop"));
    runRows(f, {{"no application", "Готово.", {"Готово.", false, false}}});
    f.prefs.set("appRulesOn", false);
    runRows(f, {{"rules off", "Готово.", {"Готово.", false, false}}}, QStringLiteral("org.telegram.desktop"));
}

// A rule picked from the installed applications names the desktop entry; a window that
// announces no desktop id is named by its WM_CLASS, which the entry claims.
TEST(TextProcessor, ARuleFromTheInstalledListAppliesToAWindowNamedByItsClass) {
    test::DictationFixture f;
    AppRule chat;
    chat.bundleID = "org.example.Chatter";
    chat.path = "/usr/share/applications/org.example.Chatter.desktop";
    chat.lowercaseStart = true;
    chat.noTrailingPeriod = true;
    f.library->setAppRules({chat});
    // Supplies the window classes an installed entry claims, so that no desktop file has to exist.
    // Any other rule gets an empty list and can match by its id alone.
    f.library->setEntryClasses([](const AppRule& r) {
        return r.bundleID == u"org.example.Chatter" ? QStringList{"chatter", "org.example.chatter"} : QStringList();
    });
    // The class is given as "chatter" and the window says "Chatter": unlike the id, classes match
    // whatever their case.
    runRows(f, {{"window class", "Готово.", {"готово", false, false}}}, QStringLiteral("Chatter"));
    runRows(f, {{"desktop id", "Готово.", {"готово", false, false}}}, QStringLiteral("org.example.Chatter"));
    // The whole name has to match. A class that merely begins with "chatter" gets no rule.
    runRows(f, {{"another window", "Готово.", {"Готово.", false, false}}}, QStringLiteral("Chatterbox"));
}

TEST(TextProcessor, DictionaryRunsFirst) {
    test::DictationFixture f;
    // Were the undo command looked for first, "отмена" would come back as an empty text with the
    // undo flag set. After the pair, the utterance is "Отмена заказа", which is no longer the
    // command alone.
    f.addPair("отмена", "Отмена заказа");
    runRows(f, {{"pair turns undo into text", "отмена", {"Отмена заказа", false, false}}});
}
