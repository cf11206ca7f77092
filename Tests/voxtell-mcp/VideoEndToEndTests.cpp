// The video tools as an agent uses them: the real program over pipes, Debian's yt-dlp and ffmpeg,
// a video site on 127.0.0.1. Details, frames, a clip and the list of downloads; two frame answers
// at once; and the end of input in the middle of a download.
#include "ServerProcess.h"
#include "VideoSite.h"

#include "support/Await.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>

namespace voxtell::mcp::test {
namespace {

QByteArray call(int id, const char* tool, const QJsonObject& arguments) {
    return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                     {"id", id},
                                     {"method", "tools/call"},
                                     {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}})
        .toJson(QJsonDocument::Compact);
}

QString firstText(const QJsonObject& answer) { return answer["result"]["content"][0]["text"].toString(); }

// Sends a call and waits for its answer: a call on helpers takes seconds, more on a busy machine.
QJsonObject ask(ServerProcess& server, int id, const char* tool, const QJsonObject& arguments) {
    server.send(call(id, tool, arguments));
    for (int i = 0; i < 10; ++i) {
        const QJsonObject answer = server.next(120'000);
        if (answer.isEmpty() || answer["id"] == id) return answer;
    }
    return {};
}

// Processes whose command line holds `needle`.
QStringList processesWith(const QString& needle) {
    QStringList found;
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        const QByteArray command = voxtell::test::readFile("/proc/" + pid + "/cmdline").replace('\0', ' ');
        if (command.contains(needle.toUtf8())) found.append(pid + ": " + QString::fromUtf8(command));
    }
    return found;
}

TEST(VideoEndToEnd, AnAgentFindsAMomentLooksAtItCutsItAndLeavesNothingBehind) {
    const VideoSite site;
    ASSERT_TRUE(site.ready());
    ServerProcess server;
    const QString temp = voxtell::test::freshFolder("e2e-temp");
    QDir().mkpath(server.home() + "/.config");
    voxtell::test::writeFile(server.preferencesFile(), R"({"mcpVideoEnabled":true})");
    QProcessEnvironment env;
    env.insert("TMPDIR", temp);
    ASSERT_TRUE(server.start(env));

    const QJsonObject hello = server.call(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    EXPECT_TRUE(hello["result"]["instructions"].toString().contains("youtube_search → youtube_video"));
    const QJsonArray tools =
        server.call(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})").value("result")["tools"].toArray();
    QStringList names;
    for (const QJsonValue& tool : tools) names.append(tool["name"].toString());
    EXPECT_EQ(names.mid(5, 5), (QStringList{"youtube_search", "youtube_video", "youtube_frames",
                                            "youtube_download_clip", "youtube_wait"}));

    const QJsonObject details = ask(server, 3, "youtube_video", {{"url", site.page()}});
    EXPECT_TRUE(firstText(details).contains("[0:12] The end.")) << firstText(details).toStdString();

    const QJsonObject frames =
        ask(server, 4, "youtube_frames", {{"url", site.page()}, {"at", QJsonArray{"1", "5", "9"}}});
    const QJsonArray content = frames["result"]["content"].toArray();
    ASSERT_EQ(content.size(), 6) << QJsonDocument(frames).toJson().left(400).constData();
    for (int i : {1, 3, 5}) EXPECT_EQ(jpegWidth(QByteArray::fromBase64(content[i]["data"].toString().toLatin1())), 640);

    QString clipAnswer = firstText(ask(server, 5, "youtube_download_clip",
                                       {{"url", site.page()}, {"start", "2"}, {"end", "4"}, {"name", "card"}}));
    // On a slow machine the call answers with its job after 45 s; the agent then waits for it.
    for (int id = 100; id < 110 && clipAnswer.startsWith("Ещё скачивается"); ++id) {
        clipAnswer = firstText(ask(server, id, "youtube_wait", {{"job", clipAnswer.section("задача ", 1).left(8)}}));
    }
    const QString clip = server.home() + "/Videos/Voxtell/YouTube/card [0-02-0-04].mp4";
    ASSERT_TRUE(clipAnswer.startsWith("Готово: " + clip)) << clipAnswer.toStdString();
    const QStringList probe = probeVideo(clip).split(' ');
    ASSERT_EQ(probe.size(), 3);
    EXPECT_EQ(probe[0], "h264");
    EXPECT_NEAR(probe[2].toDouble(), 2.0, 0.3);
    const QString listing = firstText(ask(server, 6, "youtube_wait", {}));
    EXPECT_TRUE(listing.endsWith(": готово — Готово: " + clip)) << listing.toStdString();

    // Two frame answers at once: each a whole line of its own.
    server.send(call(7, "youtube_frames", {{"url", site.page()}, {"from", "0"}, {"to", "20"}, {"count", 12}}));
    server.send(call(8, "youtube_frames", {{"url", site.page()}, {"from", "0"}, {"to", "20"}, {"count", 12}}));
    QList<int> ids;
    for (int i = 0; i < 2; ++i) {
        const std::optional<QByteArray> line = server.nextLine(120'000);
        ASSERT_TRUE(line);
        const QJsonObject answer = QJsonDocument::fromJson(*line).object();
        EXPECT_EQ(answer["result"]["content"].toArray().size(), 24) << line->left(300).constData();
        ids.append(answer["id"].toInt());
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<int>{7, 8}));

    // A second download is under way when the agent goes away: yt-dlp's ffmpeg is writing the
    // clip, and from then on it no longer ends at SIGTERM.
    server.send(call(9, "youtube_download_clip", {{"url", site.slowPage()}, {"start", "1"}, {"end", "3"}}));
    const auto writing = [&temp] {
        for (QDirIterator it(temp, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            if (it.next().endsWith(".part")) return true;
        return false;
    };
    ASSERT_TRUE(voxtell::test::waitUntil(writing, 120'000))
        << "the clip was not begun; running: " << processesWith(site.slowPage().chopped(5)).join('\n').toStdString();
    EXPECT_FALSE(processesWith(site.slowPage().chopped(5)).isEmpty()) << "the download was running";
    EXPECT_EQ(server.finish(15'000), 0);
    // Killed as the server exits; a loaded machine may take a moment to end them.
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return processesWith(site.slowPage().chopped(5)).isEmpty(); }, 5000))
        << processesWith(site.slowPage().chopped(5)).join('\n').toStdString();
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QStringList clips;
    for (QDirIterator it(server.home() + "/Videos", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         it.hasNext();)
        clips.append(it.next());
    EXPECT_EQ(clips, QStringList{clip});
}

}  // namespace
}  // namespace voxtell::mcp::test
