// Video links end to end: Debian's yt-dlp with QuickJS and ffmpeg against a local server, and
// whisper.cpp on the generated model, behind the link queue as the page drives it.
#include "core/Library.h"
#include "core/Preferences.h"
#include "support/Await.h"
#include "transcription/LinkMessages.h"
#include "transcription/LinkQueue.h"

#include "support/LinkSite.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace voxtell {
namespace {

// Fixture that joins the real downloader, a local site and the generated model to one LinkQueue.
// Members are built in the order declared, so prefs exists before library takes it. They are
// destroyed in reverse, so queue goes first, while the gate, library, transcriber and site it was
// built from still exist.
class LinkEndToEnd : public ::testing::Test {
protected:
    LinkEndToEnd()
        : prefs(test::freshFolder("prefs") + "/prefs.json"),
          library(test::freshFolder("library"), prefs),
          temp(test::freshFolder("work")) {}

    void SetUp() override {
        static const test::LinkMedia media;  // made once for every test
        // A fatal failure in SetUp keeps the test body from running, so the tests can use site,
        // transcriber and queue unchecked.
        ASSERT_TRUE(media.ok) << "espeak-ng and ffmpeg make the fixtures";
        ASSERT_TRUE(QFileInfo(QStringLiteral("/usr/bin/yt-dlp")).isExecutable());
        site = std::make_unique<test::LinkSite>(media);
        tool = site->tool;
        transcriber = test::generatedModelTranscriber(prefs, QStringLiteral(VOXTELL_WHISPER_TINY_MODEL));
        ASSERT_TRUE(transcriber);

        queue = std::make_unique<LinkQueue>(site->services(gate, library, *transcriber, temp));
    }

    // Returns the worker of the row this link added, or null when the queue did not grow. The new
    // row is taken to be the last one, so this suits one link at a time.
    LinkTranscriber* add(const QString& link) {
        const qsizetype before = queue->jobs().size();
        queue->add(link, std::nullopt, true);
        return queue->jobs().size() > before ? queue->jobs().last().worker : nullptr;
    }
    // A stage that is no longer busy is not enough: a child process can still be ending, so
    // pendingRuns must reach zero too before the work folder is checked. Returns false when the
    // time runs out.
    bool settle(LinkTranscriber* job, voxtell::test::Bound ms = 180'000) {
        return voxtell::test::waitUntil([&] { return !job->stage().busy() && job->pendingRuns() == 0; }, ms);
    }
    QStringList calls() const { return site->calls(); }
    QStringList leftovers() const { return QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    std::unique_ptr<test::LinkSite> site;
    Preferences prefs;
    Library library;
    TranscribeGate gate;
    QString temp, tool;
    std::unique_ptr<Transcriber> transcriber;
    std::unique_ptr<LinkQueue> queue;
};

TEST_F(LinkEndToEnd, PageWithSubtitlesNeedsNoRecognition) {
    LinkTranscriber* job = add(site->server.baseUrl() + "/page.html");
    ASSERT_TRUE(job);
    ASSERT_TRUE(settle(job));
    ASSERT_EQ(job->stage().kind, LinkStage::Kind::done) << job->stage().message.toStdString();
    EXPECT_TRUE(job->usedSubtitles());
    EXPECT_EQ(job->result(), "Привет, мир. Это проверка.");
    EXPECT_EQ(job->segments().size(), 2u);
    EXPECT_TRUE(job->title().value_or("").startsWith("Лекция о звуке"));
    EXPECT_EQ(site->server.count("/talk.m4a"), 0) << "no audio was downloaded";
    EXPECT_FALSE(transcriber->hasFileEngine()) << "nothing was recognised";
    ASSERT_EQ(library.history().size(), 1);
    // The subtitle run prints a title but no duration, so the entry keeps 0.
    EXPECT_EQ(library.history().first().duration, 0);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(LinkEndToEnd, BareAudioLinksAreRecognised) {
    // The third pass repeats the first link. Its earlier job is finished, so it gets a row of its
    // own, and a downloader that honoured an archive would skip the file and leave fewer than
    // three entries.
    for (const char* path : {"/talk.m4a", "/talk.webm", "/talk.m4a"}) {
        LinkTranscriber* job = add(site->server.baseUrl() + path);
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
    LinkTranscriber* job = add(site->server.baseUrl() + "/two.html");
    ASSERT_TRUE(settle(job));
    ASSERT_EQ(job->stage().kind, LinkStage::Kind::done) << job->stage().message.toStdString();
    EXPECT_GE(site->server.count("/talk.m4a"), 1);
    EXPECT_EQ(site->server.count("/talk.webm"), 0) << "only the first video of the page";
    EXPECT_EQ(library.history().size(), 1);
}

TEST_F(LinkEndToEnd, RefusedAndFailedLinksSayWhy) {
    struct Row {
        QString link;
        QString message;
    } rows[] = {
        {site->server.baseUrl() + "/gone.m4a", "Страница не найдена. Проверьте ссылку."},
        {site->server.baseUrl() + "/locked.m4a", LinkError::updateMessage(test::distributionYtDlpVersion())},
        {"http://127.0.0.1:1/closed.m4a", "Нет соединения с сайтом. Проверьте интернет или VPN."},
    };
    for (const Row& row : rows) {
        LinkTranscriber* job = add(row.link);
        ASSERT_TRUE(settle(job)) << row.link.toStdString();
        EXPECT_EQ(job->stage(), LinkStage::failed(row.message)) << row.link.toStdString();
    }
    const QStringList ran = calls();
    // Three links times two runs gives 6: a failed subtitle run does not stop the audio run.
    EXPECT_EQ(ran.size(), 6) << "a subtitle run and an audio run each";
    for (const QString& call : ran) EXPECT_FALSE(call.split('\n').contains("-U")) << "never updated";
    // One request from each of the two runs; a further attempt would make it 3.
    EXPECT_EQ(site->server.count("/locked.m4a"), 2) << "no retry after the refusal";

    // The log of the three links above is removed, so that a log found later can only come from a
    // new run.
    QFile::remove(tool + "/calls");
    for (const char* piece : {"--exec=evil.sh", "file:///home/me/talk.mp4"}) {
        LinkTranscriber* job = add(piece);
        ASSERT_TRUE(job) << piece;
        // Checked without waiting: the refusal is already in the stage when add() returns.
        EXPECT_EQ(job->stage().kind, LinkStage::Kind::failed) << piece;
    }
    // Gives a process started by mistake time to write its log before the check for the file.
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(tool + "/calls")) << "nothing was run";
    EXPECT_TRUE(library.history().isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(LinkEndToEnd, CancelledSlowDownloadLeavesNothingAndStartsAgain) {
    const QString link = site->server.baseUrl() + "/slow.m4a";
    // This run's downloads only: other runs on the machine fetch the same path from their own server.
    const QString pattern = "yt-dlp.*" + QRegularExpression::escape(link);
    // The second round adds the same link again, which needs the first round's row to be gone.
    for (int round = 0; round < 2; ++round) {
        LinkTranscriber* job = add(link);
        ASSERT_TRUE(job);
        // A fraction above 0 means the download is under way, so the removal below meets a live
        // process and a work folder.
        ASSERT_TRUE(voxtell::test::waitUntil(
            [&] { return job->stage().kind == LinkStage::Kind::downloading && job->stage().fraction > 0; }, 120'000))
            << "round " << round;
        ASSERT_EQ(leftovers().size(), 1);
        // Shows that the pattern does match the running downloader; otherwise the wait below would
        // also pass with a pattern that matches nothing.
        ASSERT_FALSE(test::noProcessLike(pattern));

        // Removing a busy row has to cancel its download as well. job is not used after this.
        queue->remove(queue->jobs().last().id);
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return test::noProcessLike(pattern); }, 10'000))
            << "no process left, round " << round;
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return leftovers().isEmpty(); }, 10'000)) << "round " << round;
    }
    EXPECT_TRUE(queue->jobs().isEmpty());
    EXPECT_TRUE(library.history().isEmpty());
}

}  // namespace
}  // namespace voxtell
