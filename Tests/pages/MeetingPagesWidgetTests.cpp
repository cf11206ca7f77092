// The meetings pages offscreen: what each state shows, opening and leaving a meeting, and
// screenshots of every state written to build/screenshots.
#include "FakeMeetingBook.h"
#include "PageShots.h"
#include "core/Preferences.h"
#include "pages/MeetingsPage.h"
#include "pages/PageParts.h"
#include "pages/ProgressViews.h"
#include "pages/RootView.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/TestSupport.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace voxtell;
using namespace voxtell::pages;
using namespace voxtell::test;
using namespace Qt::StringLiterals;

namespace {

// The main window's area behind the page, with its theme.
class MeetingWindow : public QWidget {
public:
    MeetingWindow() { ui::setTheme(this, u"graphite"_s); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintWindowBackground(p, rect(), ThemePalette::graphite());
    }
};

// Whether the label's text is drawn in that colour within the picture of `owner` (a pixel of
// it near the colour).
bool drawnIn(QWidget* owner, const QLabel* label, const QColor& colour) {
    const QImage picture = owner->grab().toImage();
    const QRect area(label->mapTo(owner, QPoint()), label->size());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p =
                picture.pixelColor(x * picture.width() / owner->width(), y * picture.height() / owner->height());
            if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                    std::abs(p.blue() - colour.blue()) < 60)
                return true;
        }
    return false;
}

// Within the page's column: nothing runs into its right inset or off the window.
bool fits(const QWidget* w) {
    return w->mapTo(w->window(), QPoint(w->width(), 0)).x() <= w->window()->width() - Page::insets(true).right();
}

struct MeetingSection {
    MeetingSection() {
        window.resize(780, 1000);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new MeetingsPage(MeetingsContext{book, prefs, clipboard, desktop, dialogs, {}});
        layout->addWidget(page);
        window.show();
        settle();
    }
    void settle() {
        runQueued();
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }
    void shoot(const QString& name) {
        settle();
        QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
        EXPECT_TRUE(window.grab().save(QStringLiteral(VOXTELL_SHOTS_DIR "/meetings-%1.png").arg(name)));
    }
    void clickRow(int index) {
        MeetingRowView* row = page->list()->rows().at(index);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 30, row->height() / 2));
        settle();
    }

    FakeMeetingBook book;
    Preferences prefs{freshFolder("prefs") + "/p.json"};
    FakeClipboard clipboard;
    FakeDesktop desktop;
    std::optional<QString> saveTo;  // where the save dialog answers to write, none: cancelled
    FileDialogs dialogs{[] { return std::nullopt; }, [this](const QString&, const QString&) { return saveTo; },
                        [](const QString&, const QString&) { return true; }};
    MeetingWindow window;
    MeetingsPage* page = nullptr;
};

QList<Meeting> everyKind() {
    const QList<MeetingLine> lines{line(2, "me", "Давайте начнём с итогов недели."),
                                   line(6, "them", "Релиз прошёл, осталась документация."),
                                   line(11, "me", "Хорошо, Аня допишет к пятнице.")};
    QList<Meeting> list{
        meeting("Zoom · 14 марта", Meeting::Status::recording),
        meeting("Планёрка", Meeting::Status::transcribing),
        meeting("Созвон с клиентом", Meeting::Status::transcribing),
        meeting("Ретро", Meeting::Status::done, lines, u"**Итог:** релиз вышел.\nДокументация — Аня, пятница."_s),
        meeting("Интервью", Meeting::Status::done, lines),
        meeting("Обрыв", Meeting::Status::failed),
    };
    list[5].error = u"Запись пуста: ни в одной дорожке нет звука."_s;
    return list;
}

TEST(MeetingsPageView, TheListInEachState) {
    MeetingSection s;
    MeetingListPage* list = s.page->list();
    ASSERT_TRUE(list);
    EXPECT_TRUE(shown(list->howItWorks()));
    EXPECT_TRUE(list->rows().isEmpty());
    EXPECT_FALSE(shown(list->systemAudioCard()));
    EXPECT_FALSE(shown(list->aiCard()));
    EXPECT_FALSE(shown(list->errorLine()));
    EXPECT_EQ(list->modePicker()->currentIndex(), 1);
    EXPECT_TRUE(list->autoSummaryBox()->isChecked());
    EXPECT_TRUE(fits(list->howItWorks()));  // its longest step wraps
    // Each step's symbol in the accent colour, on a round tint of it (a circle 34 across of the
    // accent at 0.15): a call, the recording's waveform, the summary.
    QList<SymbolView*> symbols;
    for (QWidget* w : list->howItWorks()->findChildren<QWidget*>())
        if (auto* symbol = dynamic_cast<SymbolView*>(w)) symbols << symbol;
    QStringList names;
    for (const SymbolView* symbol : symbols) names << symbol->symbol();
    EXPECT_EQ(names.join(u", "_s).toStdString(), "phone.arrow.up.right, waveform, sparkles");
    EXPECT_FALSE(SymbolIcons::resourcePath(u"phone.arrow.up.right"_s).isEmpty()) << "one of the bundled set";
    const QColor accent = ui::color(ui::themeOf(list).accent);
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    const auto near = [&](const QColor& a, const QColor& b) { return distance(a, b) <= 9; };
    for (SymbolView* symbol : symbols) {
        SCOPED_TRACE(symbol->symbol().toStdString());
        EXPECT_EQ(symbol->size(), QSize(34, 34));
        const QImage step = symbol->parentWidget()->grab().toImage();
        const QPoint at = symbol->mapTo(symbol->parentWidget(), QPoint(0, 0));
        const QColor outside = step.pixelColor(at + QPoint(1, 1));  // the corner, off the circle
        const QColor inside = step.pixelColor(at + QPoint(4, 17));  // on the circle, off the glyph
        const QColor tint((1 - 0.15) * outside.red() + 0.15 * accent.red(),
                          (1 - 0.15) * outside.green() + 0.15 * accent.green(),
                          (1 - 0.15) * outside.blue() + 0.15 * accent.blue());
        EXPECT_TRUE(near(inside, tint)) << inside.name().toStdString() << " for " << tint.name().toStdString();
        EXPECT_FALSE(near(outside, tint));
        bool glyph = false;  // the symbol itself, in the accent (its strokes smoothed), in the middle
        for (int y = 10; y < 24 && !glyph; ++y)
            for (int x = 10; x < 24 && !glyph; ++x) glyph = distance(step.pixelColor(at + QPoint(x, y)), accent) < 60;
        EXPECT_TRUE(glyph);
    }
    s.shoot("empty");

    s.book.list = everyKind();
    s.book.progressOf[s.book.list[1].id] = 0.5;
    s.book.summaries = false;
    s.book.publish();
    s.settle();
    EXPECT_FALSE(shown(list->howItWorks()));
    EXPECT_EQ(list->rows().size(), 6);
    EXPECT_TRUE(shown(list->aiCard()));
    EXPECT_TRUE(fits(list->rows().front()));
    EXPECT_EQ(list->rows()[3]->symbol(), u"sparkles.rectangle.stack"_s) << "a meeting with its summary";
    EXPECT_EQ(list->rows()[4]->symbol(), u"person.2.wave.2"_s);
    // A row's texts keep their own colours inside the row's button: the status in the danger
    // colour, not the button text's.
    for (const auto& [row, text] : {std::pair{0, u"Запись"_s}, std::pair{5, u"Ошибка"_s}}) {
        const QList<QLabel*> labels = list->rows()[row]->findChildren<QLabel*>();
        const auto label = std::find_if(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == text; });
        ASSERT_NE(label, labels.end()) << text.toStdString();
        EXPECT_TRUE(drawnIn(list->rows()[row], *label, ui::color(UI::danger()))) << text.toStdString();
    }
    EXPECT_TRUE(showsSymbol(list->recordButton(), u"record.circle"_s));
    s.shoot("list");

    s.book.recording = true;
    const QDateTime set = QDateTime::currentDateTime();
    s.book.started = set.addSecs(-65);
    s.book.error = u"Не удалось начать запись: микрофон занят."_s;
    s.book.publish();
    s.settle();
    // The button counts from the start: 1:05 when it was set, and at most the seconds this test
    // has taken since (a loaded machine may take more than one to lay the page out).
    const QString label = list->recordButton()->text();
    const qint64 latest = (set.msecsTo(QDateTime::currentDateTime()) + 65'000) / 1000;
    QStringList counts;
    for (qint64 second = 65; second <= latest; ++second)
        counts << u"Остановить · %1:%2"_s.arg(second / 60).arg(second % 60, 2, 10, QLatin1Char('0'));
    EXPECT_TRUE(counts.contains(label)) << label.toStdString() << " not in " << counts.join(u", ").toStdString();
    EXPECT_TRUE(showsSymbol(list->recordButton(), u"stop.fill"_s));
    EXPECT_TRUE(shown(list->errorLine()));
    EXPECT_EQ(list->errorLine()->text(), s.book.error);
    s.shoot("recording");

    list->modePicker()->setCurrentIndex(2);
    Q_EMIT list->modePicker()->activated(2);
    EXPECT_EQ(s.prefs.stringValue(u"meetingAuto"_s), u"always"_s);
    list->autoSummaryBox()->click();
    EXPECT_FALSE(s.prefs.boolValue(u"meetingAutoSummary"_s, true));
    list->recordButton()->click();
    s.settle();
    EXPECT_EQ(s.book.calls, QStringList{"stop"});
}

TEST(MeetingsPageView, WithoutSystemAudioTheNoticeShows) {
    MeetingSection s;
    s.book.list = {meeting("Планёрка", Meeting::Status::done)};
    s.book.systemAudio = false;
    s.book.publish();
    s.settle();
    EXPECT_FALSE(shown(s.page->list()->systemAudioCard()));  // asked when the list was made
    s.clickRow(0);
    s.page->detail()->backButton()->click();  // a new list asks again
    s.settle();
    EXPECT_TRUE(shown(s.page->list()->systemAudioCard()));
    EXPECT_TRUE(s.page->list()->model().retesting());
    s.shoot("no-system-audio");
}

TEST(MeetingsPageView, ARowOpensItsMeetingAndADeletedMeetingShowsTheListAgain) {
    MeetingSection s;
    s.book.list = everyKind();
    s.book.publish();
    s.settle();
    s.clickRow(3);
    ASSERT_TRUE(s.page->detail());
    EXPECT_EQ(s.page->selected(), s.book.list[3].id);
    MeetingDetailPage* d = s.page->detail();
    EXPECT_EQ(d->titleField()->text(), u"Ретро"_s);
    EXPECT_FALSE(shown(d->summarizeButton()));
    EXPECT_TRUE(shown(d->summaryCard()));
    EXPECT_TRUE(d->summaryText()->text().contains(u"<b>Итог:</b>"_s));
    EXPECT_TRUE(shown(d->transcript()));
    EXPECT_FALSE(shown(d->statusLine()));
    // The summary card's two icon buttons, and the trash button, with their help texts.
    const struct {
        QAbstractButton* button;
        QString symbol, help;
    } icons[] = {
        {d->copySummaryButton(), u"doc.on.doc"_s, u"Скопировать выжимку"_s},
        {d->summarizeAgainButton(), u"arrow.clockwise"_s, u"Сделать заново"_s},
        {d->deleteButton(), u"trash"_s, u"Удалить встречу"_s},
    };
    for (const auto& icon : icons) {
        EXPECT_TRUE(shown(icon.button)) << icon.help.toStdString();
        EXPECT_TRUE(showsSymbol(icon.button, icon.symbol)) << icon.help.toStdString();
        EXPECT_EQ(icon.button->toolTip(), icon.help);
        EXPECT_TRUE(icon.button->text().isEmpty()) << icon.help.toStdString();
    }
    // The two menus: a title with its symbol in the text's colour, no frame.
    for (const auto& [menu, symbol] : {std::pair{d->exportButton(), u"square.and.arrow.up"_s},
                                       std::pair{d->askAIButton(), u"bubble.left.and.text.bubble.right"_s}}) {
        const QImage drawn = menu->icon().pixmap(QSize(14, 14)).toImage();
        EXPECT_EQ(drawn, SymbolIcons::pixmap(symbol, 14, ui::color(UI::text()), 1).toImage()) << symbol.toStdString();
        EXPECT_TRUE(menu->autoRaise());
    }
    EXPECT_TRUE(fits(d->deleteButton())) << "the action row fits the page's column";
    s.shoot("detail-summary");
    d->copySummaryButton()->click();
    EXPECT_EQ(s.clipboard.items.value(0).value(u"text/plain"_s), s.book.list[3].summary->toUtf8());
    d->summarizeAgainButton()->click();
    EXPECT_EQ(s.book.calls, QStringList{"summarize"});

    // A new name shows on every line of that side at once.
    QLineEdit* them = d->nameField(u"them"_s);
    them->setFocus();
    QTest::keyClicks(them, u"!"_s);
    s.settle();
    EXPECT_EQ(d->lineNames().at(1)->text(), u"Собеседник!"_s);
    EXPECT_EQ(d->lineNames().at(0)->text(), u"Вы"_s);

    // Deleted elsewhere: the list again.
    s.book.remove(s.book.list[3].id);
    s.settle();
    EXPECT_TRUE(s.page->list());
    EXPECT_FALSE(s.page->detail());

    // The trash button asks, deletes and goes back to the list.
    s.clickRow(3);
    ASSERT_TRUE(s.page->detail());
    s.page->detail()->deleteButton()->click();
    s.settle();
    EXPECT_EQ(s.book.calls.count("remove"), 2);
    EXPECT_TRUE(s.page->list());
    EXPECT_EQ(s.book.list.size(), 4);
}

// A meeting in which nothing was recognised says so and offers to transcribe it again.
TEST(MeetingsPageView, AnEmptyMeetingSaysSoInsteadOfABlankPage) {
    MeetingSection s;
    Meeting empty = meeting("Тишина", Meeting::Status::done);
    empty.lines.clear();
    empty.summary.reset();
    s.book.list = {empty};
    s.book.publish();
    s.settle();
    s.clickRow(0);
    MeetingDetailPage* d = s.page->detail();
    ASSERT_TRUE(d);
    EXPECT_TRUE(shown(d->statusLine()));
    EXPECT_EQ(d->statusLine()->text(), u"В записи не нашлось речи: расшифровка пуста."_s);
    EXPECT_TRUE(shown(d->againButton()));
}

// A meeting without lines, whether it records, is transcribed or had nothing recognised: Copy
// gives its Markdown document without lines, and the exports write it, an empty .txt and an
// empty .srt. Only "Спросить ИИ" waits for something to ask about.
TEST(MeetingsPageView, AMeetingWithoutLinesCopiesAndExports) {
    for (const Meeting::Status status :
         {Meeting::Status::recording, Meeting::Status::transcribing, Meeting::Status::done, Meeting::Status::failed}) {
        SCOPED_TRACE(Meeting::rawValue(status).toStdString());
        MeetingSection s;
        s.book.list = {meeting("Тишина", status)};
        s.book.list[0].lines.clear();
        s.book.publish();
        s.settle();
        s.clickRow(0);
        MeetingDetailPage* d = s.page->detail();
        ASSERT_TRUE(d);
        EXPECT_FALSE(d->summarizeButton()->isEnabled());
        EXPECT_FALSE(d->askAIButton()->isEnabled());
        ASSERT_TRUE(d->copyButton()->isEnabled());
        d->copyButton()->click();
        s.settle();
        EXPECT_EQ(s.clipboard.text(), s.book.list[0].markdown());
        EXPECT_TRUE(s.clipboard.text().value_or(QString()).startsWith(u"# Тишина\n"_s));
        EXPECT_EQ(d->copyButton()->text(), u"Скопировано"_s);

        ASSERT_TRUE(d->exportButton()->isEnabled());
        const QList<QAction*> exports = d->exportButton()->menu()->actions();
        ASSERT_EQ(exports.size(), 3);
        const QString folder = freshFolder("exports");
        const QString expected[] = {s.book.list[0].markdown(), QString(), QString()};
        for (int i = 0; i < 3; ++i) {
            s.saveTo = folder + u"/%1.out"_s.arg(i);
            exports[i]->trigger();
            EXPECT_EQ(QString::fromUtf8(readFile(*s.saveTo)), expected[i]) << exports[i]->text().toStdString();
            EXPECT_TRUE(QFileInfo::exists(*s.saveTo)) << exports[i]->text().toStdString();
        }
    }
}

// A web link in the summary opens, as on the video and files page; a link to anything else
// shows as its words.
TEST(MeetingsPageView, ASummaryOpensItsWebLinksOnly) {
    MeetingSection s;
    s.book.list = {meeting("Ретро", Meeting::Status::done, everyKind()[3].lines, QString::fromUtf8(kSummaryWithLinks))};
    s.book.publish();
    s.settle();
    s.clickRow(0);
    ASSERT_TRUE(s.page->detail());
    QLabel* summary = s.page->detail()->summaryText();
    ASSERT_TRUE(shown(summary));
    EXPECT_FALSE(summary->text().contains(u"file:"_s)) << summary->text().toStdString();
    clickTextStart(summary);
    EXPECT_EQ(s.desktop.opened, QList<QUrl>{QUrl(u"https://example.test/report?a=1&b=2"_s)});
}

// The link back to the list is as wide as its words: Tab rings "‹ Все встречи", not the page's
// whole width beside it.
TEST(MeetingsPageView, TheRingAroundTheWayBackHugsItsWords) {
    ui::FocusRing::install();
    MeetingSection s;
    s.book.list = everyKind();
    s.book.publish();
    s.settle();
    s.clickRow(3);
    ASSERT_TRUE(s.page->detail());
    s.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s.window, voxtell::test::scaled(5000)));
    QAbstractButton* back = s.page->detail()->backButton();
    EXPECT_LE(back->width(), back->sizeHint().width());
    EXPECT_EQ(sidesWithoutRing(back, u"meetings-back-focus"_s).toStdString(), "");
    // No ring well right of the words, where the page's width would put it.
    const QImage picture = s.window.grab().toImage();
    const QPoint beyond = back->mapTo(&s.window, QPoint(back->sizeHint().width() + 40, -1));
    const QColor seen = picture.pixelColor(beyond), accent = ui::color(ui::themeOf(back).accent);
    EXPECT_GT(std::abs(seen.red() - accent.red()) + std::abs(seen.green() - accent.green()) +
                  std::abs(seen.blue() - accent.blue()),
              60)
        << "the ring runs on at x " << beyond.x();
}

// A row is a button for the keyboard and for screen readers: Tab reaches it, Return and Space
// open its meeting, and its name is the meeting's title.
TEST(MeetingsPageView, RowsOpenFromTheKeyboardAndAreNamedButtons) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        MeetingSection s;
        s.book.list = everyKind();
        s.book.publish();
        s.settle();
        MeetingRowView* row = s.page->list()->rows().at(3);
        QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(seen->role(), QAccessible::Button);
        EXPECT_EQ(seen->text(QAccessible::Name), u"Ретро"_s);
        EXPECT_TRUE(row->focusPolicy() & Qt::TabFocus);
        row->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row, key);
        s.settle();
        ASSERT_TRUE(s.page->detail()) << "key " << key;
        EXPECT_EQ(s.page->selected(), s.book.list[3].id);
    }
}

TEST(MeetingsPageView, AnEditNotYetWrittenIsWrittenWhenTheSectionCloses) {
    MeetingSection s;
    s.book.list = everyKind();
    s.book.publish();
    s.settle();
    s.clickRow(4);
    QLineEdit* title = s.page->detail()->titleField();
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, u"Weekly"_s);
    QTest::keyClicks(title, u" review"_s);
    delete s.page;  // another section: the page goes with the edit still pending
    s.page = nullptr;
    EXPECT_EQ(s.book.list[4].title, u"Weekly review"_s);
}

TEST(MeetingsPageView, TheDetailInEachState) {
    MeetingSection s;
    s.book.list = everyKind();
    s.book.progressOf[s.book.list[1].id] = 0.42;
    s.book.summaries = false;
    s.book.publish();
    struct Case {
        int row;
        const char* name;
        bool summarize, enabled, status, transcript;
        QString statusText;
    } cases[] = {
        {0, "detail-recording", true, false, false, false, {}},
        {1, "detail-transcribing", true, false, true, false, "Распознаю… 42%"},
        {2, "detail-transcribing-unknown", true, false, true, false, "Расшифровываю запись…"},
        {4, "detail-no-summary", true, true, false, true, {}},
        {5, "detail-failed", true, false, true, false,
         "Не получилось расшифровать: запись пуста: ни в одной дорожке нет звука."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.page->open(s.book.list[c.row].id);
        s.settle();
        MeetingDetailPage* d = s.page->detail();
        ASSERT_TRUE(d);
        EXPECT_EQ(shown(d->summarizeButton()), c.summarize);
        EXPECT_EQ(d->summarizeButton()->isEnabled(), c.enabled);
        EXPECT_TRUE(showsSymbol(d->summarizeButton(), u"sparkles"_s));
        EXPECT_TRUE(fits(d->deleteButton())) << "the action row fits the page's column";
        const bool transcribing = s.book.list[c.row].status == Meeting::Status::transcribing;
        EXPECT_EQ(shown(d->statusLine()) || shown(d->progressLine()), c.status);
        if (c.status) {
            EXPECT_EQ((transcribing ? d->progressLine()->textLabel() : d->statusLine())->text(), c.statusText);
        }
        EXPECT_EQ(shown(d->transcript()), c.transcript);
        EXPECT_EQ(shown(d->againButton()), c.row == 5);
        EXPECT_TRUE(shown(d->aiHint()));
        s.shoot(QString::fromLatin1(c.name));
        d->backButton()->click();
        s.settle();
        EXPECT_TRUE(s.page->list());
    }
}

}  // namespace
