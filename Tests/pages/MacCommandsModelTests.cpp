// The spoken commands page's card by what the desktop allows, and its example chips. No screen.
#include "pages/MacCommandsModel.h"
#include "pages/ModesModel.h"
#include "settings/About.h"
#include "support/InterfaceLanguage.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

TEST(MacCommandsCard, KeysDecideTheStateAndTheSwitchTheButton) {
    test::InterfaceLanguage language(QStringLiteral("ru"));
    using A = CommandAccessCard::Action;
    const struct {
        const char* name;
        CommandAccess access;
        bool ready;
        const char* title;
        const char* button;
        bool primary;
        A action;
        bool readingLine;
    } cases[] = {
        {"keys and the switch",
         {true, true},
         true,
         "Команды могут нажимать клавиши",
         "Открыть настройки",
         false,
         A::openSettings,
         true},
        {"keys, switch off",
         {true, false},
         true,
         "Команды могут нажимать клавиши",
         "Включить",
         true,
         A::turnOnReading,
         true},
        {"keys, switch not asked yet",
         {true, std::nullopt},
         true,
         "Команды могут нажимать клавиши",
         "Открыть настройки",
         false,
         A::openSettings,
         false},
        // The switch alone lets nothing press a key: the card stays in its missing state.
        {"switch without keys",
         {false, true},
         false,
         "Клавиши нажимать нельзя",
         "Открыть настройки",
         false,
         A::openSettings,
         true},
        {"neither", {false, false}, false, "Клавиши нажимать нельзя", "Включить", true, A::turnOnReading, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandAccessCard card = MacCommandsModel::card(c.access);
        EXPECT_EQ(card.ready, c.ready);
        EXPECT_EQ(card.symbol, c.ready ? "checkmark.shield.fill" : "exclamationmark.shield.fill");
        EXPECT_EQ(card.title, QString::fromUtf8(c.title));
        EXPECT_EQ(card.button, QString::fromUtf8(c.button));
        EXPECT_EQ(card.primary, c.primary);
        EXPECT_EQ(card.action, c.action);
        EXPECT_EQ(!card.readingLine.isEmpty(), c.readingLine);
        // Without keys the card says plainly that no button fixes it; with them the title says
        // all there is, and the card does not say it again in other words.
        EXPECT_EQ(card.detail.contains("не исправить ни кнопкой, ни переключателем"), !c.ready);
        EXPECT_EQ(card.detail.isEmpty(), c.ready);
        EXPECT_FALSE(card.title.contains("Mac") || card.detail.contains("Mac"));
    }
    EXPECT_TRUE(MacCommandsModel::outcomeLine(ReadingOutcome::settingsOpened, false).isEmpty());
    EXPECT_TRUE(MacCommandsModel::outcomeLine(ReadingOutcome::switchedOn, true).contains("перезапуска"));
    // No settings opened: with the switch off the line says where to turn it on; with it on
    // (as the card says) it does not ask for it.
    const QString off = MacCommandsModel::outcomeLine(ReadingOutcome::nothingOpened, false);
    EXPECT_TRUE(off.contains("Включите «Специальные возможности»")) << off.toStdString();
    const QString on = MacCommandsModel::outcomeLine(ReadingOutcome::nothingOpened, true);
    EXPECT_TRUE(on.contains("уже включена")) << on.toStdString();
    EXPECT_FALSE(on.contains("Включите")) << on.toStdString();
}

TEST(MacCommandsChips, RowsOfThreeByCount) {
    const struct {
        int count;
        QList<int> rows;
    } cases[] = {{0, {}}, {2, {2}}, {3, {3}}, {6, {3, 3}}, {7, {3, 3, 1}}};
    for (const auto& c : cases) {
        QStringList items;
        for (int i = 0; i < c.count; ++i) items << QString::number(i);
        QList<int> sizes;
        QStringList flat;
        for (const QStringList& row : MacCommandsModel::rows(items)) {
            sizes << int(row.size());
            flat << row;
        }
        EXPECT_EQ(sizes, c.rows) << c.count;
        EXPECT_EQ(flat, items) << c.count;  // in order, nothing lost
    }

    // Four groups (quick commands have no counterpart here), with 3, 3, 6 and 7 phrases, no
    // phrase twice in a row.
    QList<int> counts;
    for (const CommandGroup& group : MacCommandsModel::groups()) {
        counts << int(group.phrases.size());
        for (const QStringList& row : MacCommandsModel::rows(group.phrases))
            EXPECT_EQ(QSet<QString>(row.begin(), row.end()).size(), row.size()) << group.title;
        for (const QString& phrase : group.phrases) EXPECT_FALSE(phrase.contains("ярлык")) << group.title;
    }
    EXPECT_EQ(counts, (QList<int>{3, 3, 6, 7}));
}

// Outside a Russian interface the spoken examples (commands, modes) and the credits read in a
// language the commands understand and the user reads: no Russian word is left.
TEST(InterfaceExamples, FollowTheInterfaceLanguage) {
    static const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
    for (const char* code : {"en", "de", "ja"}) {
        const test::InterfaceLanguage language(QString::fromLatin1(code));
        QStringList shown;
        for (const CommandGroup& group : MacCommandsModel::groups()) shown << MacCommandsModel::shownPhrases(group);
        for (const ModesModel::Example& e : ModesModel::examples()) shown << e.phrase << e.result;
        for (const settings::Component& c : settings::aboutComponents()) shown << L(QString::fromUtf8(c.author));
        for (const QString& text : shown) EXPECT_FALSE(text.contains(cyrillic)) << code << ": " << text.toStdString();
    }
    const test::InterfaceLanguage russian(QStringLiteral("ru"));
    EXPECT_EQ(MacCommandsModel::shownPhrases(MacCommandsModel::groups()[0]).first(), "«Открой Telegram»");
}

}  // namespace
