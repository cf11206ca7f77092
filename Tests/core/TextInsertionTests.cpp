#include "core/AppIdentity.h"
#include "core/DiagnosticsLog.h"
#include "core/Storage.h"
#include "core/TextInsertion.h"
#include "support/Await.h"
#include "support/DesktopFakes.h"
#include "support/FakeAccessibility.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

using namespace voxtell;
using namespace voxtell::test;

namespace {

const QString kPasteCtrlV = QStringLiteral("press 76 1");
const QString kPasteTerminal = QStringLiteral("press 76 3");
const QString kPastePrimary = QStringLiteral("press ff63 2");  // Shift+Insert

struct Rig {
    explicit Rig(TextInserter::Timing timing = {20, 150, 10, 10, 10}) : timing(timing) {
        inserter.setPrimarySelection(&primary);
        apps.app = FrontmostApp{1, QStringLiteral("org.gnome.TextEditor")};
    }
    TextInserter::Timing timing;
    FakeClipboard clipboard;
    FakeClipboard primary;  // the primary selection
    FakeKeys keys;
    FakePermissions permissions;
    FakeApps apps;
    FakeAccessibility accessibility;
    TextInserter inserter{clipboard, keys, permissions, apps, &accessibility, QStringLiteral("/usr/bin/voxtell"),
                          timing};
};

const ClipboardItem kOld{{QStringLiteral("text/plain"), "old"},
                         {QStringLiteral("text/html"), "<b>old</b>"},
                         {QStringLiteral("image/png"), QByteArray("\x89PNG\r\n", 6)}};

// Runs the event loop until every key asked for has been sent.
bool keysSent(TextInserter& inserter) {
    const QFuture<void> sent = inserter.keysSent();
    return voxtell::test::waitUntil([&] { return sent.isFinished(); }, 5000);
}

// Runs `f` on the main thread, later: what the target application does in answer to a key.
void later(int delay_ms, std::function<void()> f) {
    QMetaObject::invokeMethod(
        qApp, [delay_ms, f = std::move(f)] { QTimer::singleShot(delay_ms, qApp, f); }, Qt::QueuedConnection);
}

QString wholeLog() {
    QFile f(Storage::dataFolder() + QStringLiteral("/diagnostics.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString lastLogLine() {
    QFile f(Storage::dataFolder() + QStringLiteral("/diagnostics.log"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> lines = f.readAll().trimmed().split('\n');
    return QString::fromUtf8(lines.back());
}

TEST(AppIdentity, DesktopFileIdWinsOverWindowClass) {
    struct Row {
        WindowFacts facts;
        QString id;
    };
    const Row rows[] = {
        {{QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Gnome-text-editor"), {}},
         QStringLiteral("org.gnome.TextEditor")},
        {{QStringLiteral("/usr/share/applications/firefox-esr.desktop"), QStringLiteral("firefox-esr"), {}},
         QStringLiteral("firefox-esr")},
        {{{}, QStringLiteral("XTerm"), QStringLiteral("xterm")}, QStringLiteral("XTerm")},
        {{{}, {}, QStringLiteral("someapp")}, QStringLiteral("someapp")},
        {{}, QString()},
    };
    for (const Row& r : rows) EXPECT_EQ(AppIdentity::bundleID(r.facts), r.id) << r.id.toStdString();
}

TEST(AppIdentity, TerminalsAreKnownByIdOrClass) {
    for (const char* id : {"org.gnome.Terminal", "XTerm", "Gnome-terminal", "org.kde.konsole", "kitty", "Alacritty"})
        EXPECT_TRUE(AppIdentity::isTerminal(QString::fromLatin1(id))) << id;
    for (const char* id : {"org.gnome.TextEditor", "firefox-esr", "code", ""})
        EXPECT_FALSE(AppIdentity::isTerminal(QString::fromLatin1(id))) << id;
    // Those that paste only the primary selection from the keyboard, as they come.
    for (const char* id : {"XTerm", "UXTerm", "debian-xterm", "URxvt", "rxvt-unicode", "Eterm"}) {
        EXPECT_TRUE(AppIdentity::isTerminal(QString::fromLatin1(id))) << id;
        EXPECT_TRUE(AppIdentity::pastesPrimarySelection(QString::fromLatin1(id))) << id;
    }
    for (const char* id : {"org.gnome.Terminal", "kitty", "st-256color", "org.gnome.TextEditor", ""})
        EXPECT_FALSE(AppIdentity::pastesPrimarySelection(QString::fromLatin1(id))) << id;
}

// An xterm started for a desktop entry with Terminal=true carries that entry's id, and one started
// from another terminal may carry that terminal's: the window's class, where it names a terminal,
// tells the terminal and its keys.
TEST(AppIdentity, TheTerminalAndItsKeysAreKnownByTheWindowClassToo) {
    using Keys = AppIdentity::TerminalKeys;
    const Keys primary{.primaryOnly = true};
    struct Row {
        const char* bundle;
        const char* windowClass;
        std::optional<Keys> keys;
    };
    const Row rows[] = {
        {"htop", "XTerm", primary},
        {"mc", "URxvt", primary},
        {"htop", "", std::nullopt},
        {"org.gnome.TextEditor", "Gnome-text-editor", std::nullopt},
        {"", "", std::nullopt},
        {"org.gnome.Terminal", "XTerm", primary},
        {"org.kde.konsole", "URxvt", primary},
        {"org.gnome.Terminal", "", Keys{.clipboard = true, .newTab = true, .closeTab = true}},
        {"org.gnome.Terminal", "Gnome-text-editor", Keys{.clipboard = true, .newTab = true, .closeTab = true}},
        {"htop", "Alacritty", Keys{.clipboard = true}},
        {"btop", "kitty", Keys{.clipboard = true, .newTab = true, .closeTab = true}},
        {"xfce4-terminal", "", Keys{.clipboard = true, .newTab = true, .closeTab = true, .selectAll = true}},
    };
    for (const Row& r : rows) {
        const QString bundle = QString::fromLatin1(r.bundle), cls = QString::fromLatin1(r.windowClass);
        EXPECT_EQ(AppIdentity::terminal(bundle, cls), r.keys) << r.bundle << " " << r.windowClass;
        EXPECT_EQ(AppIdentity::isTerminal(bundle, cls), r.keys.has_value()) << r.bundle << " " << r.windowClass;
        EXPECT_EQ(AppIdentity::pastesPrimarySelection(bundle, cls), r.keys == primary) << r.bundle;
    }
    // Every terminal either copies and pastes with Ctrl+Shift+C and V or through the selections.
    for (const char* id : {"org.gnome.Terminal", "konsole", "kitty", "Alacritty", "foot", "wezterm", "tilix",
                           "xfce4-terminal", "st-256color", "XTerm", "URxvt", "Eterm", "ghostty"}) {
        const auto keys = AppIdentity::terminal(QString::fromLatin1(id));
        ASSERT_TRUE(keys) << id;
        EXPECT_NE(keys->clipboard, keys->primaryOnly) << id;
    }
}

TEST(Paste, WithoutPermissionLeavesTheTextAndPostsNothing) {
    Rig rig({0, 0, 10, 10, 10});  // a restore, had one been scheduled, would come at once
    rig.permissions.posting = false;
    rig.permissions.trusted = false;
    rig.clipboard.items = {kOld};
    EXPECT_FALSE(rig.inserter.paste(QStringLiteral("Привет 👋"), true));
    EXPECT_EQ(rig.clipboard.text(), QStringLiteral("Привет 👋"));
    EXPECT_TRUE(rig.keys.events.isEmpty());
    ASSERT_TRUE(keysSent(rig.inserter));
    // The accessibility bus is asked off the main thread.
    EXPECT_NE(rig.permissions.trustedAskedOn, nullptr);
    EXPECT_NE(rig.permissions.trustedAskedOn, QThread::currentThread());
    EXPECT_EQ(lastLogLine().section(QLatin1Char(' '), 1),
              QStringLiteral("paste: AX=false PostEvent=false bundle=/usr/bin/voxtell"));
    ASSERT_TRUE(runQueued());
    EXPECT_EQ(rig.clipboard.restores, 0);
}

TEST(Paste, ReleasesHeldModifiersThenSendsCtrlVOrCtrlShiftVForTerminals) {
    struct Row {
        std::optional<FrontmostApp> app;
        QString key;
    };
    const Row rows[] = {
        {FrontmostApp{42, QStringLiteral("org.gnome.TextEditor")}, kPasteCtrlV},
        {FrontmostApp{42, QStringLiteral("org.gnome.Terminal")}, kPasteTerminal},
        {FrontmostApp{42, QStringLiteral("XTerm")}, kPastePrimary},
        {FrontmostApp{42, QStringLiteral("htop"), QStringLiteral("XTerm")}, kPastePrimary},
        {FrontmostApp{42, QStringLiteral("htop"), QStringLiteral("Gnome-terminal")}, kPasteTerminal},
        {FrontmostApp{42, QStringLiteral("org.gnome.Terminal"), QStringLiteral("XTerm")}, kPastePrimary},
        {FrontmostApp{42, QStringLiteral("htop"), QStringLiteral("htop")}, kPasteCtrlV},
        // Not known, it may be a terminal's: no key, and the text waits on the clipboard, told.
        {std::nullopt, QString()},
    };
    for (const Row& r : rows) {
        Rig rig;
        rig.apps.app = r.app;
        QSignalSpy withheld(&rig.inserter, &TextInserter::pasteWithheld);
        EXPECT_TRUE(rig.inserter.paste(QStringLiteral("текст"), false));
        ASSERT_TRUE(keysSent(rig.inserter));
        if (r.key.isEmpty()) {
            EXPECT_EQ(rig.keys.events, QStringList{});
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return !withheld.isEmpty(); }, 3000));
            EXPECT_EQ(withheld.first(), (QList<QVariant>{QStringLiteral("текст"), true}));
            EXPECT_EQ(rig.clipboard.text(), QStringLiteral("текст"));
            continue;
        }
        EXPECT_EQ(rig.keys.events, (QStringList{QStringLiteral("release"), r.key}));
        EXPECT_FALSE(rig.keys.threads.contains(QThread::currentThread()));
        EXPECT_TRUE(lastLogLine().endsWith(QStringLiteral("paste: AX=true PostEvent=true bundle=/usr/bin/voxtell")));
        EXPECT_TRUE(withheld.isEmpty());
    }
}

// xterm and the rxvt family paste the primary selection (Shift+Insert) and no clipboard: the text
// goes there as well as on the clipboard, where the desktop's handoff does not hold the key, and
// both come back once the terminal has read the primary selection. Without a primary selection
// to set, no key goes there (any paste chord would reach the program as a control character):
// the text waits on the clipboard.
TEST(Paste, PrimarySelectionTerminalsGetTheTextThereAndShiftInsert) {
    const ClipboardItem selected{{QStringLiteral("text/plain"), "выделено"}};
    for (const bool confirms : {false, true}) {
        Rig rig({0, 5000, 10, 10, 10});
        rig.apps.app = FrontmostApp{42, QStringLiteral("XTerm")};
        rig.clipboard.confirms = confirms;
        rig.clipboard.items = {kOld};
        rig.primary.items = {selected};
        QSignalSpy finished(&rig.inserter, &TextInserter::clipboardRestoreFinished);
        ASSERT_TRUE(rig.inserter.paste(QStringLiteral("новый"), true));
        if (confirms) {
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return bool(rig.clipboard.handoffWaiter); }));
            rig.clipboard.handOff(false);  // the clipboard's handoff is not the key's
        }
        ASSERT_TRUE(keysSent(rig.inserter)) << confirms;
        EXPECT_EQ(rig.keys.events, (QStringList{QStringLiteral("release"), kPastePrimary})) << confirms;
        EXPECT_EQ(rig.primary.text(), QStringLiteral("новый"));
        EXPECT_EQ(rig.clipboard.text(), QStringLiteral("новый"));
        ASSERT_TRUE(runQueued());  // past the restore's delay, within the longer wait
        EXPECT_EQ(rig.primary.restores + rig.clipboard.restores, 0) << confirms;
        rig.primary.fetched = true;  // the terminal reads the primary selection
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return finished.size() == 1; })) << confirms;
        EXPECT_EQ(rig.primary.items, ClipboardSnapshot{selected}) << confirms;
        EXPECT_EQ(rig.clipboard.items, ClipboardSnapshot{kOld}) << confirms;
    }

    TextInserter::Timing timing{20, 150, 10, 10, 10};
    FakeClipboard clipboard;
    FakeKeys keys;
    FakePermissions permissions;
    FakeApps apps;
    apps.app = FrontmostApp{42, QStringLiteral("XTerm")};
    TextInserter without(clipboard, keys, permissions, apps, nullptr, QStringLiteral("/usr/bin/voxtell"), timing);
    EXPECT_FALSE(without.paste(QStringLiteral("новый"), false));
    ASSERT_TRUE(keysSent(without));
    EXPECT_EQ(keys.events, QStringList{});
    EXPECT_EQ(clipboard.text(), QStringLiteral("новый"));
}

TEST(Paste, RestoresEveryFormatOnlyWhenTheClipboardStillHoldsOurText) {
    struct Row {
        const char* name;
        bool restoreFlag;
        bool hadContent;
        bool targetFetches;
        bool userCopies;
        bool restored;
    };
    const Row rows[] = {
        {"restored after the fetch", true, true, true, false, true},
        {"restore off", false, true, true, false, false},
        {"empty before", true, false, true, false, false},
        {"user copied meanwhile", true, true, true, true, false},
        {"target never fetched: after the longer wait", true, true, false, false, true},
    };
    for (const Row& r : rows) {
        Rig rig({0, 150, 10, 10, 10});  // a scheduled restore takes its first look at once
        if (r.hadContent) rig.clipboard.items = {kOld};
        QSignalSpy finished(&rig.inserter, &TextInserter::clipboardRestoreFinished);
        ASSERT_TRUE(rig.inserter.paste(QStringLiteral("новый"), r.restoreFlag)) << r.name;
        if (r.targetFetches) rig.clipboard.fetched = true;
        if (r.userCopies) rig.clipboard.replaceWith({{QStringLiteral("text/plain"), "mine"}});
        if (r.restored) {
            EXPECT_TRUE(voxtell::test::waitUntil([&] { return rig.clipboard.restores == 1; }, 3000)) << r.name;
        } else if (r.restoreFlag && r.hadContent) {
            // The restore is scheduled once the keys are out; its first look gives up.
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return finished.size() == 1; }, 3000)) << r.name;
        } else {
            QFuture<void> sent = rig.inserter.keysSent();
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return sent.isFinished(); }, 3000)) << r.name;
            ASSERT_TRUE(runQueued()) << r.name;  // nothing was scheduled after the keys
        }
        EXPECT_EQ(rig.clipboard.restores, r.restored ? 1 : 0) << r.name;
        // A scheduled restore always reports how it ended.
        ASSERT_EQ(finished.size(), r.restoreFlag && r.hadContent ? 1 : 0) << r.name;
        if (!finished.isEmpty()) {
            EXPECT_EQ(finished.front().front().toBool(), r.restored) << r.name;
        }
        if (r.restored)
            EXPECT_EQ(rig.clipboard.items, ClipboardSnapshot{kOld}) << r.name;
        else if (r.userCopies)
            EXPECT_EQ(rig.clipboard.text(), QStringLiteral("mine")) << r.name;
        else
            EXPECT_EQ(rig.clipboard.text(), QStringLiteral("новый")) << r.name;
    }
}

TEST(Paste, RestoreWaitsUntilTheTargetHasFetchedTheText) {
    Rig rig({0, 5000, 10, 10, 10});
    rig.clipboard.items = {kOld};
    ASSERT_TRUE(rig.inserter.paste(QStringLiteral("новый"), true));
    ASSERT_TRUE(runQueued());  // past the delay, within the longer wait
    EXPECT_EQ(rig.clipboard.restores, 0);
    rig.clipboard.fetched = true;
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return rig.clipboard.restores == 1; }, 2000));
    EXPECT_EQ(rig.clipboard.items, ClipboardSnapshot{kOld});
}

// Whether the key thread is still busy `ms` after now (the paste key waiting for the handoff).
bool keysStillWaiting(TextInserter& inserter, int ms = 100) {
    const QFuture<void> sent = inserter.keysSent();
    QTest::qWait(ms);
    return !sent.isFinished();
}

// Where the clipboard tells when other programs see our text (a Wayland session's), the paste
// key waits for it: pressed before, it would paste what was there. Keys asked for meanwhile (a
// Return after the paste) follow the paste key.
TEST(Paste, ThePasteKeyWaitsUntilOthersSeeTheText) {
    Rig rig;
    rig.clipboard.confirms = true;
    rig.clipboard.items = {kOld};
    ASSERT_TRUE(rig.inserter.paste(QStringLiteral("новый"), false));
    rig.inserter.pressKey(Paster::kKeyReturn, 0);
    EXPECT_TRUE(keysStillWaiting(rig.inserter));
    EXPECT_TRUE(rig.keys.events.isEmpty());
    rig.clipboard.handOff(true);
    ASSERT_TRUE(keysSent(rig.inserter));
    EXPECT_EQ(rig.keys.events, (QStringList{QStringLiteral("release"), kPasteCtrlV, QStringLiteral("release"),
                                            QStringLiteral("press ff0d 0")}));
}

// When the handoff cannot be confirmed (or the desktop refuses the key), no paste key goes out
// and the keys asked for meanwhile are dropped: the text stays on the clipboard and the caller
// is told. Where every character has a key, the text is typed instead.
TEST(Paste, NoPasteKeyWithoutTheHandoff) {
    struct Row {
        const char* name;
        bool handedOff;
        bool refused;
        bool typeable;
        bool windowChanges;  // another window is in front once the handoff has failed
        QStringList keys;
        bool withheld;
    };
    const Row rows[] = {
        {"not handed off", false, false, false, false, {}, true},
        {"not handed off, typed", false, false, true, false,
         {QStringLiteral("type новый"), QStringLiteral("release"), QStringLiteral("press ff0d 0")}, false},
        {"not handed off, another window in front", false, false, true, true, {}, true},
        {"the desktop refuses the key", true, true, false, false, {}, true},
    };
    for (const Row& r : rows) {
        Rig rig({0, 150, 10, 10, 10});
        rig.clipboard.confirms = true;
        rig.clipboard.items = {kOld};
        rig.apps.app = FrontmostApp{7, QStringLiteral("org.gnome.TextEditor")};
        rig.keys.typeable = [&r](QStringView) { return r.typeable; };
        rig.keys.refused = r.refused;
        QSignalSpy withheld(&rig.inserter, &TextInserter::pasteWithheld);
        QSignalSpy finished(&rig.inserter, &TextInserter::clipboardRestoreFinished);
        ASSERT_TRUE(rig.inserter.paste(QStringLiteral("новый"), true)) << r.name;
        rig.inserter.pressKey(Paster::kKeyReturn, 0);
        ASSERT_TRUE(runQueued());  // the old content is read, then ours set
        if (r.windowChanges) rig.apps.app = FrontmostApp{8, QStringLiteral("org.gnome.Nautilus")};
        rig.clipboard.handOff(r.handedOff);
        ASSERT_TRUE(keysSent(rig.inserter)) << r.name;
        rig.keys.refused = false;
        if (r.withheld) {
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return withheld.size() == 1; })) << r.name;
            EXPECT_EQ(withheld.front().front().toString(), QStringLiteral("новый")) << r.name;
            ASSERT_TRUE(runQueued());
            EXPECT_TRUE(finished.isEmpty()) << r.name;
            EXPECT_EQ(rig.clipboard.text(), QStringLiteral("новый")) << r.name;
        } else {
            // Typed text took nothing from the clipboard: the old content comes back at once.
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return finished.size() == 1; })) << r.name;
            EXPECT_EQ(rig.clipboard.items, ClipboardSnapshot{kOld}) << r.name;
            EXPECT_TRUE(withheld.isEmpty()) << r.name;
        }
        EXPECT_EQ(rig.keys.events.filter(QStringLiteral("press 76")), QStringList()) << r.name;
        EXPECT_EQ(rig.keys.events.filter(QRegularExpression(QStringLiteral("^(type|press)"))),
                  r.keys.filter(QRegularExpression(QStringLiteral("^(type|press)"))))
            << r.name;
        // Keys asked for after the paste was told go out again.
        rig.keys.events.clear();
        rig.inserter.pressKey(Paster::kKeyReturn, 0);
        ASSERT_TRUE(keysSent(rig.inserter));
        EXPECT_EQ(rig.keys.events.last(), QStringLiteral("press ff0d 0")) << r.name;
    }
}

// Where XWayland's input emulation may hold the paste key for a question of the desktop's own,
// whose answer this program cannot see, a read of the clipboard may be a keeper's (one reads
// each new clipboard at once) and not the target's: the old content does not come back there,
// since the held key would paste it once let through.
TEST(Paste, WhereTheDesktopMayHoldTheKeyNoReadBringsTheOldContentBack) {
    Rig rig({0, 100, 10, 10, 10});
    rig.permissions.mayAsk = true;
    rig.clipboard.items = {kOld};
    QSignalSpy finished(&rig.inserter, &TextInserter::clipboardRestoreFinished);
    ASSERT_TRUE(rig.inserter.paste(QStringLiteral("новый"), true));
    rig.clipboard.fetched = true;  // a clipboard keeper reads the text as it comes
    ASSERT_TRUE(keysSent(rig.inserter));
    QTest::qWait(voxtell::test::scaled(300));  // past the delay and the longer wait
    EXPECT_EQ(rig.clipboard.restores, 0);
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_EQ(rig.clipboard.text(), QStringLiteral("новый"));
}

// Pastes take the clipboard one at a time: the second text goes there only once the target has
// taken the first, so each key pastes its own text, once, in order, both where the clipboard is
// ours once set and where the desktop confirms it. The content from before both comes back; the
// first text is never taken for it (with nothing before, the last text stays).
TEST(Paste, TwoPastesEachPasteTheirOwnTextInOrder) {
    for (const bool confirms : {false, true})
        for (const bool hadContent : {true, false}) {
            Rig rig({300, 5000, 10, 10, 10});
            rig.clipboard.confirms = confirms;
            if (hadContent) rig.clipboard.items = {kOld};
            QStringList pasted;  // what the target reads for each key, as it handles it
            rig.keys.onPress = [&](quint32 key, quint32) {
                if (key != Paster::kKeyV) return;
                later(0, [&] {
                    pasted << rig.clipboard.text().value_or(QString());
                    rig.clipboard.fetched = true;
                });
            };
            ASSERT_TRUE(rig.inserter.paste(QStringLiteral("первый"), true));
            ASSERT_TRUE(rig.inserter.paste(QStringLiteral("второй"), true));
            for (int i = 0; confirms && i < 2; ++i) {
                ASSERT_TRUE(voxtell::test::waitUntil([&] { return bool(rig.clipboard.handoffWaiter); })) << i;
                rig.clipboard.handOff(true);
            }
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return pasted.size() == 2; })) << confirms;
            EXPECT_EQ(pasted, (QStringList{QStringLiteral("первый"), QStringLiteral("второй")})) << confirms;
            EXPECT_EQ(rig.keys.events.filter(QStringLiteral("press 76")).size(), 2) << confirms;
            if (hadContent) {
                EXPECT_TRUE(voxtell::test::waitUntil([&] { return rig.clipboard.items == ClipboardSnapshot{kOld}; }))
                    << confirms;
            } else {
                QTest::qWait(voxtell::test::scaled(500));  // past the restore's delay
                EXPECT_EQ(rig.clipboard.text(), QStringLiteral("второй")) << confirms;
                EXPECT_EQ(rig.clipboard.restores, 0) << confirms;
            }
        }
}

// Keys asked while the desktop has yet to answer about its consent wait for the answer: the
// paste says so, and its text is on the clipboard meanwhile. Once the desktop has answered they
// go, but only into the window that was in front when they were asked; without an answer none
// goes after the wait, and nothing waits again while the desktop still says nothing.
TEST(Paste, KeysWaitForTheDesktopsAnswerAtMostTheWaitAndOnlyIntoTheirWindow) {
    const FrontmostApp editor{7, QStringLiteral("org.gnome.TextEditor")};
    const FrontmostApp other{8, QStringLiteral("org.gnome.Nautilus")};
    struct Row {
        const char* name;
        bool answers;
        bool windowChanges;
        QStringList keys;
    };
    const Row rows[] = {
        {"answered", true, false, {kPasteCtrlV, QStringLiteral("press ff0d 0")}},
        {"answered, another window in front", true, true, {}},
        {"never answered", false, false, {}},
    };
    for (const Row& r : rows) {
        Rig rig({0, 150, 10, 10, 10, voxtell::test::scaled(1000)});
        rig.clipboard.confirms = true;
        rig.clipboard.items = {kOld};
        rig.permissions.pending = true;
        rig.apps.app = editor;
        QSignalSpy awaits(&rig.inserter, &TextInserter::pasteAwaitsDesktop);
        QSignalSpy ended(&rig.inserter, &TextInserter::desktopWaitEnded);
        QSignalSpy withheld(&rig.inserter, &TextInserter::pasteWithheld);
        ASSERT_TRUE(rig.inserter.paste(QStringLiteral("новый"), true)) << r.name;
        rig.inserter.pressKey(Paster::kKeyReturn, 0);
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return awaits.size() == 1; })) << r.name;
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return rig.clipboard.text() == QStringLiteral("новый"); }))
            << r.name;
        EXPECT_TRUE(keysStillWaiting(rig.inserter)) << r.name;
        if (r.answers) {
            if (r.windowChanges) rig.apps.app = other;
            rig.permissions.pending = false;
            rig.clipboard.handOff(true);
        }
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return ended.size() == 1; }, 5000)) << r.name;
        ASSERT_TRUE(keysSent(rig.inserter)) << r.name;
        EXPECT_EQ(rig.keys.events.filter(QRegularExpression(QStringLiteral("^press"))), r.keys) << r.name;
        if (r.keys.isEmpty()) {
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return withheld.size() == 1; })) << r.name;
            EXPECT_EQ(withheld.front(), (QVariantList{QStringLiteral("новый"), true})) << r.name;
            EXPECT_EQ(rig.clipboard.text(), QStringLiteral("новый")) << r.name;
        }
        if (r.answers) continue;
        // Still no answer: the next paste waits no more, and its text is on the clipboard.
        ASSERT_TRUE(rig.inserter.paste(QStringLiteral("ещё"), true));
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return withheld.size() == 2; })) << r.name;
        EXPECT_EQ(withheld.last(), (QVariantList{QStringLiteral("ещё"), true}));
        EXPECT_EQ(awaits.size(), 1);
        // The user asks again and the desktop puts a new question: a paste waits for that one.
        ++rig.permissions.question;
        ASSERT_TRUE(rig.inserter.paste(QStringLiteral("снова"), true));
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return awaits.size() == 2; })) << r.name;
        EXPECT_EQ(withheld.size(), 2);
        EXPECT_TRUE(keysStillWaiting(rig.inserter)) << r.name;
        // Answered at last: keys go again, the waiting paste's first.
        rig.permissions.pending = false;
        rig.clipboard.handOff(true);
        rig.inserter.pressKey(Paster::kKeyReturn, 0);
        ASSERT_TRUE(keysSent(rig.inserter));
        EXPECT_EQ(rig.keys.events.filter(QRegularExpression(QStringLiteral("^press"))),
                  (QStringList{kPasteCtrlV, QStringLiteral("press ff0d 0")}));
    }
}

// The user copies while the desktop asks, in place of the text that waits on the clipboard:
// once the desktop has agreed, the text is handed off again and pasted, and the copy (not what
// was there before the dictation) comes back once the target has taken the text, whatever the
// preference to restore the clipboard says. In front of another window nothing is pasted, and
// the text is said to be on no clipboard, in the log as to the caller.
TEST(Paste, ACopyMadeWhileTheDesktopAsksComesBackAfterThePaste) {
    const FrontmostApp editor{7, QStringLiteral("org.gnome.TextEditor")};
    const ClipboardItem copy{{QStringLiteral("text/plain"), QStringLiteral("скопировал сам").toUtf8()},
                             {QStringLiteral("text/html"), "<i>mine</i>"}};
    struct Row {
        const char* name;
        bool restoreClipboard;
        bool windowChanges;
    };
    const Row rows[] = {{"restored", true, false}, {"not restored otherwise", false, false},
                        {"another window in front", true, true}};
    for (const Row& r : rows) {
        Rig rig({0, 5000, 10, 10, 10, voxtell::test::scaled(5000)});
        rig.clipboard.confirms = true;
        rig.clipboard.items = {kOld};
        rig.permissions.pending = true;
        rig.apps.app = editor;
        rig.keys.onPress = [&rig](quint32 key, quint32) {
            if (key == Paster::kKeyV) later(0, [&rig] { rig.clipboard.fetched = true; });
        };
        QSignalSpy withheld(&rig.inserter, &TextInserter::pasteWithheld);
        QSignalSpy ended(&rig.inserter, &TextInserter::desktopWaitEnded);
        const qsizetype logged = wholeLog().size();
        ASSERT_TRUE(rig.inserter.paste(QStringLiteral("новый"), r.restoreClipboard)) << r.name;
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return bool(rig.clipboard.handoffWaiter); })) << r.name;
        rig.clipboard.replaceWith(copy);
        if (r.windowChanges) rig.apps.app = FrontmostApp{8, QStringLiteral("org.gnome.Nautilus")};
        rig.permissions.pending = false;
        rig.clipboard.handOff(false);
        if (r.windowChanges) {
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return withheld.size() == 1; })) << r.name;
            EXPECT_EQ(withheld.front(), (QVariantList{QStringLiteral("новый"), false})) << r.name;
            EXPECT_EQ(rig.clipboard.items, ClipboardSnapshot{copy}) << r.name;
            EXPECT_EQ(rig.keys.events.filter(QStringLiteral("press")), QStringList()) << r.name;
            const QString log = wholeLog().mid(logged);
            EXPECT_TRUE(log.contains(QStringLiteral("paste: the window the text was for is no longer in front after "
                                                    "the wait (in front: org.gnome.Nautilus, pid 8)\n")))
                << log.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("paste: no paste key pressed, and the text is on no clipboard")))
                << log.toStdString();
            EXPECT_FALSE(log.contains(QStringLiteral("left on the clipboard"))) << log.toStdString();
            continue;
        }
        // The text is set again, over the copy, and its key waits for the handoff.
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return bool(rig.clipboard.handoffWaiter); })) << r.name;
        EXPECT_EQ(rig.clipboard.text(), QStringLiteral("новый")) << r.name;
        EXPECT_EQ(rig.keys.events.filter(QStringLiteral("press")), QStringList()) << r.name;
        rig.clipboard.handOff(true);
        ASSERT_TRUE(keysSent(rig.inserter)) << r.name;
        EXPECT_EQ(rig.keys.events.filter(QStringLiteral("press")), QStringList{kPasteCtrlV}) << r.name;
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return rig.clipboard.items == ClipboardSnapshot{copy}; }))
            << r.name;
        EXPECT_EQ(ended.size(), 1) << r.name;
        EXPECT_TRUE(withheld.isEmpty()) << r.name;
    }
}

// Other keys held for the answer go only into the window they were asked for. The window in
// front is looked for once per batch of keys (a look can take the accessibility bus's time), not
// once a key.
TEST(Paste, KeysHeldForTheDesktopGoOnlyIntoTheirWindow) {
    for (const bool windowChanges : {false, true}) {
        Rig rig;
        rig.permissions.pending = true;
        rig.apps.app = FrontmostApp{7, QStringLiteral("org.gnome.TextEditor")};
        EXPECT_TRUE(rig.inserter.keysHeld());
        rig.inserter.typeText(QStringLiteral("слово"));
        rig.inserter.pressKey(0xff08, 0, 5);  // five BackSpaces
        EXPECT_EQ(rig.apps.looks, 2);
        EXPECT_TRUE(keysStillWaiting(rig.inserter));
        const int looked = rig.apps.looks;
        if (windowChanges) rig.apps.app = FrontmostApp{8, QStringLiteral("org.gnome.Nautilus")};
        rig.permissions.pending = false;
        ASSERT_TRUE(keysSent(rig.inserter));
        EXPECT_EQ(rig.apps.looks, looked + 1);  // once for every key held
        EXPECT_EQ(rig.keys.events.filter(QRegularExpression(QStringLiteral("^(type|press)"))),
                  windowChanges ? QStringList()
                                : QStringList{QStringLiteral("type слово")} + QStringList(5, QStringLiteral("press ff08 0")))
            << windowChanges;
        EXPECT_FALSE(rig.inserter.keysHeld());
    }
}

// After the desktop's answer the paste looks at the window in front. Not known then (a busy
// desktop's accessibility bus that has not answered in time), it is asked again and the key waits
// for that answer: pressed when it names the target, else withheld with the text on the
// clipboard, the log telling another window in front from none known.
TEST(Paste, AFrontNotKnownAfterTheWaitIsAskedAgain) {
    const FrontmostApp editor{7, QStringLiteral("org.gnome.TextEditor")};
    struct Row {
        const char* name;
        std::optional<FrontmostApp> answer;
        const char* logged;  // the log line of a withheld key
    };
    const Row rows[] = {
        {"the target in front", editor, nullptr},
        {"still not known", std::nullopt, "paste: the window in front is not known after the wait\n"},
        {"another window in front", FrontmostApp{8, QStringLiteral("org.gnome.Nautilus")},
         "paste: the window the text was for is no longer in front after the wait (in front: "
         "org.gnome.Nautilus, pid 8)\n"},
    };
    for (const Row& r : rows) {
        Rig rig({0, 150, 10, 10, 10, voxtell::test::scaled(5000)});
        rig.permissions.pending = true;
        rig.apps.app = editor;
        rig.apps.holdAgain = true;
        QSignalSpy withheld(&rig.inserter, &TextInserter::pasteWithheld);
        const qsizetype logged = wholeLog().size();
        ASSERT_TRUE(rig.inserter.paste(QStringLiteral("новый"), false)) << r.name;
        rig.apps.app.reset();
        rig.permissions.pending = false;
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.apps.askedAgain.size() == 1; })) << r.name;
        EXPECT_TRUE(keysStillWaiting(rig.inserter)) << r.name;
        EXPECT_EQ(rig.keys.events.filter(QStringLiteral("press")), QStringList()) << r.name;
        rig.apps.app = r.answer;
        rig.apps.answerAgain(r.answer);
        ASSERT_TRUE(keysSent(rig.inserter)) << r.name;
        EXPECT_EQ(rig.keys.events.filter(QStringLiteral("press")), r.logged ? QStringList() : QStringList{kPasteCtrlV})
            << r.name;
        EXPECT_TRUE(voxtell::test::waitUntil([&] { return withheld.size() == (r.logged ? 1 : 0); })) << r.name;
        EXPECT_EQ(rig.clipboard.text(), QStringLiteral("новый")) << r.name;
        const QString log = wholeLog().mid(logged);
        if (r.logged) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(r.logged))) << log.toStdString();
        }
        EXPECT_EQ(rig.apps.askedAgain.size(), 0) << r.name;
    }
}

TEST(Paste, AnInserterEndsWhileItsPasteKeyWaits) {
    auto rig = std::make_unique<Rig>();
    rig->clipboard.confirms = true;
    ASSERT_TRUE(rig->inserter.paste(QStringLiteral("новый"), true));
    EXPECT_TRUE(keysStillWaiting(rig->inserter));
    rig.reset();  // returns: the wait ends with the inserter
}

// While the keys of a hotkey are down (the stop chord of a dictation whose text came before the
// user let go), their grab would take any key: the paste, and the keys asked after it, wait for
// their release. Held past the wait, the paste is withheld with its text on the clipboard, and
// keys are dropped.
TEST(Paste, NoKeyGoesOutWhileTheHotkeysKeysAreDown) {
    struct Row {
        const char* name;
        bool paste;  // else typing
        bool confirms;
        bool released;
        QStringList keys;
    };
    const QString typed = QStringLiteral("type слово");
    const Row rows[] = {
        {"a paste, released", true, false, true, {kPasteCtrlV, QStringLiteral("press ff0d 0")}},
        {"a paste with a confirmed handoff, released", true, true, true, {kPasteCtrlV, QStringLiteral("press ff0d 0")}},
        {"a paste, held past the wait", true, false, false, {}},
        {"typing, released", false, false, true, {typed}},
        {"typing, held past the wait", false, false, false, {}},
    };
    for (const Row& r : rows) {
        FakeHotkeyKeys hotkey;
        hotkey.down = true;
        Rig rig({0, 150, 10, 10, 10, TextInserter::kDesktopAnswerWait_ms, r.released ? scaled(10'000) : 100});
        rig.inserter.setHotkeyKeys(&hotkey);
        rig.clipboard.confirms = r.confirms;
        rig.clipboard.items = {kOld};
        rig.apps.app = FrontmostApp{7, QStringLiteral("org.gnome.TextEditor")};
        QSignalSpy withheld(&rig.inserter, &TextInserter::pasteWithheld);
        EXPECT_TRUE(rig.inserter.keysHeld()) << r.name;
        if (r.paste) {
            ASSERT_TRUE(rig.inserter.paste(QStringLiteral("новый"), true)) << r.name;
            rig.inserter.pressKey(Paster::kKeyReturn, 0);
            if (r.confirms) {
                ASSERT_TRUE(waitUntil([&] { return bool(rig.clipboard.handoffWaiter); })) << r.name;
                rig.clipboard.handOff(true);
            }
        } else {
            rig.inserter.typeText(QStringLiteral("слово"));
        }
        if (r.released) {
            EXPECT_TRUE(keysStillWaiting(rig.inserter)) << r.name;
            EXPECT_TRUE(rig.keys.events.isEmpty()) << r.name;
            hotkey.release();
        } else if (r.paste) {
            ASSERT_TRUE(waitUntil([&] { return withheld.size() == 1; })) << r.name;
            EXPECT_EQ(withheld.front(), (QVariantList{QStringLiteral("новый"), true})) << r.name;
        }
        // Held: these wait out a wait of their own, and let go of nothing.
        ASSERT_TRUE(keysSent(rig.inserter)) << r.name;
        if (!r.released) hotkey.release();
        ASSERT_TRUE(keysSent(rig.inserter)) << r.name;
        EXPECT_EQ(rig.keys.events.filter(QRegularExpression(QStringLiteral("^(type|press)"))), r.keys) << r.name;
        // The paste is done once the main thread has heard so from the key thread.
        EXPECT_TRUE(waitUntil([&] { return !rig.inserter.keysHeld(); })) << r.name;
        if (r.paste && !r.released) {
            ASSERT_TRUE(runQueued());
            EXPECT_EQ(rig.clipboard.text(), QStringLiteral("новый")) << r.name;
            EXPECT_EQ(rig.clipboard.restores, 0) << r.name;
        }
    }
}

// A paste that waited for the hotkey's keys looks at the window in front once more as they come
// up: a window that came to the front meanwhile gets no key, and the text stays on the clipboard.
// So does a window not known, after the look has been asked again.
TEST(Paste, AfterTheWaitForTheHotkeysKeysItGoesOnlyIntoItsWindow) {
    const FrontmostApp editor{7, QStringLiteral("org.gnome.TextEditor")};
    const struct {
        const char* name;
        std::optional<FrontmostApp> after;  // in front as the keys come up
        bool pasted;
    } rows[] = {
        {"the window stays in front", editor, true},
        {"another window came to the front", FrontmostApp{8, QStringLiteral("org.gnome.Nautilus")}, false},
        // Asked again (below, at once) and still not known: it may be a terminal's.
        {"the window in front is not known", std::nullopt, false},
    };
    for (const auto& r : rows) {
        FakeHotkeyKeys hotkey;
        hotkey.down = true;
        Rig rig({0, 150, 10, 10, 10, TextInserter::kDesktopAnswerWait_ms, scaled(10'000)});
        rig.inserter.setHotkeyKeys(&hotkey);
        rig.clipboard.items = {kOld};
        rig.apps.app = editor;
        QSignalSpy withheld(&rig.inserter, &TextInserter::pasteWithheld);
        ASSERT_TRUE(rig.inserter.paste(QStringLiteral("новый"), true)) << r.name;
        EXPECT_TRUE(keysStillWaiting(rig.inserter)) << r.name;
        rig.apps.app = r.after;
        hotkey.release();
        ASSERT_TRUE(keysSent(rig.inserter)) << r.name;
        EXPECT_EQ(rig.keys.events.filter(QRegularExpression(QStringLiteral("^press"))),
                  r.pasted ? QStringList{kPasteCtrlV} : QStringList())
            << r.name;
        ASSERT_TRUE(waitUntil([&] { return withheld.size() == (r.pasted ? 0 : 1); })) << r.name;
        if (!r.pasted) {
            EXPECT_EQ(withheld.front(), (QVariantList{QStringLiteral("новый"), true})) << r.name;
            EXPECT_EQ(rig.clipboard.text(), QStringLiteral("новый")) << r.name;
        }
    }
}

// Typing that is already on its way to the key thread when the hotkey's keys go down (queued
// behind another key, or half typed) waits for them there too: released, the rest goes out;
// held past the wait, it is dropped, and the count says only what went out.
TEST(TypeText, WaitsOnTheKeyThreadForTheHotkeysKeysToComeUp) {
    const QString text = QString(16, QLatin1Char('a')) + QStringLiteral("bbbb");
    const QString first = QStringLiteral("type ") + QString(16, QLatin1Char('a'));
    const QString second = QStringLiteral("type bbbb");
    const struct {
        const char* name;
        bool midway;  // pressed as the first piece goes out; else as a key before the typing does
        bool released;
        qsizetype sent;
        QStringList typed;
    } rows[] = {
        {"queued behind a key, released", false, true, 20, {first, second}},
        {"queued behind a key, held past the wait", false, false, 0, {}},
        {"half typed, released", true, true, 20, {first, second}},
        {"half typed, held past the wait", true, false, 16, {first}},
    };
    for (const auto& r : rows) {
        FakeHotkeyKeys hotkey;
        Rig rig({0, 150, 10, 10, 10, TextInserter::kDesktopAnswerWait_ms, r.released ? scaled(10'000) : 100});
        rig.inserter.setHotkeyKeys(&hotkey);
        std::atomic<bool> typingAsked{false};
        if (r.midway) {
            rig.keys.typeable = [&](QStringView piece) {
                if (piece.startsWith(u'a')) hotkey.down = true;
                return true;
            };
        } else {
            // The key before the typing goes out once the typing is asked, with the keys going down.
            rig.keys.onPress = [&](quint32, quint32) {
                while (!typingAsked) QThread::msleep(1);
                hotkey.down = true;
            };
            rig.inserter.pressKey(Paster::kKeyReturn, 0);
        }
        ASSERT_FALSE(rig.inserter.keysHeld()) << r.name;
        const QFuture<qsizetype> sent = rig.inserter.typeText(text);
        typingAsked = true;
        if (r.released) {
            ASSERT_TRUE(waitUntil([&] { return bool(hotkey.down); })) << r.name;
            EXPECT_FALSE(waitUntil([&] { return sent.isFinished(); }, 100)) << r.name;
            hotkey.release();
        }
        ASSERT_TRUE(waitUntil([&] { return sent.isFinished(); })) << r.name;
        EXPECT_EQ(sent.result(), r.sent) << r.name;
        EXPECT_EQ(rig.keys.events.filter(QRegularExpression(QStringLiteral("^type"))), r.typed) << r.name;
        if (!r.released) hotkey.release();
    }
}

TEST(TypeText, CutsIntoPiecesOfSixteenUnitsWithoutSplittingASurrogatePair) {
    struct Row {
        QString text;
        QList<int> sizes;
    };
    const QString emoji = QStringLiteral("😀");  // two units
    const Row rows[] = {
        {QString(), {}},
        {QString(16, QLatin1Char('a')), {16}},
        {QString(17, QLatin1Char('a')), {16, 1}},
        {QString(40, QLatin1Char('a')), {16, 16, 8}},
        {QString(15, QLatin1Char('a')) + emoji + QStringLiteral("b"), {15, 3}},
    };
    for (const Row& r : rows) {
        QList<int> sizes;
        QString joined;
        for (QStringView piece : TextInserter::typingPieces(r.text)) {
            sizes.append(int(piece.size()));
            joined += piece;
        }
        EXPECT_EQ(sizes, r.sizes) << r.text.size();
        EXPECT_EQ(joined, r.text);
    }
}

TEST(TypeText, TypesPiecesOnlyWithPermissionAndText) {
    Rig rig;
    rig.inserter.typeText(QString());
    ASSERT_TRUE(keysSent(rig.inserter));
    EXPECT_TRUE(rig.keys.events.isEmpty());
    rig.inserter.typeText(QStringLiteral("Привет, это проверка набора"));  // 27 units
    ASSERT_TRUE(keysSent(rig.inserter));
    // Typing can wait for key codes: never on the caller's thread.
    EXPECT_FALSE(rig.keys.threads.contains(QThread::currentThread()));
    EXPECT_EQ(rig.keys.events, (QStringList{QStringLiteral("release"), QStringLiteral("type Привет, это пров"),
                                            QStringLiteral("type ерка набора")}));
    rig.keys.events.clear();
    rig.permissions.posting = false;
    rig.inserter.typeText(QStringLiteral("текст"));
    rig.inserter.pressKey(Paster::kKeyReturn, 0);
    ASSERT_TRUE(keysSent(rig.inserter));
    EXPECT_TRUE(rig.keys.events.isEmpty());
    rig.permissions.posting = true;
    rig.inserter.pressKey(Paster::kKeyReturn, Paster::Shift);
    ASSERT_TRUE(keysSent(rig.inserter));
    EXPECT_EQ(rig.keys.events, (QStringList{QStringLiteral("release"), QStringLiteral("press ff0d 2")}));
}

// Typing says how much of its text went out: every piece up to the first the desktop did not
// take, and nothing after that one (a gap in the text would follow); nothing without the
// permission, or with every key refused.
TEST(TypeText, SaysHowMuchWentOut) {
    const QString text = QString(16, QLatin1Char('a')) + QStringLiteral("ёbbb") + QString(16, QLatin1Char('c'));
    const QString first = QStringLiteral("type ") + QString(16, QLatin1Char('a'));
    const struct {
        const char* name;
        bool posting, refused, noYo;
        qsizetype sent;
        QStringList typed;
    } rows[] = {
        {"all", true, false, false, 36,
         {first, QStringLiteral("type ёbbb") + QString(12, QLatin1Char('c')), QStringLiteral("type cccc")}},
        {"a piece the keymap lacks", true, false, true, 16, {first}},
        {"keys refused", true, true, false, 0, {}},
        {"no permission", false, false, false, 0, {}},
    };
    for (const auto& r : rows) {
        Rig rig;
        rig.permissions.posting = r.posting;
        rig.keys.refused = r.refused;
        if (r.noYo) rig.keys.typeable = [](QStringView piece) { return !piece.contains(QStringLiteral("ё")); };
        EXPECT_EQ(voxtell::test::await(rig.inserter.typeText(text)), std::optional<qsizetype>(r.sent)) << r.name;
        EXPECT_EQ(rig.keys.events.filter(QRegularExpression(QStringLiteral("^type"))), r.typed) << r.name;
    }
}

struct SelectionResult {
    bool done = false;
    std::optional<QString> text;
    std::optional<TextInserter::NoSelection> none;  // why there is no text
};

SelectionResult select(Rig& rig, qint32 pid, voxtell::test::Bound wait_ms = 3000) {
    SelectionResult result;
    const FrontmostApp app = rig.apps.app && rig.apps.app->pid == pid ? *rig.apps.app : FrontmostApp{pid, {}};
    rig.inserter.selectedText(app, &rig.inserter, [&](const TextInserter::Selection& t) {
        result.done = true;
        if (t)
            result.text = *t;
        else
            result.none = t.error();
    });
    (void)voxtell::test::waitUntil([&] { return result.done; }, wait_ms);
    return result;
}

TEST(SelectedText, ReadsTheAccessibleSelectionWithoutTouchingTheClipboard) {
    Rig rig;
    auto field = std::make_shared<FakeElement>();
    field->selection = QStringLiteral("выделено");
    rig.accessibility.focused[7] = field;
    rig.clipboard.items = {kOld};
    const SelectionResult r = select(rig, 7);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.text, QStringLiteral("выделено"));
    EXPECT_TRUE(rig.keys.events.isEmpty());
    EXPECT_EQ(rig.clipboard.changes, 0u);
    EXPECT_EQ(rig.accessibility.timeouts, QList<int>{100});
}

TEST(SelectedText, CopyFallbackGivesTheCopyAndPutsEveryFormatBack) {
    struct Row {
        const char* name;
        QString bundle;
        bool hadContent;
        QString expectedKey;
    };
    const Row rows[] = {
        {"editor", QStringLiteral("org.gnome.TextEditor"), true, QStringLiteral("press 63 1")},
        {"terminal copies with Ctrl+Shift+C", QStringLiteral("org.gnome.Terminal"), true, QStringLiteral("press 63 3")},
        {"empty clipboard before stays empty", QStringLiteral("org.gnome.TextEditor"), false,
         QStringLiteral("press 63 1")},
    };
    for (const Row& row : rows) {
        Rig rig;
        rig.apps.app = FrontmostApp{9, row.bundle};
        if (row.hadContent) rig.clipboard.items = {kOld};
        rig.keys.onPress = [&](quint32, quint32) {
            later(25, [&] { rig.clipboard.replaceWith({{QStringLiteral("text/plain"), "скопировано"}}); });
        };
        const SelectionResult r = select(rig, 9);
        ASSERT_TRUE(r.done) << row.name;
        EXPECT_EQ(r.text, QStringLiteral("скопировано")) << row.name;
        EXPECT_EQ(rig.keys.events, (QStringList{QStringLiteral("release"), row.expectedKey})) << row.name;
        EXPECT_EQ(rig.clipboard.items, row.hadContent ? ClipboardSnapshot{kOld} : ClipboardSnapshot{}) << row.name;
    }
}

// xterm and the rxvt family are not on the accessibility bus, and bind no copy key: what is
// selected there is the primary selection, read as it is, and no key goes out (Ctrl+Shift+C
// would interrupt the program running in it). Known by the window's class as well. With nothing
// selected in the terminal, the primary selection is what another window selected last: nothing
// is selected then.
TEST(SelectedText, InXtermAndRxvtItIsThePrimarySelectionTheTerminalOwnsAndNoKeyGoes) {
    for (const FrontmostApp& app : {FrontmostApp{9, QStringLiteral("XTerm")},
                                    FrontmostApp{9, QStringLiteral("htop"), QStringLiteral("XTerm")},
                                    FrontmostApp{9, QStringLiteral("mc"), QStringLiteral("URxvt")}}) {
        Rig rig;
        rig.apps.app = app;
        rig.apps.primaryOwner = 9;
        rig.clipboard.items = {kOld};
        rig.primary.items = {{{QStringLiteral("text/plain"), "выделено в терминале"}}};
        rig.keys.onPress = [&](quint32, quint32) { rig.clipboard.replaceWith({{QStringLiteral("text/plain"), "^C"}}); };
        SelectionResult r = select(rig, 9);
        ASSERT_TRUE(r.done) << app.bundleID.toStdString();
        EXPECT_EQ(r.text, QStringLiteral("выделено в терминале"));
        ASSERT_TRUE(keysSent(rig.inserter));
        EXPECT_EQ(rig.keys.events, QStringList{}) << app.bundleID.toStdString();
        EXPECT_EQ(rig.clipboard.changes, 0u);

        for (const std::optional<qint32> owner : {std::optional<qint32>(77), std::optional<qint32>()}) {
            rig.apps.primaryOwner = owner;  // another window's selection, or none
            r = select(rig, 9);
            ASSERT_TRUE(r.done);
            EXPECT_EQ(r.text, std::nullopt);
        }
        rig.apps.primaryOwner = 9;
        rig.primary.items.clear();  // the terminal's, and empty
        r = select(rig, 9);
        ASSERT_TRUE(r.done);
        EXPECT_EQ(r.text, std::nullopt);
        ASSERT_TRUE(keysSent(rig.inserter));
        EXPECT_EQ(rig.keys.events, QStringList{});
        EXPECT_EQ(rig.clipboard.changes, 0u);
    }
}

TEST(SelectedText, GivesNothingWhenTheCopyChangesNothingOrYieldsNoText) {
    Rig rig;
    rig.apps.app = FrontmostApp{9, QStringLiteral("org.gnome.TextEditor")};
    rig.clipboard.items = {kOld};
    QElapsedTimer clock;
    clock.start();
    SelectionResult r = select(rig, 9);
    ASSERT_TRUE(r.done);
    EXPECT_FALSE(r.text);
    EXPECT_GE(clock.elapsed(), 90);  // ten polls of 10 ms
    EXPECT_EQ(rig.clipboard.items, ClipboardSnapshot{kOld});

    const ClipboardItem image{{QStringLiteral("image/png"), "png"}};
    rig.keys.onPress = [&](quint32, quint32) { later(0, [&] { rig.clipboard.replaceWith(image); }); };
    r = select(rig, 9);
    ASSERT_TRUE(r.done);
    EXPECT_FALSE(r.text);
    EXPECT_EQ(rig.clipboard.items, ClipboardSnapshot{image});  // the copy's own content stays

    rig.permissions.posting = false;
    rig.keys.events.clear();
    r = select(rig, 9);
    ASSERT_TRUE(r.done);
    EXPECT_FALSE(r.text);
    EXPECT_TRUE(rig.keys.events.isEmpty());
}

TEST(SelectedText, DropsTheAnswerWhenTheCallerIsGone) {
    Rig rig;
    rig.clipboard.items = {kOld};
    rig.keys.onPress = [&](quint32, quint32) { rig.clipboard.replaceWith({{QStringLiteral("text/plain"), "копия"}}); };
    bool called = false;
    {
        QObject context;
        rig.inserter.selectedText(FrontmostApp{1, {}}, &context, [&](const TextInserter::Selection&) { called = true; });
    }
    // The copy is taken and the old content put back, in the same step as the answer.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.clipboard.restores == 1; }, 3000));
    EXPECT_EQ(rig.clipboard.items, ClipboardSnapshot{kOld});
    EXPECT_FALSE(called);
}

// A key the user still holds makes no new press (the V of Ctrl+Alt+V pressed inside the
// dictation's Ctrl+Alt+Space, Space let go first). A paste, a command key and the copy of a
// selection each wait for their own key, as long as for the hotkey's keys, before the user's
// modifiers are released (without them, the held key's repeats would type). Held past that,
// nothing goes out: the paste is withheld with its text on the clipboard, the command hears that
// no key went, the copy gives nothing.
TEST(Keys, AKeyTheUserStillHoldsGoesOutOnlyOnceItIsUp) {
    enum class Ask { paste, key, copy };
    const struct {
        const char* name;
        Ask ask;
        quint32 key;
        QString pressed;
    } rows[] = {
        {"a paste", Ask::paste, Paster::kKeyV, kPasteCtrlV},
        {"a command key", Ask::key, Paster::kKeyReturn, QStringLiteral("press ff0d 0")},
        {"the copy of a selection", Ask::copy, Paster::kKeyC, QStringLiteral("press 63 1")},
    };
    for (const auto& r : rows)
        for (const bool up : {true, false}) {
            const std::string name = std::string(r.name) + (up ? ", up" : ", held");
            Rig rig({0, 150, 10, 10, 10, TextInserter::kDesktopAnswerWait_ms, 1234});
            rig.apps.app = FrontmostApp{9, QStringLiteral("org.gnome.TextEditor")};
            rig.clipboard.items = {kOld};
            QList<quint32> waited;
            QList<int> waits_ms;
            QStringList sentBefore;  // what went out before the wait
            rig.keys.keyUp = [&](quint32 key, int wait_ms) {
                waited << key;
                waits_ms << wait_ms;
                sentBefore = rig.keys.events;
                return up;
            };
            // What the application copies comes a moment after the key: only while this row's rig
            // lives (a row's copy that came after it ended would land in the next row's clipboard).
            rig.keys.onPress = [&, alive = QPointer<TextInserter>(&rig.inserter)](quint32, quint32) {
                later(0, [&, alive] {
                    if (alive) rig.clipboard.replaceWith({{QStringLiteral("text/plain"), "скопировано"}});
                });
            };
            QSignalSpy withheld(&rig.inserter, &TextInserter::pasteWithheld);
            switch (r.ask) {
            case Ask::paste:
                ASSERT_TRUE(rig.inserter.paste(QStringLiteral("новый"), true)) << name;
                ASSERT_TRUE(keysSent(rig.inserter)) << name;
                ASSERT_TRUE(runQueued()) << name;
                EXPECT_EQ(withheld.size(), up ? 0 : 1) << name;
                if (!up) {
                    EXPECT_EQ(withheld.front(), (QVariantList{QStringLiteral("новый"), true})) << name;
                    EXPECT_EQ(rig.clipboard.text(), QStringLiteral("новый")) << name;
                }
                break;
            case Ask::key: EXPECT_EQ(await(rig.inserter.pressKey(r.key, 0)), up) << name; break;
            case Ask::copy: {
                const SelectionResult selected = select(rig, 9);
                ASSERT_TRUE(selected.done) << name;
                EXPECT_EQ(selected.text, up ? std::optional(QStringLiteral("скопировано")) : std::nullopt) << name;
                break;
            }
            }
            EXPECT_EQ(waited, QList<quint32>{r.key}) << name;
            EXPECT_EQ(waits_ms, QList<int>{1234}) << name;
            EXPECT_EQ(sentBefore, QStringList()) << name;
            const QStringList sent = up ? QStringList{QStringLiteral("release"), r.pressed} : QStringList();
            EXPECT_EQ(rig.keys.events, sent) << name;
        }
}

}  // namespace
