// The five tools on meetings, notes and dictations, over stores written as the application
// writes them, with days counted in a zone that has daylight-saving days.
#include "DataTools.h"
#include "JsonMatch.h"

#include "core/Library.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "meetings/Meeting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimeZone>

#include <sys/stat.h>

namespace voxtell::mcp {
namespace {

using voxtell::test::readFile;
using voxtell::test::writeFile;

// One hour ahead of UTC in winter and two in summer, so 08:30 UTC on 14 March 2025 is shown as
// 09:30.
const QTimeZone kBerlin("Europe/Berlin");

QDateTime berlin(int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi), kBerlin); }

// A meetings.json element as the application writes it.
QJsonObject meeting(const QString& id, const QDateTime& date, QJsonArray lines = {}) {
    // The date goes in as UTC text, and the tools have to turn it back into Berlin time. The
    // duration of 1830 s is 30.5 minutes, which the answers show as 30.
    return {{"id", id},
            {"date", date.toUTC().toString(Qt::ISODate)},
            {"title", "Встреча " + id},
            {"app", "Zoom"},
            {"duration", 1830.0},
            {"status", "done"},
            {"lines", lines},
            {"meName", "Вы"},
            {"themName", "Собеседник"}};
}

QJsonObject line(double start, const QString& speaker, const QString& text) {
    return {{"id", "L"}, {"start", start}, {"end", start + 2}, {"speaker", speaker}, {"text", text}};
}

class DataTools : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a missing zone is told once
    // instead of as a row of wrong dates.
    void SetUp() override { ASSERT_TRUE(kBerlin.isValid()) << "the time zone database is missing"; }

    void writeMeetings(const QJsonArray& list) {
        writeFile(folder + "/meetings.json", QJsonDocument(list).toJson(QJsonDocument::Indented));
    }
    // The history as the application's library writes it.
    void writeHistory(const QList<Transcript>& entries) {
        // Both objects are gone when this returns, so the tools work from what is on disk. Library
        // holds on to prefs, which is therefore made first.
        Preferences prefs(folder + "/prefs.json");
        Library library(folder, prefs);
        library.setHistory(entries);
    }
    static Transcript entry(const QString& text, Transcript::Source source, const QDateTime& date) {
        Transcript t;
        t.text = text;
        t.source = source;
        t.date = date.toUTC();
        return t;
    }
    // Calls the tool directly, without a server. Folder and zone are passed in, so the results do
    // not depend on the machine's own time zone.
    ToolText call(const char* tool, const QJsonObject& args = {}) { return callDataTool(tool, args, folder, kBerlin); }

    QString folder = voxtell::test::freshFolder("data");
};

TEST_F(DataTools, DayBoundsAreWholeLocalDaysAlsoOnDaylightSavingDays) {
    // The times sit right at the day limits. Start plus 24 h would be 01:00 on 31 March in spring
    // and would wrongly take in late-31-mar; in autumn it would be 23:00 on 26 October and would
    // miss late-26-oct at 23:30.
    writeMeetings({
        meeting("late-31-mar", berlin(2025, 3, 31, 0, 0)),
        meeting("late-30-mar", berlin(2025, 3, 30, 23, 59)),  // a 23-hour day
        meeting("late-29-mar", berlin(2025, 3, 29, 23, 59)),
        meeting("late-26-oct", berlin(2025, 10, 26, 23, 30)),  // a 25-hour day: past start + 24 h
        meeting("early-27-oct", berlin(2025, 10, 27, 0, 0)),
    });
    // The expected ids stand in the order of the file, not by date: late-31-mar comes before
    // late-30-mar.
    struct Row {
        const char* name;
        QJsonObject args;
        QStringList listed;
    } rows[] = {
        {"spring day", {{"from", "2025-03-30"}, {"to", "2025-03-30"}}, {"late-30-mar"}},
        {"autumn day", {{"from", "2025-10-26"}, {"to", "2025-10-26"}}, {"late-26-oct"}},
        {"only from", {{"from", "2025-03-31"}}, {"late-31-mar", "late-26-oct", "early-27-oct"}},
        {"only to", {{"to", "2025-03-29"}}, {"late-29-mar"}},
        {"a longer text counts by its day", {{"from", "2025-10-27T12:00"}}, {"early-27-oct"}},
        {"empty texts are no bounds",
         {{"from", ""}, {"to", ""}},
         {"late-31-mar", "late-30-mar", "late-29-mar", "late-26-oct", "early-27-oct"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ToolText answer = call("list_meetings", row.args);
        ASSERT_FALSE(answer.isError) << qPrintable(answer.text);
        QStringList listed;
        // Only the id lines are collected; "- id: " is six characters long, so mid(6) leaves the
        // bare id.
        for (const QString& l : answer.text.split('\n'))
            if (l.startsWith("- id: ")) listed.append(l.mid(6));
        EXPECT_EQ(listed, row.listed);
    }
    EXPECT_EQ(call("list_meetings", {{"from", "2025-03-30"}, {"to", "2025-03-30"}}).text,
              "- id: late-30-mar\n  Встреча late-30-mar — 30 марта 2025, 23:59, 30 мин, Zoom");
}

// meetings.json as the application's meeting store writes it.
TEST_F(DataTools, ReadsTheMeetingStoresFile) {
    ::voxtell::Meeting meeting;
    // The same upper-case form without braces is expected in the list, so an id copied from
    // list_meetings works in get_meeting.
    meeting.id = QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    meeting.date = berlin(2025, 3, 30, 23, 59).toUTC();
    meeting.title = "Планёрка";
    meeting.app = "Zoom";
    // 62 minutes and 5.9 seconds: shown as 62 мин here and as 62:05 for a line start, both cut off
    // and not rounded.
    meeting.duration = 3725.9;
    meeting.status = ::voxtell::Meeting::Status::done;
    meeting.meName = "Анна";
    meeting.themName = "Борис";
    meeting.summary = "Решили выпустить релиз.";
    // A start slightly below zero is shown as 0:00. The speakers "me" and "them" are replaced by
    // the names set above.
    meeting.lines = {{QUuid::createUuid(), -0.4, 2, "me", "Начнём с релиза"},
                     {QUuid::createUuid(), 3725.9, 3730, "them", "Релиз в пятницу"}};
    writeFile(folder + "/meetings.json", ::voxtell::MeetingsFile::encode({meeting}));

    EXPECT_EQ(
        call("list_meetings", {{"from", "2025-03-30"}, {"to", "2025-03-30"}}).text,
        "- id: 0F8FAD5B-D9CB-469F-A165-70867728950E\n  Планёрка — 30 марта 2025, 23:59, 62 мин, Zoom, есть выжимка");
    EXPECT_EQ(call("get_meeting", {{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}).text,
              "# Планёрка\n30 марта 2025, 23:59 · 62 мин · Zoom\n\n## Выжимка\nРешили выпустить релиз.\n\n"
              "## Расшифровка\n[0:00] Анна: Начнём с релиза\n[62:05] Борис: Релиз в пятницу");
    // Matches the second line alone, without regard to case: "Начнём с релиза" has no space after
    // "релиз", so the query does not occur in it.
    EXPECT_EQ(call("search", {{"query", "РЕЛИЗ В"}}).text,
              "[встреча 0F8FAD5B-D9CB-469F-A165-70867728950E «Планёрка», 30 марта 2025, 23:59, 62:05] Борис: Релиз в "
              "пятницу");
}

TEST_F(DataTools, MeetingFieldsTakeTheirDefaults) {
    // Has no id, title, date or duration, one line without a speaker, and the number 5 among its
    // lines, which is skipped.
    QJsonObject bare{{"lines", QJsonArray{QJsonObject{{"start", 3725.9}, {"text", "без говорящего"}},
                                          QJsonObject{{"start", 4530}, {"speaker", "me"}, {"text", "я"}}, 5}}};
    QJsonObject named =
        meeting("named", berlin(2025, 3, 14, 9, 30), {line(0, "me", "Привет"), line(61.5, "them", "Здравствуйте")});
    named["meName"] = "Анна";
    named["themName"] = "Борис";
    named["summary"] = "Итоги";
    // A summary that is there but empty still gets its heading, while a missing one gets none.
    // With no lines, the transcript part says it is still being made, even though the status is
    // "done".
    QJsonObject emptySummary = meeting("empty-summary", berlin(2025, 3, 14, 9, 30));
    emptySummary["summary"] = "";
    emptySummary["duration"] = 59;
    writeMeetings(
        {bare, named, emptySummary, "not an object", QJsonObject{{"id", 7}, {"date", 12}, {"duration", "long"}}});

    // Two elements end up with an empty id, this one and the one whose id is the number 7. The
    // first in the file is the one returned.
    EXPECT_EQ(call("get_meeting", {{"id", ""}}).text,
              "# Встреча\n · 0 мин · \n\n## Расшифровка\n[62:05] Собеседник: без говорящего\n[75:30] Вы: я");
    EXPECT_EQ(call("get_meeting", {{"id", "named"}}).text,
              "# Встреча named\n14 марта 2025, 09:30 · 30 мин · Zoom\n\n## Выжимка\nИтоги\n\n## Расшифровка\n"
              "[0:00] Анна: Привет\n[1:01] Борис: Здравствуйте");
    EXPECT_EQ(call("get_meeting", {{"id", "empty-summary"}}).text,
              "# Встреча empty-summary\n14 марта 2025, 09:30 · 0 мин · Zoom\n\n## Выжимка\n\n\n## Расшифровка\n"
              "(ещё расшифровывается)");
    // A bad element is skipped, not the file; a mistyped field takes its default.
    const ToolText list = call("list_meetings");
    // Five elements went in and the plain string is dropped, which leaves four.
    EXPECT_EQ(list.text.count("- id: "), 4) << qPrintable(list.text);
    EXPECT_TRUE(list.text.contains("Встреча named — 14 марта 2025, 09:30, 30 мин, Zoom, есть выжимка"));
    // The element with the date 12: a number counts seconds from the start of 2001 in UTC, so this
    // is 12 seconds past midnight there and 01:00 in Berlin. Its duration is text and becomes 0.
    EXPECT_TRUE(list.text.contains("- id: \n  Встреча — 1 января 2001, 01:00, 0 мин, ")) << qPrintable(list.text);
}

// An argument counts only in its own type; anything else takes the tool's default, and a
// missing meeting or query is an ordinary answer, not a failure.
TEST_F(DataTools, ArgumentsOfAnotherTypeTakeTheirDefaults) {
    QJsonArray meetings;
    // Forty meetings are more than the default limit of 30, so a row that fell back to the default
    // can be told from one that lists everything.
    for (int i = 0; i < 40; ++i) meetings.append(meeting(QString::number(i), berlin(2025, 3, 14, 9, 30)));
    writeMeetings(meetings);
    // A bad limit falls back to 30 and is not rounded: 2.5 gives 30, not 2. An impossible day must
    // not roll over either: 30 February read as 2 March would shut out all these meetings of 14
    // March and list none.
    struct Listed {
        const char* name;
        QJsonObject args;
        qsizetype listed;
    } listed[] = {
        {"default", {}, 30},
        {"null is not given", {{"limit", QJsonValue::Null}}, 30},
        {"a limit", {{"limit", 5}}, 5},
        {"zero", {{"limit", 0}}, 0},
        {"below zero counts as zero", {{"limit", -3}}, 0},
        {"a huge limit", {{"limit", 1e300}}, 40},
        {"a limit as text", {{"limit", "5"}}, 30},
        {"a fractional limit", {{"limit", 2.5}}, 30},
        {"a query that is not text", {{"query", 5}}, 30},
        {"a day that is not a date", {{"from", "yesterday"}}, 30},
        {"an impossible day", {{"to", "2025-02-30"}}, 30},
        {"a day without its zeros", {{"from", "2025-3-5"}}, 30},
        {"digits of another script", {{"from", "２０２５-03-05"}}, 30},
        {"a later day still bounds", {{"from", "2025-03-15T00:00"}}, 0},
    };
    for (const Listed& row : listed) {
        SCOPED_TRACE(row.name);
        const ToolText answer = call("list_meetings", row.args);
        EXPECT_FALSE(answer.isError) << qPrintable(answer.text);
        EXPECT_EQ(answer.text.count("- id: "), row.listed) << qPrintable(answer.text);
        // An empty list is told in words, also when the limit itself was 0.
        if (row.listed == 0) {
            EXPECT_EQ(answer.text, "Встреч не найдено.");
        }
    }
    // No history is written in this test and a missing store counts as empty, so recent_dictations
    // has nothing to show.
    struct Answered {
        const char* name;
        const char* tool;
        QJsonObject args;
        const char* text;
    } answered[] = {
        {"no id", "get_meeting", {}, "Встреча не найдена."},
        {"an id that is not text", "get_meeting", {{"id", 5}}, "Встреча не найдена."},
        {"an unknown id", "get_meeting", {{"id", "nope"}}, "Встреча не найдена."},
        {"no query", "search", {}, "Пустой запрос."},
        {"a query that is not text", "search", {{"query", true}}, "Пустой запрос."},
        {"an empty query", "search", {{"query", ""}}, "Пустой запрос."},
        {"a limit as text", "recent_dictations", {{"limit", "2"}}, "Диктовок нет."},
    };
    for (const Answered& row : answered) {
        SCOPED_TRACE(row.name);
        const ToolText answer = call(row.tool, row.args);
        EXPECT_FALSE(answer.isError);
        EXPECT_EQ(answer.text, QString::fromUtf8(row.text));
    }
}

TEST_F(DataTools, SearchShowsMeetingLinesFirstThenTheHistory) {
    QJsonArray lines;
    // Fifteen lines match and take turns between the speakers, "me" on even numbers. The line
    // added after the loop does not match and must not appear.
    for (int i = 0; i < 15; ++i) lines.append(line(i * 10, i % 2 ? "them" : "me", QString("релиз номер %1").arg(i)));
    lines.append(line(200, "me", "ничего общего"));
    writeMeetings({meeting("m1", berlin(2025, 3, 14, 9, 30), lines)});
    QList<Transcript> history;
    for (int i = 0; i < 10; ++i)
        history.append(entry(QString("РЕЛИЗ в истории %1").arg(i),
                             i == 0   ? Transcript::Source::note
                             : i == 1 ? Transcript::Source::file
                                      : Transcript::Source::dictation,
                             berlin(2025, 3, 14, 10, i)));
    writeHistory(history);

    const QStringList hits = call("search", {{"query", "Релиз"}}).text.split("\n\n");
    // The default limit of 20 is shared: 15 meeting lines come first and leave room for 5 of the
    // 10 history entries, numbers 0 to 4.
    ASSERT_EQ(hits.size(), 20);
    EXPECT_EQ(hits[0], "[встреча m1 «Встреча m1», 14 марта 2025, 09:30, 0:00] Вы: релиз номер 0");
    EXPECT_EQ(hits[1], "[встреча m1 «Встреча m1», 14 марта 2025, 09:30, 0:10] Собеседник: релиз номер 1");
    EXPECT_EQ(hits[15], "[заметка, 14 марта 2025, 10:00] РЕЛИЗ в истории 0");
    EXPECT_EQ(hits[16], "[диктовка, 14 марта 2025, 10:01] РЕЛИЗ в истории 1");  // a file's entry
    EXPECT_EQ(hits[19], "[диктовка, 14 марта 2025, 10:04] РЕЛИЗ в истории 4");
    // Here a limit of 0 gives an empty text, unlike the list tools, which answer with their
    // "nothing found" sentence.
    EXPECT_EQ(call("search", {{"query", "релиз"}, {"limit", 0}}).text, "");
    // Spaces are searched for as they stand; only a query of no characters at all is called empty.
    EXPECT_EQ(call("search", {{"query", "   "}}).text, "Ничего не найдено.");
    // Entry 9 was beyond the limit of the first search, so a narrower query is what brings it up.
    EXPECT_EQ(call("search", {{"query", "Истории 9"}, {"limit", 1}}).text,
              "[диктовка, 14 марта 2025, 10:09] РЕЛИЗ в истории 9");
}

TEST_F(DataTools, MatchingFollowsUnicodeCase) {
    QJsonObject untitled = meeting("u", berlin(2025, 3, 14, 9, 30));
    // With no title of its own the meeting is shown and searched under the default one, "Встреча",
    // which the first query below finds.
    untitled.remove("title");
    writeMeetings({untitled});
    writeHistory({entry("Ёлка и ΣΊΣΥΦΟΣ", Transcript::Source::note, berlin(2025, 3, 14, 9, 30))});
    EXPECT_EQ(call("list_meetings", {{"query", "ВСТРЕЧА"}}).text.count("- id: "), 1);
    EXPECT_EQ(call("list_notes", {{"query", "ёлка"}}).text, "- 14 марта 2025, 09:30: Ёлка и ΣΊΣΥΦΟΣ");
    // The query ends in the final sigma ς while the stored word ends in Σ. Unicode case folding
    // takes both to σ, whereas lower-casing letter by letter would leave σ against ς.
    EXPECT_EQ(call("list_notes", {{"query", "σίσυφος"}}).text, "- 14 марта 2025, 09:30: Ёлка и ΣΊΣΥΦΟΣ");
    EXPECT_EQ(call("list_notes", {{"query", "елка"}}).text, "Заметок нет.");  // е and ё stay apart
}

TEST_F(DataTools, NotesAndDictationsComeFromTheirSources) {
    // One entry for each of four sources. The entries from a file and from a link belong to
    // neither list.
    writeHistory({entry("заметка", Transcript::Source::note, berlin(2025, 1, 2, 8, 5)),
                  entry("диктовка", Transcript::Source::dictation, berlin(2025, 1, 2, 8, 4)),
                  entry("файл", Transcript::Source::file, berlin(2025, 1, 2, 8, 3)),
                  entry("ссылка", Transcript::Source::link, berlin(2025, 1, 2, 8, 2))});
    EXPECT_EQ(call("list_notes").text, "- 2 января 2025, 08:05: заметка");
    EXPECT_EQ(call("recent_dictations").text, "- 2 января 2025, 08:04: диктовка");
    EXPECT_EQ(call("recent_dictations", {{"limit", 0}}).text, "Диктовок нет.");
    EXPECT_EQ(call("list_notes", {{"query", "нет такого"}}).text, "Заметок нет.");
    // Entries of older writers: no source, a mistyped one, dates as numbers or with a fraction.
    writeFile(folder + "/history.json", R"([{"text":"без источника","date":763632000},
        {"text":"число","source":3,"date":"2025-03-14T08:30:00.250Z"},
        {"text":"со смещением","date":"2025-03-14T11:30:00+03:00"},
        {"text":"плохая дата","date":"14.03.2025"}])");
    // A source that is missing or mistyped counts as a dictation. The numeric date is 763632000 s
    // after the start of 2001, which is 08:00 UTC and 09:00 in Berlin; 11:30 at +03:00 is 08:30
    // UTC and 09:30. A date that cannot be read leaves its place empty but keeps the entry.
    EXPECT_EQ(call("recent_dictations").text,
              "- 14 марта 2025, 09:00: без источника\n- 14 марта 2025, 09:30: число\n"
              "- 14 марта 2025, 09:30: со смещением\n- : плохая дата");
}

// A dictation or note the application keeps for a missing speech model (or could not recognise)
// has no text yet: the lists leave it out, and their limit counts what they show. One whose text
// came a week later is listed by the time it was dictated.
TEST_F(DataTools, EntriesWithoutATextAreLeftOut) {
    // Makes an entry with stored audio and no text. Without a failure it is still waiting to be
    // recognised; with one, recognition was tried and gave nothing.
    const auto kept = [](Transcript::Source source, const QDateTime& date, std::optional<QString> failure) {
        Transcript t = entry(QString(), source, date);
        t.pendingAudio = QStringLiteral("kept-2025-01-02_08-00-00.wav");
        t.recognitionFailure = std::move(failure);
        return t;
    };
    Transcript late = entry("диктовка", Transcript::Source::dictation, berlin(2025, 1, 2, 8, 3));
    // Recognised on 9 January but dictated on the 2nd; the lists must show the 2nd.
    late.recognizedAt = berlin(2025, 1, 9, 10, 0);
    writeHistory({kept(Transcript::Source::dictation, berlin(2025, 1, 2, 8, 6), std::nullopt),
                  entry("заметка", Transcript::Source::note, berlin(2025, 1, 2, 8, 5)),
                  kept(Transcript::Source::note, berlin(2025, 1, 2, 8, 4), std::nullopt), late,
                  kept(Transcript::Source::dictation, berlin(2025, 1, 2, 8, 2), "не расслышал ни слова"),
                  entry("ещё одна", Transcript::Source::dictation, berlin(2025, 1, 2, 8, 1))});
    // The first dictation in the file, at 08:06, has no text. A limit applied before leaving such
    // entries out would use itself up on that one and return nothing.
    EXPECT_EQ(call("recent_dictations", {{"limit", 1}}).text, "- 2 января 2025, 08:03: диктовка");
    EXPECT_EQ(call("recent_dictations").text,
              "- 2 января 2025, 08:03: диктовка\n- 2 января 2025, 08:01: ещё одна");
    EXPECT_EQ(call("list_notes", {{"limit", 1}}).text, "- 2 января 2025, 08:05: заметка");
    EXPECT_EQ(call("list_notes").text, "- 2 января 2025, 08:05: заметка");
}

// A history the application reads is read the same: where the fast reader refuses the file or
// would take it otherwise, the agent still sees every entry with the text the application has.
TEST_F(DataTools, HistoriesAreReadAsTheApplicationReadsThem) {
    const QByteArray fields = R"("id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","date":"2025-01-02T07:05:00Z",)"
                              R"("duration":1,"source":"note")";
    // The text column is raw JSON with its quotes, and more is pasted after it inside the same
    // object. In the last row the text column itself carries a second "text" key.
    const struct {
        const char* name;
        QByteArray text;  // as it stands in the file
        QByteArray more = {};
    } rows[] = {
        {"an escaped lone surrogate", R"("a\ud800b\udc00")"},
        {"raw control characters", "\"tab\there\x01\x1f\""},
        {"an unknown escape", R"("\q\/")"},
        {"an escaped byte order mark", R"("\ufeffstart")"},
        {"a raw byte order mark", "\"\xEF\xBB\xBF\xEF\xBB\xBFraw\""},
        {"numbers only Qt takes", R"("numbers")", R"(,"x":1.,"y":.5,"z":123456789012345678901234567890)"},
        {"a key twice", R"("first","text":"second")"},
    };
    const QString history = folder + "/history.json";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray file = "[{" + fields + ",\"text\":" + row.text + row.more + "}]";
        writeFile(history, file);
        // The expected text comes from the application's own decoder, so the test demands
        // agreement between the two readers and does not fix what either makes of odd input.
        const auto application = decodeStore<Transcript>(file);
        // The one record must be accepted and none dropped, or there would be nothing to compare;
        // it also makes records[0] below valid.
        ASSERT_TRUE(application && application->records.size() == 1 && application->dropped == 0);
        const ToolText answer = call("list_notes");
        EXPECT_FALSE(answer.isError) << qPrintable(answer.text);
        EXPECT_EQ(answer.text, "- 2 января 2025, 08:05: " + application->records[0].text);
    }
    // A number too small for a double: the application's reader refuses the file, and so does the
    // server, where the fast reader alone would make it 0.
    const QByteArray tiny = "[{" + fields + R"(,"text":"tiny","x":1e-400}])";
    writeFile(history, tiny);
    // 1e-400 lies far below the smallest positive double, about 4.9e-324. First the application is
    // shown to refuse it, then the server.
    EXPECT_FALSE(decodeStore<Transcript>(tiny));
    EXPECT_TRUE(call("list_notes").text.startsWith("Не удалось прочитать " + history + ": файл повреждён"));

    // Meetings alike: the last of a key that comes twice, a text that begins with U+FEFF.
    writeFile(folder + "/meetings.json",
              R"([{"id":"M","title":"старое","title":"новое","lines":[{"start":1,"text":"\ufeffда"}]}])");
    // The second title wins, and U+FEFF stays at the start of the line's text. The meeting has no
    // date or duration, so those places show as empty and 0.
    EXPECT_EQ(call("get_meeting", {{"id", "M"}}).text,
              QStringLiteral("# новое\n · 0 мин · \n\n## Расшифровка\n[0:01] Собеседник: \uFEFFда"));
}

// A valid store is read whatever its size, by both programs, and never set aside as if damaged;
// only a file past 2 GiB (here a sparse one) is refused. The file is padded with the white space
// JSON allows after the array, so that it is large without holding a large history.
TEST_F(DataTools, AStoreOfAnySizeUpToTheLimitIsRead) {
    const QString history = folder + "/history.json";
    QByteArray file = R"([{"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","date":"2025-01-02T07:05:00Z",)"
                      R"("duration":1,"source":"note","text":"большая история"}])";
    file.append(QByteArray(129 * 1024 * 1024, '\n'));  // more than the 128 MiB once read
    writeFile(history, file);
    // Gives back the 129 MiB before the library and the tool each read the file.
    file.clear();
    {
        // The application's side comes first: the library has to load the padded file and keep its
        // one entry.
        Preferences prefs(folder + "/prefs.json");
        Library library(folder, prefs);
        ASSERT_EQ(library.history().size(), 1);
        EXPECT_EQ(library.history().first().text, "большая история");
    }
    // No history.corrupt-* file may appear, since that would mean the library had set the store
    // aside as damaged.
    EXPECT_EQ(QDir(folder).entryList({"history.corrupt-*"}, QDir::Files), QStringList());
    EXPECT_EQ(call("list_notes").text, "- 2 января 2025, 08:05: большая история");

    QFile sparse(history);
    // Growing the file by resize() writes no data blocks for the new part where the file system
    // supports holes, so one byte past the limit costs little disk space.
    ASSERT_TRUE(sparse.resize(Storage::kStoreSizeLimit + 1));
    // Checks the exact reason, because a file taken for damaged would be refused as well.
    EXPECT_EQ(Storage::readStoreFile(history).error().failure, Storage::ReadFailure::tooLarge);
    EXPECT_EQ(call("list_notes").text, "Не удалось прочитать " + history + ": файл больше 2 ГиБ.");
}

// A store that exists but cannot be read is told by name, and nothing is done to it.
TEST_F(DataTools, UnreadableStoresAreReportedAndLeftAlone) {
    writeHistory({entry("x", Transcript::Source::note, berlin(2025, 1, 2, 8, 5))});
    const QString history = folder + "/history.json";
    // The rows run in this order on the same path and build on each other: the folder row removes
    // the file left by the one before, and the pipe row removes that folder. Moving a row means
    // checking what it finds there.
    struct Row {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } rows[] = {
        {"damaged JSON", [&] { writeFile(history, R"([{"text":"обрыв)"); }, "файл повреждён"},
        {"not a list", [&] { writeFile(history, R"({"text":"x"})"); }, "в файле не список записей"},
        {"empty", [&] { writeFile(history, ""); }, "файл повреждён"},
        {"invalid UTF-8", [&] { writeFile(history, "[{\"text\":\"\xff\"}]"); }, "файл повреждён"},
        {"a folder",
         [&] {
             // mkpath() cannot make a folder where a file of that name stands, so the file goes
             // first.
             QFile::remove(history);
             QDir().mkpath(history);
         },
         "это не обычный файл"},
        {"a pipe",
         [&] {
             // The folder must be gone before mkfifo can take its name. A plain blocking open of a
             // pipe with no writer would hang, so this row also shows that the tools do not wait
             // on one.
             QDir(history).removeRecursively();
             ::mkfifo(QFile::encodeName(history).constData(), 0600);
         },
         "это не обычный файл"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.make();
        // Only a regular file is read for the later comparison; reading the pipe here would block
        // the test itself.
        const QByteArray before = QFileInfo(history).isFile() ? readFile(history) : QByteArray();
        // The folder's listing is compared after the calls, so a backup, a renamed copy or a
        // hidden temporary file would be noticed.
        const QStringList siblings = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // All three tools read the history, and each must report the failure as an error, not as
        // an empty list.
        for (const char* tool : {"list_notes", "recent_dictations", "search"}) {
            const ToolText answer = call(tool, {{"query", "x"}});
            EXPECT_TRUE(answer.isError) << tool;
            EXPECT_TRUE(answer.text.startsWith("Не удалось прочитать " + history + ": " + row.reason))
                << qPrintable(answer.text);
        }
        if (QFileInfo(history).isFile()) {
            EXPECT_EQ(readFile(history), before);
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), siblings);
    }
    // A missing store is an empty one.
    QFile::remove(history);
    EXPECT_FALSE(call("list_notes").isError);
    EXPECT_EQ(call("list_notes").text, "Заметок нет.");
}

TEST(DataToolValues, ClockAndDates) {
    // Minutes run on past 60 instead of turning into hours, and part seconds are cut off: 59.99
    // stays 0:59.
    EXPECT_EQ(clockText(3725.9), "62:05");
    EXPECT_EQ(clockText(4530), "75:30");
    EXPECT_EQ(clockText(59.99), "0:59");
    // Equal texts for both values mean that large inputs are capped at 1e15 or below before they
    // become whole numbers.
    EXPECT_EQ(clockText(1e300), clockText(1e15));  // no overflow
    EXPECT_FALSE(parseStoredDate("2025-13-01T00:00:00Z"));
    EXPECT_FALSE(parseStoredDate("2025-03-14T09:30:00"));  // no zone
    EXPECT_FALSE(parseStoredDate("2025-03-14T09:30:00Zjunk"));
    EXPECT_FALSE(parseStoredDate("2025-03-14"));
    // Results are milliseconds since 1970 in UTC; the digits after the separator are the
    // milliseconds.
    EXPECT_EQ(parseStoredDate("2025-03-14T09:30:00Z"), 1741944600'000);
    // An offset without its colon is accepted: 12:30 at +0300 is the same 09:30 UTC as above.
    EXPECT_EQ(parseStoredDate("2025-03-14T12:30:00+0300"), 1741944600'000);
    // The fraction is part of a second, so .25 means 250 ms and not 25. At -03:30 the offset is
    // added: 06:00 becomes 09:30 UTC.
    EXPECT_EQ(parseStoredDate("2025-03-14T06:00:00.25-03:30"), 1741944600'250);
    // 2025 is no leap year and the day must not roll over to 1 March; the next line shows that 29
    // February 2024 is valid.
    EXPECT_FALSE(parseStoredDate("2025-02-29T00:00:00Z"));
    EXPECT_EQ(parseStoredDate("2024-02-29T00:00:00Z"), 1709164800'000);
    // The first day of year 1 gives a negative number and is still a valid date.
    EXPECT_EQ(parseStoredDate("0001-01-01T00:00:00Z"), -62135596800'000);
    // A count too large for a date gives no value, while 0 is the start of 2001 in UTC, the point
    // such numeric dates count from.
    EXPECT_FALSE(dateFromReferenceSeconds(1e300));
    EXPECT_EQ(dateFromReferenceSeconds(0), 978307200'000);
}

}  // namespace
}  // namespace voxtell::mcp
