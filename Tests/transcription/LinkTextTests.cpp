/*
 * Checks the functions that turn text and paths into decisions about a link, calling them directly
 * without starting the downloader. On the way in, LinkQueue::links cuts pasted text into pieces,
 * Downloader::httpLink decides which of them are web links, and the argument builders make the
 * command line. On the way back, progress, duration, subtitle files and error output are read.
 * Most tests are tables whose rows are independent, with the row's name or input printed on a
 * failure. The tests that pick files work in fresh folders.
 */
#include "transcription/Downloader.h"
#include "transcription/LinkMessages.h"
#include "transcription/LinkQueue.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace voxtell {
namespace {

// The folder comes from a macro that must be a string literal, since it is joined to the "/" at
// compile time.
QString fixture(const char* name) {
    return QString::fromUtf8(test::readFile(QStringLiteral(VOXTELL_YTDLP_FIXTURES "/") + QLatin1String(name)));
}

const QString kNotFound = QStringLiteral("Страница не найдена. Проверьте ссылку.");
// Holds the version that the table passes to LinkError::from, so the text must change together
// with that argument.
const QString kUpdate = QStringLiteral(
    "Сайт изменился, и yt-dlp 2026.10.21 его уже не понимает — нужна версия новее. Поставьте её командой «pipx "
    "install yt-dlp» (или обновите: «pipx upgrade yt-dlp») и повторите.");
const QString kOffline = QStringLiteral("Нет соединения с сайтом. Проверьте интернет или VPN.");

// The downloader's error output as yt-dlp 2026.10.21 wrote it against a local server, and the
// Part's own samples.
TEST(LinkError, MessagesFromErrorOutput) {
    using K = LinkError::Kind;
    struct Row {
        const char* name;
        QString output;
        LinkError expected;
    } rows[] = {
        {"captured 404", fixture("404.txt"), {K::message, kNotFound}},
        {"captured 403 asks for an update", fixture("403.txt"), {K::needsUpdate, kUpdate}},
        {"captured connection refused", fixture("refused.txt"), {K::message, kOffline}},
        {"captured unknown host", fixture("unresolved.txt"), {K::message, kOffline}},
        {"captured page without a video",
         fixture("unsupported.txt"),
         {K::message, QStringLiteral("Этот сайт не поддерживается или ссылка неверная.")}},
        {"private",
         "ERROR: [youtube] abc: Private video. Sign in if you've been granted access",
         {K::message, QStringLiteral("Это закрытое видео, его нельзя скачать.")}},
        {"sign in, any case",
         "ERROR: [youtube] abc: SIGN IN to confirm your age",
         {K::message, QStringLiteral("Видео доступно только после входа в аккаунт — такое Voxtell скачать не может.")}},
        {"removed",
         "ERROR: [youtube] abc: Video unavailable. This video has been removed",
         {K::message, QStringLiteral("Видео недоступно: удалено или заблокировано в вашем регионе.")}},
        {"urlopen timed out", "ERROR: Unable to download webpage: <urlopen error timed out>", {K::message, kOffline}},
        {"403 of the data, not a connection failure",
         "ERROR: unable to download video data: HTTP Error 403: Forbidden",
         {K::needsUpdate, kUpdate}},
        {"no rule: the last ERROR line without its tag",
         "WARNING: x\nERROR: [site] abc: something went wrong\ndone",
         {K::message, QStringLiteral("[site] abc: something went wrong")}},
        {"an extractor that asks for the latest version",
         "ERROR: [youtube] abc: Unable to extract yt initial data; please report this issue on  "
         "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. Confirm you are on "
         "the latest version using  yt-dlp -U",
         {K::needsUpdate, kUpdate}},
        {"any failure that asks for the latest version",
         "ERROR: [vk] 42: An extractor error has occurred. (caused by KeyError('x')); please report this issue on  "
         "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template. Confirm you are on "
         "the latest version using  yt-dlp -U",
         {K::needsUpdate, kUpdate}},
        {"the site's scripts unsolved leave the formats missing",
         "WARNING: [youtube] abc: n challenge solving failed: Some formats may be missing. Ensure you have a "
         "supported JavaScript runtime\nERROR: [youtube] abc: Requested format is not available. Use --list-formats "
         "for a list of available formats",
         {K::needsUpdate, kUpdate}},
        {"a missing format without that warning stays what it is",
         "ERROR: [youtube] abc: Requested format is not available. Use --list-formats for a list of available "
         "formats",
         {K::message, QStringLiteral("Видео недоступно: удалено или заблокировано в вашем регионе.")}},
        {"nothing at all", "", {K::message, QStringLiteral("Не удалось скачать видео.")}},
        {"no ERROR line", "WARNING: something odd\n", {K::message, QStringLiteral("Не удалось скачать видео.")}},
        // A warning must not decide the message of an error it has nothing to do with.
        {"a warning's words do not count beside an ERROR line",
         "WARNING: ffmpeg not found. The downloaded format may not be the best available.\n" + fixture("403.txt"),
         {K::needsUpdate, kUpdate}},
        {"without ERROR lines the whole output counts", "HTTP Error 404: Not Found", {K::message, kNotFound}},
    };
    // The order of the rules matters. With an ERROR line present, other lines are left out, so the
    // ffmpeg warning does not turn a 403 into a missing format. The failed n challenge is the
    // exception: the same "Requested format is not available" asks for an update with that warning
    // and reads as an unavailable video without it.
    for (const Row& row : rows) {
        EXPECT_EQ(LinkError::from(row.output, QStringLiteral("2026.10.21")), row.expected) << row.name;
    }
    // Without a version the sentence stays whole and says that the version is unknown.
    EXPECT_EQ(LinkError::from(fixture("403.txt")).text,
              "Сайт изменился, и yt-dlp неизвестной версии его уже не понимает — нужна версия новее. Поставьте её "
              "командой «pipx install yt-dlp» (или обновите: «pipx upgrade yt-dlp») и повторите.");
}

TEST(LinkText, PlainTextFromVTT) {
    struct Row {
        const char* name;
        QString vtt;
        QString text;
    } rows[] = {
        {"headers, tags, sound notes and a repeated cue",
         "WEBVTT\nKind: captions\nLanguage: ru\n\n1\n00:00:00.000 --> 00:00:01.000\n<c.colorE5E5E5>Привет</c> "
         "[музыка]\n\n2\n00:00:01.000 --> 00:00:02.000\n<c.colorE5E5E5>Привет</c> [музыка]\n",
         "Привет"},
        {"a year and a word stay, a bare number is a cue number", "WEBVTT\n\n2024\n00:01.000 --> 00:02.000\n2024 год\n",
         "2024 год"},
        {"entities after tags, &amp; first", "WEBVTT\n\n00:01.000 --> 00:02.000\n&amp;lt;b&amp;gt;\n", "<b>"},
        {"CR LF lines, notes and blanks",
         "WEBVTT\r\n\r\nNOTE made by hand\r\n00:01.000 --> 00:02.000\r\nОдин\r\nдва  "
         "\r\n\r\n00:02.000 --> 00:03.000\r\nОдин\r\n",
         "Один два Один"},
        {"nothing but headers", "WEBVTT\n\n", ""},
    };
    // Only a repeat that follows directly is dropped: two equal cues give one word, while "Один",
    // "два", "Один" keeps all three. Entities are decoded after the tags are removed, with &amp;
    // first, so &amp;lt;b&amp;gt; becomes &lt;b&gt; and then <b>, which stays as text. A line of
    // digits alone is a cue number, so "2024" goes and "2024 год" stays.
    for (const Row& row : rows) {
        EXPECT_EQ(LinkText::plainTextFromVTT(row.vtt), row.text) << row.name;
    }
}

TEST(LinkQueue, FindsLinksInPastedText) {
    struct Row {
        const char* text;
        QStringList links;
    } rows[] = {
        {"https://a.example/v1,https://b.example/v2", {"https://a.example/v1", "https://b.example/v2"}},
        // Unicode spaces and line separators: a no-break space, an ideographic space, U+2028,
        // U+2029, a next-line character and a thin space.
        {"https://a.example/1\u00A0https://a.example/2\u3000https://a.example/3\u2028https://a.example/4"
         "\u2029https://a.example/5\u0085https://a.example/6\u2009https://a.example/7",
         {"https://a.example/1", "https://a.example/2", "https://a.example/3", "https://a.example/4",
          "https://a.example/5", "https://a.example/6", "https://a.example/7"}},
        {"see <https://a.example/v> and \"http://b.example/w\" or 'c.example/x'",
         {"https://a.example/v", "http://b.example/w", "c.example/x"}},
        {"a.b.cd a.b.cde", {"a.b.cde"}},
        {"HTTP://x HTTP://x.org", {"HTTP://x.org"}},
        {"https://a.example/v\nhttps://a.example/v", {"https://a.example/v", "https://a.example/v"}},
        {"word, e.g. nothing", {}},
        {"--exec=evil.sh file:///etc/passwd file:///home/me/talk.mp4", {"--exec=evil.sh", "file:///home/me/talk.mp4"}},
    };
    for (const auto& row : rows) EXPECT_EQ(LinkQueue::links(row.text), row.links) << row.text;
}

TEST(Downloader, OnlyWebLinksReachTheDownloader) {
    struct Row {
        const char* piece;
        std::optional<QString> link;
    } rows[] = {
        {"https://example.com/watch?v=1", "https://example.com/watch?v=1"},
        {"HTTP://Example.com/v", "http://example.com/v"},
        {"example.com/v", "https://example.com/v"},
        {"example.com:8080/v", "https://example.com:8080/v"},
        {"localhost:8080", "https://localhost:8080"},
        {"--exec=evil.sh", std::nullopt},
        {"-o/tmp/x.example", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"file:etc.passwd", std::nullopt},
        {"ftp://example.com/v", std::nullopt},
        {"javascript:alert(1).x", std::nullopt},
        {"https:example.com", std::nullopt},
        {"https://", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(Downloader::httpLink(QString::fromUtf8(row.piece)), row.link) << row.piece;
}

TEST(Downloader, ArgumentsEndWithTheLinkAfterDoubleDash) {
    const QString link = QStringLiteral("https://example.com/v");
    const QStringList subs = Downloader::subtitleArguments(std::nullopt, QStringLiteral("de"), link);
    // The whole list is compared, because order counts: after "--" the tool reads nothing as an
    // option, so the link has to be last. --no-simulate is needed beside --print, which otherwise
    // only simulates and would write no subtitle file. For "de" the pattern "de.*" also takes
    // regional variants.
    EXPECT_EQ(subs,
              (QStringList{"--ignore-config", "--no-playlist", "--playlist-items", "1", "--skip-download",
                           "--write-subs", "--no-write-auto-subs", "--sub-langs", "de.*,de", "--sub-format", "vtt",
                           "--print", "TITLE %(title)s", "--no-simulate", "-o", "subs.%(ext)s", "--", link}));
    // With no language chosen the order is Russian, English, Ukrainian, the same that
    // pickSubtitleFile follows.
    EXPECT_EQ(Downloader::subtitleLanguages(std::nullopt), "ru.*,en.*,uk.*");

    const QStringList audio = Downloader::audioArguments(QStringLiteral("/usr/bin/qjs"), link);
    // Given a QuickJS path, the runtime option goes in front; the subtitle list above, built
    // without one, starts directly with --ignore-config.
    EXPECT_EQ(audio.mid(0, 3), (QStringList{"--js-runtimes", "quickjs:/usr/bin/qjs", "--ignore-config"}));
    EXPECT_EQ(audio.mid(audio.size() - 2), (QStringList{"--", link}));
    // The path is printed after the file has been moved, when it is final. The word FILE in front
    // sets the line apart from the TITLE, DURATION and PROGRESS lines.
    EXPECT_TRUE(audio.contains("after_move:FILE %(filepath)s"));
    // The format choice ends in plain "best", so a site without a separate audio track still gives
    // a file.
    EXPECT_TRUE(audio[audio.indexOf("-f") + 1].endsWith("/best"));
    EXPECT_FALSE(audio.contains("-U"));
}

TEST(Downloader, ReadsProgressAndDuration) {
    struct Row {
        const char* rest;
        double progress;
        double duration;
    } rows[] = {
        {"  42.5%", 0.425, 0}, {"100.0%", 1.0, 0},  {" 42.5 ", 0.425, 42.5},
        {"NA", 0, 0},          {"Unknown %", 0, 0}, {"", 0, 0},
        {"12,5%", 0, 0},       {"inf", 0, 0},       {"-5", 0, 0},
    };
    // Both readers get the same text. The percent sign is optional for progress but spoils a
    // duration, so "42.5%" gives 0.425 and 0, while " 42.5 " gives 0.425 and 42.5. What cannot be
    // used becomes 0: a comma, a negative number, and "inf", which Qt would parse as a number and
    // which therefore has to be refused separately.
    for (const Row& row : rows) {
        EXPECT_DOUBLE_EQ(Downloader::progressFraction(QString::fromLatin1(row.rest)), row.progress) << row.rest;
        EXPECT_DOUBLE_EQ(Downloader::durationSeconds(QString::fromLatin1(row.rest)), row.duration) << row.rest;
    }
}

TEST(Downloader, PicksSubtitlesInTheOrderOfTheLanguagesAndStaysInItsFolder) {
    const QString dir = test::freshFolder("subs");
    for (const char* name : {"subs.de.vtt", "subs.en-US.vtt", "subs.uk.vtt", "subs.ru-RU.vtt"})
        test::writeFile(dir + "/" + name, "WEBVTT\n");
    // No language means Russian first, and the regional ru-RU satisfies it although en-US comes
    // earlier by name.
    EXPECT_EQ(Downloader::pickSubtitleFile(dir, std::nullopt), dir + "/subs.ru-RU.vtt");
    EXPECT_EQ(Downloader::pickSubtitleFile(dir, QStringLiteral("uk")), dir + "/subs.uk.vtt");
    EXPECT_EQ(Downloader::pickSubtitleFile(dir, QStringLiteral("en")), dir + "/subs.en-US.vtt");
    // No file matches French, so the first by name is taken instead of none: "de" sorts before
    // "en-US", "ru-RU" and "uk".
    EXPECT_EQ(Downloader::pickSubtitleFile(dir, QStringLiteral("fr")), dir + "/subs.de.vtt") << "else by name";

    const QString outside = test::freshFolder("outside") + "/secret.vtt";
    test::writeFile(outside, "WEBVTT\n\n00:01.000 --> 00:02.000\nsecret\n");
    const QString only = test::freshFolder("only");
    // The entry has a perfect subtitle name, so only its being a symbolic link can rule it out.
    ASSERT_TRUE(QFile::link(outside, only + "/subs.ru.vtt"));
    EXPECT_EQ(Downloader::pickSubtitleFile(only, std::nullopt), std::nullopt) << "a link is not a subtitle file";

    EXPECT_TRUE(Downloader::liesInside(dir + "/subs.de.vtt", dir));
    EXPECT_FALSE(Downloader::liesInside(only + "/subs.ru.vtt", only)) << "resolves to a file elsewhere";
    // The text of this path begins with dir, so the answer has to come from the resolved path and
    // not from comparing beginnings.
    EXPECT_FALSE(Downloader::liesInside(dir + "/../outside/secret.vtt", dir));
    // The folder does not lie inside itself, and a missing file does not count as inside, so a
    // reported path passes only if something is there.
    EXPECT_FALSE(Downloader::liesInside(dir, dir));
    EXPECT_FALSE(Downloader::liesInside(dir + "/missing.m4a", dir));
}

TEST(Downloader, ReadableAudioIsWhatTheLoaderReads) {
    // The ending decides, in either case of letters, so a.M4A passes like a.m4a.
    for (const char* name : {"a.m4a", "a.M4A", "a.webm", "a.opus", "a.mp4", "a.wav", "a.flac", "a.ogg"})
        EXPECT_TRUE(Downloader::isReadableAudio(name)) << name;
    // A name without an ending is refused too. For a format like MHTML the job fails with a
    // message that names it and does not ask for recognition.
    for (const char* name : {"a.mhtml", "a.html", "a", "a.vtt", "a.jpg"})
        EXPECT_FALSE(Downloader::isReadableAudio(name)) << name;
}

}  // namespace
}  // namespace voxtell
