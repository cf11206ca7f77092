#include "core/Records.h"
#include "core/Storage.h"
#include "support/TestSupport.h"

#include <QTimeZone>
#include <QDir>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cmath>

using namespace voxtell;

namespace {

QJsonObject parseObject(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(Storage, DatesAreStrictUtcWholeSeconds) {
    const QDateTime t(QDate(2026, 3, 29), QTime(1, 30, 5, 999), QTimeZone::UTC);
    EXPECT_EQ(Storage::formatDate(t), "2026-03-29T01:30:05Z");
    EXPECT_EQ(Storage::formatDate(t.toTimeZone(QTimeZone("Europe/Moscow"))), "2026-03-29T01:30:05Z");
    EXPECT_EQ(Storage::parseDate(u"2026-03-29T01:30:05Z"),
              QDateTime(QDate(2026, 3, 29), QTime(1, 30, 5), QTimeZone::UTC));
    for (const char16_t* bad :
         {u"2026-03-29T01:30:05.123Z", u"2026-03-29T01:30:05", u"2026-03-29T01:30:05+00:00", u"2026-02-30T01:30:05Z",
          u"2026-03-29T24:00:00Z", u"2026-3-29T01:30:05Z", u"", u"2026-03-29 01:30:05Z"})
        EXPECT_EQ(Storage::parseDate(bad), std::nullopt) << QString::fromUtf16(bad).toStdString();
}

TEST(Storage, UuidsAreCanonical) {
    const QUuid id = QUuid::fromString(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    EXPECT_EQ(Storage::formatUuid(id), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_EQ(Storage::parseUuid(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427"), id);
    EXPECT_EQ(Storage::parseUuid(u"1B4E28BA-2FA1-11D2-883F-0016D3CCA427"), id);
    for (const char16_t* bad : {u"{1b4e28ba-2fa1-11d2-883f-0016d3cca427}", u"1b4e28ba2fa111d2883f0016d3cca427",
                                u"1b4e28ba-2fa1-11d2-883f-0016d3cca42g", u"x"})
        EXPECT_EQ(Storage::parseUuid(bad), std::nullopt);
}

TEST(Storage, TranscriptRoundTripAndDecodingRules) {
    Transcript t;
    t.date = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), QTimeZone::UTC);
    t.text = "Привет 👋";
    t.duration = 2.5;
    t.source = Transcript::Source::file;
    t.title = "interview";
    auto back = Transcript::fromJson(toJsonObject(t));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->date, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::UTC));
    back->date = t.date;
    EXPECT_EQ(*back, t);

    t.title.reset();
    EXPECT_FALSE(toJsonObject(t).contains("title"));

    struct Row {
        const char* name;
        const char* json;
        bool decodes;
    };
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

TEST(Storage, OtherRecordsRoundTripWithOptionalKeysLeftOut) {
    AppRule rule;
    rule.bundleID = "org.gnome.TextEditor";
    rule.name = "Text Editor";
    rule.lowercaseStart = true;
    const QJsonObject o = toJsonObject(rule);
    for (const char* absent : {"path", "language", "mode"}) EXPECT_FALSE(o.contains(absent)) << absent;
    EXPECT_EQ(AppRule::fromJson(o), rule);
    rule.path = "/usr/share/applications/org.gnome.TextEditor.desktop";
    rule.language = "en";
    rule.mode = "email";
    EXPECT_EQ(AppRule::fromJson(toJsonObject(rule)), rule);
    EXPECT_FALSE(AppRule::fromJson(parseObject(
        R"({"id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","bundleID":"a","name":"b","lowercaseStart":1,"noTrailingPeriod":false})")));

    const Snippet s{.trigger = "мой адрес", .text = "Москва, ул. Тверская, 1"};
    EXPECT_EQ(Snippet::fromJson(toJsonObject(s)), s);
    const Replacement p{.from = "", .to = "$1"};
    EXPECT_EQ(Replacement::fromJson(toJsonObject(p)), p);
}

TEST(Storage, NonFiniteDurationNeverReachesTheFile) {
    Transcript bad;
    bad.duration = std::nan("");
    Transcript inf;
    inf.duration = INFINITY;
    const QString path = test::freshFolder("nan") + "/history.json";
    ASSERT_TRUE(Storage::save(QList<Transcript>{bad, inf}, path));
    const auto list = decodeList<Transcript>(QJsonDocument::fromJson(test::readFile(path)).array());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->at(0).duration, 0.0);
    EXPECT_EQ(list->at(1).duration, 0.0);
}

TEST(Storage, ListsArePrettyPrintedAndEscaped) {
    Snippet s{.id = QUuid::fromString(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427"),
              .trigger = "tab\tquote\"back\\slash",
              .text = QString("ctrl\x01 line\nбуква 👋")};
    const QByteArray bytes = encodeList(QList<Snippet>{s});
    EXPECT_EQ(bytes,
              "[\n"
              "  {\n"
              "    \"id\" : \"1B4E28BA-2FA1-11D2-883F-0016D3CCA427\",\n"
              "    \"trigger\" : \"tab\\tquote\\\"back\\\\slash\",\n"
              "    \"text\" : \"ctrl\\u0001 line\\nбуква 👋\"\n"
              "  }\n"
              "]\n");
    EXPECT_EQ(decodeList<Snippet>(QJsonDocument::fromJson(bytes).array()), QList<Snippet>{s});
    EXPECT_EQ(encodeList(QList<Snippet>{}), "[]\n");
}

TEST(Storage, EmptyListAndOneBadRecord) {
    const QString path = test::freshFolder("empty") + "/snippets.json";
    ASSERT_TRUE(Storage::save(QList<Snippet>{}, path));
    EXPECT_EQ(QJsonDocument::fromJson(test::readFile(path)).array(), QJsonArray());
    QJsonArray mixed =
        QJsonDocument::fromJson(encodeList(QList<Snippet>{Snippet{.trigger = "a", .text = "b"}})).array();
    mixed.append(QJsonObject{{"id", "x"}});
    EXPECT_FALSE(decodeList<Snippet>(mixed));
}

TEST(Storage, FoldersAndFilesArePrivate) {
    const QString data = Storage::dataFolder();
    EXPECT_EQ(data, test::home() + "/.local/share/Voxtell");
    EXPECT_EQ(test::fileMode(data), 0700);
    EXPECT_EQ(Storage::audioFolder(), data + "/Audio");
    QDir(data).removeRecursively();
    EXPECT_TRUE(QFileInfo(Storage::dataFolder()).isDir());  // created again on access

    const QString file = data + "/history.json";
    ASSERT_TRUE(Storage::writeAtomically(file, "[]"));
    EXPECT_EQ(test::fileMode(file), 0600);
}

TEST(Storage, FailedWriteIntoMissingFolderReportsFailure) {
    const QString file = test::freshFolder("gone") + "/no/such/folder/history.json";
    EXPECT_FALSE(Storage::save(QList<Snippet>{}, file));
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(Storage, XdgDataHomeMustBeAbsolute) {
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(Storage::dataHome(), test::home() + "/.local/share");
    qputenv("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(Storage::dataHome(), "/srv/data");
    qputenv("XDG_DATA_HOME", saved);
}

}  // namespace
