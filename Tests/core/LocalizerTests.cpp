#include "core/Localizer.h"
#include "core/SidebarSection.h"
#include "support/InterfaceLanguage.h"
#include "core/Preferences.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

// A tables folder with a German table that lacks one key and leaves another empty.
QString sampleTables() {
    const QString folder = test::freshFolder("tables");
    test::writeFile(folder + "/Localization/en.json",
                    R"({"Привет":"Hello","Только английский":"English only","Пусто":"Empty","%@ из %@":"%@ of %@"})");
    test::writeFile(folder + "/Localization/de.json",
                    R"({"Привет":"Hallo","Пусто":"","%@ из %@":"%@ von","Скачано %@%%":"Geladen %@%%"})");
    test::writeFile(folder + "/Localization/ru.json", R"({"Привет":"never read"})");
    test::writeFile(folder + "/Localization/fr.json", R"(["not", "an", "object"])");
    test::writeFile(folder + "/Localization/es.json", R"({"Привет":"Hola","Число":1})");
    return folder;
}

struct LocalizerFixture {
    explicit LocalizerFixture(QString uiLanguage, QStringList preferred = {"en-US"}, QStringList folders = {sampleTables()})
        : prefs(test::freshFolder("loc") + "/prefs.json"),
          localizer(prefs, Localizer::Options{.preferredLanguages = std::move(preferred),
                                              .tableFolders = std::move(folders)}) {
        prefs.set("uiLanguage", uiLanguage);
    }
    Preferences prefs;
    Localizer localizer;
};

TEST(Localizer, LookupFallsBackFromLanguageToEnglishToKey) {
    struct Row {
        const char* ui;
        const char* key;
        const char* expected;
    };
    const Row rows[] = {
        {"ru", "Привет", "Привет"},                   // Russian returns the key, no table read
        {"de", "Привет", "Hallo"},                    // present
        {"de", "Только английский", "English only"},  // missing in German
        {"de", "Пусто", "Empty"},                     // empty in German
        {"de", "Нигде", "Нигде"},                     // missing everywhere
        {"de", "%@ из %@", "%@ of %@"},               // German placeholders differ: dropped
        {"fr", "Привет", "Hello"},                    // table is an array: empty
        {"es", "Привет", "Hello"},                    // a number among the values: empty
    };
    for (const Row& r : rows) {
        LocalizerFixture f(r.ui);
        EXPECT_EQ(f.localizer.lookup(r.key), r.expected) << r.ui << " " << r.key;
    }
}

TEST(Localizer, ResolvesTheSystemLanguage) {
    struct Row {
        QStringList preferred;
        AppLanguage expected;
    };
    const Row rows[] = {
        {{"uk"}, AppLanguage::ru},      {{"it", "fr-FR"}, AppLanguage::fr}, {{"it"}, AppLanguage::en},
        {{"pt-PT"}, AppLanguage::ptBR}, {{"zh-Hant"}, AppLanguage::zhHans}, {{"C", "de"}, AppLanguage::de},
        {{}, AppLanguage::en},          {{"RU-ru"}, AppLanguage::ru},
    };
    for (const Row& r : rows)
        EXPECT_EQ(AppLanguages::resolve(AppLanguage::system, r.preferred), r.expected)
            << r.preferred.join(',').toStdString();
    EXPECT_EQ(AppLanguages::resolve(AppLanguage::ja, {"ru"}), AppLanguage::ja);
}

// Numbers and sizes follow the interface language; a system that speaks it keeps its own
// region's formats.
TEST(AppLanguages, FormatLocaleFollowsTheInterfaceLanguage) {
    const struct {
        AppLanguage language;
        const char* system;
        const char* expected;
    } cases[] = {
        {AppLanguage::ru, "C", "ru_RU"},       {AppLanguage::ru, "en_US", "ru_RU"},
        {AppLanguage::ru, "ru_UA", "ru_UA"},   {AppLanguage::en, "en_GB", "en_GB"},
        {AppLanguage::de, "fr_FR", "de_DE"},   {AppLanguage::ptBR, "pt_PT", "pt_PT"},
        {AppLanguage::zhHans, "C", "zh_CN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLanguages::formatLocale(c.language, QLocale(QString::fromLatin1(c.system))).name(),
                  QString::fromLatin1(c.expected))
            << c.system;
    EXPECT_EQ(AppLanguages::formatLocale(AppLanguage::ru, QLocale::c()).formattedDataSize(14'400'000, 1,
                                                                                        QLocale::DataSizeSIFormat),
              QStringLiteral("14,4 МБ"));
}

TEST(Localizer, CommandLineOverride) {
    using A = QStringList;
    EXPECT_EQ(AppLanguages::overrideFrom(A{"voxtell", "--lang", "ja"}), AppLanguage::ja);
    EXPECT_EQ(AppLanguages::overrideFrom(A{"voxtell", "--lang", "system"}), AppLanguage::system);
    EXPECT_EQ(AppLanguages::overrideFrom(A{"voxtell", "--lang", "pt-BR"}), AppLanguage::ptBR);
    EXPECT_EQ(AppLanguages::overrideFrom(A{"voxtell", "--lang"}), std::nullopt);
    EXPECT_EQ(AppLanguages::overrideFrom(A{"voxtell", "--lang", "jp"}), std::nullopt);

    Preferences prefs(test::freshFolder("override") + "/prefs.json");
    prefs.set("uiLanguage", "de");
    Localizer forced(prefs, {.preferredLanguages = {"ru"}, .override = AppLanguage::ja});
    QSignalSpy spy(&forced, &Localizer::languageChangedSignal);
    forced.languageChanged();
    EXPECT_EQ(prefs.stringValue("uiLanguageResolved"), "ja");
    EXPECT_EQ(spy.size(), 1);
    Localizer system(prefs, {.preferredLanguages = {"ru"}, .override = AppLanguage::system});
    EXPECT_EQ(system.languageInForce(), AppLanguage::ru);
}

TEST(Localizer, LanguageChangeTakesEffectAtTheNextLookup) {
    LocalizerFixture f("de");
    EXPECT_EQ(f.localizer.lookup("Привет"), "Hallo");
    f.prefs.set("uiLanguage", "en");
    EXPECT_EQ(f.localizer.lookup("Привет"), "Hello");
}

TEST(Localizer, FormatsWithoutPrintf) {
    EXPECT_EQ(Localizer::format("Скачано %@%%", {"42"}), "Скачано 42%");
    EXPECT_EQ(Localizer::format("%@ и %@", {"a"}), "a и ");              // a missing argument gives nothing
    EXPECT_EQ(Localizer::format("%@", {"%@ %% %s %n"}), "%@ %% %s %n");  // arguments are not scanned
    EXPECT_EQ(Localizer::format("100% %d", {}), "100% %d");
    LocalizerFixture f("de");
    Localizer::setShared(&f.localizer);
    EXPECT_EQ(L("Скачано %@%%", "7"), "Geladen 7%");
    EXPECT_EQ(L("Скачано %@%%"), "Geladen %@%%");  // without arguments: unformatted
    Localizer::setShared(nullptr);
}

// A message kept from while another language was in force is shown in the language in force
// now: its key is found again with what filled its "%@" (itself looked up again); a text that
// no table made is left as it is.
TEST(Localizer, TextsKeptFromAnotherLanguageAreLookedUpAgain) {
    test::InterfaceLanguage language("ru");
    const QString host = L("Не удалось скачать модель: сервер %@ не найден — проверьте подключение к интернету",
                           "huggingface.co");
    const QString kept = L("%@. Запись сохранена в истории и распознается, когда модель будет готова.",
                           L("Модель распознавания не скачана"));
    const QString quit = L("Выйти");
    language.prefs.set("uiLanguage", "en");
    EXPECT_EQ(Lagain(host), "Could not download the model: the server huggingface.co was not found — check the "
                            "internet connection");
    const QString keptInEnglish = Lagain(kept);
    EXPECT_EQ(keptInEnglish, L("%@. Запись сохранена в истории и распознается, когда модель будет готова.",
                               L("Модель распознавания не скачана")));
    EXPECT_FALSE(keptInEnglish.contains(u'а')) << keptInEnglish.toStdString();  // no Cyrillic left
    EXPECT_EQ(Lagain(quit), "Quit");
    // From one translation to another, and an English text stays English in English.
    language.prefs.set("uiLanguage", "de");
    EXPECT_EQ(Lagain(keptInEnglish), L("%@. Запись сохранена в истории и распознается, когда модель будет готова.",
                                       L("Модель распознавания не скачана")));
    language.prefs.set("uiLanguage", "en");
    EXPECT_EQ(Lagain(keptInEnglish), keptInEnglish);
    EXPECT_EQ(Lagain("Host huggingface.co not found"), "Host huggingface.co not found");
    EXPECT_EQ(Lagain(""), "");
}

// A message joined after a colon goes on in lower case where it starts with an ordinary word;
// German nouns keep their capital, and so do names and abbreviations.
TEST(Localizer, AMessageAfterAColonGoesOnInLowerCaseUnlessItStartsWithAName) {
    using enum AppLanguage;
    const struct {
        AppLanguage language;
        const char* message;
        const char* joined;
    } cases[] = {
        {ru, "Не удалось сохранить модель на диск", "не удалось сохранить модель на диск"},
        {ru, "Ошибка.", "ошибка."},
        {en, "Could not save the model to disk", "could not save the model to disk"},
        {en, "Permission denied", "permission denied"},
        {fr, "Échec de l’écriture", "échec de l’écriture"},
        {es, "No se pudo guardar", "no se pudo guardar"},
        {ptBR, "Não foi possível salvar", "não foi possível salvar"},
        {de, "Das Modell konnte nicht gespeichert werden", "Das Modell konnte nicht gespeichert werden"},
        {de, "Verbindung abgelehnt", "Verbindung abgelehnt"},
        {ja, "モデルをディスクに保存できませんでした", "モデルをディスクに保存できませんでした"},
        // Names and abbreviations keep their capitals.
        {ru, "OpenAI не ответил", "OpenAI не ответил"},
        {en, "HTTP 503", "HTTP 503"},
        {en, "I/O error", "I/O error"},
        {en, "X11 is not running", "X11 is not running"},
        {ru, "Voxtell не может записать файл", "Voxtell не может записать файл"},
        {en, "Whisper could not load", "Whisper could not load"},
        {en, "Qwen3.5 needs more memory", "Qwen3.5 needs more memory"},
        {ru, "Audio/kept.wav не найден", "Audio/kept.wav не найден"},
        {en, "Settings.json is damaged", "Settings.json is damaged"},
        {ru, "Voxtell-fetch не запустился", "Voxtell-fetch не запустился"},
        // Anything but a capital letter first stays as it is.
        {ru, "«Папка» не найдена", "«Папка» не найдена"},
        {ru, "уже со строчной", "уже со строчной"},
        {ru, "503", "503"},
        {ru, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Localizer::afterColon(c.language, QString::fromUtf8(c.message)).toStdString(), c.joined)
            << AppLanguages::rawValue(c.language).toStdString();
}

// A message so joined is found again in another language, and goes on there as that language
// does after a colon.
TEST(Localizer, AMessageJoinedAfterAColonIsLookedUpAgain) {
    test::InterfaceLanguage language("ru");
    const auto joined = [] {
        return L("Модель распознавания не скачалась: %@", LafterColon(L("Не удалось сохранить модель на диск")));
    };
    const QString russian = joined();
    EXPECT_EQ(russian, "Модель распознавания не скачалась: не удалось сохранить модель на диск");
    language.prefs.set("uiLanguage", "en");
    const QString english = Lagain(russian);
    EXPECT_EQ(english, joined());
    EXPECT_EQ(english, "The speech model did not download: could not save the model to disk");
    language.prefs.set("uiLanguage", "de");
    EXPECT_EQ(Lagain(english), joined());
    EXPECT_TRUE(joined().endsWith(": Das Modell konnte nicht gespeichert werden")) << joined().toStdString();
    language.prefs.set("uiLanguage", "ru");
    EXPECT_EQ(Lagain(english), russian);
    EXPECT_EQ(Lagain(russian), russian);
}

// Each "%@" takes back what filled it, even when that holds the text's own separators, a
// line break or a "%": the first ones as little as lets the rest fit, the last what is left.
TEST(Localizer, TextsWithSeveralArgumentsAreTakenApartAsTheyWereMade) {
    test::InterfaceLanguage language("ru");
    const struct {
        const char* key;
        QStringList arguments;
    } cases[] = {
        {"%@ ответил ошибкой %@: %@", {"OpenAI", "502", "upstream: bad gateway: retry"}},
        {"Готово %@ из %@", {"3", "10"}},
        {"Готово %@ из %@", {"из", " из "}},
        {"Модель распознавания ещё скачивается: %@%%", {"42"}},
        {"Модель распознавания ещё скачивается: %@%%", {"100%"}},
        {"Вот расшифровка встречи «%@». Сделай выжимку: главное, договорённости и задачи (кто — что — когда), "
         "открытые вопросы.\n\n%@",
         {"План", "Первая строка\nвторая строка»."}},
        {"%@ ч %@ мин", {"", ""}},
    };
    for (const auto& c : cases) {
        language.prefs.set("uiLanguage", "ru");
        const QString shown = L(QString::fromUtf8(c.key), c.arguments);
        language.prefs.set("uiLanguage", "en");
        EXPECT_EQ(Lagain(shown), L(QString::fromUtf8(c.key), c.arguments)) << shown.toStdString();
    }
    // Pieces that would have to overlap fit nothing: the text stays as it is.
    const QString overlapping = "Нужно от 8 ГБ памяти, у этого компьютера ГБ — будет медленно";
    EXPECT_EQ(Lagain(overlapping), overlapping);
}

TEST(Localizer, WithoutAnInstalledLocalizerTextsStayInTheSourceLanguage) {
    // A preferences file in the usual place asking for English is never read in its stead.
    test::writeFile(Preferences::defaultFilePath(), R"({"uiLanguage":"en"})");
    ASSERT_EQ(Localizer::shared(), nullptr);
    EXPECT_EQ(L("Выйти"), "Выйти");
    EXPECT_EQ(L("Скачано %@%%", "7"), "Скачано 7%");
    QFile::remove(Preferences::defaultFilePath());
}

TEST(Localizer, DevelopmentFolderIsFoundAboveTheExecutable) {
    const QString tree = test::freshFolder("tree");
    test::writeFile(tree + "/Resources/Localization/en.json", "{}");
    test::writeFile(tree + "/build/a/b/voxtell", "");
    test::writeFile(tree + "/build/a/b/c/d/e/f/voxtell", "");
    EXPECT_EQ(Localizer::developmentFolder(tree + "/build/a/b/voxtell"), tree + "/Resources");
    EXPECT_EQ(Localizer::developmentFolder(tree + "/build/a/b/c/d/e/f/voxtell"), QString());
}

// The shipped tables: every table is a JSON object of strings with the same keys as the
// English one, no translation is empty, and every translation has its key's placeholders.
TEST(LocalizationTables, AreCompleteAndKeepPlaceholders) {
    QJsonObject english;
    QStringList codes;
    QDirIterator it(":/Localization", {"*.json"});
    while (it.hasNext()) codes << QFileInfo(it.next()).completeBaseName();
    codes.sort();
    EXPECT_EQ(codes, (QStringList{"de", "en", "es", "fr", "ja", "pt-BR", "zh-Hans"}));
    for (const QString& code : codes) {
        QFile file(":/Localization/" + code + ".json");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        ASSERT_TRUE(doc.isObject()) << code.toStdString();
        const QJsonObject table = doc.object();
        if (code == "en") english = table;
        for (auto e = table.begin(); e != table.end(); ++e) {
            ASSERT_TRUE(e.value().isString()) << code.toStdString();
            EXPECT_FALSE(e.value().toString().isEmpty()) << code.toStdString() << ": " << e.key().toStdString();
            EXPECT_EQ(Localizer::placeholders(e.key()), Localizer::placeholders(e.value().toString()))
                << code.toStdString() << ": " << e.key().toStdString();
        }
    }
    for (const QString& code : codes) {
        QFile file(":/Localization/" + code + ".json");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object().keys(), english.keys()) << code.toStdString();
    }
}

// What a reader of a translated interface sees: no Russian left inside a translation, and in
// English one spelling of each word ("summarise" and "summarize" never both).
TEST(LocalizationTables, TranslationsHoldNoRussianAndEnglishSpellsEachWordOneWay) {
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]+"));
    QDirIterator it(":/Localization", {"*.json"});
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
        QHash<QString, QStringList> spellings;  // a word with "iz", "yz" and "licens" as "is", "ys", "licenc"
        for (auto e = table.begin(); e != table.end(); ++e) {
            const QString text = e.value().toString();
            EXPECT_FALSE(cyrillic.match(text).hasMatch()) << path.toStdString() << ": " << text.toStdString();
            if (!path.endsWith("/en.json")) continue;
            for (const QRegularExpressionMatch& m : word.globalMatch(text)) {
                const QString seen = m.captured().toLower();
                QString common = seen;
                common.replace("iz", "is").replace("yz", "ys").replace("licens", "licenc");
                if (!spellings[common].contains(seen)) spellings[common] << seen;
            }
        }
        for (auto s = spellings.cbegin(); s != spellings.cend(); ++s)
            EXPECT_EQ(s.value().size(), 1) << path.toStdString() << ": " << s.value().join(", ").toStdString();
    }
}

// A text that sends the reader to a page names it as the sidebar does, in every language: in
// quotes («ИИ и модели») or after a colon at its end (": ИИ и модели").
TEST(LocalizationTables, TextsNameThePagesAsTheSidebarDoes) {
    QDirIterator it(":/Localization", {"*.json"});
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject table = QJsonDocument::fromJson(file.readAll()).object();
        int named = 0;
        for (const SidebarSection section : SidebarSections::all()) {
            const QString page = SidebarSections::titleKey(section);
            const QString shown = table.value(page).toString();
            for (auto e = table.begin(); e != table.end(); ++e) {
                if (e.key() == page ||
                    !(e.key().contains(u'«' + page + u'»') || e.key().endsWith(QStringLiteral(": ") + page)))
                    continue;
                ++named;
                EXPECT_TRUE(e.value().toString().contains(shown))
                    << path.toStdString() << ": " << e.value().toString().toStdString() << " (the page is \""
                    << shown.toStdString() << "\")";
            }
        }
        EXPECT_GT(named, 3) << path.toStdString();
    }
}

// A count with its noun takes the form the interface language's plural rules give the number,
// from the shipped tables.
TEST(Localizer, CountsTakeTheLanguagesPluralForms) {
    const auto entries = [](qint64 n) {
        return Lcount(n, QStringLiteral("%@ запись"), QStringLiteral("%@ записи"), QStringLiteral("%@ записей"));
    };
    struct Row {
        const char* code;
        qint64 n;
        const char* shown;
    };
    const Row rows[] = {
        {"ru", 0, "0 записей"},     {"ru", 1, "1 запись"},      {"ru", 2, "2 записи"},       {"ru", 4, "4 записи"},
        {"ru", 5, "5 записей"},     {"ru", 11, "11 записей"},   {"ru", 12, "12 записей"},    {"ru", 21, "21 запись"},
        {"ru", 22, "22 записи"},    {"ru", 111, "111 записей"}, {"ru", 101, "101 запись"},   {"en", 0, "0 entries"},
        {"en", 1, "1 entry"},       {"en", 21, "21 entries"},   {"de", 1, "1 Eintrag"},      {"de", 2, "2 Einträge"},
        {"es", 1, "1 entrada"},     {"es", 0, "0 entradas"},    {"fr", 0, "0 entrée"},       {"fr", 1, "1 entrée"},
        {"fr", 2, "2 entrées"},     {"pt-BR", 1, "1 registro"}, {"pt-BR", 2, "2 registros"}, {"ja", 1, "1 件"},
        {"zh-Hans", 1, "1 条记录"},
    };
    for (const Row& r : rows) {
        test::InterfaceLanguage language(QString::fromLatin1(r.code));
        EXPECT_EQ(entries(r.n), QString::fromUtf8(r.shown)) << r.code << " " << r.n;
    }
    // Without an installed localizer: the Russian forms.
    EXPECT_EQ(entries(3), QStringLiteral("3 записи"));
}

TEST(LocalizationTables, CompiledInTablesServeLookups) {
    Preferences prefs(test::freshFolder("builtin") + "/prefs.json");
    Localizer localizer(prefs, {.preferredLanguages = {"fr-FR"}});
    EXPECT_EQ(localizer.lookup("Автоопределение"), "Détection automatique");
    EXPECT_EQ(localizer.table("de").value("Выключен"), "Aus");
}

}  // namespace
