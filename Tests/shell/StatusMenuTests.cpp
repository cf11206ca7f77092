/*
 * Checks the tray menu from two sides: which entries are built for a state, and what
 * StatusMenuModel::perform does when one is chosen. render flattens the entries to strings, so a
 * whole menu can be compared in order. FakeController supplies the callbacks, records the calls
 * and moves its own phase, so a later perform sees the effect of an earlier one. The expected
 * titles are Russian, so the tests depend on the menu being built in that language.
 */
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/StatusMenu.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace voxtell;

namespace {

// The menu rendered as text: "-" a separator, "[x]" disabled, "(…)" a submenu.
QStringList render(const QList<MenuEntry>& entries) {
    // Submenu children, check marks and modes are left out of the text, which is why the mode
    // submenu has checks of its own further down.
    QStringList out;
    for (const MenuEntry& e : entries) {
        switch (e.kind) {
        case MenuEntry::Kind::separator: out << "-"; break;
        case MenuEntry::Kind::label: out << "label:" + e.title; break;
        case MenuEntry::Kind::submenu: out << "(" + e.title + ")"; break;
        // Only actions show whether they are enabled. A disabled label or submenu looks the same
        // as an enabled one.
        case MenuEntry::Kind::action: out << (e.enabled ? e.title : "[x]" + e.title); break;
        }
    }
    return out;
}

// The entries between a case's head and its meeting entry, the same for each state in the table.
const QStringList kTail = {"Новая заметка", "(Режим)"};
// The entries after the meeting entry. The update entry is absent because the table's states leave
// updatesOffered at its default.
const QStringList kPages = {"-",
                            "Открыть Voxtell",
                            "Встречи",
                            "Заметки",
                            "История",
                            "Настройки",
                            "Мастер настройки…",
                            "-",
                            "Выйти"};

// One row of the table. The state is filled by position, so the order of its first four fields
// matters: the phase, whether there is nothing to paste, whether a meeting is being recorded, and
// the download line.
struct MenuCase {
    const char* name;
    StatusMenuState state;
    QStringList head;  // the entries before the mode submenu
    const char* meeting;
};

class StatusMenuTable : public ::testing::TestWithParam<MenuCase> {};

// The expected menu is head, kTail, meeting, kPages. For idle_empty_history that is 2 + 2 + 1 + 9
// = 14 entries; the download line adds a label and a separator, which makes 16.
TEST_P(StatusMenuTable, EntriesFollowTheState) {
    const MenuCase& c = GetParam();
    QStringList expected = c.head;
    expected << kTail << QString::fromUtf8(c.meeting) << kPages;
    EXPECT_EQ(render(statusMenuEntries(c.state)), expected);
}

// Each row after the first shows one effect. Recording turns the first action into stop and paste,
// transcribing replaces it with a label that is no action, a meeting changes only its own entry,
// and a download puts its line and a separator on top of an otherwise idle menu.
INSTANTIATE_TEST_SUITE_P(Cases, StatusMenuTable,
                         ::testing::Values(MenuCase{"idle_empty_history",
                                                    {DictationPhase::idle, true, false, std::nullopt},
                                                    {"Начать диктовку", "[x]Вставить последнюю транскрипцию"},
                                                    "Записать встречу"},
                                           MenuCase{"recording_with_history",
                                                    {DictationPhase::recording, false, false, std::nullopt},
                                                    {"Остановить и вставить", "Вставить последнюю транскрипцию"},
                                                    "Записать встречу"},
                                           MenuCase{"transcribing_shows_plain_text",
                                                    {DictationPhase::transcribing, false, false, std::nullopt},
                                                    {"label:Распознаю…", "Вставить последнюю транскрипцию"},
                                                    "Записать встречу"},
                                           MenuCase{"meeting_recording",
                                                    {DictationPhase::idle, false, true, std::nullopt},
                                                    {"Начать диктовку", "Вставить последнюю транскрипцию"},
                                                    "Остановить запись встречи"},
                                           MenuCase{"download_line_on_top",
                                                    {DictationPhase::idle, true, false,
                                                     QStringLiteral("Скачиваю ИИ-модуль… 42%")},
                                                    {"label:Скачиваю ИИ-модуль… 42%", "-", "Начать диктовку",
                                                     "[x]Вставить последнюю транскрипцию"},
                                                    "Записать встречу"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The update entry is offered only while an update feed is set.
TEST(StatusMenu, UpdateEntryOnlyWithAFeed) {
    StatusMenuState state;
    const QString entry = QStringLiteral("Проверить обновления…");
    EXPECT_FALSE(render(statusMenuEntries(state)).contains(entry));
    state.updatesOffered = true;
    const QStringList shown = render(statusMenuEntries(state));
    // The last four entries are compared, which fixes the place of the update entry as well: after
    // the wizard and before the separator above Quit.
    EXPECT_EQ(shown.mid(shown.size() - 4), (QStringList{"Мастер настройки…", entry, "-", "Выйти"}));
}

TEST(StatusMenu, ModeSubmenuListsSevenModesWithTheCurrentChecked) {
    StatusMenuState state;
    state.mode = DictationMode::email;
    const QList<MenuEntry> entries = statusMenuEntries(state);
    const auto sub = std::find_if(entries.begin(), entries.end(),
                                  [](const MenuEntry& e) { return e.kind == MenuEntry::Kind::submenu; });
    // The iterator is dereferenced next, so a menu without a submenu has to end the test here.
    ASSERT_NE(sub, entries.end());
    // Checked before the loop indexes the children. A new mode means changing this number and the
    // loop's bound together.
    ASSERT_EQ(sub->children.size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(sub->children[i].mode, DictationModes::allCases()[i]);
        // Compares in both directions, so it fails when email is unchecked and also when another
        // mode is checked.
        EXPECT_EQ(sub->children[i].checked, sub->children[i].mode == DictationMode::email);
    }
}

TEST(StatusMenu, DownloadLinePriorityAndPercent) {
    // The first argument that holds a value wins, whatever the other two say; the progress values
    // are not compared or added up.
    EXPECT_EQ(downloadLine(0.5, 0.2, 0.1), QStringLiteral("Скачиваю распознавание речи… 50%"));
    // The percentage is cut off, not rounded: 0.999 is 99.9 percent and shows as 99, so the line
    // does not claim 100 before the download is complete.
    EXPECT_EQ(downloadLine(std::nullopt, 0.999, 0.1), QStringLiteral("Скачиваю русскую модель… 99%"));
    EXPECT_EQ(downloadLine(std::nullopt, std::nullopt, 0.07), QStringLiteral("Скачиваю ИИ-модуль… 7%"));
    EXPECT_EQ(downloadLine(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
}

// A dictation controller that records what the menu asked of it.
struct FakeController {
    DictationPhase phase = DictationPhase::idle;
    // When false, beginRecording is still recorded but the phase stays as it was, like a start
    // that failed.
    bool startWorks = true;
    QStringList calls;
    // startMeeting and stopMeeting do not change this, so a test has to set it by hand between two
    // toggles.
    bool meeting = false;

    // The callbacks point at this object, so it must outlive the model that receives them. phase
    // and meetingRecording read the fields when called, so the model can see changes made after it
    // was built.
    MenuActions actions() {
        return {
            .phase = [this] { return phase; },
            .beginRecording =
                [this] {
                    calls << "begin";
                    if (startWorks) phase = DictationPhase::recording;
                },
            .finishRecording =
                [this] {
                    calls << "finish";
                    phase = DictationPhase::transcribing;
                },
            .markNextAsNote = [this] { calls << "note"; },
            .pasteLast = [this] { calls << "paste"; },
            .setMode = [this](DictationMode m) { calls << "mode:" + DictationModes::raw(m); },
            .meetingRecording = [this] { return meeting; },
            .startMeeting = [this](const QString& name) { calls << "meeting:" + name; },
            .stopMeeting = [this] { calls << "stopMeeting"; },
            .open = [this](SidebarSection s) { calls << "open:" + QString::number(int(s)); },
            .openOnboarding = [this] { calls << "wizard"; },
            .checkForUpdates = [this] { calls << "updates"; },
            .quit = [this] { calls << "quit"; },
        };
    }
};

// Leaves the other fields at their defaults. The tests rely on such an entry counting as enabled.
MenuEntry entryFor(MenuAction action) {
    MenuEntry e;
    e.action = action;
    return e;
}

// The note mark follows a start that succeeded. From idle with startWorks true, begin moves the
// phase to recording and note follows; with startWorks false the phase stays idle and begin is the
// only call.
TEST(StatusMenu, NoteToggleOnlyMarksARecordingThatStarted) {
    struct Case {
        DictationPhase phase;
        bool startWorks;
        QStringList expected;
    };
    const Case cases[] = {
        {DictationPhase::idle, true, {"begin", "note"}},
        {DictationPhase::idle, false, {"begin"}},       // no microphone: no note flag left behind
        {DictationPhase::recording, true, {"finish"}},  // a running dictation stays what it was
        {DictationPhase::transcribing, true, {}},
    };
    for (const Case& c : cases) {
        // A new controller and model for each case keep calls and phase from carrying over.
        FakeController fake;
        fake.phase = c.phase;
        fake.startWorks = c.startWorks;
        StatusMenuModel model(fake.actions());
        model.perform(entryFor(MenuAction::toggleNote));
        EXPECT_EQ(fake.calls, c.expected) << int(c.phase) << c.startWorks;
    }
}

TEST(StatusMenu, ActionsReachTheirTargets) {
    FakeController fake;
    StatusMenuModel model(fake.actions());
    model.perform(entryFor(MenuAction::toggleDictation));  // idle → begin
    model.perform(entryFor(MenuAction::toggleDictation));  // recording → finish
    model.perform(entryFor(MenuAction::toggleDictation));  // transcribing → nothing
    model.perform(entryFor(MenuAction::toggleMeeting));
    // Without this the second toggle would find no meeting running and start another one.
    fake.meeting = true;
    model.perform(entryFor(MenuAction::toggleMeeting));
    model.perform(entryFor(MenuAction::openSettings));
    MenuEntry mode = entryFor(MenuAction::chooseMode);
    // The chosen mode travels in the entry itself, so choosing needs both the action and this
    // field.
    mode.mode = DictationMode::code;
    model.perform(mode);
    MenuEntry disabled = entryFor(MenuAction::pasteLast);
    // perform has to refuse a disabled entry by itself: no "paste" may appear in the calls below.
    disabled.enabled = false;
    model.perform(disabled);
    model.perform(entryFor(MenuAction::quit));
    EXPECT_EQ(fake.calls,
              QStringList({"begin", "finish", "meeting:Встреча", "stopMeeting",
                           "open:" + QString::number(int(SidebarSection::dictation)), "mode:code", "quit"}));
}

TEST(StatusMenu, EntriesOfUnboundOperationsAreDisabled) {
    // Only the windows and Quit are bound; dictation, notes, meetings, modes and the rest
    // wait for their subsystems.
    StatusMenuModel model({.open = [](SidebarSection) {}, .quit = [] {}});
    StatusMenuState state;
    // With something to paste and updates offered, the state gives no reason to disable or hide
    // these two entries. Their "[x]" below can therefore only come from the missing callbacks.
    state.nothingToPaste = false;
    state.updatesOffered = true;
    model.setState(state);
    const QList<MenuEntry> entries = model.entries();
    // The single open callback is enough to enable the five entries from the main window to the
    // settings. The mode submenu shows no mark because render gives none to submenus, so its
    // children are checked separately below.
    EXPECT_EQ(render(entries),
              QStringList({"[x]Начать диктовку", "[x]Вставить последнюю транскрипцию", "[x]Новая заметка", "(Режим)",
                           "[x]Записать встречу", "-", "Открыть Voxtell", "Встречи", "Заметки", "История", "Настройки",
                           "[x]Мастер настройки…", "[x]Проверить обновления…", "-", "Выйти"}));
    const auto modes = std::find_if(entries.begin(), entries.end(),
                                    [](const MenuEntry& e) { return e.kind == MenuEntry::Kind::submenu; });
    ASSERT_NE(modes, entries.end());
    for (const MenuEntry& child : modes->children) EXPECT_FALSE(child.enabled) << child.title.toStdString();
}

}  // namespace
