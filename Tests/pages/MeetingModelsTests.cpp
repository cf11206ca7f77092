/*
 * Checks what the meeting list and a meeting's own page show and do, through their models and with
 * no widget built. The row and export texts are computed from hand-made meetings. The two models
 * work over a fake meeting book, which records calls and counts writes for the tests to read back.
 * The dialogs answer from fixture fields read at the moment of asking, so a test sets the answer
 * just before the step. Some steps are queued or timed, so a test has to run the event loop before
 * it looks at their result.
 */
#include "FakeMeetingBook.h"
#include "core/Preferences.h"
#include "core/AppLanguage.h"
#include "core/Records.h"
#include "pages/HistoryModels.h"
#include "pages/MeetingModels.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::pages;
using namespace voxtell::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// A summary that is present wins even when empty: case b shows nothing and does not fall back to
// its lines. Without a summary the first three of the five lines are joined with spaces. Bold
// marks are dropped and a line break becomes a space.
TEST(MeetingRows, ThePreviewIsTheSummaryElseTheFirstThreeLines) {
    const QList<MeetingLine> five{line(0, "me", "один"), line(1, "them", "два"), line(2, "me", "три"),
                                  line(3, "me", "четыре"), line(4, "them", "пять")};
    struct Case {
        Meeting m;
        QString preview;
    } cases[] = {
        {meeting("a", Meeting::Status::done, five, u"**Итог**\nдоговорились"_s), "Итог договорились"},
        {meeting("b", Meeting::Status::done, five, u""_s), ""},
        {meeting("c", Meeting::Status::done, five), "один два три"},
        {meeting("d", Meeting::Status::done), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MeetingRows::preview(c.m), c.preview) << c.m.title.toStdString();
}

// The percentage is cut, not rounded, so 0.999 reads 99% and 100% appears at 1.0. A missing,
// negative or NaN progress gives the spinner, and a finished meeting ignores the progress it is
// handed.
TEST(MeetingRows, TheStatusFollowsTheMeetingAndItsProgress) {
    using S = MeetingRows::Status;
    const auto t = meeting("t", Meeting::Status::transcribing);
    struct Case {
        Meeting m;
        std::optional<double> progress;
        S::Kind kind;
        QString text;
    } cases[] = {
        {meeting("r", Meeting::Status::recording), std::nullopt, S::Kind::recording, "Запись"},
        {t, 0.5, S::Kind::progress, "50%"},
        {t, 0.999, S::Kind::progress, "99%"},
        {t, 1.0, S::Kind::progress, "100%"},
        {t, -1.0, S::Kind::spinner, "Расшифровываю"},
        {t, std::nullopt, S::Kind::spinner, "Расшифровываю"},
        {t, std::nan(""), S::Kind::spinner, "Расшифровываю"},
        {meeting("d", Meeting::Status::done), 0.5, S::Kind::none, ""},
        {meeting("f", Meeting::Status::failed), std::nullopt, S::Kind::failed, "Ошибка"},
    };
    for (const Case& c : cases) {
        const S s = MeetingRows::status(c.m, c.progress);
        EXPECT_EQ(s.kind, c.kind) << c.text.toStdString();
        EXPECT_EQ(s.text, c.text);
    }
}

// A meeting's row is dated as a history row is, in every interface language: the system names no
// locale here (the suite's C locale), so the dates are the interface language's, as the program
// sets it for its texts.
TEST(MeetingRows, TheDateReadsAsTheHistorysInEveryLanguage) {
    ASSERT_EQ(QLocale::system().language(), QLocale::C) << "the suite runs under the C locale";
    const QDateTime at(QDate(2026, 12, 15), QTime(16, 11, 42));
    Transcript entry;
    entry.date = at;
    const struct {
        AppLanguage language;
        QString shown;
    } rows[] = {
        {AppLanguage::ru, u"15 дек., 16:11"_s},   {AppLanguage::en, u"Dec 15, 4:11\u202fPM"_s},
        {AppLanguage::es, u"15 de dic, 16:11"_s}, {AppLanguage::de, u"15. Dez., 16:11"_s},
        {AppLanguage::fr, u"15 déc., 16:11"_s},   {AppLanguage::ptBR, u"15 de dez., 16:11"_s},
        {AppLanguage::ja, u"12月15日 16:11"_s},   {AppLanguage::zhHans, u"12月15日 16:11"_s},
    };
    // A default-built QLocale copies the current default, which is kept to be restored after the
    // loop, since the default is shared by the whole process.
    const QLocale before;
    for (const auto& row : rows) {
        QLocale::setDefault(AppLanguages::formatLocale(row.language));
        const std::string language = AppLanguages::rawValue(row.language).toStdString();
        // The 42 seconds are dropped, and English puts a narrow no-break space before PM. These
        // are non-fatal checks, so a mismatch still reaches the line that restores the locale.
        EXPECT_EQ(MeetingRows::shortDate(at).toStdString(), row.shown.toStdString()) << language;
        EXPECT_EQ(HistoryRows::meta(entry, HistoryDates()).value(0).toStdString(), row.shown.toStdString()) << language;
    }
    QLocale::setDefault(before);
}

class List : public ::testing::Test {
protected:
    FakeMeetingBook book;
    Preferences prefs{freshFolder("prefs") + "/p.json"};
    // No value stands for a cancelled dialog.
    std::optional<QString> picked;
    FileDialogs dialogs{[this] { return picked; }, {}, {}};
};

TEST_F(List, TheRecordButtonCountsAndDecidesWhenItsStepRuns) {
    MeetingListModel list(book, prefs, dialogs);
    EXPECT_EQ(list.recordLabel(), u"Записать встречу"_s);
    book.recording = true;
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(list.recordLabel(now), u"Остановить · 0:00"_s);  // no start known
    // 75 * 60 seconds back gives 75:00: the minutes run past 59 and do not turn into hours.
    book.started = now.addSecs(-75 * 60);
    EXPECT_EQ(list.recordLabel(now), u"Остановить · 75:00"_s);

    book.recording = false;
    // The press is only queued here. Start or stop is chosen when the queue runs, from the book's
    // state at that time.
    list.record();
    book.recording = true;  // a start got there first: this press stops it
    ASSERT_TRUE(runQueued());
    // The opposite race: pressed during a recording that ends before the step runs, so it starts a
    // new one.
    list.record();
    book.recording = false;
    ASSERT_TRUE(runQueued());
    EXPECT_EQ(book.calls, (QStringList{"stop", "start Встреча"}));
}

TEST_F(List, TheModeAndTheAutomaticSummaryAreThePreferences) {
    MeetingListModel list(book, prefs, dialogs);
    EXPECT_EQ(list.modeIndex(), 1);  // ask when unset
    // Index 2 is stored as always. A stored word the list does not know selects nothing, hence the
    // -1 below.
    list.setModeIndex(2);
    EXPECT_EQ(prefs.stringValue(u"meetingAuto"_s), u"always"_s);
    prefs.set(u"meetingAuto"_s, u"sometimes"_s);
    EXPECT_EQ(list.modeIndex(), -1);
    EXPECT_TRUE(list.autoSummary());
    list.setAutoSummary(false);
    // Read with a default of true, so a false result means the value was really stored.
    EXPECT_FALSE(prefs.boolValue(u"meetingAutoSummary"_s, true));
}

TEST_F(List, TheSystemAudioNoticeIsRetestedEveryTwoSecondsWhileItShows) {
    book.systemAudio = false;
    MeetingListModel list(book, prefs, dialogs);
    // The first question about system audio is queued by the model, so the card can appear only
    // after this.
    ASSERT_TRUE(runQueued());
    EXPECT_TRUE(list.showsSystemAudioCard());
    EXPECT_TRUE(list.retesting());
    EXPECT_EQ(MeetingListModel::kRetest, 2000ms);
    book.systemAudio = true;
    // The limit is longer than one retest interval of two seconds, so a single retest is enough to
    // hide the card.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !list.showsSystemAudioCard(); }, 3000));
    // Once at the start and once by the retest.
    EXPECT_EQ(book.systemAudioAsked, 2);
    EXPECT_FALSE(list.retesting());  // hidden: nothing asks any more
}

TEST_F(List, ImportTakesOneFileAndACancelDoesNothing) {
    MeetingListModel list(book, prefs, dialogs);
    // Nothing is picked yet, so this is the cancel; the call list below holds the second import
    // alone.
    list.importRecording();
    picked = u"/tmp/call.m4a"_s;
    list.importRecording();
    EXPECT_EQ(book.calls, QStringList{"import /tmp/call.m4a"});
    book.summaries = false;
    EXPECT_TRUE(list.showsAICard());
}

TEST(MeetingText, ExportNamesAndSubtitles) {
    // No character a FAT or exFAT disk or a Windows share refuses: \ / : * ? " < > |, control
    // characters, a dot or a space at the end.
    const struct {
        QString title, name;
    } names[] = {
        {u"План/итоги"_s, u"План-итоги.md"_s},
        {u"Встреча · 14 дек. 2026 г., 23:23"_s, u"Встреча · 14 дек. 2026 г., 23-23.md"_s},
        {u"a\\b:c*d?e\"f<g>h|i"_s, u"a-b-c-d-e-f-g-h-i.md"_s},
        {u"две\nстроки\tи\u0001"_s, u"две строки и .md"_s},
        {u"Итоги. "_s, u"Итоги. .md"_s},
    };
    // Each refused character becomes a dash, while newlines, tabs and other control characters
    // become spaces. A dot or space at the end of the title may stay, because the extension
    // follows it and the file name no longer ends there.
    for (const auto& n : names)
        EXPECT_EQ(MeetingText::exportName(n.title, u"md"_s).toStdString(), n.name.toStdString());
    // An empty or blank title falls back to the default word. A title that starts with a dot gets
    // the same word in front, so the file is not hidden on Unix.
    EXPECT_EQ(MeetingText::exportName(u""_s, u"md"_s), u"Встреча.md"_s);
    EXPECT_EQ(MeetingText::exportName(u"  "_s, u"txt"_s), u"Встреча.txt"_s);
    EXPECT_EQ(MeetingText::exportName(u".profile"_s, u"srt"_s), u"Встреча.profile.srt"_s);

    // The first line starts at -0.4, which is shown as zero, yet its end is 2.6, three seconds
    // after the unclamped start. The speaker key other takes the name of the other side.
    Meeting m = meeting("m", Meeting::Status::done, {line(-0.4, "me", "Привет"), line(4, "other", "Здравствуйте")});
    m.meName = u"Аня"_s;
    m.themName = u"Борис"_s;
    EXPECT_EQ(MeetingText::srt(m),
              u"1\n00:00:00,000 --> 00:00:02,600\nАня: Привет\n\n"
              u"2\n00:00:04,000 --> 00:00:07,000\nБорис: Здравствуйте\n"_s);
    EXPECT_TRUE(MeetingText::srt(meeting("empty", Meeting::Status::recording)).isEmpty());
}

// Fixture with one finished meeting of two lines in the book. The model gets its id, not the
// meeting, so a test can change the book's entry and see the model follow.
class Detail : public ::testing::Test {
protected:
    void SetUp() override {
        book.list = {meeting("Планёрка", Meeting::Status::done, {line(1, "me", "Начнём"), line(5, "them", "Да")})};
        id = book.list.front().id;
    }
    FakeMeetingBook book;
    FakeClipboard clipboard;
    FakeDesktop desktop;
    QStringList asked;
    std::optional<QString> saveTo;
    bool confirmDelete = false;
    FileDialogs dialogs{{},
                        [this](const QString& name, const QString&) {
                            // Noted before the answer is returned, so a cancelled save leaves its
                            // suggested name here too.
                            asked << name;
                            return saveTo;
                        },
                        [this](const QString&, const QString&) { return confirmDelete; }};
    QUuid id;
};

TEST_F(Detail, EditsReachTheStoreAtMostTwiceASecondAndWhenTheFieldIsLeft) {
    MeetingDetailModel model(book, id, clipboard, desktop, dialogs);
    QElapsedTimer t;
    t.start();
    QString title;
    while (t.elapsed() < 1200) {  // typing for 1.2 s, a key every 20 ms
        title += u'а';
        model.editTitle(title);
        EXPECT_EQ(model.meeting()->title, title);  // shown at once
        QTest::qWait(20);
    }
    // Written while the typing goes on, never more often than twice a second (a busy machine
    // fires the timer late, which only spaces the writes more).
    EXPECT_GE(book.writes, 1);
    // For 1200 ms the whole division gives 2, plus 1 makes at most 3 writes for some sixty
    // keystrokes. The bound uses the time that really passed, so a slow run is allowed more.
    EXPECT_LE(book.writes, t.elapsed() / 500 + 1);
    model.editName(u"them"_s, u"Борис"_s);
    // Writes the pending title and name without waiting for the timer.
    model.finishEditing();
    EXPECT_EQ(book.list.front().title, title);
    EXPECT_EQ(book.list.front().themName, u"Борис"_s);
    const int written = book.writes;
    model.finishEditing();  // nothing pending
    EXPECT_EQ(book.writes, written);
}

TEST_F(Detail, ASummaryNeedsAnAIAndShowsItsProgressWhileMade) {
    MeetingDetailModel model(book, id, clipboard, desktop, dialogs);
    book.summaries = false;
    model.summarize();
    // With no AI available the hint takes the place of the hand-off text, and the book is not
    // asked for anything.
    EXPECT_EQ(model.handoff(), u"Сначала скачайте ИИ-модуль — кнопка выше."_s);
    EXPECT_TRUE(book.calls.isEmpty());
    book.summaries = true;
    std::function<void(const QString&)> progress;
    // Keeps the callback the model passes, so the test can report progress by hand.
    book.onSummarize = [&](std::function<void(const QString&)> p) { progress = std::move(p); };
    model.summarize();
    EXPECT_EQ(model.busy(), u"Читаю встречу…"_s);
    progress(u"Собираю выжимку…"_s);
    EXPECT_EQ(model.busy(), u"Собираю выжимку…"_s);
    book.summary->finish();
    // The end of the summary reaches the model through the event loop, so the busy text may
    // outlive finish() for a moment.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return model.busy().isEmpty(); }, 2000));
}

TEST_F(Detail, CopiedEndsOneAndAHalfSecondsAfterTheFirstCopy) {
    MeetingDetailModel model(book, id, clipboard, desktop, dialogs);
    QElapsedTimer t;
    t.start();
    model.copyMeeting();
    EXPECT_TRUE(clipboard.text()->startsWith(u"# Планёрка"_s)) << clipboard.text()->toStdString();
    QTest::qWait(1000);
    model.copy(u"ещё"_s);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !model.copied(); }, 3000));
    // The mark set at 0 ms should end near 1500. Had the copy at 1000 ms restarted it, it would
    // end near 2500, so 2200 tells the two apart.
    EXPECT_LT(t.elapsed(), 2200);
}

TEST_F(Detail, TheHandOffCopiesTheRequestAndOpensTheProgramElseItsPage) {
    MeetingDetailModel model(book, id, clipboard, desktop, dialogs);
    model.handoffTo(ChatTarget::claude());
    // The desktop lists no programs yet, so the service's page is opened instead.
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl(u"https://claude.ai/new"_s)});
    EXPECT_TRUE(clipboard.text()->contains(u"«Планёрка»"_s));
    EXPECT_TRUE(clipboard.text()->contains(u"Вы: Начнём"_s));
    EXPECT_TRUE(model.handoff().contains(u"Ctrl+V"_s));
    desktop.apps = {AppEntry{u"chatgpt"_s, u"ChatGPT"_s, {}, {}, {}}};
    model.handoffTo(ChatTarget::chatGPT());
    EXPECT_EQ(desktop.launched, QStringList{"chatgpt"});
    // Still the one page from before: a program that is found is launched and no page is opened as
    // well.
    EXPECT_EQ(desktop.opened.size(), 1);
}

TEST_F(Detail, ExportsWriteWhereTheDialogSaysAndDeletingAsksFirst) {
    book.list.front().title = u"Итоги/Q1"_s;
    MeetingDetailModel model(book, id, clipboard, desktop, dialogs);
    // The dialog gives no path, so nothing is written, but it was asked; that is why the name
    // appears twice below.
    EXPECT_FALSE(model.exportAs(MeetingDetailModel::Export::text));  // cancelled
    saveTo = freshFolder("export") + u"/out.txt"_s;
    EXPECT_TRUE(model.exportAs(MeetingDetailModel::Export::text));
    EXPECT_EQ(asked, (QStringList{"Итоги-Q1.txt", "Итоги-Q1.txt"}));
    QFile f(*saveTo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), book.list.front().transcriptText());
    // The parent folders do not exist, so the file cannot be opened and the export reports
    // failure.
    saveTo = freshFolder("export") + u"/missing/dir/out.md"_s;
    EXPECT_FALSE(model.exportAs(MeetingDetailModel::Export::markdown));

    EXPECT_FALSE(model.deleteMeeting());
    EXPECT_EQ(book.list.size(), 1);
    confirmDelete = true;
    EXPECT_TRUE(model.deleteMeeting());
    EXPECT_TRUE(book.list.isEmpty());
    // The model finds its meeting by id, so once the entry is deleted it has none to give.
    EXPECT_FALSE(model.meeting());
}

TEST_F(Detail, AFailureSaysWhyAndCanBeTranscribedAgain) {
    MeetingDetailModel model(book, id, clipboard, desktop, dialogs);
    // A reference into the book's own list, so the changes below reach the model without a new one
    // being built.
    Meeting& m = book.list.front();
    EXPECT_FALSE(model.failureText());
    m.status = Meeting::Status::failed;
    // An error that was never set reads as unknown, while one set to an empty string is shown as
    // it is, leaving nothing after the colon.
    EXPECT_EQ(model.failureText(), u"Не получилось расшифровать: неизвестная ошибка"_s);
    m.error = u""_s;
    EXPECT_EQ(model.failureText(), u"Не получилось расшифровать: "_s);
    model.transcribeAgain();
    EXPECT_EQ(book.calls, QStringList{"again"});
}

}  // namespace
