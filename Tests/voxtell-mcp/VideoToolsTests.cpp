// The video tools in this process. Debian's yt-dlp and ffmpeg work against a video site on
// 127.0.0.1; a scripted stand-in for yt-dlp plays the site's search and its refusals, and logs
// every run, so that a refused call can be seen to run nothing.
#include "VideoSite.h"
#include "VideoTools.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <optional>
#include <thread>

namespace voxtell::mcp::test {
namespace {

using namespace std::chrono_literals;

// Images and other content are passed over, so this alone does not show how many items an answer
// has.
QString resultText(const ToolResult& r) {
    QStringList texts;
    for (const QJsonValue& item : r.content)
        if (item[QStringLiteral("type")] == QStringLiteral("text"))
            texts.append(item[QStringLiteral("text")].toString());
    return texts.join(QLatin1Char('\n'));
}

// The file is written first and then given its mode: without the execute bit the script could not
// be started. Only the owner gets access.
QString executable(const QString& path, const QByteArray& body) {
    voxtell::test::writeFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A clip's final answer: on a slow machine the call may answer with its job, which is then
// waited for as an agent would.
ToolResult clip(VideoTools& video, const QJsonObject& arguments) {
    // The job's id is the eight characters after "задача ". After ten waits the unfinished answer
    // is returned as it is, and the caller's own checks then fail on it.
    ToolResult r = video.call("youtube_download_clip", arguments, {});
    for (int i = 0; i < 10 && resultText(r).startsWith(QStringLiteral("Ещё скачивается")); ++i)
        r = video.call("youtube_wait", {{"job", resultText(r).section(QStringLiteral("задача "), 1).left(8)}}, {});
    return r;
}

// Hidden names are listed too, because part files begin with a dot and a leftover one must be
// noticed. A folder that does not exist gives an empty list, just like an empty one.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Gives a test fresh folders, two yt-dlp scripts that write the same log, and a clock that stands
// still. A test sets the scripted answers with script(), hands options() to a VideoTools of its
// own, and reads from calls() what was run.
class VideoTools_ : public ::testing::Test {
protected:
    VideoTools_()
        : tools_(voxtell::test::freshFolder("video-tools")),
          temp(voxtell::test::freshFolder("video-temp")),
          clips(voxtell::test::home() + "/Videos/Voxtell/YouTube") {
        noProxies();
        // The stand-in: logs its arguments, then answers what the test scripted.
        // Its answer: stdout-g for "-g", stdout-J for "-J", else stdout.
        standIn = executable(tools_ + "/yt-dlp", QByteArray(R"(printf '%s\n' "$@" >> 'DIR/calls'
echo == >> 'DIR/calls'
if [ -f 'DIR/stderr' ]; then cat 'DIR/stderr' >&2; exit 1; fi
out=stdout
for a in "$@"; do case "$a" in -g) out=stdout-g ;; -J) out=stdout-J ;; esac; done
[ -f "DIR/$out" ] || out=stdout
cat "DIR/$out" 2>/dev/null
exit 0
)")
                                                     .replace("DIR", tools_.toUtf8()));
        // Debian's yt-dlp, logged the same way.
        logged = executable(tools_ + "/logged-yt-dlp", "printf '%s\\n' \"$@\" >> '" + tools_.toUtf8() +
                                                           "/calls'\necho == >> '" + tools_.toUtf8() +
                                                           "/calls'\nexec /usr/bin/yt-dlp \"$@\"\n");
    }

    // The helpers are captured by value, since the parameter is gone once this returns. The places
    // and the clock reach the fixture through this, so the fixture must outlive the tools that
    // hold these options; a VideoTools local to the test body meets that.
    VideoOptions options(HelperPrograms helpers) {
        VideoOptions o;
        o.tempFolder = temp;
        o.defaultClipFolder = clips;
        o.helpers = [helpers] { return helpers; };
        o.places = [this] { return AllowedPlaces(QDir::homePath(), {medium.path()}); };
        o.now = [this] { return std::chrono::steady_clock::time_point(clock); };
        return o;
    }
    // Only yt-dlp is replaced; ffmpeg is the system's own, so frames and clips are really made.
    HelperPrograms scripted() const { return {standIn, QStringLiteral("/usr/bin/ffmpeg"), std::nullopt}; }
    HelperPrograms real() const { return {logged, QStringLiteral("/usr/bin/ffmpeg"), QStringLiteral("/usr/bin/qjs")}; }

    // One entry for each run, in the order they were logged. Empty parts are skipped so that an
    // empty log counts as no runs instead of one.
    QStringList calls() const {
        return QString::fromUtf8(voxtell::test::readFile(tools_ + "/calls")).split("==\n", Qt::SkipEmptyParts);
    }
    // The kind is "-g", "-J" or empty and picks the answer file. An empty error leaves an earlier
    // stderr file in place, so once a failure is scripted, later runs in the same test fail as
    // well.
    void script(const QByteArray& out, const QByteArray& err = {}, const char* kind = "") {
        voxtell::test::writeFile(tools_ + "/stdout" + kind, out);
        if (!err.isEmpty()) voxtell::test::writeFile(tools_ + "/stderr", err);
    }

    QString tools_, temp, clips, standIn, logged;
    // A removable medium: a folder outside the home folder that the places count as mounted.
    QTemporaryDir medium{QStringLiteral("/tmp/voxtell-medium-XXXXXX")};
    // Time as the tools see it through now(). It moves only when a test adds to it, which lets an
    // hour pass at once.
    std::chrono::steady_clock::duration clock{};
};

// Nine addresses go to three tools, and the log must show none of these 27 calls. The single entry
// found at the end comes from the search.
TEST_F(VideoTools_, AddressesThatAreOptionsOrOtherSchemesRunNothing) {
    VideoTools video(options(scripted()));
    const QStringList hostile{"--exec=touch /tmp/owned",
                              "-o/tmp/owned",
                              "--config-locations=/tmp/c",
                              "-J",
                              "file:///etc/passwd",
                              "file:/etc/passwd",
                              "data:text/html,<video src=x>",
                              "ftp://127.0.0.1/a.mp4",
                              "ytsearch:cats"};
    for (const QString& url : hostile) {
        for (const char* tool : {"youtube_video", "youtube_frames", "youtube_download_clip"}) {
            // Start, end and moments are valid and given to each tool, so the address is the one
            // thing left to refuse.
            const ToolResult r =
                video.call(tool, {{"url", url}, {"start", "1"}, {"end", "2"}, {"at", QJsonArray{"1"}}}, {});
            EXPECT_TRUE(r.isError) << tool << " " << url.toStdString();
            EXPECT_EQ(resultText(r),
                      QStringLiteral("url должен быть ссылкой http(s):// или id ролика из 11 символов."));
        }
    }
    // A search query that looks like an option is still only a query.
    script(R"({"entries":[]})");
    EXPECT_EQ(resultText(video.call("youtube_search", {{"query", "--exec=id"}}, {})),
              QStringLiteral("Ничего не найдено."));
    // The size is asserted first because indexing an empty list would end the whole test program.
    ASSERT_EQ(calls().size(), 1);
    // The query stands behind "--" and is glued to the search prefix, so it cannot be read as an
    // option. The 8 is the default limit.
    EXPECT_TRUE(calls()[0].endsWith("--\nytsearch8:--exec=id\n")) << calls()[0].toStdString();
    // The file that the first two addresses name must not have come into being.
    EXPECT_FALSE(QFile::exists("/tmp/owned"));
    EXPECT_TRUE(entries(clips).isEmpty());
    // An empty job list shows that the refused clips were not even queued.
    EXPECT_EQ(resultText(video.call("youtube_wait", {}, {})), QStringLiteral("Скачиваний нет."));
}

TEST_F(VideoTools_, SearchAsksTheSiteOnceAndSaysWhatFailed) {
    VideoTools video(options(scripted()));
    script(R"({"entries":[{"id":"abcdefghijk","title":"Keynote","channel":"Apple","channel_is_verified":true,
                           "duration":95,"view_count":1200000}]})");
    // Asking for verified channels triples the default limit of 8, which explains ytsearch24 in
    // the logged call.
    const ToolResult found = video.call("youtube_search", {{"query", "apple event"}, {"verified_only", true}}, {});
    EXPECT_FALSE(found.isError);
    EXPECT_EQ(resultText(found), "- id: abcdefghijk\n  «Keynote»\n  канал: Apple ✓ · 1:35 · 1.2 млн просмотров");
    // value(0) gives an empty string when nothing was logged, so the check fails with a message
    // instead of a crash.
    EXPECT_EQ(calls().value(0),
              "--ignore-config\n--no-warnings\n--no-playlist\n--ffmpeg-location\n/usr/bin/ffmpeg\n"
              "--flat-playlist\n-J\n--\nytsearch24:apple event\n");

    const ToolResult empty = video.call("youtube_search", {{"query", ""}}, {});
    EXPECT_TRUE(empty.isError);
    EXPECT_EQ(resultText(empty), QStringLiteral("Пустой запрос."));

    script({}, "WARNING: slow\nERROR: [youtube] abcdefghijk: Sign in to confirm you’re not a bot\n");
    const ToolResult refused = video.call("youtube_video", {{"url", "abcdefghijk"}}, {});
    EXPECT_TRUE(refused.isError);
    EXPECT_TRUE(resultText(refused).startsWith(QStringLiteral("YouTube просит подтвердить")));
    EXPECT_TRUE(calls().last().endsWith("--\nhttps://www.youtube.com/watch?v=abcdefghijk\n"));
    // A failure is never retried through a self-update.
    for (const QString& call : calls()) EXPECT_FALSE(call.split('\n').contains("-U"));

    // Without yt-dlp even youtube_wait is refused, although it would run nothing.
    VideoTools none(options({}));
    const ToolResult missing = none.call("youtube_wait", {}, {});
    EXPECT_TRUE(missing.isError);
    EXPECT_EQ(resultText(missing),
              QStringLiteral("Нет yt-dlp. Установите пакет yt-dlp из пакетов системы (sudo apt install yt-dlp)."));
    // yt-dlp is present here, so the answer must name ffmpeg as the missing program.
    VideoTools noFfmpeg(options({standIn, std::nullopt, std::nullopt}));
    EXPECT_TRUE(resultText(noFfmpeg.call("youtube_frames", {{"url", "abcdefghijk"}}, {})).startsWith("Нет ffmpeg."));
}

TEST_F(VideoTools_, ClipsAreCheckedBeforeAnyJobStarts) {
    VideoTools video(options(scripted()));
    // This folder has to exist so that the cases leading out through "~/Projects/.." go by way of
    // a real one.
    QDir().mkpath(voxtell::test::home() + "/Projects");
    // Inside the home folder by its name, but in /tmp by its target: "~/out/clips" must be judged
    // by where it leads.
    QFile::link(QStringLiteral("/tmp"), voxtell::test::home() + "/out");
    const QString startEnd = QStringLiteral("Укажи start и end (end больше start).");
    const QString folderRule = QStringLiteral(
        "Эта папка не подходит для файла. Подходят папки внутри домашней папки и на подключённых дисках — вторых, "
        "внешних и сетевых, — к которым у пользователя есть доступ; системные папки не подходят.");
    // The times are checked for being readable, in order and not before the video begins: from -50
    // to -10 the end is later than the start and the clip is still refused. From 10 to 610.5 is
    // 600.5 s, half a second over ten minutes. The folders then try to leave the permitted places
    // by dots, by a link, by a relative name and through /proc.
    const struct {
        QJsonObject arguments;
        QString error;
    } cases[] = {
        {{{"start", "20"}, {"end", "10"}}, startEnd},
        {{{"start", "10"}, {"end", "10"}}, startEnd},
        {{{"start", "soon"}, {"end", "10"}}, startEnd},
        {{{"start", "10"}}, startEnd},
        {{{"start", "-50"}, {"end", "-10"}}, startEnd},
        {{{"start", "10"}, {"end", "610.5"}},
         QStringLiteral("Фрагмент длиннее 10 минут — для перебивки это слишком много.")},
        {{{"start", "1"}, {"end", "2"}, {"folder", "~"}}, folderRule},
        {{{"start", "1"}, {"end", "2"}, {"folder", "/tmp"}}, folderRule},
        {{{"start", "1"}, {"end", "2"}, {"folder", "clips"}}, folderRule},
        {{{"start", "1"}, {"end", "2"}, {"folder", "~/../../tmp"}}, folderRule},
        {{{"start", "1"}, {"end", "2"}, {"folder", "~/Projects/../../../tmp"}}, folderRule},
        {{{"start", "1"}, {"end", "2"}, {"folder", "~/out/clips"}}, folderRule},
        {{{"start", "1"}, {"end", "2"}, {"folder", "~/new/../../x"}}, folderRule},
        {{{"start", "1"}, {"end", "2"}, {"folder", "/proc/self/cwd"}}, folderRule},
        {{{"start", "1"}, {"end", "2"}, {"folder", "/media/tester/../../tmp"}}, folderRule},
    };
    for (const auto& c : cases) {
        QJsonObject arguments = c.arguments;
        // The address is valid and added here, so the table shows just the argument that is wrong.
        arguments.insert("url", "abcdefghijk");
        const ToolResult r = video.call("youtube_download_clip", arguments, {});
        EXPECT_TRUE(r.isError) << QJsonDocument(arguments).toJson().constData();
        EXPECT_EQ(resultText(r), c.error) << QJsonDocument(arguments).toJson().constData();
    }
    // Refusals come before yt-dlp is started and before a job is recorded.
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_EQ(resultText(video.call("youtube_wait", {}, {})), QStringLiteral("Скачиваний нет."));
    // Checking a folder must not create it: "~/new/../../x" was judged above, and "new" is still
    // not there.
    EXPECT_FALSE(QFile::exists(voxtell::test::home() + "/new"));

    // Folders that do not exist yet are judged by the part that does; a medium's own folder is
    // a place to write in, the home folder itself is not.
    ASSERT_TRUE(medium.isValid());
    const AllowedPlaces places(QDir::homePath(), {medium.path()});
    // The expected paths are resolved first, since the home folder or the temporary one may itself
    // be reached through a link.
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    const QString usb = QFileInfo(medium.path()).canonicalFilePath();
    // The counterpart of the link to /tmp: this one leads to a permitted medium and is therefore
    // accepted.
    QFile::link(medium.path(), voxtell::test::home() + "/usb");
    const struct {
        QString path;
        std::optional<QString> folder;
    } folders[] = {
        {QDir::homePath() + "/Projects/Clip", home + "/Projects/Clip"},
        {QDir::homePath() + "/./Projects//New/Sub", home + "/Projects/New/Sub"},
        {QDir::homePath() + "/usb/clips", usb + "/clips"},
        {medium.path() + "/clips", usb + "/clips"},
        {medium.path(), usb},
        {QDir::homePath(), std::nullopt},
        {QDir::homePath() + "/Projects/..", std::nullopt},
        {QDir::homePath() + "/new/../x", std::nullopt},
        {medium.path() + "/../x", std::nullopt},
        {QStringLiteral("relative/clips"), std::nullopt},
        {QStringLiteral("/"), std::nullopt},
    };
    // An accepted folder comes back resolved, with links followed and doubled slashes gone, so the
    // caller writes to the very place that was judged. Dots after a part that does not exist are
    // refused, as in "new/../x", and "Projects/.." is the home folder itself.
    for (const auto& f : folders) EXPECT_EQ(places.folderToWrite(f.path), f.folder) << f.path.toStdString();
}

// Runs the real yt-dlp through the logging script against the local pages, so the texts checked
// here come from its actual output.
TEST_F(VideoTools_, DetailsAndSubtitlesComeFromThePageAndAreFetchedOnce) {
    static const VideoSite site;
    ASSERT_TRUE(site.ready());
    VideoTools video(options(real()));
    const ToolResult r = video.call("youtube_video", {{"url", site.page()}}, {});
    ASSERT_FALSE(r.isError) << resultText(r).toStdString();
    const QString text = resultText(r);
    // The generic extractor numbers the videos it finds on a page.
    EXPECT_TRUE(text.startsWith("# Test card (1)\nКанал: ? · ? · 0:00 · до 0p\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nСсылка: " + site.page() + "\n")) << text.toStdString();
    EXPECT_TRUE(
        text.endsWith("\n## Текст (субтитры, en)\n[0:01] Hello & welcome. This is a test picture.\n[0:12] The end."))
        << text.toStdString();
    // From 10 s on only the last of the three cues is left, the one at 12 s. Its stamp stays that
    // of the video and does not start again at zero.
    const ToolResult part = video.call("youtube_video", {{"url", site.page()}, {"from", "0:10"}, {"lang", "en"}}, {});
    EXPECT_TRUE(resultText(part).endsWith("\n## Текст (субтитры, en)\n[0:12] The end."))
        << resultText(part).toStdString();
    // The metadata was read once; each call fetched the subtitles into a folder of its own.
    EXPECT_EQ(calls().filter("\n-J\n").size(), 1);
    // The filter counts runs, not arguments: two calls asked for subtitles, so two runs must name
    // this option.
    EXPECT_EQ(calls().filter("--write-subs").size(), 2);
    // The folders made for the subtitles are gone as soon as the calls have answered.
    EXPECT_TRUE(entries(temp).isEmpty());

    // This page has no track element, so the answer must send the agent to chapters and frames
    // instead.
    const ToolResult none = video.call("youtube_video", {{"url", site.vp9Page()}}, {});
    EXPECT_TRUE(resultText(none).endsWith(
        "\n## Текст\nСубтитров у ролика нет — ориентируйся по главам и кадрам (youtube_frames)."));
    const ToolResult gone = video.call("youtube_video", {{"url", site.gonePage()}}, {});
    EXPECT_TRUE(gone.isError);
    EXPECT_TRUE(resultText(gone).startsWith("Ошибка yt-dlp: ERROR: ")) << resultText(gone).toStdString();
}

TEST_F(VideoTools_, FramesAreGrabbedFromTheStreamInOrderWithMissingOnesSaid) {
    static const VideoSite site;
    ASSERT_TRUE(site.ready());
    VideoTools video(options(real()));
    // The second moment is 99 s, well past the end of a video of 20 s. It is readable and
    // therefore asked for, but yields no picture.
    const ToolResult r = video.call("youtube_frames", {{"url", site.page()}, {"at", QJsonArray{"2", "0:99", 7.5}}}, {});
    ASSERT_FALSE(r.isError) << resultText(r).toStdString();
    // Two moments give a stamp and a picture each, and the failed one a text alone: 2 + 1 + 2.
    ASSERT_EQ(r.content.size(), 5);
    EXPECT_EQ(r.content[0].toObject(), (QJsonObject{{"type", "text"}, {"text", "[0:02]"}}));
    EXPECT_EQ(r.content[1]["mimeType"], "image/jpeg");
    // The source is 640 wide, so the frame was neither enlarged nor shrunk.
    EXPECT_EQ(jpegWidth(QByteArray::fromBase64(r.content[1]["data"].toString().toLatin1())), 640);
    EXPECT_EQ(r.content[2].toObject(), (QJsonObject{{"type", "text"}, {"text", "[1:39] кадр не получен"}}));
    // The order of the request is kept, with the failed moment in its place between the two
    // others; 7.5 is stamped 0:07.
    EXPECT_EQ(r.content[3].toObject(), (QJsonObject{{"type", "text"}, {"text", "[0:07]"}}));
    EXPECT_EQ(jpegWidth(QByteArray::fromBase64(r.content[4]["data"].toString().toLatin1())), 640);
    EXPECT_TRUE(entries(temp).isEmpty());

    // The stream address is asked for once an hour.
    video.call("youtube_frames", {{"url", site.page()}, {"from", "1"}, {"to", "3"}, {"count", 2}}, {});
    // Two calls for the same page, one lookup: the second used the stream address the first had
    // found.
    EXPECT_EQ(calls().filter("\n-g\n").size(), 1);
    // One second past the hour, so the remembered address has to be looked up again.
    clock += 3601s;
    const ToolResult later = video.call("youtube_frames", {{"url", site.page()}, {"at", QJsonArray{"1"}}}, {});
    EXPECT_EQ(later.content.size(), 2);
    EXPECT_EQ(calls().filter("\n-g\n").size(), 2);
}

TEST_F(VideoTools_, ClipsAreCutToTheirLengthNamedFreelyAndNeverHalfWritten) {
    static const VideoSite site;
    ASSERT_TRUE(site.ready());
    VideoTools video(options(real()));
    // The end is not a whole second on purpose: the name and the stamps show 0:05, while the
    // length told and measured must stay 2.5 s.
    const QJsonObject ask{{"url", site.page()}, {"start", "3"}, {"end", "5.5"}};
    // Two identical requests at once still end in two files.
    ToolResult first, second;
    {
        // Each thread writes a result of its own, and the end of the block joins both, so the
        // results are read only after the threads are done.
        std::jthread a([&] { first = clip(video, ask); });
        std::jthread b([&] { second = clip(video, ask); });
    }
    ASSERT_FALSE(first.isError) << resultText(first).toStdString();
    ASSERT_FALSE(second.isError) << resultText(second).toStdString();
    const QString base = clips + "/YouTube - Test card (1) [0-03-0-05]";
    // Which request gets the plain name depends on timing. Sorting makes the check independent of
    // it; " 2.mp4" comes first because a space sorts before a dot.
    QStringList made{resultText(first).section('\n', 0, 0), resultText(second).section('\n', 0, 0)};
    made.sort();
    EXPECT_EQ(made, (QStringList{"Готово: " + base + " 2.mp4", "Готово: " + base + ".mp4"}));
    // The page names no channel, so "YouTube" stands in for it both in the file name and in the
    // credit.
    EXPECT_EQ(resultText(first).section('\n', 1),
              "Фрагмент 0:03–0:05 (2.5 с) · h264 640x360\nИсточник для подписи: YouTube, YouTube — «Test card (1)»");
    const QStringList probe = probeVideo(base + ".mp4").split(' ');
    ASSERT_EQ(probe.size(), 3) << probe.join(' ').toStdString();
    EXPECT_EQ(probe[0], "h264");
    // The length is measured in the file itself. It may differ by 0.3 s, since a cut falls on
    // whole frames and sound packets.
    EXPECT_NEAR(probe[2].toDouble(), 2.5, 0.3);

    // VP9 is made H.264 on the way; a name of one's own is cleaned.
    const ToolResult nine = clip(
        video, {{"url", site.vp9Page()}, {"start", 1}, {"end", 3}, {"name", "a/b: c"}, {"folder", "~/Projects/Cut"}});
    ASSERT_FALSE(nine.isError) << resultText(nine).toStdString();
    // The given name replaces channel and title but still gets the times. The tilde stands for the
    // home folder, and the missing folder is created.
    const QString cut = QDir::homePath() + "/Projects/Cut/a b c [0-01-0-03].mp4";
    EXPECT_EQ(resultText(nine).section('\n', 0, 0), "Готово: " + cut);
    // The codec has changed but the width is still the 320 of the source.
    EXPECT_TRUE(probeVideo(cut).startsWith("h264 320 ")) << probeVideo(cut).toStdString();

    // A failed job is a failed call, and leaves nothing behind.
    const ToolResult gone = clip(video, {{"url", site.gonePage()}, {"start", 1}, {"end", 2}});
    EXPECT_TRUE(gone.isError);
    EXPECT_TRUE(resultText(gone).startsWith("Ошибка: Ошибка yt-dlp: ERROR: ")) << resultText(gone).toStdString();
    // Two files, from the pair at the start: the third clip went to another folder and the failed
    // one left nothing.
    EXPECT_EQ(entries(clips).size(), 2) << entries(clips).join(", ").toStdString();
    EXPECT_TRUE(entries(temp).isEmpty());

    const QStringList listing = resultText(video.call("youtube_wait", {}, {})).split('\n');
    // Four jobs were started and finished ones stay listed in their order, so index 2 is the VP9
    // clip and index 3 the failed one.
    ASSERT_EQ(listing.size(), 4);
    EXPECT_TRUE(listing[2].contains(": готово — Готово: " + cut));
    EXPECT_TRUE(listing[3].contains(": ошибка — Ошибка yt-dlp: ERROR: "));
}

// A name an agent gives (or a page it read put in its mouth) writes only the clip's own new
// file: a NUL or another control character never cuts the name short onto a file that was there,
// no file of the user's is written over or removed, and the answer names the file made.
TEST_F(VideoTools_, AClipNameWritesOnlyAFileOfItsOwn) {
    static const VideoSite site;
    ASSERT_TRUE(site.ready());
    VideoTools video(options(real()));
    const QString folder = voxtell::test::home() + "/Projects/Hostile";
    QDir().mkpath(folder);
    const QByteArray secret = "TOKEN=keep-me\n";
    // A hidden part file is named with a dot before the clip's name. Were the first name below cut
    // at its NUL, that would be exactly ".env".
    voxtell::test::writeFile(folder + "/.env", secret);
    // What a hidden part file of the first name would be: the user's, not ours.
    voxtell::test::writeFile(folder + "/.taken [0-01-0-02].mp4.part", secret);
    const struct {
        QString name;
        QString file;
    } cases[] = {
        {QStringLiteral("env") + QChar(0) + QStringLiteral("tail\u0001\u009f"), "env tail [0-01-0-02].mp4"},
        {QStringLiteral("taken"), "taken [0-01-0-02] 2.mp4"},
    };
    // In the first case the control characters become blanks and are trimmed at the end. In the
    // second the part file's name is already in use, so the clip moves on to " 2" instead of
    // writing over it.
    for (const auto& c : cases) {
        const ToolResult r = clip(video, {{"url", site.page()}, {"start", 1}, {"end", 2}, {"folder", folder},
                                          {"name", c.name}});
        ASSERT_FALSE(r.isError) << resultText(r).toStdString();
        const QString told = resultText(r).section('\n', 0, 0);
        EXPECT_EQ(told, "Готово: " + folder + "/" + c.file);
        // The path is taken from the answer, not from the table, so the agent is shown to have
        // been told a file that exists.
        EXPECT_TRUE(QFileInfo(told.mid(QStringLiteral("Готово: ").size())).isFile()) << told.toStdString();
    }
    // Comparing the contents catches a file that was emptied or written over, which the listing
    // below would miss.
    EXPECT_EQ(voxtell::test::readFile(folder + "/.env"), secret);
    EXPECT_EQ(voxtell::test::readFile(folder + "/.taken [0-01-0-02].mp4.part"), secret);
    // Only the clips and the two files that were there: no part file or reservation left behind.
    QStringList left = entries(folder);
    left.sort();
    EXPECT_EQ(left, (QStringList{".env", ".taken [0-01-0-02].mp4.part", "env tail [0-01-0-02].mp4",
                                 "taken [0-01-0-02] 2.mp4"}))
        << left.join(", ").toStdString();
}

TEST_F(VideoTools_, FourKIsHevcFromTheTwoStreamsItIsGiven) {
    static const VideoSite site;
    ASSERT_TRUE(site.ready());
    VideoTools video(options(scripted()));
    // The site's separate video and sound streams, as yt-dlp names them for the 4K choice.
    script(R"({"title":"Four","channel":"K"})", {}, "-J");
    // The same WebM serves as both streams, which works because it holds video and sound. The
    // first line is the video and the second the sound.
    script((site.vp9Media() + "\n" + site.vp9Media() + "\n").toUtf8(), {}, "-g");
    const ToolResult r = clip(video, {{"url", "abcdefghijk"}, {"start", "1"}, {"end", "3"}, {"quality", "4K"}});
    ASSERT_FALSE(r.isError) << resultText(r).toStdString();
    const QString file = clips + "/K - Four [0-01-0-03].mp4";
    EXPECT_EQ(
        resultText(r),
        "Готово: " + file + "\nФрагмент 0:01–0:03 (2.0 с) · hevc 320x180\nИсточник для подписи: K, YouTube — «Four»");
    const QStringList probe = probeVideo(file).split(' ');
    ASSERT_EQ(probe.size(), 3);
    EXPECT_EQ(probe[0], "hevc");
    EXPECT_NEAR(probe[2].toDouble(), 2.0, 0.3);
    // The choice asks for VP9 in WebM no higher than 2160 together with the best sound, and after
    // the slash for AV1 as the second best. With -g yt-dlp prints addresses instead of
    // downloading.
    EXPECT_TRUE(calls().last().endsWith(
        "-g\n-f\nbv*[height<=2160][vcodec=vp9][ext=webm]+ba/bv*[height<=2160][vcodec^=av01]+ba\n--\nhttps://"
        "www.youtube.com/watch?v=abcdefghijk\n"));

    // A single address means the separate sound is missing. The job must fail with advice rather
    // than make a clip from half of its input.
    script((site.vp9Media() + "\n").toUtf8(), {}, "-g");
    // "4" is understood as 4K too, as the error about the 4K stream shows.
    const ToolResult one = clip(video, {{"url", "abcdefghijk"}, {"start", "1"}, {"end", "3"}, {"quality", "4"}});
    EXPECT_TRUE(one.isError);
    EXPECT_EQ(resultText(one), QStringLiteral("Ошибка: Не удалось получить 4K-поток — попробуй quality 1080."));
    // The earlier clip is still the only entry, so the failed job left no part file.
    EXPECT_EQ(entries(clips), QStringList{QFileInfo(file).fileName()});
}

TEST_F(VideoTools_, ALongDownloadAnswersWithItsJobAndStopsCleanly) {
    static const VideoSite site;
    ASSERT_TRUE(site.ready());
    VideoOptions o = options(real());
    // Far shorter than the slow download takes, so the call has to answer before the clip is
    // ready.
    o.clipWait = 300ms;
    VideoTools video(std::move(o));
    const ToolResult started =
        video.call("youtube_download_clip", {{"url", site.slowPage()}, {"start", 1}, {"end", 4}}, {});
    // A job still under way is not an error; the agent is told which id to wait for.
    EXPECT_FALSE(started.isError);
    const QString text = resultText(started);
    const QString id = text.section(QStringLiteral("задача "), 1).left(8);
    EXPECT_EQ(text, "Ещё скачивается (задача " + id + ", прошло 0 с). Вызови youtube_wait с job «" + id + "».");
    EXPECT_EQ(resultText(video.call("youtube_wait", {}, {})), "- " + id + ": скачивается");
    EXPECT_EQ(resultText(video.call("youtube_wait", {{"job", "0000000x"}}, {})),
              QStringLiteral("Задача 0000000x не найдена."));
    // A cancelled wait returns at once; the job goes on.
    std::stop_source cancel;
    // The stop is requested before the call, so the wait finds its token already stopped. It ends
    // the wait, not the job.
    cancel.request_stop();
    EXPECT_TRUE(
        resultText(video.call("youtube_wait", {{"job", id}}, cancel.get_token())).startsWith("Ещё скачивается"));

    // Let yt-dlp get under way, then end everything as the end of input does.
    QThread::sleep(3);
    // True says that the jobs ended within the five seconds, with the download still under way
    // when the stop came.
    EXPECT_TRUE(video.stopJobs(5s));
    // Neither a part file nor a reserved name may stay in the clip folder.
    EXPECT_TRUE(entries(clips).isEmpty()) << entries(clips).join(", ").toStdString();
    EXPECT_TRUE(entries(temp).isEmpty()) << entries(temp).join(", ").toStdString();
    // A stopped job is still known by its id and reports why it ended, so a late wait gets an
    // answer.
    const ToolResult stopped = video.call("youtube_wait", {{"job", id}}, {});
    EXPECT_TRUE(stopped.isError);
    EXPECT_EQ(resultText(stopped), QStringLiteral("Ошибка: Остановлено."));
}

// A clip of 5 s gets the 900 s that short clips start from. Beyond that the limit has to grow with
// the length: ten times the clip, from 60 to 600 s, must give more than five times the limit,
// which a fixed limit or a low ceiling would not.
TEST_F(VideoTools_, SoftwareHevcGetsTimeForLongClips) {
    EXPECT_EQ(VideoTools::encodeLimit4k(5), 900s);
    EXPECT_GT(VideoTools::encodeLimit4k(600), VideoTools::encodeLimit4k(60) * 5);
}

}  // namespace
}  // namespace voxtell::mcp::test
