#include "core/Library.h"
#include "core/LibraryWriter.h"
#include "core/Text.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QTimeZone>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <csignal>

#include <sys/stat.h>

using namespace voxtell;
using namespace std::chrono_literals;

namespace {

struct LibraryFixture {
    explicit LibraryFixture(QDateTime now = QDateTime(QDate(2026, 6, 15), QTime(12, 0), QTimeZone::UTC))
        : folder(test::freshFolder("library")), prefs(folder + "/prefs.json"), now(now) {}
    std::unique_ptr<Library> open() {
        return std::make_unique<Library>(folder, prefs, [this] { return now; });
    }
    QString folder;
    Preferences prefs;
    QDateTime now;
};

Transcript entry(QDateTime date, QString text, Transcript::Source source = Transcript::Source::dictation,
                 double duration = 1) {
    Transcript t;
    t.date = date;
    t.text = std::move(text);
    t.source = source;
    t.duration = duration;
    return t;
}

// Runs a test body with a fixed local time zone.
class LocalZone {
public:
    explicit LocalZone(const char* tz) : saved_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", tz);
        ::tzset();
    }
    ~LocalZone() {
        if (had_)
            qputenv("TZ", saved_);
        else
            qunsetenv("TZ");
        ::tzset();
    }

private:
    QByteArray saved_;
    bool had_;
};

TEST(Library, DictionaryReplacesWholeWordsLiterally) {
    struct Row {
        const char* name;
        QList<std::pair<QString, QString>> pairs;
        QString input;
        QString expected;
    };
    const Row rows[] = {
        {"caseInsensitive", {{"cat", "dog"}}, "Cat sat", "dog sat"},
        {"underscoreIsABoundary", {{"cat", "dog"}}, "cat_x", "dog_x"},
        {"insideAWord", {{"cat", "dog"}}, "category cat5 5cat", "category cat5 5cat"},
        {"groupReferencesAreLiteral", {{"cost", "$1 \\1 $0"}}, "the cost", "the $1 \\1 $0"},
        {"chained", {{"a", "b"}, {"b", "c"}}, "a", "c"},
        {"emptyFromIsInert", {{"", "x"}}, "text", "text"},
        {"cyrillicCase", {{"кот", "пёс"}}, "Кот и КОТ, котик", "пёс и пёс, котик"},
        {"patternCharactersAreLiteral",
         {{"c++", "C plus plus"}, {"a.b", "x"}},
         "c++ and aXb and a.b",
         "C plus plus and aXb and x"},
        {"phrase", {{"джи пи ти", "GPT"}}, "Спроси джи пи ти-4", "Спроси GPT-4"},
        {"hyphenAndApostrophe", {{"rock", "ROCK"}}, "rock-n-roll 'rock'", "ROCK-n-roll 'ROCK'"},
        {"unicodeCaseSets", {{"ſun", "sun"}, {"σοφία", "sophia"}}, "SUN Σοφία", "sun sophia"},
        {"digitsOfOtherScripts", {{"x", "y"}}, "x٣ x", "x٣ y"},
    };
    for (const Row& r : rows) {
        LibraryFixture f;
        f.prefs.set("smartDictionary", false);
        auto lib = f.open();
        QList<Replacement> list;
        for (const auto& [from, to] : r.pairs) list.append(Replacement{.from = from, .to = to});
        lib->setReplacements(list);
        EXPECT_EQ(lib->applyDictionary(r.input), r.expected) << r.name;
    }
}

TEST(Library, PhoneticPassRunsUnlessStoredFalse) {
    LibraryFixture f;
    auto lib = f.open();
    lib->setReplacements({Replacement{.from = "cat", .to = "dog"}});
    int calls = 0;
    lib->setPhoneticPass([&](const QString& text, const QList<Replacement>& user) {
        ++calls;
        EXPECT_EQ(user.size(), 1);
        return text + " +smart";
    });
    EXPECT_EQ(lib->applyDictionary("cat"), "dog +smart");  // absent counts as on
    f.prefs.set("smartDictionary", true);
    EXPECT_EQ(lib->applyDictionary("cat"), "dog +smart");
    f.prefs.set("smartDictionary", false);
    EXPECT_EQ(lib->applyDictionary("cat"), "dog");
    EXPECT_EQ(calls, 2);
}

TEST(Library, ListsAreWrittenWholeAndReadBack) {
    LibraryFixture f;
    {
        auto lib = f.open();
        QSignalSpy spy(lib.get(), &Library::historyChanged);
        lib->insertTranscript(entry(f.now.addSecs(-60), "older"));
        lib->insertTranscript(entry(f.now, "newer"));
        EXPECT_EQ(spy.size(), 2);
        lib->setSnippets({Snippet{.trigger = "адрес", .text = "Тверская, 1"}});
        lib->setAppRules({AppRule{.bundleID = "kitty", .name = "kitty"}});
    }
    auto lib = f.open();
    ASSERT_EQ(lib->history().size(), 2);
    EXPECT_EQ(lib->history().at(0).text, "newer");  // newest first
    EXPECT_EQ(lib->snippets().at(0).text, "Тверская, 1");
    EXPECT_EQ(lib->appRules().at(0).bundleID, "kitty");
    EXPECT_TRUE(lib->replacements().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.folder + "/dictionary.json"));  // never changed, never written
    EXPECT_EQ(test::fileMode(f.folder + "/history.json"), 0600);
}

// A history read after the start (as the program does, once its tray is up): what is added,
// removed and pruned before it is in is made again on it, the new entries ahead of it in their
// order, and the file is written once, when it is in; nothing is lost, reordered or written over.
TEST(Library, ChangesMadeWhileTheHistoryIsReadJoinItInOrder) {
    LibraryFixture f;
    const QList<Transcript> stored{entry(f.now.addDays(-1), "вчера"), entry(f.now.addDays(-2), "позавчера"),
                                   entry(f.now.addDays(-40), "давно")};
    ASSERT_TRUE(Storage::save(stored, f.folder + "/history.json"));
    const QByteArray file = test::readFile(f.folder + "/history.json");
    const QList<Transcript> expected{entry(f.now.addSecs(-5), "вторая"), entry(f.now.addSecs(-10), "первая"),
                                     stored[0]};
    const auto later = [&] {
        return std::make_unique<Library>(f.folder, f.prefs, [&f] { return f.now; }, nullptr,
                                         Library::HistoryLoad::later);
    };
    const auto change = [&](Library& lib, bool readingStarts) {
        lib.insertTranscript(expected[1]);
        if (readingStarts) lib.loadHistory();
        lib.prune(30);
        lib.removeTranscript(stored[1].id);
        lib.insertTranscript(expected[0]);
        EXPECT_FALSE(lib.isHistoryLoaded());
        EXPECT_EQ(lib.history(), expected.first(2));  // what was added, newest first
        EXPECT_EQ(lib.entriesAdded(), 2);
        EXPECT_EQ(test::readFile(f.folder + "/history.json"), file);  // not written before it is in
    };

    // Read off the main thread while the changes are made; taken in from the event loop.
    {
        auto lib = later();
        QSignalSpy changed(lib.get(), &Library::historyChanged);
        change(*lib, true);
        ASSERT_TRUE(test::waitUntil([&] { return lib->isHistoryLoaded(); }));
        EXPECT_EQ(lib->history(), expected);
        EXPECT_EQ(changed.size(), 5);  // four changes and the history read
        EXPECT_EQ(lib->entriesAdded(), 2);
        lib->flush();
        EXPECT_EQ(decodeStore<Transcript>(test::readFile(f.folder + "/history.json"))->records, expected);
    }
    // Never read before the end (a quit at once): the end reads it, and writes it with the changes.
    ASSERT_TRUE(Storage::save(stored, f.folder + "/history.json"));
    {
        auto lib = later();
        change(*lib, false);
    }
    EXPECT_EQ(f.open()->history(), expected);
    // Nothing changed and never read: the file is left alone. Replacing the whole history waits
    // for it to be read, so that nothing read is dropped unseen.
    ASSERT_TRUE(Storage::save(stored, f.folder + "/history.json"));
    later().reset();
    EXPECT_EQ(test::readFile(f.folder + "/history.json"), file);
    {
        auto lib = later();
        QList<Transcript> edited = {expected[0]};
        lib->setHistory(edited);
        EXPECT_TRUE(lib->isHistoryLoaded());
        EXPECT_EQ(lib->history(), edited);
    }
    EXPECT_EQ(f.open()->history(), QList<Transcript>{expected[0]});
}

// A write that fails (a folder in the file's place fails it for root as well: the rename onto it
// fails) keeps the list in memory and says which file and why, once for each change that failed.
// Then the list reaches the file with no one asking: at the next change, on the library's own
// retry while nothing changes, or when the library goes.
TEST(Library, AFailedWriteIsToldAndWrittenLaterByItself) {
    const struct {
        const char* name;
        std::function<void(std::unique_ptr<Library>&, LibraryFixture&)> mend;
        qsizetype entries;
    } ways[] = {
        {"the next change",
         [](auto& lib, auto& f) {
             lib->insertTranscript(entry(f.now, "second"));
             lib->flush();
         },
         2},
        {"the retry",
         [](auto& lib, auto&) {
             lib->setRetryInterval(50ms);
             EXPECT_TRUE(voxtell::test::waitUntil([&] { return lib->unsaved().isEmpty(); }, 5000));
         },
         1},
        {"the library going", [](auto& lib, auto&) { lib.reset(); }, 1},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        LibraryFixture f;
        auto lib = f.open();
        lib->setRetryInterval(1h);
        QSignalSpy told(lib.get(), &Library::writeFailed);
        QSignalSpy changed(lib.get(), &Library::unsavedChanged);
        const QString file = f.folder + "/history.json";
        ASSERT_TRUE(QDir().mkpath(file + "/blocked"));

        lib->insertTranscript(entry(f.now.addSecs(-60), "first"));
        ASSERT_EQ(lib->history().size(), 1);                                           // the list in memory stays
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return told.size() == 1; }, 5000));  // from the event loop
        ASSERT_EQ(lib->unsaved().size(), 1);
        EXPECT_EQ(lib->unsaved().front().path, file);
        EXPECT_EQ(lib->unsaved().front().trouble, Storage::WriteTrouble::notAFile);
        EXPECT_EQ(lib->lastError(),
                  "Не удалось сохранить history.json: на месте файла в папке " + f.folder + " лежит папка");
        const QString log = QString::fromUtf8(test::readFile(Storage::dataFolder() + "/diagnostics.log"));
        EXPECT_TRUE(log.contains("library: could not write history.json")) << log.toStdString();

        // Another list written meanwhile leaves the history's failure; a try that fails again
        // tells nothing new.
        lib->setSnippets({Snippet{.trigger = "a", .text = "b"}});
        lib->flush();
        EXPECT_FALSE(lib->saveNow());
        EXPECT_EQ(lib->unsaved().size(), 1);
        EXPECT_EQ(told.size(), 1);
        EXPECT_EQ(changed.size(), 1);

        ASSERT_TRUE(QDir(file).removeRecursively());
        way.mend(lib, f);
        if (lib) {
            EXPECT_TRUE(lib->unsaved().isEmpty());
            EXPECT_TRUE(lib->lastError().isEmpty());
            EXPECT_EQ(changed.size(), 2);
            EXPECT_EQ(told.size(), 1);
        }
        auto reopened = f.open();
        ASSERT_EQ(reopened->history().size(), way.entries);  // the whole list, the unsaved entry included
        EXPECT_EQ(reopened->history().back().text, "first");
    }
}

// A list that fails at each change (the dictionary page writes at every keystroke) logs why
// once while the reason stays; once a write succeeds, the next failure is logged again.
TEST(Library, AFailureThatRepeatsIsLoggedOnce) {
    LibraryFixture f;
    auto lib = f.open();
    lib->setRetryInterval(1h);
    const QString file = f.folder + "/dictionary.json";
    const auto logged = [] {
        return QString::fromUtf8(test::readFile(Storage::dataFolder() + "/diagnostics.log"))
            .count("library: could not write dictionary.json");
    };
    const auto type = [&](const QString& to) {
        lib->setReplacements({Replacement{.from = "вокс", .to = to}});
        lib->flush();
    };
    const qsizetype before = logged();
    ASSERT_TRUE(QDir().mkpath(file + "/blocked"));
    for (const char* to : {"V", "Vo", "Vox"}) type(to);
    EXPECT_EQ(logged(), before + 1);
    EXPECT_EQ(lib->unsaved().size(), 1);

    ASSERT_TRUE(QDir(file).removeRecursively());
    type("Voxt");
    EXPECT_TRUE(lib->unsaved().isEmpty());
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file + "/blocked"));
    for (const char* to : {"Voxte", "Voxtel"}) type(to);
    EXPECT_EQ(logged(), before + 2);
}

TEST(Library, FileThatDoesNotDecodeIsKeptAside) {
    LibraryFixture f;
    const QByteArray damaged =
        R"([{"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","date":"2026-01-02T03:04:05Z","text":"keep me","duration":1,"source":"meeting"}])";
    test::writeFile(f.folder + "/history.json", damaged);
    test::writeFile(f.folder + "/dictionary.json", "{ not json");
    auto lib = f.open();
    EXPECT_TRUE(lib->history().isEmpty());
    EXPECT_TRUE(lib->replacements().isEmpty());
    lib->insertTranscript(entry(f.now, "new"));
    const QStringList aside = QDir(f.folder).entryList({"history.corrupt-*.json"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(test::readFile(f.folder + "/" + aside.first()), damaged);
    EXPECT_EQ(QDir(f.folder).entryList({"dictionary.corrupt-*.json"}, QDir::Files).size(), 1);
    const QString log = QString::fromUtf8(test::readFile(Storage::dataFolder() + "/diagnostics.log"));
    EXPECT_TRUE(
        log.contains("library: history.json does not decode in full (1 of 1 records dropped); kept as "
                     "history.corrupt-"));
    EXPECT_TRUE(log.contains("library: dictionary.json does not decode; kept as dictionary.corrupt-"));
}

// One odd record costs only itself: the others stay, the file is kept aside as it was, and
// the log says how many were dropped. An entry with a date out of range is written so that it
// reads back, so a whole history is never lost to one date.
TEST(Library, RecordsThatDecodeAreKeptAndOddDatesReadBack) {
    LibraryFixture f;
    {
        auto lib = f.open();
        lib->insertTranscript(entry(QDateTime(), "no date"));
        lib->insertTranscript(entry(QDateTime(QDate(12000, 1, 1), QTime(0, 0), QTimeZone::UTC), "far future"));
        lib->insertTranscript(entry(f.now, "today"));
    }
    {
        auto lib = f.open();
        ASSERT_EQ(lib->history().size(), 3);
        EXPECT_EQ(lib->history().at(1).date, QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), QTimeZone::UTC));
    }
    EXPECT_TRUE(QDir(f.folder).entryList({"history.corrupt-*"}).isEmpty());

    const QString file = f.folder + "/history.json";
    QJsonArray array = QJsonDocument::fromJson(test::readFile(file)).array();
    QJsonObject odd = array.at(1).toObject();
    odd["date"] = "+12000-01-01T00:00:00Z";
    array.replace(1, odd);
    const QByteArray damaged = QJsonDocument(array).toJson();
    test::writeFile(file, damaged);
    auto lib = f.open();
    ASSERT_EQ(lib->history().size(), 2);
    EXPECT_EQ(lib->history().at(0).text, "today");
    EXPECT_EQ(lib->history().at(1).text, "no date");
    const QStringList aside = QDir(f.folder).entryList({"history.corrupt-*.json"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(test::readFile(f.folder + "/" + aside.first()), damaged);
    const QString log = QString::fromUtf8(test::readFile(Storage::dataFolder() + "/diagnostics.log"));
    EXPECT_TRUE(log.contains("library: history.json does not decode in full (1 of 3 records dropped)"))
        << log.toStdString();
}

// A store that is a pipe, a link to a device or a folder neither blocks nor exhausts the start:
// it is set aside and its list starts empty. Unfinished copies of earlier writes are removed.
TEST(Library, SpecialFilesAndUnfinishedCopiesDoNotStopTheStart) {
    LibraryFixture f;
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.folder + "/history.json").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", f.folder + "/snippets.json"));
    ASSERT_TRUE(QDir().mkpath(f.folder + "/app-rules.json"));
    test::writeFile(f.folder + "/dictionary.json.x7Yq2Z", "[]");
    auto lib = f.open();  // without the checks this never returns
    EXPECT_TRUE(lib->history().isEmpty());
    EXPECT_TRUE(lib->snippets().isEmpty());
    EXPECT_TRUE(lib->appRules().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.folder + "/dictionary.json.x7Yq2Z"));
    for (const char* name : {"history", "snippets", "app-rules"})
        EXPECT_EQ(QDir(f.folder).entryList({QString(name) + ".corrupt-*"}, QDir::AllEntries | QDir::System).size(), 1)
            << name;
    lib->insertTranscript(entry(f.now, "after"));
    lib->setSnippets({Snippet{.trigger = "a", .text = "b"}});
    lib->flush();
    EXPECT_EQ(f.open()->history().size(), 1);
    EXPECT_EQ(f.open()->snippets().size(), 1);
}

// Text taken into a store is made valid on the way in, so the list in memory is what a
// later start reads back.
TEST(Library, StoredTextIsWhatReadsBack) {
    LibraryFixture f;
    const QChar lone[] = {QChar('a'), QChar(0xDC00)};
    auto lib = f.open();
    lib->insertTranscript(entry(f.now, QString(lone, 2)));
    lib->setSnippets({Snippet{.trigger = QString(QChar(0xFEFF)) + "bom", .text = QString(lone, 2)}});
    EXPECT_EQ(lib->history().at(0).text, QString("a\uFFFD"));
    lib->flush();
    auto back = f.open();
    EXPECT_EQ(back->history(), lib->history());
    EXPECT_EQ(back->snippets(), lib->snippets());
}

// The file always holds the lists as they were after some change, the newest once written:
// changes of one list in a burst, and of two lists between them, end in the files in order.
TEST(Library, WritesFollowTheChangesInOrder) {
    LibraryFixture f;
    auto lib = f.open();
    lib->setHistory({entry(f.now.addDays(-3), "pruned")});
    for (int i = 0; i < 300; ++i) {
        lib->insertTranscript(entry(f.now.addSecs(i), QStringLiteral("entry %1").arg(i)));
        if (i == 150) lib->setSnippets({Snippet{.trigger = "a", .text = "b"}});
    }
    lib->prune(1);  // removes only the oldest
    lib->setSnippets({});
    const QList<Transcript> expected = lib->history();
    ASSERT_EQ(expected.size(), 300);
    lib->flush();
    auto reopened = f.open();
    EXPECT_EQ(reopened->history(), expected);
    EXPECT_TRUE(reopened->snippets().isEmpty());
    EXPECT_EQ(reopened->history().first().text, "entry 299");
    EXPECT_TRUE(lib->lastError().isEmpty());
    EXPECT_TRUE(QDir(f.folder).entryList({"*.json.*"}, QDir::Files).isEmpty());  // no unfinished copies
}

namespace {

// Runs the test `helper` of this program in a process of its own, on the folder given to it in
// the variable `variable`, and kills it (SIGKILL) `waitMs` after `ready` holds.
::testing::AssertionResult killedAtWork(const char* helper, const char* variable, const QString& folder,
                                        const std::function<bool()>& ready, int waitMs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(variable, folder);
    env.insert("TMPDIR", test::freshFolder("killed-tmp"));
    process.setProcessEnvironment(env);
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments({QStringLiteral("--gtest_filter=") + helper});
    process.start();
    if (!process.waitForStarted()) return ::testing::AssertionFailure() << helper << " did not start";
    const bool readied = voxtell::test::waitUntil(ready, 30'000);
    if (readied) QTest::qWait(waitMs);
    ::kill(pid_t(process.processId()), SIGKILL);
    process.waitForFinished();
    if (!readied) return ::testing::AssertionFailure() << helper << " did not get under way";
    return ::testing::AssertionSuccess();
}

}  // namespace

// A process killed at any moment of writing a long history leaves the last whole file: it
// reads back in full, nothing is set aside, and its entries are a run of the newest ones.
TEST(Library, AKilledProcessLeavesAWholeFile) {
    for (int round = 0; round < 6; ++round) {
        const QString folder = test::freshFolder("killed");
        // Killed once the file has grown, at a different moment each round.
        ASSERT_TRUE(killedAtWork("LibraryWriter.WritesUntilKilled", "VOXTELL_LIBRARY_WRITER", folder,
                                 [&] { return QFileInfo(folder + "/history.json").size() > 200'000; }, round * 37));

        Preferences prefs(folder + "/prefs.json");
        Library back(folder, prefs);
        const QList<Transcript>& history = back.history();
        ASSERT_GT(history.size(), 500) << "round " << round;
        EXPECT_EQ(history.last().duration, 0) << "round " << round;
        for (qsizetype i = 1; i < history.size(); ++i)
            ASSERT_EQ(history[i - 1].duration, history[i].duration + 1) << "round " << round << " at " << i;
        const QStringList aside = QDir(folder).entryList({"*corrupt*"}, QDir::Files);
        EXPECT_TRUE(aside.isEmpty()) << aside.join(' ').toStdString();
    }
}

// The writer that test starts: adds numbered entries to the history of the folder it is
// given, as fast as it can, until it is killed.
TEST(LibraryWriter, WritesUntilKilled) {
    const QString folder = qEnvironmentVariable("VOXTELL_LIBRARY_WRITER");
    if (folder.isEmpty()) GTEST_SKIP() << "run by Library.AKilledProcessLeavesAWholeFile";
    Preferences prefs(folder + "/prefs.json");
    Library lib(folder, prefs);
    for (int next = 0;;) {
        Transcript t;
        t.text = QStringLiteral("Запись номер %1: несколько предложений о встрече, задачах и сроках.").arg(next);
        t.duration = next++;
        lib.insertTranscript(t);
        if (next % 50 == 0) QCoreApplication::processEvents();
    }
}

TEST(Library, PruneKeepsTheBoundary) {
    LibraryFixture f;
    auto lib = f.open();
    lib->setHistory(
        {entry(f.now.addSecs(-86'400), "exactly one day"), entry(f.now.addSecs(-86'401), "a second older")});
    const QString file = f.folder + "/history.json";
    lib->flush();
    QFile::remove(file);
    lib->prune(std::nullopt);
    lib->flush();
    EXPECT_FALSE(QFileInfo::exists(file));  // no value: nothing written
    EXPECT_EQ(lib->history().size(), 2);
    lib->prune(1);
    ASSERT_EQ(lib->history().size(), 1);
    EXPECT_EQ(lib->history().at(0).text, "exactly one day");
    lib->flush();
    QFile::remove(file);
    lib->prune(30);
    lib->flush();
    EXPECT_TRUE(QFileInfo::exists(file));  // rewritten even when nothing was removed
}

// A dictation kept for a missing model names its recording in Audio/. The retention never takes
// such an entry (its text is still to come); an entry the user deletes takes its recording with
// it, once the history without it is in the file; the user's own recordings stay, and so does
// one that "Сохранять аудиозаписи" saved with its dictation.
TEST(Library, KeptRecordingsGoWithTheirEntriesAndOnlyThen) {
    LibraryFixture f;
    const QString audio = f.folder + "/Audio";
    const auto kept = [&](const QString& name, QDateTime date, std::optional<QString> failure = std::nullopt) {
        test::writeFile(audio + '/' + name, "RIFF");
        Transcript t = entry(date, QString());
        t.pendingAudio = name;
        t.recognitionFailure = failure;
        return t;
    };
    const QDateTime old = f.now.addDays(-3);
    const Transcript waiting = kept("waiting.wav", old), failed = kept("failed.wav", old, "модель повреждена"),
                     plain = entry(old, "давно");
    Transcript recent = kept("recent.wav", f.now);
    recent.audioSaved = true;
    test::writeFile(audio + "/saved.wav", "RIFF");  // "Сохранять аудиозаписи": no entry names it
    auto lib = f.open();
    lib->setHistory({recent, waiting, failed, plain});
    lib->flush();

    lib->prune(1);
    lib->flush();
    const auto ids = [&](const QList<Transcript>& list) {
        QList<QUuid> out;
        for (const Transcript& t : list) out << t.id;
        return out;
    };
    EXPECT_EQ(ids(lib->history()), (QList<QUuid>{recent.id, waiting.id, failed.id}));
    EXPECT_EQ(f.open()->history(), lib->history());
    for (const char* name : {"waiting.wav", "failed.wav", "recent.wav", "saved.wav"})
        EXPECT_TRUE(QFileInfo::exists(audio + '/' + name)) << name;

    // A deletion the file does not take yet leaves the recording to the entry it still holds.
    const QString file = f.folder + "/history.json";
    ASSERT_TRUE(QFile::rename(file, file + ".aside"));
    ASSERT_TRUE(QDir().mkpath(file + "/blocked"));
    lib->removeTranscript(waiting.id);
    lib->flush();
    EXPECT_TRUE(QFileInfo::exists(audio + "/waiting.wav"));
    ASSERT_TRUE(QDir(file).removeRecursively());
    ASSERT_TRUE(QFile::rename(file + ".aside", file));
    EXPECT_TRUE(f.open()->history().contains(waiting));
    // Once it does, the recording goes; clearing the history takes the rest.
    lib->removeTranscript(failed.id);
    lib->flush();
    EXPECT_FALSE(QFileInfo::exists(audio + "/waiting.wav"));
    EXPECT_FALSE(QFileInfo::exists(audio + "/failed.wav"));
    lib->clearHistory();
    lib->flush();
    EXPECT_EQ(QDir(audio).entryList(QDir::Files), (QStringList{"recent.wav", "saved.wav"}));
}

// A recognised kept recording goes once the file holds its text; until it is gone its entry
// names it, so that no start takes it up as a dictation of its own. A removal that fails (a
// folder in the recording's place fails it for root as well) is logged once and tried again by
// itself; the next start tries it too.
TEST(Library, ARecognisedRecordingIsNamedUntilItIsRemoved) {
    LibraryFixture f;
    const QString name = "kept-2025-03-01_09-00-00.wav", file = f.folder + "/Audio/" + name;
    Transcript kept = entry(f.now, QString());
    kept.pendingAudio = name;
    auto lib = f.open();
    lib->setRetryInterval(1h);
    lib->setHistory({kept});
    lib->flush();
    ASSERT_TRUE(QDir().mkpath(file + "/stuck"));
    const auto logged = [&name] {
        return QString::fromUtf8(test::readFile(Storage::dataFolder() + "/diagnostics.log"))
            .count("library: could not remove the kept recording " + name);
    };
    const qsizetype before = logged();
    lib->changeTranscript(kept.id, [](Transcript& t) {
        t.text = "привет";
        t.recognizedAudio = std::exchange(t.pendingAudio, std::nullopt);
    });
    lib->flush();
    lib->insertTranscript(entry(f.now, "потом"));
    lib->flush();
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(logged(), before + 1);
    EXPECT_EQ(f.open()->history().at(1).recognizedAudio, name);

    // Removable again: it goes by itself, and its entry names it no more.
    ASSERT_TRUE(QDir(file).removeRecursively());
    test::writeFile(file, "RIFF");
    lib->setRetryInterval(50ms);
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return !QFileInfo::exists(file); }, 5000));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return !lib->history().at(1).recognizedAudio; }, 5000));
    lib->flush();
    EXPECT_FALSE(f.open()->history().at(1).recognizedAudio);

    // One the file names at a start goes then.
    Transcript recognised = entry(f.now, "раньше");
    recognised.recognizedAudio = name;
    test::writeFile(file, "RIFF");
    ASSERT_TRUE(Storage::save(QList<Transcript>{recognised}, f.folder + "/history.json"));
    lib = f.open();
    EXPECT_FALSE(QFileInfo::exists(file));
    lib->flush();
    EXPECT_FALSE(f.open()->history().front().recognizedAudio);
}

// A kept recording whose entry went and whose removal failed is still the library's to remove
// after a restart: the names are in a file of the data folder, read with the history, so the
// next start holds the recording (no start takes it up as a dictation) and removes it once it
// can. Only names of kept recordings are taken from that file: one the user saved stays.
TEST(Library, RecordingsStillToBeRemovedOutliveARestart) {
    LibraryFixture f;
    const QString name = "kept-2025-03-01_09-00-00.wav", file = f.folder + "/Audio/" + name;
    Transcript kept = entry(f.now, QString());
    kept.pendingAudio = name;
    {
        auto lib = f.open();
        lib->setRetryInterval(1h);
        lib->setHistory({kept});
        lib->flush();
        ASSERT_TRUE(QDir().mkpath(file + "/stuck"));
        lib->removeTranscript(kept.id);
        lib->flush();
        EXPECT_TRUE(lib->holdsRecording(name));
    }
    const QString list = f.folder + "/" + Library::kRecordingsToRemove;
    EXPECT_EQ(QJsonDocument::fromJson(test::readFile(list)).array(), QJsonArray{name});

    // Still not removable at the next start: held, and named in the file still.
    auto lib = f.open();
    lib->setRetryInterval(1h);
    EXPECT_TRUE(lib->holdsRecording(name));
    lib->flush();
    EXPECT_EQ(QJsonDocument::fromJson(test::readFile(list)).array(), QJsonArray{name});
    // Removable again: it goes by itself, and the file names it no more.
    ASSERT_TRUE(QDir(file).removeRecursively());
    test::writeFile(file, "RIFF");
    lib->setRetryInterval(50ms);
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return !QFileInfo::exists(file); }, 5000));
    lib->flush();
    EXPECT_FALSE(lib->holdsRecording(name));
    EXPECT_EQ(QJsonDocument::fromJson(test::readFile(list)).array(), QJsonArray{});

    // A stale or edited file: a saved recording's name, one no recording of the program's
    // bears, or one outside Audio/, is never removed.
    const QStringList mine{"Audio/2025-03-01_09-00-00.wav", "Audio/notes.txt", "Audio/.hidden.wav", "mine.wav",
                           "kept-2025-03-01_09-00-00.wav"};
    for (const QString& path : mine) test::writeFile(f.folder + '/' + path, "RIFF");
    test::writeFile(list, R"(["2025-03-01_09-00-00.wav", "notes.txt", ".hidden.wav", "../mine.wav",
                              "../kept-2025-03-01_09-00-00.wav", 7])");
    lib.reset();
    lib = f.open();
    lib->flush();
    for (const QString& path : mine) {
        EXPECT_TRUE(QFileInfo::exists(f.folder + '/' + path)) << path.toStdString();
        EXPECT_FALSE(lib->holdsRecording(QFileInfo(path).fileName())) << path.toStdString();
    }
}

namespace {
QJsonArray namesIn(const QString& file) { return QJsonDocument::fromJson(test::readFile(file)).array(); }
}  // namespace

// A kept recording not there where its folder can be looked into (Audio/ an empty folder in the
// place of a disk not mounted yet) is no recording the program removed: once its entry went, its
// name stays among those still to be removed, through starts that do not find it either, until a
// start finds it and removes it; then the file names it no more. So for a waiting entry deleted,
// and for a recognised one deleted while its recording was not there.
TEST(Library, ARecordingNotThereStaysToBeRemovedUntilTheProgramRemovesIt) {
    const QString name = "kept-2025-03-01_09-00-00.wav";
    for (const bool recognised : {false, true}) {
        SCOPED_TRACE(recognised ? "recognised" : "waiting");
        LibraryFixture f;
        const QString file = f.folder + "/Audio/" + name, list = f.folder + "/" + Library::kRecordingsToRemove;
        ASSERT_TRUE(QDir().mkpath(f.folder + "/Audio"));
        Transcript kept = entry(f.now, QString());
        kept.pendingAudio = name;
        {
            auto lib = f.open();
            lib->setHistory({kept});
            if (recognised)
                lib->changeTranscript(kept.id, [](Transcript& t) {
                    t.text = "привет";
                    t.recognizedAudio = std::exchange(t.pendingAudio, std::nullopt);
                });
            lib->flush();
            EXPECT_EQ(lib->history().front().recognizedAudio, recognised ? std::optional(name) : std::nullopt);
            lib->removeTranscript(kept.id);
            lib->flush();
            EXPECT_TRUE(lib->holdsRecording(name));
        }
        EXPECT_EQ(namesIn(list), QJsonArray{name});
        f.open()->flush();
        EXPECT_EQ(namesIn(list), QJsonArray{name});

        // The disk is there at the next start.
        test::writeFile(file, "RIFF");
        auto lib = f.open();
        EXPECT_FALSE(QFileInfo::exists(file));
        lib->flush();
        EXPECT_FALSE(lib->holdsRecording(name));
        EXPECT_EQ(namesIn(list), QJsonArray{});
    }
}

// A deleted entry's recording is named among those still to be removed before the history
// without the entry is written: when that write fails (a folder in the file's place fails it for
// root as well), the name is in its file already. A kill right after the history write, before
// the removal, leaves the history without the entry and the recording there: the next start
// removes it.
TEST(Library, ADeletedEntrysRecordingIsNamedBeforeTheHistoryDropsIt) {
    LibraryFixture f;
    const QString name = "kept-2025-03-01_09-00-00.wav", file = f.folder + "/Audio/" + name;
    const QString history = f.folder + "/history.json", list = f.folder + "/" + Library::kRecordingsToRemove;
    test::writeFile(file, "RIFF");
    Transcript kept = entry(f.now, QString());
    kept.pendingAudio = name;
    {
        auto lib = f.open();
        lib->setRetryInterval(1h);
        lib->setHistory({kept});
        lib->flush();
        ASSERT_TRUE(QFile::remove(history));
        ASSERT_TRUE(QDir().mkpath(history + "/blocked"));
        lib->removeTranscript(kept.id);
        lib->flush();
        EXPECT_FALSE(lib->unsaved().isEmpty());
        EXPECT_EQ(namesIn(list), QJsonArray{name});
    }
    EXPECT_TRUE(QFileInfo::exists(file));
    ASSERT_TRUE(QDir(history).removeRecursively());
    ASSERT_TRUE(Storage::save(QList<Transcript>{}, history));
    auto lib = f.open();
    lib->flush();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(namesIn(list), QJsonArray{});
}

// A process killed at any moment while it keeps dictations and deletes them leaves no deleted
// one to come back: at the next start, every kept recording older than the newest entry the
// history holds is named by an entry or is removed. (A newer one's entry never reached the
// history: it is taken up, as it should be.)
TEST(Library, AKillAfterADeletionBringsNoEntryBack) {
    const QRegularExpression number("^kept-2025-03-01_09-00-00-(\\d+)\\.wav$");
    const auto numberOf = [&number](const QString& name) { return number.match(name).captured(1).toInt(); };
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const QString folder = test::freshFolder("deleting");
        ASSERT_TRUE(killedAtWork("LibraryWriter.DeletesUntilKilled", "VOXTELL_LIBRARY_DELETER", folder,
                                 [&] { return QFileInfo::exists(folder + "/history.json"); }, 20 + round * 23));

        Preferences prefs(folder + "/prefs.json");
        Library back(folder, prefs);
        back.flush();
        int newest = 0;
        QSet<QString> named;
        for (const Transcript& t : back.history()) {
            ASSERT_TRUE(t.pendingAudio);
            named.insert(*t.pendingAudio);
            newest = std::max(newest, numberOf(*t.pendingAudio));
        }
        ASSERT_GT(newest, 0);
        for (const QString& name : QDir(back.audioFolder()).entryList(QDir::Files))
            if (numberOf(name) < newest) EXPECT_TRUE(named.contains(name)) << name.toStdString() << " came back";
    }
}

// The writer takes the waiting writes in the order their files first changed, a newer write of a
// file taking its older one's place; one that is to follow another file's waiting write goes
// behind it rather than take a place ahead of it. The first write holds the writer until the
// others wait.
TEST(LibraryWriter, WritesInOrderAndAfterWhatTheyFollow) {
    struct Submit {
        const char* file;
        bool afterList = false;
    };
    struct Row {
        const char* what;
        std::vector<Submit> submits;
        std::vector<std::pair<std::string, quint64>> written;  // each file with the number of its write
    };
    const Row rows[] = {
        {"the list waits behind the history",
         {{"history.json"}, {"list.json"}, {"history.json", true}},
         {{"list.json", 2}, {"history.json", 3}}},
        {"the list waits ahead of the history",
         {{"list.json"}, {"history.json", true}, {"list.json"}, {"history.json", true}},
         {{"list.json", 3}, {"history.json", 4}}},
        {"no list waits",
         {{"history.json"}, {"snippets.json"}, {"history.json", true}},
         {{"history.json", 3}, {"snippets.json", 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString folder = test::freshFolder("writer");
        LibraryWriter writer([] {});
        QSemaphore held;
        writer.submit("held.json", folder + "/held.json", [&held] {
            held.acquire();
            return QByteArray("[]");
        }, 0, true);
        quint64 tag = 0;
        for (const Submit& s : row.submits)
            writer.submit(s.file, folder + '/' + s.file, [] { return QByteArray("[]"); }, ++tag, true,
                          s.afterList ? folder + "/list.json" : QString());
        held.release();
        writer.waitUntilWritten();
        std::vector<std::pair<std::string, quint64>> written;
        for (const LibraryWriter::Outcome& o : writer.takeOutcomes()) {
            EXPECT_TRUE(o.written) << o.reason.toStdString();
            if (o.file != "held.json") written.emplace_back(o.file.toStdString(), o.tag);
        }
        EXPECT_EQ(written, row.written);
    }
}

// The process that test starts: keeps dictations for a model in the folder it is given, each
// deleted as the next is kept, as fast as it can, until it is killed.
TEST(LibraryWriter, DeletesUntilKilled) {
    const QString folder = qEnvironmentVariable("VOXTELL_LIBRARY_DELETER");
    if (folder.isEmpty()) GTEST_SKIP() << "run by Library.AKillAfterADeletionBringsNoEntryBack";
    Preferences prefs(folder + "/prefs.json");
    Library lib(folder, prefs);
    std::optional<QUuid> previous;
    for (int next = 1;; ++next) {
        Transcript t;
        t.pendingAudio = QStringLiteral("kept-2025-03-01_09-00-00-%1.wav").arg(next);
        test::writeFile(lib.audioFolder() + '/' + *t.pendingAudio, "RIFF");
        lib.insertTranscript(t);
        if (previous) lib.removeTranscript(*previous);
        previous = t.id;
        if (next % 10 == 0) QCoreApplication::processEvents();
    }
}

// A kept dictation's age counts from when its text came: recognised an hour ago, a dictation of
// ten days ago stays under a retention of a day, and the advanced page's count agrees; one
// recognised two days ago goes.
TEST(Library, TheRetentionCountsAKeptDictationFromItsText) {
    LibraryFixture f;
    Transcript late = entry(f.now.addDays(-10), "поздно"), stale = entry(f.now.addDays(-10), "давно");
    late.recognizedAt = f.now.addSecs(-3600);
    stale.recognizedAt = f.now.addDays(-2);
    auto lib = f.open();
    lib->setHistory({late, stale});
    EXPECT_FALSE(Library::expires(late, f.now.addDays(-1)));
    EXPECT_TRUE(Library::expires(stale, f.now.addDays(-1)));
    lib->prune(1);
    lib->flush();
    ASSERT_EQ(f.open()->history().size(), 1);
    EXPECT_EQ(f.open()->history().front().id, late.id);
}

TEST(Library, StatisticsCountDictationsAndNotesOnly) {
    LibraryFixture f;
    auto lib = f.open();
    const QString words150 = QString("слово ").repeated(150);
    lib->setHistory({entry(f.now, words150, Transcript::Source::dictation, 60),
                     entry(f.now, "file words are not counted", Transcript::Source::file, 600),
                     entry(f.now, "link", Transcript::Source::link, 0),
                     entry(f.now, "", Transcript::Source::note, 60)});
    EXPECT_EQ(lib->dictations().size(), 2);
    EXPECT_EQ(lib->notes().size(), 1);
    EXPECT_EQ(lib->totalWords(), 150);
    EXPECT_EQ(lib->speechWPM(), 75);  // 150 words over 120 s

    lib->setHistory({entry(f.now, QString("w ").repeated(100), Transcript::Source::note, 90)});
    EXPECT_EQ(lib->speechWPM(), 66);  // truncated, not rounded
    lib->setHistory({entry(f.now, "a b c", Transcript::Source::dictation, 0.5)});
    EXPECT_EQ(lib->speechWPM(), 0);
    lib->setHistory({});
    EXPECT_EQ(lib->speechWPM(), 0);
    lib->setHistory({entry(f.now, " \n\t\u2028\u2029\u0085 ", Transcript::Source::dictation, 5)});
    EXPECT_EQ(lib->totalWords(), 0);
}

// Words are split where QChar::isSpace says, for every UTF-16 code unit.
TEST(Library, WordsSplitAtEverySeparator) {
    for (char32_t u = 0; u <= 0xFFFF; ++u) {
        const QString text = QStringLiteral("a") + QChar(char16_t(u)) + QStringLiteral("b");
        ASSERT_EQ(Text::wordCount(text), QChar::isSpace(u) ? 2 : 1) << std::hex << quint32(u);
    }
}

TEST(Library, Last30DaysUsesLocalCalendarDays) {
    LocalZone zone("Europe/Berlin");
    // 2026-03-29 is the day clocks go forward in Berlin.
    const QTimeZone berlin("Europe/Berlin");
    LibraryFixture f(QDateTime(QDate(2026, 3, 30), QTime(0, 30), berlin).toUTC());
    auto lib = f.open();
    lib->setHistory({
        entry(QDateTime(QDate(2026, 3, 29), QTime(23, 59), berlin), "yesterday late"),
        entry(QDateTime(QDate(2026, 3, 30), QTime(0, 1), berlin), "today early"),
        entry(QDateTime(QDate(2026, 3, 31), QTime(9, 0), berlin), "tomorrow"),
        entry(QDateTime(QDate(2026, 3, 1), QTime(10, 0), berlin), "twenty nine days ago"),
        entry(QDateTime(QDate(2026, 2, 28), QTime(10, 0), berlin), "thirty days ago"),
        entry(QDateTime(QDate(2026, 3, 30), QTime(0, 2), berlin), "a file", Transcript::Source::file),
    });
    const auto days = lib->last30Days();
    std::array<qint64, 30> expected{};
    expected[29] = 2;
    expected[28] = 2;
    expected[0] = 4;
    EXPECT_EQ(days, expected);
}

}  // namespace
