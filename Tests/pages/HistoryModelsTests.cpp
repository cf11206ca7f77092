// The history's rows without a screen: the search, the meta line, the row state by entry id,
// deleting and clearing through the library.
#include "core/Library.h"
#include "core/Storage.h"
#include "pages/HistoryModels.h"
#include "support/DesktopFakes.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

Transcript entry(const QString& text, Transcript::Source source = Transcript::Source::dictation,
                 std::optional<QString> title = std::nullopt) {
    Transcript t;
    t.text = text;
    t.source = source;
    t.title = std::move(title);
    return t;
}

// A library in a folder of its own, the rows over it, and a clock for the copied mark.
struct Rows {
    explicit Rows(const QList<Transcript>& history, ConfirmDialog confirm = {})
        : folder(test::freshFolder(QStringLiteral("history-rows"))), library(folder, language.prefs) {
        library.setHistory(history);
        model.emplace(library, HistoryListModel::Services{.clipboard = &clipboard,
                                                          .confirm = std::move(confirm),
                                                          .later =
                                                              [this](int ms, std::function<void()> task) {
                                                                  delays << ms;
                                                                  tasks << std::move(task);
                                                              },
                                                          .locale = QStringLiteral("en_US")});
    }
    QStringList texts(const HistoryFilter& filter) const {
        QStringList out;
        for (int row = 0; row < filter.rowCount(); ++row) out << model->entry(filter.sourceRow(row)).text;
        return out;
    }
    QStringList onDisk() {
        library.flush();
        QStringList out;
        for (const QJsonValue& v : QJsonDocument::fromJson(test::readFile(folder + "/history.json")).array())
            out << v.toObject().value("text").toString();
        return out;
    }

    test::InterfaceLanguage language{QStringLiteral("en")};
    QString folder;
    Library library;
    test::FakeClipboard clipboard;
    QList<int> delays;
    QList<std::function<void()>> tasks;
    std::optional<HistoryListModel> model;
};

// The query is folded like the texts, taken as typed, and looks at the text only.
TEST(HistoryFilter, KeepsTheEntriesWhoseTextHoldsTheQuery) {
    Rows rows({entry(QStringLiteral("Привет, мир")), entry(QStringLiteral("hello World")),
               entry(QStringLiteral("ёлка")), entry(QStringLiteral("слитно")),
               entry(QStringLiteral("совсем другое"), Transcript::Source::link, QStringLiteral("Отчёт за ноябрь"))});
    HistoryFilter filter(*rows.model);
    const struct {
        QString query;
        QStringList kept;
    } cases[] = {
        {QString(), {"Привет, мир", "hello World", "ёлка", "слитно", "совсем другое"}},
        {QStringLiteral("ПРИВЕТ"), {"Привет, мир"}},
        {QStringLiteral("WORLD"), {"hello World"}},
        {QStringLiteral("hElLo w"), {"hello World"}},
        {QStringLiteral("ЁЛ"), {"ёлка"}},
        {QStringLiteral("отчёт"), {}},  // the title is not searched
        {QStringLiteral(" "), {"Привет, мир", "hello World", "совсем другое"}},
        {QStringLiteral(" мир"), {"Привет, мир"}},
        {QStringLiteral("мир "), {}},  // not trimmed
        {QStringLiteral("нет такого"), {}},
    };
    for (const auto& c : cases) {
        filter.setQuery(c.query);
        EXPECT_EQ(rows.texts(filter), c.kept) << "query «" << c.query.toStdString() << "»";
    }
}

TEST(HistoryRows, MetaLineEndsAsTheSourceSays) {
    test::InterfaceLanguage english(QStringLiteral("en"));
    HistoryDates dates(QStringLiteral("en_US"));
    Transcript long_ = entry(QStringLiteral("one two  three\nfour"));
    long_.duration = 3725;
    const struct {
        Transcript entry;
        QStringList tail;  // after the date and its "·"
    } cases[] = {
        {long_, {"62:05", "·", "4 words"}},
        {entry(QString(), Transcript::Source::note), {"0:00", "·", "0 words"}},
        {entry(QStringLiteral("a"), Transcript::Source::file), {"0:00", "·", "1 word", "· file"}},
        {entry(QStringLiteral("a"), Transcript::Source::link, QStringLiteral("A very long title")),
         {"0:00", "·", "1 word", "· A very long title"}},
        // No title: the fixed Russian text in every language.
        {entry(QStringLiteral("a"), Transcript::Source::link), {"0:00", "·", "1 word", "· видео по ссылке"}},
    };
    for (const auto& c : cases) {
        const QStringList meta = HistoryRows::meta(c.entry, dates);
        ASSERT_GE(meta.size(), 2);
        EXPECT_EQ(meta[1], QStringLiteral("·"));
        EXPECT_EQ(meta.mid(2), c.tail) << c.entry.text.toStdString();
    }
}

// Day, short month, hour and minute in the locale's order and clock; no year, no seconds.
TEST(HistoryRows, DatesFollowTheLocale) {
    const QDateTime at(QDate(2026, 12, 13), QTime(14, 5, 31));
    const QString american = HistoryDates(QStringLiteral("en_US")).format(at);
    EXPECT_TRUE(american.contains(QStringLiteral("Dec 13")) && american.contains(QStringLiteral("2:05")) &&
                american.contains(QStringLiteral("PM")))
        << american.toStdString();
    const QString russian = HistoryDates(QStringLiteral("ru_RU")).format(at);
    EXPECT_TRUE(russian.contains(QStringLiteral("13 дек")) && russian.contains(QStringLiteral("14:05")))
        << russian.toStdString();
    for (const QString& text : {american, russian}) {
        EXPECT_FALSE(text.contains(QStringLiteral("2026"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("31"))) << text.toStdString();
    }
    // The system's locale writes them; a system that names none (C) leaves them to the
    // interface language's, the default locale.
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("ru_RU")));
    EXPECT_EQ(HistoryDates::systemDates(QLocale(QStringLiteral("en_GB"))), QLocale(QStringLiteral("en_GB")));
    EXPECT_EQ(HistoryDates::systemDates(QLocale::c()), QLocale(QStringLiteral("ru_RU")));
    QLocale::setDefault(before);
}

// Expanded, copied and hover stay with their entry while entries come and go and the filter
// hides and shows it.
TEST(HistoryListModel, RowStateFollowsTheEntry) {
    const Transcript a = entry(QStringLiteral("альфа")), b = entry(QStringLiteral("бета"));
    Rows rows({a, b});
    HistoryFilter filter(*rows.model);
    rows.model->toggleExpanded(b.id);
    rows.model->setHovered(b.id);
    // A view told of a change finds each row by its id at once (the accessibility bus names a
    // new card as it is told of it).
    QStringList seen;
    const auto look = [&](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last && row < rows.model->rowCount(); ++row)
            seen << QString::number(rows.model->rowOf(rows.model->entry(row).id));
        seen << QString::number(rows.model->rowOf(b.id));
    };
    QObject::connect(rows.model.operator->(), &QAbstractItemModel::rowsInserted, look);
    QObject::connect(rows.model.operator->(), &QAbstractItemModel::rowsRemoved, look);
    rows.library.insertTranscript(entry(QStringLiteral("новая")));
    rows.library.insertTranscript(entry(QStringLiteral("ещё одна")));
    EXPECT_EQ(seen, (QStringList{"0", "2", "0", "3"}));
    EXPECT_EQ(rows.model->rowOf(b.id), 3);
    EXPECT_TRUE(rows.model->expanded(b.id));
    EXPECT_FALSE(rows.model->expanded(a.id));
    EXPECT_EQ(rows.model->hovered(), b.id);
    filter.setQuery(QStringLiteral("альфа"));
    filter.setQuery(QString());
    EXPECT_TRUE(rows.model->expanded(b.id));
    // A deleted entry takes its state with it.
    seen.clear();
    rows.model->remove(b.id);
    EXPECT_EQ(seen, (QStringList{"-1"}));  // told of the removal, the gone entry has no row
    EXPECT_FALSE(rows.model->expanded(b.id));
    EXPECT_FALSE(rows.model->hovered().has_value());
}

// A new entry reaches a filtered view as one inserted row, a deletion as one removed row.
TEST(HistoryFilter, FollowsTheHistoryRowByRow) {
    Rows rows({entry(QStringLiteral("кот")), entry(QStringLiteral("пёс")), entry(QStringLiteral("кот и пёс"))});
    HistoryFilter filter(*rows.model);
    filter.setQuery(QStringLiteral("КОТ"));
    QSignalSpy inserted(&filter, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&filter, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&filter, &QAbstractItemModel::modelReset);
    rows.library.insertTranscript(entry(QStringLiteral("котёнок")));
    rows.library.insertTranscript(entry(QStringLiteral("мышь")));  // not kept: nothing to tell
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 0);
    EXPECT_EQ(rows.texts(filter), (QStringList{"котёнок", "кот", "кот и пёс"}));
    ASSERT_EQ(rows.library.history()[2].text, QStringLiteral("кот"));
    rows.model->remove(rows.library.history()[2].id);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(rows.texts(filter), (QStringList{"котёнок", "кот и пёс"}));
}

// Copy puts the text on the clipboard; every press schedules its own end of the mark, and
// the first end ends it.
TEST(HistoryListModel, CopyMarksTheRowForItsOwnWhile) {
    const Transcript a = entry(QStringLiteral("скопируй меня"));
    Rows rows({a});
    rows.model->copy(a.id);
    EXPECT_EQ(rows.clipboard.text(), QStringLiteral("скопируй меня"));
    EXPECT_TRUE(rows.model->copied(a.id));
    rows.model->copy(a.id);
    ASSERT_EQ(rows.tasks.size(), 2);
    EXPECT_EQ(rows.delays, (QList<int>{1200, 1200}));
    rows.tasks[0]();
    EXPECT_FALSE(rows.model->copied(a.id));
    rows.tasks[1]();
    EXPECT_FALSE(rows.model->copied(a.id));
}

TEST(HistoryListModel, DeleteRemovesOnlyThatEntryFromTheFile) {
    const Transcript a = entry(QStringLiteral("первая")), b = entry(QStringLiteral("вторая")),
                     c = entry(QStringLiteral("третья"), Transcript::Source::note);
    Rows rows({a, b, c});
    rows.model->remove(b.id);
    EXPECT_EQ(rows.onDisk(), (QStringList{"первая", "третья"}));
    rows.model->remove(b.id);  // already gone: the list stays as it is
    EXPECT_EQ(rows.onDisk(), (QStringList{"первая", "третья"}));
    EXPECT_EQ(rows.model->rowCount(), 2);
}

// Clearing asks first, saying that the notes go too, with the harmless answer as the default:
// "no" keeps everything, "yes" empties the history, notes too.
TEST(HistoryListModel, ClearAllAsksThenEmptiesTheHistory) {
    bool answer = false;
    QStringList asked;
    Rows rows({entry(QStringLiteral("диктовка")), entry(QStringLiteral("ещё одна")),
               entry(QStringLiteral("заметка"), Transcript::Source::note)},
              [&](const Confirmation& question) {
                  asked << question.message + " / " + question.informative + " / " + question.confirm;
                  EXPECT_TRUE(question.destructive);
                  return answer;
              });
    EXPECT_FALSE(rows.model->clearAll());
    EXPECT_EQ(rows.onDisk().size(), 3);
    answer = true;
    EXPECT_TRUE(rows.model->clearAll());
    EXPECT_EQ(rows.onDisk(), QStringList());
    EXPECT_TRUE(QFile::exists(rows.folder + "/history.json"));
    EXPECT_EQ(rows.model->rowCount(), 0);
    EXPECT_EQ(asked, (QStringList(2, QStringLiteral("Delete the whole history? / This deletes the history entries (2) "
                                                    "and the notes (1). They cannot be brought back. / Delete All"))));
}

}  // namespace
