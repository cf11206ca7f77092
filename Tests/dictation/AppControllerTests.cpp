#include "ControllerRig.h"
#include "core/WavFile.h"
#include "dictation/VoiceEdit.h"
#include "dictation/DictationAudio.h"
#include "dictation/InserterKeys.h"
#include "dictation/MacCommands.h"
#include "support/Await.h"
#include "support/InterfaceLanguage.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTimeZone>
#include <QThreadPool>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::test;
using namespace std::chrono_literals;
using Phase = DictationPhase;

namespace {

const QString kPaste = QStringLiteral("press 76 1");
const QString kBackSpace = QStringLiteral("press ff08 0");
const QString kReturn = QStringLiteral("press ff0d 0");
const QString kUndo = QStringLiteral("press 7a 1");

QString log() { return QString::fromUtf8(readFile(Storage::dataFolder() + QStringLiteral("/diagnostics.log"))); }

}  // namespace

// Start-up prepares the local Russian model once the speech language is Russian (here taken
// from the interface language); the rule itself is the hint tests'.
TEST(AppController, StartPreparesTheRussianModel) {
    ControllerRig rig;
    EXPECT_EQ(rig.fx.prefs.stringValue(QStringLiteral("language"), {}), QStringLiteral("ru"));
    EXPECT_EQ(rig.russian.prepared, 1);
    rig.c().start();  // a second start does nothing
    EXPECT_EQ(rig.russian.prepared, 1);
}

// A target's mode: its rule's, found by id or by a window class of the rule's desktop entry;
// else the page's choice.
TEST(AppController, ModeForATargetFollowsItsRule) {
    ControllerRig rig;
    AppRule mail;
    mail.bundleID = "org.example.Mailer";
    mail.mode = "email";
    AppRule garbage;
    garbage.bundleID = "Notes";
    garbage.mode = "poetry";
    rig.fx.library->setAppRules({mail, garbage});
    rig.fx.prefs.set("dictationMode", "tasks");
    EXPECT_EQ(rig.c().modeFor(QStringLiteral("org.example.Mailer")), DictationMode::email);
    EXPECT_EQ(rig.c().modeFor(QStringLiteral("Mailer")), DictationMode::tasks);  // no entry known
    rig.fx.library->setEntryClasses(
        [](const AppRule& r) { return r.bundleID == u"org.example.Mailer" ? QStringList{"mailer"} : QStringList(); });
    EXPECT_EQ(rig.c().modeFor(QStringLiteral("Mailer")), DictationMode::email);
    EXPECT_EQ(rig.c().modeFor(QStringLiteral("Notes")), DictationMode::tasks);  // not a mode
    EXPECT_EQ(rig.c().modeFor(std::nullopt), DictationMode::tasks);
}

// The toggle hotkey: a short press latches, a hold past 0.4 s is push-to-talk.
TEST(AppController, ToggleHeldOrTapped) {
    struct Row {
        std::chrono::milliseconds held;
        Phase afterRelease;
    };
    for (const Row& row : {Row{200ms, Phase::recording}, Row{400ms, Phase::recording}, Row{1000ms, Phase::idle}}) {
        ControllerRig rig;
        rig.hotkeys.press(Hotkeys::toggleDictation);
        ASSERT_EQ(rig.phase(), Phase::recording);
        rig.capture.deliver(speech());
        rig.clock.advance(row.held);
        rig.hotkeys.release(Hotkeys::toggleDictation);
        // A finished recording with speech goes on to recognition.
        const Phase expected = row.afterRelease == Phase::idle ? Phase::transcribing : Phase::recording;
        EXPECT_EQ(rig.phase(), expected) << row.held.count();
        if (expected == Phase::recording) {
            rig.tap(Hotkeys::toggleDictation);  // the next press ends it
            EXPECT_EQ(rig.phase(), Phase::transcribing);
        }
    }
}

TEST(AppController, HotkeysThatStartAndStop) {
    ControllerRig rig;
    // Push-to-talk pressed during a toggle recording does nothing; its release ends it.
    rig.record();
    rig.hotkeys.press(Hotkeys::pushToTalk);
    EXPECT_EQ(rig.phase(), Phase::recording);
    rig.hotkeys.release(Hotkeys::pushToTalk);
    EXPECT_EQ(rig.phase(), Phase::transcribing);
    rig.answer(QStringLiteral("привет"));
    ASSERT_EQ(rig.phase(), Phase::idle) << log().toStdString();

    // Translate stops a toggle recording without translating it.
    rig.record();
    rig.tap(Hotkeys::translateDictation);
    rig.answer(QStringLiteral("привет"));
    EXPECT_TRUE(rig.ai.translations.isEmpty());

    // Commands switched off: the command hotkey does nothing at all.
    rig.fx.prefs.set(QStringLiteral("macCommandsOn"), false);
    rig.tap(Hotkeys::macCommand);
    EXPECT_EQ(rig.phase(), Phase::idle) << log().toStdString();

    // Escape is grabbed only while a dictation runs.
    EXPECT_TRUE(rig.hotkeys.disabled.contains(QLatin1String(Hotkeys::cancelDictation)));
    rig.record();
    EXPECT_FALSE(rig.hotkeys.disabled.contains(QLatin1String(Hotkeys::cancelDictation)));
    rig.tap(Hotkeys::cancelDictation);
    EXPECT_EQ(rig.phase(), Phase::idle);
    EXPECT_TRUE(rig.hotkeys.disabled.contains(QLatin1String(Hotkeys::cancelDictation)));

    // The mode cycles only when idle, from code back to plain.
    DictationModes::setCurrent(rig.fx.prefs, DictationMode::code);
    rig.tap(Hotkeys::cycleMode);
    EXPECT_EQ(DictationModes::current(rig.fx.prefs), DictationMode::plain);
    EXPECT_EQ(rig.overlay.panelNotice, QStringLiteral("Режим: ") + DictationModes::title(DictationMode::plain));
}

// The hold key's sequences, from idle.
TEST(AppController, HoldKeyTable) {
    struct Step {
        enum { down, up, other, wait } kind;
        std::chrono::milliseconds ms{};
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        Phase phase;
        bool heard;  // the recording went on to recognition
    };
    const Row rows[] = {
        {"tap latches", {{Step::down}, {Step::wait, 100ms}, {Step::up}, {Step::wait, 2s}}, Phase::recording, false},
        {"hold starts at 0.3 s", {{Step::down}, {Step::wait, 350ms}}, Phase::recording, false},
        {"hold released after 0.4 s finishes",
         {{Step::down}, {Step::wait, 350ms}, {Step::wait, 650ms}, {Step::up}},
         Phase::transcribing,
         true},
        {"released between 0.3 and 0.4 s goes on",
         {{Step::down}, {Step::wait, 350ms}, {Step::up}},
         Phase::recording,
         false},
        {"another key within 0.3 s abandons",
         {{Step::down}, {Step::wait, 100ms}, {Step::other}, {Step::wait, 1s}, {Step::up}},
         Phase::idle,
         false},
        {"another key during a hold cancels", {{Step::down}, {Step::wait, 500ms}, {Step::other}}, Phase::idle, false},
        {"the next press ends a latched recording",
         {{Step::down}, {Step::wait, 100ms}, {Step::up}, {Step::wait, 2s}, {Step::down}},
         Phase::transcribing,
         true},
    };
    for (const Row& row : rows) {
        ControllerRig rig;
        rig.fx.prefs.set(QStringLiteral("fnHold"), true);
        rig.c().updateFnMonitor();
        ASSERT_TRUE(rig.holdKeys.watched) << row.name;
        for (const Step& s : row.steps) {
            switch (s.kind) {
            case Step::down: rig.holdKeys.handlers.holdKey(true); break;
            case Step::up: rig.holdKeys.handlers.holdKey(false); break;
            case Step::other: rig.holdKeys.handlers.otherKey(); break;
            case Step::wait:
                if (rig.phase() == Phase::recording) rig.capture.deliver(speech(s.ms.count() / 1000.0));
                rig.clock.advance(s.ms);
                break;
            }
        }
        EXPECT_EQ(rig.phase(), row.phase) << row.name;
        EXPECT_EQ(!rig.recognizer.requests.isEmpty(), row.heard) << row.name;
    }

    // Off: no monitor; a new installation starts from clean cells.
    ControllerRig rig;
    EXPECT_FALSE(rig.holdKeys.watched);
    rig.fx.prefs.set(QStringLiteral("fnHold"), true);
    rig.fx.prefs.set(QStringLiteral("holdKey"), QStringLiteral("leftControl"));
    rig.c().updateFnMonitor();
    EXPECT_EQ(rig.holdKeys.watched, HoldKey::leftControl);
}

// What the recognised text becomes, and how the dictation ends.
TEST(AppController, DeliveryPaths) {
    struct Row {
        const char* name;
        QString spoken;
        std::function<void(ControllerRig&)> setUp;
        QStringList keys;
        int historyAdded;
        std::optional<QString> notice;  // none: ended with reset
    };
    const auto note = [](ControllerRig&) {};
    const Row rows[] = {
        {"dictation is pasted", QStringLiteral("привет мир"), note, {kPaste}, 1, std::nullopt},
        {"send command presses Return after the paste",
         QStringLiteral("привет мир отправить"),
         note,
         {kPaste, kReturn},
         1,
         std::nullopt},
        {"nothing heard", QStringLiteral(""), note, {}, 0, QStringLiteral("Не расслышал — попробуйте ещё раз")},
        {"spoken undo", QStringLiteral("отмени"), note, {kUndo}, 0, std::nullopt},
        {"spoken undo never reaches a terminal",
         QStringLiteral("отмени"),
         [](ControllerRig& r) { r.apps.app->bundleID = QStringLiteral("org.gnome.Terminal"); },
         {},
         0,
         QStringLiteral("Не отправляю отмену в терминал")},
        {"spoken undo never reaches an xterm known by its window's class",
         QStringLiteral("отмени"),
         [](ControllerRig& r) { r.apps.app = FrontmostApp{ControllerRig::kTarget, "htop", "XTerm"}; },
         {},
         0,
         QStringLiteral("Не отправляю отмену в терминал")},
        {"note hotkey stores a note",
         QStringLiteral("купить хлеб"),
         [](ControllerRig&) {},
         {},
         1,
         QStringLiteral("Сохранено в Заметки")},
        {"no access leaves the text on the clipboard",
         QStringLiteral("привет мир"),
         [](ControllerRig& r) {
             r.permissions.posting = false;
             r.permissions.trusted = false;
         },
         {},
         1,
         QStringLiteral("Скопировано — нажмите Ctrl+V")},
        {"target closed: clipboard, nothing typed elsewhere",
         QStringLiteral("привет мир"),
         [](ControllerRig& r) {
             r.apps.app = FrontmostApp{999, QStringLiteral("other")};
         },
         {},
         1,
         QStringLiteral("Скопировано — нажмите Ctrl+V")},
    };
    for (const Row& row : rows) {
        ControllerRig rig;
        const bool noteKey = QString::fromLatin1(row.name).startsWith(QLatin1String("note"));
        if (noteKey) {
            rig.tap(Hotkeys::newNote);
            rig.capture.deliver(speech());
            rig.clock.advance(1500ms);
            rig.tap(Hotkeys::toggleDictation);
            rig.settle();
        } else {
            row.setUp(rig);
            // The window changes after the start, while the text is recognised.
            const auto front = rig.apps.app;
            rig.apps.app = FrontmostApp{ControllerRig::kTarget, QStringLiteral("org.gnome.TextEditor")};
            if (front->bundleID == QLatin1String("org.gnome.Terminal") || front->windowClass == QLatin1String("XTerm"))
                rig.apps.app = front;
            rig.recordAndStop();
            rig.apps.app = front;
        }
        ASSERT_FALSE(rig.recognizer.requests.isEmpty()) << row.name;
        rig.answer(row.spoken);
        rig.clock.advance(200ms);  // the pause before Return
        EXPECT_EQ(rig.keyEvents(), row.keys) << row.name;
        EXPECT_EQ(rig.history().size(), row.historyAdded) << row.name;
        EXPECT_EQ(rig.overlay.panelNotice, row.notice) << row.name;
        // The clipboard symbol stands beside what is about the clipboard alone.
        EXPECT_EQ(rig.overlay.noticeAboutClipboard, row.notice == QStringLiteral("Скопировано — нажмите Ctrl+V"))
            << row.name;
        EXPECT_EQ(rig.phase(), Phase::idle) << row.name;
        if (row.historyAdded && !row.notice) {
            EXPECT_EQ(rig.c().lastInserted(), rig.history().front().text);
        }
        if (row.notice == QStringLiteral("Скопировано — нажмите Ctrl+V")) {
            EXPECT_EQ(rig.clipboard.text(), rig.history().front().text) << row.name;
        }
    }
}

// In a Wayland session the paste key waits for the desktop to confirm the clipboard. When it
// cannot, no key goes out, not even the Return of a send command: the text stays on the
// clipboard, the user is told, and a spoken correction would not refer to it. Where the text is
// on no clipboard after all (another program took it meanwhile), the user is told that instead.
TEST(AppController, APasteTheDesktopCannotConfirmPressesNothing) {
    const QString copied = QStringLiteral("Скопировано — нажмите Ctrl+V");
    const QString nowhere = QStringLiteral("Не удалось ни вставить, ни скопировать текст");
    for (const bool send : {false, true})
        for (const bool onClipboard : {true, false}) {
            ControllerRig rig;
            rig.clipboard.confirms = true;
            rig.keys.typeable = [](QStringView) { return false; };  // nor can it be typed instead
            rig.recordAndStop();
            rig.recognizer.requests.last().held.answer(
                Outcome<QString>(send ? QStringLiteral("привет мир отправить") : QStringLiteral("привет мир")));
            for (int i = 0; i < 4; ++i) runQueued();
            if (!onClipboard) rig.clipboard.replaceWith({{QStringLiteral("text/plain"), "чужое"}});
            rig.clipboard.handOff(false);
            rig.settle();
            rig.clock.advance(200ms);  // the pause before Return
            EXPECT_TRUE(rig.keyEvents().isEmpty()) << send;
            EXPECT_EQ(rig.overlay.panelNotice, onClipboard ? copied : nowhere) << send << onClipboard;
            EXPECT_EQ(rig.overlay.noticeAboutClipboard, onClipboard);
            EXPECT_EQ(rig.phase(), Phase::idle);
            ASSERT_EQ(rig.history().size(), 1);
            if (onClipboard) {
                EXPECT_EQ(rig.clipboard.text(), rig.history().front().text);
            }
            EXPECT_TRUE(rig.c().lastInserted().isEmpty()) << send;
        }
}

// A dictation whose text comes while the keys of the hotkey that stopped it are still down
// (their grab would take any key): the paste, and the Return of a send command after it, go
// once they are up. Held past the wait, nothing is pressed, the text waits on the clipboard and
// the panel says so.
TEST(AppController, APasteWaitsForTheHotkeysKeysToComeUp) {
    const QString copied = QStringLiteral("Скопировано — нажмите Ctrl+V");
    for (const bool released : {true, false}) {
        test::FakeHotkeyKeys hotkey;
        ControllerRig rig;
        rig.inserter.setHotkeyKeys(&hotkey);
        rig.recordAndStop();
        hotkey.down = true;
        rig.recognizer.requests.last().held.answer(Outcome<QString>(QStringLiteral("привет мир отправить")));
        for (int i = 0; i < 4; ++i) runQueued();
        rig.clock.advance(200ms);  // the pause before Return
        EXPECT_TRUE(rig.keys.events.isEmpty()) << released;
        if (released) {
            hotkey.release();
            EXPECT_EQ(rig.keyEvents(), (QStringList{kPaste, kReturn}));
            EXPECT_EQ(rig.c().lastInserted(), rig.history().front().text);
        } else {
            EXPECT_TRUE(waitUntil([&] { return rig.overlay.panelNotice == copied; }));
            EXPECT_TRUE(rig.overlay.noticeAboutClipboard);
            hotkey.release();
            EXPECT_TRUE(rig.keyEvents().isEmpty());
            EXPECT_EQ(rig.clipboard.text(), rig.history().front().text);
            EXPECT_TRUE(rig.c().lastInserted().isEmpty());
        }
        EXPECT_EQ(rig.phase(), Phase::idle);
    }
}

// A paste waiting for the desktop's answer about its consent says so on the panel, which stays
// up, far past any notice's time and past the end of its dictation (a Return 0.18 s after the
// paste), until the paste has gone (the panel goes too) or has been given up (the panel then
// says where the text is); the text is on the clipboard meanwhile.
TEST(AppController, APasteWaitingForTheDesktopIsToldUntilItEnds) {
    const QString waiting = QStringLiteral(
        "Ждём ответа рабочего стола: разрешите управление в его окне, и текст вставится. Пока он скопирован — "
        "можно вставить самому (Ctrl+V).");
    const struct {
        const char* name;
        QString spoken;
        bool answers;
        QStringList keys;
    } rows[] = {
        {"answered", QStringLiteral("привет мир"), true, {kPaste}},
        {"answered, with a send command", QStringLiteral("привет мир отправить"), true, {kPaste, kReturn}},
        {"never answered", QStringLiteral("привет мир"), false, {}},
    };
    for (const auto& r : rows) {
        ControllerRig rig;
        rig.clipboard.confirms = true;
        rig.permissions.pending = true;
        rig.recordAndStop();
        rig.recognizer.requests.last().held.answer(Outcome<QString>(r.spoken));
        for (int i = 0; i < 4; ++i) runQueued();
        rig.clock.advance(200ms);  // the pause before Return
        ASSERT_TRUE(waitUntil([&] { return rig.overlay.panelNotice == waiting; })) << r.name;
        rig.clock.advance(20s);
        EXPECT_EQ(rig.overlay.panelNotice, waiting) << r.name;
        EXPECT_EQ(rig.overlays.calls.last(), QStringLiteral("panel!")) << r.name;
        ASSERT_EQ(rig.history().size(), 1);
        EXPECT_EQ(rig.clipboard.text(), rig.history().front().text);
        if (r.answers) {
            rig.permissions.pending = false;
            rig.clipboard.handOff(true);
            ASSERT_TRUE(waitUntil([&] { return !rig.overlay.panelNotice; })) << r.name;
            EXPECT_EQ(rig.keyEvents(), r.keys) << r.name;
            EXPECT_EQ(rig.overlays.calls.last(), QStringLiteral("hide panel")) << r.name;
        } else {
            const QString copied = QStringLiteral("Скопировано — нажмите Ctrl+V");
            EXPECT_TRUE(waitUntil([&] { return rig.overlay.panelNotice == copied; }, 10'000))
                << rig.overlay.panelNotice.value_or(QStringLiteral("(none)")).toStdString();
            EXPECT_TRUE(rig.keyEvents().isEmpty());
            EXPECT_TRUE(rig.c().lastInserted().isEmpty());
        }
    }
}

// Two texts waiting for the desktop's answer: only the first is on the clipboard, and the panel
// says so rather than inviting a hand paste of "it" (which would paste the first, and again once
// the desktop answers); both land once it does. A paste given up while another dictation records
// is told once that dictation is over, not dropped, and told what is true then: the other
// dictation may have put its own text on the clipboard, so not that the first is there to paste,
// but where it is.
TEST(AppController, PastesWaitingForTheDesktopAndOneGivenUpAreToldAsTheyAre) {
    const QString one = QStringLiteral(
        "Ждём ответа рабочего стола: разрешите управление в его окне, и текст вставится. Пока он скопирован — "
        "можно вставить самому (Ctrl+V).");
    const QString several = QStringLiteral(
        "Ждём ответа рабочего стола: разрешите управление в его окне, и тексты вставятся по порядку. В буфере обмена "
        "пока только первый из них.");
    ControllerRig rig;
    rig.clipboard.confirms = true;
    rig.permissions.pending = true;
    for (const QString& spoken : {QStringLiteral("первый текст"), QStringLiteral("второй текст")}) {
        rig.recordAndStop();
        rig.recognizer.requests.last().held.answer(Outcome<QString>(spoken));
        for (int i = 0; i < 4; ++i) runQueued();
        ASSERT_TRUE(waitUntil([&] { return rig.overlay.panelNotice == (spoken.startsWith(u"п") ? one : several); }))
            << rig.overlay.panelNotice.value_or(QStringLiteral("(none)")).toStdString();
    }
    EXPECT_EQ(rig.clipboard.text(), rig.history().back().text);
    rig.permissions.pending = false;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitUntil([&] { return bool(rig.clipboard.handoffWaiter); })) << i;
        rig.clipboard.handOff(true);
        rig.clipboard.fetched = true;  // the target reads it
    }
    ASSERT_TRUE(waitUntil([&] { return !rig.overlay.panelNotice; }));
    EXPECT_EQ(rig.keyEvents(), (QStringList{kPaste, kPaste}));

    const QString late = QStringLiteral("Предыдущий текст не вставился — он есть в разделе «История»");
    for (const bool pasted : {false, true}) {
        SCOPED_TRACE(pasted ? "the next dictation pasted" : "the next dictation cancelled");
        ControllerRig other;
        other.clipboard.confirms = true;
        other.fx.prefs.set(QStringLiteral("restoreClipboard"), false);  // the next text stays there
        other.keys.typeable = [](QStringView) { return false; };
        other.recordAndStop();
        other.recognizer.requests.last().held.answer(Outcome<QString>(QStringLiteral("привет мир")));
        for (int i = 0; i < 4; ++i) runQueued();
        ASSERT_TRUE(waitUntil([&] { return bool(other.clipboard.handoffWaiter); }));
        other.record();
        QSignalSpy withheld(&other.inserter, &TextInserter::pasteWithheld);
        other.clipboard.handOff(false);  // given up while the next dictation records
        ASSERT_TRUE(waitUntil([&] { return withheld.size() == 1; }));
        EXPECT_EQ(other.phase(), Phase::recording);
        EXPECT_FALSE(other.overlay.panelNotice);
        if (!pasted) {
            other.tap(Hotkeys::cancelDictation);
            EXPECT_EQ(other.overlay.panelNotice, late);
            continue;
        }
        const auto asked = other.recognizer.requests.size();
        other.clock.advance(1500ms);
        other.tap(Hotkeys::toggleDictation);
        ASSERT_TRUE(waitUntil([&] { return other.recognizer.requests.size() > asked; }));
        other.recognizer.requests.last().held.answer(Outcome<QString>(QStringLiteral("второй текст")));
        for (int i = 0; i < 4; ++i) runQueued();
        ASSERT_TRUE(waitUntil([&] { return bool(other.clipboard.handoffWaiter); }));
        other.clipboard.handOff(true);
        ASSERT_TRUE(waitUntil([&] { return other.overlay.panelNotice.has_value(); }));
        EXPECT_EQ(other.keyEvents(), QStringList{kPaste});
        EXPECT_EQ(other.clipboard.text(), QStringLiteral("Второй текст"));
        EXPECT_EQ(other.overlay.panelNotice, late);
        EXPECT_FALSE(other.overlay.noticeAboutClipboard);
        ASSERT_EQ(other.history().size(), 2);
        EXPECT_EQ(other.history().back().text, QStringLiteral("Привет мир"));
    }
}

// Without the desktop's consent (a Wayland session) the missing permission is that consent,
// and the home page asks for it. Where the desktop asks on its own at the first key (XWayland's
// input emulation), the first paste says so, once. Into xterm with keys allowed but no primary
// selection to set, that is what is told.
TEST(AppController, AMissingConsentAndTheDesktopsOwnQuestionAreTold) {
    ControllerRig rig;
    rig.permissions.posting = false;
    rig.permissions.askable = true;
    rig.recordAndStop();
    rig.answer(QStringLiteral("привет мир"));
    EXPECT_EQ(rig.overlay.panelNotice, QStringLiteral("Скопировано — нажмите Ctrl+V"));
    EXPECT_EQ(rig.c().lastError(),
              QStringLiteral("Текст скопирован. Чтобы он вставлялся сам, разрешите Voxtell управлять компьютером: на "
                             "главной странице нажмите «Разрешить» и подтвердите в окне рабочего стола."));

    for (const bool askable : {false, true}) {
        ControllerRig xterm;
        xterm.permissions.askable = askable;
        xterm.apps.app = FrontmostApp{ControllerRig::kTarget, QStringLiteral("htop"), QStringLiteral("XTerm")};
        xterm.recordAndStop();
        xterm.answer(QStringLiteral("привет мир"));
        EXPECT_EQ(xterm.keyEvents(), QStringList{});
        EXPECT_EQ(xterm.clipboard.text(), QStringLiteral("Привет мир"));
        EXPECT_EQ(xterm.c().lastError(), QStringLiteral("Текст скопирован, но не вставлен: этот терминал вставляет "
                                                        "только первичное выделение, а Voxtell не может его задать."))
            << askable;
    }

    ControllerRig xwayland;
    xwayland.permissions.mayAsk = true;
    const QString told = QStringLiteral(
        "Если рабочий стол спросит, можно ли Voxtell управлять вводом, разрешите: текст вставится после ответа.");
    for (const bool first : {true, false}) {
        xwayland.recordAndStop();
        xwayland.answer(QStringLiteral("привет мир"));
        EXPECT_EQ(xwayland.keyEvents().size(), first ? 1 : 2);
        EXPECT_EQ(xwayland.overlay.panelNotice, first ? std::optional(told) : std::nullopt) << first;
        xwayland.clock.advance(10s);  // the notice goes
    }
}

// With no text field in front of another application, the dictation becomes a note; a text
// field, an undetermined focus and our own windows never make one.
TEST(AppController, NoteWhenNoTextField) {
    struct Row {
        std::optional<AxRole> role;
        qint32 pid;
        bool note;
    };
    for (const Row& row :
         {Row{AxRole::list, ControllerRig::kTarget, true}, Row{AxRole::textField, ControllerRig::kTarget, false},
          Row{std::nullopt, ControllerRig::kTarget, false}, Row{AxRole::list, ControllerRig::kOwn, false}}) {
        ControllerRig rig;
        rig.fx.prefs.set(QStringLiteral("notesWhenNoField"), true);
        rig.apps.app->pid = row.pid;
        auto focused = std::make_shared<FakeElement>();
        focused->roleValue = row.role;
        if (row.role) rig.accessibility.focused[row.pid] = focused;
        rig.recordAndStop();
        rig.recognizer.requests.last().held.answer(Outcome<QString>(QStringLiteral("купить хлеб")));
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.phase() == Phase::idle; }, 5000));
        ASSERT_EQ(rig.history().size(), 1);
        EXPECT_EQ(rig.history().front().source == Transcript::Source::note, row.note);
        EXPECT_EQ(rig.keyEvents().isEmpty(), row.note);
    }
}

// A spoken correction replaces the last insertion in the same application, within 180 s.
TEST(AppController, SpokenCorrection) {
    ControllerRig rig;
    rig.recordAndStop();
    rig.answer(QStringLiteral("встреча в пятницу"));
    ASSERT_EQ(rig.c().lastInserted(), rig.history().front().text);
    const QString first = rig.c().lastInserted();
    rig.keys.events.clear();

    rig.recordAndStop();
    rig.answer(QStringLiteral("удали последнее слово"));
    const QStringList keys = rig.keyEvents();
    EXPECT_EQ(keys.count(kBackSpace), first.size());
    EXPECT_EQ(keys.last(), kPaste);
    EXPECT_EQ(rig.history().size(), 1);
    EXPECT_NE(rig.c().lastInserted(), first);

    // After 180 s the words are pasted as a dictation.
    rig.clock.advance(181s);
    rig.keys.events.clear();
    rig.recordAndStop();
    rig.answer(QStringLiteral("удали последнее слово"));
    EXPECT_EQ(rig.keyEvents(), QStringList{kPaste});
    EXPECT_EQ(rig.history().size(), 2);
}

// Every wait of a dictation: an answer that comes after the dictation ended (here by the
// cancel hotkey, with a newer recording already running) changes nothing.
TEST(AppController, LateAnswersAtEveryWait) {
    enum class Wait { cloudKey, cloud, local, transform, translation, command, edit };
    for (Wait wait :
         {Wait::cloudKey, Wait::cloud, Wait::local, Wait::transform, Wait::translation, Wait::command, Wait::edit}) {
        ControllerRig rig;
        const int name = int(wait);
        if (wait == Wait::cloudKey || wait == Wait::cloud) {
            rig.fx.prefs.set(QStringLiteral("cloudSTT"), true);
            rig.cloud.holdKeyAnswer = wait == Wait::cloudKey;
        }
        if (wait == Wait::transform) {
            rig.ai.local = true;
            DictationModes::setCurrent(rig.fx.prefs, DictationMode::email);
        }
        if (wait == Wait::translation) rig.ai.local = true;
        if (wait == Wait::edit) {
            rig.ai.local = true;
            rig.accessibility.focused[ControllerRig::kTarget] = std::make_shared<FakeElement>();
            rig.accessibility.focused[ControllerRig::kTarget]->selection = QStringLiteral("старый текст");
            rig.tap(Hotkeys::editSelection);
            ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.phase() == Phase::recording; }, 5000)) << name;
            rig.capture.deliver(speech());
            rig.clock.advance(1500ms);
            rig.tap(Hotkeys::editSelection);
            rig.settle();
        } else if (wait == Wait::command) {
            rig.tap(Hotkeys::macCommand);
            rig.capture.deliver(speech());
            rig.clock.advance(1500ms);
            rig.tap(Hotkeys::toggleDictation);
            rig.settle();
        } else if (wait == Wait::translation) {
            rig.tap(Hotkeys::translateDictation);
            rig.capture.deliver(speech());
            rig.clock.advance(1500ms);
            rig.tap(Hotkeys::toggleDictation);
            rig.settle();
        } else {
            rig.record();
            rig.clock.advance(1500ms);
            rig.tap(Hotkeys::toggleDictation);
            rig.settle();
        }
        ASSERT_EQ(rig.phase(), Phase::transcribing) << name;
        // Bring the dictation to the wait under test.
        if (wait != Wait::cloudKey && wait != Wait::cloud) {
            ASSERT_EQ(rig.recognizer.requests.size(), 1) << name;
        }
        if (wait != Wait::cloudKey && wait != Wait::cloud && wait != Wait::local)
            rig.answer(QStringLiteral("напиши письмо коллеге"));
        if (wait == Wait::cloud) {
            ASSERT_EQ(rig.cloud.requests.size(), 1) << name;
        }
        if (wait == Wait::transform || wait == Wait::edit) {
            ASSERT_EQ(rig.ai.rewrites.size(), 1) << name;
        }
        if (wait == Wait::translation) {
            ASSERT_EQ(rig.ai.translations.size(), 1) << name;
        }
        if (wait == Wait::command) {
            ASSERT_TRUE(rig.commandDone) << name;
        }
        ASSERT_EQ(rig.phase(), Phase::transcribing) << name;

        rig.tap(Hotkeys::cancelDictation);
        ASSERT_EQ(rig.phase(), Phase::idle) << name;
        rig.record();  // a newer recording runs
        ASSERT_EQ(rig.phase(), Phase::recording) << name;
        const int localAsks = int(rig.recognizer.requests.size());

        switch (wait) {
        case Wait::cloudKey: rig.cloud.keyAsks.last().answer(true); break;
        case Wait::cloud: rig.cloud.requests.last().answer(QStringLiteral("поздний текст")); break;
        case Wait::local:
            rig.recognizer.requests.first().held.answer(Outcome<QString>(QStringLiteral("поздно")));
            break;
        case Wait::transform: rig.ai.rewrites.last().second(QStringLiteral("Поздно")); break;
        case Wait::translation: rig.ai.translations.last().second(QStringLiteral("late")); break;
        case Wait::command: rig.commandDone(QStringLiteral("Готово")); break;
        case Wait::edit: rig.ai.rewrites.last().second(QStringLiteral("новый текст")); break;
        }
        rig.settle();
        rig.clock.advance(200ms);
        EXPECT_EQ(rig.phase(), Phase::recording) << name;
        EXPECT_TRUE(rig.keyEvents().isEmpty()) << name;
        EXPECT_TRUE(rig.history().isEmpty()) << name;
        EXPECT_FALSE(rig.overlay.panelNotice) << name;
        EXPECT_EQ(rig.recognizer.requests.size(), localAsks) << name;  // no local fallback for it
        EXPECT_FALSE(rig.c().aiWorking()) << name;
    }
}

// The watchdog ends a stuck dictation; the text that comes afterwards is dropped.
TEST(AppController, WatchdogDropsLateText) {
    ControllerRig rig;
    rig.recordAndStop();
    rig.clock.advance(90s);
    EXPECT_EQ(rig.phase(), Phase::idle);
    EXPECT_EQ(rig.overlay.panelNotice, QStringLiteral("Обработка заняла слишком долго — попробуйте ещё раз"));
    rig.answer(QStringLiteral("поздно"));
    EXPECT_TRUE(rig.history().isEmpty());
    EXPECT_TRUE(rig.keyEvents().isEmpty());
}

// Cloud first; a refused key, a time-out or an empty answer fall back to the local
// recogniser with the same language; no key: no request.
TEST(AppController, CloudFallsBackToLocal) {
    for (const QString& failure :
         {QStringLiteral("OpenAI ответил ошибкой 401"), QStringLiteral("timed out"), QString()}) {
        ControllerRig rig;
        rig.fx.prefs.set(QStringLiteral("cloudSTT"), true);
        rig.recordAndStop();
        ASSERT_EQ(rig.cloud.requests.size(), 1);
        if (failure.isEmpty())
            rig.cloud.requests.last().answer(QString());
        else
            rig.cloud.requests.last().answer(std::unexpected(failure));
        rig.settle();
        ASSERT_EQ(rig.recognizer.requests.size(), 1) << failure.toStdString();
        EXPECT_EQ(rig.recognizer.requests.last().language, QStringLiteral("ru"));
        rig.answer(QStringLiteral("привет"));
        EXPECT_EQ(rig.history().size(), 1);
        EXPECT_TRUE(log().contains(QStringLiteral("— local fallback")));
    }
    ControllerRig rig;
    rig.fx.prefs.set(QStringLiteral("cloudSTT"), true);
    rig.cloud.key = false;
    rig.recordAndStop();
    EXPECT_TRUE(rig.cloud.requests.isEmpty());
    EXPECT_EQ(rig.recognizer.requests.size(), 1);
}

// A message of the program's own (a file that could not be saved) takes the panel when it is
// free: at once, else once the dictation or the notice that has it is over; never one that runs
// is cut short. It stays its reading time and is not repeated while it shows or waits.
TEST(AppController, TheProgramsOwnMessagesWaitForThePanel) {
    ControllerRig rig;
    const QString told = QStringLiteral("Не удалось сохранить history.json: нет прав на запись в папку /d/Voxtell");
    rig.c().tell(told);
    EXPECT_EQ(rig.overlay.panelNotice, told);
    rig.c().tell(told);
    rig.clock.advance(AppController::readingTime(told));
    EXPECT_FALSE(rig.overlay.panelNotice);

    // During a dictation: it goes on and is pasted; then the message.
    rig.record();
    rig.c().tell(told);
    EXPECT_EQ(rig.phase(), Phase::recording);
    EXPECT_FALSE(rig.overlay.panelNotice);
    rig.clock.advance(1500ms);
    rig.tap(Hotkeys::toggleDictation);
    ASSERT_TRUE(waitUntil([&] { return !rig.recognizer.requests.isEmpty(); }));
    rig.answer(QStringLiteral("привет"));
    EXPECT_EQ(rig.history().size(), 1);
    EXPECT_FALSE(rig.keyEvents().isEmpty());
    EXPECT_EQ(rig.overlay.panelNotice, told);
    rig.clock.advance(AppController::readingTime(told));
    EXPECT_FALSE(rig.overlay.panelNotice);

    // Behind a notice of the dictation's: once its time is over, one message after the other.
    const QString second = QStringLiteral("Не удалось сохранить meetings.json: на диске с папкой /d/Voxtell нет места");
    rig.c().notice(QStringLiteral("Сохранено в Заметки"));
    rig.c().tell(told);
    rig.c().tell(second);
    rig.c().tell(told);
    EXPECT_EQ(rig.overlay.panelNotice, QStringLiteral("Сохранено в Заметки"));
    rig.clock.advance(2500ms);
    EXPECT_EQ(rig.overlay.panelNotice, told);
    rig.clock.advance(AppController::readingTime(told));
    EXPECT_EQ(rig.overlay.panelNotice, second);
    rig.clock.advance(AppController::readingTime(second));
    EXPECT_FALSE(rig.overlay.panelNotice);
}

// No model: the panel says so while the user speaks; at the stop the recording is kept in
// Audio/ with a history entry that waits for a model, and the panel says why nothing was
// inserted, and that it is in the history once the history's file holds it (not before, as a
// slow disk would show). Once a model is ready the recording is recognised into its entry (not
// pasted).
TEST(AppController, NoModelKeepsTheRecordingUntilOneIsReady) {
    ControllerRig rig;
    const QString told = QStringLiteral("Модель распознавания ещё скачивается: 42%. Запись сохранена в истории и "
                                        "распознается, когда модель будет готова.");
    // Whether the history's file held the kept entry when the panel and the home page said so.
    const auto inFile = [&] {
        const QList<Transcript> history = rig.history();
        return !history.isEmpty() && history.front().pendingAudio &&
               rig.fx.library->recordingInFile(*history.front().pendingAudio);
    };
    QList<bool> inFileWhenTold;
    QObject::connect(&rig.overlay, &OverlayState::changed, [&] {
        if (rig.overlay.panelNotice == told) inFileWhenTold << inFile();
    });
    QObject::connect(&rig.c(), &AppController::lastErrorChanged, [&] {
        if (rig.c().lastError() == told) inFileWhenTold << inFile();
    });
    rig.recognizer.ready = false;
    rig.recognizer.modelStatus = ModelStatus::downloading(0.426);
    rig.record();
    EXPECT_EQ(rig.overlay.liveText,
              QStringLiteral("Модель распознавания ещё скачивается: 42%. Запись сохранится и распознается позже."));
    EXPECT_TRUE(rig.overlay.liveIsMessage);  // read from its start, not cut there as live words are
    EXPECT_TRUE(rig.overlay.livePanelVisible);
    rig.clock.advance(1500ms);
    rig.tap(Hotkeys::toggleDictation);
    ASSERT_TRUE(waitUntil([&] { return !rig.recognizer.requests.isEmpty(); }));
    rig.recognizer.requests.last().held.answer(std::unexpected(RecognitionError::notReady()));
    rig.settle();
    rig.fx.library->flush();
    EXPECT_EQ(rig.overlay.panelNotice, told);
    EXPECT_EQ(rig.c().lastError(), told);
    EXPECT_FALSE(inFileWhenTold.isEmpty());
    EXPECT_FALSE(inFileWhenTold.contains(false));
    // A notice of 15 words stays long enough to be read, then goes.
    rig.clock.advance(5s);
    EXPECT_EQ(rig.overlay.panelNotice, told);
    rig.clock.advance(AppController::readingTime(told) - 5s);
    EXPECT_FALSE(rig.overlay.panelNotice);
    EXPECT_TRUE(log().contains(QStringLiteral("transcribe error: no speech model is loaded"))) << log().toStdString();
    EXPECT_EQ(rig.cues.last(), QStringLiteral("Basso"));
    EXPECT_TRUE(rig.keyEvents().isEmpty());
    EXPECT_EQ(rig.phase(), Phase::idle);
    ASSERT_EQ(rig.history().size(), 1);
    const Transcript kept = rig.history().front();
    ASSERT_TRUE(kept.pendingAudio.has_value());
    // Named as a kept recording, told from those "Сохранять аудиозаписи" saves.
    EXPECT_EQ(Storage::recordingKind(*kept.pendingAudio), Storage::Recording::kept) << kept.pendingAudio->toStdString();
    EXPECT_TRUE(kept.text.isEmpty());
    // In the Audio folder of the library's data folder.
    const QString file = rig.fx.folder + QStringLiteral("/Audio/") + *kept.pendingAudio;
    const size_t recognised = rig.recognizer.requests.first().samples;
    EXPECT_EQ(WavFile::read(file).value().size(), recognised);
    // A later paste skips the entry without a text.
    rig.c().pasteLast();
    EXPECT_TRUE(rig.keyEvents().isEmpty());

    // Still no model: nothing is asked. Then one is ready: the kept audio is recognised.
    const auto asked = rig.recognizer.requests.size();
    rig.c().speechModelChanged();
    EXPECT_EQ(rig.recognizer.requests.size(), asked);
    rig.recognizer.ready = true;
    rig.c().speechModelChanged();
    ASSERT_TRUE(waitUntil([&] { return rig.recognizer.requests.size() > asked; }));
    EXPECT_EQ(rig.recognizer.requests.last().samples, recognised);
    rig.answer(QStringLiteral("привет мир"));
    ASSERT_TRUE(waitUntil([&] { return !rig.history().front().pendingAudio; }));
    EXPECT_EQ(rig.history().front().id, kept.id);
    EXPECT_EQ(rig.history().front().text, QStringLiteral("Привет мир"));  // through the clean-up
    // The retention counts its age from now, when its text came.
    ASSERT_TRUE(rig.history().front().recognizedAt);
    EXPECT_LE(std::abs(rig.history().front().recognizedAt->secsTo(QDateTime::currentDateTimeUtc())), 60);
    EXPECT_LT(rig.history().front().date, *rig.history().front().recognizedAt);
    rig.fx.library->flush();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(rig.keyEvents().isEmpty());
}

// A dictation kept while its "no model" answer was on the way, as a model became ready, is
// recognised at once: no later change of the model need come.
TEST(AppController, ADictationKeptAsAModelBecameReadyIsRecognisedAtOnce) {
    ControllerRig rig;
    rig.recognizer.ready = false;
    rig.recordAndStop();
    rig.recognizer.ready = true;
    rig.c().speechModelChanged();  // nothing kept yet
    rig.recognizer.requests.last().held.answer(std::unexpected(RecognitionError::notReady()));
    rig.settle();
    ASSERT_EQ(rig.history().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return rig.recognizer.requests.size() == 2; }));
    rig.answer(QStringLiteral("привет мир"));
    ASSERT_TRUE(waitUntil([&] { return rig.history().front().text == QStringLiteral("Привет мир"); }));
}

// Whether a kept recording stays once recognised follows "Сохранять аудиозаписи" as it was when
// the dictation was made, not as it is when the model comes.
TEST(AppController, AKeptRecordingStaysOnceRecognisedWhenItsDictationSavedTheAudio) {
    for (const bool saved : {true, false}) {
        ControllerRig rig;
        rig.fx.prefs.set(QStringLiteral("saveAudio"), saved);
        rig.recognizer.ready = false;
        rig.recordAndStop();
        rig.recognizer.requests.last().held.answer(std::unexpected(RecognitionError::notReady()));
        rig.settle();
        ASSERT_EQ(rig.history().size(), 1);
        const QString file = rig.fx.folder + QStringLiteral("/Audio/") + rig.history().front().pendingAudio.value();
        ASSERT_TRUE(QFile::exists(file));
        EXPECT_EQ(Storage::recordingKind(QFileInfo(file).fileName()),
                  saved ? Storage::Recording::saved : Storage::Recording::kept);
        rig.fx.prefs.set(QStringLiteral("saveAudio"), !saved);
        rig.recognizer.ready = true;
        rig.c().speechModelChanged();
        ASSERT_TRUE(waitUntil([&] { return rig.recognizer.requests.size() == 2; }));
        rig.answer(QStringLiteral("привет мир"));
        ASSERT_TRUE(waitUntil([&] { return !rig.history().front().pendingAudio; }));
        rig.fx.library->flush();
        EXPECT_EQ(QFile::exists(file), saved) << saved;
    }
}

// The recording of a recognised kept dictation goes only once the history that holds its text
// is in the file: a write that fails (a folder where history.json should be fails it for root as
// well) leaves the file's entry waiting with its recording, as the next start finds it.
TEST(AppController, AKeptRecordingStaysUntilItsTextIsInTheFile) {
    ControllerRig rig;
    rig.recognizer.ready = false;
    const QString audio = rig.fx.folder + QStringLiteral("/Audio");
    QDir().mkpath(audio);
    DictationAudio::saveWAV(std::vector<float>(16'000, 0.1f), audio + QStringLiteral("/kept.wav"));
    Transcript kept;
    kept.pendingAudio = QStringLiteral("kept.wav");
    rig.fx.library->setHistory({kept});
    rig.fx.library->flush();
    const QString file = rig.fx.folder + QStringLiteral("/history.json");
    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".aside")));
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/blocked")));

    rig.recognizer.ready = true;
    rig.c().speechModelChanged();
    ASSERT_TRUE(waitUntil([&] { return rig.recognizer.requests.size() == 1; }));
    rig.answer(QStringLiteral("привет мир"));
    ASSERT_TRUE(waitUntil([&] { return rig.history().front().text == QStringLiteral("Привет мир"); }));
    rig.fx.library->flush();
    EXPECT_FALSE(rig.fx.library->lastError().isEmpty());
    EXPECT_TRUE(QFile::exists(audio + QStringLiteral("/kept.wav")));
    ASSERT_TRUE(QDir(file).removeRecursively());
    ASSERT_TRUE(QFile::rename(file + QStringLiteral(".aside"), file));
    {
        Library next(rig.fx.folder, rig.fx.prefs);
        ASSERT_EQ(next.history().size(), 1);
        EXPECT_TRUE(next.history().front().waitsForModel());
    }

    // The next write that succeeds holds the text: then the recording goes.
    rig.fx.library->insertTranscript(Transcript{});
    rig.fx.library->flush();
    EXPECT_FALSE(QFile::exists(audio + QStringLiteral("/kept.wav")));
    EXPECT_EQ(Library(rig.fx.folder, rig.fx.prefs).history().at(1).text, QStringLiteral("Привет мир"));
}

// A kept recording whose recognition failed is tried again, once, when a model becomes ready:
// at each start (a fresh controller here) and whenever another model becomes ready. One whose
// audio cannot be read stays marked, and no model is asked for it.
TEST(AppController, AFailedKeptRecordingIsTriedAgainOnceWhenAModelBecomesReady) {
    ControllerRig rig;
    rig.recognizer.ready = false;
    const QString audio = rig.fx.folder + QStringLiteral("/Audio");
    QDir().mkpath(audio);
    const std::vector<float> samples(16'000, 0.1f);
    DictationAudio::saveWAV(samples, audio + QStringLiteral("/a-engine.wav"));
    test::writeFile(audio + QStringLiteral("/b-unreadable.wav"), "not a recording");
    DictationAudio::saveWAV(samples, audio + QStringLiteral("/c-silent.wav"));
    const auto failed = [](const QString& name, const QString& why, int minutes) {
        Transcript t;
        t.pendingAudio = name;
        t.recognitionFailure = why;
        t.date = QDateTime(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::UTC).addSecs(60 * minutes);
        return t;
    };
    // Newest first: the engine's failure is the oldest.
    const QList<Transcript> history{failed(QStringLiteral("c-silent.wav"), QStringLiteral("не расслышал ни слова"), 2),
                                    failed(QStringLiteral("b-unreadable.wav"), QStringLiteral("запись не читается"), 1),
                                    failed(QStringLiteral("a-engine.wav"), QStringLiteral("модель повреждена"), 0)};
    rig.fx.library->setHistory(history);
    const auto entry = [&](int i) {
        for (const Transcript& t : rig.history())
            if (t.id == history[i].id) return t;
        return Transcript{};
    };
    const auto asked = [&](qsizetype n) { return waitUntil([&] { return rig.recognizer.requests.size() == n; }); };

    rig.recognizer.ready = true;
    rig.c().speechModelChanged();
    ASSERT_TRUE(asked(1));
    rig.recognizer.requests.last().held.answer(
        std::unexpected(RecognitionError{RecognitionError::Kind::engine, QStringLiteral("модель повреждена")}));
    rig.settle();
    ASSERT_TRUE(asked(2));  // the unreadable one asks nothing
    rig.answer(QStringLiteral("привет мир"));
    ASSERT_TRUE(waitUntil([&] { return entry(0).text == QStringLiteral("Привет мир"); }));
    EXPECT_FALSE(entry(0).recognitionFailure);
    EXPECT_EQ(entry(1).pendingAudio, QStringLiteral("b-unreadable.wav"));
    EXPECT_TRUE(entry(1).recognitionFailure);
    EXPECT_EQ(entry(2).recognitionFailure, QStringLiteral("модель повреждена"));
    // Once only: a change that makes no model ready asks nothing.
    rig.c().speechModelChanged();
    rig.settle();
    EXPECT_EQ(rig.recognizer.requests.size(), 2);

    // Another model becomes ready: the failed one, once more.
    rig.recognizer.ready = false;
    rig.c().speechModelChanged();
    rig.recognizer.ready = true;
    rig.c().speechModelChanged();
    ASSERT_TRUE(asked(3));
    rig.answer(QStringLiteral("и ещё"));
    ASSERT_TRUE(waitUntil([&] { return entry(2).text == QStringLiteral("И ещё"); }));
    rig.settle();
    EXPECT_EQ(rig.recognizer.requests.size(), 3);
    EXPECT_TRUE(entry(1).recognitionFailure);
    EXPECT_TRUE(QFile::exists(audio + QStringLiteral("/b-unreadable.wav")));
}

// The program reads its history after its start. A recording kept by an earlier session is in
// that history: a model ready before it is in recognises the recording once it is, into its
// entry, which is written with the rest.
TEST(AppController, AKeptRecordingIsRecognisedOnceTheHistoryIsIn) {
    ControllerRig rig(nullptr, Library::HistoryLoad::later);
    QDir().mkpath(rig.fx.library->audioFolder());
    const std::vector<float> samples(16'000, 0.1f);
    DictationAudio::saveWAV(samples, rig.fx.library->audioFolder() + QStringLiteral("/earlier.wav"));
    Transcript kept, older;
    kept.pendingAudio = QStringLiteral("earlier.wav");
    kept.date = QDateTime(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::UTC);
    older.text = QStringLiteral("раньше");
    older.date = kept.date.addSecs(-60);
    ASSERT_TRUE(Storage::save(QList<Transcript>{kept, older}, rig.fx.folder + QStringLiteral("/history.json")));

    const auto asked = rig.recognizer.requests.size();
    rig.c().speechModelChanged();
    rig.fx.library->loadHistory();
    ASSERT_TRUE(waitUntil([&] { return rig.recognizer.requests.size() > asked; }));
    EXPECT_EQ(rig.recognizer.requests.last().samples, samples.size());
    rig.answer(QStringLiteral("привет мир"));
    ASSERT_TRUE(waitUntil([&] { return rig.history().size() == 2 && !rig.history().front().pendingAudio; }));
    rig.fx.library->flush();
    const auto file = decodeStore<Transcript>(test::readFile(rig.fx.folder + QStringLiteral("/history.json")));
    ASSERT_TRUE(file && file->records.size() == 2);
    EXPECT_EQ(file->records[0].id, kept.id);
    EXPECT_EQ(file->records[0].text, QStringLiteral("Привет мир"));
    EXPECT_FALSE(file->records[0].pendingAudio);
    EXPECT_EQ(file->records[1], older);
}

// A failed download is told once: what the downloader says after its own "could not download
// the model" follows "the speech model did not download", at the start and at the stop alike.
TEST(AppController, AFailedDownloadIsToldOnceAtTheStartAndAtTheStop) {
    const QString why = QStringLiteral("сервер huggingface.co не найден — проверьте подключение к интернету");
    const struct {
        QString message;
        QString reason;
    } rows[] = {
        {QStringLiteral("Не удалось скачать модель: ") + why,
         QStringLiteral("Модель распознавания не скачалась: ") + why},
        {QStringLiteral("Не удалось скачать модель"), QStringLiteral("Модель распознавания не скачалась")},
        // A message worded otherwise is told as it is, going on after the colon in lower case
        // unless it starts with a name.
        {QStringLiteral("Сервер не ответил."), QStringLiteral("Модель распознавания не скачалась: сервер не ответил")},
        {QStringLiteral("HTTP 503"), QStringLiteral("Модель распознавания не скачалась: HTTP 503")},
    };
    for (const auto& row : rows) {
        ControllerRig rig;
        rig.recognizer.ready = false;
        rig.recognizer.modelStatus = ModelStatus::failed(row.message);
        rig.record();
        EXPECT_EQ(rig.overlay.liveText, row.reason + QStringLiteral(". Запись сохранится и распознается позже."));
        rig.clock.advance(1500ms);
        rig.tap(Hotkeys::toggleDictation);
        ASSERT_TRUE(waitUntil([&] { return !rig.recognizer.requests.isEmpty(); }));
        rig.recognizer.requests.last().held.answer(std::unexpected(RecognitionError::notReady()));
        rig.settle();
        rig.fx.library->flush();
        EXPECT_EQ(
            rig.overlay.panelNotice,
            row.reason + QStringLiteral(". Запись сохранена в истории и распознается, когда модель будет готова."));
    }
}

// Kept recordings go oldest first. One that fails for a reason other than a missing model is
// marked with it and keeps its file, and the queue goes on; nothing heard is told, not stored
// as an empty text; a recording that is not there is said not to be found, and its entry still
// names it. A model that is missing after all leaves the recording waiting, unmarked. What failed
// is not taken again.
TEST(AppController, AKeptRecordingThatFailsIsMarkedAndTheOthersGoOn) {
    ControllerRig rig;
    rig.recognizer.ready = false;
    QDir().mkpath(rig.fx.library->audioFolder());
    const std::vector<float> samples(16'000, 0.1f);
    // Oldest last, as the history holds them.
    const QStringList names{"e-later.wav", "d-heard.wav", "c-silent.wav", "b-gone.wav", "a-broken.wav"};
    QList<Transcript> history;
    for (int i = 0; i < names.size(); ++i) {
        if (names[i] != QLatin1String("b-gone.wav"))
            DictationAudio::saveWAV(samples, rig.fx.library->audioFolder() + QLatin1Char('/') + names[i]);
        Transcript t;
        t.pendingAudio = names[i];
        t.date = QDateTime(QDate(2025, 3, 1), QTime(9, 0), QTimeZone::UTC).addSecs(-60 * i);
        history << t;
    }
    rig.fx.library->setHistory(history);
    const auto entry = [&](const QString& name) {
        for (const Transcript& t : rig.history())
            if (t.id == history[names.indexOf(name)].id) return t;
        return Transcript{};
    };
    const auto asked = [&](qsizetype n) { return waitUntil([&] { return rig.recognizer.requests.size() == n; }); };

    rig.recognizer.ready = true;
    rig.c().speechModelChanged();
    // The oldest: the engine fails.
    ASSERT_TRUE(asked(1));
    rig.recognizer.requests.last().held.answer(
        std::unexpected(RecognitionError{RecognitionError::Kind::engine, QStringLiteral("модель повреждена")}));
    rig.settle();
    // The one whose file is gone is passed by without a request; the next is heard as nothing.
    ASSERT_TRUE(asked(2));
    rig.answer(QString());
    ASSERT_TRUE(asked(3));
    // The model goes away meanwhile: this one waits on.
    rig.recognizer.requests.last().held.answer(std::unexpected(RecognitionError::notReady()));
    rig.settle();
    EXPECT_EQ(rig.recognizer.requests.size(), 3);
    EXPECT_TRUE(entry(QStringLiteral("d-heard.wav")).waitsForModel());

    // The next change of the model takes it, and then the newest; nothing failed is asked again.
    rig.c().speechModelChanged();
    ASSERT_TRUE(asked(4));
    rig.answer(QStringLiteral("привет мир"));
    ASSERT_TRUE(asked(5));
    rig.answer(QStringLiteral("и ещё"));
    rig.c().speechModelChanged();
    rig.settle();
    EXPECT_EQ(rig.recognizer.requests.size(), 5);
    rig.fx.library->flush();

    const Transcript broken = entry(QStringLiteral("a-broken.wav")), gone = entry(QStringLiteral("b-gone.wav")),
                     silent = entry(QStringLiteral("c-silent.wav")), heard = entry(QStringLiteral("d-heard.wav")),
                     later = entry(QStringLiteral("e-later.wav"));
    EXPECT_EQ(broken.recognitionFailure, QStringLiteral("модель повреждена"));
    EXPECT_EQ(broken.pendingAudio, QStringLiteral("a-broken.wav"));
    EXPECT_TRUE(QFile::exists(rig.fx.library->audioFolder() + QStringLiteral("/a-broken.wav")));
    EXPECT_EQ(gone.recordingState, Transcript::RecordingState::notFound);
    EXPECT_EQ(gone.pendingAudio, QStringLiteral("b-gone.wav"));
    EXPECT_FALSE(gone.recognitionFailure);
    EXPECT_EQ(silent.recognitionFailure, QStringLiteral("не расслышал ни слова"));
    EXPECT_TRUE(silent.text.isEmpty());
    EXPECT_TRUE(QFile::exists(rig.fx.library->audioFolder() + QStringLiteral("/c-silent.wav")));
    EXPECT_EQ(heard.text, QStringLiteral("Привет мир"));
    EXPECT_FALSE(heard.pendingAudio || heard.recognitionFailure);
    EXPECT_FALSE(QFile::exists(rig.fx.library->audioFolder() + QStringLiteral("/d-heard.wav")));
    EXPECT_EQ(later.text, QStringLiteral("И ещё"));
    // "Paste last" takes the newest entry with a text.
    EXPECT_EQ(AppController::pastable(rig.history())->id, later.id);
}

// A recognised kept recording that cannot be removed (a folder in its place, as it is read, fails
// the removal for root as well) is told once in the log and stays named by its entry: the next
// start takes it up as no dictation of its own, and removes it once it can.
TEST(AppController, ARecognisedRecordingThatCannotBeRemovedIsNotTakenUpAgain) {
    const QString name = QStringLiteral("kept-2025-03-01_09-00-00.wav");
    ControllerRig rig;
    rig.fx.library->setRetryInterval(1h);
    const QString audio = rig.fx.library->audioFolder();
    ASSERT_TRUE(QDir().mkpath(audio));
    DictationAudio::saveWAV(std::vector<float>(16'000, 0.1f), audio + u'/' + name);
    Transcript kept;
    kept.pendingAudio = name;
    rig.fx.library->setHistory({kept});
    const auto unremoved = [&] {
        return log().count(QStringLiteral("library: could not remove the kept recording ") + name);
    };
    const qsizetype before = unremoved();
    rig.c().speechModelChanged();
    ASSERT_TRUE(waitUntil([&] { return rig.recognizer.requests.size() == 1; }));
    ASSERT_TRUE(QFile::remove(audio + u'/' + name));
    ASSERT_TRUE(QDir().mkpath(audio + u'/' + name + QStringLiteral("/stuck")));
    rig.answer(QStringLiteral("привет мир"));
    ASSERT_TRUE(waitUntil([&] { return rig.history().front().text == QStringLiteral("Привет мир"); }));
    rig.fx.library->flush();
    rig.fx.library->insertTranscript(Transcript{});
    rig.fx.library->flush();
    EXPECT_EQ(unremoved(), before + 1) << log().toStdString();
    EXPECT_EQ(rig.history().at(1).recognizedAudio, name);

    // The next start, the recording back as a file a read-only disk would keep.
    ControllerRig next(nullptr, Library::HistoryLoad::later);
    ASSERT_TRUE(QFile::copy(rig.fx.folder + QStringLiteral("/history.json"),
                            next.fx.folder + QStringLiteral("/history.json")));
    ASSERT_TRUE(QDir().mkpath(next.fx.library->audioFolder()));
    DictationAudio::saveWAV(std::vector<float>(16'000, 0.1f), next.fx.library->audioFolder() + u'/' + name);
    next.fx.library->loadHistory();
    ASSERT_TRUE(waitUntil([&] { return next.fx.library->isHistoryLoaded(); }));
    next.settle();
    ASSERT_EQ(next.history().size(), 2);
    EXPECT_EQ(next.history().at(1).text, QStringLiteral("Привет мир"));
    EXPECT_FALSE(next.history().at(1).recognizedAudio);
    EXPECT_FALSE(next.history().front().pendingAudio);
    EXPECT_TRUE(next.recognizer.requests.isEmpty());
    EXPECT_FALSE(QFile::exists(next.fx.library->audioFolder() + u'/' + name));
}

namespace {

// The next start of the program whose data folder `earlier` holds: the files it left there,
// read by a fresh controller (its history read after the start, as the program reads it).
std::unique_ptr<ControllerRig> nextStart(ControllerRig& earlier) {
    earlier.fx.library->flush();
    auto next = std::make_unique<ControllerRig>(nullptr, Library::HistoryLoad::later);
    for (const QString& name : QDir(earlier.fx.folder).entryList({QStringLiteral("*.json")}, QDir::Files)) {
        if (name == QStringLiteral("prefs.json")) continue;
        QFile::remove(next->fx.folder + u'/' + name);
        EXPECT_TRUE(QFile::copy(earlier.fx.folder + u'/' + name, next->fx.folder + u'/' + name)) << name.toStdString();
    }
    return next;
}

}  // namespace

// A dictation the user deleted stays deleted, though its recording could not be removed then.
// A waiting one deleted while its disk is not mounted, Audio a link that leads nowhere or an
// empty folder in the disk's place (its mount point): once the disk is back, in the same session
// or at the next start, the recording is taken up as no dictation of its own, and goes: at the
// start, or when it is tried again in the session (every `kRetryInterval` while its folder cannot
// be reached; one that was not there, at the next write of the history).
TEST(AppController, ADeletedDictationDoesNotComeBackWithItsDisk) {
    const QString name = QStringLiteral("kept-2025-03-01_09-00-00.wav");
    for (const bool linked : {true, false})
        for (const bool restart : {false, true}) {
            SCOPED_TRACE(linked ? "Audio a link that leads nowhere" : "Audio an empty folder");
            SCOPED_TRACE(restart ? "back at the next start" : "back in the same session");
            ControllerRig rig(nullptr, Library::HistoryLoad::later);
            rig.fx.library->setRetryInterval(1h);
            rig.recognizer.ready = false;
            const QString disk = rig.fx.folder + QStringLiteral("/disk");
            const auto diskAway = [&](ControllerRig& r) {
                return linked ? QFile::link(disk + QStringLiteral("/Audio"), r.fx.library->audioFolder())
                              : QDir().mkpath(r.fx.library->audioFolder());
            };
            ASSERT_TRUE(diskAway(rig));
            Transcript kept;
            kept.pendingAudio = name;
            ASSERT_TRUE(Storage::save(QList<Transcript>{kept}, rig.fx.folder + QStringLiteral("/history.json")));
            rig.fx.library->loadHistory();
            ASSERT_TRUE(waitUntil([&] {
                return !rig.history().isEmpty() &&
                       rig.history().front().recordingState == (linked ? Transcript::RecordingState::folderAway
                                                                       : Transcript::RecordingState::notFound);
            }));
            rig.fx.library->removeTranscript(kept.id);
            rig.fx.library->flush();
            ASSERT_TRUE(rig.history().isEmpty());

            std::unique_ptr<ControllerRig> next = restart ? nextStart(rig) : nullptr;
            ControllerRig& back = restart ? *next : rig;
            if (restart) {
                ASSERT_TRUE(diskAway(back));
            }
            // The disk mounted: its recordings show in Audio.
            const QString audio = linked ? disk + QStringLiteral("/Audio") : back.fx.library->audioFolder();
            ASSERT_TRUE(QDir().mkpath(audio));
            const QString file = audio + u'/' + name;
            const auto looked = [] { return log().count(QStringLiteral("the Audio folder changed, looked at again")); };
            const qsizetype lookedBefore = looked();
            DictationAudio::saveWAV(std::vector<float>(16'000, 0.1f), file);
            if (restart) {
                back.fx.library->loadHistory();
                ASSERT_TRUE(waitUntil([&] { return back.fx.library->isHistoryLoaded(); }));
            } else if (linked) {
                back.clock.advance(KeptDictations::kFolderLook);
            } else {
                ASSERT_TRUE(waitUntil([&] {
                    back.clock.advance(KeptDictations::kFolderSettle);
                    return looked() > lookedBefore;
                }));
            }
            back.settle();
            EXPECT_TRUE(back.history().isEmpty());
            if (!restart && !linked) back.fx.library->setHistory({});
            back.fx.library->setRetryInterval(50ms);
            EXPECT_TRUE(waitUntil([&] { return !QFile::exists(file); }));
            back.clock.advance(KeptDictations::kFolderLook);
            back.settle();
            EXPECT_TRUE(back.history().isEmpty());
        }
}

// A recognised dictation the user deleted while its recording could not be removed (a folder in
// its place fails the removal for root as well, as a disk mounted read-only does) does not come
// back at the next start, where the recording is a file again: it goes then.
TEST(AppController, ADeletedRecognisedDictationDoesNotComeBackAtTheNextStart) {
    const QString name = QStringLiteral("kept-2025-03-01_09-00-00.wav");
    ControllerRig rig;
    rig.fx.library->setRetryInterval(1h);
    const QString audio = rig.fx.library->audioFolder();
    ASSERT_TRUE(QDir().mkpath(audio));
    DictationAudio::saveWAV(std::vector<float>(16'000, 0.1f), audio + u'/' + name);
    Transcript kept;
    kept.pendingAudio = name;
    rig.fx.library->setHistory({kept});
    rig.c().speechModelChanged();
    ASSERT_TRUE(waitUntil([&] { return rig.recognizer.requests.size() == 1; }));
    ASSERT_TRUE(QFile::remove(audio + u'/' + name));
    ASSERT_TRUE(QDir().mkpath(audio + u'/' + name + QStringLiteral("/stuck")));
    rig.answer(QStringLiteral("привет мир"));
    ASSERT_TRUE(waitUntil([&] { return rig.history().front().text == QStringLiteral("Привет мир"); }));
    rig.fx.library->flush();
    ASSERT_EQ(rig.history().front().recognizedAudio, name);
    rig.fx.library->removeTranscript(kept.id);
    rig.fx.library->flush();
    ASSERT_TRUE(rig.history().isEmpty());

    std::unique_ptr<ControllerRig> next = nextStart(rig);
    ASSERT_TRUE(QDir().mkpath(next->fx.library->audioFolder()));
    const QString file = next->fx.library->audioFolder() + u'/' + name;
    DictationAudio::saveWAV(std::vector<float>(16'000, 0.1f), file);
    next->fx.library->loadHistory();
    ASSERT_TRUE(waitUntil([&] { return next->fx.library->isHistoryLoaded(); }));
    next->settle();
    EXPECT_TRUE(next->history().isEmpty());
    EXPECT_TRUE(next->recognizer.requests.isEmpty());
    EXPECT_FALSE(QFile::exists(file));
}

// A dictation kept while the history's file takes no write (a folder in its place fails it for
// root as well) is not said to be in the history: it is kept, and written into the history once
// the folder takes it. Said so at once when the failure is known, and as soon as it is when its
// own write is the first to fail; once the history is written, the home page's error says it is
// in the history, and a later write that fails changes that no more. One written at once is
// said to be in the history, whatever fails later.
TEST(AppController, ADictationKeptWhileTheHistoryCannotBeWrittenIsNotSaidToBeInIt) {
    const QString inHistory = QStringLiteral("Модель распознавания не скачана. Запись сохранена в истории и "
                                             "распознается, когда модель будет готова."),
                  notYet = QStringLiteral("Модель распознавания не скачана. Запись сохранена и распознается, когда "
                                          "модель будет готова. В историю она запишется, когда папка данных это "
                                          "позволит.");
    enum class Way { ownWriteFailsFirst, failureKnown, writtenAtOnce };
    for (const Way way : {Way::ownWriteFailsFirst, Way::failureKnown, Way::writtenAtOnce}) {
        SCOPED_TRACE(int(way));
        ControllerRig rig;
        rig.fx.library->setRetryInterval(1h);
        rig.recognizer.ready = false;
        const QString file = rig.fx.folder + QStringLiteral("/history.json");
        // A folder in history.json's place; after a change of the history, its failure is known.
        const auto spoil = [&](bool change) {
            QFile::remove(file);
            ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/blocked")));
            if (!change) return;
            rig.fx.library->insertTranscript(Transcript{});
            rig.fx.library->flush();
            ASSERT_FALSE(rig.fx.library->unsaved().isEmpty());
        };
        if (way != Way::writtenAtOnce) {
            ASSERT_NO_FATAL_FAILURE(spoil(way == Way::failureKnown));
        }
        rig.recordAndStop();
        rig.recognizer.requests.last().held.answer(std::unexpected(RecognitionError::notReady()));
        rig.settle();
        if (way == Way::failureKnown) {
            EXPECT_EQ(rig.overlay.panelNotice, notYet);
        }
        rig.fx.library->flush();
        if (way != Way::writtenAtOnce) {
            EXPECT_EQ(rig.overlay.panelNotice, notYet);
            EXPECT_EQ(rig.c().lastError(), notYet);
            ASSERT_TRUE(QDir(file).removeRecursively());
            ASSERT_TRUE(rig.fx.library->saveNow());
        }
        EXPECT_EQ(rig.c().lastError(), inHistory);
        ASSERT_NO_FATAL_FAILURE(spoil(true));
        EXPECT_EQ(rig.c().lastError(), inHistory);
    }
}

// A recording kept by an earlier session that is not there at the next start (removed outside
// the program, with its folder or not, or its Audio a link to a mount point whose disk is not
// mounted yet) is not lost: its entry says it is not found, names it still, and no model is
// asked. Put back (a recording copied in, its folder made first), it is found once the folder
// has settled and recognised into its entry.
TEST(AppController, AKeptRecordingNotFoundWaitsUntilItIsBack) {
    enum class Audio { folder, none, linked };
    for (const Audio audio : {Audio::folder, Audio::none, Audio::linked}) {
        SCOPED_TRACE(int(audio));
        ControllerRig rig(nullptr, Library::HistoryLoad::later);
        const QString mountPoint = rig.fx.folder + QStringLiteral("/mnt");
        if (audio == Audio::folder) {
            ASSERT_TRUE(QDir().mkpath(rig.fx.library->audioFolder()));
        }
        if (audio == Audio::linked) {
            ASSERT_TRUE(QDir().mkpath(mountPoint));
            ASSERT_TRUE(QFile::link(mountPoint, rig.fx.library->audioFolder()));
        }
        Transcript kept;
        kept.pendingAudio = QStringLiteral("2025-03-01_09-00-00.wav");  // named as earlier kept ones were
        const QString historyFile = rig.fx.folder + QStringLiteral("/history.json");
        ASSERT_TRUE(Storage::save(QList<Transcript>{kept}, historyFile));
        rig.fx.library->loadHistory();
        ASSERT_TRUE(waitUntil([&] {
            return !rig.history().isEmpty() &&
                   rig.history().front().recordingState == Transcript::RecordingState::notFound;
        }));
        rig.settle();
        EXPECT_EQ(rig.history().front().pendingAudio, kept.pendingAudio);
        EXPECT_FALSE(rig.history().front().recognitionFailure);
        EXPECT_TRUE(rig.recognizer.requests.isEmpty());
        EXPECT_EQ(AppController::pastable(rig.history()), nullptr);
        rig.fx.library->flush();
        const Transcript stored = decodeStore<Transcript>(test::readFile(historyFile))->records.front();
        EXPECT_EQ(stored.pendingAudio, kept.pendingAudio);
        EXPECT_FALSE(stored.recognitionFailure);

        ASSERT_TRUE(QDir().mkpath(rig.fx.library->audioFolder()));
        DictationAudio::saveWAV(std::vector<float>(16'000, 0.1f),
                                rig.fx.library->audioFolder() + u'/' + *kept.pendingAudio);
        ASSERT_TRUE(waitUntil([&] {
            rig.clock.advance(KeptDictations::kFolderSettle);
            return rig.recognizer.requests.size() == 1;
        }));
        EXPECT_EQ(rig.history().front().recordingState, Transcript::RecordingState::kept);
        rig.answer(QStringLiteral("привет мир"));
        ASSERT_TRUE(waitUntil([&] { return rig.history().front().text == QStringLiteral("Привет мир"); }));
        EXPECT_EQ(rig.history().front().id, kept.id);
    }
}

// A kept recording whose folder cannot be reached is not gone: with Audio a link to a disk that
// is not mounted, from the start or from a moment after it, the entry waits in the history and
// its file, naming its recording, says what it waits on, as the home page does, and no model is
// asked; once the disk is there the recording is recognised into its entry, and the
// home page says no more.
TEST(AppController, AKeptRecordingWaitsWhileItsFolderCannotBeReached) {
    const QString name = QStringLiteral("kept-2025-03-01_09-00-00.wav");
    for (const bool fromTheStart : {true, false}) {
        SCOPED_TRACE(fromTheStart ? "away from the start" : "away after the start");
        ControllerRig rig(nullptr, Library::HistoryLoad::later);
        rig.recognizer.ready = false;
        const QString disk = rig.fx.folder + QStringLiteral("/disk");
        ASSERT_TRUE(QFile::link(disk + QStringLiteral("/Audio"), rig.fx.library->audioFolder()));
        const auto mount = [&] {
            ASSERT_TRUE(QDir().mkpath(disk + QStringLiteral("/Audio")));
            DictationAudio::saveWAV(std::vector<float>(16'000, 0.1f), disk + QStringLiteral("/Audio/") + name);
        };
        Transcript kept;
        kept.pendingAudio = name;
        const QString historyFile = rig.fx.folder + QStringLiteral("/history.json");
        ASSERT_TRUE(Storage::save(QList<Transcript>{kept}, historyFile));
        if (!fromTheStart) mount();
        rig.fx.library->loadHistory();
        ASSERT_TRUE(waitUntil([&] { return rig.fx.library->isHistoryLoaded(); }));
        if (!fromTheStart) {
            ASSERT_TRUE(QDir(disk).removeRecursively());
        }
        rig.recognizer.ready = true;
        rig.c().speechModelChanged();
        ASSERT_TRUE(waitUntil([&] { return rig.c().lastError().has_value(); }));
        EXPECT_EQ(rig.c().lastError(),
                  QStringLiteral("Папка аудиозаписей недоступна: %1. Записи диктовок, которые ждут распознавания, "
                                 "распознаются, когда она появится.")
                      .arg(disk + QStringLiteral("/Audio")));
        rig.clock.advance(KeptDictations::kFolderLook);
        rig.settle();
        EXPECT_TRUE(rig.recognizer.requests.isEmpty());
        ASSERT_EQ(rig.history().size(), 1);
        EXPECT_TRUE(rig.history().front().waitsForModel());
        EXPECT_EQ(rig.history().front().recordingState, Transcript::RecordingState::folderAway);
        rig.fx.library->flush();
        const auto stored = decodeStore<Transcript>(test::readFile(historyFile));
        ASSERT_TRUE(stored && stored->records.size() == 1);
        EXPECT_EQ(stored->records[0].pendingAudio, name);
        EXPECT_FALSE(stored->records[0].recognitionFailure);

        mount();
        rig.clock.advance(KeptDictations::kFolderLook);
        ASSERT_TRUE(waitUntil([&] { return rig.recognizer.requests.size() == 1; }));
        EXPECT_FALSE(rig.c().lastError());
        rig.answer(QStringLiteral("привет мир"));
        ASSERT_TRUE(waitUntil([&] { return rig.history().front().text == QStringLiteral("Привет мир"); }));
    }
}

// A recording kept as its dictation ended, whose entry never reached the history (the program
// was killed in between), is taken up at the next start as a waiting dictation of its time and
// length, and recognised as the others are. A recording "Сохранять аудиозаписи" saved is the
// user's, with or without an entry: it stays as it is.
TEST(AppController, AKeptRecordingNoEntryNamesIsTakenUpAtTheStart) {
    ControllerRig rig(nullptr, Library::HistoryLoad::later);
    rig.recognizer.ready = false;
    const QString audio = rig.fx.library->audioFolder();
    ASSERT_TRUE(QDir().mkpath(audio));
    const QString unnamed = QStringLiteral("kept-2025-03-01_09-00-00.wav"),
                  named = QStringLiteral("kept-2025-03-01_08-00-00.wav"),
                  saved = QStringLiteral("2025-03-01_10-00-00.wav");
    DictationAudio::saveWAV(std::vector<float>(24'000, 0.1f), audio + u'/' + unnamed);
    DictationAudio::saveWAV(std::vector<float>(16'000, 0.1f), audio + u'/' + named);
    DictationAudio::saveWAV(std::vector<float>(16'000, 0.1f), audio + u'/' + saved);
    Transcript waiting;
    waiting.pendingAudio = named;
    waiting.date = QDateTime(QDate(2025, 3, 1), QTime(8, 0)).toUTC();
    ASSERT_TRUE(Storage::save(QList<Transcript>{waiting}, rig.fx.folder + QStringLiteral("/history.json")));

    rig.fx.library->loadHistory();
    ASSERT_TRUE(waitUntil([&] { return rig.history().size() == 2; }));
    const Transcript taken = rig.history().front();
    EXPECT_EQ(taken.pendingAudio, unnamed);
    EXPECT_EQ(taken.date, QDateTime(QDate(2025, 3, 1), QTime(9, 0)).toUTC());
    EXPECT_DOUBLE_EQ(taken.duration, 1.5);
    EXPECT_EQ(taken.source, Transcript::Source::dictation);
    EXPECT_TRUE(taken.waitsForModel());
    EXPECT_EQ(rig.history().at(1).id, waiting.id);

    // The oldest first, as ever.
    rig.recognizer.ready = true;
    rig.c().speechModelChanged();
    ASSERT_TRUE(waitUntil([&] { return rig.recognizer.requests.size() == 1; }));
    EXPECT_EQ(rig.recognizer.requests.last().samples, 16'000u);
    rig.answer(QStringLiteral("раньше"));
    ASSERT_TRUE(waitUntil([&] { return rig.recognizer.requests.size() == 2; }));
    EXPECT_EQ(rig.recognizer.requests.last().samples, 24'000u);
    rig.answer(QStringLiteral("привет мир"));
    ASSERT_TRUE(waitUntil([&] { return rig.history().front().text == QStringLiteral("Привет мир"); }));
    EXPECT_EQ(rig.history().front().id, taken.id);
    rig.fx.library->flush();
    EXPECT_EQ(QDir(audio).entryList(QDir::Files), QStringList{saved});
}

TEST(AppController, ShortAndSilentRecordings) {
    struct Row {
        const char* name;
        std::vector<float> samples;
        std::chrono::milliseconds lasted;
        std::optional<QString> notice;
    };
    const Row rows[] = {
        {"a tap ends silently", std::vector<float>(5333, 0.2f), 1400ms, std::nullopt},
        {"a long empty recording", std::vector<float>(5333, 0.2f), 1600ms,
         QStringLiteral("Микрофон не записал звук — попробуйте ещё раз")},
        {"silence", std::vector<float>(32000, 0.0005f), 2000ms,
         QStringLiteral("Не слышно голоса — проверьте микрофон")},
    };
    for (const Row& row : rows) {
        ControllerRig rig;
        rig.record(row.samples);
        rig.clock.advance(row.lasted);
        rig.tap(Hotkeys::toggleDictation);
        EXPECT_EQ(rig.phase(), Phase::idle) << row.name;
        EXPECT_EQ(rig.overlay.panelNotice, row.notice) << row.name;
        EXPECT_TRUE(rig.recognizer.requests.isEmpty()) << row.name;
    }
}

// Each notice keeps its 2.5 s: an older notice's timer leaves a newer one on screen. A
// recording started while one shows puts its pill in the notice's place.
TEST(AppController, NoticesKeepTheirTime) {
    ControllerRig rig;
    rig.c().notice(QStringLiteral("один"));
    rig.clock.advance(1s);
    rig.c().notice(QStringLiteral("два"));
    rig.clock.advance(1600ms);
    EXPECT_EQ(rig.overlay.panelNotice, QStringLiteral("два"));
    rig.clock.advance(1s);
    EXPECT_FALSE(rig.overlay.panelNotice);
    EXPECT_EQ(rig.overlays.calls.last(), QStringLiteral("hide panel"));

    rig.c().notice(QStringLiteral("три"), AppController::NoticeKind::toRead);
    rig.record();
    EXPECT_FALSE(rig.overlay.panelNotice);
    EXPECT_EQ(rig.overlays.calls.last(), QStringLiteral("panel"));
}

// A notice of ours stays as long as it takes to find and read, in every script: never shorter
// than a brief notice, and at most 15 s however long it is.
TEST(AppController, ReadingTimeFollowsTheText) {
    EXPECT_EQ(AppController::readingTime(QStringLiteral("Готово")), 2500ms);
    EXPECT_EQ(AppController::readingTime(QString(2000, QLatin1Char('a'))), 15s);
    // The notice of a recording kept for a model whose download failed, some 30 words: at 200
    // words a minute, about 10 s; in Chinese and Japanese too, which put no spaces between words.
    for (const char* code : {"ru", "en", "de", "ja", "zh-Hans"}) {
        SCOPED_TRACE(code);
        InterfaceLanguage language(QString::fromLatin1(code));
        const QString why = L(QStringLiteral("Не удалось скачать модель: сервер %@ не найден — проверьте подключение к "
                                             "интернету"),
                              QStringLiteral("huggingface.co"));
        const QString text =
            L(QStringLiteral("%@. Запись сохранена в истории и распознается, когда модель будет готова."),
              L(QStringLiteral("Модель распознавания не скачалась: %@"), why));
        const auto time = AppController::readingTime(text);
        EXPECT_GE(time, 10s) << text.toStdString();
        EXPECT_LE(time, 15s);
    }
}

// A mode or a translation that needs the AI, with none there: the plain text is pasted and the
// panel says why, for as long as it takes to read; the home page's error says it too.
TEST(AppController, WithoutTheAIThePanelSaysWhyTheTextIsPlain) {
    const QString mode = QStringLiteral(
        "Режим «Письмо» работает с ИИ: скачайте модель в «ИИ и модели» или подключите «Облачный ИИ»");
    const QString translation = QStringLiteral(
        "Перевод работает с ИИ: скачайте модель в «ИИ и модели» или подключите «Облачный ИИ»");
    const struct {
        const char* name;
        QString prefs;
        QString spoken;
        QStringList keys;
        std::optional<QString> told;
    } rows[] = {
        {"an e-mail", R"({"dictationMode":"email"})", QStringLiteral("привет мир"), {kPaste}, mode},
        {"an e-mail sent", R"({"dictationMode":"email"})", QStringLiteral("привет мир отправить"), {kPaste, kReturn},
         mode},
        {"a translation", R"({"translateAlways":true})", QStringLiteral("привет мир"), {kPaste}, translation},
        {"plain text needs no AI", R"({})", QStringLiteral("привет мир"), {kPaste}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ControllerRig rig;
        const QJsonObject prefs = QJsonDocument::fromJson(row.prefs.toUtf8()).object();
        for (auto it = prefs.begin(); it != prefs.end(); ++it) rig.fx.prefs.set(it.key(), it.value());
        rig.recordAndStop();
        rig.answer(row.spoken);
        rig.clock.advance(200ms);  // the pause before Return
        EXPECT_EQ(rig.keyEvents(), row.keys);
        EXPECT_EQ(rig.clipboard.text(), QStringLiteral("Привет мир"));
        EXPECT_EQ(rig.phase(), Phase::idle);
        EXPECT_EQ(rig.overlay.panelNotice, row.told);
        EXPECT_EQ(rig.c().lastError(), row.told);
        if (!row.told) {
            EXPECT_EQ(rig.overlays.calls.last(), QStringLiteral("hide panel"));
            continue;
        }
        EXPECT_EQ(rig.overlays.calls.last(), QStringLiteral("panel!"));
        EXPECT_FALSE(rig.overlay.noticeAboutClipboard);
        rig.clock.advance(5s);
        EXPECT_EQ(rig.overlay.panelNotice, row.told);
        rig.clock.advance(AppController::readingTime(*row.told));
        EXPECT_FALSE(rig.overlay.panelNotice);
    }
}

// Inline live text types the words two passes agree on, never the last two, and only what
// really went into the target counts as typed.
TEST(AppController, InlineLiveText) {
    EXPECT_EQ(AppController::stableText(QStringLiteral("a b c d"), QString()), QString());
    EXPECT_EQ(AppController::stableText(QStringLiteral("a b c d e f"), QStringLiteral("a b c d")),
              QStringLiteral("a b c d"));

    ControllerRig rig;
    rig.fx.prefs.set(QStringLiteral("liveMode"), QStringLiteral("inline"));
    rig.record(speech(2.0));
    const QStringList passes = {QStringLiteral("w1 w2 w3 w4"), QStringLiteral("w1 w2 w3 w4 w5 w6"),
                                QStringLiteral("w1 w2 w3 w4 w5 w6 w7 w8")};
    for (const QString& pass : passes) {
        rig.clock.advance(900ms);
        ASSERT_FALSE(rig.recognizer.requests.isEmpty());
        ASSERT_TRUE(rig.recognizer.requests.last().quiet);
        rig.answer(pass);
    }
    EXPECT_EQ(rig.keyEvents(), (QStringList{QStringLiteral("type w1 w2 w3 w4"), QStringLiteral("type  w5 w6")}));
    EXPECT_EQ(rig.c().inlineTyped(), QStringLiteral("w1 w2 w3 w4 w5 w6"));

    // Another window in front: nothing typed, nothing counted.
    rig.apps.app = FrontmostApp{999, QStringLiteral("other")};
    rig.clock.advance(900ms);
    rig.answer(QStringLiteral("w1 w2 w3 w4 w5 w6 w7 w8 w9 w10"));
    EXPECT_EQ(rig.c().inlineTyped(), QStringLiteral("w1 w2 w3 w4 w5 w6"));

    // Cancelled with the other window in front: no BackSpace lands there.
    rig.keys.events.clear();
    rig.tap(Hotkeys::cancelDictation);
    EXPECT_TRUE(rig.keyEvents().isEmpty());
    EXPECT_TRUE(rig.c().inlineTyped().isEmpty());

    // Words the keyboard cannot type (the desktop's keymap, in a Wayland session) are left to the
    // final paste: nothing typed, nothing counted.
    ControllerRig keymap;
    keymap.fx.prefs.set(QStringLiteral("liveMode"), QStringLiteral("inline"));
    keymap.keys.typeable = [](QStringView text) { return !text.contains(QStringLiteral("ё")); };
    keymap.record(speech(2.0));
    for (const QString& pass : {QStringLiteral("w1 w2 w3 ё4"), QStringLiteral("w1 w2 w3 ё4 w5 w6")}) {
        keymap.clock.advance(900ms);
        keymap.answer(pass);
    }
    EXPECT_TRUE(keymap.keyEvents().isEmpty());
    EXPECT_TRUE(keymap.c().inlineTyped().isEmpty());

    // While keys would be held for the desktop's answer about its consent (and might go nowhere),
    // nothing is typed live nor counted: the final paste carries the whole text.
    ControllerRig held;
    held.fx.prefs.set(QStringLiteral("liveMode"), QStringLiteral("inline"));
    held.permissions.pending = true;
    held.record(speech(2.0));
    for (const QString& pass : {QStringLiteral("Раз два три четыре"), QStringLiteral("Раз два три четыре пять шесть")}) {
        held.clock.advance(900ms);
        held.recognizer.requests.last().held.answer(Outcome<QString>(pass));
        for (int i = 0; i < 4; ++i) runQueued();
    }
    EXPECT_TRUE(held.c().inlineTyped().isEmpty());
    const auto asked = held.recognizer.requests.size();
    held.tap(Hotkeys::toggleDictation);
    ASSERT_TRUE(waitUntil([&] { return held.recognizer.requests.size() > asked; }));
    held.recognizer.requests.last().held.answer(Outcome<QString>(QStringLiteral("Раз два три четыре пять шесть.")));
    for (int i = 0; i < 4; ++i) runQueued();
    EXPECT_EQ(held.clipboard.text(), QStringLiteral("Раз два три четыре пять шесть."));
    EXPECT_TRUE(held.keys.events.isEmpty());

    // The BackSpaces that take live text back are one batch of keys: held for the desktop's
    // answer, they look for the window in front once, not once a key.
    ControllerRig back;
    back.fx.prefs.set(QStringLiteral("liveMode"), QStringLiteral("inline"));
    back.record(speech(2.0));
    for (const QString& pass : {QStringLiteral("w1 w2 w3 w4"), QStringLiteral("w1 w2 w3 w4 w5 w6")}) {
        back.clock.advance(900ms);
        back.answer(pass);
    }
    ASSERT_EQ(back.c().inlineTyped(), QStringLiteral("w1 w2 w3 w4"));
    back.permissions.pending = true;
    const int looks = back.apps.looks;
    back.tap(Hotkeys::cancelDictation);
    EXPECT_EQ(back.apps.looks - looks, 2);  // whether the target is in front; the window the keys are for

    // Keys that stop going out mid-dictation (the desktop refuses them once its consent is
    // revoked, or posting is no longer allowed) do not count as typed, and live typing stops for
    // the recording: the final paste carries every word not typed.
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "the keys refused" : "posting no longer allowed");
        ControllerRig lost;
        lost.fx.prefs.set(QStringLiteral("liveMode"), QStringLiteral("inline"));
        lost.record(speech(2.0));
        for (const QString& pass :
             {QStringLiteral("Раз два три четыре"), QStringLiteral("Раз два три четыре пять шесть")}) {
            lost.clock.advance(900ms);
            lost.answer(pass);
        }
        ASSERT_EQ(lost.c().inlineTyped(), QStringLiteral("Раз два три четыре"));
        if (refused)
            lost.keys.refused = true;
        else
            lost.permissions.posting = false;
        lost.clock.advance(900ms);
        lost.answer(QStringLiteral("Раз два три четыре пять шесть семь восемь"));
        EXPECT_EQ(lost.c().inlineTyped(), QStringLiteral("Раз два три четыре"));
        const auto asked = lost.recognizer.requests.size();
        lost.clock.advance(900ms);
        EXPECT_EQ(lost.recognizer.requests.size(), asked);  // no more live passes
        lost.keys.refused = false;
        lost.permissions.posting = true;
        lost.keys.events.clear();
        lost.tap(Hotkeys::toggleDictation);
        ASSERT_TRUE(waitUntil([&] { return lost.recognizer.requests.size() > asked; }));
        lost.answer(QStringLiteral("Раз два три четыре пять шесть семь восемь."));
        EXPECT_EQ(lost.keyEvents(), QStringList{kPaste});
        EXPECT_EQ(lost.clipboard.text(), QStringLiteral(" пять шесть семь восемь."));
    }

    // Without synthetic keys inline mode does nothing at all.
    ControllerRig off;
    off.fx.prefs.set(QStringLiteral("liveMode"), QStringLiteral("inline"));
    off.permissions.posting = false;
    off.record(speech(2.0));
    off.clock.advance(2700ms);
    EXPECT_TRUE(off.recognizer.requests.isEmpty());
    EXPECT_TRUE(off.c().inlineTyped().isEmpty());
}

// The final text reconciles with what inline mode typed.
TEST(AppController, InlineReconciliation) {
    for (const bool agrees : {true, false}) {
        ControllerRig rig;
        rig.fx.prefs.set(QStringLiteral("liveMode"), QStringLiteral("inline"));
        rig.record(speech(2.0));
        for (const QString& pass :
             {QStringLiteral("Раз два три четыре"), QStringLiteral("Раз два три четыре пять шесть")}) {
            rig.clock.advance(900ms);
            rig.answer(pass);
        }
        ASSERT_EQ(rig.c().inlineTyped(), QStringLiteral("Раз два три четыре"));
        rig.keys.events.clear();
        rig.tap(Hotkeys::toggleDictation);
        rig.settle();
        rig.answer(agrees ? QStringLiteral("Раз два три четыре пять шесть.") : QStringLiteral("Два три."));
        const QStringList keys = rig.keyEvents();
        EXPECT_EQ(keys.count(kBackSpace), agrees ? 0 : 18) << agrees;
        EXPECT_EQ(keys.last(), kPaste);
        EXPECT_EQ(rig.clipboard.text(), agrees ? QStringLiteral(" пять шесть.") : QStringLiteral("Два три."));
        EXPECT_EQ(rig.history().front().text.startsWith(agrees ? u"Раз" : u"Два"), true);
    }
}

// Live text in the panel: a window of the last 20 s, with "…" once more was said.
TEST(AppController, PanelLiveText) {
    ControllerRig rig;
    rig.fx.prefs.set(QStringLiteral("liveMode"), QStringLiteral("panel"));
    rig.record(speech(0.6));  // 1.1 s in all: enough
    EXPECT_TRUE(rig.overlay.livePanelVisible);
    rig.clock.advance(900ms);
    ASSERT_EQ(rig.recognizer.requests.size(), 1);
    rig.clock.advance(900ms);  // a pass is running: no second one
    EXPECT_EQ(rig.recognizer.requests.size(), 1);
    rig.answer(QStringLiteral("привет"));
    EXPECT_EQ(rig.overlay.liveText, QStringLiteral("привет"));
    rig.capture.deliver(speech(20));
    rig.clock.advance(19s);
    rig.answer(QStringLiteral("дальше"));
    rig.clock.advance(900ms);
    rig.answer(QStringLiteral("дальше"));
    EXPECT_EQ(rig.overlay.liveText, QStringLiteral("…дальше"));
    EXPECT_EQ(rig.recognizer.requests.last().samples, 20u * 16000u);
}

// A live pass still running when the recording ends is stopped through its own flag, so the
// final recognition does not wait behind it; the final request carries no such flag, and the
// stopped pass's late answer changes nothing. A cancelled dictation stops its pass too.
TEST(AppController, LivePassEndsAtTheStop) {
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancel" : "stop");
        ControllerRig rig;
        rig.fx.prefs.set(QStringLiteral("liveMode"), QStringLiteral("panel"));
        rig.record(speech(0.6));
        rig.clock.advance(900ms);
        ASSERT_EQ(rig.recognizer.requests.size(), 1);
        const CancelFlag pass = rig.recognizer.requests.first().cancel;
        ASSERT_TRUE(pass);
        EXPECT_FALSE(pass->load());
        rig.clock.advance(900ms);  // still running: neither a second pass nor a stop
        EXPECT_FALSE(pass->load());
        if (cancelled) {
            rig.tap(Hotkeys::cancelDictation);
            EXPECT_TRUE(pass->load());
            EXPECT_EQ(rig.phase(), Phase::idle);
            continue;
        }
        rig.tap(Hotkeys::toggleDictation);
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.recognizer.requests.size() == 2; }, 5000));
        EXPECT_TRUE(pass->load());
        const auto& final = rig.recognizer.requests.last();
        EXPECT_FALSE(final.quiet);
        EXPECT_FALSE(final.cancel);
        rig.recognizer.requests.first().held.answer(
            Outcome<QString>(std::unexpected(RecognitionError{RecognitionError::Kind::cancelled, {}})));
        rig.settle();
        EXPECT_EQ(rig.phase(), Phase::transcribing);
        EXPECT_FALSE(rig.c().lastError().has_value());
        rig.answer(QStringLiteral("Готово."));
        EXPECT_EQ(rig.history().front().text, QStringLiteral("Готово."));
    }
}

TEST(AppController, SavedRecordingsNeverOverwrite) {
    ControllerRig rig;
    rig.fx.prefs.set(QStringLiteral("saveAudio"), true);
    for (int i = 0; i < 2; ++i) {
        rig.recordAndStop();
        rig.answer(QStringLiteral("привет"));
    }
    EXPECT_EQ(QDir(rig.fx.library->audioFolder()).entryList({QStringLiteral("*.wav")}).size(), 2);
}

// The vocabulary hint: screen words reach the cloud only with screen reading on; a screen
// reading that answers after its recording has ended is dropped.
TEST(AppController, ScreenWordsAndTheCloud) {
    for (const bool screenContext : {false, true}) {
        ControllerRig rig;
        rig.fx.prefs.set(QStringLiteral("cloudSTT"), true);
        rig.fx.prefs.set(QStringLiteral("screenContext"), screenContext);
        DictationModes::setCurrent(rig.fx.prefs, DictationMode::code);
        auto window = std::make_shared<FakeElement>();
        window->titleText = QStringLiteral("Kubernetes Kubernetes userAccountId userAccountId");
        rig.accessibility.windows[ControllerRig::kTarget] = window;
        rig.record();
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return !rig.c().screenIdentifiers().isEmpty(); }, 5000));
        rig.clock.advance(1500ms);
        rig.tap(Hotkeys::toggleDictation);
        rig.settle();
        ASSERT_EQ(rig.cloud.prompts.size(), 1);
        const QString prompt = rig.cloud.prompts.first().value_or(QString());
        EXPECT_EQ(prompt.contains(QStringLiteral("userAccountId")), screenContext) << prompt.toStdString();
    }
}

// Translation: a stored "apple" (the former product's system translator) is the AI service
// here. Without a usable AI the text goes on untranslated and the message says what translates.
TEST(AppController, TranslationGoesThroughTheAI) {
    for (const bool aiReady : {false, true}) {
        SCOPED_TRACE(aiReady);
        ControllerRig rig;
        rig.ai.local = aiReady;
        rig.fx.prefs.set(QStringLiteral("translateEngine"), QStringLiteral("apple"));
        rig.fx.prefs.set(QStringLiteral("translateAlways"), true);
        rig.fx.prefs.set(QStringLiteral("translateTo"), QStringLiteral("de"));
        rig.recordAndStop();
        rig.answer(QStringLiteral("привет мир"));
        if (aiReady) {
            ASSERT_EQ(rig.ai.translations.size(), 1);
            EXPECT_EQ(rig.ai.translations[0].first, QStringLiteral("Привет мир | Deutsch"));
            rig.ai.translations[0].second(QStringLiteral("Hallo Welt"));
            EXPECT_EQ(rig.keyEvents(), QStringList{kPaste});
            EXPECT_EQ(rig.clipboard.text(), QStringLiteral("Hallo Welt"));
            EXPECT_EQ(rig.c().lastError(), std::nullopt);
            continue;
        }
        EXPECT_TRUE(rig.ai.translations.isEmpty());
        EXPECT_EQ(rig.c().lastError(), QStringLiteral("Перевод работает с ИИ: скачайте модель в «ИИ и модели» или "
                                                      "подключите «Облачный ИИ»"));
        EXPECT_EQ(rig.keyEvents(), QStringList{kPaste});
        EXPECT_EQ(rig.clipboard.text(), QStringLiteral("Привет мир"));
    }
}

// Every synthetic key waits for the window the text went to: the Return after a spoken send
// command, and a spoken correction, which leaves its text on the clipboard and says so.
TEST(AppController, KeysOnlyIntoTheTarget) {
    {
        ControllerRig rig;
        rig.recordAndStop();
        rig.answer(QStringLiteral("привет мир отправить"));
        EXPECT_EQ(rig.keyEvents(), QStringList{kPaste});
        rig.apps.app = FrontmostApp{999, QStringLiteral("other")};  // before the pause ends
        rig.clock.advance(200ms);
        EXPECT_EQ(rig.keyEvents(), QStringList{kPaste});
        EXPECT_EQ(rig.phase(), Phase::idle);
        EXPECT_TRUE(log().contains(QStringLiteral("send: the target is no longer in front")));
        EXPECT_EQ(rig.overlay.panelNotice, QStringLiteral("Не отправлено: окно с текстом больше не впереди"));
    }
    const struct {
        const char* said;
        QString notice;
    } corrections[] = {
        {"удали последнее слово", QStringLiteral("Скопировано — нажмите Ctrl+V")},
        {"удали всё", QStringLiteral("Правка не применена: окно с текстом больше не впереди")},
    };
    for (const auto& row : corrections) {
        SCOPED_TRACE(row.said);
        ControllerRig rig;
        rig.recordAndStop();
        rig.answer(QStringLiteral("встреча в пятницу"));
        const QString first = rig.c().lastInserted();
        ASSERT_FALSE(first.isEmpty());
        rig.keys.events.clear();
        rig.clipboard.setText(QStringLiteral("до правки"));
        rig.recordAndStop();
        // Another window of the same application comes to the front meanwhile.
        rig.apps.app = FrontmostApp{999, QStringLiteral("org.gnome.TextEditor")};
        rig.answer(QString::fromUtf8(row.said));
        const QString corrected = *VoiceEdit::apply(*VoiceEdit::parse(QString::fromUtf8(row.said)), first);
        EXPECT_EQ(rig.keyEvents(), QStringList{});
        EXPECT_EQ(rig.overlay.panelNotice, row.notice);
        // The corrected text waits on the clipboard; nothing is put there for an empty one.
        EXPECT_EQ(rig.clipboard.text(), corrected.isEmpty() ? QStringLiteral("до правки") : corrected);
        EXPECT_EQ(rig.c().lastInserted(), first);
        EXPECT_EQ(rig.phase(), Phase::idle);
    }
}

// No window had the focus when the recording started (the desktop, or a window the X server
// cannot see), nor when it was asked again: no key goes to whatever is in front by the end. The
// text waits on the clipboard, and a spoken undo or a bare send command presses nothing and says so.
TEST(AppController, NoTargetKnownSendsNoKeys) {
    const QString copied = QStringLiteral("Скопировано — нажмите Ctrl+V");
    const struct {
        const char* said;
        bool kept;  // in the history and on the clipboard
        QString notice;
    } rows[] = {
        {"привет мир", true, copied},
        {"привет мир отправить", true, copied},
        {"отмени", false, QStringLiteral("Отмена не выполнена: не удалось узнать, какое окно впереди")},
        {"отправить", false, QStringLiteral("Не отправлено: не удалось узнать, какое окно впереди")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.said);
        ControllerRig rig;
        rig.apps.app.reset();
        rig.apps.holdAgain = true;
        // The start's second look answers before the stop: recognition waits for it.
        rig.record();
        rig.apps.answerAgain(std::nullopt);
        rig.apps.holdAgain = false;
        rig.clock.advance(1500ms);
        rig.tap(Hotkeys::toggleDictation);
        ASSERT_TRUE(waitUntil([&] { return !rig.recognizer.requests.isEmpty(); }));
        rig.apps.app = FrontmostApp{ControllerRig::kTarget, QStringLiteral("org.gnome.TextEditor")};
        rig.clipboard.setText(QStringLiteral("до диктовки"));
        rig.answer(QString::fromUtf8(row.said));
        rig.clock.advance(200ms);  // the pause before Return
        EXPECT_EQ(rig.keyEvents(), QStringList{});
        ASSERT_EQ(rig.history().size(), row.kept ? 1 : 0);
        EXPECT_EQ(rig.clipboard.text(), row.kept ? rig.history().front().text : QStringLiteral("до диктовки"));
        EXPECT_EQ(rig.overlay.panelNotice, row.notice);
        EXPECT_TRUE(rig.c().lastInserted().isEmpty());
        EXPECT_EQ(rig.phase(), Phase::idle);
    }
}

// What is in front not known at the end (a busy desktop's accessibility bus that has not
// answered in time) is not another window: it is asked again, and the dictation waits for that
// answer, nothing pasted and nothing on the clipboard meanwhile. It lands when the answer names
// the target; with none, or another window, the text waits on the clipboard and the log says
// which. A dictation cancelled meanwhile is not pasted when the answer comes.
TEST(AppController, AFrontNotKnownIsAskedAgainBeforeThePasteIsWithheld) {
    const FrontmostApp target{ControllerRig::kTarget, QStringLiteral("org.gnome.TextEditor")};
    const struct {
        const char* name;
        std::optional<FrontmostApp> answer;
        bool cancelled;
        const char* logged;  // the log line when the text is left on the clipboard
    } rows[] = {
        {"the target in front", target, false, nullptr},
        {"still not known", std::nullopt, false, "paste: the window in front is not known — text left on the clipboard"},
        {"another window in front", FrontmostApp{999, QStringLiteral("other")}, false,
         "paste: the target is no longer in front — text left on the clipboard"},
        {"cancelled meanwhile", target, true, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ControllerRig rig;
        rig.recordAndStop();
        rig.clipboard.setText(QStringLiteral("до диктовки"));
        rig.apps.app.reset();
        rig.apps.holdAgain = true;
        const qsizetype logged = log().size();
        rig.answer(QStringLiteral("привет мир"));
        ASSERT_EQ(rig.apps.askedAgain.size(), 1);
        EXPECT_EQ(rig.keyEvents(), QStringList{});
        EXPECT_EQ(rig.clipboard.text(), QStringLiteral("до диктовки"));
        EXPECT_EQ(rig.phase(), Phase::transcribing);
        if (row.cancelled) rig.tap(Hotkeys::cancelDictation);
        rig.apps.app = row.answer;
        rig.apps.answerAgain(row.answer);
        rig.settle();
        const QString said = log().mid(logged);
        const bool pasted = !row.logged && !row.cancelled;
        EXPECT_EQ(rig.keyEvents(), pasted ? QStringList{kPaste} : QStringList{});
        ASSERT_EQ(rig.history().size(), 1);
        if (row.logged) EXPECT_EQ(rig.clipboard.text(), rig.history().front().text);
        if (row.cancelled) EXPECT_EQ(rig.clipboard.text(), QStringLiteral("до диктовки"));
        EXPECT_EQ(rig.overlay.panelNotice,
                  row.logged ? std::optional(QStringLiteral("Скопировано — нажмите Ctrl+V")) : std::nullopt);
        if (row.logged) EXPECT_TRUE(said.contains(QString::fromUtf8(row.logged))) << said.toStdString();
        EXPECT_EQ(said.contains(QStringLiteral("no longer in front")), row.answer && row.answer->pid == 999)
            << said.toStdString();
        EXPECT_EQ(rig.phase(), Phase::idle);
    }
}

// The window in front not known at the start (a busy accessibility bus) is asked again, and the
// recording is aimed once that look answers: recognition waits for it, in the language of the
// window's app rule, with its note check. A window named late is the target only where nothing
// shows that the front changed since the start: where the user moved to it meanwhile, where
// nothing tells that it was in front then, or where it stays unknown, the text waits on the
// clipboard and the panel says so.
TEST(AppController, AWindowNotKnownAtTheStartIsAimedAtOnlyWhereTheUserStayed) {
    const FrontmostApp target{ControllerRig::kTarget, QStringLiteral("org.gnome.TextEditor")};
    enum class Then { stays, staysWithNoField, moves, untold, unknown };
    const struct {
        const char* name;
        Then then;
        const char* logged;
    } rows[] = {
        {"the user stays", Then::stays, "start: asked again: app=org.gnome.TextEditor"},
        {"the user stays, with no text field there", Then::staysWithNoField, "note: no text field in"},
        {"the user moves to the window named", Then::moves, "the front changed since it was asked"},
        {"nothing tells it was in front", Then::untold, "nothing tells it was in front when asked"},
        {"still not known", Then::unknown, "start: asked again: app=?"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ControllerRig rig;
        AppRule rule;
        rule.bundleID = target.bundleID;
        rule.language = QStringLiteral("en");
        rig.fx.library->setAppRules({rule});
        const bool note = row.then == Then::staysWithNoField;
        if (note) {
            rig.fx.prefs.set(QStringLiteral("notesWhenNoField"), true);
            rig.accessibility.focused[target.pid] = std::make_shared<FakeElement>();
            rig.accessibility.focused[target.pid]->roleValue = AxRole::list;
        }
        rig.apps.app.reset();
        rig.apps.holdAgain = true;
        rig.clipboard.setText(QStringLiteral("до диктовки"));
        const qsizetype logged = log().size();
        rig.record();
        rig.clock.advance(1500ms);
        rig.tap(Hotkeys::toggleDictation);
        rig.settle();
        ASSERT_EQ(rig.apps.askedAgain.size(), 1);
        EXPECT_TRUE(rig.recognizer.requests.isEmpty()) << "recognised before the window it is for was known";
        EXPECT_EQ(rig.phase(), Phase::transcribing);
        if (row.then == Then::moves) rig.apps.move();
        if (row.then == Then::untold) rig.apps.told = FrontSince::untold;
        const std::optional<FrontmostApp> named = row.then == Then::unknown ? std::nullopt : std::optional(target);
        rig.apps.app = named;
        rig.apps.answerAgain(named);
        ASSERT_TRUE(waitUntil([&] { return !rig.recognizer.requests.isEmpty(); }));
        const bool aimed = row.then == Then::stays || note;
        EXPECT_EQ(rig.recognizer.requests.last().language, aimed ? QStringLiteral("en") : QStringLiteral("ru"));
        rig.answer(QStringLiteral("привет мир"));
        ASSERT_TRUE(waitUntil([&] { return rig.phase() == Phase::idle; }));
        const QString said = log().mid(logged);
        EXPECT_TRUE(said.contains(QLatin1String(row.logged))) << said.toStdString();
        ASSERT_EQ(rig.history().size(), 1);
        EXPECT_EQ(rig.history().front().source == Transcript::Source::note, note);
        EXPECT_EQ(rig.keyEvents(), row.then == Then::stays ? QStringList{kPaste} : QStringList{});
        if (aimed) {
            EXPECT_EQ(rig.clipboard.text(), QStringLiteral("до диктовки"));
            continue;
        }
        EXPECT_EQ(rig.clipboard.text(), rig.history().front().text);
        EXPECT_EQ(rig.overlay.panelNotice, QStringLiteral("Скопировано — нажмите Ctrl+V"));
        EXPECT_TRUE(said.contains(QStringLiteral("paste: no target window known"))) << said.toStdString();
    }
}

// A look at the window in front that answers after its dictation was cancelled does nothing: it
// aims no later dictation, which pastes once into its own window.
TEST(AppController, ALateLookForACancelledDictationDoesNothing) {
    const FrontmostApp target{ControllerRig::kTarget, QStringLiteral("org.gnome.TextEditor")};
    ControllerRig rig;
    rig.apps.app.reset();
    rig.apps.holdAgain = true;
    const qsizetype logged = log().size();
    rig.record();
    ASSERT_EQ(rig.apps.askedAgain.size(), 1);
    rig.tap(Hotkeys::cancelDictation);
    ASSERT_EQ(rig.phase(), Phase::idle);
    rig.apps.app = target;
    rig.apps.answerAgain(target);
    const QString said = log().mid(logged);
    EXPECT_FALSE(said.contains(QStringLiteral("start: asked again"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("dictation: no longer wanted"))) << said.toStdString();
    EXPECT_EQ(rig.keyEvents(), QStringList{});

    rig.apps.holdAgain = false;
    rig.recordAndStop();
    rig.answer(QStringLiteral("привет мир"));
    EXPECT_EQ(rig.keyEvents(), QStringList{kPaste});
    EXPECT_EQ(rig.history().size(), 1);
}

// A spoken command's keys are for its dictation: what it is handed to ask for them is withdrawn
// once that dictation is cancelled (Escape while the command runs), so that nothing it asked that
// answers late presses a key or shows a notice. Each dictation has its own. Over as it should (its
// notice shown), the dictation keeps what it asked for: those keys were wanted; the next dictation
// takes its place.
TEST(AppController, ACommandsKeysAreForItsDictationAlone) {
    ControllerRig rig;
    const auto command = [&] {
        rig.tap(Hotkeys::macCommand);
        rig.capture.deliver(speech());
        rig.clock.advance(1500ms);
        rig.tap(Hotkeys::macCommand);
        ASSERT_TRUE(waitUntil([&] { return !rig.recognizer.requests.isEmpty(); }));
        rig.answer(QStringLiteral("вставь"));
        ASSERT_TRUE(rig.commandAsker);
    };
    ASSERT_NO_FATAL_FAILURE(command());
    const AskerRef cancelled = rig.commandAsker;
    EXPECT_TRUE(cancelled->wanted());
    rig.tap(Hotkeys::cancelDictation);
    EXPECT_FALSE(cancelled->wanted());
    EXPECT_EQ(rig.phase(), Phase::idle);
    rig.commandDone(QStringLiteral("Вставлено"));
    EXPECT_EQ(rig.overlay.panelNotice, std::nullopt);

    rig.recognizer.requests.clear();
    ASSERT_NO_FATAL_FAILURE(command());
    const AskerRef carried = rig.commandAsker;
    EXPECT_NE(carried, cancelled);
    EXPECT_TRUE(carried->wanted());
    rig.commandDone(QStringLiteral("Вставлено"));
    EXPECT_EQ(rig.overlay.panelNotice, QStringLiteral("Вставлено"));
    EXPECT_EQ(rig.phase(), Phase::idle);
    EXPECT_TRUE(carried->wanted());
    rig.record();
    EXPECT_FALSE(carried->wanted());
}

namespace {

struct NoDesktop final : DesktopActions {
    QList<AppEntry> installedApps() override { return {}; }
    bool launch(const AppEntry&) override { return false; }
    int closeWindows(const AppEntry&) override { return 0; }
    bool openUrl(const QUrl&) override { return false; }
};

}  // namespace

// A spoken command's dictation ends once its keys have gone out, or did not, and its notice says
// which: the media keys, Print and a chord go, also where they wait for the stop chord's keys to
// come up; kept down past the wait, none goes and the notice says so. Cancelled while they wait,
// none goes and nothing is told. The program's own commands, over the inserter's key thread.
TEST(AppController, ASpokenCommandsKeysGoBeforeItsNoticeSaysSo) {
    enum class Held { no, thenUp, thenCancelled, past };
    const QString twice = QStringLiteral("press 1008ff13 0");
    const struct {
        const char* said;
        Held held;
        QStringList keys;
        std::optional<QString> notice;
    } rows[] = {
        {"громче", Held::no, {twice, twice}, QStringLiteral("Громче")},
        {"пауза", Held::no, {"press 1008ff14 0"}, QStringLiteral("Пауза / воспроизведение")},
        {"скриншот", Held::no, {"press ff61 0"}, QStringLiteral("Выберите область")},
        {"выдели всё", Held::no, {"press 61 1"}, QStringLiteral("Выделил всё")},
        {"громче", Held::thenUp, {twice, twice}, QStringLiteral("Громче")},
        {"следующий трек", Held::thenUp, {"press 1008ff17 0"}, QStringLiteral("Следующий трек")},
        {"громче", Held::thenCancelled, {}, std::nullopt},
        {"тише", Held::past, {}, QStringLiteral("Команда не выполнена: клавиши не нажаты")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.said) + " " + std::to_string(int(row.held)));
        ControllerRig rig;
        NoDesktop desktop;
        InserterKeys presser(rig.inserter, rig.apps);
        MacCommands commands(desktop, presser, rig.fx.prefs, {}, MacCommands::Options{{}, {}, 0});
        rig.commandRunner = [&](const QString& text, AskerRef asker, std::function<void(QString)> done) {
            commands.execute(text, std::move(done), std::move(asker));
        };
        FakeHotkeyKeys stopChord;
        rig.inserter.setHotkeyKeys(&stopChord);
        stopChord.down = row.held != Held::no;
        const qsizetype logged = log().size();
        rig.tap(Hotkeys::macCommand);
        rig.capture.deliver(speech());
        rig.clock.advance(1500ms);
        rig.tap(Hotkeys::macCommand);
        ASSERT_TRUE(waitUntil([&] { return !rig.recognizer.requests.isEmpty(); }));
        // Answered without waiting for the keys: they wait for the stop chord's.
        rig.recognizer.requests.last().held.answer(Outcome<QString>(QString::fromUtf8(row.said)));
        if (row.held != Held::no) {
            ASSERT_TRUE(waitUntil([&] { return log().mid(logged).contains("keys wait for the hotkey's keys to come up"); }));
            runQueued();
            EXPECT_EQ(rig.phase(), Phase::transcribing) << "over before its keys went";
            EXPECT_EQ(rig.overlay.panelNotice, std::nullopt);
            if (row.held == Held::thenCancelled) rig.tap(Hotkeys::cancelDictation);
            if (row.held != Held::past) stopChord.release();
        }
        EXPECT_EQ(rig.keyEvents(), row.keys);
        if (row.notice)
            EXPECT_TRUE(waitUntil([&] {
                runQueued();
                return rig.overlay.panelNotice == row.notice;
            })) << (rig.overlay.panelNotice ? rig.overlay.panelNotice->toStdString() : "no notice");
        else
            EXPECT_EQ(rig.overlay.panelNotice, std::nullopt);
        EXPECT_EQ(rig.phase(), Phase::idle);
        rig.inserter.setHotkeyKeys(nullptr);
    }
}

// The Return after "send" and a spoken undo go only into the dictation's window. Where they cannot
// (another window came to the front, one was named only after the front changed, or none is known),
// no key goes and the panel says that nothing was sent or undone, and why.
TEST(AppController, AReturnOrUndoThatCannotGoIsTold) {
    const FrontmostApp target{ControllerRig::kTarget, QStringLiteral("org.gnome.TextEditor")};
    enum class Front { elsewhere, moved, unknown };
    const struct {
        const char* said;
        Front front;
        QString notice;
    } rows[] = {
        {"привет мир отправить", Front::elsewhere, QStringLiteral("Не отправлено: окно с текстом больше не впереди")},
        {"привет мир отправить", Front::moved, QStringLiteral("Не отправлено: окно впереди сменилось, пока его узнавали")},
        {"привет мир отправить", Front::unknown, QStringLiteral("Не отправлено: не удалось узнать, какое окно впереди")},
        {"отправить", Front::elsewhere, QStringLiteral("Не отправлено: окно с текстом больше не впереди")},
        {"отправить", Front::moved, QStringLiteral("Не отправлено: окно впереди сменилось, пока его узнавали")},
        {"отмени", Front::elsewhere, QStringLiteral("Отмена не выполнена: окно с текстом больше не впереди")},
        {"отмени", Front::moved, QStringLiteral("Отмена не выполнена: окно впереди сменилось, пока его узнавали")},
        {"отмени", Front::unknown, QStringLiteral("Отмена не выполнена: не удалось узнать, какое окно впереди")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.said) + " " + std::to_string(int(row.front)));
        ControllerRig rig;
        rig.recordAndStop();
        const bool pastes = QString::fromUtf8(row.said).startsWith(QStringLiteral("привет"));
        // The user moves on before the key's look: after the paste, or before a bare command.
        const auto away = [&] {
            if (row.front == Front::elsewhere) {
                rig.apps.app = FrontmostApp{999, QStringLiteral("other")};
                return;
            }
            rig.apps.app.reset();
            rig.apps.holdAgain = true;
        };
        if (!pastes) away();
        rig.answer(QString::fromUtf8(row.said));
        if (pastes) {
            ASSERT_EQ(rig.keyEvents(), QStringList{kPaste});
            away();
            rig.clock.advance(200ms);  // the pause before Return
        }
        if (row.front != Front::elsewhere) {
            ASSERT_TRUE(waitUntil([&] { return !rig.apps.askedAgain.isEmpty(); }));
            if (row.front == Front::moved) rig.apps.move();
            rig.apps.answerAgain(row.front == Front::moved ? std::optional(target) : std::nullopt);
        }
        rig.settle();
        EXPECT_EQ(rig.keyEvents(), pastes ? QStringList{kPaste} : QStringList{});
        EXPECT_EQ(rig.overlay.panelNotice, row.notice);
        EXPECT_EQ(rig.phase(), Phase::idle);
    }
}

// Quit drops what the dictation, paste-last and the edit hotkey asked that has yet to answer: the
// quit may wait in an event loop of its own (restoring the volume), where a late answer would
// otherwise still press keys.
TEST(AppController, QuitDropsWhatIsStillAsked) {
    const FrontmostApp target{ControllerRig::kTarget, QStringLiteral("org.gnome.TextEditor")};
    ControllerRig rig;
    rig.ai.local = true;
    rig.recordAndStop();
    rig.answer(QStringLiteral("привет мир"));
    ASSERT_EQ(rig.keyEvents(), QStringList{kPaste});
    rig.keys.events.clear();
    rig.clock.advance(3s);
    rig.apps.app.reset();
    rig.apps.holdAgain = true;
    rig.tap(Hotkeys::pasteLast);
    rig.tap(Hotkeys::editSelection);
    rig.record();
    ASSERT_EQ(rig.apps.askedAgain.size(), 3);
    rig.c().quit();
    rig.apps.app = target;
    while (!rig.apps.askedAgain.isEmpty()) rig.apps.answerAgain(target);
    rig.settle();
    EXPECT_EQ(rig.keyEvents(), QStringList{});
    const QString said = log();
    for (const char* who : {"paste last", "edit", "dictation"})
        EXPECT_TRUE(said.contains(QStringLiteral("%1: no longer wanted (cancelled)").arg(QLatin1String(who))))
            << who;
}

// The edits paste into the window they looked at, with its own paste chord: where the bus stops
// answering between their look and the paste, Konsole still gets its Ctrl+Shift+V, not a Ctrl+V,
// which the program running there would read as a control character.
TEST(AppController, EditsPasteIntoTheWindowTheyLookedAt) {
    const QString kPasteTerminal = QStringLiteral("press 76 3");
    const FrontmostApp konsole{ControllerRig::kTarget, QStringLiteral("org.kde.konsole")};
    for (const bool selection : {false, true}) {
        SCOPED_TRACE(selection ? "a selection edit" : "a spoken correction");
        ControllerRig rig;
        rig.apps.app = konsole;
        rig.ai.local = true;
        if (!selection) {
            rig.recordAndStop();
            rig.answer(QStringLiteral("встреча в пятницу"));
            ASSERT_EQ(rig.keyEvents(), QStringList{kPasteTerminal});
            rig.keys.events.clear();
            rig.recordAndStop();
            rig.apps.next = {konsole, std::nullopt};  // the edit's look, then none answers
            rig.answer(QStringLiteral("удали последнее слово"));
        } else {
            rig.accessibility.focused[konsole.pid] = std::make_shared<FakeElement>();
            rig.accessibility.focused[konsole.pid]->selection = QStringLiteral("старый текст");
            rig.tap(Hotkeys::editSelection);
            ASSERT_TRUE(waitUntil([&] { return rig.phase() == Phase::recording; }));
            rig.capture.deliver(speech());
            rig.clock.advance(1500ms);
            rig.tap(Hotkeys::editSelection);
            rig.settle();
            rig.answer(QStringLiteral("сделай вежливее"));
            ASSERT_EQ(rig.ai.rewrites.size(), 1);
            rig.apps.next = {konsole, std::nullopt};
            rig.ai.rewrites.last().second(QStringLiteral("Новый текст"));
        }
        const QStringList keys = rig.keyEvents();
        ASSERT_FALSE(keys.isEmpty());
        EXPECT_EQ(keys.last(), kPasteTerminal);
        EXPECT_FALSE(keys.contains(kPaste));
        EXPECT_EQ(rig.phase(), Phase::idle);
    }
}

// A Return after "send", an undo or a Backspace that does not go out (the user's key still down
// past the wait) is told, as a paste that pressed no key is; an edit the program could not start
// says why.
TEST(AppController, KeysThatDidNotGoOutAreTold) {
    const struct {
        const char* name;
        const char* said;
        quint32 heldKey;
        QString notice;
    } rows[] = {
        {"the Return after send", "привет мир отправить", Paster::kKeyReturn,
         QStringLiteral("Не отправлено: Enter не нажат")},
        {"a spoken undo", "отмени", 0x7a, QStringLiteral("Отмена не выполнена: клавиши не нажаты")},
        {"a spoken correction's Backspace", "удали последнее слово", 0xff08,
         QStringLiteral("Текст не стёрт: Backspace не нажат")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ControllerRig rig;
        rig.recordAndStop();
        rig.answer(QStringLiteral("встреча в пятницу"));
        rig.clock.advance(3s);
        rig.settle();
        rig.keys.keyUp = [key = row.heldKey](quint32 k, int) { return k != key; };
        rig.recordAndStop();
        rig.answer(QString::fromUtf8(row.said));
        rig.clock.advance(200ms);  // the pause before Return
        rig.settle();
        EXPECT_TRUE(waitUntil([&] {
            runQueued();
            return rig.overlay.panelNotice == row.notice;
        })) << (rig.overlay.panelNotice ? rig.overlay.panelNotice->toStdString() : "no notice");
    }

    // The edit hotkey: the window in front not known, even asked again; named only after the user
    // moved; the copy of the selection held back by the user's keys.
    enum class Edit { unknown, moved, copyHeld };
    for (const Edit edit : {Edit::unknown, Edit::moved, Edit::copyHeld}) {
        SCOPED_TRACE(int(edit));
        ControllerRig rig;
        rig.ai.local = true;
        const std::optional<FrontmostApp> target = rig.apps.app;
        if (edit == Edit::copyHeld) {
            rig.keys.keyUp = [](quint32 k, int) { return k != Paster::kKeyC; };
        } else {
            rig.apps.app.reset();
            rig.apps.holdAgain = edit == Edit::moved;
        }
        rig.tap(Hotkeys::editSelection);
        if (edit == Edit::moved) {
            ASSERT_EQ(rig.apps.askedAgain.size(), 1);
            rig.apps.move();
            rig.apps.app = target;
            rig.apps.answerAgain(target);
        }
        EXPECT_TRUE(waitUntil([&] {
            runQueued();
            return rig.overlay.panelNotice.has_value();
        }));
        EXPECT_EQ(rig.overlay.panelNotice,
                  edit == Edit::copyHeld
                      ? QStringLiteral("Правка не начата: выделенное не скопировано, пока были нажаты клавиши сочетания")
                  : edit == Edit::moved ? QStringLiteral("Правка не начата: окно впереди сменилось, пока его узнавали")
                                        : QStringLiteral("Правка не начата: не удалось узнать, какое окно впереди"));
        EXPECT_EQ(rig.phase(), Phase::idle);
    }
}

// Paste-last presses no chord into a window whose application is not known: asked again first;
// named, the text is pasted there; still not known, it waits on the clipboard and the panel says so.
TEST(AppController, PasteLastGoesIntoNoWindowThatIsNotKnown) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named on the second look" : "still not known");
        ControllerRig rig;
        rig.recordAndStop();
        rig.answer(QStringLiteral("привет мир"));
        ASSERT_EQ(rig.keyEvents(), QStringList{kPaste});
        rig.keys.events.clear();
        rig.clock.advance(3s);  // the notices and the restore are over
        rig.settle();
        rig.clipboard.setText(QStringLiteral("после диктовки"));
        rig.apps.app.reset();
        rig.apps.holdAgain = true;
        rig.c().pasteLast();
        ASSERT_EQ(rig.apps.askedAgain.size(), 1);
        EXPECT_EQ(rig.keyEvents(), QStringList{});
        const std::optional<FrontmostApp> again =
            named ? std::optional(FrontmostApp{ControllerRig::kTarget, QStringLiteral("org.gnome.TextEditor")})
                  : std::nullopt;
        rig.apps.app = again;
        rig.apps.answerAgain(again);
        rig.settle();
        EXPECT_EQ(rig.keyEvents(), named ? QStringList{kPaste} : QStringList{});
        EXPECT_EQ(rig.overlay.panelNotice,
                  named ? std::nullopt : std::optional(QStringLiteral("Скопировано — нажмите Ctrl+V")));
        if (!named) EXPECT_EQ(rig.clipboard.text(), rig.history().front().text);
    }
}

// A selection edit pastes only into its target; elsewhere the result waits on the clipboard. A
// failed rewrite shows its own message and changes nothing.
TEST(AppController, SelectionEditFollowsItsTarget) {
    enum class End { front, elsewhere, failed };
    for (const End end : {End::front, End::elsewhere, End::failed}) {
        SCOPED_TRACE(int(end));
        ControllerRig rig;
        rig.ai.local = true;
        rig.accessibility.focused[ControllerRig::kTarget] = std::make_shared<FakeElement>();
        rig.accessibility.focused[ControllerRig::kTarget]->selection = QStringLiteral("старый текст");
        rig.tap(Hotkeys::editSelection);
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.phase() == Phase::recording; }, 5000));
        rig.capture.deliver(speech());
        rig.clock.advance(1500ms);
        rig.tap(Hotkeys::editSelection);
        rig.settle();
        rig.answer(QStringLiteral("сделай вежливее"));
        ASSERT_EQ(rig.ai.rewrites.size(), 1);
        EXPECT_TRUE(rig.c().aiWorking());
        if (end == End::failed) {
            rig.ai.rewrites.last().second(std::unexpected(AIError{QStringLiteral("Ключ не подходит")}));
            EXPECT_FALSE(rig.c().aiWorking());
            EXPECT_EQ(rig.overlay.panelNotice, QStringLiteral("Ключ не подходит"));
            EXPECT_EQ(rig.keyEvents(), QStringList{});
            EXPECT_TRUE(rig.history().isEmpty());
            continue;
        }
        if (end == End::elsewhere) rig.apps.app = FrontmostApp{999, QStringLiteral("other")};
        rig.ai.rewrites.last().second(QStringLiteral("Новый текст"));
        EXPECT_FALSE(rig.c().aiWorking());
        EXPECT_EQ(rig.history().front().title, QStringLiteral("Правка: Сделай вежливее"));
        EXPECT_EQ(rig.clipboard.text(), QStringLiteral("Новый текст"));
        EXPECT_EQ(rig.keyEvents(), end == End::front ? QStringList{kPaste} : QStringList{});
        EXPECT_TRUE(rig.c().lastInserted().isEmpty());
    }
}

// A failed translation is the last error, with its own message; the untranslated text is pasted.
TEST(AppController, FailedTranslationShowsItsMessage) {
    ControllerRig rig;
    rig.ai.local = true;
    rig.fx.prefs.set(QStringLiteral("translateAlways"), true);
    rig.recordAndStop();
    rig.answer(QStringLiteral("привет мир"));
    ASSERT_EQ(rig.ai.translations.size(), 1);
    rig.ai.translations.last().second(std::unexpected(AIError{QStringLiteral("Ключ не подходит")}));
    EXPECT_EQ(rig.c().lastError(), QStringLiteral("Ключ не подходит"));
    EXPECT_EQ(rig.keyEvents(), QStringList{kPaste});
    EXPECT_EQ(rig.clipboard.text(), QStringLiteral("Привет мир"));
}

// The start: the speech language follows the interface once; levels stay 28.
TEST(AppController, Start) {
    ControllerRig rig;
    EXPECT_EQ(rig.fx.prefs.storedValue(QStringLiteral("language"))->toString(), QStringLiteral("ru"));
    EXPECT_EQ(rig.recognizer.prepared, QStringList{QStringLiteral("openai_whisper-large-v3-v20240930_turbo")});
    rig.c().start();
    EXPECT_EQ(rig.recognizer.prepared.size(), 1);
    rig.record();
    for (int i = 0; i < 40; ++i) rig.capture.deliver(std::vector<float>(160, 0.1f * float(i % 5)));
    rig.settle();
    EXPECT_EQ(rig.overlay.levels.size(), AppController::kLevelCount);
    // A combination another program holds is reported.
    rig.hotkeys.conflict(QStringLiteral("toggleDictation"), QKeyCombination(Qt::ControlModifier, Qt::Key_Space));
    ASSERT_TRUE(rig.c().lastError());
    EXPECT_TRUE(rig.c().lastError()->contains(QStringLiteral("занято")));
}

// Ducking waits half a second; a recording cancelled before then never lowers the volume.
TEST(AppController, DuckingAndMedia) {
    ControllerRig rig;
    rig.fx.prefs.set(QStringLiteral("duckVolume"), 10);
    rig.fx.prefs.set(QStringLiteral("pauseMedia"), true);
    rig.players.playing = true;
    rig.record();
    rig.clock.advance(400ms);
    rig.tap(Hotkeys::cancelDictation);
    rig.clock.advance(1s);
    EXPECT_TRUE(rig.volume.sets.isEmpty());
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.players.playing.load(); }, 5000));  // resumed

    rig.record();
    rig.clock.advance(600ms);
    EXPECT_EQ(rig.volume.sets, QList<int>{10});
}

TEST(AppController, PreviewPanel) {
    ControllerRig rig;
    rig.c().previewPanel(true);
    EXPECT_TRUE(rig.overlay.panelPreview);
    rig.c().previewPanel(false);
    rig.clock.advance(1s);
    rig.c().previewPanel(true);  // within 1.5 s: no hide in between
    rig.clock.advance(2s);
    EXPECT_TRUE(rig.overlay.panelPreview);
    EXPECT_FALSE(rig.overlays.calls.contains(QStringLiteral("hide panel")));
    rig.c().notice(QStringLiteral("уведомление"));
    rig.c().previewPanel(false);
    rig.clock.advance(2s);
    EXPECT_TRUE(rig.overlay.panelPreview);  // ignored while the notice shows
}

// Cursor live mode: the bubble at the caret when the target shows one (asked off the main
// thread); otherwise the panel with the live text above it.
TEST(AppController, CursorModeDisplay) {
    for (const bool caret : {true, false}) {
        ControllerRig rig;
        rig.fx.prefs.set(QStringLiteral("liveMode"), QStringLiteral("cursor"));
        auto field = std::make_shared<FakeElement>();
        if (caret) field->frameRect = QRectF(100, 200, 300, 30);
        rig.accessibility.focused[ControllerRig::kTarget] = field;
        // The reader thread is busy until the test lets it go, so the lookup is still out when
        // the recording starts (else it could answer before its continuation is attached, and
        // that would run at once).
        QSemaphore busy;
        QFuture<void> blocker = rig.accessibility.run([&busy] { busy.acquire(); });
        rig.record();
        EXPECT_FALSE(rig.overlay.livePanelVisible);  // decided when the lookup answers
        busy.release();
        ASSERT_TRUE(voxtell::test::waitUntil(
            [&] { return !rig.overlays.calls.filter(QRegularExpression("^(bubble|panel)$")).isEmpty(); }, 5000));
        EXPECT_EQ(rig.overlays.calls.last(), caret ? QStringLiteral("bubble") : QStringLiteral("panel"));
        EXPECT_EQ(rig.overlay.livePanelVisible, !caret);
    }
}

// A screen reading that answers after its recording has ended never reaches a later one.
TEST(AppController, LateScreenReadingIsDropped) {
    ControllerRig rig;
    DictationModes::setCurrent(rig.fx.prefs, DictationMode::code);
    auto window = std::make_shared<FakeElement>();
    window->titleText = QStringLiteral("userAccountId userAccountId");
    rig.accessibility.windows[ControllerRig::kTarget] = window;
    // The reader thread is busy with another application until the test lets it go.
    QSemaphore busy;
    QFuture<void> blocker = rig.accessibility.run([&busy] { busy.acquire(); });
    rig.record();
    rig.tap(Hotkeys::cancelDictation);
    DictationModes::setCurrent(rig.fx.prefs, DictationMode::plain);
    rig.record();  // no screen reading for this one
    busy.release();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return blocker.isFinished(); }, 5000));
    // Polled: a wait would run the empty job at once on this thread.
    QFuture<void> after = rig.accessibility.run([] {});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return after.isFinished(); }, 5000));
    // The reading's keyword step runs on the global pool, then answers on this thread.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    rig.settle();
    EXPECT_TRUE(rig.c().screenIdentifiers().isEmpty());
}

// A selection that arrives after another hotkey started a dictation does not make it an edit.
TEST(AppController, LateSelectionStartsNoEdit) {
    ControllerRig rig;
    rig.ai.local = true;
    rig.accessibility.focused[ControllerRig::kTarget] = std::make_shared<FakeElement>();
    rig.accessibility.focused[ControllerRig::kTarget]->selection = QStringLiteral("старый текст");
    QSemaphore busy;
    QFuture<void> blocker = rig.accessibility.run([&busy] { busy.acquire(); });
    rig.tap(Hotkeys::editSelection);
    rig.record();  // the toggle hotkey, while the selection is being read
    busy.release();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return blocker.isFinished(); }, 5000));
    QFuture<void> after = rig.accessibility.run([] {});
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return after.isFinished(); }, 5000));
    rig.settle();
    rig.clock.advance(1500ms);
    rig.tap(Hotkeys::toggleDictation);
    rig.settle();
    rig.answer(QStringLiteral("привет мир"));
    EXPECT_TRUE(rig.ai.rewrites.isEmpty());
    EXPECT_EQ(rig.keyEvents(), QStringList{kPaste});
}
