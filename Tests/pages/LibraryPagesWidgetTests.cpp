// The history, notes, dictionary and snippets pages offscreen, over a real library in a folder
// of the test's own: what they show, what their controls write, and their pictures.
#include "PageShots.h"
#include "ScreenReader.h"
#include "core/Library.h"
#include "pages/DictionaryPage.h"
#include "pages/HistoryPage.h"
#include "pages/NotesPage.h"
#include "pages/PageSwitch.h"
#include "pages/SnippetsPage.h"
#include "settings/Bindings.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

#include <cmath>
#include <optional>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

// Builds one transcript for a test; only text, source, title and duration are set. The duration is
// in seconds: an entry of 3 shows as "0:03" in its card's meta line. Id and date stay at what
// Transcript starts with, and the tests find an entry again by that id.
Transcript entry(const QString& text, Transcript::Source source = Transcript::Source::dictation,
                 std::optional<QString> title = std::nullopt, double duration = 12) {
    Transcript t;
    t.text = text;
    t.source = source;
    t.title = std::move(title);
    t.duration = duration;
    return t;
}

// Everything a page needs, over one preferences store. The order of the members matters: `library`
// and `bindings` are built from `language.prefs` and `folder`, so those two come first and are
// destroyed last. Pages hold references into the rig, so a test declares the rig before its pages.
struct LibraryRig {
    explicit LibraryRig(const QString& code = QStringLiteral("ru"))
        : language(code),
          folder(test::freshFolder(QStringLiteral("library-pages"))),
          library(folder, language.prefs),
          bindings(language.prefs) {}

    // The services a list of cards works with. The confirmation lambda reads `answer` when the
    // question is asked, not when the services are made, so a test can change the reply on a page
    // already open. It keeps `this` and a pointer to the clipboard, so the rig has to outlive the
    // page and stay where it is.
    HistoryListModel::Services rows() {
        return {.clipboard = &clipboard, .confirm = [this](const Confirmation&) { return answer; }};
    }
    // Reads a library file as it stands on disk. The flush comes first, so that a change still
    // waiting to be written is in the file. Content that is not a JSON array comes back as an
    // empty array, so an empty result alone does not prove that the file exists.
    QJsonArray onDisk(const char* file) {
        library.flush();
        return QJsonDocument::fromJson(test::readFile(folder + QLatin1Char('/') + QLatin1String(file))).array();
    }

    test::InterfaceLanguage language;
    QString folder;
    Library library;
    settings::Bindings bindings;
    test::FakeClipboard clipboard;
    // What each question asked through `rows()` is answered with; true lets a deletion go ahead.
    bool answer = true;
};

// Types the text as key presses (QTest's own typing knows ASCII letters only).
void type(QWidget* widget, const QString& text) {
    // Each character is a press and a release sent straight to the widget. sendEvent returns once
    // the widget has handled them, so the checks that follow see the effect without a turn of the
    // event loop, and the widget needs no keyboard focus to receive them.
    for (const QChar c : text) {
        // A line break goes as the Return key with the text "\r", as a keyboard sends it. Any
        // other character carries key code 0, so the widget can only act on the event's text; that
        // is what lets Cyrillic through.
        const int key = c == u'\n' ? int(Qt::Key_Return) : 0;
        const QString typed = c == u'\n' ? QStringLiteral("\r") : QString(c);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, typed);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

// Runs the event loop a fixed six times, because handling one event often posts another: a data
// change posts a layout, and the layout posts a paint. It does not wait for time to pass, so a
// test of an animation also needs qWait.
void settle() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
}

// Five entries whose positions the tests rely on: 0 is long enough to expand and alone contains
// "четверг", 1 is the only note and lasts 3 seconds, 2 comes from a file, 3 is a link with a
// title, and 4 is the only Hebrew one. Changing the order or these words changes what the searches
// and counts below find.
QList<Transcript> sampleHistory() {
    QList<Transcript> list{
        entry(QStringLiteral("Созвон с командой перенесли на четверг, в три часа. Нужно подготовить отчёт по "
                             "продажам за ноябрь и разослать его всем участникам до среды, чтобы было время "
                             "прочитать и задать вопросы."),
              Transcript::Source::dictation, std::nullopt, 21),
        entry(QStringLiteral("Купить молоко и хлеб"), Transcript::Source::note, std::nullopt, 3),
        entry(QStringLiteral("Интервью с основателем: как мы начинали, первые клиенты, что бы сделали иначе."),
              Transcript::Source::file, std::nullopt, 3725),
        entry(QStringLiteral("В этом видео разбираем, как устроена локальная расшифровка речи."),
              Transcript::Source::link, QStringLiteral("Как работает распознавание речи на компьютере"), 0),
        entry(QStringLiteral("שלום, זה טקסט מימין לשמאל"), Transcript::Source::dictation, std::nullopt, 4),
    };
    // Newest first, an hour apart: entry 0 is at 14:05, entry 1 at 13:05 and entry 4 at 10:05.
    for (int i = 0; i < list.size(); ++i)
        list[i].date = QDateTime(QDate(2026, 12, 13), QTime(14, 5)).addSecs(-3600 * i);
    return list;
}

// The history page over the sample history, shown `height` high.
std::unique_ptr<HistoryPage> shownHistory(LibraryRig& rig, int height) {
    // The history is in the library before the page is built, so the page starts out with its five
    // cards. The caller keeps the returned page in a variable declared after the rig, which
    // destroys the page first.
    rig.library.setHistory(sampleHistory());
    auto page = std::make_unique<HistoryPage>(HistoryServices{rig.library, rig.rows()});
    page->resize(780, height);
    page->show();
    settle();
    return page;
}

// ---- History ----

// Enter in a question takes its default answer: the confirmation for an ordinary question,
// the harmless one for a deletion; Escape never confirms.
TEST(ConfirmDialog, EnterNeverConfirmsADeletion) {
    // One question and the key that answers it: whether it is about a deletion, the key pressed,
    // and whether the dialog should then report a confirmation.
    struct Row {
        bool destructive;
        Qt::Key key;
        bool confirmed;
    };
    for (const Row row : {Row{false, Qt::Key_Return, true}, Row{true, Qt::Key_Return, false},
                          Row{true, Qt::Key_Escape, false}}) {
        QString defaultText;
        // askInDialog blocks until the question is answered, so the key press has to be queued
        // before it is called; the timer fires inside the dialog's own event loop. The captured
        // locals stay valid, since the dialog closes within the same round of the loop.
        QTimer::singleShot(0, [&] {
            QWidget* box = nullptr;
            // The timer can fire before the dialog has become the active modal widget, so its
            // appearance is waited for.
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return (box = QApplication::activeModalWidget()) != nullptr; }));
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->isDefault()) defaultText = b->text();
            // The key goes to the dialog itself and not to a button, so it is the dialog that
            // decides which button answers. The default button's text is read before this, while
            // the dialog is still open.
            QTest::keyClick(box, row.key);
        });
        const bool confirmed = askInDialog(Confirmation{.message = QStringLiteral("Удалить?"),
                                                        .confirm = QStringLiteral("Удалить"),
                                                        .cancel = QStringLiteral("Отмена"),
                                                        .destructive = row.destructive});
        EXPECT_EQ(confirmed, row.confirmed) << row.destructive << " " << row.key;
        EXPECT_EQ(defaultText, row.destructive ? QStringLiteral("Отмена") : QStringLiteral("Удалить"));
    }
}

TEST(HistoryPage, SubtitleCountsTheWholeHistoryAndThePlaceholderFollowsTheQuery) {
    LibraryRig rig;
    // A page over an empty library, never shown: its texts and the state of its button have to be
    // right from construction.
    HistoryPage empty(HistoryServices{rig.library, rig.rows()});
    EXPECT_EQ(empty.subtitle()->text(), QStringLiteral("0 записей"));
    EXPECT_FALSE(empty.clearButton()->isEnabled());
    EXPECT_TRUE(test::shown(empty.placeholder()) || empty.placeholder()->parentWidget());
    EXPECT_EQ(empty.placeholder()->text(), QStringLiteral("Здесь появятся ваши диктовки."));

    rig.library.setHistory(sampleHistory());
    HistoryPage page(HistoryServices{rig.library, rig.rows()});
    page.resize(780, 700);
    page.show();
    settle();
    EXPECT_EQ(page.subtitle()->text(), QStringLiteral("5 записей"));
    EXPECT_TRUE(page.clearButton()->isEnabled());
    EXPECT_TRUE(test::shown(page.list()));
    // The query is in capitals while the entry has "четверг" in small letters, so finding one row
    // shows that the search ignores case, for Cyrillic too.
    type(page.searchField(), QStringLiteral("ЧЕТВЕРГ"));
    EXPECT_EQ(page.filter().rowCount(), 1);
    // This is typed after what is already in the field, making the query "ЧЕТВЕРГzz", which
    // matches nothing. The subtitle and the clear button still speak of all five entries, not of
    // the matches.
    type(page.searchField(), QStringLiteral("zz"));
    EXPECT_TRUE(test::shown(page.placeholder()));
    EXPECT_EQ(page.placeholder()->text(), QStringLiteral("Ничего не найдено."));
    EXPECT_EQ(page.subtitle()->text(), QStringLiteral("5 записей"));
    EXPECT_TRUE(page.clearButton()->isEnabled());
    // An entry the query hides still counts.
    rig.library.insertTranscript(entry(QStringLiteral("не подходит")));
    EXPECT_EQ(page.subtitle()->text(), QStringLiteral("6 записей"));
    // Drops the first entry, which brings the count from six back to five, so that the next
    // insertion makes it six again.
    rig.library.setHistory(rig.library.history().mid(1));
    // A dictation that lands while the page is open shows at the top.
    page.searchField()->clear();
    rig.library.insertTranscript(entry(QStringLiteral("только что")));
    EXPECT_EQ(page.subtitle()->text(), QStringLiteral("6 записей"));
    // Row 0 of the filter is the top card shown; sourceRow turns it into the row of the model
    // underneath.
    EXPECT_EQ(page.model().entry(page.filter().sourceRow(0)).text, QStringLiteral("только что"));
}

// Dictations kept for a model have no text yet: each card says, in the text's place, that its
// recording waits for a model, or what else it waits on (its folder cannot be reached, as the
// home page says), or why none could recognise it and where the recording is, or that the
// recording is not where it was kept. The header counts the entries in the language's plural
// forms.
TEST(HistoryPage, KeptDictationsSayWhatBecameOfThemAndTheCountAgrees) {
    // The texts expected in one language. `cards` runs parallel to the `history` list built below,
    // so the two have to be kept in the same order.
    struct Language {
        QString code;
        QStringList counts;  // for 1, 2, 5, 21 entries
        QStringList cards;
    };
    // 21 is among the counts because the languages part ways there: Russian goes back to the form
    // used for one ("21 запись"), while English keeps the plural ("21 entries"). The last card is
    // the same in both, being an entry's own text and not a message.
    const Language languages[] = {
        {QStringLiteral("ru"),
         {"1 запись", "2 записи", "5 записей", "21 запись"},
         {"Не распознано: запись ждёт модель распознавания",
          "Не распознано: не расслышал ни слова. Запись сохранена: Audio/2026-12-13_14-00-00.wav",
          "Не распознано: папка аудиозаписей недоступна. Запись сохранена: Audio/kept-2026-12-13_13-55-00.wav",
          "Не распознано: запись Audio/kept-2026-12-13_13-50-00.wav не найдена",
          "Не распознано: запись удалена до распознавания", "Готовый текст"}},
        {QStringLiteral("en"),
         {"1 entry", "2 entries", "5 entries", "21 entries"},
         {"Not recognised: the recording is waiting for a speech model",
          "Not recognised: no words were heard. The recording is kept: Audio/2026-12-13_14-00-00.wav",
          "Not recognised: the recordings folder cannot be reached. The recording is kept: "
          "Audio/kept-2026-12-13_13-55-00.wav",
          "Not recognised: the recording Audio/kept-2026-12-13_13-50-00.wav was not found",
          "Not recognised: the recording was deleted before it could be recognised", "Готовый текст"}},
    };
    for (const Language& language : languages) {
        LibraryRig rig(language.code);
        // Five entries with no text, told apart only by their remaining fields: the name of the
        // kept recording, the reason of a failure and the state of the recording. The card's
        // message follows from which of these are set.
        Transcript waiting = entry(QString()), failed = entry(QString()), away = entry(QString()),
                   missing = entry(QString()), lost = entry(QString());
        waiting.pendingAudio = QStringLiteral("2026-12-13_14-05-00.wav");
        failed.pendingAudio = QStringLiteral("2026-12-13_14-00-00.wav");
        away.pendingAudio = QStringLiteral("kept-2026-12-13_13-55-00.wav");
        missing.pendingAudio = QStringLiteral("kept-2026-12-13_13-50-00.wav");
        // Stored in Russian: shown in the language in force.
        failed.recognitionFailure = QStringLiteral("не расслышал ни слова");
        // No failure reason is set here: the state alone makes the card say that the folder cannot
        // be reached, and the file's name is still given.
        away.recordingState = Transcript::RecordingState::folderAway;
        missing.recordingState = Transcript::RecordingState::notFound;
        // As earlier versions marked a recording that was not there.
        lost.recognitionFailure = QStringLiteral("запись удалена до распознавания");
        QList<Transcript> history{waiting, failed, away, missing, lost, entry(QStringLiteral("Готовый текст"))};
        // Five minutes apart, newest first, which matches the times in the recordings' names:
        // 14:05, 14:00, 13:55 and 13:50 for the first four entries.
        for (int i = 0; i < history.size(); ++i)
            history[i].date = QDateTime(QDate(2026, 12, 13), QTime(14, 5)).addSecs(-300 * i);
        rig.library.setHistory(history.mid(0, 1));
        // The page is built over a single entry and the history then changes under it. The
        // subtitle is read right after each change, with no turn of the event loop between, so it
        // has to be updated within setHistory itself.
        auto page = std::make_unique<HistoryPage>(HistoryServices{rig.library, rig.rows()});
        EXPECT_EQ(page->subtitle()->text(), language.counts[0]);
        rig.library.setHistory(history.mid(0, 2));
        EXPECT_EQ(page->subtitle()->text(), language.counts[1]);
        for (const int n : {5, 21}) {
            // For 5 this takes the first five of the six entries; for 21 it takes all six and the
            // loop below adds fifteen more.
            QList<Transcript> many = history.mid(0, std::min<qsizetype>(n, history.size()));
            while (many.size() < n) many << entry(QStringLiteral("ещё"));
            rig.library.setHistory(many);
            EXPECT_EQ(page->subtitle()->text(), language.counts[n == 5 ? 2 : 3]);
        }
        // Puts back the six entries alone, so that child `i` of the list corresponds to
        // `language.cards[i]`.
        rig.library.setHistory(history);
        page->resize(780, 600);
        page->show();
        settle();
        // The cards are painted by a delegate and are no widgets of their own, so their texts are
        // read through the accessibility interface, where each card is a child of the list.
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(page->list());
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->childCount(), history.size());
        for (int i = 0; i < history.size(); ++i)
            EXPECT_EQ(list->child(i)->text(QAccessible::Name), language.cards[i]) << language.code.toStdString();
        test::shoot(page.get(), QStringLiteral("history-kept-") + language.code, 600);
    }
}

// A card follows its entry while the page shows it: a kept dictation that fails, then is
// recognised, shows each in turn, at the height its text takes, as the card's own lines say
// (selected and copied as a person would: a press on the text, Ctrl+A, Ctrl+C).
TEST(HistoryPage, ACardShowsWhatItsEntryBecameWhileThePageIsShown) {
    LibraryRig rig;
    Transcript kept = entry(QString());
    kept.pendingAudio = QStringLiteral("2026-12-13_14-05-00.wav");
    rig.library.setHistory({kept, entry(QStringLiteral("Готовый текст"))});
    HistoryPage page(HistoryServices{rig.library, rig.rows()});
    page.resize(780, 600);
    page.show();
    settle();
    HistoryList* list = page.list();
    // Returns what the first card says at the moment of the call. The point lies just inside the
    // card's padding, on the first line of its text, so the click puts the selection in that card;
    // Ctrl+A then takes all of the text and Ctrl+C copies it. The card's rectangle is asked for
    // each time because its height changes between calls.
    const auto shown = [&] {
        const QRect card = list->cardRect(0);
        const QPoint onText =
            card.topLeft() + QPoint(HistoryRowDelegate::kPadding + 3, HistoryRowDelegate::kPadding + 6);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onText);
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        settle();
        return rig.clipboard.text();
    };
    EXPECT_EQ(shown(), QStringLiteral("Не распознано: запись ждёт модель распознавания"));
    // The height of a card with one line of text, kept to compare with the card once its text
    // needs two.
    const int oneLine = list->cardRect(0).height();

    // The recording's name is still set, so the card adds to the reason where the recording is
    // kept. The change goes through the library by id, and the open page has to pick it up by
    // itself.
    rig.library.changeTranscript(kept.id, [](Transcript& t) { t.recognitionFailure = QStringLiteral("сбой модели"); });
    settle();
    EXPECT_EQ(shown(), QStringLiteral("Не распознано: сбой модели. Запись сохранена: Audio/2026-12-13_14-05-00.wav"));
    // What a successful recognition leaves: a text, with neither a waiting recording nor a
    // failure. The card then shows the text alone.
    rig.library.changeTranscript(kept.id, [](Transcript& t) {
        t.text = QStringLiteral("Привет мир");
        t.pendingAudio.reset();
        t.recognitionFailure.reset();
    });
    settle();
    EXPECT_EQ(shown(), QStringLiteral("Привет мир"));
    // A text of two lines makes the card taller.
    const QString longer = QStringLiteral("Созвон с командой перенесли на четверг, в три часа: нужно подготовить "
                                          "отчёт по продажам за ноябрь и разослать его.");
    rig.library.changeTranscript(kept.id, [&](Transcript& t) { t.text = longer; });
    settle();
    EXPECT_GT(list->cardRect(0).height(), oneLine);
    EXPECT_EQ(shown(), longer);
}

// The three buttons of a card, pressed where they are painted; then clearing everything.
TEST(HistoryPage, CardButtonsCopyExpandAndDelete) {
    LibraryRig rig;
    rig.library.setHistory(sampleHistory());
    HistoryPage page(HistoryServices{rig.library, rig.rows()});
    page.resize(780, 800);
    page.show();
    settle();
    HistoryList* list = page.list();
    // The buttons are painted parts of the card and not widgets, so the click goes to the viewport
    // at the button's centre. The rectangle is worked out anew for each press, since expanding or
    // deleting a card moves the ones below it. The pointer is moved there first, as a person's
    // would be.
    const auto press = [&](int row, HistoryRowDelegate::Button button) {
        const QRect r = HistoryRowDelegate::buttonRect(list->cardRect(row), button);
        QTest::mouseMove(list->viewport(), r.center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        settle();
    };
    press(1, HistoryRowDelegate::Button::copy);
    EXPECT_EQ(rig.clipboard.text(), QStringLiteral("Купить молоко и хлеб"));
    EXPECT_TRUE(page.model().copied(rig.library.history()[1].id));

    // Expanding and collapsing ease the card's height over 0.2 s.
    const int collapsed = list->cardRect(0).height();
    press(0, HistoryRowDelegate::Button::expand);
    EXPECT_TRUE(page.model().expanded(rig.library.history()[0].id));
    // Right after the press the card is marked as expanded, but its height has hardly begun to
    // grow. A card that jumped to its full height would fail here.
    EXPECT_LT(list->cardRect(0).height(), collapsed + 10);
    // The full length of the animation plus 150 ms to spare, so that the height read next is the
    // final one.
    QTest::qWait(HistoryRowDelegate::kExpandMs + 150);
    settle();
    const int expanded = list->cardRect(0).height();
    EXPECT_GT(expanded, collapsed + 10);
    press(0, HistoryRowDelegate::Button::expand);
    // Halfway through collapsing, the card has to be lower already than when it was expanded;
    // after the second wait it has to be back at exactly the height it started with.
    QTest::qWait(HistoryRowDelegate::kExpandMs / 2);
    settle();
    EXPECT_LT(list->cardRect(0).height(), expanded);
    QTest::qWait(HistoryRowDelegate::kExpandMs + 150);
    settle();
    EXPECT_EQ(list->cardRect(0).height(), collapsed);

    // The id is taken before the press, because afterwards index 2 belongs to the entry that
    // followed.
    const QUuid gone = rig.library.history()[2].id;
    press(2, HistoryRowDelegate::Button::remove);
    ASSERT_EQ(rig.library.history().size(), 4);
    EXPECT_EQ(page.model().rowOf(gone), -1);
    EXPECT_EQ(rig.onDisk("history.json").size(), 4);

    // A refused question leaves the remaining four entries as they are. The same button with the
    // answer changed to yes then empties the history, brings the placeholder back and disables the
    // button.
    rig.answer = false;
    page.clearButton()->click();
    EXPECT_EQ(rig.library.history().size(), 4);
    rig.answer = true;
    page.clearButton()->click();
    settle();
    EXPECT_TRUE(rig.library.history().isEmpty());
    EXPECT_TRUE(test::shown(page.placeholder()));
    EXPECT_FALSE(page.clearButton()->isEnabled());
}

// The cards by keyboard: the arrows move between them (the list scrolls to the card), Ctrl+C
// copies the card's text, Return expands it, Delete deletes its entry (with no question, as
// the card's button does); Home and End go to the first and the last.
TEST(HistoryPage, CardsAnswerTheKeyboard) {
    LibraryRig rig;
    const auto shown = shownHistory(rig, 420);
    HistoryPage& page = *shown;
    HistoryList* list = page.list();
    EXPECT_EQ(list->focusPolicy(), Qt::StrongFocus);
    const auto current = [&] { return list->currentIndex().row(); };
    // A copy from before any deletion, so `history[1]` still means the deleted entry at the end of
    // the test.
    const QList<Transcript> history = rig.library.history();

    // No card is current when the page opens, so the first Down lands on row 0 and only the second
    // on row 1.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(current(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(current(), 1);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(rig.clipboard.text(), history[1].text);
    EXPECT_TRUE(page.model().copied(history[1].id));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(page.model().expanded(history[1].id));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(page.model().expanded(history[1].id));

    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(current(), 4);
    // The whole of the last card has to be inside the viewport, not just a part of it; on failure
    // the card's top is printed, which tells how far the list scrolled.
    EXPECT_TRUE(list->viewport()->rect().contains(list->cardRect(4))) << list->cardRect(4).y();
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(current(), 0);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);

    // Home left the keys on row 0, so Down moves to row 1 and Delete removes `history[1]`.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(rig.library.history().size(), 4);
    EXPECT_EQ(page.model().rowOf(history[1].id), -1);
    EXPECT_EQ(rig.onDisk("history.json").size(), 4);
    EXPECT_TRUE(list->currentIndex().isValid());  // the keys stay on a card
}

// A screen reader sees each card as an item of the list, named by its text, with its three
// buttons by name; pressing one through the accessibility interface does what a click does,
// for the cards a search leaves too.
TEST(HistoryPage, AScreenReaderListsTheCardsAndPressesTheirButtons) {
    LibraryRig rig;
    const auto shown = shownHistory(rig, 800);
    HistoryPage& page = *shown;
    const QList<Transcript> history = rig.library.history();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(page.list());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 5);
    QAccessibleInterface* card = list->child(1);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->role(), QAccessible::ListItem);
    EXPECT_EQ(card->text(QAccessible::Name), history[1].text);
    // Entry 1 lasts 3 seconds, which the meta line writes as 0:03.
    EXPECT_TRUE(card->text(QAccessible::Description).contains(QStringLiteral("0:03"))) << "the meta line";
    EXPECT_EQ(card->parent(), list);
    EXPECT_EQ(list->indexOfChild(card), 1);
    // The same pointer is expected: a screen reader keeps hold of the object it was given, so a
    // new one for each request would make one card look like many.
    EXPECT_EQ(list->child(1), card);  // the same card when asked again
    EXPECT_TRUE(card->state().expandable);
    ASSERT_EQ(card->childCount(), 3);
    QStringList names;
    for (int i = 0; i < card->childCount(); ++i) {
        QAccessibleInterface* button = card->child(i);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->parent(), card);
        // A button's rectangle has to lie inside its card's, so that assistive tools which go by
        // position find the button within the card.
        EXPECT_TRUE(card->rect().contains(button->rect()));
        ASSERT_NE(button->actionInterface(), nullptr);
        EXPECT_EQ(button->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
        names << button->text(QAccessible::Name);
    }
    // The order is part of what is tested: child 0 copies, child 1 expands and child 2 deletes,
    // and the presses below go by these indices.
    EXPECT_EQ(names, (QStringList{"Скопировать", "Развернуть", "Удалить"}));
    const auto press = [](QAccessibleInterface* button) {
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };

    press(card->child(0));
    // The effect is waited for and not read at once, so the test holds whether the action runs
    // inside doAction or on a later turn of the event loop.
    ASSERT_TRUE(test::waitUntil([&] { return rig.clipboard.text() == history[1].text; }));
    press(card->child(1));
    ASSERT_TRUE(test::waitUntil([&] { return page.model().expanded(history[1].id); }));
    EXPECT_TRUE(card->state().expanded);

    // After a search, the cards are the matches.
    type(page.searchField(), QStringLiteral("ЧЕТВЕРГ"));
    // The `list` interface obtained before the search is used again: its children have to follow
    // the filter, so one match leaves one child.
    ASSERT_EQ(list->childCount(), 1);
    QAccessibleInterface* match = list->child(0);
    EXPECT_EQ(match->text(QAccessible::Name), history[0].text);
    // Child 2 is the delete button. The library keeps four entries, yet the list ends up with no
    // children, because the query is still in the field and the only match is gone.
    press(match->child(2));
    ASSERT_TRUE(test::waitUntil([&] { return rig.library.history().size() == 4; }));
    EXPECT_EQ(page.model().rowOf(history[0].id), -1);
    EXPECT_EQ(list->childCount(), 0);
}

// A drag over a card's text selects it and Ctrl+C copies what it covers: across a line the
// text breaks with a line break, across one the width breaks without; a double click takes
// a word; a press off the text ends the selection. The card's own copy mark stays off.
TEST(HistoryPage, ADragSelectsCardTextAndCtrlCCopiesIt) {
    LibraryRig rig;
    // 240 characters with no line break of their own, so any break seen on the card comes from its
    // width.
    const QString wrapped = QStringLiteral("слово ").repeated(40);
    rig.library.setHistory({entry(QStringLiteral("первая строка\nвторая строка\nтретья")),
                            entry(QStringLiteral("Привет мир, это проверка выделения")), entry(wrapped)});
    HistoryPage page(HistoryServices{rig.library, rig.rows()});
    page.resize(780, 800);
    page.show();
    settle();
    HistoryList* list = page.list();
    QWidget* viewport = list->viewport();
    const QFont font = HistoryRowDelegate::textFont();
    const QFontMetrics metrics(font);
    // The place after `before` on line `line` of card `row`.
    const auto at = [&](int row, int line, const QString& before) {
        const QRect card = list->cardRect(row);
        return QPoint(
            card.left() + HistoryRowDelegate::kPadding + metrics.horizontalAdvance(before),
            card.top() + HistoryRowDelegate::kPadding + line * metrics.lineSpacing() + metrics.lineSpacing() / 2);
    };
    // The pointer passes through the middle of the way before it reaches the end, so the list gets
    // several moves with the button held, as in a real drag.
    const auto drag = [&](QPoint from, QPoint to) {
        QTest::mouseMove(viewport, from);
        QTest::mousePress(viewport, Qt::LeftButton, {}, from);
        QTest::mouseMove(viewport, (from + to) / 2);
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        settle();
    };
    // The clipboard is filled with a known text first, so a Ctrl+C that copies nothing gives
    // "before" and not the result of the previous step.
    const auto copied = [&] {
        rig.clipboard.setText(QStringLiteral("before"));
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
        return rig.clipboard.text().value_or(QString());
    };

    drag(at(1, 0, {}), at(1, 0, QStringLiteral("Привет мир")));
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(copied(), QStringLiteral("Привет мир"));
    EXPECT_FALSE(page.model().copied(rig.library.history()[1].id));
    // Dragged backwards, from the second line of a card into its first.
    drag(at(0, 1, QStringLiteral("вторая")), at(0, 0, QStringLiteral("первая ")));
    EXPECT_EQ(copied(), QStringLiteral("строка\nвторая"));
    // The card's own lines, worked out again to learn where its first line breaks. The width has
    // to equal the one the card gives its text, or `lines[0]` would end at another word than on
    // the card and the comparison below would fail.
    const QStringList lines = HistoryRowDelegate::textLines(
        wrapped, font, list->delegate().width() - 2 * HistoryRowDelegate::kPadding - 36 - 3 * 28 - 4, false);
    ASSERT_EQ(lines.size(), 2);
    // From the start of the first line to three letters into the second. The two parts are joined
    // with nothing between them, since this break is not in the entry's text.
    drag(at(2, 0, {}), at(2, 1, QStringLiteral("сло")));
    EXPECT_EQ(copied(), lines[0] + QStringLiteral("сло"));

    // The double click lands in the middle of "проверка", after its first three letters, and takes
    // the whole word. Ctrl+A then widens the selection to the whole text of the same card.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at(1, 0, QStringLiteral("Привет мир, это про")));
    EXPECT_EQ(copied(), QStringLiteral("проверка"));
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(copied(), QStringLiteral("Привет мир, это проверка выделения"));

    // A press off the text (right of it, clear of the buttons) ends the selection; Ctrl+C then
    // copies the card pressed, whole.
    const QRect card = list->cardRect(2);
    // Counted from the card's lower right corner: 60 pixels in and 6 up. With no selection left,
    // Ctrl+C falls back to the card that was pressed, here all 240 characters of it.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(card.right() - 60, card.bottom() - 6));
    EXPECT_EQ(copied(), wrapped);
}

// A drag held below the list scrolls it and takes the lines it brings into view.
TEST(HistoryPage, ADragPastTheListScrollsIt) {
    LibraryRig rig;
    QString text;
    for (int i = 1; i <= 80; ++i) text += QStringLiteral("строка %1\n").arg(i);
    rig.library.setHistory({entry(text)});
    HistoryPage page(HistoryServices{rig.library, rig.rows()});
    page.resize(780, 400);
    page.show();
    settle();
    // A collapsed card shows two lines at most, so without expanding it the eighty lines would
    // leave nothing to scroll. The wait lets the card reach its full height before its rectangle
    // is read.
    page.model().toggleExpanded(rig.library.history()[0].id);
    QTest::qWait(HistoryRowDelegate::kExpandMs + 100);
    settle();
    HistoryList* list = page.list();
    QWidget* viewport = list->viewport();
    const QRect card = list->cardRect(0);
    const QPoint start(card.left() + HistoryRowDelegate::kPadding + 2, card.top() + HistoryRowDelegate::kPadding + 4);
    QTest::mouseMove(viewport, start);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // 40 pixels below the lower edge of the viewport. The pointer moves there once and then stays
    // still, so the scrolling has to go on by itself for as long as the button is held.
    const QPoint below(start.x() + 200, viewport->height() + 40);
    QTest::mouseMove(viewport, below);
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return list->verticalScrollBar()->value() > 200; }, 5000));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, below);
    const int scrolled = list->verticalScrollBar()->value();
    QTest::qWait(200);
    EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);  // the release stops it
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    const QString copied = rig.clipboard.text().value_or(QString());
    // The selection still begins at the first line, although that line has scrolled out of view.
    EXPECT_TRUE(copied.startsWith(QStringLiteral("строка 1\nстрока 2\n"))) << copied.left(40).toStdString();
    // More line breaks than the viewport has room for lines: the selection took in lines that came
    // into view only through the scrolling.
    EXPECT_GT(copied.count(u'\n'), viewport->height() / QFontMetrics(HistoryRowDelegate::textFont()).lineSpacing());
}

// Two lines at most, the second cut when more follows; expanded, every line.
TEST(HistoryRowDelegate, CollapsedCardsShowTwoLines) {
    const QFont font = HistoryRowDelegate::textFont();
    EXPECT_EQ(HistoryRowDelegate::textLines(QStringLiteral("коротко"), font, 400, false).size(), 1);
    const QString many = QStringLiteral("первая\nвторая\nтретья\nчетвёртая");
    // Four lines are cut to two, and the second ends in an ellipsis because more text follows. A
    // text that fits, like the one above, stays a single line.
    const QStringList two = HistoryRowDelegate::textLines(many, font, 400, false);
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0], QStringLiteral("первая"));
    EXPECT_TRUE(two[1].startsWith(QStringLiteral("вторая")) && two[1].endsWith(QStringLiteral("…")))
        << two[1].toStdString();
    EXPECT_EQ(HistoryRowDelegate::textLines(many, font, 400, true),
              (QStringList{"первая", "вторая", "третья", "четвёртая"}));
    // An empty text gives one empty line and not an empty list, so whoever lays out the lines has
    // one to work with.
    EXPECT_EQ(HistoryRowDelegate::textLines(QString(), font, 400, false), QStringList{QString()});
}

// A 1 MB entry, right-to-left text and a 10,000-character query: each step returns promptly
// and nothing is lost.
TEST(HistoryPage, HugeAndRightToLeftEntriesAndALongQuery) {
    LibraryRig rig;
    QString huge;
    while (huge.size() < 1'000'000) huge += QStringLiteral("очень длинная запись без конца ");
    QList<Transcript> history = sampleHistory();
    // The huge entry goes first, so it is the card at the top that gets laid out and painted when
    // the page is shown.
    history.prepend(entry(huge));
    rig.library.setHistory(history);
    QElapsedTimer clock;
    clock.start();
    HistoryPage page(HistoryServices{rig.library, rig.rows()});
    page.resize(780, 800);
    page.show();
    settle();
    EXPECT_LT(clock.elapsed(), 2000);
    clock.restart();
    page.model().toggleExpanded(history[0].id);
    QTest::qWait(HistoryRowDelegate::kExpandMs + 150);
    settle();
    // repaint paints before it returns, so the cost of drawing the expanded card falls within the
    // time measured below.
    page.list()->viewport()->repaint();
    // The limit is raised by the animation's length, since that time is spent waiting. The wait
    // above is 150 ms longer than that, which leaves 1850 ms for the work itself.
    EXPECT_LT(clock.elapsed(), 2000 + HistoryRowDelegate::kExpandMs);
    EXPECT_GT(page.list()->cardRect(0).height(), 1000);  // many lines of it, not all million characters
    clock.restart();
    page.searchField()->setText(QString(10'000, QLatin1Char('x')));
    settle();
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(page.filter().rowCount(), 0);
    // The word occurs in the Hebrew entry alone, the last of the sample, so a single card remains
    // and its copy button has to give `history.last()`.
    page.searchField()->setText(QStringLiteral("מימין"));
    settle();
    ASSERT_EQ(page.filter().rowCount(), 1);
    page.list()->viewport()->repaint();
    HistoryRowDelegate::Button copy = HistoryRowDelegate::Button::copy;
    const QRect r = HistoryRowDelegate::buttonRect(page.list()->cardRect(0), copy);
    QTest::mouseClick(page.list()->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(rig.clipboard.text(), history.last().text);
    page.model().copy(history[0].id);
    // Copying takes the entry's whole text, however little of it the card draws; the file, checked
    // next, holds all of it too.
    EXPECT_EQ(rig.clipboard.text()->size(), huge.size());
    EXPECT_EQ(rig.onDisk("history.json").first().toObject().value("text").toString().size(), huge.size());
}

// ---- Dictionary ----

TEST(DictionaryPage, EveryKeystrokeIsWrittenAndTheFieldStaysAsItIs) {
    LibraryRig rig;
    DictionaryPage page(rig.library, rig.bindings);
    page.resize(780, 700);
    page.show();
    settle();
    EXPECT_TRUE(test::shown(page.placeholder()));
    EXPECT_FALSE(test::shown(page.columnHeader()));

    // "Добавить" shows a row with the focus in it and stores nothing yet; pressed again (as
    // Space on a button that kept the focus would) it adds no second empty row.
    page.activateWindow();
    // focusWidget below gives a widget only while one of the application's windows is active, so
    // the test goes no further until this window is.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page, voxtell::test::scaled(5000)));
    page.addButton()->click();
    page.addButton()->click();
    settle();
    EXPECT_TRUE(rig.library.replacements().isEmpty());
    // Either there is no dictionary file yet or it holds an empty list; both mean that nothing was
    // stored.
    EXPECT_FALSE(QFile::exists(rig.folder + QStringLiteral("/dictionary.json")) &&
                 !rig.onDisk("dictionary.json").isEmpty());
    EXPECT_EQ(page.rowCount(), 1);
    EXPECT_TRUE(test::shown(page.columnHeader()));
    // The new row belongs to no stored rule, so there is no id to ask the page for it by. Its
    // field is found through the focus, which the button should have put there.
    QLineEdit* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(field, nullptr) << "the focus stayed on the button";
    EXPECT_EQ(field->placeholderText(), QStringLiteral("например, вокс телл"));

    // The first character stores the rule, in the same row.
    QStringList seen;
    // Goes letter by letter and notes what the library holds after each, so a write that waited
    // for a pause or for the field to lose the focus would show up as a gap in `seen`.
    for (const QChar c : QStringLiteral("вокс")) {
        type(field, QString(c));
        seen << (rig.library.replacements().isEmpty() ? QString() : rig.library.replacements()[0].from);
    }
    EXPECT_EQ(seen, (QStringList{"в", "во", "вок", "вокс"}));
    const QUuid first = rig.library.replacements()[0].id;
    // The row that had no rule has become the row of the stored one, with the same field in it. A
    // row built anew would take the focus and the cursor away in the middle of a word.
    EXPECT_EQ(page.row(first)->from(), field);
    EXPECT_EQ(page.row(first)->to()->placeholderText(), QStringLiteral("Voxtell"));
    // A second rule, stored with its first character too.
    page.addButton()->click();
    settle();
    ASSERT_EQ(page.rowCount(), 2);
    QLineEdit* secondField = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(secondField, nullptr);
    EXPECT_NE(secondField, field);
    type(secondField, QStringLiteral("ч"));
    ASSERT_EQ(rig.library.replacements().size(), 2);
    // A screen reader tells every control apart: the switch by its card's title, each "−" by the
    // words of its rule, as typed, and each field by the heading over its column.
    EXPECT_EQ(test::namingFaults(&page).join('\n').toStdString(), "");
    EXPECT_EQ(page.smartSwitch()->accessibleName(), QStringLiteral("Умный словарь"));
    EXPECT_EQ(page.row(first)->deleteButton()->accessibleName(), QStringLiteral("Удалить: вокс"));
    for (QLineEdit* ruleField : {page.row(first)->from(), page.row(first)->to()}) {
        QAccessibleInterface* named = QAccessible::queryAccessibleInterface(ruleField);
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(named->role(), QAccessible::EditableText);
        EXPECT_EQ(named->text(QAccessible::Name),
                  ruleField == field ? QStringLiteral("Что заменить") : QStringLiteral("На что"));
    }
    // Typed after the "ч" already there, making "чат"; the name of the delete button has to follow
    // each change of the field.
    type(secondField, QStringLiteral("ат"));
    EXPECT_EQ(page.row(rig.library.replacements()[1].id)->deleteButton()->accessibleName(),
              QStringLiteral("Удалить: чат"));
    field->setFocus();
    // Each keystroke is in the file by the time the page shows it (nothing waits for the
    // library's writer here).
    EXPECT_EQ(QJsonDocument::fromJson(test::readFile(rig.folder + QStringLiteral("/dictionary.json")))
                  .array()[0]
                  .toObject()
                  .value("from")
                  .toString(),
              QStringLiteral("вокс"));
    EXPECT_EQ(page.row(first)->from(), field);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->cursorPosition(), 4);
    EXPECT_EQ(rig.onDisk("dictionary.json")[0].toObject().value("from").toString(), QStringLiteral("вокс"));

    // A change from elsewhere shows in its row, the same row.
    QList<Replacement> list = rig.library.replacements();
    // The id stays and only the replacement changes, so the page has to find the existing row by
    // its id and update it; building another would fail the comparison of pointers below.
    const QUuid second = list[1].id;
    RuleRow* secondRow = page.row(second);
    list[1].to = QStringLiteral("GPT");
    rig.library.setReplacements(list);
    EXPECT_EQ(page.row(second), secondRow);
    EXPECT_EQ(secondRow->to()->text(), QStringLiteral("GPT"));

    // One rule is deleted through the page's method and the other with its row's button.
    // `secondRow` is used after the first deletion, so deleting a rule has to leave the other rows
    // alone.
    page.deleteRule(first);
    secondRow->deleteButton()->click();
    settle();
    EXPECT_EQ(page.rowCount(), 0);
    EXPECT_TRUE(test::shown(page.placeholder()));
    EXPECT_EQ(rig.onDisk("dictionary.json"), QJsonArray());
}

// A long dictionary shows its first rows at once and the rest over the next turns; a field
// typed into meanwhile stays as it is.
TEST(DictionaryPage, LongListsAreBuiltOverSeveralTurns) {
    LibraryRig rig;
    QList<Replacement> rules;
    // Three full portions and one rule more, so the last turn adds a single row: the case where a
    // portion is not full.
    for (int i = 0; i < 3 * DictionaryPage::kRowsPerTurn + 1; ++i)
        rules << Replacement{QUuid::createUuid(), QStringLiteral("правило %1").arg(i), QStringLiteral("Rule")};
    rig.library.setReplacements(rules);
    DictionaryPage page(rig.library, rig.bindings);
    EXPECT_EQ(page.rowCount(), DictionaryPage::kRowsPerTurn);
    // A rule whose row is not built yet has none to give: the page answers with a null pointer,
    // which callers have to expect while a long list is still being filled.
    EXPECT_EQ(page.row(rules.last().id), nullptr);
    QLineEdit* first = page.row(rules[0].id)->from();
    // Edits the first rule while the other rows are still to come. The change goes through the
    // library, and the page has to take it in without starting over, or the field in `first` would
    // be replaced.
    page.setFrom(rules[0].id, QStringLiteral("первое"));
    settle();
    EXPECT_EQ(page.rowCount(), rules.size());
    EXPECT_EQ(page.row(rules[0].id)->from(), first);
    EXPECT_EQ(first->text(), QStringLiteral("первое"));
    EXPECT_EQ(page.row(rules.last().id)->from()->text(), rules.last().from);
}

TEST(DictionaryPage, SmartSwitchIsOnUntilTurnedOff) {
    LibraryRig rig;
    DictionaryPage page(rig.library, rig.bindings);
    EXPECT_TRUE(page.smartSwitch()->isChecked());
    page.smartSwitch()->click();
    // Nothing was stored for this switch in the rig, so on is its default; turning it off writes
    // an explicit false.
    EXPECT_EQ(rig.language.prefs.value(QStringLiteral("smartDictionary")), QJsonValue(false));
}

// ---- Snippets ----

TEST(SnippetsPage, RowsEditInPlaceAndTheTextGrowsToSixLines) {
    LibraryRig rig;
    SnippetsPage page(rig.library);
    page.resize(780, 700);
    page.show();
    settle();
    EXPECT_TRUE(test::shown(page.placeholder()));
    EXPECT_FALSE(test::shown(page.captions()));
    page.addButton()->click();
    settle();
    QJsonArray onDisk = rig.onDisk("snippets.json");
    // Unlike a dictionary rule, a snippet is stored as soon as it is added, with an empty trigger
    // and an empty text.
    ASSERT_EQ(onDisk.size(), 1);
    EXPECT_EQ(onDisk[0].toObject().value("trigger").toString(), QString());
    EXPECT_EQ(onDisk[0].toObject().value("text").toString(), QString());
    EXPECT_TRUE(test::shown(page.captions()));

    const QUuid id = rig.library.snippets()[0].id;
    SnippetRow* row = page.row(id);
    row->trigger()->setFocus();
    type(row->trigger(), QStringLiteral("мой адрес"));
    // Typing the trigger changed the library once for each letter, and the row is still the same
    // object with the focus in it.
    EXPECT_EQ(page.row(id), row);
    EXPECT_TRUE(row->trigger()->hasFocus());
    EXPECT_EQ(rig.onDisk("snippets.json")[0].toObject().value("trigger").toString(), QStringLiteral("мой адрес"));
    EXPECT_EQ(row->text()->shownLines(), 1);
    // A screen reader hears whose "−" it is, by the trigger as typed.
    EXPECT_EQ(row->deleteButton()->accessibleName(), QStringLiteral("Удалить: мой адрес"));
    EXPECT_EQ(test::namingFaults(&page).join('\n').toStdString(), "");
    row->text()->setFocus();
    // Eight lines, more than the field shows at once: it stops growing at `kMostLines` and
    // scrolls, while the file gets all eight.
    type(row->text(), QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
    settle();
    EXPECT_EQ(row->text()->shownLines(), GrowingTextField::kMostLines);
    EXPECT_EQ(rig.onDisk("snippets.json")[0].toObject().value("text").toString(),
              QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8"));
    EXPECT_TRUE(row->text()->hasFocus());

    // Two snippets with the same trigger: deleting one leaves the other.
    page.addButton()->click();
    const QUuid other = rig.library.snippets()[1].id;
    // Both snippets now have the same trigger, so only the id tells them apart; a deletion that
    // went by the trigger could remove the wrong one or both.
    page.setTrigger(other, QStringLiteral("мой адрес"));
    page.row(other)->deleteButton()->click();
    settle();
    ASSERT_EQ(rig.library.snippets().size(), 1);
    EXPECT_EQ(rig.library.snippets()[0].id, id);
    EXPECT_EQ(page.row(id), row);
}

// ---- Notes ----

struct FakeRecorder final : NoteRecorder {
    DictationPhase now = DictationPhase::idle;
    // When false, beginRecording is still noted in `calls` but the phase stays idle, as when there
    // is no microphone.
    bool startWorks = true;
    QStringList calls;
    DictationPhase phase() const override { return now; }
    void beginRecording() override {
        calls << "begin";
        if (startWorks) setPhase(DictationPhase::recording);
    }
    // Goes to transcribing and stays there, since nothing here delivers a text. A test that needs
    // another phase sets it itself.
    void finishRecording() override {
        calls << "finish";
        setPhase(DictationPhase::transcribing);
    }
    void markAsNote() override { calls << "note"; }
    // The phase is stored before the signal goes out, so a page that calls phase() in its handler
    // reads the new one.
    void setPhase(DictationPhase p) {
        now = p;
        Q_EMIT phaseChanged();
    }
};

TEST(NoteButton, PressDependsOnThePhase) {
    const struct {
        DictationPhase phase;
        bool startWorks;
        QStringList calls;
    } cases[] = {
        {DictationPhase::idle, true, {"begin", "note"}},
        {DictationPhase::idle, false, {"begin"}},  // no microphone: no note flag
        {DictationPhase::recording, true, {"finish"}},
        {DictationPhase::transcribing, true, {}},
    };
    for (const auto& c : cases) {
        FakeRecorder recorder;
        recorder.now = c.phase;
        recorder.startWorks = c.startWorks;
        // A press while idle begins a recording and then marks it as a note only if the phase has
        // really become recording. That is why the second case ends after "begin": a mark set with
        // no recording running has nothing to belong to.
        NoteButton::press(recorder);
        EXPECT_EQ(recorder.calls, c.calls) << int(c.phase);
    }
}

TEST(NotesPage, ListsOnlyNotesAndFollowsThePhase) {
    LibraryRig rig;
    FakeRecorder recorder;
    // This page and the one below share one recorder, and both stay open while its phase changes.
    NotesPage empty(NotesServices{rig.library, rig.bindings, recorder, rig.rows()});
    empty.resize(780, 700);
    empty.show();
    settle();
    EXPECT_TRUE(test::shown(empty.placeholder()));
    EXPECT_EQ(empty.placeholder()->height(), 240);
    EXPECT_EQ(empty.noteButton()->text(), QStringLiteral("Новая заметка"));

    rig.library.setHistory(sampleHistory());
    NotesPage page(NotesServices{rig.library, rig.bindings, recorder, rig.rows()});
    page.resize(780, 700);
    page.show();
    settle();
    EXPECT_TRUE(test::shown(page.list()));
    // One of the five sample entries is a note.
    EXPECT_EQ(page.list()->model()->rowCount(), 1);
    page.noteButton()->click();
    EXPECT_EQ(recorder.calls, (QStringList{"begin", "note"}));
    EXPECT_EQ(page.noteButton()->text(), QStringLiteral("Остановить"));
    page.noteButton()->click();
    // The recorder is transcribing now, and the button already has its idle words back. A press in
    // this phase adds nothing to `calls`, which the next lines check.
    EXPECT_EQ(page.noteButton()->text(), QStringLiteral("Новая заметка"));
    page.noteButton()->click();  // transcribing: nothing
    EXPECT_EQ(recorder.calls, (QStringList{"begin", "note", "finish"}));
    // The new note shows at the top; a dictation does not.
    rig.library.insertTranscript(entry(QStringLiteral("новая заметка"), Transcript::Source::note));
    rig.library.insertTranscript(entry(QStringLiteral("диктовка")));
    EXPECT_EQ(page.list()->model()->rowCount(), 2);
    EXPECT_EQ(page.list()->model()->index(0, 0).data().toString(), QStringLiteral("новая заметка"));

    EXPECT_TRUE(page.whenNoField()->isChecked());
    page.whenNoField()->click();
    EXPECT_EQ(rig.language.prefs.value(QStringLiteral("notesWhenNoField")), QJsonValue(false));
    // A click on the box's words toggles it too.
    QTest::mouseClick(page.whenNoFieldCaption(), Qt::LeftButton);
    EXPECT_TRUE(page.whenNoField()->isChecked());
    EXPECT_EQ(rig.language.prefs.value(QStringLiteral("notesWhenNoField")), QJsonValue(true));

    // As narrow as the smallest main window leaves it, the words wrap inside the page's
    // margin instead of running past its edge.
    page.resize(635, 700);
    settle();
    QLabel* words = page.whenNoFieldCaption();
    // The caption may sit inside other widgets, so its corner is mapped to the page's coordinates
    // before it is compared with the page's width.
    const QRect shown(words->mapTo(&page, QPoint(0, 0)), words->size());
    EXPECT_LE(shown.right(), page.width() - 36) << shown.right() << " of " << page.width();
    // More than one and a half line heights can only mean two lines or more, whatever the font's
    // exact measures.
    EXPECT_GT(words->height(), words->fontMetrics().lineSpacing() * 3 / 2) << "not wrapped";
}

// WCAG's contrast ratio of two colours.
double notesContrast(QColor a, QColor b) {
    const auto luminance = [](QColor c) {
        // Undoes the sRGB curve of one channel, since luminance is a sum of linear light: the dark
        // end is a straight line, the rest a power curve.
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // The lighter colour always goes on top, so the order of the arguments does not matter. The
    // result runs from 1 for equal colours to 21 for black and white: (1 + 0.05) / (0 + 0.05).
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The pixel of `area` in `image` that differs most from `from`.
QColor notesMostDistinct(const QImage& image, const QRect& area, QColor from) {
    // Starts from `from` itself, whose contrast with itself is 1. An area of one even colour
    // therefore gives `from` back, and the caller's check for 3:1 fails, as it should when nothing
    // is drawn there. The area has to lie inside the image.
    QColor best = from;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (const QColor c = image.pixelColor(x, y); notesContrast(c, from) > notesContrast(best, from)) best = c;
    return best;
}

// The box of "save to notes" reads in the light and the dark scheme of every palette: on, it is
// filled with the theme's accent and its tick stands out from the fill; off, its outline stands
// out from the page behind it (3:1, the contrast a control's parts need).
TEST(NotesPage, TheCheckBoxReadsInBothSchemesOfEveryPalette) {
    LibraryRig rig;
    FakeRecorder recorder;
    for (const bool dark : {false, true}) {
        // The dark scheme is held by an object that lives until the end of this round of the loop,
        // so it is in force for all the palettes below.
        std::optional<test::Dark> darkScheme;
        if (dark)
            darkScheme.emplace();
        else
            ui::applyAppearance(AppearanceMode::light);
        for (const ThemePalette& palette : ThemePalette::all()) {
            const std::string what = palette.id.toStdString() + (dark ? " dark" : " light");
            test::Backdrop window;
            ui::setTheme(&window, palette.id);
            auto* layout = new QVBoxLayout(&window);
            // No delete is needed: adding the page to the window's layout makes it the window's
            // child, and the window goes at the end of each palette's round.
            auto* page = new NotesPage(NotesServices{rig.library, rig.bindings, recorder, rig.rows()});
            layout->addWidget(page);
            window.resize(780, 400);
            window.show();
            settle();
            QCheckBox* box = page->whenNoField();
            QStyleOptionButton option;
            // The style is asked where it draws the box itself, without the space around it. Its
            // answer is in the check box's coordinates, and the picture is of the whole window,
            // hence the translation.
            option.initFrom(box);
            const QRect indicator = box->style()
                                        ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)
                                        .translated(box->mapTo(&window, QPoint(0, 0)));
            for (const bool on : {true, false}) {
                box->setChecked(on);
                settle();
                const QImage image = window.grab().toImage();
                // Three pixels to the left of the box at half its height: the page's own colour
                // next to it, which the outline has to stand out from.
                const QColor behind = image.pixelColor(indicator.left() - 3, indicator.center().y());
                if (on) {
                    // Three pixels in from the upper left corner of the box, taken as its fill. It
                    // has to be the accent exactly, so a blend with the outline or the tick would
                    // not pass.
                    const QColor fill = image.pixelColor(indicator.left() + 3, indicator.top() + 3);
                    EXPECT_EQ(fill.name().toStdString(), ui::color(palette.accent).name().toStdString()) << what;
                    const QColor tick = notesMostDistinct(image, indicator, fill);
                    EXPECT_GE(notesContrast(tick, fill), 3.0)
                        << what << ": tick " << tick.name().toStdString() << " on " << fill.name().toStdString();
                } else {
                    const QColor outline = notesMostDistinct(image, indicator, behind);
                    EXPECT_GE(notesContrast(outline, behind), 3.0)
                        << what << ": box " << outline.name().toStdString() << " on " << behind.name().toStdString();
                }
            }
        }
    }
    // The appearance is set for the application and not for a window, so it is put back to the
    // system's before other tests run.
    ui::applyAppearance(AppearanceMode::system);
}

// The notes' list scrolls with its page, which follows the card the keys move to.
TEST(NotesPage, ThePageFollowsTheCardTheKeysAreOn) {
    LibraryRig rig;
    // Twelve notes, rows 0 to 11, more than a page 500 high has room for.
    for (int i = 0; i < 12; ++i)
        rig.library.insertTranscript(entry(QStringLiteral("заметка %1").arg(i), Transcript::Source::note));
    FakeRecorder recorder;
    NotesPage notes(NotesServices{rig.library, rig.bindings, recorder, rig.rows()});
    notes.resize(780, 500);
    notes.show();
    settle();
    HistoryList* list = notes.list();
    // Tells whether a card is wholly within the page. The viewport's own rectangle would not do:
    // the list scrolls with its page, so a card can be inside the viewport and still be out of the
    // page's sight.
    const auto onScreen = [&](int row) {
        const QRect card = list->cardRect(row);
        return notes.rect().contains(QRect(list->viewport()->mapTo(&notes, card.topLeft()), card.size()));
    };
    // If the last card were visible from the start, End would prove nothing about scrolling, so
    // the test stops here in that case.
    ASSERT_FALSE(onScreen(11));
    QTest::keyClick(list, Qt::Key_End);
    settle();
    EXPECT_EQ(list->currentIndex().row(), 11);
    EXPECT_TRUE(onScreen(11));
    QTest::keyClick(list, Qt::Key_Home);
    settle();
    EXPECT_TRUE(onScreen(0));
}

// ---- Pictures ----

struct Scheme {
    // Goes into the names of the pictures, so that the light and the dark one do not overwrite
    // each other.
    QString name;
    bool dark;
};

TEST(LibraryPagesShots, MainStatesInBothLanguagesAndSchemes) {
    for (const QString& code : {QStringLiteral("ru"), QStringLiteral("en")}) {
        for (const Scheme& scheme : {Scheme{"light", false}, Scheme{"dark", true}}) {
            // Created before the rig and the pages, so that they are built in the dark scheme; it
            // ends with this round of the loop, after they are gone.
            std::optional<test::Dark> dark;
            if (scheme.dark) dark.emplace();
            LibraryRig rig(code);
            const QString suffix = code + u'-' + scheme.name;
            FakeRecorder recorder;

            rig.library.setHistory(sampleHistory());
            auto* history = new HistoryPage(HistoryServices{rig.library, rig.rows()});
            // Puts several states of a card into one picture: entry 2 expanded, entry 1 with its
            // copy mark and under the pointer. They are set on the model directly, with no mouse
            // involved.
            history->model().toggleExpanded(rig.library.history()[2].id);
            history->model().copy(rig.library.history()[1].id);
            history->model().setHovered(rig.library.history()[1].id);
            QTest::qWait(HistoryRowDelegate::kExpandMs + 100);  // the expanded card at its height
            // A word selected in the first card (at the width the picture has).
            history->resize(780, 760);
            history->show();
            settle();
            // Covers characters 0 to 6 of the card's first line, the word "Созвон". It is set
            // after the resize because a selection counts by the lines as laid out, and these
            // depend on the width.
            history->list()->delegate().setSelection(
                HistoryRowDelegate::TextSelection{rig.library.history()[0].id, {0, 0}, {0, 6}});
            test::shoot(history, QStringLiteral("history-") + suffix, 760);
            // The page has no parent and shoot leaves it to the caller, so it is deleted here,
            // before the library is filled for the next picture.
            delete history;

            auto* notes = new NotesPage(NotesServices{rig.library, rig.bindings, recorder, rig.rows()});
            test::shoot(notes, QStringLiteral("notes-") + suffix, 600);
            delete notes;

            // The third rule is empty, so the picture also shows a row with its placeholder texts.
            rig.library.setReplacements({Replacement{QUuid::createUuid(), QStringLiteral("вокс телл"), "Voxtell"},
                                         Replacement{QUuid::createUuid(), QStringLiteral("джи пи ти"), "GPT"},
                                         Replacement{}});
            auto* dictionary = new DictionaryPage(rig.library, rig.bindings);
            test::shoot(dictionary, QStringLiteral("dictionary-") + suffix, 600);
            delete dictionary;

            // The first text has a line break, so its field shows at two lines, and the last
            // snippet is empty.
            rig.library.setSnippets({Snippet{QUuid::createUuid(), QStringLiteral("мой адрес"),
                                             QStringLiteral("Москва, ул. Тверская, д. 1, кв. 2\n125009")},
                                     Snippet{QUuid::createUuid(), QStringLiteral("ссылка на канал"),
                                             QStringLiteral("https://t.me/voxtell")},
                                     Snippet{}});
            auto* snippets = new SnippetsPage(rig.library);
            test::shoot(snippets, QStringLiteral("snippets-") + suffix, 600);
            delete snippets;

            // The empty pages are taken in one language only, in both schemes. They need a library
            // with nothing in it, hence a second rig; the recorder is shared, since it is still
            // idle.
            if (code == QStringLiteral("ru")) {
                LibraryRig bare(code);
                auto* h = new HistoryPage(HistoryServices{bare.library, bare.rows()});
                test::shoot(h, QStringLiteral("history-empty-") + scheme.name, 500);
                delete h;
                auto* n = new NotesPage(NotesServices{bare.library, bare.bindings, recorder, bare.rows()});
                test::shoot(n, QStringLiteral("notes-empty-") + scheme.name, 500);
                delete n;
                auto* d = new DictionaryPage(bare.library, bare.bindings);
                test::shoot(d, QStringLiteral("dictionary-empty-") + scheme.name, 500);
                delete d;
                auto* s = new SnippetsPage(bare.library);
                test::shoot(s, QStringLiteral("snippets-empty-") + scheme.name, 500);
                delete s;
            }
        }
    }
}

}  // namespace
