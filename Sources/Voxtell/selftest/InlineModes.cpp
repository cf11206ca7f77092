/*
 * Runs sample phrases, a given text file or the machine's audio devices through the dictation and
 * recognition code and prints what came back, for a person or a script to compare; no result is
 * judged right or wrong here. The run functions take the shared services and an output, print
 * their lines and return, so tests can call them directly. addInlineModes wraps most of them in a
 * starter that finishes the output once the function is back. The microphone check differs: its
 * answer comes later through a future, and the continuation finishes the output. The text check
 * also changes preferences and application rules while it works.
 */
#include "selftest/InlineModes.h"

#include "core/DictationMode.h"
#include "core/Library.h"
#include "core/Preferences.h"
#include "dictation/CodeMode.h"
#include "dictation/MacCommands.h"
#include "dictation/PromptSkill.h"
#include "dictation/SmartDictionary.h"
#include "dictation/SnippetMatcher.h"
#include "dictation/TextProcessor.h"
#include "dictation/VoiceEdit.h"
#include "dictation/VoiceFormat.h"
#include "dictation/VoicePrefix.h"
#include "meetings/CallDetector.h"
#include "recognition/AudioDevices.h"
#include "recognition/HallucinationFilter.h"
#include "recognition/RecordingStreams.h"
#include "selftest/ValueText.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>

namespace voxtell::selftest {

namespace {

// «text» → «result»
QString mapping(const QString& from, const QString& to) { return QStringLiteral("«%1» → «%2»").arg(from, to); }

// A phrase and what became of it, as one item of two lines and an empty one.
QString inOut(const QString& in, const QString& out) { return QStringLiteral("IN:  %1\nOUT: %2\n").arg(in, out); }

// A present but empty string prints as nothing, so the dash marks a value that is absent.
QString orDash(const std::optional<QString>& value) { return value ? *value : QStringLiteral("-"); }

}  // namespace

// The isFile test turns away folders and missing paths before an open is tried. An empty file is a
// success and gives an empty string, not none. Bytes that are not valid UTF-8 become replacement
// characters instead of failing the read.
std::optional<QString> readText(const QString& path) {
    if (!QFileInfo(path).isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

// Prints the result alone, with no label and no copy of the input, unlike the phrase checks below.
void runApplyDictionary(const QString& text, const SelfTestServices& services, SelfTestOutput& out) {
    out.print(services.library->applyDictionary(text));
}

// Takes the identifiers out of the text first, then applies that one list to fixed phrases, so a
// difference between two output lines comes from the phrases and not from the names known.
void runCode(const QString& text, SelfTestOutput& out) {
    const QStringList ids = CodeMode::identifiers(text, 300);
    // The count covers the whole list while the sample shows its first eight; mid() returns what
    // there is when the list is shorter, so a text without identifiers needs no special case.
    out.print(QStringLiteral("IDS: %1 e.g. %2").arg(ids.size()).arg(ValueText::list(ids.mid(0, 8))));
    static const QStringList phrases{
        QStringLiteral("Обнови функцию finish recording, чтобы она проверяла last inserted app."),
        QStringLiteral("Переименуй screen identifiers в visible names."),
        QStringLiteral("Добавь переменную кэмел кейс user subscription tier."),
        QStringLiteral("Сделай константу max retry count и снейк кейс fetch user data."),
        QStringLiteral("Почему recorder start иногда падает?"),
        QStringLiteral("git status"),
        QStringLiteral("Обычная фраза про пиццу и кино."),
    };
    // The ordinary phrases in the list matter as much as the others: they show whether plain
    // speech passes through unchanged.
    for (const QString& phrase : phrases) out.print(inOut(phrase, CodeMode::apply(phrase, ids)));
}

// Six independent sections, each printing under its own label. They share no results, so one can
// be changed without touching the others.
void runVoice(const SelfTestServices& services, SelfTestOutput& out) {
    // 1. Prefixes.
    static const QStringList prefixes{
        QStringLiteral("Переведи на английский: встретимся в четверг в студии"),
        QStringLiteral("сделай вежливо: пришли файл до вечера"),
        QStringLiteral("Напиши промт для Nano Banana: кошка в скафандре на Луне"),
        QStringLiteral("промт: хочу сценарий рилса про цветокоррекцию"),
        QStringLiteral("Письмом: договорились, переносим съёмку на пятницу"),
        QStringLiteral("Просто обычный текст про переводчика."),
    };
    for (const QString& phrase : prefixes) {
        const std::optional<VoicePrefix::Action> action = VoicePrefix::parse(phrase);
        // An action may come without a mode, for instance when it carries a language or an
        // instruction instead, so both optionals are tested before the inner one is read.
        const std::optional<QString> mode =
            action && action->mode ? std::optional(DictationModes::raw(*action->mode)) : std::nullopt;
        // The five values go into a single arg() call, which fills the places in one pass. Chained
        // calls would search the text already put in, and a phrase holding something like %2 would
        // be replaced again.
        out.print(QStringLiteral("PREFIX «%1» → lang=%2 style=%3 mode=%4 body=«%5»")
                      .arg(phrase, orDash(action ? action->translateTo : std::nullopt),
                           orDash(action ? action->instruction : std::nullopt), orDash(mode),
                           action ? action->body : QString()));
    }

    // 2. Edit commands on one sample text.
    static const QString sample =
        QStringLiteral("Встретимся в четверг в студии. Возьми камеру и свет. Не забудь штатив.");
    // Each edit starts from the same untouched sample, so the commands do not build on one
    // another. The last phrase names a word the sample does not contain, to show a replacement
    // that has nothing to replace.
    static const QStringList edits{
        QStringLiteral("Удали последнее предложение."),
        QStringLiteral("удали последнее слово"),
        QStringLiteral("Замени четверг на пятницу."),
        QStringLiteral("замени штатив на гимбал"),
        QStringLiteral("удали всё"),
        QStringLiteral("Замени масло на оливковое"),
    };
    for (const QString& phrase : edits) {
        const std::optional<VoiceEdit::Command> command = VoiceEdit::parse(phrase);
        // Two outcomes are kept apart: "not a command" means parse did not take the phrase for an
        // edit, while "nil" below means it did but apply gave no text for this sample.
        if (!command) {
            out.print(QStringLiteral("EDIT «%1» → not a command").arg(phrase));
            continue;
        }
        const std::optional<QString> edited = VoiceEdit::apply(*command, sample);
        out.print(QStringLiteral("EDIT «%1» → «%2»").arg(phrase, edited ? *edited : QStringLiteral("nil")));
    }

    // 3. Lists: the list-command tail at the end of the phrase.
    static const QStringList lists{
        QStringLiteral("Купить хлеб, молоко, яйца и сыр, списком"),
        QStringLiteral(
            "Во-первых, написать сценарий. Во-вторых, снять. В-третьих, смонтировать. Нумерованным списком."),
    };
    // A phrase that is not taken for a list request prints nothing at all, so a failed match shows
    // as a missing LIST block.
    for (const QString& phrase : lists)
        if (const std::optional<VoiceFormat::ListRequest> request = VoiceFormat::parse(phrase))
            out.print(QStringLiteral("LIST:\n") + VoiceFormat::list(request->body, request->numbered));

    // 4. Snippets made for this run only.
    const QList<Snippet> snippets{
        Snippet{.trigger = QStringLiteral("мой адрес"), .text = QStringLiteral("ул. Садовая, д. 12, кв. 34")},
        Snippet{.trigger = QStringLiteral("ссылка на канал"), .text = QStringLiteral("https://t.me/voxtell_channel")},
    };
    // Three ways of saying a trigger: alone with a capital and a full stop, after a verb and in
    // another grammatical case, and followed by further words.
    for (const QString& phrase : {QStringLiteral("Мой адрес."), QStringLiteral("вставь ссылку на канал"),
                                  QStringLiteral("мой адрес и телефон")}) {
        const std::optional<Snippet> found = SnippetMatcher::match(phrase, snippets);
        out.print(QStringLiteral("SNIPPET «%1» → %2").arg(phrase, found ? found->text : QStringLiteral("-")));
    }

    // 5. Applications among the desktop entries.
    static const QStringList apps{
        QStringLiteral("телеграм"),  QStringLiteral("сафари"),         QStringLiteral("настройки"),
        QStringLiteral("музыку"),    QStringLiteral("давинчи резолв"), QStringLiteral("финдер"),
        QStringLiteral("терминал"),  QStringLiteral("хром"),           QStringLiteral("заметки"),
        QStringLiteral("календарь"),
    };
    for (const QString& name : apps) {
        // Without the command service every name prints a dash, the same as a name that was not
        // found.
        const std::optional<MacCommands::Item> found =
            services.commands ? services.commands->findApp(name) : std::nullopt;
        out.print(QStringLiteral("APP «%1» → %2").arg(name, found ? found->app.name : QStringLiteral("-")));
    }

    // 6. Prompt skills.
    for (const QString& phrase :
         {QStringLiteral("кошка на луне, для миджорни"), QStringLiteral("видео для клинг: герой бежит"),
          QStringLiteral("просто картинка заката"), QStringLiteral("сорок минут ехать")}) {
        // Two of the phrases name a tool with "для" and two do not; a dash means that no skill was
        // detected.
        const std::optional<PromptSkill> skill = PromptSkill::detect(phrase);
        out.print(QStringLiteral("SKILL «%1» → %2").arg(phrase, skill ? skill->name : QStringLiteral("-")));
    }
}

// Chooses the terms first, the built-in ones or the short table, and then the text, a file or the
// sample phrases. The two choices are independent, so --builtin and --file may be given together.
void runSmart(const SelfTestRequest& request, const SelfTestServices& services, SelfTestOutput& out) {
    QList<SmartDictionary::Term> terms;
    if (request.has(u"--builtin")) {
        // The first argument is empty, so no replacements are handed in here; what else counts is
        // up to the preferences passed beside it.
        terms = SmartDictionary::allTerms({}, *services.prefs);
    } else {
        // The table holds plain UTF-8 bytes, which is why the loop below converts both halves with
        // fromUtf8 before making replacements of them.
        static const QList<std::pair<const char*, const char*>> pairs{
            {"нанобанана", "Nano Banana"},
            {"ари алекса", "ARRI Alexa"},
            {"сиданс", "Seedance"},
            {"клинг", "Kling"},
            {"долли зум", "dolly zoom"},
            {"клод", "Claude"},
            {"давинчи резолв", "DaVinci Resolve"},
            {"деплой", "задеплоим"},
            {"лут", "LUT"},
        };
        QList<Replacement> replacements;
        for (const auto& [from, to] : pairs)
            replacements.append(Replacement{.from = QString::fromUtf8(from), .to = QString::fromUtf8(to)});
        terms = SmartDictionary::terms(replacements);
    }

    const std::optional<QString> file = request.value(u"--file");
    // The sample phrases further down run both when --file is not given and when its file cannot
    // be read. A file that was read ends the function inside this branch.
    if (const std::optional<QString> text = file ? readText(*file) : std::nullopt) {
        const QString result = SmartDictionary::apply(*text, terms, 1);
        // Splits at the space character alone and drops empty pieces, so runs of spaces do not add
        // words, but words parted by a line break count as one: "a  b\nc" gives 2.
        const auto count = [](const QString& s) { return s.split(QLatin1Char(' '), Qt::SkipEmptyParts).size(); };
        // Compares the whole texts, not the counts, because a replacement can keep the number of
        // words: "клинг" to "Kling" is 1 → 1, while "нанобанана" to "Nano Banana" is 1 → 2.
        const bool changed = result != *text;
        out.print(QStringLiteral("WORDS: %1 → %2, changed: %3")
                      .arg(count(*text))
                      .arg(count(result))
                      .arg(changed ? QStringLiteral("YES") : QStringLiteral("nothing")));
        if (changed) out.print(result);
        return;
    }
    static const QStringList phrases{
        QStringLiteral("Напиши промт для создания видео в Нано banan. Камера реалекса, закат."),
        QStringLiteral("Эти промты были потом написаны для Sidence 2.5 и для Clink 3.0."),
        QStringLiteral("Значит так, напиши мне промт для создания видео в NanoBanano, камера Ари Олекса."),
        QStringLiteral("Для CEDANES 2.5, И для Клинк 3.0. Сделать транстрэф или доли зум."),
        QStringLiteral("Потом сделать транстрейв или долизу") + QLatin1Char('o') +
            QStringLiteral("м. Открой клот и спроси."),
        QStringLiteral(
            "Я монтирую в Давинчи Резолв, накидываю лут. Обычная фраза: мама мыла раму, клинья, банан, нано."),
        QStringLiteral("Сегодня хороший день, давай закажем пиццу и посмотрим кино."),
    };
    // Passes the same last argument as the file branch, so phrases and files are treated alike.
    for (const QString& phrase : phrases) out.print(inOut(phrase, SmartDictionary::apply(phrase, terms, 1)));
}

// Sets the preferences and the application rules first, since process() is handed both, then
// prints one line for each case and restores the rules.
void runText(const SelfTestServices& services, SelfTestOutput& out) {
    // The switches stay on after the run, as the check leaves them.
    for (const char* key : {"cmdSend", "cmdNewLine", "cmdUndo", "removeSounds", "removeParasites", "appRulesOn"})
        keepPreference(*services.prefs, QString::fromLatin1(key), true);

    // One rule for a chat application in place of the library's rules, put back at the end. The
    // library is the self-test's private copy, so the user's rules file is never touched.
    Library& library = *services.library;
    // A copy, not a reference, so the setAppRules call that follows cannot change what is put back
    // at the end.
    const QList<AppRule> kept = library.appRules();
    // The identifier has to stay the same as the one passed to process() below, or the chat cases
    // would no longer meet this rule.
    library.setAppRules({AppRule{.bundleID = QStringLiteral("test.chat"),
                                 .name = QStringLiteral("Чат"),
                                 .lowercaseStart = true,
                                 .noTrailingPeriod = true}});

    // The flag is false unless given, so a case with text alone runs with no application.
    struct Case {
        QString text;
        bool chat = false;
    };
    const QList<Case> cases{
        {QStringLiteral("Привет, как дела? Отправь.")},
        {QStringLiteral("Отправь")},
        {QStringLiteral("Отмени.")},
        {QStringLiteral("Купить молоко, новая строка, хлеб, новая строка, сыр.")},
        {QStringLiteral("Э-э, ну, давай встретимся завтра, короче, в шесть.")},
        {QStringLiteral("Ну и что, это то есть т.е. версия 3.5 на example.com.")},
        {QStringLiteral("Привет! Я буду через пять минут."), true},
        {QStringLiteral("Окей, договорились."), true},
        {QStringLiteral("Я отправлю файлы вечером.")},
        {QStringLiteral("See you tomorrow at five. Send it.")},
        {QStringLiteral("Nos vemos mañana, envíalo.")},
        {QStringLiteral("Hallo zusammen, neue Zeile, bis morgen.")},
        {QStringLiteral("Um, I think we should, uh, wait.")},
        {QStringLiteral("Undo that.")},
    };
    for (const Case& c : cases) {
        // Ordinary cases pass no application, which leaves the test rule nothing to match; the two
        // chat cases pass its identifier. Comparing them shows what the rule adds to the general
        // processing.
        const TextProcessor::Outcome outcome = TextProcessor::process(
            c.text, c.chat ? std::optional(QStringLiteral("test.chat")) : std::nullopt, library, *services.prefs);
        QString line = QStringLiteral("«%1»").arg(c.text);
        if (c.chat) line += QStringLiteral(" [чат]");
        // The outcome is const and replace() works in place, so it is done on a copy. Showing a
        // line break as ⏎ keeps each case on one line of output: "a", a break and "b" print as
        // «a⏎b».
        line += QStringLiteral(" → «%1»").arg(QString(outcome.text).replace(QLatin1Char('\n'), QStringLiteral("⏎")));
        // The two flags are tested separately and are only reported: nothing is typed or undone by
        // this check.
        if (outcome.send) line += QStringLiteral(" +Enter");
        if (outcome.undo) line += QStringLiteral(" UNDO");
        out.print(line);
    }
    // Nothing between the swap and this line returns early. A return added there would leave the
    // test rule in the library for whatever runs next.
    library.setAppRules(kept);
}

// The phrases set stock closing words on their own, after real speech, and as part of a real
// sentence. "Продолжение следует" appears in all three ways, so a filter that matches too widely
// shows up beside one that matches too little.
void runFilter(SelfTestOutput& out) {
    static const QStringList phrases{
        QStringLiteral("Продолжение следует..."),
        QStringLiteral("Привет, это тест диктовки. Продолжение следует..."),
        QStringLiteral("Субтитры сделал DimaTorzok"),
        QStringLiteral("Спасибо за просмотр!"),
        QStringLiteral("[Музыка] Давай встретимся завтра."),
        QStringLiteral("Продолжение следует обсуждать на встрече, это важно."),
        QStringLiteral("Я сказал спасибо за внимание коллегам."),
        QStringLiteral("Сегодня записываю ролик. Спасибо за внимание. Подписывайтесь на канал!"),
    };
    for (const QString& phrase : phrases) out.print(mapping(phrase, HallucinationFilter::clean(phrase)));
}

void runRecordDevices(const SelfTestServices& services, SelfTestOutput& out) {
    const AudioDevices& devices = *services.audioDevices;
    QStringList names;
    for (const AudioDevices::Device& d : devices.inputs()) {
        QString name = d.name;
        // The marks are appended one after the other, so a device with both flags carries both.
        if (d.builtIn) name += QStringLiteral(" [встроенный]");
        if (d.bluetooth) name += QStringLiteral(" [BT]");
        names.append(name);
    }
    out.print(QStringLiteral("INPUTS: ") + ValueText::list(names));
    // The default and the chosen device are asked for separately. No default prints a dash; no
    // chosen device prints "system default", as the application then follows the system.
    const std::optional<AudioDevices::Device> fallback = devices.defaultInput();
    const std::optional<AudioDevices::Device> chosen = devices.selected();
    out.print(QStringLiteral("SYSTEM DEFAULT: %1  →  Voxtell uses: %2")
                  .arg(fallback ? fallback->name : QStringLiteral("-"),
                       chosen ? chosen->name : QStringLiteral("system default")));
}

void addInlineModes(SelfTestStarters& starters) {
    using Run = std::function<void(const SelfTestRequest&, SelfTestServices&, SelfTestOutput&)>;
    // Turns a function that prints and returns into a starter. The function is moved into the
    // stored lambda, because the starter is called after addInlineModes has returned; the
    // reference to starters is used during registration alone. Work that goes on after its
    // function returns does not fit here, since the output would be finished too early.
    const auto inlineMode = [&starters](SelfTestMode mode, Run run) {
        starters.add(mode, [run = std::move(run)](const SelfTestRequest& request, SelfTestServices& services,
                                                  SelfTestOutput& out) {
            // The order matters: the lines have to be printed before the output is finished. The
            // status is 0 whatever they say.
            run(request, services, out);
            out.finish(0);
            return true;
        });
    };
    // If the file can no longer be read by now, value_or gives an empty text and the check runs on
    // that.
    inlineMode(SelfTestMode::applyDict,
               [](const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
                   // The dispatcher has found the file readable.
                   runApplyDictionary(readText(*request.argument(1)).value_or(QString()), services, out);
               });
    inlineMode(SelfTestMode::code, [](const SelfTestRequest& request, SelfTestServices&, SelfTestOutput& out) {
        runCode(readText(*request.argument(1)).value_or(QString()), out);
    });
    inlineMode(SelfTestMode::voice, [](const SelfTestRequest&, SelfTestServices& services, SelfTestOutput& out) {
        runVoice(services, out);
    });
    inlineMode(SelfTestMode::smart, [](const SelfTestRequest& request, SelfTestServices& services,
                                       SelfTestOutput& out) { runSmart(request, services, out); });
    inlineMode(SelfTestMode::text,
               [](const SelfTestRequest&, SelfTestServices& services, SelfTestOutput& out) { runText(services, out); });
    inlineMode(SelfTestMode::filter,
               [](const SelfTestRequest&, SelfTestServices&, SelfTestOutput& out) { runFilter(out); });

    // The sound server answers on its own thread; the line is printed when it has. A server
    // that cannot be asked is the check's failure, not a microphone nobody uses.
    starters.add(SelfTestMode::calls, [](const SelfTestRequest&, SelfTestServices& services, SelfTestOutput& out) {
        // Copied into a local so that the continuation holds the number itself and does not reach
        // into services later.
        const qint64 ownPid = services.ownPid;
        // Naming the context object makes the continuation run on that object's thread and drops
        // it if the object is destroyed first. The output is captured by reference, so it has to
        // outlive the query.
        services.recordingStreams->recordingStreams().then(
            services.context, [&out, ownPid](std::optional<QList<RecordingStream>> streams) {
                // An empty list is a valid answer, that no stream is recording, and still prints
                // the line; an absent one means the question itself failed.
                if (streams)
                    out.print(QStringLiteral("MIC IN USE BY: ") +
                              ValueText::list(CallDetector::processesUsingMicrophone(*streams, ownPid)));
                else
                    out.printFailure(QStringLiteral("ERROR: the sound server did not answer"));
                out.finish(0);
            });
        // Returns while the answer may still be on its way; the continuation above finishes the
        // output.
        return true;
    });
}

}  // namespace voxtell::selftest
