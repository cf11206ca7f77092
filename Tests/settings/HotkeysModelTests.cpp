// The recorder's rule and the hotkeys page's model, over a registry that reads the stored
// combinations as the real one does.
#include "core/Pref.h"
#include "core/Preferences.h"
#include "settings/Bindings.h"
#include "settings/HotkeysModel.h"
#include "support/Await.h"
#include "support/FakeDesktopShortcuts.h"
#include "support/StoredHotkeys.h"
#include "support/TestSupport.h"

#include <QKeySequence>
#include <gtest/gtest.h>

using namespace voxtell;
using namespace voxtell::settings;
using Kind = RecorderStep::Kind;

namespace {

struct HotkeysRig {
    Preferences prefs{test::freshFolder(QStringLiteral("hotkeys-model")) + QStringLiteral("/prefs.json")};
    Bindings bindings{prefs};
    test::StoredHotkeys registry{prefs};
    int monitorUpdates = 0;
    HotkeysModel model{bindings, {.registry = registry, .updateFnMonitor = [this] { ++monitorUpdates; }}};
};

QKeyCombination combo(Qt::KeyboardModifiers mods, Qt::Key key) { return QKeyCombination(mods, key); }

}  // namespace

TEST(RecorderRule, ACombinationNeedsCtrlAltOrSuperExceptTheFunctionKeys) {
    constexpr auto C = Qt::ControlModifier, A = Qt::AltModifier, M = Qt::MetaModifier, S = Qt::ShiftModifier;
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        Kind kind;
        QKeyCombination keys = {};
    } cases[] = {
        {Qt::Key_K, C | A, Kind::recorded, combo(C | A, Qt::Key_K)},
        {Qt::Key_Space, M, Kind::recorded, combo(M, Qt::Key_Space)},
        {Qt::Key_E, S | A, Kind::recorded, combo(S | A, Qt::Key_E)},
        {Qt::Key_F5, Qt::NoModifier, Kind::recorded, combo(Qt::NoModifier, Qt::Key_F5)},
        {Qt::Key_F12, S, Kind::recorded, combo(S, Qt::Key_F12)},
        // Letters, digits, Space and F13 upward alone or with Shift would swallow typing.
        {Qt::Key_A, Qt::NoModifier, Kind::rejected},
        {Qt::Key_A, S, Kind::rejected},
        {Qt::Key_1, S, Kind::rejected},
        {Qt::Key_Space, Qt::NoModifier, Kind::rejected},
        {Qt::Key_F13, Qt::NoModifier, Kind::rejected},
        {Qt::Key_Tab, Qt::NoModifier, Kind::rejected},
        // Modifiers alone: the combination is still being pressed.
        {Qt::Key_Control, C, Kind::keepListening},
        {Qt::Key_Alt, C | A, Kind::keepListening},
        {Qt::Key_Super_L, M, Kind::keepListening},
        {Qt::Key_AltGr, Qt::NoModifier, Kind::keepListening},
        {Qt::Key_unknown, C, Kind::keepListening},
        {Qt::Key_Escape, Qt::NoModifier, Kind::cancel},
        {Qt::Key_Backspace, Qt::NoModifier, Kind::clear},
        {Qt::Key_Delete, Qt::NoModifier, Kind::clear},
        // With a modifier these are combinations like any other.
        {Qt::Key_Escape, C | A, Kind::recorded, combo(C | A, Qt::Key_Escape)},
        {Qt::Key_Backspace, C, Kind::recorded, combo(C, Qt::Key_Backspace)},
        // The keypad and group-switch bits are not part of what is grabbed.
        {Qt::Key_5, C | Qt::KeypadModifier, Kind::recorded, combo(C, Qt::Key_5)},
        {Qt::Key_A, Qt::GroupSwitchModifier, Kind::rejected},
    };
    for (const auto& c : cases) {
        const RecorderStep step = recorderStep(c.key, c.mods);
        const std::string what = QKeySequence(QKeyCombination(c.mods, c.key)).toString().toStdString();
        EXPECT_EQ(step.kind, c.kind) << what;
        if (c.kind == Kind::recorded) {
            EXPECT_EQ(step.keys, c.keys) << what;
        }
    }
}

TEST(HotkeysModel, ListeningSuspendsTheGrabsUntilTheCombinationIsRecorded) {
    HotkeysRig r;
    const QString paste = QString::fromLatin1(Hotkeys::pasteLast);
    r.model.listen(paste);
    EXPECT_EQ(r.registry.suspensions, QList<bool>{true});
    // A rejected key keeps listening and says why beside the recorder.
    EXPECT_EQ(r.model.press(Qt::Key_P, Qt::ShiftModifier).kind, Kind::rejected);
    EXPECT_EQ(r.model.listening(), paste);
    EXPECT_FALSE(r.model.note(paste).isEmpty());
    EXPECT_FALSE(r.prefs.storedValue(Hotkeys::storageKey(paste)));
    r.model.press(Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(r.model.listening(), paste);
    r.model.press(Qt::Key_P, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(r.model.listening().isEmpty());
    EXPECT_EQ(r.registry.suspensions, (QList<bool>{true, false}));
    EXPECT_EQ(r.prefs.storedValue(Hotkeys::storageKey(paste))->toString(), "Ctrl+Alt+P");
    EXPECT_TRUE(r.model.note(paste).isEmpty());

    // Escape gives up and changes nothing; leaving the page while listening resumes the grabs.
    r.model.listen(paste);
    r.model.press(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(r.model.keys(paste), combo(Qt::ControlModifier | Qt::AltModifier, Qt::Key_P));
    {
        HotkeysModel page(r.bindings, {.registry = r.registry});
        page.listen(paste);
    }
    EXPECT_EQ(r.registry.suspensions, (QList<bool>{true, false, true, false, true, false}));
}

TEST(HotkeysModel, AClearedNameStaysClearedAndOneOfOursMovesToTheNewRow) {
    HotkeysRig r;
    const QString toggle = QString::fromLatin1(Hotkeys::toggleDictation);
    const QString paste = QString::fromLatin1(Hotkeys::pasteLast);
    const QString history = QString::fromLatin1(Hotkeys::openHistory);

    // Clearing stores an explicit none: the default does not come back.
    r.model.clear(paste);
    EXPECT_EQ(r.prefs.storedValue(Hotkeys::storageKey(paste))->toString(), QString());
    EXPECT_EQ(r.model.keys(paste), std::nullopt);
    // Backspace while listening does the same.
    r.model.listen(history);
    r.model.record(history, combo(Qt::MetaModifier, Qt::Key_H));
    r.model.listen(history);
    EXPECT_EQ(r.model.press(Qt::Key_Backspace, Qt::NoModifier).kind, Kind::clear);
    EXPECT_EQ(r.model.keys(history), std::nullopt);

    // toggleDictation's default, recorded for pasteLast, leaves toggleDictation with none and
    // names it beside pasteLast's recorder.
    const QKeyCombination toggleKeys = *Hotkeys::defaultKeys(toggle);
    r.model.listen(paste);
    r.model.press(toggleKeys.key(), toggleKeys.keyboardModifiers());
    EXPECT_EQ(r.model.keys(paste), toggleKeys);
    EXPECT_EQ(r.model.keys(toggle), std::nullopt);
    EXPECT_EQ(r.prefs.storedValue(Hotkeys::storageKey(toggle))->toString(), QString());
    EXPECT_EQ(r.model.note(paste), "Снято с «Начать / остановить диктовку»");
    EXPECT_TRUE(r.model.note(toggle).isEmpty());
    // A combination no other name holds moves nothing.
    r.model.record(toggle, combo(Qt::ControlModifier | Qt::AltModifier, Qt::Key_K));
    EXPECT_TRUE(r.model.note(toggle).isEmpty());
    EXPECT_EQ(r.model.keys(paste), toggleKeys);
}

TEST(HotkeysModel, TakenStateIsReadOnceTheRegistryHasRegrabbed) {
    HotkeysRig r;
    const QString toggle = QString::fromLatin1(Hotkeys::toggleDictation);
    int changes = 0;
    QObject::connect(&r.model, &HotkeysModel::changed, [&] { ++changes; });
    r.model.record(toggle, combo(Qt::ControlModifier, Qt::Key_F1));
    const int atOnce = changes;
    r.registry.takenNames << toggle;
    ASSERT_TRUE(test::runQueued());
    // A second change notice follows once the registry has had its turn.
    EXPECT_GT(changes, atOnce);
    EXPECT_TRUE(r.model.taken(toggle));
}

TEST(HotkeysModel, OneKeyDictationRowsNotesAndMonitorUpdates) {
    const struct {
        std::optional<bool> fnHold;
        std::optional<QString> holdKey;
        bool row, left, fn;
        int index;
    } cases[] = {
        {std::nullopt, std::nullopt, false, false, false, -1},
        {false, QStringLiteral("leftOption"), false, false, false, 3},
        {false, QStringLiteral("fn"), false, false, false, -1},
        // A stored fn: no PC key reports it, so none is selected and the note names the key
        // serving instead.
        {true, QStringLiteral("fn"), true, false, true, -1},
        {true, std::nullopt, true, false, true, -1},
        {true, QStringLiteral("leftOption"), true, true, false, 3},
        {true, QStringLiteral("leftCommand"), true, true, false, 4},
        {true, QStringLiteral("leftControl"), true, true, false, 5},
        {true, QStringLiteral("rightControl"), true, false, false, 2},
        {true, QStringLiteral("capsLock"), true, false, false, -1},
    };
    for (const auto& c : cases) {
        HotkeysRig r;
        // No defaults are registered here: the page's declared "fn" stands for a missing key.
        if (c.fnHold) r.prefs.set(QStringLiteral("fnHold"), *c.fnHold);
        if (c.holdKey) r.prefs.set(QStringLiteral("holdKey"), *c.holdKey);
        const std::string what = c.holdKey.value_or("(none)").toStdString() + (c.fnHold.value_or(false) ? " on" : "");
        EXPECT_EQ(r.model.showsHoldKeyRow(), c.row) << what;
        EXPECT_EQ(r.model.showsLeftKeyNote(), c.left) << what;
        EXPECT_EQ(r.model.showsFnNote(), c.fn) << what;
        if (c.holdKey || c.fnHold) {
            EXPECT_EQ(r.model.holdKeyIndex(), c.index) << what;
        }
        EXPECT_EQ(r.monitorUpdates, 0) << what;
    }

    HotkeysRig r;
    EXPECT_EQ(HotkeysModel::holdKeyItems().size(), 6u);
    EXPECT_EQ(HotkeysModel::holdKeyItems()[0].value, "rightOption");
    r.model.setFnHold(true);
    EXPECT_EQ(r.monitorUpdates, 1);
    EXPECT_TRUE(r.prefs.boolValue(QStringLiteral("fnHold"), false));
    r.model.pickHoldKey(3);
    EXPECT_EQ(r.prefs.stringValue(QStringLiteral("holdKey")), "leftOption");
    EXPECT_EQ(r.monitorUpdates, 2);
    r.model.pickHoldKey(3);  // the same again: nothing changes
    r.model.setFnHold(true);
    EXPECT_EQ(r.monitorUpdates, 2);
    r.model.setFnHold(false);
    EXPECT_EQ(r.monitorUpdates, 3);
}

TEST(HotkeysModel, TheClosingNoteSaysWhatAWaylandSessionGets) {
    HotkeysRig r;
    HotkeysModel wayland(r.bindings, {.registry = r.registry, .waylandSession = true});
    EXPECT_EQ(r.model.globalNote(), "Сочетания работают глобально, в любом приложении.");
    EXPECT_TRUE(wayland.globalNote().contains("X11")) << wayland.globalNote().toStdString();
}

// In a Wayland session with the desktop's own shortcuts: the notes follow what the desktop says.
TEST(HotkeysModel, TheDesktopsBindingsAndRefusalsAreTold) {
    using State = DesktopShortcuts::State;
    HotkeysRig r;
    test::FakeDesktopShortcuts desktop;
    HotkeysModel model(r.bindings, {.registry = r.registry, .waylandSession = true, .desktop = &desktop});
    const QString toggle = QString::fromLatin1(Hotkeys::toggleDictation);
    const QString paste = QString::fromLatin1(Hotkeys::pasteLast);
    const QString withoutDesktop = model.globalNote();
    int changes = 0;
    QObject::connect(&model, &HotkeysModel::changed, [&] { ++changes; });

    // Nothing asked yet: as without the desktop's shortcuts; no keys of the desktop shown.
    EXPECT_EQ(withoutDesktop, HotkeysModel(r.bindings, {.registry = r.registry, .waylandSession = true}).globalNote());
    EXPECT_TRUE(model.desktopKeys(toggle).isEmpty());

    desktop.bind({{toggle, {}, QStringLiteral("CTRL+ALT+space")}, {paste, {}, QStringLiteral("CTRL+ALT+v")}});
    EXPECT_GT(changes, 0);
    EXPECT_TRUE(model.globalNote().contains("ответьте в его окне")) << model.globalNote().toStdString();
    EXPECT_TRUE(model.desktopKeys(toggle).isEmpty());

    // Bound: each name shows the desktop's own words for its keys; one the desktop left without
    // keys says so; a name without a combination of ours shows nothing.
    desktop.grant({{toggle, QStringLiteral("Press <Control><Alt>space")}, {paste, QString()}});
    EXPECT_EQ(model.desktopKeys(toggle), "Рабочий стол: Press <Control><Alt>space");
    EXPECT_EQ(model.desktopKeys(paste), "Рабочий стол не назначил клавиш");
    EXPECT_TRUE(model.desktopKeys(QString::fromLatin1(Hotkeys::openApp)).isEmpty());
    EXPECT_TRUE(model.globalNote().contains("назначил рабочий стол")) << model.globalNote().toStdString();

    // The desktop's settings change a binding: the page follows.
    const int before = changes;
    desktop.rebind(toggle, QStringLiteral("Press <Super>d"));
    EXPECT_GT(changes, before);
    EXPECT_EQ(model.desktopKeys(toggle), "Рабочий стол: Press <Super>d");


    // Its own dialog for the keys, only where it has one.
    EXPECT_FALSE(model.canChangeOnDesktop());
    model.changeOnDesktop();
    desktop.canConfigure = true;
    EXPECT_TRUE(model.canChangeOnDesktop());
    model.changeOnDesktop();
    EXPECT_EQ(desktop.configureCalls, 1);

    // Refused, or the session ended: said, with what still works and how to ask again.
    const struct {
        State state;
        const char* says;
    } ends[] = {{State::refused, "не разрешил"}, {State::closed, "закрыл доступ"}};
    for (const auto& end : ends) {
        desktop.setState(end.state);
        EXPECT_TRUE(model.globalNote().contains(end.says)) << model.globalNote().toStdString();
        EXPECT_TRUE(model.globalNote().contains("спросить снова"));
        EXPECT_TRUE(model.desktopKeys(toggle).isEmpty());
    }
    desktop.setState(State::unavailable);
    EXPECT_EQ(model.globalNote(), withoutDesktop);
    // Escape is taken only while a dictation runs, which the desktop's shortcuts cannot do; and
    // they report no held modifier, so the hold key reaches only what the desktop hands X11.
    EXPECT_TRUE(model.cancelNote().contains("Wayland"));
    EXPECT_EQ(r.model.cancelNote(), "Отмена записи: Esc. Работает во время записи и распознавания.");
    EXPECT_TRUE(model.holdKeyNote().isEmpty());  // one-key dictation off
    r.prefs.set(QStringLiteral("fnHold"), true);
    EXPECT_TRUE(model.holdKeyNote().contains("клавиша-модификатор")) << model.holdKeyNote().toStdString();
    EXPECT_TRUE(r.model.holdKeyNote().isEmpty());  // under X11
}
