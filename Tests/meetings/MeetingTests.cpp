#include "core/Formatters.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "meetings/Meeting.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace Qt::StringLiterals;

namespace {

const QUuid kId = QUuid::fromString(u"1b4e28ba-2fa1-11d2-883f-0016d3cca427");
const QUuid kLineId = QUuid::fromString(u"2c4e28ba-2fa1-11d2-883f-0016d3cca427");

Meeting sample() {
    Meeting m = Meeting::make(QDateTime(QDate(2025, 3, 14), QTime(9, 5), QTimeZone::UTC), u"Планёрка"_s, u"Zoom"_s,
                              Meeting::Status::done);
    m.id = kId;
    m.duration = 754.5;
    m.lines = {MeetingLine{kLineId, 75.9, 80, u"me"_s, u"Привет"_s},
               MeetingLine{QUuid::createUuid(), 3725, 3730, u"them"_s, u"Пока"_s}};
    return m;
}

QJsonObject sampleObject() {
    return QJsonDocument::fromJson(MeetingsFile::encode({sample()})).array().first().toObject();
}

QByteArray withObject(const QJsonObject& o) { return QJsonDocument(QJsonArray{o}).toJson(); }

TEST(MeetingsFile, WritesTheContractAndReadsItBack) {
    Meeting m = sample();
    const QByteArray bytes = MeetingsFile::encode({m});
    const QJsonObject o = QJsonDocument::fromJson(bytes).array().first().toObject();
    EXPECT_EQ(o["id"].toString(), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");  // upper case, as voxtell-mcp compares
    EXPECT_EQ(o["date"].toString(), "2025-03-14T09:05:00Z");
    EXPECT_EQ(o["status"].toString(), "done");
    EXPECT_EQ(o["meName"].toString(), "Вы");
    EXPECT_EQ(o["themName"].toString(), "Собеседник");
    EXPECT_FALSE(o.contains("summary"));
    EXPECT_FALSE(o.contains("error"));
    const QJsonObject line = o["lines"].toArray().first().toObject();
    EXPECT_EQ(line.keys(), (QStringList{"end", "id", "speaker", "start", "text"}));
    EXPECT_EQ(line["id"].toString(), "2C4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_TRUE(bytes.contains("\n    \"id\" : "));  // pretty-printed, one key per line
    EXPECT_EQ(MeetingsFile::decode(bytes).value(), QList<Meeting>{m});

    // An empty summary is a summary; a failure keeps its text.
    m.summary = QString();
    m.status = Meeting::Status::failed;
    m.error = u"нет звука"_s;
    const QJsonObject o2 = QJsonDocument::fromJson(MeetingsFile::encode({m})).array().first().toObject();
    EXPECT_EQ(o2["summary"], QJsonValue(u""_s));
    EXPECT_EQ(o2["error"].toString(), "нет звука");
    EXPECT_EQ(MeetingsFile::decode(MeetingsFile::encode({m})).value(), QList<Meeting>{m});

    // Dates keep whole seconds through a save and a read.
    m.date = m.date.addMSecs(750);
    EXPECT_EQ(MeetingsFile::decode(MeetingsFile::encode({m})).value().first().date.time(), QTime(9, 5));
}

TEST(MeetingsFile, ReadingIsAllOrNothing) {
    struct Case {
        const char* what;
        std::function<void(QJsonObject&)> change;
        bool readable;
    };
    auto setLine = [](QJsonObject& o, const char* key, QJsonValue v) {
        QJsonArray lines = o["lines"].toArray();
        QJsonObject line = lines[0].toObject();
        if (v.isUndefined())
            line.remove(QLatin1StringView(key));
        else
            line[QLatin1StringView(key)] = v;
        lines[0] = line;
        o["lines"] = lines;
    };
    const std::vector<Case> cases = {
        {"as written", [](QJsonObject&) {}, true},
        {"extra keys",
         [&](QJsonObject& o) {
             o["paused"] = true;
             setLine(o, "confidence", 0.5);
         },
         true},
        {"lower-case id", [](QJsonObject& o) { o["id"] = o["id"].toString().toLower(); }, true},
        {"null summary and error",
         [](QJsonObject& o) {
             o["summary"] = QJsonValue();
             o["error"] = QJsonValue();
         },
         true},
        {"no meName", [](QJsonObject& o) { o.remove("meName"); }, false},
        {"no themName", [](QJsonObject& o) { o.remove("themName"); }, false},
        {"null title", [](QJsonObject& o) { o["title"] = QJsonValue(); }, false},
        {"duration as text", [](QJsonObject& o) { o["duration"] = "12"; }, false},
        {"status paused", [](QJsonObject& o) { o["status"] = "paused"; }, false},
        {"fractional date", [](QJsonObject& o) { o["date"] = "2025-03-14T09:05:00.250Z"; }, false},
        {"numeric date", [](QJsonObject& o) { o["date"] = 763636300.0; }, false},
        {"id no UUID", [](QJsonObject& o) { o["id"] = "meeting-1"; }, false},
        {"summary a number", [](QJsonObject& o) { o["summary"] = 3; }, false},
        {"lines an object", [](QJsonObject& o) { o["lines"] = QJsonObject(); }, false},
        {"line without end", [&](QJsonObject& o) { setLine(o, "end", QJsonValue(QJsonValue::Undefined)); }, false},
        {"line speaker null", [&](QJsonObject& o) { setLine(o, "speaker", QJsonValue()); }, false},
        {"line id no UUID", [&](QJsonObject& o) { setLine(o, "id", "7"); }, false},
    };
    for (const Case& c : cases) {
        QJsonObject o = sampleObject();
        c.change(o);
        // One bad meeting among good ones spoils the whole file.
        const QJsonArray array{sampleObject(), o};
        const auto decoded = MeetingsFile::decode(QJsonDocument(array).toJson());
        EXPECT_EQ(decoded.has_value(), c.readable) << c.what;
        if (!c.readable) {
            EXPECT_TRUE(decoded.error().contains("meeting 2")) << decoded.error().toStdString();
        }
    }
    for (const char* bad : {"", "{}", "[1]", "[{}]", "[", "null"})
        EXPECT_FALSE(MeetingsFile::decode(bad).has_value()) << bad;
    EXPECT_EQ(MeetingsFile::decode("[]").value(), QList<Meeting>{});
}

TEST(MeetingsFile, AnUnreadableFileIsSetAsideNeverEmptied) {
    const QString folder = test::freshFolder("meetings-load");
    const QString path = folder + "/meetings.json";

    EXPECT_EQ(MeetingsFile::load(path).meetings, QList<Meeting>{});  // missing: empty, nothing said
    EXPECT_TRUE(MeetingsFile::load(path).error.isEmpty());

    const Meeting saved = sample();
    ASSERT_TRUE(MeetingsFile::save({saved}, path));
    EXPECT_EQ(test::fileMode(path), 0600);
    const auto good = MeetingsFile::load(path);
    EXPECT_EQ(good.meetings, QList<Meeting>{saved});
    EXPECT_TRUE(good.error.isEmpty());

    QJsonObject bad = sampleObject();
    bad.remove("meName");
    const QByteArray badBytes = withObject(bad);
    test::writeFile(path, badBytes);
    const auto loaded = MeetingsFile::load(path);
    EXPECT_TRUE(loaded.meetings.isEmpty());
    EXPECT_FALSE(loaded.keptInPlace);
    EXPECT_TRUE(loaded.error.contains("meetings.corrupt-")) << loaded.error.toStdString();
    EXPECT_FALSE(QFile::exists(path));
    const QStringList aside = QDir(folder).entryList({"meetings.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(test::readFile(folder + "/" + aside.first()), badBytes);  // byte for byte
    EXPECT_TRUE(
        test::readFile(Storage::dataFolder() + "/diagnostics.log").contains("meetings: meetings.json not read"));
}

TEST(Meeting, Renderings) {
    Meeting m = sample();
    m.lines.append(MeetingLine{QUuid::createUuid(), -0.3, 1, u"robot"_s, u"Бип"_s});
    EXPECT_EQ(m.transcriptText(), "Вы: Привет\nСобеседник: Пока\nСобеседник: Бип");
    const QString md = m.markdown();
    EXPECT_TRUE(md.startsWith("# Планёрка\n\n")) << md.toStdString();
    EXPECT_TRUE(md.contains(" · Zoom · 12 мин\n\n## Расшифровка\n\n")) << md.toStdString();
    EXPECT_TRUE(
        md.endsWith("## Расшифровка\n\n**Вы** [1:15]: Привет\n\n**Собеседник** [62:05]: Пока\n\n"
                    "**Собеседник** [0:00]: Бип"))
        << md.toStdString();

    // The date as the meeting's page shows it: the locale's date without the weekday, its short time.
    const QLocale system;
    for (const char* code : {"ru_RU", "en_US", "de_DE"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(code)));
        const QString facts = m.markdown().section(u'\n', 2, 2);
        EXPECT_TRUE(facts.startsWith(Format::dateAndTime(m.date, Format::DateStyle::spelledOut) + " · Zoom · "))
            << code << ": " << facts.toStdString();
        EXPECT_FALSE(facts.contains(QLocale().dayName(m.date.toLocalTime().date().dayOfWeek()), Qt::CaseInsensitive))
            << code << ": " << facts.toStdString();
    }
    QLocale::setDefault(system);

    m.summary = QString();
    EXPECT_TRUE(m.markdown().contains("## Выжимка\n\n\n\n## Расшифровка"));
    m.lines.clear();
    EXPECT_EQ(m.transcriptText(), "");
    EXPECT_TRUE(m.markdown().endsWith("## Расшифровка\n\n"));
}

TEST(MeetingAutoMode, ReadsThePreference) {
    Preferences prefs(test::freshFolder("auto") + "/prefs.json");
    EXPECT_EQ(MeetingAuto::current(prefs), MeetingAutoMode::ask);
    for (const auto& [stored, mode] :
         std::vector<std::pair<QJsonValue, MeetingAutoMode>>{{"off", MeetingAutoMode::off},
                                                             {"always", MeetingAutoMode::always},
                                                             {"ask", MeetingAutoMode::ask},
                                                             {"Always", MeetingAutoMode::ask},
                                                             {true, MeetingAutoMode::ask}}) {
        prefs.set("meetingAuto", stored);
        EXPECT_EQ(MeetingAuto::current(prefs), mode) << stored.toVariant().toString().toStdString();
    }
    EXPECT_EQ(MeetingAuto::fromRaw(u"always"), MeetingAutoMode::always);
    EXPECT_EQ(MeetingAuto::fromRaw(u"Always"), std::nullopt);
}

}  // namespace
