// The video and files page offscreen: the switch, both sections over their queues, the result
// card and the shared progress views, with a picture of every state in build/screenshots.
#include "CutText.h"
#include "PageShots.h"
#include "TranscribeFakes.h"
#include "core/Library.h"
#include "core/Preferences.h"
#include "pages/JobRow.h"
#include "pages/PageParts.h"
#include "pages/PageSwitch.h"
#include "pages/ProgressViews.h"
#include "pages/ResultCard.h"
#include "pages/SymbolIcons.h"
#include "pages/TranscribePage.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/FakeFiles.h"
#include "support/InterfaceLanguage.h"
#include "support/NoAI.h"
#include "support/TestSupport.h"
#include "ui/Controls.h"
#include "ui/WindowRouter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::pages;
using namespace voxtell::test;
using namespace std::chrono_literals;

namespace {

// Everything the page is handed, with the recogniser and the AI held by the test.
struct TranscribeRig : Queues {
    // Requests collect in ai.requests in the order they are made and stay unanswered until a test
    // calls progress or done on one, so a busy state lasts as long as the test needs it.
    HeldAI ai;
    FakeModule module;
    FakeClipboard clipboard;
    // The paths of every reveal are appended to one flat list, so a second click adds to what the
    // first one left; compare the list before clicking again.
    QStringList revealed;
    bool folderShows = true;  // whether the file manager shows what it is asked for

    // A downloader that fails at once with a message of the site.
    TranscribeRig() : Queues("echo 'ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found' >&2\nexit 1\n") {}

    // The callbacks capture this, so the rig must outlive every page built from its context. The
    // tests declare the rig before the page, and destruction then runs in the right order.
    TranscribeContext context() {
        return {prefs,
                status,
                *files,
                *links,
                ai,
                module,
                clipboard,
                [](const QString&, const QString&) { return std::nullopt; },
                {.chooseFiles = [this] { return QStringList{media + "/picked.wav"}; },
                 .reveal = [this](const QStringList& paths, std::function<void(bool)> shown) {
                     // The request is recorded whatever folderShows says, and the answer comes
                     // before reveal returns, so a test can look at the row's note right after the
                     // click without waiting.
                     revealed << paths;
                     if (shown) shown(folderShows);
                 }}};
    }
};

// Two touching segments, 0 to 2.5 s and 2.5 to 6 s, whose texts joined by a space give the
// transcript the tests hand out with them.
std::vector<TimedSegment> timed() {
    return {{0, 2.5, "Сегодня поговорим о звуке.", {}}, {2.5, 6, "Звук — это колебания воздуха.", {}}};
}

TEST(TranscribePage, TheSwitchChoosesTheSectionAndIsKept) {
    TranscribeRig rig;
    rig.prefs.set("transcribeMode", 2);
    {
        TranscribePage page(rig.context());
        EXPECT_TRUE(page.fileSection()) << "any value but 0 shows the files";
        EXPECT_EQ(page.modePicker()->symbols(), QStringList({"link", "doc"}));
        // An unknown symbol has an empty resource path, so this catches a picker icon that is
        // missing from the resources.
        for (const QString& symbol : page.modePicker()->symbols())
            EXPECT_FALSE(SymbolIcons::resourcePath(symbol).isEmpty()) << symbol.toStdString();
        // The stored 2 has no segment of its own, as the picker has only 0 and 1; it lands on 1,
        // the files.
        EXPECT_EQ(page.modePicker()->current(), 1);
        // The picker takes the click itself and works out the segment from the position, so the
        // test aims at the centre of segment 0.
        QTest::mouseClick(page.modePicker(), Qt::LeftButton, {}, page.modePicker()->segmentRect(0).center());
        QCoreApplication::processEvents();
        EXPECT_TRUE(page.linkSection());
        // The fallback of -1 tells a stored 0 from a missing key: had the click saved nothing
        // usable, 0 could not come back by default.
        EXPECT_EQ(rig.prefs.intValue("transcribeMode", -1), 0);
    }
    // The first page is gone by now, so the second can learn of the choice only from the
    // preferences.
    TranscribePage again(rig.context());
    EXPECT_TRUE(again.linkSection());

    // The page switch builds it for its section.
    ui::WindowRouter router(rig.prefs);
    PageContext context{.prefs = rig.prefs, .router = router, .transcribe = rig.context()};
    // The test owns the page that makePage returns. It is declared after the rig, the router and
    // the context, and is therefore destroyed before them.
    std::unique_ptr<QWidget> built(makePage(SidebarSection::transcribe, context));
    EXPECT_TRUE(qobject_cast<TranscribePage*>(built.get()));
}

// Drives three files to three different ends, one done, one failed and one left running at 45%,
// then checks the rows, the reveal note, the card and the clearing against that one queue. Later
// steps depend on the states left by earlier ones.
TEST(TranscribePage, FileSectionFollowsTheQueue) {
    TranscribeRig rig;
    rig.prefs.set("transcribeMode", 1);
    TranscribePage page(rig.context());
    FileSection* files = page.fileSection();
    ASSERT_TRUE(files);
    EXPECT_FALSE(shown(files->queueBar()));
    shoot(&page, "transcribe-files-empty", 760);

    // A drop with a web address takes the local files only.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(rig.file("Лекция 1.wav")), QUrl("https://example.test/x.wav"),
                  QUrl::fromLocalFile(rig.file("Интервью <b>&amp;<b>.mp3")), QUrl::fromLocalFile(rig.file("c.m4a"))});
    // Both drag events hold only a pointer to mime, which has to live until the drop is handled.
    // sendEvent delivers at once, so acceptance can be read straight after it.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(files->dropZone(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QCoreApplication::sendEvent(files->dropZone(), &drop);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.files->jobs().size() == 3; }, 5000))
        << rig.files->jobs().size() << " " << files->noticeLabel()->text().toStdString();
    EXPECT_EQ(files->noticeLabel()->text(), "В очередь добавлено файлов: 3");

    // The files are recognised one after another, so calls[i] belongs to jobs[i] and exists only
    // once the job before it has ended. Each index is used after the wait for size i + 1; touching
    // it sooner would read past the end.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.recognizer.calls.size() == 1; }, 5000));
    rig.recognizer.finish(0, TimedTranscript{"Сегодня поговорим о звуке. Звук — это колебания воздуха.", timed()});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.recognizer.calls.size() == 2; }, 5000));
    // A failure ends its job but not the queue: the third call still arrives, and this message
    // becomes the row's status word for word.
    rig.recognizer.finish(1, Outcome<TimedTranscript>(std::unexpected(RecognitionError{
                                 RecognitionError::Kind::audio, "Не удалось прочитать звук из файла"})));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.recognizer.calls.size() == 3; }, 5000));
    // Percentages are cut, not rounded: 0.457 shows as 45%, where rounding would give 46%. This
    // call is never finished, which keeps the third job active until its row is cancelled.
    rig.recognizer.calls[2].progress(0.457);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return files->rows().size() == 3; }, 2000));

    // These pointers serve for the rest of the test, so the section has to keep a job's row while
    // its state changes; a rebuilt row would leave them dangling.
    const QList<JobRow*> rows = files->rows();
    EXPECT_EQ(rows[0]->nameLabel()->text(), "Лекция 1.wav");
    EXPECT_EQ(rows[0]->statusLabel()->text(), "Готово · .txt и .srt рядом с файлом");
    EXPECT_EQ(rows[1]->nameLabel()->text(), "Интервью <b>&amp;<b>.mp3");
    // text() gives back the string as it was set, whatever the format, so the comparison above
    // would pass for rich text too. Only the format shows that the tags and the entity appear
    // literally.
    EXPECT_EQ(rows[1]->nameLabel()->textFormat(), Qt::PlainText) << "a name is never markup";
    EXPECT_EQ(rows[1]->statusLabel()->text(), "Не удалось прочитать звук из файла");
    EXPECT_EQ(rows[2]->statusLabel()->text(), "Распознаю… 45%");
    // A failed file is counted apart from the finished ones, and the running one in neither: 1
    // done, 1 failed and 1 active make the 3.
    EXPECT_EQ(files->progressLabel()->text(), "Готово 1 из 3, ошибок: 1");
    EXPECT_TRUE(shown(files->cancelAllButton()));
    EXPECT_TRUE(shown(files->clearButton()));
    // The button is found by its object name; if the row names it differently, the lookup gives
    // null and the test stops here, before the clicks below.
    auto* reveal = rows[0]->findChild<QWidget*>("reveal");
    ASSERT_TRUE(reveal && shown(reveal));
    EXPECT_FALSE(shown(rows[1]->findChild<QWidget*>("reveal")));
    // One button serves both purposes: it cancels a job that is still active and only takes an
    // ended one off the list, and the tooltip tells which.
    EXPECT_EQ(rows[2]->removeButton()->toolTip(), "Отменить");
    EXPECT_EQ(rows[0]->removeButton()->toolTip(), "Убрать из списка");
    shoot(&page, "transcribe-files-jobs", 900);

    QTest::mouseClick(static_cast<QAbstractButton*>(reveal), Qt::LeftButton);
    // outputs is an optional and is filled here because the first job finished. The copy is used
    // again below for the folder name.
    const TranscriptPaths out = *rig.files->jobs()[0]->outputs;
    // The comparison minds the order: the subtitles come first, then the text.
    EXPECT_EQ(rig.revealed, (QStringList{out.srt, out.txt}));
    // The note label may not exist until there is something to say, hence the null check. After a
    // failed reveal it must exist, and a later successful one hides it.
    EXPECT_FALSE(rows[0]->noteLabel() && shown(rows[0]->noteLabel()));
    // Where nothing shows the files, their row says so, with the folder they are in.
    rig.folderShows = false;
    QTest::mouseClick(static_cast<QAbstractButton*>(reveal), Qt::LeftButton);
    ASSERT_TRUE(rows[0]->noteLabel());
    EXPECT_TRUE(shown(rows[0]->noteLabel()));
    EXPECT_TRUE(rows[0]->noteLabel()->text().contains(QFileInfo(out.txt).absolutePath()))
        << rows[0]->noteLabel()->text().toStdString();
    EXPECT_FALSE(rows[1]->noteLabel() && shown(rows[1]->noteLabel()));
    shoot(&page, "transcribe-files-not-shown", 900);
    rig.folderShows = true;
    QTest::mouseClick(static_cast<QAbstractButton*>(reveal), Qt::LeftButton);
    EXPECT_FALSE(shown(rows[0]->noteLabel()));

    // Its card, under the row; opening another one closes it.
    QTest::mouseClick(rows[0]->openButton(), Qt::LeftButton);
    auto* card = qobject_cast<ResultCard*>(rows[0]->card());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->titleLabel()->text(), "Лекция 1");
    // The count goes by the spaces: 4 words in the first sentence and 5 in the second, where the
    // dash standing alone counts as one.
    EXPECT_EQ(card->captionLabel()->text(), "Распознано Voxtell · 9 слов");
    EXPECT_EQ(rows[0]->openButton()->text(), "Свернуть");
    shoot(&page, "transcribe-files-card", 1300);

    // Cancelling a running job takes its row away; clearing leaves the active ones.
    QTest::mouseClick(rows[2]->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return files->rows().size() == 2; }, 2000));
    QTest::mouseClick(files->clearButton(), Qt::LeftButton);
    // Of the three jobs one was cancelled, which left one done and one failed. Both have ended, so
    // clearing takes both and the queue is empty.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.files->jobs().isEmpty(); }, 2000));
    EXPECT_FALSE(shown(files->queueBar())) << "the bar goes with the last job";
}

TEST(TranscribePage, FileSectionWithoutASpeechModel) {
    TranscribeRig rig;
    rig.prefs.set("transcribeMode", 1);
    // Empty inputs mean that no speech model is ready. They are set before the page is built, so
    // the page has to read the present state; the change to ready further down checks that it also
    // follows later ones.
    rig.status.setInputs({});
    TranscribePage page(rig.context());
    FileSection* files = page.fileSection();
    EXPECT_FALSE(files->pickButton()->isEnabled());
    // Goes to the model directly, past the disabled button, to show that the queue's own entry
    // refuses files too and says why.
    files->model().enqueue({rig.file("a.wav")});
    EXPECT_EQ(files->noticeLabel()->text(), "Сначала скачайте модель распознавания в «ИИ и модели»");
    shoot(&page, "transcribe-files-no-model", 760);
    rig.status.setInputs({.speech = ModelStatus::ready()});
    EXPECT_TRUE(files->pickButton()->isEnabled());
    files->model().chooseFiles();  // the dialog's preset answer
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return files->noticeLabel()->text() == "Видео и аудио не найдено"; }, 3000))
        << "the picked file does not exist";
}

TEST(TranscribePage, LinkSectionFollowsItsJobs) {
    TranscribeRig rig;
    // No transcribeMode is set in this test, so it also relies on the link section being the
    // default.
    TranscribePage page(rig.context());
    LinkSection* links = page.linkSection();
    ASSERT_TRUE(links);
    EXPECT_FALSE(links->startButton()->isEnabled());
    EXPECT_FALSE(shown(links->waitNotice()));
    shoot(&page, "transcribe-links-empty", 600);
    // The options row: the language picker 170 wide, the subtitles box 16 after it.
    EXPECT_EQ(links->languagePicker()->width(), 170);
    // Both edges are mapped into the section's coordinates, since the two widgets need not share a
    // parent. The box starts 170 + 16 = 186 pixels after the picker's left edge.
    EXPECT_EQ(links->subtitlesBox()->mapTo(links, QPoint()).x() -
                  links->languagePicker()->mapTo(links, QPoint(links->languagePicker()->width(), 0)).x(),
              16);

    // One field takes several addresses separated by commas; the button counts them, and the click
    // makes one job of each and empties the field.
    QTest::keyClicks(links->field(), "https://a.test/1, https://a.test/2");
    EXPECT_EQ(links->startButton()->text(), "Расшифровать (2)");
    EXPECT_TRUE(links->startButton()->isEnabled());
    QTest::mouseClick(links->startButton(), Qt::LeftButton);
    EXPECT_EQ(links->field()->text(), "");
    ASSERT_EQ(links->rows().size(), 2);
    EXPECT_EQ(links->rows()[0]->nameLabel()->text(), "https://a.test/1");
    // The rig's script prints a 404 line and exits with 1, and the row shows this sentence in
    // place of the raw output. The long limit leaves time for the script to run for each link.
    ASSERT_TRUE(voxtell::test::waitUntil(
        [&] { return links->rows()[1]->statusLabel()->text() == "Страница не найдена. Проверьте ссылку."; }, 10'000));
    EXPECT_TRUE(links->rows()[1]->shownStatus().danger);
    EXPECT_EQ(links->rows()[1]->removeButton()->toolTip(), "Убрать из списка");
    EXPECT_TRUE(shown(links->clearButton()));
    shoot(&page, "transcribe-links-failed", 600);

    // Paste, then Return.
    rig.clipboard.setText("\n  https://a.test/3  \n");
    QTest::mouseClick(links->pasteButton(), Qt::LeftButton);
    // Pasting strips the spaces and line breaks around the address.
    EXPECT_EQ(links->field()->text(), "https://a.test/3");
    QTest::keyClick(links->field(), Qt::Key_Return);
    // The two failed jobs stay in the list, so the new one makes 3. It is there as soon as Return
    // is handled.
    EXPECT_EQ(rig.links->jobs().size(), 3);
    // The third job has to end before the click on clear, so that all three are ended ones and the
    // queue can become empty.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return links->rows()[2]->shownStatus().danger; }, 10'000));
    QTest::mouseClick(links->clearButton(), Qt::LeftButton);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.links->jobs().isEmpty(); }, 10'000));

    // The model goes away while the page is open: the notice appears, and an address in the field
    // is no longer enough to enable the start button.
    rig.status.setInputs({});
    EXPECT_TRUE(shown(links->waitNotice()));
    QTest::keyClicks(links->field(), "https://a.test/4");
    EXPECT_FALSE(links->startButton()->isEnabled());
    shoot(&page, "transcribe-links-no-model", 600);
}

// The link section's options row (the language picker, the subtitles box and "Убрать готовые")
// fits the page's column in every language: the box's text wraps where the row has no room.
TEST(TranscribePage, TheLinkOptionsFitInEveryLanguage) {
    for (const char* code : {"ru", "en", "de", "fr", "es", "pt-BR", "ja", "zh-Hans"}) {
        SCOPED_TRACE(code);
        // Declared first in the loop body, so the language is in force while the rig and the page
        // build their texts, and is the last to go.
        InterfaceLanguage language(QString::fromLatin1(code));
        TranscribeRig rig;
        TranscribePage page(rig.context());
        LinkSection* links = page.linkSection();
        ASSERT_TRUE(links);
        // The clear button takes up room only when there is an ended job. The rig's downloader
        // fails this one, which brings the row to its fullest before it is measured.
        rig.links->add("https://a.test/1", std::nullopt, true);
        ASSERT_TRUE(waitUntil([&] { return shown(links->clearButton()); }));
        shoot(&page, QStringLiteral("transcribe-links-options-%1").arg(QString::fromLatin1(code)), 600);
        // The right edge of the content: the page's width less its right inset. The right edge of
        // each widget below is mapped into the page to compare with it.
        const int column = page.width() - Page::insets(true).right();
        const QWidget* bar = links->field()->parentWidget();
        for (const QWidget* w : std::initializer_list<const QWidget*>{links->clearButton(), bar})
            EXPECT_LE(w->mapTo(&page, QPoint(w->width(), 0)).x(), column);
        // The picker must not be squeezed to make the row fit; it is the box's text that gives
        // way.
        EXPECT_EQ(links->languagePicker()->width(), 170);
    }
}

// Every stage of a link row, as the section shows it.
TEST(TranscribePage, LinkRowsOfEveryStage) {
    using K = LinkStage::Kind;
    // Done is listed with and without subtitles because linkRowStatus takes that flag. The two
    // transcribing rows differ in progress: -1 is the value for which the progress label tells of
    // the model still loading, and 0.31 is a real share.
    const struct {
        LinkStage stage;
        bool subtitles;
        std::optional<double> progress;
        const char* name;
    } rows[] = {
        {{K::fetching}, false, {}, "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
        {LinkStage::downloading(0.62), false, {}, "Лекция о звуке"},
        {{K::queued}, false, {}, "Интервью"},
        {{K::transcribing}, false, -1, "Подкаст, выпуск 12"},
        {{K::transcribing}, false, 0.31, "Подкаст, выпуск 13"},
        {{K::done}, true, {}, "Урок 1"},
        {{K::done}, false, {}, "Урок 2"},
        {LinkStage::failed("Видео недоступно: оно закрыто, удалено или требует входа."), false, {}, "Закрытое видео"},
        {{K::idle}, false, {}, "https://vk.com/video-1_2"},
    };
    Page page(true);
    for (const auto& r : rows) {
        auto* row = new JobRow;
        row->setName(r.name);
        row->setStatus(linkRowStatus(r.stage, r.subtitles, r.progress));
        row->setRemoveLook(r.stage.busy());
        row->setOpenButton(r.stage.kind == K::done, false);
        page.addContent(row);
        // Both sides come from linkRowStatus, so this checks that the row passes the text on
        // unchanged; the wording of each stage is to be seen in the picture.
        EXPECT_EQ(row->statusLabel()->text(), linkRowStatus(r.stage, r.subtitles, r.progress).text);
    }
    shoot(&page, "transcribe-link-rows", 760);
}

// A web link in a summary opens, as on the meeting page; a link to anything else shows as its
// words.
TEST(ResultCard, ASummaryOpensItsWebLinksOnly) {
    TranscribeRig rig;
    rig.ai.local = true;
    rig.module.set(AIAssistant::Status::ready());
    QList<QUrl> opened;
    CardServices services{rig.ai, rig.module, rig.clipboard, {}};
    // Replaces the opening of links with a recorder, so a click starts no browser and the test
    // sees each address.
    services.openURL = [&](const QUrl& url) { opened << url; };
    ResultCard card(CardSource{"Лекция", "Распознано Voxtell", "Сегодня поговорим о звуке.", timed()}, services);
    card.setFixedWidth(708);
    // The label needs its real layout before the start of its text can be clicked.
    card.show();
    QTest::mouseClick(card.summaryButton(), Qt::LeftButton);
    ASSERT_EQ(rig.ai.requests.size(), 1u);
    rig.ai.requests[0].done(QString::fromUtf8(kSummaryWithLinks));
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown(card.summaryLabel()));
    // The address of a non-web link is left out of the label's markup altogether, so there is
    // nothing for a click to open.
    EXPECT_FALSE(card.summaryLabel()->text().contains("file:")) << card.summaryLabel()->text().toStdString();
    clickTextStart(card.summaryLabel());
    // Exactly one address was opened, and the & in its query arrives as a plain character, not as
    // an entity.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.test/report?a=1&b=2")});
}

// Takes one card from no AI through a refused click, a busy request, a summary and a translation
// back to the original. The order matters, as the requests are addressed by their index.
TEST(ResultCard, StatesOfTheCard) {
    TranscribeRig rig;
    ResultCard card(CardSource{"Лекция <i>о</i> звуке", "Из субтитров автора",
                               "Сегодня поговорим о звуке. Звук — это колебания воздуха.", timed()},
                    CardServices{rig.ai, rig.module, rig.clipboard, {}});
    card.setFixedWidth(708);
    EXPECT_EQ(card.titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(shown(card.hint())) << "no local model, no cloud";
    EXPECT_EQ(card.styleChoice()->currentText(), "Для Reels и Shorts");
    EXPECT_EQ(card.languageChoice()->currentText(), "Язык оригинала");
    // The 12 languages of the translate menu and the entry for the original's language make 13.
    EXPECT_EQ(card.languageChoice()->count(), 13);
    EXPECT_EQ(card.translateMenu()->menu()->actions().size(), 12);
    EXPECT_TRUE(showsSymbol(card.summaryButton(), "sparkles"));
    shoot(&card, "transcribe-card-no-ai", 520);

    // The button stays clickable without an AI and answers with the reason. No request is sent:
    // requests[0] below belongs to the next click.
    QTest::mouseClick(card.summaryButton(), Qt::LeftButton);
    EXPECT_EQ(card.errorLabel()->text(), "Сначала скачайте ИИ-модуль — кнопка ниже.");
    shoot(&card, "transcribe-card-refused", 560);

    rig.ai.local = true;
    rig.module.set(AIAssistant::Status::ready());
    EXPECT_FALSE(shown(card.hint()));
    QTest::mouseClick(card.summaryButton(), Qt::LeftButton);
    // While a request runs, the buttons that would start another are disabled; copying needs no AI
    // and stays available.
    EXPECT_FALSE(card.summaryButton()->isEnabled());
    EXPECT_FALSE(card.subtitleButton()->isEnabled());
    EXPECT_TRUE(card.copyButton()->isEnabled());
    rig.ai.requests[0].progress("Читаю часть 1 из 2…");
    EXPECT_EQ(card.busyLabel()->text(), "Читаю часть 1 из 2…");
    shoot(&card, "transcribe-card-busy", 520);
    rig.ai.requests[0].done(QString("**Главное:** звук — это *колебания*.\n- <script>alert(1)</script>"));
    EXPECT_TRUE(shown(card.summaryBox()));
    // The card turns the asterisks into its own tags, while tags that come in the answer must not
    // survive as markup.
    EXPECT_TRUE(card.summaryLabel()->text().contains("<b>Главное:</b>"));
    EXPECT_FALSE(card.summaryLabel()->text().contains("<script>"));

    card.translateMenu()->menu()->actions()[0]->trigger();
    // The summary was request 0, so the translation is request 1. The answer is applied within
    // done, and the text can be read at once.
    rig.ai.requests[1].done(QString("Today we talk about sound. Sound is a vibration of the air."));
    EXPECT_EQ(card.transcript()->text(), "Today we talk about sound. Sound is a vibration of the air.");
    EXPECT_TRUE(shown(card.originalButton()));
    // Copy takes the text on show, here the translation and not the original.
    QTest::mouseClick(card.copyButton(), Qt::LeftButton);
    EXPECT_EQ(card.copyButton()->text(), "Скопировано");
    EXPECT_EQ(rig.clipboard.text(), "Today we talk about sound. Sound is a vibration of the air.");
    shoot(&card, "transcribe-card-summary-translation", 700);
    QTest::mouseClick(card.originalButton(), Qt::LeftButton);
    EXPECT_FALSE(shown(card.originalButton()));

    // Built in the dark scheme, as the window builds its pages anew.
    Dark dark;
    // The card went back to its original above, so transcript() again gives the first text and not
    // the translation.
    ResultCard darkCard(CardSource{"Лекция о звуке", "Распознано Voxtell", card.transcript()->text(), timed()},
                        CardServices{rig.ai, rig.module, rig.clipboard, {}});
    darkCard.setFixedWidth(708);
    // Emptied so that the dark card's request is number 0 again.
    rig.ai.requests.clear();
    darkCard.model().makeSummary();
    rig.ai.requests[0].done(QString("**Главное:** звук — это *колебания*."));
    shoot(&darkCard, "transcribe-card-dark", 420);
    rig.prefs.set("transcribeMode", 1);
    TranscribePage page(rig.context());
    shoot(&page, "transcribe-files-dark", 760);
}

// The second argument of setProgress is the text for when there is no progress at all. The "x" in
// the first two calls must therefore not show: 0.0 gives a percentage with the bar, and a negative
// value tells of the model loading, without the bar.
TEST(ProgressViews, LabelAndDownloadHint) {
    TranscribeProgressLabel label;
    label.setProgress(0.0, "x");
    EXPECT_EQ(label.textLabel()->text(), "Распознаю… 0%");
    EXPECT_TRUE(shown(label.bar()));
    EXPECT_EQ(label.bar()->width(), 140);
    label.setProgress(-1.0, "x");
    EXPECT_EQ(label.textLabel()->text(), "Загружаю модель распознавания…");
    EXPECT_FALSE(shown(label.bar()));
    label.setProgress(std::nullopt, "Расшифровываю запись…");
    EXPECT_EQ(label.textLabel()->text(), "Расшифровываю запись…");

    FakeModule module;
    AIDownloadHint hint(module);
    hint.setFixedWidth(708);
    EXPECT_EQ(hint.button()->text(), "Скачать");
    // One button has three uses that follow the module's state: download, cancel while
    // downloading, and retry after a failure. A retry is a download again, hence the count of 2
    // further down.
    QTest::mouseClick(hint.button(), Qt::LeftButton);
    EXPECT_EQ(module.downloads, 1);
    shoot(&hint, "transcribe-hint-invitation", 80);
    // Cut as in the rows: 0.999 gives 99%, so 100% shows only for a finished download.
    module.set(AIAssistant::Status::downloading(0.999));
    EXPECT_EQ(hint.textLabel()->text(), "Скачиваю ИИ-модуль… 99%");
    EXPECT_TRUE(shown(hint.bar()));
    QTest::mouseClick(hint.button(), Qt::LeftButton);
    EXPECT_EQ(module.cancels, 1);
    shoot(&hint, "transcribe-hint-downloading", 60);
    module.set(AIAssistant::Status::failed(
        "Загрузка прервалась: соединение с сервером было сброшено во время передачи данных, попробуйте ещё раз "
        "позже или проверьте подключение к интернету и свободное место на диске, где лежит папка данных."));
    EXPECT_EQ(hint.button()->text(), "Повторить");
    QTest::mouseClick(hint.button(), Qt::LeftButton);
    EXPECT_EQ(module.downloads, 2);
    shoot(&hint, "transcribe-hint-failed", 80);
    {
        // In a narrow column the whole message wraps, with the retry button beside it.
        QWidget column;
        auto* layout = new QVBoxLayout(&column);
        layout->addWidget(&hint);
        layout->addStretch(1);
        hint.setFixedWidth(360);
        column.resize(380, 300);
        column.show();
        // Wrapped text changes the label's height after its width is known, so the layout gets
        // several rounds of events to settle before it is measured.
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        const QStringList cut = test::cutTexts(&column);
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(shown(hint.button()));
        // Adding hint to the layout made column its parent. hint lives on the stack of the test,
        // so it is detached before column ends; otherwise column would delete it as a child.
        layout->removeWidget(&hint);
        hint.setParent(nullptr);
    }
}

// Counts the paint events of the widgets it watches.
struct PaintCounter : QObject {
    QHash<QObject*, int> paints;
    // Returning false lets the event go on to the widget, so counting does not stop the painting.
    // Updates merged by Qt into one paint event count once.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints[watched];
        return false;
    }
};

// A bar told every thousandth of a sweep repaints only when its filled width moves by a
// pixel, and draws every such step.
TEST(ProgressViews, ABarRepaintsOnlyWhenItsWidthMoves) {
    ProgressMeter bar(ProgressMeter::Shape::bar, 120);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar, voxtell::test::scaled(5000)));
    // Lets the first paints of the shown window pass, so that the counter starts with a bar at
    // rest.
    QTest::qWait(50);
    PaintCounter counter;
    bar.installEventFilter(&counter);
    QSet<int> widths;
    for (int i = 1; i <= 1000; ++i) {
        bar.setValue(i / 1000.0);
        widths << bar.paintedLength(i / 1000.0);
        // The events are run after each value; without this Qt would merge the updates of several
        // steps into one paint and the count would say nothing.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // Each whole width from 6 to 120 occurs: 120 - 6 + 1 = 115.
    EXPECT_EQ(widths.size(), 115) << "from the rounded end's 6 pixels to the whole 120";
    // The first step may fall on the width already drawn and need no paint, which gives 114; one
    // paint more than the widths is allowed too, so 116 still passes.
    EXPECT_GE(counter.paints.value(&bar), widths.size() - 1);
    EXPECT_LE(counter.paints.value(&bar), widths.size() + 1);
}

// A download reports every thousandth; the hint shows its progress at most ten times a second,
// the latest once the interval ends, and a change of state at once.
TEST(ProgressViews, DownloadHintShowsProgressAtMostTenTimesASecond) {
    FakeModule module;
    AIDownloadHint hint(module);
    hint.setFixedWidth(708);
    // Set before the window shows, so that the change into the downloading look is not counted
    // among the progress paints.
    module.set(AIAssistant::Status::downloading(0));
    hint.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hint, voxtell::test::scaled(5000)));
    QTest::qWait(150);
    PaintCounter counter;
    // findChildren goes through all levels but leaves out the hint itself, which is added below.
    QList<QWidget*> watched = hint.findChildren<QWidget*>();
    watched << &hint;
    for (QWidget* w : watched) w->installEventFilter(&counter);

    QElapsedTimer sweep;
    sweep.start();
    for (int i = 1; i <= 1000; ++i) {
        module.set(AIAssistant::Status::downloading(i / 1000.0));
        QTest::qWait(1);
    }
    const qint64 elapsed = sweep.elapsed();
    // Longer than one interval, so that a last value still being held back gets its turn.
    QTest::qWait(AIDownloadHint::kProgressIntervalMs + 50);
    EXPECT_EQ(hint.textLabel()->text(), "Скачиваю ИИ-модуль… 100%") << "the last value shows";
    EXPECT_EQ(hint.bar()->value(), 1.0);
    // One show for each whole interval, plus two for those at the edges of the sweep. At 100 ms an
    // interval, a sweep of 1250 ms allows 12 + 2 = 14.
    const qint64 shows = elapsed / AIDownloadHint::kProgressIntervalMs + 2;
    for (QWidget* w : watched)
        EXPECT_LE(counter.paints.value(w), shows) << w->metaObject()->className() << " over " << elapsed << " ms";
    // Keeps the upper limit from being met by a hint that draws nothing until the end. The number
    // is low so that a slow machine passes.
    EXPECT_GE(counter.paints.value(hint.textLabel()), 3) << "the progress showed as it went";

    // The end of a download shows at once, with no interval to wait.
    module.set(AIAssistant::Status::downloading(0.5));
    // No events run between setting the state and reading the label, so the text cannot have come
    // from a timer. The same holds for the return to downloading below.
    module.set(AIAssistant::Status::failed("Не удалось скачать модель: соединение прервано"));
    EXPECT_EQ(hint.textLabel()->text(), "Не удалось скачать модель: соединение прервано");
    EXPECT_EQ(hint.button()->text(), "Повторить");
    module.set(AIAssistant::Status::downloading(0.25));
    EXPECT_EQ(hint.textLabel()->text(), "Скачиваю ИИ-модуль… 25%");
}

}  // namespace
