/*
 * Checks how dictated text turns into final text: the stored mode, the instruction built for the
 * model, the spoken prefix, the prompt skills, and the plan and run steps that join them. FakeAI
 * stands in for the model. Its flags decide whether a model is usable and whether work counts as
 * cloud work, and its request list shows what was sent. It answers inside the call, so the tests
 * read results without an event loop. The end-to-end tests change one FakeAI step by step, so the
 * order of their statements matters.
 */
#include "DictationFixture.h"
#include "core/DictationMode.h"
#include "dictation/DictationText.h"
#include "dictation/ModeRewrite.h"
#include "dictation/PromptSkill.h"
#include "dictation/VoicePrefix.h"

#include <gtest/gtest.h>

using namespace voxtell;

namespace {

// An AI service that records its requests and answers at once with a set result.
class FakeAI : public AIService {
public:
    // The two flags give three situations: neither set means no usable model, ready alone a local
    // one, and cloud a usable cloud one whatever ready says.
    bool cloud = false;
    bool ready = false;
    // Unset makes each request fail, while a blank string is a successful answer with nothing in
    // it. The fallback tests need both cases.
    std::optional<QString> answer;
    struct Request {
        QString text;
        QString instruction;  // or the language of a translation
        // Stays empty for a translation, which is how the tests tell translate from rewrite.
        std::optional<AITask> task;
    };
    QList<Request> requests;

    bool routesToCloud(AITask) const override { return cloud; }
    bool usable(AITask) const override { return cloud || ready; }
    // The request is stored before done runs, and done runs before this returns. Callers may
    // therefore capture local variables by reference in the callback.
    void rewrite(const QString& text, const QString& instruction, AITask task, Done done) override {
        requests << Request{text, instruction, task};
        done(result());
    }
    void translate(const QString& text, const QString& language, Done done) override {
        requests << Request{text, language, std::nullopt};
        done(result());
    }
    // Fails the test without stopping it and never calls the callback, so a plan that asked for a
    // summary would also deliver no text.
    void summarize(const QString&, Progress, Done) override { ADD_FAILURE() << "no summaries in dictation"; }
    AIResult result() const { return answer ? AIResult(*answer) : std::unexpected(AIError{"failed"}); }
};

// Returns a copy, which a test may alter without touching the built-in list. An unknown name gives
// a default-constructed skill instead of a failure.
PromptSkill skillNamed(const QString& name) {
    for (const PromptSkill& s : PromptSkill::builtIn())
        if (s.name == name) return s;
    return {};
}

}  // namespace

TEST(DictationMode, StoredChoiceAndCycle) {
    test::DictationFixture f;
    EXPECT_EQ(DictationModes::current(f.prefs), DictationMode::plain);
    // An unknown name and a value of the wrong type both read back as plain. The number 3 is not
    // taken as a position in the list of modes.
    f.prefs.set("dictationMode", "poetry");
    EXPECT_EQ(DictationModes::current(f.prefs), DictationMode::plain);
    f.prefs.set("dictationMode", 3);
    EXPECT_EQ(DictationModes::current(f.prefs), DictationMode::plain);
    DictationModes::setCurrent(f.prefs, DictationMode::promptMedia);
    // The choice is stored by its raw name, so renaming a raw value would make saved choices fall
    // back to plain.
    EXPECT_EQ(f.prefs.storedValue("dictationMode")->toString(), "promptMedia");
    EXPECT_EQ(DictationModes::current(f.prefs), DictationMode::promptMedia);

    QStringList cycle;
    DictationMode m = DictationMode::plain;
    // Seven modes take eight steps: the eighth entry proves that code wraps round to plain.
    for (int i = 0; i < 8; ++i, m = DictationModes::next(m)) cycle << DictationModes::raw(m);
    EXPECT_EQ(cycle.join(','), "plain,message,email,tasks,promptChat,promptMedia,code,plain");
    for (DictationMode mode : DictationModes::allCases()) {
        // Each raw name must lead back to its own mode, so two modes can't share one.
        EXPECT_EQ(DictationModes::fromRaw(DictationModes::raw(mode)), mode);
        EXPECT_EQ(DictationModes::needsAI(mode), mode != DictationMode::plain && mode != DictationMode::code);
        EXPECT_FALSE(DictationModes::title(mode).isEmpty());
    }
}

TEST(DictationMode, Instructions) {
    using DictationModes::instruction;
    const QString closing =
        "Keep every fact, name, number and date the user said. Do not invent anything. Output "
        "only the result, no comments, no reasoning.";
    EXPECT_EQ(instruction(DictationMode::plain, std::nullopt, true), "");
    EXPECT_EQ(instruction(DictationMode::code, std::nullopt, true), "");
    // The skill passed here must leave no trace: outside the prompt modes the instruction still
    // ends with the common closing sentence.
    const QString tasks = instruction(DictationMode::tasks, skillNamed("Kling"), true);
    EXPECT_TRUE(tasks.startsWith("Convert the dictated text into a concise to-do list"));
    EXPECT_TRUE(tasks.endsWith("Mention who and when if the user said it. " + closing));

    const QString localBare = instruction(DictationMode::promptMedia, std::nullopt, false);
    EXPECT_TRUE(localBare.endsWith(closing));
    const QString cloudBare = instruction(DictationMode::promptMedia, std::nullopt, true);
    // The cloud wording is the local wording plus a block of rules, so a change to the local text
    // must show up in both.
    EXPECT_TRUE(cloudBare.startsWith(localBare + "\n\nFollow these rules. Where they define the output format, they "
                                                 "take priority:\n- Write in English. Any text"));
    EXPECT_TRUE(
        cloudBare.endsWith("\n- Never copy real people or trademarked characters; describe an original look "
                           "instead."));
    // The gap gives 2 line breaks, the heading 1, and seven rules have 6 breaks between them: 9 in
    // all. A trailing line break would make it 10.
    EXPECT_EQ(cloudBare.count('\n'), 2 + 1 + 6);  // the gap, the heading and seven rule lines
    const PromptSkill kling = skillNamed("Kling");
    // With a skill, the local instruction carries the short guide, and the cloud one below carries
    // the details under a heading that gives them priority over the format.
    EXPECT_EQ(instruction(DictationMode::promptMedia, kling, false),
              localBare + "\n\nFollow this guide for Kling:\n" + kling.guide);
    EXPECT_EQ(instruction(DictationMode::promptMedia, kling, true),
              localBare +
                  "\n\nFollow these rules for Kling. Where they define the output format, they take "
                  "priority:\n" +
                  *kling.details);
    // A skill without details must still work in the cloud: the guide takes their place.
    PromptSkill noDetails = kling;
    noDetails.details.reset();
    EXPECT_TRUE(instruction(DictationMode::promptMedia, noDetails, true).endsWith(":\n" + kling.guide));
}

TEST(VoicePrefix, Parse) {
    using VoicePrefix::Action;
    const QList<PromptSkill>& skills = PromptSkill::builtIn();
    // The values of an action are, in order, a rewriting instruction, a target language, a mode
    // and the body. The body loses the prefix and the punctuation after it and starts with a
    // capital. Words that pick a prompt mode stay in it: "картинку" selects promptMedia and is
    // still the first word of the body.
    const struct {
        const char* said;
        // No value means that the text holds no command. That covers an unknown language, a prefix
        // that is only part of a longer word, and a prefix that isn't at the start. A bare
        // "письмом" is still a command, with an empty body.
        std::optional<Action> action;
    } rows[] = {
        {"Переведи на английский: привет, как дела", Action{{}, "English", {}, "Привет, как дела"}},
        {"переведи это на немецком — я приду завтра", Action{{}, "German", {}, "Я приду завтра"}},
        {"translate to japanese good morning", Action{{}, "Japanese", {}, "Good morning"}},
        {"\t переведи на тайский sawasdee", Action{{}, "Thai", {}, "Sawasdee"}},
        {"Переведи на эльфийский привет", std::nullopt},
        {"сделай это вежливо, пришли отчёт", Action{"Rewrite politely and respectfully.", {}, {}, "Пришли отчёт"}},
        {"make it shorter: we met on Monday", Action{"Make it shorter and more concise.", {}, {}, "We met on Monday"}},
        {"напиши промт про кота в космосе", Action{{}, {}, DictationMode::promptChat, "Про кота в космосе"}},
        {"напиши промт картинку кота в космосе", Action{{}, {}, DictationMode::promptMedia, "Картинку кота в космосе"}},
        {"промт для клинг: девушка идёт по пляжу",
         Action{{}, {}, DictationMode::promptMedia, "Для клинг: девушка идёт по пляжу"}},
        {"промтовый отдел", std::nullopt},
        {"Письмом: Иван, встречу переносим", Action{{}, {}, DictationMode::email, "Иван, встречу переносим"}},
        {"письмом", Action{{}, {}, DictationMode::email, ""}},
        {"как письмоносец пришёл", std::nullopt},
        {"ну переведи на английский привет", std::nullopt},
        {"İstanbul'u переведи", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(VoicePrefix::parse(QString::fromUtf8(row.said), skills), row.action) << row.said;
}

// A character whose lower case is longer must not shift the body taken from the original.
TEST(VoicePrefix, BodyKeepsItsPlaceAfterLengthChangingLowerCase) {
    // Each İ becomes two code units in lower case, so the nine units after the prefix grow to
    // eleven. A body cut by its lowered length would start two units too early.
    const auto action = VoicePrefix::parse(QString::fromUtf8("Письмом İİ: текст"), PromptSkill::builtIn());
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ(action->body, QString::fromUtf8("İİ: текст"));
}

TEST(PromptSkill, Detect) {
    const auto& skills = PromptSkill::builtIn();
    // Inflected names are a matter of degree: "сиданса" still finds Seedance, but "клинга" must
    // not find Kling.
    const struct {
        const char* text;
        const char* skill;  // empty: none
    } rows[] = {
        {"промт для клинг: девушка идёт по пляжу", "Kling"},
        {"промт для клинга: девушка идёт", ""},
        {"Промт для сиданса: закат над морем", "Seedance"},
        {"ролик для veo3 про город", "Veo"},
        {"сделай раскадровку ролика про кофе", "Storyboard"},
        {"нарисуй в миджорни кота", "Midjourney"},
        {"просто текст", ""},
    };
    for (const auto& row : rows) {
        const auto found = PromptSkill::detect(QString::fromUtf8(row.text), skills);
        EXPECT_EQ(found ? found->name : QString(), QString::fromUtf8(row.skill)) << row.text;
    }
    // The load test below uses the same count to recognise the built-in list, so adding a skill
    // means changing the number there too.
    ASSERT_EQ(skills.size(), 11);
    for (const PromptSkill& s : skills) {
        EXPECT_TRUE(s.guide.startsWith("- ")) << s.id.toStdString();
        // Details are optional even for built-in skills, so code that reads them must check first.
        if (s.details) {
            EXPECT_TRUE(s.details->endsWith("prompt.")) << s.id.toStdString();
        }
    }
}

// Loading is all or nothing: a file that decodes replaces the whole built-in list, and one that
// doesn't is ignored as a whole.
TEST(PromptSkill, UserFileReplacesBuiltInsOnlyWhenItDecodes) {
    const QString folder = test::freshFolder("skills");
    const QString path = folder + "/prompt-skills.json";
    auto loadNames = [&] {
        QStringList names;
        for (const PromptSkill& s : PromptSkill::load(folder)) names << s.id;
        return names.join(',');
    };
    EXPECT_EQ(PromptSkill::load(folder).size(), 11);  // no file

    // An empty array is a valid file, so it leaves the user with no skills and does not bring the
    // built-in ones back.
    test::writeFile(path, "[]");
    EXPECT_EQ(loadNames(), "");
    EXPECT_EQ(PromptSkill::detect("промт для клинг", PromptSkill::load(folder)), std::nullopt);

    test::writeFile(path, R"([{"id":"a","name":"A","triggers":["x"]}])");  // no guide
    EXPECT_EQ(PromptSkill::load(folder).size(), 11);
    test::writeFile(path, "{not json");
    EXPECT_EQ(PromptSkill::load(folder).size(), 11);
    // Details may be missing or null, but a value of another type rejects the file, just as a
    // missing guide does.
    test::writeFile(path, R"([{"id":"a","name":"A","triggers":["x"],"guide":"g","details":5}])");
    EXPECT_EQ(PromptSkill::load(folder).size(), 11);

    // This file must load despite a null, an unknown key and a blank trigger.
    test::writeFile(path, R"([{"id":"pix","name":"Pix Studio","triggers":["","пикс студио"],"guide":"- be brief",
                              "details":null,"extra":1}])");
    const auto skills = PromptSkill::load(folder);
    ASSERT_EQ(skills.size(), 1);
    EXPECT_EQ(skills[0].details, std::nullopt);
    // The blank trigger names nothing; the spoken name is found by sound.
    EXPECT_EQ(PromptSkill::detect("кот в космосе", skills), std::nullopt);
    // The last vowel differs from the trigger "пикс студио", as speech recognition might write it,
    // and the skill is still found.
    EXPECT_EQ(PromptSkill::detect("сделай в пикс студиа кота", skills), skills[0]);
    EXPECT_TRUE(DictationModes::instruction(DictationMode::promptMedia, skills[0], true).endsWith(":\n- be brief"));
}

TEST(DictationText, SnippetsPrefixesListsAndModes) {
    test::DictationFixture f;
    FakeAI ai;
    const auto& skills = PromptSkill::builtIn();
    // Planning picks the work from the input, the settings and the state of the model, and running
    // carries it out. The fake and the settings are captured by reference, so changes made between
    // calls apply to the next one.
    auto finalText = [&](DictationText::Input input) {
        QString out;
        DictationText::run(DictationText::plan(input, f.prefs, ai, skills), ai, [&](QString t) { out = t; });
        return out;
    };
    Snippet s;
    s.trigger = "мой адрес";
    s.text = "ул. Ленина, 1";

    // A snippet wins over everything else.
    EXPECT_EQ(finalText({"мой адрес", DictationMode::email, {s}, {}}), "ул. Ленина, 1");
    EXPECT_TRUE(ai.requests.isEmpty());

    // No usable model: modes that need one leave the text, and the list format applies.
    EXPECT_EQ(finalText({"Молоко, хлеб, яйца списком", DictationMode::message, {}, {}}), "• Молоко\n• Хлеб\n• Яйца");
    // The prefix is removed even when no model can write the email, so the command itself never
    // lands in the text.
    EXPECT_EQ(finalText({"Письмом: Иван, встречу переносим", DictationMode::plain, {}, {}}), "Иван, встречу переносим");
    EXPECT_EQ(finalText({"переведи на английский привет", DictationMode::plain, {}, {}}), "Привет");
    EXPECT_TRUE(ai.requests.isEmpty());

    // Code mode needs no model; a translation that cannot be made leaves the body as spoken.
    EXPECT_EQ(finalText({"позови user name.", DictationMode::code, {}, {"userName"}}), "позови userName");
    // The translation prefix takes the place of code mode here: the words are not joined into
    // userName as they were in the line before.
    EXPECT_EQ(finalText({"переведи на английский user name.", DictationMode::code, {}, {"userName"}}), "User name");

    // A ready local model: style prefix first, then the mode's own instruction, task by mode.
    ai.ready = true;
    ai.answer = "Готово!";
    EXPECT_EQ(finalText({"сделай это вежливо, пришли отчёт", DictationMode::message, {}, {}}), "Готово!");
    ASSERT_EQ(ai.requests.size(), 1);
    EXPECT_EQ(ai.requests[0].text, "Пришли отчёт");
    // The style and mode instructions are joined by a blank line, so one request does both jobs.
    EXPECT_TRUE(ai.requests[0].instruction.startsWith("Rewrite politely and respectfully.\n\nRewrite the dictated"));
    EXPECT_EQ(ai.requests[0].task, AITask::modes);

    // The prompt prefix switches to a prompt mode with the skill it names; the cloud gets details.
    ai.cloud = true;
    // Requests add up across calls, so the list is emptied before each new count.
    ai.requests.clear();
    finalText({"промт для клинг: девушка идёт по пляжу", DictationMode::plain, {}, {}});
    ASSERT_EQ(ai.requests.size(), 1);
    EXPECT_EQ(ai.requests[0].task, AITask::prompts);
    // The temporary skill lives until the end of this statement, which keeps the reference to its
    // details valid. The built-in Kling skill must have details.
    EXPECT_TRUE(ai.requests[0].instruction.endsWith(*skillNamed("Kling").details));

    // An empty answer falls back to the text with the list request honoured.
    ai.answer = QString("  ");
    EXPECT_EQ(finalText({"раз, два списком", DictationMode::tasks, {}, {}}), "• Раз\n• Два");
    // So does a failed request.
    ai.answer.reset();
    EXPECT_EQ(finalText({"раз, два списком", DictationMode::tasks, {}, {}}), "• Раз\n• Два");

    // Translation goes to the translator with the English name of the language.
    ai.answer = "Hello";
    ai.requests.clear();
    EXPECT_EQ(finalText({"переведи на английский привет", DictationMode::plain, {}, {}}), "Hello");
    ASSERT_EQ(ai.requests.size(), 1);
    EXPECT_EQ(ai.requests[0].instruction, "English");

    // Switches turn the spoken prefix and list requests off.
    f.prefs.set("cmdPrefix", false);
    f.prefs.set("cmdFormat", false);
    ai.ready = ai.cloud = false;
    // With the switches off the text comes back unchanged, down to its small first letter.
    EXPECT_EQ(finalText({"письмом раз, два списком", DictationMode::plain, {}, {}}), "письмом раз, два списком");
}

// The spoken prefix is taken before the list request: a translation carries the list words
// in its body; a list asked for in a mode the model rewrites becomes its last instruction.
TEST(DictationText, ListRequestsAfterThePrefix) {
    test::DictationFixture f;
    FakeAI ai;
    ai.ready = true;
    ai.answer = "Готово";
    const auto& skills = PromptSkill::builtIn();
    // Empties the request list first, so that the counts and index 0 below refer to this call
    // alone.
    const auto ask = [&](const QString& said, DictationMode mode) {
        ai.requests.clear();
        QString out;
        DictationText::run(DictationText::plan({said, mode, {}, {}}, f.prefs, ai, skills), ai,
                           [&](QString t) { out = t; });
        return out;
    };

    ask("переведи на английский молоко, хлеб списком", DictationMode::plain);
    ASSERT_EQ(ai.requests.size(), 1);
    EXPECT_EQ(ai.requests[0].task, std::nullopt);  // a translation
    // "списком" is still in the text sent, and no bullets are made from it here.
    EXPECT_EQ(ai.requests[0].text, "Молоко, хлеб списком");

    // The third row starts in plain mode, which needs no model by itself. The style prefix brings
    // the model in, and the list request then follows as an instruction.
    const struct {
        const char* said;
        DictationMode mode;
        const char* text;
        const char* first;  // how the instruction begins
        const char* last;   // and how it ends
    } rows[] = {
        {"Раз, два, три списком", DictationMode::message, "Раз, два, три", "Rewrite the dictated",
         "\n\nFormat the result as a bulleted list."},
        {"Раз, два, три нумерованным списком", DictationMode::email, "Раз, два, три", "Turn the dictated",
         "\n\nFormat the result as a numbered list."},
        {"сделай это вежливо, раз, два списком", DictationMode::plain, "Раз, два", "Rewrite politely and respectfully.",
         "\n\nFormat the result as a bulleted list."},
        {"Раз, два списком", DictationMode::promptChat, "Раз, два", "The user dictated",
         "\n\nFormat the result as a bulleted list."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.said);
        EXPECT_EQ(ask(QString::fromUtf8(row.said), row.mode), "Готово");
        // Stops the test when nothing was sent, because the checks below index the list.
        ASSERT_EQ(ai.requests.size(), 1);
        EXPECT_EQ(ai.requests[0].text, QString::fromUtf8(row.text));
        EXPECT_TRUE(ai.requests[0].instruction.startsWith(QString::fromUtf8(row.first)))
            << ai.requests[0].instruction.toStdString();
        EXPECT_TRUE(ai.requests[0].instruction.endsWith(QString::fromUtf8(row.last)))
            << ai.requests[0].instruction.toStdString();
    }

    // Without a model, or in a mode that needs none, the list is made here and nothing is asked.
    EXPECT_EQ(ask("раз, два списком", DictationMode::plain), "• Раз\n• Два");
    // The model is still ready at this point, so the empty list shows that plain mode alone avoids
    // the request.
    EXPECT_TRUE(ai.requests.isEmpty());
    ai.ready = false;
    EXPECT_EQ(ask("раз, два нумерованным списком", DictationMode::message), "1. Раз\n2. Два");
    EXPECT_TRUE(ai.requests.isEmpty());
}
