// Video links end to end: Debian's yt-dlp with QuickJS and ffmpeg against a local server, and
// whisper.cpp on the generated model, behind the link queue as the page drives it.
#include "core/Library.h"
#include "core/Preferences.h"
#include "recognition/Transcriber.h"
#include "recognition/WhisperModels.h"
#include "transcription/LinkQueue.h"

#include "recognition/Fakes.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

namespace voxtell {
namespace {

const QString kModelID = QStringLiteral("openai_whisper-base");

bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(120'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Spoken English as WAV, then as AAC in M4A and Opus in WebM.
struct Media {
    Media() {
        const QString dir = test::freshFolder("media");
        const QString wav = dir + "/talk.wav";
        ok = run("espeak-ng", {"-v", "en", "-w", wav, "Hello, this is a test of the link transcription."}) &&
             run("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", wav, "-c:a", "aac", dir + "/talk.m4a"}) &&
             run("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", wav, "-c:a", "libopus", dir + "/talk.webm"});
        m4a = test::readFile(dir + "/talk.m4a");
        webm = test::readFile(dir + "/talk.webm");
    }
    bool ok = false;
    QByteArray m4a, webm;
};

class LinkEndToEnd : public ::testing::Test {
protected:
    LinkEndToEnd()
        : prefs(test::freshFolder("prefs") + "/prefs.json"),
          library(test::freshFolder("library"), prefs),
          temp(test::freshFolder("work")),
          tool(test::freshFolder("tool")) {}

    void SetUp() override {
        static const Media media;  // made once for every test
        ASSERT_TRUE(media.ok) << "espeak-ng and ffmpeg make the fixtures";
        ASSERT_TRUE(QFileInfo(QStringLiteral("/usr/bin/yt-dlp")).isExecutable());
        // The local server is reached directly, whatever proxy the machine names.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            qunsetenv(name);
        using R = test::RecordingHttpServer::Response;
        server.files.insert("/page.html", R{200,
                                            "<!DOCTYPE html><html><head><title>Лекция о звуке</title></head><body>"
                                            "<video controls src=\"talk.m4a\"><track kind=\"subtitles\" srclang=\"ru\" "
                                            "src=\"talk.ru.vtt\" label=\"Русский\"></video></body></html>",
                                            "text/html; charset=utf-8"});
        server.files.insert("/talk.ru.vtt", R{200,
                                              "WEBVTT\r\n\r\n00:00.000 --> 00:02.000\r\nПривет, мир.\r\n\r\n"
                                              "00:02.000 --> 00:04.000\r\nЭто проверка.\r\n",
                                              "text/vtt; charset=utf-8"});
        server.files.insert("/two.html",
                            R{200,
                              "<!DOCTYPE html><html><head><title>Два</title></head><body>"
                              "<video controls src=\"talk.m4a\"></video><video controls src=\"talk.webm\"></video>"
                              "</body></html>",
                              "text/html; charset=utf-8"});
        server.files.insert("/talk.m4a", R{200, media.m4a, "audio/mp4"});
        server.files.insert("/talk.webm", R{200, media.webm, "audio/webm"});
        server.files.insert("/gone.m4a", R{404, "<html>gone</html>", "text/html"});
        server.files.insert("/locked.m4a", R{403, "<html>no</html>", "text/html"});
        server.files.insert("/slow.m4a", R{200, QByteArray(20'000'000, '\0'), "audio/mp4", 2000, 100});

        // A stand-in that logs every run, then hands it to Debian's yt-dlp.
        ytDlp = tool + "/yt-dlp";
        test::writeFile(ytDlp, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + tool.toUtf8() + "/calls'\necho == >> '" +
                                   tool.toUtf8() + "/calls'\nexec /usr/bin/yt-dlp \"$@\"\n");
        QFile::setPermissions(ytDlp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // A user's own configuration, which must not change what a link run does: with a
        // download archive, a second run of one link would "succeed" without a file.
        test::writeFile(test::home() + "/.config/yt-dlp/config",
                        "--download-archive " + tool.toUtf8() + "/archive.txt\n");

        // The generated model where the recogniser looks for the chosen one.
        TranscriberOptions o;
        o.downloadBase = test::freshFolder("models");
        const QString folder = WhisperModels::folder(o.downloadBase, kModelID);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VOXTELL_WHISPER_TINY_MODEL), folder + "/ggml.bin"));
        test::writeFile(folder + "/config.json", R"({"file":"ggml.bin"})");
        // The random-weight model speaks noise that the real phantom filter rightly drops.
        o.seams.phantomFilter = std::make_shared<test::FakePhantomFilter>();
        prefs.set(QStringLiteral("model"), kModelID);
        transcriber = std::make_unique<Transcriber>(prefs, std::move(o));

        LinkServices s;
        s.gate = &gate;
        s.library = &library;
        s.recognize = LinkServices::through(*transcriber);
        s.tools.ytDlp = {{ytDlp, false}};
        s.tempFolder = temp;
        queue = std::make_unique<LinkQueue>(s);
    }

    LinkTranscriber* add(const QString& link) {
        const qsizetype before = queue->jobs().size();
        queue->add(link, std::nullopt, true);
        return queue->jobs().size() > before ? queue->jobs().last().worker : nullptr;
    }
    bool settle(LinkTranscriber* job, int ms = 180'000) {
        return QTest::qWaitFor([&] { return !job->stage().busy() && job->pendingRuns() == 0; }, ms);
    }
    QStringList calls() const {
        return QString::fromUtf8(test::readFile(tool + "/calls")).split("==\n", Qt::SkipEmptyParts);
    }
    QStringList leftovers() const { return QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    test::RecordingHttpServer server;
    Preferences prefs;
    Library library;
    TranscribeGate gate;
    QString temp, tool, ytDlp;
    std::unique_ptr<Transcriber> transcriber;
    std::unique_ptr<LinkQueue> queue;
};

TEST_F(LinkEndToEnd, PageWithSubtitlesNeedsNoRecognition) {
    LinkTranscriber* job = add(server.baseUrl() + "/page.html");
    ASSERT_TRUE(job);
    ASSERT_TRUE(settle(job));
    ASSERT_EQ(job->stage().kind, LinkStage::Kind::done) << job->stage().message.toStdString();
    EXPECT_TRUE(job->usedSubtitles());
    EXPECT_EQ(job->result(), "Привет, мир. Это проверка.");
    EXPECT_EQ(job->segments().size(), 2u);
    EXPECT_TRUE(job->title().value_or("").startsWith("Лекция о звуке"));
    EXPECT_EQ(server.count("/talk.m4a"), 0) << "no audio was downloaded";
    EXPECT_FALSE(transcriber->hasFileEngine()) << "nothing was recognised";
    ASSERT_EQ(library.history().size(), 1);
    EXPECT_EQ(library.history().first().duration, 0);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(LinkEndToEnd, BareAudioLinksAreRecognised) {
    for (const char* path : {"/talk.m4a", "/talk.webm", "/talk.m4a"}) {
        LinkTranscriber* job = add(server.baseUrl() + path);
        ASSERT_TRUE(job);
        ASSERT_TRUE(settle(job)) << path;
        ASSERT_EQ(job->stage().kind, LinkStage::Kind::done) << path << ": " << job->stage().message.toStdString();
        EXPECT_FALSE(job->usedSubtitles());
        EXPECT_FALSE(job->result().value_or("").isEmpty());
        EXPECT_FALSE(job->segments().empty());
    }
    EXPECT_TRUE(transcriber->hasFileEngine());
    ASSERT_EQ(library.history().size(), 3) << "the user's download archive is not read";
    EXPECT_FALSE(QFile::exists(tool + "/archive.txt"));
    for (const Transcript& t : library.history()) EXPECT_EQ(t.source, Transcript::Source::link);
    EXPECT_FALSE(gate.busy());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(LinkEndToEnd, APageWithTwoVideosGivesTheFirst) {
    LinkTranscriber* job = add(server.baseUrl() + "/two.html");
    ASSERT_TRUE(settle(job));
    ASSERT_EQ(job->stage().kind, LinkStage::Kind::done) << job->stage().message.toStdString();
    EXPECT_GE(server.count("/talk.m4a"), 1);
    EXPECT_EQ(server.count("/talk.webm"), 0) << "only the first video of the page";
    EXPECT_EQ(library.history().size(), 1);
}

TEST_F(LinkEndToEnd, RefusedAndFailedLinksSayWhy) {
    struct Row {
        QString link;
        QString message;
    } rows[] = {
        {server.baseUrl() + "/gone.m4a", "Страница не найдена. Проверьте ссылку."},
        {server.baseUrl() + "/locked.m4a", "Сайт изменил защиту. Попробуйте ещё раз чуть позже."},
        {"http://127.0.0.1:1/closed.m4a", "Нет соединения с сайтом. Проверьте интернет или VPN."},
    };
    for (const Row& row : rows) {
        LinkTranscriber* job = add(row.link);
        ASSERT_TRUE(settle(job)) << row.link.toStdString();
        EXPECT_EQ(job->stage(), LinkStage::failed(row.message)) << row.link.toStdString();
    }
    const QStringList ran = calls();
    EXPECT_EQ(ran.size(), 6) << "a subtitle run and an audio run each";
    for (const QString& call : ran) EXPECT_FALSE(call.split('\n').contains("-U")) << "never updated";
    EXPECT_EQ(server.count("/locked.m4a"), 2) << "no retry after the refusal";

    QFile::remove(tool + "/calls");
    for (const char* piece : {"--exec=evil.sh", "file:///home/me/talk.mp4"}) {
        LinkTranscriber* job = add(piece);
        ASSERT_TRUE(job) << piece;
        EXPECT_EQ(job->stage().kind, LinkStage::Kind::failed) << piece;
    }
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(tool + "/calls")) << "nothing was run";
    EXPECT_TRUE(library.history().isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(LinkEndToEnd, CancelledSlowDownloadLeavesNothingAndStartsAgain) {
    const QString link = server.baseUrl() + "/slow.m4a";
    for (int round = 0; round < 2; ++round) {
        LinkTranscriber* job = add(link);
        ASSERT_TRUE(job);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return job->stage().kind == LinkStage::Kind::downloading && job->stage().fraction > 0; }, 120'000))
            << "round " << round;
        ASSERT_EQ(leftovers().size(), 1);
        QProcess pgrep;
        pgrep.start("pgrep", {"-f", "--", "yt-dlp.*slow.m4a"});
        pgrep.waitForFinished();
        ASSERT_FALSE(pgrep.readAllStandardOutput().trimmed().isEmpty());

        queue->remove(queue->jobs().last().id);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                QProcess again;
                again.start("pgrep", {"-f", "--", "yt-dlp.*slow.m4a"});
                again.waitForFinished();
                return again.exitCode() == 1;
            },
            10'000))
            << "no process left, round " << round;
        EXPECT_TRUE(QTest::qWaitFor([&] { return leftovers().isEmpty(); }, 10'000)) << "round " << round;
    }
    EXPECT_TRUE(queue->jobs().isEmpty());
    EXPECT_TRUE(library.history().isEmpty());
}

}  // namespace
}  // namespace voxtell
