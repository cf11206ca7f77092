/*
 * Checks how the program's data gets to disk and back: dates and ids as strict text, records as
 * JSON objects, lists of records as whole store files, and the folders and modes around them. Most
 * record tests push a value through toJsonObject or encodeList and read it again with fromJson,
 * decodeList or decodeStore, so writer and reader are held to the same form. The file tests build
 * real links, pipes and locked folders, and expect other results when run as root, whom permission
 * bits do not stop. The umask and XDG_DATA_HOME belong to the whole process, so a test that
 * changes one puts back the value it read.
 */
#include "core/Records.h"
#include "core/Storage.h"
#include "core/Text.h"
#include "support/TestSupport.h"

#include <QTimeZone>
#include <QDir>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

using namespace voxtell;

namespace {

// Text that does not parse gives an empty object here, not an error. A typing slip in a row that
// is expected to be refused would therefore go unnoticed, since an empty object is refused too.
QJsonObject parseObject(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(Storage, DatesAreStrictUtcWholeSeconds) {
    // The 999 milliseconds tell cutting from rounding: 01:30:05.999 must be written as second 05,
    // not 06.
    const QDateTime t(QDate(2026, 3, 29), QTime(1, 30, 5, 999), QTimeZone::UTC);
    EXPECT_EQ(Storage::formatDate(t), "2026-03-29T01:30:05Z");
    // Moscow is three hours ahead, so this is 04:30:05 on the local clock but the same instant;
    // the writer has to convert to UTC before it formats.
    EXPECT_EQ(Storage::formatDate(t.toTimeZone(QTimeZone("Europe/Moscow"))), "2026-03-29T01:30:05Z");
    EXPECT_EQ(Storage::parseDate(u"2026-03-29T01:30:05Z"),
              QDateTime(QDate(2026, 3, 29), QTime(1, 30, 5), QTimeZone::UTC));
    // Each string breaks one rule: a fraction, no zone, an offset in place of Z, a day February
    // lacks, hour 24, a one-digit month, no text at all, a space in place of T. Several are legal
    // ISO 8601, so a lenient date parser alone would not pass.
    for (const char16_t* bad :
         {u"2026-03-29T01:30:05.123Z", u"2026-03-29T01:30:05", u"2026-03-29T01:30:05+00:00", u"2026-02-30T01:30:05Z",
          u"2026-03-29T24:00:00Z", u"2026-3-29T01:30:05Z", u"", u"2026-03-29 01:30:05Z"})
        EXPECT_EQ(Storage::parseDate(bad), std::nullopt) << QString::fromUtf16(bad).toStdString();
}

TEST(Storage, UuidsAreCanonical) {
    const QUuid id = QUuid::fromString(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    // QUuid's own toString gives lower case in braces, so the writer has to change both. Reading
    // takes either case, as the next lines show.
    EXPECT_EQ(Storage::formatUuid(id), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_EQ(Storage::parseUuid(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427"), id);
    EXPECT_EQ(Storage::parseUuid(u"1B4E28BA-2FA1-11D2-883F-0016D3CCA427"), id);
    // QUuid itself reads the form in braces, so parseUuid has to check the shape of the text as
    // well. The others lack hyphens, end in a letter that is no hex digit, or are far too short.
    for (const char16_t* bad : {u"{1b4e28ba-2fa1-11d2-883f-0016d3cca427}", u"1b4e28ba2fa111d2883f0016d3cca427",
                                u"1b4e28ba-2fa1-11d2-883f-0016d3cca42g", u"x"})
        EXPECT_EQ(Storage::parseUuid(bad), std::nullopt);
}

TEST(Storage, TranscriptRoundTripAndDecodingRules) {
    Transcript t;
    // The 678 milliseconds are there to be lost: the date is the one field that does not come back
    // equal.
    t.date = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), QTimeZone::UTC);
    t.text = "Привет 👋";
    t.duration = 2.5;
    t.source = Transcript::Source::file;
    t.title = "interview";
    auto back = Transcript::fromJson(toJsonObject(t));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->date, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::UTC));
    // With the cut date checked, the full one is put back so that a single comparison covers all
    // the remaining fields.
    back->date = t.date;
    EXPECT_EQ(*back, t);

    t.title.reset();
    // An optional without a value leaves its key out of the object altogether; it is not written
    // as null.
    EXPECT_FALSE(toJsonObject(t).contains("title"));
    EXPECT_FALSE(toJsonObject(t).contains("recognizedAt"));
    // When a kept dictation's text came: kept to the second; a value that is no date reads as none.
    t.recognizedAt = QDateTime(QDate(2026, 1, 12), QTime(3, 4, 5, 678), QTimeZone::UTC);
    EXPECT_EQ(toJsonObject(t).value("recognizedAt").toString(), "2026-01-12T03:04:05Z");
    EXPECT_EQ(Transcript::fromJson(toJsonObject(t))->recognizedAt,
              QDateTime(QDate(2026, 1, 12), QTime(3, 4, 5), QTimeZone::UTC));
    QJsonObject odd = toJsonObject(t);
    // A number where the date text belongs costs the entry just this field. A title of the wrong
    // type, in the rows below, costs the whole entry.
    odd.insert("recognizedAt", 5);
    ASSERT_TRUE(Transcript::fromJson(odd));
    EXPECT_FALSE(Transcript::fromJson(odd)->recognizedAt);
    t.recognizedAt.reset();
    // The recordings an entry names are plain names of Audio/, since the library removes them.
    t.recognizedAudio = "kept-2026-01-12_03-04-05.wav";
    EXPECT_EQ(Transcript::fromJson(toJsonObject(t))->recognizedAudio, t.recognizedAudio);
    // A step up to the parent, an absolute path, a hidden name and no name. The entry must still
    // decode, since the result is dereferenced; just the two audio names are dropped.
    for (const char* name : {"../history.json", "/etc/passwd", ".hidden", ""}) {
        odd = toJsonObject(t);
        odd.insert("recognizedAudio", name);
        odd.insert("pendingAudio", name);
        EXPECT_FALSE(Transcript::fromJson(odd)->recognizedAudio) << name;
        EXPECT_FALSE(Transcript::fromJson(odd)->pendingAudio) << name;
    }
    t.recognizedAudio.reset();

    struct Row {
        const char* name;
        const char* json;
        bool decodes;
    };
    // The first three rows fix what is forgiven: a title left out or null, and a key the reader
    // does not know. The rest each spoil one required field or the title's type, and the whole
    // record is refused, with no default put in its place.
    const Row rows[] = {
        {"minimal",
         R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","date":"2026-01-02T03:04:05Z","text":"a","duration":1,"source":"note"})",
         true},
        {"nullTitle",
         R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","date":"2026-01-02T03:04:05Z","text":"a","duration":1,"source":"link","title":null})",
         true},
        {"extraKey",
         R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","date":"2026-01-02T03:04:05Z","text":"a","duration":1,"source":"file","future":42})",
         true},
        {"unknownSource",
         R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","date":"2026-01-02T03:04:05Z","text":"a","duration":1,"source":"meeting"})",
         false},
        {"fractionalDate",
         R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","date":"2026-01-02T03:04:05.5Z","text":"a","duration":1,"source":"note"})",
         false},
        {"missingText",
         R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","date":"2026-01-02T03:04:05Z","duration":1,"source":"note"})",
         false},
        {"durationAsString",
         R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","date":"2026-01-02T03:04:05Z","text":"a","duration":"1","source":"note"})",
         false},
        {"badId", R"({"id":"nope","date":"2026-01-02T03:04:05Z","text":"a","duration":1,"source":"note"})", false},
        {"titleNotText",
         R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","date":"2026-01-02T03:04:05Z","text":"a","duration":1,"source":"note","title":5})",
         false},
    };
    for (const Row& r : rows) EXPECT_EQ(Transcript::fromJson(parseObject(r.json)).has_value(), r.decodes) << r.name;
}

// What a folder lets be seen of its files: a link that leads nowhere (to a disk not mounted yet)
// or to a file, a file in the folder's place, or a folder this user may not enter tells nothing;
// a file is surely absent only where its folder can be looked into, or is absent itself.
TEST(Storage, AFolderThatCannotBeReachedTellsNothingOfItsFiles) {
    const QString root = test::freshFolder(QStringLiteral("reach"));
    test::writeFile(root + QStringLiteral("/real/a.wav"), "RIFF");
    test::writeFile(root + QStringLiteral("/file"), "RIFF");
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/real"), root + QStringLiteral("/linked")));
    // Nothing makes the folder "disk", so this link has no target, as when a disk is not mounted.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/disk/Audio"), root + QStringLiteral("/dangling")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/file"), root + QStringLiteral("/to-file")));
    using R = Storage::Reach;
    struct Row {
        const char* folder;
        R reach;
    };
    // One expected value serves both the folder and its a.wav. That file was written in "real", so
    // it is there by way of "real" and "linked"; in "absent" it is surely absent; behind the other
    // three nothing can be said.
    const Row rows[] = {{"real", R::there},           {"linked", R::there},  {"absent", R::absent},
                        {"dangling", R::unreachable}, {"file", R::unreachable}, {"to-file", R::unreachable}};
    for (const Row& r : rows) {
        const QString folder = root + u'/' + QLatin1String(r.folder);
        EXPECT_EQ(Storage::reach(folder), r.reach) << r.folder;
        EXPECT_EQ(Storage::reachFile(folder + QStringLiteral("/a.wav")), r.reach) << r.folder;
    }
    // The folder can be looked into and holds no b.wav, so here the answer is a definite absent.
    EXPECT_EQ(Storage::reachFile(root + QStringLiteral("/linked/b.wav")), R::absent);
    // Root enters every folder.
    if (::geteuid() == 0) return;
    test::writeFile(root + QStringLiteral("/locked/a.wav"), "RIFF");
    // Mode 0 takes away the right to search the folder, so looking up a name inside fails whether
    // or not the file exists. That is why b.wav, which was never written, must read as unreachable
    // and not as absent.
    ASSERT_EQ(::chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0), 0);
    EXPECT_EQ(Storage::reach(root + QStringLiteral("/locked")), R::unreachable);
    EXPECT_EQ(Storage::reachFile(root + QStringLiteral("/locked/b.wav")), R::unreachable);
    ::chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0700);
}

// The names the program gives the recordings of the Audio folder: kept ones told from saved ones,
// and the local time each holds.
TEST(Storage, RecordingNamesTellKeptFromSaved) {
    using K = Storage::Recording;
    // A number may follow the time, as in -2 or -12, but -0 is refused. The date has to exist
    // (there is no month 13), the prefix may stand once, and nothing may follow .wav.
    const std::pair<const char*, K> rows[] = {
        {"2025-03-01_09-00-00.wav", K::saved},        {"2025-03-01_09-00-00-2.wav", K::saved},
        {"kept-2025-03-01_09-00-00.wav", K::kept},    {"kept-2025-03-01_09-00-00-12.wav", K::kept},
        {"notes.txt", K::none},                       {"2025-03-01 09-00-00.wav", K::none},
        {"2025-13-01_09-00-00.wav", K::none},         {"kept-.wav", K::none},
        {"2025-03-01_09-00-00.wav.part", K::none},    {"2025-03-01_09-00-00-0.wav", K::none},
        {"kept-kept-2025-03-01_09-00-00.wav", K::none},
    };
    for (const auto& [name, kind] : rows) EXPECT_EQ(Storage::recordingKind(QString::fromLatin1(name)), kind) << name;
    // Neither the prefix nor the number at the end counts towards the time:
    // "kept-2025-03-01_09-00-07-2.wav" gives 09:00:07. The expected value names no zone, which in
    // Qt means local time.
    EXPECT_EQ(Storage::recordingTime(QStringLiteral("kept-2025-03-01_09-00-07-2.wav")),
              QDateTime(QDate(2025, 3, 1), QTime(9, 0, 7)));
    EXPECT_FALSE(Storage::recordingTime(QStringLiteral("notes.txt")).isValid());
}

TEST(Storage, OtherRecordsRoundTripWithOptionalKeysLeftOut) {
    AppRule rule;
    rule.bundleID = "org.gnome.TextEditor";
    rule.name = "Text Editor";
    rule.lowercaseStart = true;
    const QJsonObject o = toJsonObject(rule);
    // These three were not set above, so their keys must be missing; the rule read back from that
    // object still equals the one written.
    for (const char* absent : {"path", "language", "mode"}) EXPECT_FALSE(o.contains(absent)) << absent;
    EXPECT_EQ(AppRule::fromJson(o), rule);
    rule.path = "/usr/share/applications/org.gnome.TextEditor.desktop";
    rule.language = "en";
    rule.mode = "email";
    EXPECT_EQ(AppRule::fromJson(toJsonObject(rule)), rule);
    // Here lowercaseStart is the number 1, not true, and the reader does not convert it: the rule
    // is refused.
    EXPECT_FALSE(AppRule::fromJson(parseObject(
        R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","bundleID":"a","name":"b","lowercaseStart":1,"noTrailingPeriod":false})")));

    const Snippet s{.trigger = "мой адрес", .text = "Москва, ул. Тверская, 1"};
    EXPECT_EQ(Snippet::fromJson(toJsonObject(s)), s);
    // An empty "from" and a "$1" are plain text to the storage: neither is refused nor changed on
    // the way.
    const Replacement p{.from = "", .to = "$1"};
    EXPECT_EQ(Replacement::fromJson(toJsonObject(p)), p);
}

// JSON has no form for NaN or infinity. The writer puts 0 in their place, so both entries are
// still there after a reload, which the size check makes sure of before the list is indexed.
TEST(Storage, NonFiniteDurationNeverReachesTheFile) {
    Transcript bad;
    bad.duration = std::nan("");
    Transcript inf;
    inf.duration = INFINITY;
    const QString path = test::freshFolder("nan") + "/history.json";
    ASSERT_TRUE(Storage::save(QList<Transcript>{bad, inf}, path));
    const auto list = decodeList<Transcript>(QJsonDocument::fromJson(test::readFile(path)).array()).records;
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).duration, 0.0);
    EXPECT_EQ(list.at(1).duration, 0.0);
}

TEST(Storage, ListsArePrettyPrintedAndEscaped) {
    // The id is fixed because the output is compared byte by byte. The texts hold a tab, a quote,
    // a backslash, a control character, a line break and letters outside ASCII, which take
    // different paths through the escaping.
    Snippet s{.id = QUuid::fromString(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427"),
              .trigger = "tab\tquote\"back\\slash",
              .text = QString("ctrl\x01 line\nбуква 👋")};
    const QByteArray bytes = encodeList(QList<Snippet>{s});
    // The layout is part of the contract: two spaces of indent, a space on both sides of the
    // colon, a line break at the end, and keys in the order id, trigger, text. QJsonDocument's own
    // output would sort text before trigger. Control characters are escaped, while Cyrillic and
    // emoji stay as UTF-8.
    EXPECT_EQ(bytes,
              "[\n"
              "  {\n"
              "    \"id\" : \"1B4E28BA-2FA1-11D2-883F-0016D3CCA427\",\n"
              "    \"trigger\" : \"tab\\tquote\\\"back\\\\slash\",\n"
              "    \"text\" : \"ctrl\\u0001 line\\nбуква 👋\"\n"
              "  }\n"
              "]\n");
    EXPECT_EQ(decodeList<Snippet>(QJsonDocument::fromJson(bytes).array()).records, QList<Snippet>{s});
    EXPECT_EQ(encodeList(QList<Snippet>{}), "[]\n");
}

// A bad record costs only itself: the others decode, in order, and the bad ones are counted.
TEST(Storage, EmptyListAndBadRecords) {
    const QString path = test::freshFolder("empty") + "/snippets.json";
    ASSERT_TRUE(Storage::save(QList<Snippet>{}, path));
    EXPECT_EQ(QJsonDocument::fromJson(test::readFile(path)).array(), QJsonArray());
    const Snippet a{.trigger = "a", .text = "b"}, c{.trigger = "c", .text = "d"};
    // The array becomes a, an object with a bad id, the number 42, c. Two records come out, a
    // before c, and the two in between are counted as dropped.
    QJsonArray mixed = QJsonDocument::fromJson(encodeList(QList<Snippet>{a})).array();
    mixed.append(QJsonObject{{"id", "x"}});
    mixed.append(42);
    mixed.append(toJsonObject(c));
    const auto decoded = decodeList<Snippet>(mixed);
    EXPECT_EQ(decoded.records, (QList<Snippet>{a, c}));
    EXPECT_EQ(decoded.dropped, 2);
    // Damage to the whole is told apart from a bad record: a top level that is no array, or text
    // that breaks off, gives no result at all, so a caller cannot take it for an empty list.
    EXPECT_FALSE(decodeStore<Snippet>("{\"not\": \"an array\"}"));
    EXPECT_FALSE(decodeStore<Snippet>("[{"));
}

// Whatever date an entry holds, the writer writes a form its reader takes: an invalid date is
// written as the earliest one, dates outside years 1 to 9999 are clamped to that range.
TEST(Storage, EveryDateWrittenReadsBack) {
    // Year 1 with one second past midnight comes through unchanged, which shows that the clamp
    // begins just outside the range and does not flatten dates near its edge.
    const struct {
        const char* name;
        QDateTime date;
        const char* written;
    } rows[] = {
        {"invalid", QDateTime(), "0001-01-01T00:00:00Z"},
        {"year 10000", QDateTime(QDate(10000, 1, 1), QTime(0, 0), QTimeZone::UTC), "9999-12-31T23:59:59Z"},
        {"year -44", QDateTime(QDate(-44, 3, 15), QTime(12, 0), QTimeZone::UTC), "0001-01-01T00:00:00Z"},
        {"year 1", QDateTime(QDate(1, 1, 1), QTime(0, 0, 1), QTimeZone::UTC), "0001-01-01T00:00:01Z"},
        {"last second", QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), QTimeZone::UTC), "9999-12-31T23:59:59Z"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Storage::formatDate(row.date), row.written) << row.name;
        Transcript t;
        t.date = row.date;
        t.text = "x";
        // The date goes through a whole store as well. A form the reader refused would show as a
        // dropped record, so a count of 0 proves that the two sides agree.
        const auto back = decodeStore<Transcript>(encodeList(QList<Transcript>{t}));
        ASSERT_TRUE(back) << row.name;
        EXPECT_EQ(back->dropped, 0) << row.name;
    }
}

// What is written reads back the same: a byte-order mark at the start of a text survives, and
// a lone surrogate (which has no UTF-8 form) is U+FFFD on both sides.
TEST(Storage, TextsReadBackAsWritten) {
    // These are the two halves of 👋 with an "a" between them, so neither half has its partner.
    // Each becomes one U+FFFD and the length stays 3.
    const QChar lone[] = {QChar(0xD83D), QChar('a'), QChar(0xDC4B)};
    const QString invalid = QString(lone, 3);
    EXPECT_EQ(Text::madeValid(invalid), QString("\uFFFDa\uFFFD"));
    EXPECT_EQ(Text::madeValid("👋 ok"), "👋 ok");

    // U+FEFF at the start of a text is easily taken for an encoding mark and stripped; here it
    // belongs to the trigger and has to come back.
    const Snippet s{.trigger = QString(QChar(0xFEFF)) + "start", .text = invalid};
    const auto back = decodeStore<Snippet>(encodeList(QList<Snippet>{s}));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->records.size(), 1);
    EXPECT_EQ(back->records[0].trigger, s.trigger);
    // The text is compared with its repaired form, not with the original, because the lone halves
    // cannot be written to the file.
    EXPECT_EQ(back->records[0].text, Text::madeValid(invalid));
    // An escaped lone surrogate in a file reads as U+FFFD too, so it writes back unchanged.
    const auto escaped =
        decodeStore<Replacement>(R"([{"id":"1B4E28BA-2FA1-11D2-883F-0016D3CCA427","from":"\ud800","to":"x"}])");
    ASSERT_TRUE(escaped && escaped->records.size() == 1);
    EXPECT_EQ(escaped->records[0].from, QString(QChar::ReplacementCharacter));
}

// Only regular files are read, and only up to the limit; nothing waits on a pipe or reads a
// device.
TEST(Storage, OnlyRegularFilesOfSaneSizeAreRead) {
    const QString folder = test::freshFolder("special");
    const QString fifo = folder + "/fifo.json", zero = folder + "/zero.json", dir = folder + "/dir.json";
    // Opening a pipe to read blocks until someone opens it to write, and nobody does here: a
    // reader that simply opened the file would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The link leads to a device that never ends, so the kind of file has to be judged at the
    // link's target.
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    ASSERT_TRUE(QDir().mkpath(dir));
    // One byte over the limit of 100 that the loop below passes.
    test::writeFile(folder + "/big.json", QByteArray(101, ' '));
    test::writeFile(folder + "/fine.json", "[]");
    test::writeFile(folder + "/secret.json", "[]");
    QFile::setPermissions(folder + "/secret.json", {});
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::optional<Storage::ReadFailure> failure;
    } rows[] = {
        {"fifo.json", Storage::ReadFailure::notAFile},
        {"zero.json", Storage::ReadFailure::notAFile},
        {"dir.json", Storage::ReadFailure::notAFile},
        {"big.json", Storage::ReadFailure::tooLarge},
        {"missing.json", Storage::ReadFailure::missing},
        {"secret.json", root ? std::nullopt : std::optional(Storage::ReadFailure::unreadable)},
        {"fine.json", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto read = Storage::readStoreFile(folder + "/" + row.name, 100);
        // A successful read counts as "no failure", so good and bad files can share one table.
        EXPECT_EQ(read ? std::nullopt : std::optional(read.error().failure), row.failure) << row.name;
    }
    EXPECT_EQ(Storage::readStoreFile(folder + "/fine.json").value(), "[]");
}

// What a killed write left beside a store goes at the next start; nothing else does.
TEST(Storage, StaleTemporariesOfAStoreAreRemoved) {
    const QString folder = test::freshFolder("stale");
    const QString store = folder + "/history.json";
    // A leftover is the store's full name, a dot and exactly six letters or digits. The names kept
    // below miss that by a little: three characters, seven, a hyphen among six, or another store's
    // name.
    const QStringList removed = {"history.json.Ab3dE9", "history.json.zzzzzz"};
    const QStringList kept = {"history.json",         "history.json.corrupt-20260101-000000.json",
                              "history.json.abc",     "history.json.Ab3dE9x",
                              "snippets.json.Ab3dE9", "history.json.ab-dE9"};
    for (const QString& name : removed + kept) test::writeFile(folder + "/" + name, "[]");
    // This name and the folder's below fit the pattern, yet neither is a regular file, so both
    // must stay and the count is 2.
    ASSERT_TRUE(QFile::link(folder + "/history.json", folder + "/history.json.L1nk00"));
    ASSERT_TRUE(QDir().mkpath(folder + "/history.json.Fo1der"));
    EXPECT_EQ(Storage::removeStaleTemporaries(store), 2);
    // QDir::System also lists links whose target is gone, so the link would still show up here if
    // history.json had been removed by mistake.
    QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    QStringList expected = kept + QStringList{"history.json.L1nk00", "history.json.Fo1der"};
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
}

// Folders are made 0700 whatever the umask, and a data folder others may write into is
// tightened.
TEST(Storage, FoldersArePrivateWhateverTheUmask) {
    // With no umask, a folder made with the usual mode would come out open to everyone, so 0700
    // can only come from a mode set on purpose, for the folders in between too.
    const mode_t saved = ::umask(0);
    const QString base = test::freshFolder("umask");
    EXPECT_TRUE(Storage::makeFolder(base + "/a/b/c"));
    for (const char* sub : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(test::fileMode(base + sub), 0700) << sub;

    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    // Neither "fresh" nor "share" exists yet, so dataFolder has to make the whole path, and
    // privately.
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + "/fresh/share"));
    EXPECT_EQ(test::fileMode(Storage::dataFolder()), 0700);
    EXPECT_EQ(test::fileMode(base + "/fresh/share"), 0700);
    ::chmod(QFile::encodeName(Storage::dataFolder()).constData(), 0777);
    // The mode was widened to 0777 just before. Asking for the folder narrows it again, so the
    // check runs on each call and not just when the folder is made.
    EXPECT_EQ(test::fileMode(Storage::dataFolder()), 0700);
    qputenv("XDG_DATA_HOME", savedData);
    ::umask(saved);
}

TEST(Storage, FoldersAndFilesArePrivate) {
    const QString data = Storage::dataFolder();
    // This holds while XDG_DATA_HOME leaves the default in force, one reason why the tests that
    // set it must put it back.
    EXPECT_EQ(data, test::home() + "/.local/share/Voxtell");
    EXPECT_EQ(test::fileMode(data), 0700);
    EXPECT_EQ(Storage::audioFolder(data), data + "/Audio");
    // The whole folder goes, so the write further down succeeds only because the next call to
    // dataFolder makes it anew.
    QDir(data).removeRecursively();
    EXPECT_TRUE(QFileInfo(Storage::dataFolder()).isDir());  // created again on access

    const QString file = data + "/history.json";
    ASSERT_TRUE(Storage::writeAtomically(file, "[]"));
    EXPECT_EQ(test::fileMode(file), 0600);
}

// Saving does not make missing folders: it returns false and leaves no file behind.
TEST(Storage, FailedWriteIntoMissingFolderReportsFailure) {
    const QString file = test::freshFolder("gone") + "/no/such/folder/history.json";
    EXPECT_FALSE(Storage::save(QList<Snippet>{}, file));
    EXPECT_FALSE(QFileInfo::exists(file));
}

// Why a write failed, found as the folder stands now, in terms the user can act on; the look
// leaves nothing behind. Root writes into a folder without write permission: that row is a
// user's. (A read-only disk is seen by the real program's test, which mounts one.)
TEST(Storage, WhyAWriteFailedIsFoundOut) {
    using Trouble = Storage::WriteTrouble;
    const QString base = test::freshFolder("why");
    ASSERT_TRUE(QDir().mkpath(base + "/fine"));
    // A folder stands where the file should go, and it is not empty.
    ASSERT_TRUE(QDir().mkpath(base + "/blocked/history.json/inside"));
    ASSERT_TRUE(QDir().mkpath(base + "/locked"));
    // Mode 0500 lets the user list and enter the folder but not create anything in it.
    ASSERT_EQ(::chmod(QFile::encodeName(base + "/locked").constData(), 0500), 0);
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        QString path;
        qint64 bytes;
        Trouble trouble;
    } rows[] = {
        {"no folder", base + "/gone/history.json", 10, Trouble::folderMissing},
        {"a folder in the file's place", base + "/blocked/history.json", 10, Trouble::notAFile},
        {"more than the disk holds", base + "/fine/history.json", qint64(1) << 60, Trouble::diskFull},
        {"a folder this user may not write", base + "/locked/history.json", 10,
         root ? Trouble::other : Trouble::noPermission},
        {"nothing in the way now", base + "/fine/history.json", 10, Trouble::other},
    };
    // No write is tried here: the reason is worked out from the path and the size alone. The size
    // matters in the row that asks for 2^60 bytes, more than the disk has free; with 10 bytes the
    // same folder gives "other".
    for (const auto& r : rows) EXPECT_EQ(Storage::whyNotWritten(r.path, r.bytes), r.trouble) << r.name;
    ::chmod(QFile::encodeName(base + "/locked").constData(), 0700);
    // Hidden names are listed too, so a dot file left by the look would be caught.
    for (const char* folder : {"/fine", "/locked"})
        EXPECT_TRUE(QDir(base + folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) << folder;
}

TEST(Storage, XdgDataHomeMustBeAbsolute) {
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "relative/path");
    // A relative value is ignored as if it were not set, as the XDG base directory rules ask. An
    // absolute one is returned as it stands, without the program's own folder name.
    EXPECT_EQ(Storage::dataHome(), test::home() + "/.local/share");
    qputenv("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(Storage::dataHome(), "/srv/data");
    qputenv("XDG_DATA_HOME", saved);
}

}  // namespace
