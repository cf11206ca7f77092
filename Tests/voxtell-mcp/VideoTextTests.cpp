// The pure parts of the video tools: arguments read strictly, and yt-dlp's answers turned into
// the texts the agent reads.
#include "Helpers.h"
#include "VideoText.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace voxtell::mcp::test {
namespace {

// Text that does not parse, or whose top level is no object, becomes an empty object instead of an
// error, so a mistyped literal shows up only in the checks that use it.
QJsonObject json(const char* text) { return QJsonDocument::fromJson(text).object(); }

// A JSON number is taken as it is, while a string is read as parts between colons, each worth
// sixty of the next: "1:02:03" is 3600 + 120 + 3 = 3723. "1::30" gives 90 and not 3630, so the
// empty part is dropped rather than counted as zero minutes. The sign belongs to the first part
// alone, which makes "-1:30" equal to -60 + 30 = -30. Blanks are accepted around the text but not
// inside it, and "1e999" is refused because it overflows a double.
TEST(VideoArguments, TimesAreReadAsPlainDecimalsOnly) {
    const struct {
        QJsonValue value;
        std::optional<double> seconds;
    } cases[] = {
        {QJsonValue(60), 60},
        {QJsonValue(7.25), 7.25},
        {"90", 90},
        {"1:30", 90},
        {"1::30", 90},
        {" 1:30\t", 90},
        {"1:02:03", 3723},
        {"1,5", 1.5},
        {"0:07.25", 7.25},
        {"1e3", 1000},
        {"-1:30", -30},
        {"1: 30", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1e999", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
        {"١٢", std::nullopt},  // digits of another script
        {QJsonValue(true), std::nullopt},
        {QJsonValue(), std::nullopt},
    };
    // The value is wrapped in an array for the message because a QJsonDocument holds an array or
    // an object, not a bare value.
    for (const auto& c : cases)
        EXPECT_EQ(seconds(c.value), c.seconds) << QJsonDocument(QJsonArray{c.value}).toJson().constData();
}

// Fractions are dropped, not rounded: 245.9 becomes 245, which is 4:05. The hours appear from 3600
// on. Negative and non-finite numbers fall back to 0:00, and the clamped 2777:46:40 is 10,000,000
// seconds.
TEST(VideoArguments, StampsAreClockTextsWhateverTheNumber) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},
        {245.9, "4:05"},
        {3599, "59:59"},
        {3600, "1:00:00"},
        {10800, "3:00:00"},
        {-5, "0:00"},
        {std::nan(""), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {1e30, "2777:46:40"},  // clamped to the latest time a tool works with
    };
    for (const auto& c : cases) EXPECT_EQ(stamp(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

TEST(VideoArguments, OnlyVideoIdsAndWebLinksAreAddresses) {
    const QString base = QStringLiteral("https://www.youtube.com");
    const struct {
        QJsonValue url;
        const char* address;  // nullptr: refused
    } cases[] = {
        {"dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
        {"  -dQw4w9WgXc ", "https://www.youtube.com/watch?v=-dQw4w9WgXc"},  // an id may begin with a dash
        {"https://youtu.be/dQw4w9WgXcQ", "https://youtu.be/dQw4w9WgXcQ"},
        {"HTTP://127.0.0.1:8080/page.html", "HTTP://127.0.0.1:8080/page.html"},
        {"www.youtube.com/watch?v=dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
        {"youtu.be/dQw4w9WgXcQ", "https://youtu.be/dQw4w9WgXcQ"},
        {"--exec=touch /tmp/x", nullptr},
        {"--exec", nullptr},
        {"-o/tmp/x", nullptr},
        {"--config-locations=/tmp/c", nullptr},
        {"file:///etc/passwd", nullptr},
        {"file:/etc/passwd", nullptr},
        {"data:text/html,<video>", nullptr},
        {"ftp://example.com/a.mp4", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ytsearch5:cats", nullptr},
        {"https://", nullptr},
        {"https://example.com/a b", nullptr},
        {"dQw4w9WgXc", nullptr},  // ten characters, no host
        // A line break after an id or an address: the blanks trimmed are spaces and tabs only.
        {"dQw4w9WgXcQ\n", nullptr},
        {"https://youtu.be/dQw4w9WgXcQ\n", nullptr},
        {"dQw4w9WgXcQ\r\n", nullptr},
        {"", nullptr},
        {QJsonValue(5), nullptr},
    };
    for (const auto& c : cases) {
        const VideoAddress got = videoAddress({{"url", c.url}}, base);
        const QByteArray shown = QJsonDocument(QJsonArray{c.url}).toJson(QJsonDocument::Compact);
        // Exactly one of address and error is filled. The address must be empty on a refusal, so
        // that a caller which overlooks the error has nothing to hand to yt-dlp.
        if (c.address) {
            EXPECT_EQ(got.address, QString::fromUtf8(c.address)) << shown.constData();
            EXPECT_TRUE(got.error.isEmpty()) << shown.constData();
        } else {
            EXPECT_FALSE(got.error.isEmpty()) << shown.constData();
            EXPECT_TRUE(got.address.isEmpty()) << shown.constData();
        }
    }
    // A missing url has a text of its own; the table above only asks that some error is set.
    EXPECT_EQ(videoAddress({}, base).error, QStringLiteral("Не указан url."));
}

// The address comes last, right after "--", which ends the options, so even "-dQw4" is read as a
// plain argument. The caller's own options, here -J, must stand before that mark to take effect.
TEST(VideoArguments, YtDlpNeverReadsTheAddressAsAnOption) {
    const QStringList plain = ytDlpArguments({}, {QStringLiteral("-J")}, QStringLiteral("-dQw4"));
    EXPECT_EQ(plain, (QStringList{"--ignore-config", "--no-warnings", "--no-playlist", "-J", "--", "-dQw4"}));
    const QStringList full = ytDlpArguments(
        {QStringLiteral("/usr/bin/yt-dlp"), QStringLiteral("/usr/bin/ffmpeg"), QStringLiteral("/usr/bin/qjs")}, {},
        QStringLiteral("https://a.b/"));
    // Paths of helpers that were found add their option pairs; the first call, with no helpers,
    // has neither pair.
    EXPECT_EQ(full, (QStringList{"--ignore-config", "--no-warnings", "--no-playlist", "--ffmpeg-location",
                                 "/usr/bin/ffmpeg", "--js-runtimes", "quickjs:/usr/bin/qjs", "--", "https://a.b/"}));
    // -U would make yt-dlp update itself.
    EXPECT_FALSE(full.contains("-U"));
}

// Automatic captions roll: a cue repeats the line before it and adds a new one. The parser keeps
// what is new, so the second cue yields "next line" alone and the third, which merely repeats it,
// yields nothing. The note, the cue with unreadable timing and the blank cue vanish as well, which
// leaves three.
TEST(VideoSubtitles, CuesAreReadOnceWithoutTagsAndEscapes) {
    const QString automatic = QStringLiteral(
        "WEBVTT\r\nKind: captions\r\n\r\n"
        "00:00:00.000 --> 00:00:02.000 align:start\r\nhello <00:00:01.000><c>world</c>\r\n\r\n"
        "00:00:02.000 --> 00:00:04.000\r\nhello world\r\nnext line\r\n\r\n"
        "00:00:04.000 --> 00:00:04.010\r\nnext line\r\n\r\n"
        "NOTE a comment\r\n\r\n"
        "bad --> timing\r\nlost\r\n\r\n"
        "00:00:09.900 --> 00:00:11.000\r\n&amp;lt;b&amp;gt; &gt; &amp;\r\n\r\n"
        "00:00:10.000 --> 00:00:12.000\r\n  \r\n");
    const std::vector<Cue> cues = parseVtt(automatic, true);
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].text, "hello world");
    EXPECT_EQ(cues[1].text, "next line");
    // The kept line takes the start of the cue that first showed it, not that of its repeat at 4.
    EXPECT_EQ(cues[1].start, 2);
    // Were &amp;amp; undone first, the &amp;lt; it leaves behind would be undone too and the text
    // would end up with a real tag.
    EXPECT_EQ(cues[2].text, "&lt;b&gt; > &");  // each escape undone once, in a fixed order

    // In the uploader's subtitles the lines of a cue are joined with a blank. "A" and "B" thus
    // become "A B", and the next cue, which says the same, is dropped as a repeat. The cue numbers
    // are not taken for text, and times may leave out the hours.
    const std::vector<Cue> manual = parseVtt(QStringLiteral("WEBVTT\n\n1\n00:01.000 --> 00:02.000\nA\nB\n\n"
                                                            "2\n00:02.000 --> 00:03.000\nA B\n\n"
                                                            "00:04.000 --> 00:05.000\nC\n"),
                                             false);
    ASSERT_EQ(manual.size(), 2u);
    EXPECT_EQ(manual[0].text, "A B");
    EXPECT_EQ(manual[1].text, "C");
}

TEST(VideoSubtitles, CuesGroupIntoTenSecondLinesAndLongTextsAreCut) {
    // A line carries the time of its first cue. The cue at 9.9 still joins the line begun at 0
    // while the one at 10 opens another; 3700 is 3600 + 60 + 40, hence 1:01:40.
    EXPECT_EQ(cueLines({{0, "a"}, {4, "b"}, {9.9, "c"}, {10, "d"}, {3700, "e"}}),
              (QStringList{"[0:00] a b c", "[0:10] d", "[1:01:40] e"}));
    EXPECT_TRUE(cueLines({}).isEmpty());

    const SubtitleChoice own{QStringLiteral("en-US"), false};
    // from 60 keeps cues from 59 s; to keeps cues starting up to it.
    const std::vector<Cue> cues{{58.9, "x"}, {59, "y"}, {70, "z"}, {80.5, "w"}};
    // The limits may be a clock text or a number. With "to" at 80, the cue at 80.5 falls out.
    EXPECT_EQ(subtitleSection(cues, own, QStringLiteral("1:00"), QJsonValue(80)),
              QStringLiteral("\n## Текст (субтитры, en-US)\n[0:59] y\n[1:10] z"));
    // An unreadable "to" counts as no end at all, so the cue at 80.5 is back. The heading tells
    // automatic captions from the uploader's.
    EXPECT_EQ(subtitleSection(cues, {QStringLiteral("ru"), true}, QJsonValue(60), "not a time"),
              QStringLiteral("\n## Текст (автосубтитры, ru)\n[0:59] y\n[1:10] z\n[1:20] w"));

    // 60,000 characters stand; one more is cut, and a letter outside the basic plane counts once.
    const QString stampText = QStringLiteral("[0:00] ");
    // This letter takes two QChars, so a limit counted with QString::size() would strike at half
    // the length.
    const QString letter = QString::fromUcs4(U"𝄞");
    // The stamp's seven characters are taken off, so the argument is the length of the finished
    // line: 60,000 means 59,993 letters behind "[0:00] ".
    const auto section = [&](qsizetype letters) {
        return subtitleSection({{0, letter.repeated(letters - stampText.size())}}, own, {}, {});
    };
    EXPECT_FALSE(section(60'000).contains(QStringLiteral("обрезан")));
    const QString cut = section(60'001);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("\n…(текст обрезан — запроси отрезок через from/to)")));
    // A surrogate pair cut in half and converted back would show as U+FFFD.
    EXPECT_FALSE(cut.contains(QChar(0xFFFD)));
    // The section opens with a line break, so field 0 is empty, field 1 is the heading and field 2
    // is the text.
    EXPECT_EQ(characterCount(cut.section(QLatin1Char('\n'), 2, 2)), 60'000);
}

// The header is built from the reduced metadata, so whatever it shows must survive keepFieldsRead.
// The formats are dropped, yet the greatest height among them, 2160, is still told; the height
// that is a string and the format without one do not disturb it. The chapter that is no object is
// skipped, and 65.5 is shown as 1:05.
TEST(VideoDetails, HeaderTellsTheVideoAndKeepsOnlyWhatIsRead) {
    QJsonObject full = json(R"({"title":"T","channel":"C","channel_is_verified":true,"upload_date":"20250314",
        "duration":10800,"webpage_url":"https://w/","formats":[{"height":720},{"height":2160},{"height":"x"},{}],
        "chapters":[{"start_time":0,"title":"Intro"},{"start_time":65.5,"title":"Main"},7],
        "subtitles":{"en-US":[{"url":"u"}]},"automatic_captions":{"ru-orig":[],"ru":[]},
        "http_headers":{"a":"b"},"thumbnails":[{"url":"x"}]})");
    // One character over the limit: 600 are kept and an ellipsis follows. The last check of this
    // test takes exactly 600, which stay whole.
    full.insert("description", QString(601, QLatin1Char('d')));
    const QJsonObject kept = keepFieldsRead(full);
    EXPECT_FALSE(kept.contains("formats"));
    EXPECT_FALSE(kept.contains("thumbnails"));
    EXPECT_FALSE(kept.contains("http_headers"));
    EXPECT_EQ(videoHeader(kept, "https://given/"),
              "# T\nКанал: C ✓ · 2025-03-14 · 3:00:00 · до 2160p\nСсылка: https://w/\n"
              "\n## Главы\n[0:00] Intro\n[1:05] Main\n"
              "\n## Описание\n" +
                  QString(600, QLatin1Char('d')) + "…\n");
    // Missing fields become question marks or an empty title, the link falls back to the address
    // the caller gave, and the chapter and description sections are left out.
    EXPECT_EQ(videoHeader(keepFieldsRead(json(R"({"duration":3599,"description":""})")), "https://given/"),
              "# \nКанал: ? · ? · 59:59 · до 0p\nСсылка: https://given/\n");
    full.insert("description", QString(600, QLatin1Char('d')));
    EXPECT_FALSE(videoHeader(keepFieldsRead(full), {}).contains(QStringLiteral("…")));
}

TEST(VideoDetails, SubtitlesAreTheUploadersFirstThenAutomatic) {
    // The metadata goes through keepFieldsRead first, as a guard that the reduction keeps what the
    // choice of subtitles needs.
    const auto choose = [](const char* metadata, const QJsonValue& lang) {
        const std::optional<SubtitleChoice> c = chooseSubtitles(keepFieldsRead(json(metadata)), lang);
        return c ? c->key + (c->automatic ? " auto" : "") : QStringLiteral("none");
    };
    // The uploader's "en-US" serves a request for "en" and wins over an automatic track that
    // matches exactly.
    EXPECT_EQ(choose(R"({"subtitles":{"en-US":[]},"automatic_captions":{"en":[]}})", "en"), "en-US");
    // "english" is no variant of "en", so matching by the first letters alone would be wrong.
    // Among the automatic tracks the "-orig" one is preferred.
    EXPECT_EQ(choose(R"({"subtitles":{"english":[]},"automatic_captions":{"en":[],"en-orig":[]}})", "en"),
              "en-orig auto");
    // With no language asked for and none in the video's own language, English is taken.
    EXPECT_EQ(choose(R"({"language":"ru","automatic_captions":{"en":[],"de":[]}})", {}), "en auto");
    // The uploader's English even beats automatic captions in the video's own language.
    EXPECT_EQ(choose(R"({"language":"ru","subtitles":{"en":[]},"automatic_captions":{"ru":[]}})", {}), "en");
    EXPECT_EQ(choose(R"({"subtitles":{"de":[]}})", {}), "none");
    // A language asked for by name has no substitute, even where other subtitles exist.
    EXPECT_EQ(choose(R"({"subtitles":{"ru":[]}})", "de"), "none");
}

TEST(VideoSearch, ResultsAreFilteredCountedAndShown) {
    QString error;
    EXPECT_FALSE(searchRequest({{"query", ""}}, &error));
    EXPECT_EQ(error, QStringLiteral("Пустой запрос."));
    EXPECT_FALSE(searchRequest({{"query", 5}}, &error));
    // The limit is held between 1 and 20, and one that is no whole number falls back to 8. Filters
    // throw results away afterwards, so with a filter three times as many are asked for, up to 40:
    // a limit of 8 asks for 24, while 20 would ask for 60 and gets 40.
    const struct {
        QJsonObject arguments;
        int limit;
        int asked;
    } requests[] = {
        {{{"query", "q"}}, 8, 8},
        {{{"query", "q"}, {"limit", 0}}, 1, 1},
        {{{"query", "q"}, {"limit", -4}}, 1, 1},
        {{{"query", "q"}, {"limit", 50}}, 20, 20},
        {{{"query", "q"}, {"limit", "5"}}, 8, 8},
        {{{"query", "q"}, {"limit", 2.5}}, 8, 8},
        {{{"query", "q"}, {"verified_only", true}}, 8, 24},
        {{{"query", "q"}, {"limit", 20}, {"max_minutes", 3}}, 20, 40},
    };
    for (const auto& r : requests) {
        const std::optional<SearchRequest> request = searchRequest(r.arguments, &error);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->limit, r.limit) << QJsonDocument(r.arguments).toJson().constData();
        EXPECT_EQ(request->asked(), r.asked) << QJsonDocument(r.arguments).toJson().constData();
    }

    const QByteArray found = R"({"entries":[
        {"id":"a1","title":"Long","channel":"Big","channel_is_verified":true,"duration":600,"view_count":2345678},
        {"id":"b2","title":"Short","channel":"Small","duration":59,"view_count":1500,"live_status":"was_live"},
        "not an entry",
        {"id":"c3","title":"Nothing known"},
        {"id":"d4","title":"Live","channel":"L","channel_is_verified":true,"duration":30,"view_count":999,"live_status":"is_live"}]})";
    // One minute keeps the entry of 59 s and drops the one of 600 s. An unknown length passes the
    // filter and is shown as 0:00. Thousands are cut to whole ones, so 1500 views become 1, and
    // the entry that is no object is skipped.
    EXPECT_EQ(searchAnswer(*searchRequest({{"query", "q"}, {"max_minutes", 1}}, &error), found),
              "- id: b2\n  «Short»\n  канал: Small · 0:59 · 1 тыс. просмотров · трансляция\n"
              "- id: c3\n  «Nothing known»\n  канал: ? · 0:00 · ? просмотров\n"
              "- id: d4\n  «Live»\n  канал: L ✓ · 0:30 · 999 просмотров");
    // Two entries are from verified channels; the limit of 1 keeps the first.
    EXPECT_EQ(searchAnswer(*searchRequest({{"query", "q"}, {"verified_only", true}, {"limit", 1}}, &error), found),
              "- id: a1\n  «Long»\n  канал: Big ✓ · 10:00 · 2.3 млн просмотров");
    // A maximum of 0 is a real limit and does not mean "no limit": just the entry without a known
    // length is left.
    EXPECT_EQ(searchAnswer(*searchRequest({{"query", "q"}, {"max_minutes", 0}}, &error), found),
              "- id: c3\n  «Nothing known»\n  канал: ? · 0:00 · ? просмотров");
    // Output that cannot be parsed reads as an empty result, not as an error.
    EXPECT_EQ(searchAnswer(*searchRequest({{"query", "q"}}, &error), "not json"), QStringLiteral("Ничего не найдено."));
    EXPECT_EQ(viewCount(QJsonValue(12.5)), "?");
}

TEST(VideoFrames, MomentsComeFromAtOrFromASpan) {
    // The duration comes through a callback so that it is looked up only when needed. A leading -1
    // in the result shows that it was, which the cases with both ends or with readable moments
    // must not have.
    const auto times = [](const char* arguments, std::optional<double> duration = std::nullopt) {
        int asked = 0;
        std::vector<double> t = frameTimes(json(arguments), [&] {
            ++asked;
            return duration;
        });
        if (asked) t.insert(t.begin(), -1);  // marks that the duration was needed
        return t;
    };
    // The span is split into equal parts and the middle of each is taken. From 10 to 70 with the
    // default of six, each part is 10 s long and the first middle is 15.
    EXPECT_EQ(times(R"({"from":"10","to":"1:10"})"), (std::vector<double>{15, 25, 35, 45, 55, 65}));
    // Unreadable moments are skipped, and the count has no say when moments are given.
    EXPECT_EQ(times(R"({"at":["1","x",2.5,"0:03"],"count":1})"), (std::vector<double>{1, 2.5, 3}));
    EXPECT_EQ(times(R"({"at":["1","2","3","4","5","6","7","8","9","10","11","12","13","14","15"]})").size(), 12u);
    // With no readable moment the span is used. A count of 0 is raised to 1, which gives the
    // middle, 5.
    EXPECT_EQ(times(R"({"at":["x"],"from":0,"to":10,"count":0})"), (std::vector<double>{5}));
    EXPECT_EQ(times(R"({"from":0,"to":10,"count":-3})").size(), 1u);
    EXPECT_EQ(times(R"({"from":0,"to":10,"count":99})").size(), 12u);
    EXPECT_EQ(times(R"({"from":0,"to":10,"count":"6"})").size(), 6u);
    // Without `to`: the video's duration (60 s when unknown), starting at 1 s.
    EXPECT_EQ(times(R"({"from":0.5,"count":1})", 101), (std::vector<double>{-1, 51}));
    // From 1 to 60 the two halves are 29.5 s long, so their middles are 1 + 14.75 and 1 + 44.25.
    EXPECT_EQ(times(R"({"count":2})"), (std::vector<double>{-1, 15.75, 45.25}));
    // `to` not after `from`: a tenth of a second.
    const std::vector<double> narrow = times(R"({"from":30,"to":20,"count":2})");
    // The span runs from 30 to 30.1. Its halves are 0.05 s long, with their middles 0.025 s and
    // 0.075 s after the start.
    EXPECT_DOUBLE_EQ(narrow[0], 30.025);
    EXPECT_DOUBLE_EQ(narrow[1], 30.075);
    // Times past anything a video holds are clamped before they reach ffmpeg.
    EXPECT_EQ(times(R"({"at":["1e300","-5"]})"), (std::vector<double>{kMaxSeconds, 0}));
}

TEST(VideoClips, NamesAreSafeAndDescribed) {
    // Times in a name use dashes for colons, since a colon is among the characters safeName takes
    // out. The fraction is dropped, so 90.5 ends as 1-30.
    EXPECT_EQ(clipStem(safeName("A - B"), 83, 90.5), "A - B [1-23-1-30]");
    // A run of replaced characters and blanks shrinks to one space, and the ends are trimmed.
    EXPECT_EQ(safeName(" a/b\\c:d*e?f\"g<h>i|j\nk \t\t l "), "a b c d e f g h i j k l");
    EXPECT_EQ(safeName(QString(70, QLatin1Char('x'))).size(), 60);
    // The limit counts characters, not QChars: sixty of these letters fill 120.
    EXPECT_EQ(characterCount(safeName(QString::fromUcs4(U"𝄞").repeated(70))), 60);
    // Control characters, a NUL above all, never reach a file name; nor does a lone surrogate,
    // which has no form on disk.
    EXPECT_EQ(safeName(QStringLiteral("env") + QChar(0) + QStringLiteral("tail")), "env tail");
    EXPECT_EQ(safeName(QStringLiteral("\u0001a\u001fb\u007fc\u0080d\u009f")), "a b c d");
    EXPECT_EQ(safeName(QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00)),
              QStringLiteral("a\uFFFDb\uFFFD"));
    // The codec tag 0x31637661 stands before the size and also has digits on both sides of an x,
    // so it must not be taken for the size.
    EXPECT_EQ(probeSummary("Input #0, mov,mp4\n  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), "
                           "yuv420p(progressive), 1920x1080, 16000 kb/s\n"),
              "h264 1920x1080");
    EXPECT_EQ(probeSummary("Stream #0:0: Video: vp9, yuv420p(tv), 640x360\n"), "vp9 640x360");
    EXPECT_EQ(probeSummary("Stream #0:0: Audio: aac\n"), "");
}

TEST(HelperErrors, RefusalsOfTheSiteBecomeShortTexts) {
    // The search ignores case, as the shouted "PRIVATE VIDEO" shows. Several messages share their
    // wording: "Sign in to confirm" opens both the bot check and the age gate, and "not available"
    // ends both a missing format and a missing video, so the more telling words have to decide.
    // "age" must match as a word, because "page" contains it.
    const struct {
        const char* errorOutput;
        const char* text;
    } cases[] = {
        {"ERROR: [youtube] x: Sign in to confirm you’re not a bot", "YouTube просит подтвердить, что это не бот"},
        {"ERROR: PRIVATE VIDEO. Sign in if you've been granted access", "Ролик закрытый."},
        {"ERROR: Join this channel to get access to members-only content", "Ролик только для спонсоров канала."},
        {"ERROR: Sign in to confirm your age. This video may be inappropriate for some users.",
         "Ролик с ограничением по возрасту"},
        {"ERROR: This video is age-restricted", "Ролик с ограничением по возрасту"},
        // "age" and "confirm" in other words are no age gate.
        {"WARNING: the page asked to confirm cookies\nERROR: Unable to download webpage",
         "Ошибка yt-dlp: ERROR: Unable to download webpage"},
        {"ERROR: Video unavailable", "Ролик недоступен"},
        {"ERROR: Requested format is not available. Use --list-formats", "Нужного качества у ролика нет"},
        {"ERROR: This live event is not available", "Ролик недоступен"},
    };
    // Only the beginning is compared, since some of the texts go on with advice.
    for (const auto& c : cases)
        EXPECT_TRUE(humanError(QString::fromUtf8(c.errorOutput)).startsWith(QString::fromUtf8(c.text)))
            << c.errorOutput;
    // Without an ERROR line the end of the output is shown, at most 300 characters of it.
    const QString tail = QString(400, QLatin1Char('x'));
    EXPECT_EQ(humanError("warning\n" + tail), "Ошибка yt-dlp: " + tail.right(300));
}

}  // namespace
}  // namespace voxtell::mcp::test
