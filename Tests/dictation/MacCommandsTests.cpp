#include "DictationFixture.h"
#include "dictation/InserterKeys.h"
#include "dictation/MacCommands.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/TestSupport.h"
#include "core/Storage.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

class FakeDesktop : public DesktopActions {
public:
    QList<AppEntry> apps;
    QSet<QString> running;  // ids with open windows
    bool launchWorks = true;
    bool openWorks = true;
    QStringList launched, closed;
    QList<QUrl> opened;
    int scans = 0;

    QList<AppEntry> installedApps() override {
        ++scans;
        return apps;
    }
    bool launch(const AppEntry& app) override {
        launched << app.id;
        return launchWorks;
    }
    int closeWindows(const AppEntry& app) override {
        closed << app.id;
        return running.contains(app.id) ? 2 : 0;
    }
    bool openUrl(const QUrl& url) override {
        opened << url;
        return openWorks;
    }
};

class FakeKeys : public KeyPresser {
public:
    QStringList pressed;
    QFuture<KeyOutcome> press(KeyCombo c, AskerRef) override {
        pressed << QString("combo%1").arg(int(c));
        return QtFuture::makeReadyValueFuture(KeyOutcome::done);
    }
    QFuture<KeyOutcome> press(MediaKey k, int times, AskerRef) override {
        for (int i = 0; i < times; ++i) pressed << QString("media%1").arg(int(k));
        return QtFuture::makeReadyValueFuture(KeyOutcome::done);
    }
};

AppEntry app(const QString& id, const QString& name, QStringList extra = {}) {
    AppEntry e;
    e.id = id;
    e.name = name;
    e.names = QStringList{id, name} + extra;
    return e;
}

struct Commands {
    test::DictationFixture f;
    FakeDesktop desktop;
    FakeKeys keys;
    MacCommands commands{
        desktop, keys, f.prefs, [this] { return f.library->replacements(); },
        MacCommands::Options{"https://video.test/results?search_query=", "https://web.test/search?q=", 0}};
    Commands() {
        desktop.apps = {app("org.gnome.Calculator", "Calculator"), app("firefox", "Firefox"),
                        app("org.gnome.Nautilus", "Files"),        app("spotify", "Spotify"),
                        app("org.gnome.Rhythmbox3", "Music"),      app("safari", "Safari")};
    }
    QString run(const QString& said) {
        std::optional<QString> notice;
        commands.execute(said, [&](QString n) { notice = n; });
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return notice.has_value(); }, 2000)) << said.toStdString();
        return notice.value_or(QString());
    }
};

}  // namespace

TEST(MacCommands, RuleOrderAndNotices) {
    Commands c;
    const struct {
        const char* said;
        const char* notice;
        const char* effect;  // what the desktop or keyboard saw
    } rows[] = {
        {"громче", "Громче", "media0,media0"},
        {"громче пожалуйста", "Не понял команду: «громче пожалуйста»", ""},
        {"выключи звук", "Звук переключён", "media2"},
        {"включи музыку", "Пауза / воспроизведение", "media3"},
        {"Следующий трек.", "Следующий трек", "media4"},
        {"закрой вкладку", "Вкладка закрыта", "combo6"},
        {"Скриншот!", "Выберите область", "combo7"},
        {"выдели всё", "Выделил всё", "combo0"},
        {"найди", "Не понял команду: «найди»", ""},
        {"найди на ютубе", "Что искать?", ""},
        {"запусти ярлык утренний отчёт", "Быстрые команды на этом компьютере недоступны", ""},
        {"Открой калькулятор.", "Открываю Calculator", "launch org.gnome.Calculator"},
        {"открой сафари", "Открываю Safari", "launch safari"},
        {"открой файлы", "Открываю Files", "launch org.gnome.Nautilus"},
        {"выключи музыку", "Music и так закрыто", "close org.gnome.Rhythmbox3"},
        {"открой блокнотик", "Не нашёл приложение «блокнотик»", ""},
    };
    for (const auto& row : rows) {
        c.keys.pressed.clear();
        c.desktop.launched.clear();
        c.desktop.closed.clear();
        EXPECT_EQ(c.run(QString::fromUtf8(row.said)), QString::fromUtf8(row.notice)) << row.said;
        QStringList effect = c.keys.pressed;
        for (const QString& id : c.desktop.launched) effect << "launch " + id;
        for (const QString& id : c.desktop.closed) effect << "close " + id;
        EXPECT_EQ(effect.join(','), QString::fromUtf8(row.effect)) << row.said;
    }
    EXPECT_EQ(c.desktop.scans, 1);  // the application list is read once
}

TEST(MacCommands, SearchesAndSitesAreEncodedAndReported) {
    Commands c;
    EXPECT_EQ(c.run("найди на ютубе котиков"), "Ищу на YouTube: котиков");
    EXPECT_EQ(c.run("погугли rock & roll + C++"), "Ищу в Google: rock & roll + C++");
    EXPECT_EQ(c.run("search in google weather"), "Ищу в Google: weather");
    ASSERT_EQ(c.desktop.opened.size(), 3);
    EXPECT_EQ(c.desktop.opened[0].toString(QUrl::FullyEncoded),
              "https://video.test/results?search_query=%D0%BA%D0%BE%D1%82%D0%B8%D0%BA%D0%BE%D0%B2");
    EXPECT_EQ(c.desktop.opened[1].toString(QUrl::FullyEncoded),
              "https://web.test/search?q=rock%20%26%20roll%20%2B%20C%2B%2B");
    EXPECT_EQ(c.desktop.opened[1].query(QUrl::FullyDecoded), "q=rock & roll + C++");

    c.desktop.opened.clear();
    EXPECT_EQ(c.run("открой сайт example точка com"), "Открываю example.com");
    EXPECT_EQ(c.run("open github.io"), "Открываю github.io");
    ASSERT_EQ(c.desktop.opened.size(), 2);
    EXPECT_EQ(c.desktop.opened[0], QUrl("https://example.com"));
    // Cyrillic letters make no address: the open-application rule looks for a program instead.
    EXPECT_EQ(c.run("открой гугл точка ком"), "Не нашёл приложение «гугл точка ком»");
}

TEST(MacCommands, SearchCommandWordsAreWholeWords) {
    Commands c;
    // A preposition or an engine name that only begins the next word stays in the query.
    EXPECT_EQ(c.run("search online courses"), "Ищу в Google: online courses");
    EXPECT_EQ(c.run("найди вакансии программиста"), "Ищу в Google: вакансии программиста");
    EXPECT_EQ(c.run("поищи в гуглдоках отчёт"), "Ищу в Google: гуглдоках отчет");
    EXPECT_EQ(c.run("найди ютуберов"), "Ищу в Google: ютуберов");
    ASSERT_EQ(c.desktop.opened.size(), 4);
    EXPECT_EQ(c.desktop.opened[0].query(QUrl::FullyDecoded), "q=online courses");
    EXPECT_EQ(c.desktop.opened[3].host(), "web.test");
    // A longer verb is no search command at all.
    EXPECT_EQ(c.run("найдите кафе"), "Не понял команду: «найдите кафе»");
    EXPECT_EQ(c.desktop.opened.size(), 4);
}

TEST(MacCommands, FailuresAreReportedAsFailures) {
    Commands c;
    c.desktop.openWorks = false;
    EXPECT_EQ(c.run("погугли погода"), "Не удалось открыть погода");
    EXPECT_EQ(c.run("открой example.com"), "Не удалось открыть example.com");
    c.desktop.launchWorks = false;
    EXPECT_EQ(c.run("открой калькулятор"), "Не удалось открыть Calculator");
    c.desktop.running.insert("spotify");
    EXPECT_EQ(c.run("закрой спотифай"), "Закрываю Spotify");
}

// The combinations through the program's own key layer. No key goes into a terminal that its
// program would read as a control character: a terminal gets only the chords it binds (Ctrl+Shift
// ones; never Ctrl+Z, which suspends the program, nor Ctrl+S, which stops its output), and the
// notice says when nothing was pressed. xterm and the rxvt family bind none: there "copy" puts
// the primary selection (what is selected) on the clipboard and "paste" pastes the clipboard
// through the primary selection with Shift+Insert, as a dictation is pasted there; what another
// window selected is not the terminal's to copy. The terminal is known by its window's class,
// first (an xterm started for htop's desktop entry, or from a GNOME Terminal).
TEST(MacCommands, ATerminalGetsOnlyTheChordsItBindsAndTheNoticeSaysWhatWasDone) {
    test::DictationFixture f;
    FakeDesktop desktop;
    test::FakeClipboard clipboard;
    test::FakeClipboard primary;
    test::FakeKeys keys;
    test::FakePermissions permissions;
    test::FakeApps apps;
    TextInserter inserter(clipboard, keys, permissions, apps, nullptr, QStringLiteral("/usr/bin/voxtell"),
                          TextInserter::Timing{0, 0, 10, 10, 10});
    inserter.setPrimarySelection(&primary);
    InserterKeys presser(inserter, apps);
    MacCommands commands(
        desktop, presser, f.prefs, [&f] { return f.library->replacements(); }, MacCommands::Options{{}, {}, 0});
    const FrontmostApp editor{4242, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Gnome-text-editor")};
    const FrontmostApp vte{4242, QStringLiteral("org.gnome.Terminal"), QStringLiteral("Gnome-terminal")};
    const FrontmostApp konsole{4242, QStringLiteral("org.kde.konsole"), QStringLiteral("konsole")};
    const FrontmostApp xfce{4242, QStringLiteral("xfce4-terminal"), QStringLiteral("Xfce4-terminal")};
    const FrontmostApp alacritty{4242, QStringLiteral("Alacritty"), QStringLiteral("Alacritty")};
    const FrontmostApp xterm{4242, QStringLiteral("htop"), QStringLiteral("XTerm")};
    const FrontmostApp xtermFromVte{4242, QStringLiteral("org.gnome.Terminal"), QStringLiteral("XTerm")};
    const FrontmostApp urxvt{4242, QStringLiteral("URxvt"), QStringLiteral("URxvt")};
    // What the primary selection held as a key went: what a terminal's Shift+Insert pastes.
    std::optional<QString> primaryAtKey;
    keys.onPress = [&](quint32, quint32) { primaryAtKey = primary.text(); };
    const struct {
        const FrontmostApp& front;
        const char* said;
        const char* notice;
        QStringList keys;
        const char* selected = "";       // on the primary selection before; empty: nothing
        const char* clipboardBefore = "";  // empty: no text there
        const char* clipboardAfter = "";   // empty: not looked at
        const char* pasted = "";           // on the primary selection as Shift+Insert went
        bool selectedElsewhere = false;    // another application's window owns the primary selection
    } rows[] = {
        {editor, "отмени", "Отменено", {"release", "press 7a 1"}},
        {editor, "скопируй", "Скопировано", {"release", "press 63 1"}},
        {editor, "сохрани", "Сохранено", {"release", "press 73 1"}},
        {editor, "выдели всё", "Выделил всё", {"release", "press 61 1"}},
        {vte, "Отмени.", "Не отправляю отмену в терминал", {}},
        {vte, "вставь", "Вставлено", {"release", "press 76 3"}},
        {vte, "скопируй", "Скопировано", {"release", "press 63 3"}},
        {vte, "новая вкладка", "Новая вкладка", {"release", "press 74 3"}},
        {vte, "закрой вкладку", "Вкладка закрыта", {"release", "press 77 3"}},
        {vte, "сохрани", "Не отправляю сохранение в терминал", {}},
        {xfce, "выдели всё", "Выделил всё", {"release", "press 61 3"}},
        {konsole, "выдели всё", "Не отправляю выделение всего в терминал", {}},
        {alacritty, "новая вкладка", "Не отправляю новую вкладку в терминал", {}},
        {alacritty, "закрой вкладку", "Не отправляю закрытие вкладки в терминал", {}},
        {alacritty, "выдели всё", "Не отправляю выделение всего в терминал", {}},
        {xterm, "скопируй", "Скопировано", {}, "выделено", "старое", "выделено"},
        {xterm, "скопируй", "Нечего копировать: в терминале ничего не выделено", {}, "", "старое", "старое"},
        {xterm, "скопируй", "Нечего копировать: в терминале ничего не выделено", {}, "чужое", "старое", "старое", "",
         true},
        {xterm, "вставь", "Вставлено", {"release", "press ff63 2"}, "выделено", "буфер", "", "буфер"},
        {xterm, "вставь", "Нечего вставлять: в буфере обмена нет текста", {}, "выделено"},
        {xterm, "выдели всё", "Не отправляю выделение всего в терминал", {}},
        {xterm, "сохрани", "Не отправляю сохранение в терминал", {}},
        {xterm, "отмени", "Не отправляю отмену в терминал", {}},
        {xterm, "новая вкладка", "Не отправляю новую вкладку в терминал", {}},
        {xterm, "закрой вкладку", "Не отправляю закрытие вкладки в терминал", {}},
        {xtermFromVte, "новая вкладка", "Не отправляю новую вкладку в терминал", {}},
        {xtermFromVte, "скопируй", "Скопировано", {}, "выделено", "", "выделено"},
        {urxvt, "скопируй", "Скопировано", {}, "выделено", "", "выделено"},
        {urxvt, "скопируй", "Нечего копировать: в терминале ничего не выделено", {}, "чужое", "старое", "старое", "",
         true},
        {urxvt, "вставь", "Вставлено", {"release", "press ff63 2"}, "", "буфер", "", "буфер"},
    };
    QSignalSpy restored(&inserter, &TextInserter::clipboardRestoreFinished);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.front.bundleID.toStdString() + " " + row.said);
        apps.app = row.front;
        const qsizetype restoresBefore = restored.size();
        keys.events.clear();
        primaryAtKey.reset();
        primary.items.clear();
        clipboard.items.clear();
        if (*row.selected) primary.replaceWith({{QStringLiteral("text/plain"), row.selected}});
        apps.primaryOwner = *row.selected ? std::optional(row.selectedElsewhere ? 77 : row.front.pid) : std::nullopt;
        if (*row.clipboardBefore) clipboard.replaceWith({{QStringLiteral("text/plain"), row.clipboardBefore}});
        std::optional<QString> notice;
        commands.execute(QString::fromUtf8(row.said), [&](QString n) { notice = n; });
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return notice.has_value(); }, 2000));
        const QFuture<void> sent = inserter.keysSent();
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return sent.isFinished(); }, 5000));
        EXPECT_EQ(*notice, QString::fromUtf8(row.notice));
        EXPECT_EQ(keys.events, row.keys);
        if (*row.clipboardAfter) {
            EXPECT_EQ(clipboard.text(), QString::fromUtf8(row.clipboardAfter));
        }
        if (*row.pasted) {
            EXPECT_EQ(primaryAtKey, QString::fromUtf8(row.pasted));
            // Both selections come back before the next row.
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return restored.size() > restoresBefore; }, 5000));
        }
    }

    // Where there is no primary selection, nothing copies or pastes in xterm: nothing is pressed.
    TextInserter bare(clipboard, keys, permissions, apps, nullptr, QStringLiteral("/usr/bin/voxtell"),
                      TextInserter::Timing{0, 0, 10, 10, 10});
    InserterKeys barePresser(bare, apps);
    MacCommands bareCommands(
        desktop, barePresser, f.prefs, [&f] { return f.library->replacements(); }, MacCommands::Options{{}, {}, 0});
    apps.app = xterm;
    clipboard.replaceWith({{QStringLiteral("text/plain"), "буфер"}});
    for (const auto& [said, told] : {std::pair{"скопируй", "Не отправляю копирование в терминал"},
                                     std::pair{"вставь", "Не отправляю вставку в терминал"}}) {
        keys.events.clear();
        std::optional<QString> notice;
        bareCommands.execute(QString::fromUtf8(said), [&](QString n) { notice = n; });
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return notice.has_value(); }, 2000)) << said;
        const QFuture<void> sent = bare.keysSent();
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return sent.isFinished(); }, 5000));
        EXPECT_EQ(*notice, QString::fromUtf8(told));
        EXPECT_EQ(keys.events, QStringList{}) << said;
    }
}

// A chord or a media key whose keys did not go out is not told as done: dropped once the hotkey's
// keys stayed down past the wait, refused by the desktop, or with no keys allowed at all.
TEST(MacCommands, ACommandWhoseKeysDidNotGoOutSaysSo) {
    enum class Cause { hotkeyHeld, refused, noPosting };
    for (const Cause cause : {Cause::hotkeyHeld, Cause::refused, Cause::noPosting}) {
        SCOPED_TRACE(int(cause));
        test::DictationFixture f;
        FakeDesktop desktop;
        test::FakeClipboard clipboard;
        test::FakeKeys keys;
        test::FakePermissions permissions;
        test::FakeApps apps;
        test::FakeHotkeyKeys hotkeyKeys;
        apps.app = FrontmostApp{4242, QStringLiteral("org.gnome.Terminal"), QStringLiteral("Gnome-terminal")};
        TextInserter inserter(clipboard, keys, permissions, apps, nullptr, QStringLiteral("/usr/bin/voxtell"),
                              TextInserter::Timing{.restoreDelay_ms = 0, .fetchWait_ms = 0, .hotkeyKeysWait_ms = 50});
        inserter.setHotkeyKeys(&hotkeyKeys);
        hotkeyKeys.down = cause == Cause::hotkeyHeld;
        keys.refused = cause == Cause::refused;
        permissions.posting = cause != Cause::noPosting;
        InserterKeys presser(inserter, apps);
        MacCommands commands(
            desktop, presser, f.prefs, [&f] { return f.library->replacements(); }, MacCommands::Options{{}, {}, 0});
        for (const char* said : {"новая вкладка", "скопируй", "громче"}) {
            std::optional<QString> notice;
            commands.execute(QString::fromUtf8(said), [&](QString n) { notice = n; });
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return notice.has_value(); }, 5000)) << said;
            EXPECT_EQ(*notice, QStringLiteral("Команда не выполнена: клавиши не нажаты")) << said;
            EXPECT_EQ(keys.events.filter(QStringLiteral("press")), QStringList{}) << said;
        }
        inserter.setHotkeyKeys(nullptr);
    }
}

// A chord goes into no window whose application is not known (a native Wayland terminal that
// exports nothing on the accessibility bus, or a busy bus): it may be a terminal, whose program
// would read the chord as a control character. The window is asked again; while it stays unknown
// nothing is pressed and the notice says why. Known on the second look, the chord is that
// window's. Print and the media keys are no control characters: they go all the same.
TEST(MacCommands, NoChordGoesIntoAWindowThatIsNotKnown) {
    test::DictationFixture f;
    FakeDesktop desktop;
    test::FakeClipboard clipboard;
    test::FakeKeys keys;
    test::FakePermissions permissions;
    test::FakeApps apps;
    apps.holdAgain = true;
    TextInserter inserter(clipboard, keys, permissions, apps, nullptr, QStringLiteral("/usr/bin/voxtell"),
                          TextInserter::Timing{0, 0, 10, 10, 10});
    InserterKeys presser(inserter, apps);
    MacCommands commands(
        desktop, presser, f.prefs, [&f] { return f.library->replacements(); }, MacCommands::Options{{}, {}, 0});
    const QString unknown = QStringLiteral("Команда не выполнена: не удалось узнать, какое окно впереди");
    const FrontmostApp foot{4242, QStringLiteral("foot"), QStringLiteral("foot")};
    const FrontmostApp editor{4242, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Gnome-text-editor")};
    const struct {
        const char* said;
        bool asksAgain;
        std::optional<FrontmostApp> again;  // the second look's answer
        QString notice;
        QStringList keys;
    } rows[] = {
        {"скопируй", true, std::nullopt, unknown, {}},
        {"сохрани", true, std::nullopt, unknown, {}},
        {"отмени", true, std::nullopt, unknown, {}},
        {"закрой вкладку", true, std::nullopt, unknown, {}},
        {"вставь", true, std::nullopt, unknown, {}},
        {"выдели всё", true, std::nullopt, unknown, {}},
        {"новая вкладка", true, std::nullopt, unknown, {}},
        {"скопируй", true, foot, QStringLiteral("Скопировано"), {"release", "press 63 3"}},
        {"сохрани", true, foot, QStringLiteral("Не отправляю сохранение в терминал"), {}},
        {"отмени", true, editor, QStringLiteral("Отменено"), {"release", "press 7a 1"}},
        {"скриншот", false, std::nullopt, QStringLiteral("Выберите область"), {"release", "press ff61 0"}},
        {"громче", false, std::nullopt, QStringLiteral("Громче"), {"release", "press 1008ff13 0", "press 1008ff13 0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.said) + (row.again ? " " + row.again->bundleID.toStdString() : ""));
        apps.app.reset();
        keys.events.clear();
        std::optional<QString> notice;
        commands.execute(QString::fromUtf8(row.said), [&](QString n) { notice = n; });
        if (row.asksAgain) {
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return !apps.askedAgain.isEmpty(); }, 2000));
            EXPECT_FALSE(notice.has_value()) << "told before the second look answered";
            apps.answerAgain(row.again);
        }
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return notice.has_value(); }, 2000));
        const QFuture<void> sent = inserter.keysSent();
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return sent.isFinished(); }, 5000));
        EXPECT_EQ(*notice, row.notice);
        EXPECT_EQ(keys.events, row.keys);
        EXPECT_TRUE(apps.askedAgain.isEmpty());
    }
}

// A command's keys are for its dictation: cancelled before they go (while the window in front is
// asked again, while they wait for the user's keys to come up, or in the pause before a chord),
// nothing is pressed, whatever answers later, nothing is told, and the log says why. A window named
// only after the user moved counts as not known. Not cancelled, the late answer still gets its
// chord, and keys that waited for the user's go once those are up, the notice only then.
TEST(MacCommands, ACommandCancelledBeforeItsChordGoesPressesNothing) {
    test::DictationFixture f;
    FakeDesktop desktop;
    test::FakeClipboard clipboard;
    test::FakeKeys keys;
    test::FakePermissions permissions;
    test::FakeApps apps;
    test::FakeHotkeyKeys hotkey;
    TextInserter inserter(clipboard, keys, permissions, apps, nullptr, QStringLiteral("/usr/bin/voxtell"),
                          TextInserter::Timing{0, 0, 10, 10, 10, TextInserter::kDesktopAnswerWait_ms, 10'000});
    inserter.setHotkeyKeys(&hotkey);
    InserterKeys presser(inserter, apps);
    MacCommands commands(
        desktop, presser, f.prefs, [&f] { return f.library->replacements(); }, MacCommands::Options{{}, {}, 0});
    const FrontmostApp editor{4242, QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Gnome-text-editor")};
    const QString logFile = Storage::dataFolder() + QStringLiteral("/diagnostics.log");
    enum class When { asked, keysDown, pause, never, moved, keysUp };
    const struct {
        const char* name;
        When when;
        const char* said;
        std::optional<QString> notice;  // none: the cancelled command tells nothing
        QStringList keys;
        const char* logged;
    } rows[] = {
        {"cancelled while the window is asked again", When::asked, "выдели всё", std::nullopt, {},
         "dictation: no longer wanted (cancelled)"},
        {"cancelled while the chord waits for the user's keys", When::keysDown, "вставь", std::nullopt, {},
         "dictation: cancelled while its keys waited; none pressed"},
        {"cancelled in the pause before the chord", When::pause, "вставь", std::nullopt, {},
         "dictation: no longer wanted (cancelled)"},
        {"not cancelled: the late answer gets its chord", When::never, "выдели всё", QStringLiteral("Выделил всё"),
         {"release", "press 61 1"}, "paste: AX"},
        {"named late after the user moved", When::moved, "вставь",
         QStringLiteral("Команда не выполнена: не удалось узнать, какое окно впереди"), {},
         "the front changed since it was asked"},
        {"a media key cancelled while it waits for the user's keys", When::keysDown, "громче", std::nullopt, {},
         "dictation: cancelled while its keys waited; none pressed"},
        {"a media key not cancelled goes once the user's keys are up", When::keysUp, "пауза",
         QStringLiteral("Пауза / воспроизведение"), {"release", "press 1008ff14 0"}, "keys wait for the hotkey's keys"},
        {"a chord not cancelled goes once the user's keys are up", When::keysUp, "вставь", QStringLiteral("Вставлено"),
         {"release", "press 76 1"}, "keys wait for the hotkey's keys"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        keys.events.clear();
        const qsizetype logged = QString::fromUtf8(test::readFile(logFile)).size();
        const bool waits = row.when == When::keysDown || row.when == When::keysUp;
        const bool asksAgain = !waits && row.when != When::pause;
        apps.app = asksAgain ? std::nullopt : std::optional(editor);
        apps.holdAgain = asksAgain;
        hotkey.down = waits;
        auto asker = std::make_shared<Asker>(QStringLiteral("dictation"));
        std::optional<QString> notice;
        commands.execute(QString::fromUtf8(row.said), [&](QString n) { notice = n; }, asker);
        if (row.when == When::pause) asker->withdraw();
        if (asksAgain) {
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return !apps.askedAgain.isEmpty(); }, 2000));
            if (row.when == When::asked) asker->withdraw();
            if (row.when == When::moved) apps.move();
            apps.app = editor;
            apps.answerAgain(editor);
        }
        if (waits) {
            ASSERT_TRUE(voxtell::test::waitUntil(
                [&] {
                    return QString::fromUtf8(test::readFile(logFile))
                        .mid(logged)
                        .contains(QLatin1String("keys wait for the hotkey's keys to come up"));
                },
                2000));
            EXPECT_FALSE(notice.has_value()) << "told before its keys went: " << notice->toStdString();
            if (row.when == When::keysDown) asker->withdraw();
            hotkey.release();
        }
        const QFuture<void> sent = inserter.keysSent();
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return sent.isFinished(); }, 5000));
        if (row.notice)
            EXPECT_TRUE(voxtell::test::waitUntil([&] { return notice == row.notice; }, 2000)) << notice->toStdString();
        else
            EXPECT_FALSE(notice.has_value()) << notice->toStdString();
        EXPECT_EQ(keys.events, row.keys);
        if (row.when != When::never) {
            const QString said = QString::fromUtf8(test::readFile(logFile)).mid(logged);
            EXPECT_TRUE(said.contains(QLatin1String(row.logged))) << said.toStdString();
        }
    }
}

TEST(MacCommands, FindAppScoresAndDictionary) {
    Commands c;
    c.desktop.apps = {app("a", "Telegram"), app("b", "Telegram Desktop"), app("c", "Calculator")};
    // Equal scores go to the first application in list order.
    EXPECT_EQ(c.commands.findApp("телеграм")->app.id, "a");
    EXPECT_EQ(c.commands.findApp("калькулятор")->app.id, "c");  // alias of Calculator
    EXPECT_EQ(c.commands.findApp("калькулятр")->app.id, "c");   // one edit away
    EXPECT_EQ(c.commands.findApp("я"), std::nullopt);           // key too short
    EXPECT_EQ(c.commands.findApp("блендер"), std::nullopt);
    c.f.addPair("телега", "Telegram");
    EXPECT_EQ(c.commands.findApp("телега")->app.id, "a");
}

TEST(MacCommands, EnabledSwitch) {
    test::DictationFixture f;
    EXPECT_TRUE(MacCommands::enabled(f.prefs));
    f.prefs.set("macCommandsOn", 0);
    EXPECT_TRUE(MacCommands::enabled(f.prefs));
    f.prefs.set("macCommandsOn", false);
    EXPECT_FALSE(MacCommands::enabled(f.prefs));
}
