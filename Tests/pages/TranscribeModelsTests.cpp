// The video and files page without a screen: what each state shows, the result card's actions
// over held AI answers, and the two sections over the real queues.
#include "core/Formatters.h"
#include "core/Library.h"
#include "core/Preferences.h"
#include "core/Text.h"
#include "pages/ResultCardModel.h"
#include "pages/StatusLineModel.h"
#include "pages/TranscribeModels.h"
#include "pages/TranscribeTexts.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/FakeFiles.h"
#include "support/NoAI.h"
#include "support/TestSupport.h"
#include "TranscribeFakes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::pages;
using namespace voxtell::test;
using namespace std::chrono_literals;

namespace {

// ---- Texts ----

TEST(TranscribeTexts, PercentTruncatesAndStaysInRange) {
    // The value is cut to whole percents, so 0.457 gives 45 and 100 is not shown before the work
    // is complete. 1e300 is finite but far beyond an integer once scaled, so the bound has to
    // apply before the conversion.
    const std::pair<double, const char*> rows[] = {
        {0, "0"},     {0.457, "45"}, {0.5, "50"},         {0.999, "99"},  {1.0, "100"},
        {1.7, "100"}, {-1, "0"},     {std::nan(""), "0"}, {1e300, "100"},
    };
    for (const auto& [fraction, shown] : rows) EXPECT_EQ(percentOf(fraction), shown) << fraction;
}

TEST(TranscribeTexts, FileRowsShowEveryStage) {
    FileJob job;
    // One job is reused for all stages, so the helper sets the outputs anew each time; otherwise
    // the paths of one case would leak into the next.
    const auto with = [&](FileStage stage, bool outputs = false) {
        job.stage = std::move(stage);
        job.outputs = outputs ? std::optional(TranscriptPaths{"/m/a.srt", "/m/a.txt"}) : std::nullopt;
        return fileRowStatus(job);
    };
    EXPECT_EQ(with(FileStage::queued()), (RowStatus{RowIcon::clock, 0, "В очереди"}));
    EXPECT_EQ(with(FileStage::preparing()), (RowStatus{RowIcon::spinner, 0, "Готовлю звук…"}));
    EXPECT_EQ(with(FileStage::transcribing()), (RowStatus{RowIcon::spinner, 0, "Распознаю…"}));
    // The icon keeps the exact fraction while the text cuts it to whole percents. Without a
    // fraction the same stage shows a spinner, as in the line above.
    EXPECT_EQ(with(FileStage::transcribing(0.999)), (RowStatus{RowIcon::progress, 0.999, "Распознаю… 99%"}));
    // A negative fraction stands for a model that is still loading: the row shows a spinner and 0,
    // so -1 never reaches the progress icon.
    EXPECT_EQ(with(FileStage::transcribing(-1)), (RowStatus{RowIcon::spinner, 0, "Загружаю модель распознавания…"}));
    // The done text depends on the outputs: with paths it names the files beside the source,
    // without them it points to the history.
    EXPECT_EQ(with(FileStage::done(), true), (RowStatus{RowIcon::done, 0, "Готово · .txt и .srt рядом с файлом"}));
    EXPECT_EQ(with(FileStage::done()), (RowStatus{RowIcon::done, 0, "Готово, текст сохранён в историю"}));
    // The error text is passed on with its angle brackets as they are, and the row's last field is
    // set for a failure.
    EXPECT_EQ(with(FileStage::failed("<b>Нет звука</b>")), (RowStatus{RowIcon::failed, 0, "<b>Нет звука</b>", true}));
    EXPECT_EQ(with(FileStage::cancelled()), (RowStatus{RowIcon::cancelled, 0, "Отменено"}));
}

TEST(TranscribeTexts, LinkRowsShowEveryStage) {
    using K = LinkStage::Kind;
    EXPECT_EQ(linkRowStatus({K::fetching}, false, {}), (RowStatus{RowIcon::spinner, 0, "Ищу субтитры…"}));
    // A download carries its fraction inside the stage, whereas recognition progress comes
    // separately as the third argument.
    EXPECT_EQ(linkRowStatus(LinkStage::downloading(0.999), false, {}),
              (RowStatus{RowIcon::progress, 0.999, "Скачиваю звук 99%"}));
    EXPECT_EQ(linkRowStatus({K::queued}, false, {}),
              (RowStatus{RowIcon::clock, 0, "Скачано, ждёт очереди на распознавание"}));
    EXPECT_EQ(linkRowStatus({K::transcribing}, false, {}), (RowStatus{RowIcon::spinner, 0, "Распознаю…"}));
    EXPECT_EQ(linkRowStatus({K::transcribing}, false, 0.5), (RowStatus{RowIcon::progress, 0.5, "Распознаю… 50%"}));
    // The same rule as for file rows: a negative fraction means the model is loading and is not
    // drawn as progress.
    EXPECT_EQ(linkRowStatus({K::transcribing}, false, -1),
              (RowStatus{RowIcon::spinner, 0, "Загружаю модель распознавания…"}));
    // The second argument says that the text came from the author's subtitles; it changes the
    // wording of a finished row.
    EXPECT_EQ(linkRowStatus({K::done}, true, {}), (RowStatus{RowIcon::done, 0, "Готово · из субтитров автора"}));
    EXPECT_EQ(linkRowStatus({K::done}, false, {}), (RowStatus{RowIcon::done, 0, "Готово, текст сохранён в историю"}));
    EXPECT_EQ(linkRowStatus(LinkStage::failed("Страница не найдена."), false, {}),
              (RowStatus{RowIcon::failed, 0, "Страница не найдена.", true}));
    // A link job that is idle again is shown as cancelled, since the stage has no separate kind
    // for it in this row.
    EXPECT_EQ(linkRowStatus({K::idle}, false, {}), (RowStatus{RowIcon::cancelled, 0, "Отменено"}));
}

TEST(TranscribeTexts, ProgressLabelAndDownloadHint) {
    // Zero is real progress and gives a filled bar at 0%. It must not be taken for a missing
    // value, which shows the caller's own text without a bar.
    EXPECT_EQ(progressLook(0.0, "x"), (ProgressLook{true, 0, "Распознаю… 0%"}));
    EXPECT_EQ(progressLook(0.5, "x"), (ProgressLook{true, 0.5, "Распознаю… 50%"}));
    EXPECT_EQ(progressLook(-1.0, "x"), (ProgressLook{false, 0, "Загружаю модель распознавания…"}));
    // The fallback text is handed through unchanged, including characters that look like markup.
    EXPECT_EQ(progressLook(std::nullopt, "Расшифровываю <b>запись</b>…"),
              (ProgressLook{false, 0, "Расшифровываю <b>запись</b>…"}));

    using S = AIAssistant::Status;
    // The size text is put into the invitation, so the module's own wording, here "2,7 ГБ",
    // appears in brackets.
    const HintLook invitation = hintLook(S::notDownloaded(), "2,7 ГБ");
    EXPECT_EQ(invitation.kind, HintLook::Kind::invitation);
    EXPECT_TRUE(invitation.text.contains("(2,7 ГБ)"));
    EXPECT_EQ(invitation.button, "Скачать");
    EXPECT_EQ(hintLook(S::ready(), "2,7 ГБ"), invitation) << "a ready model shows the same invitation";
    EXPECT_EQ(hintLook(S::downloading(0.999), "2,7 ГБ"),
              (HintLook{HintLook::Kind::downloading, 0.999, "Скачиваю ИИ-модуль… 99%", "Отмена"}));
    // A failure shows its own message, so the size may be empty, and the button offers to repeat.
    EXPECT_EQ(hintLook(S::failed("Загрузка прервалась: нет сети"), ""),
              (HintLook{HintLook::Kind::failed, 0, "Загрузка прервалась: нет сети", "Повторить"}));
}

TEST(TranscribeTexts, ProposedNames) {
    // Slashes and colons become hyphens while spaces stay: "a/b: c/d" turns into "a-b- c-d". The
    // language suffix goes before the extension.
    EXPECT_EQ(proposedFileName("a/b: c/d", ".de", "srt"), "a-b- c-d.de.srt");
    EXPECT_EQ(proposedFileName("Лекция", "", "txt"), "Лекция.txt");
    EXPECT_EQ(proposedFileName("", "", "txt"), "Результат.txt") << "never a hidden \".txt\"";
    // A title of spaces counts as empty and is replaced too, with the language suffix kept.
    EXPECT_EQ(proposedFileName("  ", ".en", "srt"), "Результат.en.srt");
}

// The summaries of files, links and meetings: their marks shown, never their own HTML, and
// only web links as links.
TEST(TranscribeTexts, SummaryIsInlineMarkdownWithoutHtml) {
    // The result is wrapped in an outer span. The helper cuts from after the first ">" to the last
    // "</span>", so the cases compare the inner text and do not depend on the wrapper's
    // attributes.
    const auto body = [](const QString& md) {
        const QString html = inlineMarkdownHtml(md);
        const qsizetype open = html.indexOf('>') + 1;
        return html.mid(open, html.lastIndexOf("</span>") - open);
    };
    const std::pair<const char*, const char*> cases[] = {
        {"**Итог:** встреча _прошла_ `ok`", "<b>Итог:</b> встреча <i>прошла</i> <code>ok</code>"},
        {"`x < y`", "<code>x &lt; y</code>"},
        {"см. [отчёт](http://x.test/a) ~~нет~~", "см. <a href=\"http://x.test/a\">отчёт</a> <s>нет</s>"},
        {"[сайт](https://example.org/a?b=1&c=2)", "<a href=\"https://example.org/a?b=1&amp;c=2\">сайт</a>"},
        {"[**жирно**](https://e.org)", "<a href=\"https://e.org\"><b>жирно</b></a>"},
        // Anything but a web address shows as its words, and a mark cannot leave the address.
        {"[беда](javascript:alert(1))", "беда)"},  // the address ends at its first ")"
        {"[файл](file:///etc/passwd)", "файл"},
        {"[x](https://e.org\"onmouseover=\"y)", "x"},
        {"<img src=x onerror=alert(1)> & <a href='javascript:x'>",
         "&lt;img src=x onerror=alert(1)&gt; &amp; &lt;a href='javascript:x'&gt;"},
        {"- пункт\n## второй", "- пункт<br>## второй"},  // block syntax stays as written
        {"2 * 3 * 4 и snake_case_name и **незакрыто", "2 * 3 * 4 и snake_case_name и **незакрыто"},
        {"\\*буквально\\*", "*буквально*"},
    };
    for (const auto& [markdown, html] : cases) EXPECT_EQ(body(markdown).toStdString(), html) << markdown;
    // Opening an address is checked separately from rendering it: the scheme must be a web one.
    EXPECT_TRUE(opensFromSummary(QUrl("http://example.org")));
    EXPECT_FALSE(opensFromSummary(QUrl("javascript:alert(1)")));
    EXPECT_FALSE(opensFromSummary(QUrl("file:///etc/passwd")));
    // A web scheme is not enough; an address with an empty host is refused as well.
    EXPECT_FALSE(opensFromSummary(QUrl("https:///no-host")));
}

// ---- The result card ----

struct Card {
    // The services are declared before the model, so they are destroyed after it. The model works
    // on these very objects, which is how a test can change them or answer requests once the card
    // exists.
    HeldAI ai;
    FakeModule module;
    FakeClipboard clipboard;
    QString folder = freshFolder("saved");
    // Each name the model offers to the save dialog, in order; an empty list shows that the dialog
    // was not asked.
    QStringList proposed;
    std::optional<QString> saveAs;  // where the dialog saves; none: cancelled
    std::unique_ptr<ResultCardModel> model;

    // The short default for the copied mark keeps tests quick; a test that measures the time
    // passes its own.
    explicit Card(std::vector<TimedSegment> segments = {}, QString text = "Привет мир. Это проверка.",
                  std::chrono::milliseconds copiedFor = 30ms) {
        model = std::make_unique<ResultCardModel>(
            CardSource{"Лекция/часть 1", "Распознано Voxtell", std::move(text), std::move(segments)},
            CardServices{ai, module, clipboard,
                         [this](const QString& name, const QString&) {
                             // The name is noted before the answer is given, so a cancelled dialog
                             // leaves a trace too. The callback captures this, so a card must stay
                             // where it was built.
                             proposed << name;
                             return saveAs;
                         },
                         copiedFor});
    }
    // Two things make local work possible: the AI accepts tasks, and the module reports ready. The
    // AI flag goes first, because setting the module emits its changed signal, and a listener must
    // already find the AI usable.
    void localReady() {
        ai.local = true;
        module.set(AIAssistant::Status::ready());
    }
    // Reads the file the dialog chose, so saveAs must be set before this is called.
    QString saved() const { return QString::fromUtf8(readFile(*saveAs)); }
};

// The words of the caption line: the pieces between white space of any kind, as the history
// counts them; no-break and wide spaces separate words too, joiners do not.
TEST(ResultCard, TheCaptionCountsTheWordsBetweenAnyWhiteSpace) {
    const struct {
        const char* text;
        int words;
    } rows[] = {
        {"", 0},
        {"  раз  два\nтри\n\nчетыре ", 4},
        {"раз\tдва\r\nтри", 3},
        {"10\u00A0000 рублей", 3},               // a no-break space in a number
        {"Привет,\u2009мир\u202Fи\u3000всё", 4},  // thin, narrow no-break, ideographic
        {"раз\u2028два\u0085три", 3},           // line and next-line separators
        {"e\u200Bmail co\u2060op", 2},          // zero-width space and word joiner
    };
    for (const auto& row : rows) {
        // Against the line of as many words between plain spaces, whatever its wording.
        Card c({}, QString::fromUtf8(row.text)), plain({}, QStringList(row.words, QStringLiteral("слово")).join(' '));
        // The reference card repeats one word as often as the row says; zero repeats give an empty
        // text.
        EXPECT_EQ(c.model->captionLine(), plain.model->captionLine()) << row.text;
        EXPECT_TRUE(c.model->captionLine().contains(QString::number(row.words))) << row.text;
    }
}

TEST(ResultCard, AIWorkStartsOnlyWhereAModelServesIt) {
    struct Row {
        bool local, cloud;
        bool summary, translation, translatedSubtitles, hint;
    } rows[] = {
        {false, false, false, false, false, true},
        {true, false, true, true, true, false},
        {false, true, true, true, false, false},
        {true, true, true, true, true, false},
    };
    // Cloud alone serves the summary and the translation but not translated subtitles, which need
    // the local model. That is why the hint still disappears in the third row while the subtitle
    // request is refused.
    for (const Row& r : rows) {
        // One segment is given so that there is a subtitle to translate.
        Card c({{0, 1, "раз", {}}});
        c.ai.cloud = r.cloud;
        if (r.local) c.localReady();
        EXPECT_EQ(c.model->showsDownloadHint(), r.hint);
        // No answer is set, so each request stays open. The next action is expected to start all
        // the same: with a local model the three requests stand side by side.
        c.model->makeSummary();
        c.model->translate(TranslateTarget::en);
        c.model->setSubtitleLanguage("de");
        // The dialog would cancel here, yet a translate request is expected, so the translation
        // has to start before the dialog is asked.
        c.model->saveSubtitles();
        QStringList kinds;
        for (const auto& q : c.ai.requests) kinds << q.kind;
        QStringList expected;
        if (r.summary) expected << "summary";
        if (r.translation) expected << "translate";
        if (r.translatedSubtitles) expected << "translate";
        EXPECT_EQ(kinds, expected) << r.local << r.cloud;
        if (!r.translatedSubtitles) {
            // In the first row all three actions are refused; the message seen is that of the last
            // one, the subtitles.
            EXPECT_EQ(c.model->error(), "Для перевода субтитров скачайте ИИ-модуль.");
        }
    }
    Card none;
    none.model->makeSummary();
    EXPECT_EQ(none.model->error(), "Сначала скачайте ИИ-модуль — кнопка ниже.");
    // A refused summary must not leave the card waiting for an answer that will not come.
    EXPECT_FALSE(none.model->busy());
}

TEST(ResultCard, SummaryShowsProgressAndKeepsTheOldOneOnFailure) {
    Card c;
    c.localReady();
    c.model->makeSummary();
    // The busy text appears at once, before the AI has reported anything.
    EXPECT_EQ(c.model->busy(), "Читаю…");
    ASSERT_EQ(c.ai.requests.size(), 1u);
    EXPECT_EQ(c.ai.requests[0].text, "Привет мир. Это проверка.");
    // Progress from the AI replaces the busy text word for word.
    c.ai.requests[0].progress("Собираю выжимку…");
    EXPECT_EQ(c.model->busy(), "Собираю выжимку…");
    c.ai.requests[0].done(QString("**Итог**"));
    EXPECT_EQ(c.model->summary(), "**Итог**");
    EXPECT_FALSE(c.model->busy());

    c.model->makeSummary();
    // Requests pile up in the fake, so the second summary is at index 1. Its failure ends the busy
    // state and sets the error, but leaves the summary from the first run.
    c.ai.requests[1].done(std::unexpected(AIError{"Модель не ответила"}));
    EXPECT_EQ(c.model->summary(), "**Итог**");
    EXPECT_EQ(c.model->error(), "Модель не ответила");
    EXPECT_FALSE(c.model->busy());
}

TEST(ResultCard, ALateAnswerAfterTheCardIsGoneIsDropped) {
    Card c;
    c.localReady();
    c.model->makeSummary();
    c.model->translate(TranslateTarget::de);
    // Both requests are still held by the fake, with callbacks made by the model that is destroyed
    // here. Progress as well as final answers must then have no effect.
    c.model.reset();  // the page was rebuilt meanwhile
    c.ai.requests[0].progress("Собираю выжимку…");
    c.ai.requests[0].done(QString("поздно"));
    c.ai.requests[1].done(QString("zu spät"));
    // Without the guard the answers above write into freed memory (the sanitizer run fails).
    EXPECT_EQ(c.ai.requests.size(), 2u);
}

TEST(ResultCard, TranslationGoesInPiecesAndReplacesTheShownText) {
    QString text;
    // The sentences add up to 3609 characters after trimming, so pieces of at most 2500 need two
    // requests or more.
    for (int i = 0; i < 120; ++i) text += QString("Предложение номер %1 о звуке. ").arg(i);
    text = text.trimmed();
    ASSERT_GT(text.size(), 2500);
    Card c({}, text);
    c.localReady();
    // The answer carries the length of its piece, which lets the test check that the pieces come
    // back joined in the order sent.
    c.ai.answer = [](const HeldAI::Request& r) -> AIResult { return "EN(" + QString::number(r.text.size()) + ")"; };
    c.model->translate(TranslateTarget::en);
    ASSERT_GE(c.ai.requests.size(), 2u);
    QStringList expected;
    for (const auto& r : c.ai.requests) {
        EXPECT_LE(r.text.size(), 2500);
        EXPECT_EQ(r.language, "English");
        expected << "EN(" + QString::number(r.text.size()) + ")";
    }
    // The translated pieces are joined with one space.
    EXPECT_EQ(c.model->translation(), expected.join(' '));
    EXPECT_EQ(c.model->shownText(), expected.join(' '));
    EXPECT_TRUE(c.model->captionLine().endsWith(Format::words(Text::wordCount(text)))) << "counts the original";

    // Copy and save take the translation.
    c.model->copyShown();
    // Both actions go by the text on show, so the clipboard gets the translation and not the
    // original.
    EXPECT_EQ(c.clipboard.text(), expected.join(' '));
    c.saveAs = c.folder + "/t.txt";
    c.model->saveShown();
    EXPECT_EQ(c.saved(), expected.join(' '));
    // The slash in the card's title becomes a hyphen. The list holds one name, so copying did not
    // open the dialog.
    EXPECT_EQ(c.proposed, QStringList{"Лекция-часть 1.txt"});

    // A failure part-way keeps the earlier translation.
    c.ai.answer = {};
    c.ai.requests.clear();
    c.model->translate(TranslateTarget::fr);
    c.ai.requests[0].done(QString("FR"));
    ASSERT_EQ(c.ai.requests.size(), 2u);
    c.ai.requests[1].done(std::unexpected(AIError{"Облако недоступно"}));
    // The piece that did succeed, "FR", is not shown: a translation replaces the earlier one when
    // complete, not piece by piece.
    EXPECT_EQ(c.model->translation(), expected.join(' '));
    EXPECT_EQ(c.model->error(), "Облако недоступно");
    // The original is kept beside the translation, so going back needs no request.
    c.model->showOriginal();
    EXPECT_EQ(c.model->shownText(), text);

    // A short text goes in one request.
    Card shortOne;
    shortOne.localReady();
    shortOne.model->translate(TranslateTarget::de);
    EXPECT_EQ(shortOne.ai.requests.size(), 1u);
}

TEST(ResultCard, CopiedShowsForItsTimeAndEachCopyEndsItsOwn) {
    Card c({}, "Привет мир. Это проверка.", 600ms);
    c.model->copyShown();
    EXPECT_TRUE(c.model->copied());
    EXPECT_EQ(c.clipboard.text(), "Привет мир. Это проверка.");
    // The second copy comes about 300 ms into the 600 ms of the first. The first one's timer then
    // clears the mark some 300 ms later, while the second's own would take 600; the bound of 500
    // tells the two apart.
    QTest::qWait(300);
    c.model->copyShown();
    QElapsedTimer since;
    since.start();
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return !c.model->copied(); }, 2000));
    EXPECT_LT(since.elapsed(), 500) << "the first copy's end is not put off by the second";
}

TEST(ResultCard, TranslatedSubtitlesCountTheirProgressAndSkipBlanks) {
    // Three segments with a blank in the middle: the spaces around "Раз" must go before it is
    // sent, and the blank must still count as progress.
    std::vector<TimedSegment> segments{{0, 2, " Раз ", {}}, {2, 3, "   ", {}}, {3, 5, "Три", {}}};
    Card c(segments);
    c.localReady();
    c.saveAs = c.folder + "/out.srt";
    QStringList progress;
    // Connected before saving, because the fake answers at once and the whole run is over when
    // saveSubtitles returns. Repeated texts are dropped, so the list shows each stage once.
    QObject::connect(c.model.get(), &ResultCardModel::changed, [&] {
        if (c.model->busy() && !progress.contains(*c.model->busy())) progress << *c.model->busy();
    });
    c.ai.answer = [](const HeldAI::Request& r) -> AIResult { return "[" + r.text + "]"; };
    c.model->setSubtitleStyle(SubtitleStyle::standard);
    c.model->setSubtitleLanguage("de");
    c.model->saveSubtitles();
    // Progress is counted over all three segments, the blank included: 1/3 gives 33, 2/3 gives 66
    // and 3/3 gives 100.
    EXPECT_EQ(progress, (QStringList{"Перевожу субтитры…", "Перевожу субтитры 33%", "Перевожу субтитры 66%",
                                     "Перевожу субтитры 100%"}));
    ASSERT_EQ(c.ai.requests.size(), 2u) << "the blank segment is not sent";
    EXPECT_EQ(c.ai.requests[0].text, "Раз");
    EXPECT_EQ(c.ai.requests[0].language, "Deutsch");
    EXPECT_EQ(c.proposed, QStringList{"Лекция-часть 1.de.srt"});
    // The blank segment leaves no cue and no gap in the numbering; the third segment becomes cue 2
    // with its own times.
    EXPECT_EQ(c.saved(), "1\n00:00:00,000 --> 00:00:02,000\n[Раз]\n\n2\n00:00:03,000 --> 00:00:05,000\n[Три]\n");

    // With 100 segments the 29th reads 28.
    std::vector<TimedSegment> hundred;
    for (int i = 0; i < 100; ++i) hundred.push_back({double(i), i + 1.0, "слово", {}});
    Card many(hundred);
    many.localReady();
    many.saveAs = many.folder + "/many.srt";
    QStringList shown;
    // Repeats are kept here, so the index counts the changes: entry 0 is the text without a number
    // and entry n follows segment n.
    QObject::connect(many.model.get(), &ResultCardModel::changed, [&] {
        if (many.model->busy()) shown << *many.model->busy();
    });
    many.ai.answer = [](const HeldAI::Request& r) -> AIResult { return r.text; };
    many.model->setSubtitleLanguage("en");
    many.model->saveSubtitles();
    ASSERT_GE(shown.size(), 30);
    // In doubles 0.29 × 100 comes out just below 29, and cutting gives 28. Rounding, or dividing
    // in another order, would change this text.
    EXPECT_EQ(shown[29], "Перевожу субтитры 28%") << "after the 29th segment";
}

TEST(ResultCard, OriginalSubtitlesAndFailedOrCancelledSaves) {
    Card c({{0, 1.5, "Привет мир.", {}}});
    EXPECT_EQ(c.model->subtitleStyle(), SubtitleStyle::shortCues);
    EXPECT_EQ(c.model->subtitleLanguage(), "orig");
    c.model->saveSubtitles();  // cancelled: nothing written, nothing said
    // The dialog was asked even though it was cancelled, and original subtitles get no language
    // suffix in the name.
    EXPECT_EQ(c.proposed, QStringList{"Лекция-часть 1.srt"});
    EXPECT_FALSE(c.model->error());

    c.saveAs = c.folder + "/orig.srt";
    c.model->saveSubtitles();
    EXPECT_TRUE(c.saved().startsWith("1\n00:00:00,000 --> "));
    // Subtitles in the original language need no AI, so they can be saved with no model at all.
    EXPECT_TRUE(c.ai.requests.empty());

    // A save that fails says so rather than leaving the user to think the text is kept.
    c.saveAs = c.folder + "/missing/folder/t.txt";
    // The folder in this path does not exist and the save does not create it, so writing fails.
    c.model->saveShown();
    ASSERT_TRUE(c.model->error());
    EXPECT_TRUE(c.model->error()->startsWith("Не удалось сохранить " + *c.saveAs));
}

// ---- The link section ----

struct Links : Queues {
    FakeClipboard clipboard;
    std::unique_ptr<LinkSectionModel> model;

    // A downloader that notes its arguments and fails, so no job ever runs long.
    explicit Links(bool ready = true)
        : Queues("printf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/calls\"\necho ERROR: no >&2\nexit 1\n") {
        // The base starts with a ready speech model. It is taken away before the model below is
        // built, which then sees the missing model from the start.
        if (!ready) status.setInputs({});
        model = std::make_unique<LinkSectionModel>(*links, prefs, status, clipboard);
    }
    // Waits until no link job is busy, for ten seconds at most, and returns false if the time runs
    // out. An empty list counts as settled.
    bool settled() {
        return voxtell::test::waitUntil(
            [&] {
                return std::none_of(links->jobs().cbegin(), links->jobs().cend(),
                                    [](const auto& j) { return j.worker->stage().busy(); });
            },
            10'000);
    }
    // The downloader appends one argument per line for every run, so the text also holds the
    // arguments of earlier jobs.
    QString calls() const { return QString::fromUtf8(readFile(tool + "/calls")); }
};

TEST(LinkSection, StartTitleAndField) {
    Links l;
    const std::pair<const char*, const char*> rows[] = {
        {"", "Расшифровать"},
        {"слово", "Расшифровать"},
        {"https://a.test/v1", "Расшифровать"},
        {"https://a.test/v1, b.test/v2\nhttp://c.test/3", "Расшифровать (3)"},
        {"a.test/one b.test/two c.test/three", "Расшифровать (3)"},
    };
    // Links may be parted by spaces, commas or line breaks and may lack a scheme. The title gives
    // the number from two links on; one link or none leaves it plain.
    for (const auto& [text, title] : rows) {
        l.model->setUrl(text);
        EXPECT_EQ(l.model->addTitle(), title) << text;
        // The dot serves as a shortcut for these rows, where each text with a dot holds a link and
        // the others hold none.
        EXPECT_EQ(l.model->canStart(), QString(text).contains('.')) << text;
    }

    // Return on a field without links adds nothing, keeps the text and says why; the next
    // edit takes the refusal away.
    l.model->setUrl("слово");
    // Typing text without a link is not refused by itself; the message waits for an attempt to
    // start.
    EXPECT_FALSE(l.model->refusal().has_value());
    l.model->start();
    EXPECT_TRUE(l.links->jobs().isEmpty());
    EXPECT_EQ(l.model->url(), "слово");
    EXPECT_EQ(l.model->refusal(), "Этот сайт не поддерживается или ссылка неверная.");
    l.model->setUrl("слово2");
    EXPECT_FALSE(l.model->refusal().has_value());

    // Paste replaces the field with the trimmed text; no text leaves it.
    l.model->setUrl("старое");
    l.clipboard.setText("  \n https://a.test/v \n ");
    l.model->paste();
    EXPECT_EQ(l.model->url(), "https://a.test/v");
    l.clipboard.restore({});
    l.model->paste();
    EXPECT_EQ(l.model->url(), "https://a.test/v");

    Links notReady(false);
    notReady.model->setUrl("https://a.test/v");
    EXPECT_FALSE(notReady.model->canStart()) << "no speech model is ready";
    notReady.model->start();  // Return still hands the link over
    EXPECT_EQ(notReady.links->jobs().size(), 1);
    EXPECT_TRUE(notReady.settled());
}

TEST(LinkSection, LanguageSubtitlesClearingAndOpenCards) {
    Links l;
    l.prefs.set("language", "auto");
    l.model->setPreferAuthorSubs(true);
    l.model->setUrl("https://a.test/one");
    l.model->start();
    ASSERT_TRUE(l.settled());
    EXPECT_TRUE(l.calls().contains("ru.*,en.*,uk.*")) << "automatic asks for the usual subtitle languages";
    // The downloader fails each time, so a failed job counts as finished and can be cleared.
    EXPECT_TRUE(l.model->showsClearFinished());

    l.model->setLanguage("de");
    EXPECT_EQ(l.prefs.stringValue("language"), "de") << "the shared speech language";
    l.model->setUrl("https://a.test/two");
    l.model->start();
    ASSERT_TRUE(l.settled());
    // A chosen language asks for that language alone, with and without a variant suffix. The
    // earlier run did not ask for it, so this line must come from the second job.
    EXPECT_TRUE(l.calls().contains("de.*,de"));

    // One job: its card is open whatever the user chose; two: only the chosen one.
    const QUuid first = l.links->jobs()[0].id, second = l.links->jobs()[1].id;
    // With two jobs and no choice made, the first card is closed.
    EXPECT_FALSE(l.model->expanded(first));
    l.model->toggle(second);
    EXPECT_TRUE(l.model->expanded(second));
    l.model->toggle(first);
    EXPECT_TRUE(l.model->expanded(first));
    EXPECT_FALSE(l.model->expanded(second));
    // Removing the other job leaves the first one alone in the list, so the next toggle cannot
    // close it.
    l.model->remove(second);
    EXPECT_TRUE(l.model->expanded(first));
    l.model->toggle(first);
    EXPECT_TRUE(l.model->expanded(first)) << "the only job's card stays open";

    l.model->clearFinished();
    EXPECT_TRUE(l.links->jobs().isEmpty());
    EXPECT_FALSE(l.model->showsClearFinished());
}

// ---- The file section ----

struct Files : Queues {
    QStringList revealed;
    bool folderShows = true;  // whether the file manager shows what it is asked for
    std::unique_ptr<FileSectionModel> model;

    explicit Files(std::chrono::milliseconds noticeFor = 300ms) : Queues("exit 1\n") {
        model = std::make_unique<FileSectionModel>(
            *files, prefs, status,
            FileDesk{.reveal =
                         [this](const QStringList& paths, std::function<void(bool)> shown) {
                             // The paths are recorded before the answer, and the callback may be
                             // empty, so it is tested before the call.
                             revealed << paths;
                             if (shown) shown(folderShows);
                         },
                     .noticeFor = noticeFor});
    }
    // Polls until the notice equals the text; with no text it waits for the notice to be cleared.
    bool noticeIs(const std::optional<QString>& text, voxtell::test::Bound ms = 3000) {
        return voxtell::test::waitUntil([&] { return model->notice() == text; }, ms);
    }
};

TEST(FileSection, NoticesOfEnqueueing) {
    Files f;
    f.status.setInputs({});
    f.model->enqueue({f.file("a.wav")});
    EXPECT_EQ(f.model->notice(), "Сначала скачайте модель распознавания в «ИИ и модели»");
    // The wait is longer than the 300 ms a passing notice lasts here, so a timed one would have
    // gone.
    QTest::qWait(400);
    EXPECT_EQ(f.model->notice(), "Сначала скачайте модель распознавания в «ИИ и модели»") << "it stays";
    EXPECT_TRUE(f.files->jobs().isEmpty());

    // The Russian model alone is enough to accept files.
    f.status.setInputs({.russian = ModelStatus::ready()});
    // The folder now holds a.wav, b.wav and c.txt. The text file is not taken and b.wav, given
    // twice, counts once, which leaves a.wav and b.wav: 2.
    f.model->enqueue({f.file("b.wav"), f.file("c.txt"), f.media});
    ASSERT_TRUE(f.noticeIs("В очередь добавлено файлов: 2"));
    // Everything again: all still active, nothing queued.
    f.model->enqueue({f.media});
    // Files that are still active are not queued a second time, and when nothing new remains the
    // notice is the same as for no media at all.
    ASSERT_TRUE(f.noticeIs("Видео и аудио не найдено"));
    EXPECT_TRUE(f.noticeIs(std::nullopt, 1000));
}

TEST(FileSection, TheFirstNoticesClearingTakesALaterOne) {
    // Notices of 1.2 s, the second 0.6 s after the first: the first's clearing comes about 0.6 s
    // after the second shows, its own would come 1.2 s after; the bound lies between them.
    Files f(1200ms);
    f.model->enqueue({f.file("a.wav")});
    ASSERT_TRUE(f.noticeIs("В очередь добавлено файлов: 1"));
    QTest::qWait(600);
    // The same file is still active, so this drop gives a different text, which shows the moment
    // the second notice replaces the first.
    f.model->enqueue({f.file("a.wav")});
    ASSERT_TRUE(f.noticeIs("Видео и аудио не найдено"));
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(f.noticeIs(std::nullopt));
    EXPECT_LT(since.elapsed(), 1000) << "the first drop's clearing, not the second's";
}

TEST(FileSection, LanguageAndSavingGoWithTheJobs) {
    Files f;
    f.prefs.set("language", "auto");
    f.model->setSaveNext(false);
    f.model->enqueue({f.file("a.wav")});
    // The first job must be in the queue before the settings change, or it could pick up the new
    // ones.
    ASSERT_TRUE(f.noticeIs("В очередь добавлено файлов: 1"));
    f.model->setLanguage("de");
    f.model->setSaveNext(true);
    f.model->enqueue({f.file("b.wav")});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return f.files->jobs().size() == 2; }, 3000));
    // Each job keeps the language and the saving choice it was queued with. The setting "auto"
    // becomes no language at all, which leaves the choice to recognition.
    EXPECT_EQ(f.files->jobs()[0]->language, std::nullopt);
    EXPECT_FALSE(f.files->jobs()[0]->saveNext);
    EXPECT_EQ(f.files->jobs()[1]->language, "de");
    EXPECT_TRUE(f.files->jobs()[1]->saveNext);
    EXPECT_EQ(f.files->jobs()[1]->batch, std::nullopt);
}

TEST(FileSection, BarCardsAndReveal) {
    Files f;
    f.model->enqueue({f.file("a.wav"), f.file("b.wav"), f.file("c.wav")});
    // Files are recognised one after another: the second call appears once the first has been
    // finished by hand.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return f.recognizer.calls.size() == 1; }, 5000));
    f.recognizer.finish(0, "раз");
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return f.recognizer.calls.size() == 2; }, 5000));
    f.recognizer.finish(1, Outcome<TimedTranscript>(
                               std::unexpected(RecognitionError{RecognitionError::Kind::engine, "Пустая запись"})));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return f.files->jobs()[1]->stage.kind == FileStage::Kind::failed; }, 5000));
    // The failed file is counted apart: the line does not look as if it were still coming.
    EXPECT_EQ(f.model->progressLine(), "Готово 1 из 3, ошибок: 1");
    EXPECT_TRUE(f.model->showsCancelAll());
    EXPECT_TRUE(f.model->showsClearFinished());

    const QUuid a = f.files->jobs()[0]->id, c = f.files->jobs()[2]->id;
    f.model->toggle(a);
    EXPECT_TRUE(f.model->expanded(a));
    // This card belongs to the file still running; opening it closes the finished one.
    f.model->toggle(c);
    EXPECT_FALSE(f.model->expanded(a)) << "one card at a time";

    FileJob saved;
    saved.outputs = TranscriptPaths{"/m/a.srt", "/m/a.txt"};
    f.model->reveal(saved);
    // A job without outputs has nothing to reveal, so the recorded list holds the two paths of the
    // first call alone.
    f.model->reveal(FileJob{});
    EXPECT_EQ(f.revealed, (QStringList{"/m/a.srt", "/m/a.txt"}));

    f.files->clearFinished();
    // Clearing takes the failed file as well as the done one. The line counts the jobs left in the
    // list, so the total falls from 3 to 1 and the error count is gone.
    EXPECT_EQ(f.model->progressLine(), "Готово 0 из 1");
    EXPECT_FALSE(f.model->showsClearFinished());
}

TEST(FileSection, DropsTakeLocalFilesOnly) {
    // The third address has the file scheme but names a server, so it is not local. The paths kept
    // stay in the order dropped, and a folder passes like a file.
    const QList<QUrl> urls{QUrl::fromLocalFile("/home/me/a.wav"), QUrl("https://example.test/b.wav"),
                           QUrl("file://server/share/c.wav"), QUrl("smb://host/d.wav"),
                           QUrl::fromLocalFile("/home/me/Папка")};
    EXPECT_EQ(FileSectionModel::localPaths(urls), (QStringList{"/home/me/a.wav", "/home/me/Папка"}));
}

}  // namespace
