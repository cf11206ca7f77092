// Video links as a user would add them, on the page offscreen: Debian's yt-dlp with QuickJS and
// ffmpeg against a local site, and whisper.cpp on the generated model.
#include "PageShots.h"
#include "TranscribeFakes.h"
#include "core/Library.h"
#include "pages/JobRow.h"
#include "pages/ResultCard.h"
#include "pages/TranscribePage.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/FakeFiles.h"
#include "support/LinkSite.h"
#include "support/NoAI.h"
#include "transcription/LinkMessages.h"
#include "ui/Controls.h"

#include <QLabel>
#include <QRegularExpression>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::pages;
using namespace voxtell::test;

namespace {

// Fixture that holds the real page with a real download queue and recogniser behind it, while the
// AI, the module, the clipboard and the file queue's recogniser are fakes. Members are destroyed
// in reverse order, so the page goes first, then the queues, then the transcriber and the site
// they were built on.
class LinkPage : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so the media is made once per process and shared by the tests; a failed attempt
        // is not repeated, and each later SetUp stops at the assertion below.
        static const LinkMedia media;
        ASSERT_TRUE(media.ok) << "espeak-ng and ffmpeg make the fixtures";
        ASSERT_TRUE(QFileInfo(QStringLiteral("/usr/bin/yt-dlp")).isExecutable());
        site = std::make_unique<LinkSite>(media);
        // A long download of this test's own, told apart from other tests' downloads.
        site->server.files.insert("/lengthy.m4a", {200, QByteArray(20'000'000, '\0'), "audio/mp4", 2000, 100});
        transcriber = generatedModelTranscriber(prefs, QStringLiteral(VOXTELL_WHISPER_TINY_MODEL));
        ASSERT_TRUE(transcriber);
        // The recogniser is ready once its model has loaded; the page waits for that.
        QObject::connect(transcriber.get(), &Transcriber::statusChanged, &status,
                         [this] { status.setInputs({.speech = transcriber->status()}); });
        transcriber->prepare(QStringLiteral("openai_whisper-base"));
        // Loading goes on while the event loop runs, so this waits up to two minutes. A failed
        // assertion in SetUp keeps the test body from running.
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return transcriber->status().isReady(); }, 120'000));

        // The queue works in temp, the folder that leftovers() lists, and shares the gate and the
        // library with the file queue.
        links = std::make_unique<LinkQueue>(site->services(gate, library, *transcriber, temp));
        FileQueueOptions o;
        o.dataFolder = freshFolder("data");
        // File jobs get the fake recogniser, so the links alone reach the loaded model.
        files.emplace(recognizer, library, noAI, gate, prefs, o);
        // Both queues are dereferenced here, so they must exist before the page is built.
        page = std::make_unique<TranscribePage>(
            TranscribeContext{prefs,
                              status,
                              *files,
                              *links,
                              ai,
                              module,
                              clipboard,
                              [](const QString&, const QString&) { return std::nullopt; },
                              {}});
        page->resize(780, 900);
        page->show();
        section = page->linkSection();
        ASSERT_TRUE(section);
    }

    // Pastes the text into the field and presses the start button, as the user would.
    void paste(const QString& text) {
        clipboard.setText(text);
        QTest::mouseClick(section->pasteButton(), Qt::LeftButton);
        // A fatal assertion in a helper leaves the helper, not the test, which is why callers
        // check the row count themselves afterwards.
        ASSERT_TRUE(section->startButton()->isEnabled()) << text.toStdString();
        QTest::mouseClick(section->startButton(), Qt::LeftButton);
        // Starting empties the field, so a second paste begins from nothing.
        EXPECT_TRUE(section->field()->text().isEmpty());
    }
    // Turns true once no worker is busy and none has runs pending. An empty job list also counts
    // as settled, so tests assert the number of rows first.
    bool settled(voxtell::test::Bound ms = 240'000) {
        return voxtell::test::waitUntil(
            [&] {
                return std::none_of(links->jobs().cbegin(), links->jobs().cend(), [](const LinkQueue::Job& j) {
                    return j.worker->stage().busy() || j.worker->pendingRuns() > 0;
                });
            },
            ms);
    }
    // The row has to exist already; the index is not checked here.
    QString statusOf(int row) const { return section->rows().at(row)->statusLabel()->text(); }
    QString nameOf(int row) const { return section->rows().at(row)->nameLabel()->text(); }
    QStringList leftovers() const { return QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    Preferences prefs{freshFolder("prefs") + "/prefs.json"};
    Library library{freshFolder("library"), prefs};
    QString temp = freshFolder("work");
    TranscribeGate gate;
    StatusFeed status;
    NoAI noAI;
    FakeFiles recognizer;
    HeldAI ai;
    FakeModule module;
    FakeClipboard clipboard;
    std::unique_ptr<LinkSite> site;
    std::unique_ptr<Transcriber> transcriber;
    std::unique_ptr<LinkQueue> links;
    std::optional<FileQueue> files;
    std::unique_ptr<TranscribePage> page;
    LinkSection* section = nullptr;
};

TEST_F(LinkPage, SubtitlesAudioAndFailuresEachInTheirRow) {
    // Five links in one text, parted by a newline, a comma with a space, and plain spaces. The
    // rows keep the order of the text, which the indexes 0 to 4 below rely on.
    paste(site->url("/page.html") + "\n" + site->url("/talk.m4a") + ", " + site->url("/talk.webm") + " " +
          site->url("/gone.m4a") + " " + site->url("/locked.m4a"));
    ASSERT_EQ(section->rows().size(), 5);
    ASSERT_TRUE(settled());

    // The page's own subtitles: nothing downloaded, nothing recognised.
    EXPECT_TRUE(nameOf(0).startsWith("Лекция о звуке"));
    EXPECT_EQ(statusOf(0), "Готово · из субтитров автора");
    // Looked up by its text, so the test does not depend on the order in which parallel jobs reach
    // the history.
    const auto subtitled = std::find_if(library.history().cbegin(), library.history().cend(),
                                        [](const Transcript& t) { return t.text == "Привет, мир. Это проверка."; });
    ASSERT_NE(subtitled, library.history().cend());
    EXPECT_EQ(subtitled->duration, 0) << "taken from the subtitles, not recognised";
    // The bare audio links: recognised, each into the history.
    EXPECT_EQ(statusOf(1), "Готово, текст сохранён в историю");
    EXPECT_EQ(statusOf(2), "Готово, текст сохранён в историю");
    EXPECT_TRUE(transcriber->hasFileEngine());
    // One entry from the subtitles and two from the recognised audio; the two failed links add
    // none.
    EXPECT_EQ(library.history().size(), 3);
    EXPECT_EQ(statusOf(3), "Страница не найдена. Проверьте ссылку.");
    EXPECT_EQ(statusOf(4), LinkError::updateMessage(distributionYtDlpVersion())) << "the version that ran, named";
    EXPECT_TRUE(section->rows()[4]->shownStatus().danger);
    // A recorded call holds its arguments one per line, so splitting finds -U as a whole argument
    // and not as part of a longer one.
    for (const QString& call : site->calls()) EXPECT_FALSE(call.split('\n').contains("-U")) << "never updated";
    EXPECT_EQ(site->server.count("/locked.m4a"), 2) << "a subtitle run and an audio run, no retry";
    // Finished and failed jobs alike have emptied the work folder.
    EXPECT_TRUE(leftovers().isEmpty());

    // The first job's card: the subtitles' text and timing.
    QTest::mouseClick(section->rows()[0]->openButton(), Qt::LeftButton);
    auto* card = qobject_cast<ResultCard*>(section->rows()[0]->card());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->transcript()->text(), "Привет, мир. Это проверка.");
    // The four words are Привет, мир, Это and проверка; punctuation adds nothing to the count.
    EXPECT_EQ(card->captionLabel()->text(), "Из субтитров автора · 4 слова");
    EXPECT_TRUE(card->subtitleRow());
    shoot(page.get(), "transcribe-links-end-to-end", 1500);
}

TEST_F(LinkPage, RefusedPiecesRunNothing) {
    // The first piece looks like a yt-dlp option and the second is a local file address. The space
    // parts them, and each gets a failed row of its own instead of being dropped.
    paste("--exec=evil.sh file:///etc/passwd.mp4");
    ASSERT_EQ(section->rows().size(), 2);
    ASSERT_TRUE(settled(10'000));
    EXPECT_EQ(section->rows()[0]->shownStatus().icon, RowIcon::failed);
    EXPECT_EQ(section->rows()[1]->shownStatus().icon, RowIcon::failed);
    EXPECT_EQ(nameOf(0), "--exec=evil.sh");
    // Gives a process started late the time to show up in the site's record before it is checked
    // for being empty.
    QTest::qWait(200);
    EXPECT_TRUE(site->calls().isEmpty()) << "nothing was run";
    EXPECT_TRUE(library.history().isEmpty());
}

TEST_F(LinkPage, CancelledDownloadLeavesNothingAndStartsAgain) {
    const QString link = site->url("/lengthy.m4a");
    // Escaped because the address contains dots, which would otherwise match any character.
    const QString pattern = "yt-dlp.*" + QRegularExpression::escape(link);
    // The second round proves that a cancelled link is accepted again and downloads anew, not
    // refused as a duplicate.
    for (int round = 0; round < 2; ++round) {
        paste(link);
        ASSERT_EQ(section->rows().size(), 1);
        // Waits for a percentage other than 0, so that the cancel hits a download with data
        // already arriving.
        ASSERT_TRUE(voxtell::test::waitUntil(
            [&] { return statusOf(0).startsWith("Скачиваю звук") && statusOf(0) != "Скачиваю звук 0%"; }, 120'000))
            << "round " << round << ": " << statusOf(0).toStdString();
        ASSERT_EQ(leftovers().size(), 1);
        // Shows that the pattern does find the running process. Without this, the wait for its end
        // below could pass on a pattern that matches nothing.
        ASSERT_FALSE(noProcessLike(pattern));
        EXPECT_EQ(section->rows()[0]->removeButton()->toolTip(), "Отменить");
        QTest::mouseClick(section->rows()[0]->removeButton(), Qt::LeftButton);
        // The row goes at once with the click, while the process and its files may take longer,
        // hence the waits that follow.
        EXPECT_TRUE(section->rows().isEmpty());
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return noProcessLike(pattern); }, 10'000)) << "round " << round;
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return leftovers().isEmpty(); }, 10'000)) << "round " << round;
    }
    EXPECT_TRUE(library.history().isEmpty());
}

}  // namespace
