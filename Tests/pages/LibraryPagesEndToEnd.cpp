// A day of use with the real program: a private X server, session and accessibility buses, a
// PulseAudio server whose null sink's monitor is the microphone, and a keyring holding the
// cloud key. The program is driven through its own accessibility tree (buttons by their
// action, fields focused through it, typing by xdotool, a card's delete button pressed through
// it). With 10,000 history entries: a search, then deleting a match;
// a dictionary rule typed, the program killed at once; after a restart a dictation of the
// rule's words pastes its replacement. The first list of cards a run builds, on either page,
// in a session switched on for a screen reader. A waiting dictation deleted, the program killed at
// once: it does not come back at the next start.
#include "../platform/TargetWindow.h"
#include "core/KeyStore.h"
#include "core/Library.h"
#include "core/Preferences.h"
#include "core/Records.h"
#include "core/Storage.h"
#include "platform/SecretServiceKeyStore.h"
#include "support/AccessibleProgram.h"
#include "support/Await.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>

using namespace voxtell;
using namespace voxtell::test;

namespace {

QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }

QString diagnostics() { return QString::fromUtf8(test::readFile(dataFolder() + QStringLiteral("/diagnostics.log"))); }

QJsonArray stored(const char* file) {
    return QJsonDocument::fromJson(test::readFile(dataFolder() + QLatin1Char('/') + QLatin1String(file))).array();
}

// ---- The program's accessibility tree ----

bool isList(AtspiAccessible* a) {
    const AtspiRole role = atspi_accessible_get_role(a, nullptr);
    return role == ATSPI_ROLE_LIST || role == ATSPI_ROLE_LIST_BOX || role == ATSPI_ROLE_TABLE ||
           role == ATSPI_ROLE_TREE_TABLE;
}

QList<Node> childrenOf(AtspiAccessible* a) {
    QList<Node> children;
    const int count = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < count; ++i)
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, nullptr)) children << hold(child);
    return children;
}

bool editable(AtspiAccessible* a) {
    const AtspiRole role = atspi_accessible_get_role(a, nullptr);
    return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_PASSWORD_TEXT;
}

class ProgramTree {
public:
    explicit ProgramTree(qint64 pid) : pid_(pid) {}

    // Every node `wanted` accepts, in the tree's order. Lists are not entered (the history
    // list has a child per entry).
    QList<Node> all(const std::function<bool(AtspiAccessible*)>& wanted) {
        QList<Node> found;
        const Node root = hold(application(pid_));
        walk(
            root.get(),
            [&](AtspiAccessible* a) {
                if (wanted(a)) found << hold(static_cast<AtspiAccessible*>(g_object_ref(a)));
            },
            [](AtspiAccessible* a) { return !isList(a); });
        return found;
    }

    // Waits until a node `wanted` accepts is there (the `index`th of them).
    Node waitFor(const std::function<bool(AtspiAccessible*)>& wanted, int index = 0, voxtell::test::Bound timeout_ms = 15000) {
        Node found;
        (void)voxtell::test::waitUntil(
            [&] {
                const QList<Node> nodes = all(wanted);
                if (nodes.size() > index) found = nodes[index];
                return bool(found);
            },
            timeout_ms);
        if (!found)
            std::fprintf(stderr, "[waitFor] not shown within %d ms; shown: %s\n", voxtell::test::scaled(timeout_ms),
                         qPrintable(shownSummary(pid_)));
        return found;
    }

    Node button(const QString& name) {
        return waitFor([&](AtspiAccessible* a) {
            return atspi_accessible_get_role(a, nullptr) == ATSPI_ROLE_PUSH_BUTTON && nameOf(a) == name;
        });
    }

private:
    qint64 pid_;
};

// Presses a key that types `c`. A character the keyboard lacks has its keysym bound to a spare
// key code the first time, and it stays bound: xdotool binds such a letter only for the moment
// of its key and undoes it at once, and a loaded program that read the key map after the undo
// got no letter at all. The server has few spare codes (15 here): once they are all taken, the
// one bound longest ago is bound again.
bool pressCharacterKey(QChar c) {
    static Display* const display = XOpenDisplay(nullptr);
    static QHash<char16_t, KeyCode> bound;
    static QList<char16_t> boundOrder;  // oldest first
    if (!display) return false;
    // A letter the keyboard has (Latin-1 keysyms are their characters) is typed as it is.
    if (c.unicode() < 0x100 && XKeysymToKeycode(display, KeySym(c.unicode())) != 0)
        return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QString(c)}) == 0;
    KeyCode code = bound.value(c.unicode());
    if (!code) {
        int low = 0, high = 0, perCode = 0;
        XDisplayKeycodes(display, &low, &high);
        KeySym* map = XGetKeyboardMapping(display, KeyCode(low), high - low + 1, &perCode);
        for (int k = high; k >= low && !code; --k) {
            const KeySym* syms = map + (k - low) * perCode;
            if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; })) code = KeyCode(k);
        }
        XFree(map);
        if (!code && !boundOrder.isEmpty()) {
            // No spare code left: the letter bound longest ago, typed and seen long since, gives
            // up its code.
            code = bound.take(boundOrder.takeFirst());
            std::fprintf(stderr, "[keys] no spare key code: reusing %d\n", int(code));
        }
        if (!code) return false;
        KeySym both[2] = {KeySym(0x01000000 | c.unicode()), KeySym(0x01000000 | c.unicode())};
        XChangeKeyboardMapping(display, code, 2, both, 1);
        XSync(display, False);
        bound.insert(c.unicode(), code);
        boundOrder << c.unicode();
    }
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    return true;
}

// Types the text into the focused field a character at a time, each checked in the field
// through the tree; a letter that did not arrive as typed is taken back and typed again.
bool typeInto(const Node& field, const QString& text) {
    QString now = textOf(field);
    for (const QChar c : text) {
        const QString wanted = now + c;
        bool typed = false;
        for (int attempt = 0; attempt < 4 && !typed; ++attempt) {
            if (!pressCharacterKey(c)) return false;
            typed = voxtell::test::waitUntil([&] { return textOf(field) == wanted; }, 1500);
            if (typed) break;
            if (textOf(field) != now) {
                QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("BackSpace")});
                if (!voxtell::test::waitUntil([&] { return textOf(field) == now; }, 1500)) return false;
            }
        }
        if (!typed) return false;
        now = wanted;
    }
    return true;
}

// 10,000 entries of about 300 Cyrillic characters; three of them hold "жираф", the first at 7.
QList<Transcript> dayOfHistory() {
    static const QStringList words{"созвон", "отчёт",   "команда", "проект",  "четверг", "вопрос",  "клиент",
                                   "задача", "сегодня", "письмо",  "встреча", "решение", "продажи", "договор"};
    QList<Transcript> list;
    list.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        Transcript t;
        t.date = QDateTime::currentDateTimeUtc().addSecs(-120 * i);
        t.duration = 15;
        for (int w = 0; t.text.size() < 300; ++w) t.text += words[(i * 7 + w * 3) % words.size()] + u' ';
        if (i == 7 || i == 4000 || i == 9000) t.text += QStringLiteral("жираф");
        list << t;
    }
    return list;
}

class LibraryPagesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("PULSE_SERVER").isEmpty()) << "run through with-services.sh";
        ASSERT_TRUE(atspi_init() >= 0);
        QString monitor;
        for (const QString& line : output("pactl", {"list", "short", "sources"}).split('\n'))
            if (line.section('\t', 1, 1).endsWith(QLatin1String(".monitor"))) monitor = line.section('\t', 1, 1);
        ASSERT_FALSE(monitor.isEmpty());
        ASSERT_TRUE(run("pactl", {"set-default-source", monitor}));
        const QString folder = test::freshFolder("sounds");
        const QString quiet = folder + "/quiet.wav";
        phrase_ = folder + "/phrase.wav";
        ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", quiet, "trim", "0", "1.5"}));
        ASSERT_TRUE(run("paplay", {quiet}));  // an idle null sink gives its monitor nothing
        ASSERT_TRUE(run("espeak-ng", {"-v", "ru", "-w", phrase_, "вокс телл"}));
        SecretServiceKeyStore keys;
        const auto saved = test::resultOf(keys.write(QLatin1String(KeyServices::openAI), "sk-test-e2e-0123456789"));
        ASSERT_TRUE(saved.has_value()) << saved.error().description().toStdString();
    }

    void TearDown() override { stop(); }

    void stop() {
        if (app_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(app_.processId()), SIGTERM);
        if (!app_.waitForFinished(voxtell::test::scaled(10000))) app_.kill();
    }

    // Starts the program on what the data folder holds, dictating through the cloud service at
    // `serverUrl`; returns once it runs.
    void launch(const QString& serverUrl, bool openAtLaunch) {
        test::writeFile(
            qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
            QStringLiteral(R"({"uiLanguage":"ru","onboarded":true,"openAtLaunch":%2,)"
                           R"("language":"ru","cloudSTT":true,"soundsOn":false,"duckVolume":-1,)"
                           R"("aiAutoDownload":false,"openAIBaseURL":"%1","modelHubURL":"http://127.0.0.1:9"})")
                .arg(serverUrl, openAtLaunch ? QStringLiteral("true") : QStringLiteral("false"))
                .toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        if (asAScreenReaderUser_) {
            // A screen reader user's session: the accessibility bus is switched on (as a screen
            // reader does), and no variable asks Qt for accessibility.
            for (const char* name : {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY"}) env.remove(name);
            EXPECT_TRUE(run("dbus-send", {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                          "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                                          "string:IsEnabled", "variant:boolean:true"}));
        } else {
            env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        }
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        app_.start(VOXTELL_APP, {});
        ASSERT_TRUE(app_.waitForStarted(voxtell::test::scaled(5000)));
    }

    // Starts the program with its main window open.
    void start(const QString& serverUrl) {
        const qsizetype started = diagnostics().count(QStringLiteral("audio: warm-up"));
        ASSERT_NO_FATAL_FAILURE(launch(serverUrl, true));
        ASSERT_TRUE(
            voxtell::test::waitUntil([&] { return diagnostics().count(QStringLiteral("audio: warm-up")) > started; }, 30000))
            << diagnostics().toStdString();
        // A second start asks the running one for its window.
        QProcess second;
        second.setProcessEnvironment(app_.processEnvironment());
        second.start(VOXTELL_APP, {});
        second.waitForFinished(voxtell::test::scaled(10000));
    }

    // The phrase dictated by the hotkey into the target window's field; `pasted` is what arrives.
    void dictateInto(TargetWindowProcess& target, const QString& pasted) {
        ASSERT_EQ(target.ask(QStringLiteral("focus field")), QStringLiteral("ok"));
        QProcess::execute("xdotool", {"windowfocus", "--sync", QString::number(target.window)});
        ASSERT_EQ(target.askUntil(QStringLiteral("active"), QStringLiteral("yes")), QStringLiteral("yes"));
        const qsizetype started = diagnostics().count(QStringLiteral("start: app="));
        QProcess::execute("xdotool", {"key", "ctrl+alt+space"});
        ASSERT_TRUE(
            test::waitUntil([&] { return diagnostics().count(QStringLiteral("start: app=")) > started; }, 5000))
            << diagnostics().toStdString();
        ASSERT_TRUE(run("paplay", {phrase_}));
        QTest::qWait(300);
        QProcess::execute("xdotool", {"key", "ctrl+alt+space"});
        ASSERT_EQ(target.askUntil(QStringLiteral("text"), pasted, 20000), pasted)
            << diagnostics().toStdString();
    }

    QProcess app_;
    QString phrase_;
    bool asAScreenReaderUser_ = false;
};

TEST_F(LibraryPagesEndToEnd, ADayOfUse) {
    test::RecordingHttpServer server;
    server.script << test::transcript(QStringLiteral("вокс телл"));

    // The history the program finds.
    const QList<Transcript> history = dayOfHistory();
    {
        Preferences prefs(test::freshFolder("writer") + "/prefs.json");
        ASSERT_TRUE(QDir().mkpath(dataFolder()));
        QFile::setPermissions(dataFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Library library(dataFolder(), prefs);
        library.setHistory(history);
        library.flush();
        ASSERT_EQ(stored("history.json").size(), history.size());
    }
    ASSERT_NO_FATAL_FAILURE(start(server.baseUrl()));
    ProgramTree tree(app_.processId());
    ASSERT_TRUE(tree.waitFor([](AtspiAccessible* a) { return bool(a); }, 0, 30000)) << "no accessibility tree";

    // The notes and snippets pages open in the real window (empty: no field to confuse
    // with the history's search).
    ASSERT_TRUE(press(tree.button(QStringLiteral("Заметки"))));
    ASSERT_TRUE(tree.button(QStringLiteral("Новая заметка")));
    ASSERT_TRUE(press(tree.button(QStringLiteral("Шаблоны"))));
    ASSERT_TRUE(tree.button(QStringLiteral("Добавить")));

    // History: search, then delete the first match by its card's button.
    ASSERT_TRUE(press(tree.button(QStringLiteral("История"))));
    Node search = tree.waitFor(editable);
    ASSERT_TRUE(search);
    focusLargestWindow(app_.processId());
    ASSERT_TRUE(grabFocus(search));
    ASSERT_TRUE(typeInto(search, QStringLiteral("жираф"))) << textOf(search).toStdString();
    // The matches are the list's cards, newest first; each card lists its three buttons by
    // name, and its delete button is pressed through the accessibility bus.
    Node matches;
    QStringList seen;
    ASSERT_TRUE(voxtell::test::waitUntil(
        [&] {
            // The child count first: before the search the list has 10,000 cards.
            matches = tree.waitFor(
                [](AtspiAccessible* a) { return isList(a) && atspi_accessible_get_child_count(a, nullptr) == 3; }, 0,
                200);
            seen.clear();
            for (const Node& card : matches ? childrenOf(matches.get()) : QList<Node>()) seen << nameOf(card);
            return matches && !seen.isEmpty() && seen.first().endsWith(QStringLiteral("жираф"));
        },
        15000))
        << seen.join(QStringLiteral(" | ")).toStdString();
    const QList<Node> cards = childrenOf(matches.get());
    for (const Node& card : cards) {
        EXPECT_EQ(roleOf(card.get()), ATSPI_ROLE_LIST_ITEM);
        QStringList buttons;
        for (const Node& button : childrenOf(card.get()))
            if (roleOf(button.get()) == ATSPI_ROLE_PUSH_BUTTON) buttons << nameOf(button);
        EXPECT_EQ(buttons, (QStringList{"Скопировать", "Развернуть", "Удалить"})) << nameOf(card).toStdString();
    }
    const QList<Node> firstButtons = childrenOf(cards.first().get());
    ASSERT_EQ(firstButtons.size(), 3);
    ASSERT_TRUE(press(firstButtons[2]));
    ASSERT_TRUE(voxtell::test::waitUntil([] { return stored("history.json").size() == 9999; }, 15000))
        << stored("history.json").size() << " " << test::readFile(dataFolder() + "/history.json").left(300).constData()
        << QDir(dataFolder()).entryList().join(' ').toStdString() << diagnostics().right(1500).toStdString();
    const QJsonArray left = stored("history.json");
    for (int i = 0, j = 0; i < history.size(); ++i) {
        if (i == 7) continue;
        ASSERT_EQ(QUuid::fromString(left[j++].toObject().value("id").toString()), history[i].id) << i;
    }

    // Dictionary: a new rule typed, and the program killed at once.
    ASSERT_TRUE(press(tree.button(QStringLiteral("Словарь"))));
    ASSERT_TRUE(press(tree.button(QStringLiteral("Добавить"))));
    QList<Node> fields;
    ASSERT_TRUE(voxtell::test::waitUntil(
        [&] {
            fields = tree.all(editable);
            return fields.size() == 2;
        },
        15000))
        << fields.size();
    const Node from = fields[0], to = fields[1];
    focusLargestWindow(app_.processId());
    ASSERT_TRUE(grabFocus(from));
    ASSERT_TRUE(typeInto(from, QStringLiteral("вокс телл"))) << textOf(from).toStdString();
    ASSERT_TRUE(grabFocus(to));
    ASSERT_TRUE(typeInto(to, QStringLiteral("Voxtell"))) << textOf(to).toStdString();
    ::kill(pid_t(app_.processId()), SIGKILL);
    app_.waitForFinished(voxtell::test::scaled(5000));
    const QJsonArray rules = stored("dictionary.json");
    ASSERT_EQ(rules.size(), 1) << test::readFile(dataFolder() + "/dictionary.json").constData();
    EXPECT_EQ(rules[0].toObject().value("from").toString(), QStringLiteral("вокс телл"));
    EXPECT_EQ(rules[0].toObject().value("to").toString(), QStringLiteral("Voxtell"));

    // After a restart, a dictation of those words pastes the replacement.
    ASSERT_NO_FATAL_FAILURE(start(server.baseUrl()));
    TargetWindowProcess target;
    ASSERT_NE(target.window, 0ul);
    ASSERT_NO_FATAL_FAILURE(dictateInto(target, QStringLiteral("Voxtell")));
    EXPECT_EQ(server.requests.size(), 1);
}

// The first list of history cards a run builds, whichever page builds it, offers a screen reader
// each card's three buttons, and "Удалить" pressed through the bus deletes its entry. Each case
// is a fresh program; the page is reached by the sidebar through the bus.
class FirstListOfARun : public LibraryPagesEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(FirstListOfARun, OffersEachCardsThreeButtons) {
    const QString page = QString::fromUtf8(GetParam());
    const bool notes = page == QStringLiteral("Заметки");
    // Three dictations and three notes, newest first: History lists all six, Notes the notes.
    QList<Transcript> history;
    for (int i = 0; i < 6; ++i) {
        Transcript t;
        t.date = QDateTime::currentDateTimeUtc().addSecs(-600 * (i + 1));
        t.duration = 4;
        t.source = i % 2 ? Transcript::Source::note : Transcript::Source::dictation;
        t.text = (i % 2 ? QStringLiteral("Заметка номер %1") : QStringLiteral("Диктовка номер %1")).arg(i);
        history << t;
    }
    QDir(dataFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    QFile::setPermissions(dataFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(Storage::save(history, dataFolder() + "/history.json"));
    QList<Transcript> shown;
    std::copy_if(history.begin(), history.end(), std::back_inserter(shown),
                 [notes](const Transcript& t) { return !notes || t.source == Transcript::Source::note; });

    test::RecordingHttpServer server;
    asAScreenReaderUser_ = true;
    ASSERT_NO_FATAL_FAILURE(start(server.baseUrl()));
    ProgramTree tree(app_.processId());
    ASSERT_TRUE(press(tree.button(page)));
    Node list;
    QStringList seen;
    ASSERT_TRUE(voxtell::test::waitUntil(
        [&] {
            list = tree.waitFor(
                [&](AtspiAccessible* a) {
                    return isList(a) && atspi_accessible_get_child_count(a, nullptr) == shown.size();
                },
                0, 200);
            seen.clear();
            for (const Node& card : list ? childrenOf(list.get()) : QList<Node>()) seen << nameOf(card);
            return !seen.isEmpty() && seen.first() == shown.first().text;
        },
        15000))
        << seen.join(QStringLiteral(" | ")).toStdString() << "\n"
        << shownSummary(app_.processId()).toStdString();
    const QList<Node> cards = childrenOf(list.get());
    for (const Node& card : cards) {
        EXPECT_EQ(roleOf(card.get()), ATSPI_ROLE_LIST_ITEM);
        QStringList buttons;
        for (const Node& button : childrenOf(card.get()))
            if (roleOf(button.get()) == ATSPI_ROLE_PUSH_BUTTON) buttons << nameOf(button);
        EXPECT_TRUE(buttons == QStringList({"Скопировать", "Развернуть", "Удалить"}))
            << nameOf(card).toStdString() << ": [" << buttons.join(QStringLiteral(" | ")).toStdString() << "]";
    }
    const QList<Node> buttons = childrenOf(cards.first().get());
    ASSERT_EQ(buttons.size(), 3);
    ASSERT_EQ(nameOf(buttons[2]), QStringLiteral("Удалить"));
    ASSERT_TRUE(press(buttons[2]));
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return stored("history.json").size() == history.size() - 1; }, 15000))
        << test::readFile(dataFolder() + "/history.json").constData();
    const QJsonArray left = stored("history.json");
    QList<QUuid> ids;
    for (const QJsonValue& entry : left) ids << QUuid::fromString(entry.toObject().value("id").toString());
    EXPECT_FALSE(ids.contains(shown.first().id));
}

INSTANTIATE_TEST_SUITE_P(History, FirstListOfARun, ::testing::Values("История"));
INSTANTIATE_TEST_SUITE_P(Notes, FirstListOfARun, ::testing::Values("Заметки"));

// A dictation kept for a speech model, deleted while its recording is not in Audio (an empty
// folder in the place of a disk not mounted yet), the program killed as soon as the history
// without it is in its file: at the next start, the recording back in Audio, the entry does not
// come back, and the recording goes.
TEST_F(LibraryPagesEndToEnd, ADeletedWaitingDictationStaysDeletedAfterAKill) {
    const QString name = QStringLiteral("kept-2026-12-01_09-00-00.wav");
    const QString audio = dataFolder() + QStringLiteral("/Audio");
    Transcript kept, plain;
    kept.date = QDateTime::currentDateTimeUtc().addSecs(-60);
    kept.duration = 2;
    kept.pendingAudio = name;
    plain.date = QDateTime::currentDateTimeUtc().addSecs(-600);
    plain.duration = 4;
    plain.text = QStringLiteral("Диктовка");
    QDir(dataFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(audio));
    QFile::setPermissions(dataFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(Storage::save(QList<Transcript>{kept, plain}, dataFolder() + "/history.json"));

    test::RecordingHttpServer server;
    ASSERT_NO_FATAL_FAILURE(start(server.baseUrl()));
    ProgramTree tree(app_.processId());
    ASSERT_TRUE(press(tree.button(QStringLiteral("История"))));
    const Node list = tree.waitFor(
        [](AtspiAccessible* a) { return isList(a) && atspi_accessible_get_child_count(a, nullptr) == 2; });
    ASSERT_TRUE(list) << shownSummary(app_.processId()).toStdString();
    Node remove;
    for (const Node& button : childrenOf(childrenOf(list.get()).first().get()))  // the newest: the kept one
        if (nameOf(button) == QStringLiteral("Удалить")) remove = button;
    ASSERT_TRUE(remove);
    ASSERT_TRUE(press(remove));
    ASSERT_TRUE(voxtell::test::waitUntil([] { return stored("history.json").size() == 1; }, 15000))
        << test::readFile(dataFolder() + "/history.json").constData();
    ::kill(pid_t(app_.processId()), SIGKILL);
    app_.waitForFinished();

    // The disk mounted: the recording is in Audio.
    const QString file = audio + u'/' + name;
    ASSERT_TRUE(run("sox", {"-n", "-r", "16000", "-c", "1", "-b", "16", file, "trim", "0", "1"}));
    const QString removed = QStringLiteral("library: removed the kept recording ") + name;
    const QString takenUp = QStringLiteral("kept recording that no entry named taken up: ") + name;
    ASSERT_NO_FATAL_FAILURE(start(server.baseUrl()));
    ASSERT_TRUE(voxtell::test::waitUntil(
        [&] { return diagnostics().contains(removed) || diagnostics().contains(takenUp); }, 30000))
        << diagnostics().right(3000).toStdString();
    EXPECT_FALSE(diagnostics().contains(takenUp));
    EXPECT_FALSE(QFileInfo::exists(file));
    const QJsonArray left = stored("history.json");
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].toObject().value("text").toString(), plain.text);
    EXPECT_TRUE(server.requests.isEmpty());
}

// The start does not wait for a long history: the tray comes up and a dictation can be made at
// once, while the history is still read off the main thread. The dictation joins the history at
// its front, and the file holds it and every entry read, in order. (Whether this machine was
// quick enough to read the history before the dictation ended is printed; the library's unit
// tests make that case on purpose.)
TEST_F(LibraryPagesEndToEnd, ADictationWhileTheHistoryIsReadJoinsItInOrder) {
    test::RecordingHttpServer server;
    server.script << test::transcript(QStringLiteral("вокс телл"));
    // 50,000 real entries, every 20th the transcript of a long file: about 125 MB.
    QList<QUuid> ids;
    {
        const QString sentence = QStringLiteral("Сегодня обсуждаем план релиза, задачи команды и сроки. ");
        QString longText, shortText;
        while (longText.size() < 17'000) longText += sentence;
        while (shortText.size() < 450) shortText += sentence;
        QList<Transcript> history;
        for (int i = 0; i < 50'000; ++i) {
            Transcript t;
            t.date = QDateTime::currentDateTimeUtc().addSecs(-60 * (i + 1));
            t.source = i % 20 == 0 ? Transcript::Source::file : Transcript::Source::dictation;
            t.text = i % 20 == 0 ? longText : shortText;
            t.duration = 30;
            ids << t.id;
            history << t;
        }
        // A data folder of its own: no dictionary, and a log that starts with this program.
        QDir(dataFolder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dataFolder()));
        QFile::setPermissions(dataFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(Storage::save(history, dataFolder() + "/history.json"));
    }
    const qint64 written = QFileInfo(dataFolder() + "/history.json").size();
    TargetWindowProcess target;
    ASSERT_NE(target.window, 0ul);
    ASSERT_NO_FATAL_FAILURE(launch(server.baseUrl(), false));
    ASSERT_TRUE(test::waitUntil([] { return diagnostics().contains(QStringLiteral("start: tray shown")); }, 30000))
        << diagnostics().toStdString();
    ASSERT_NO_FATAL_FAILURE(dictateInto(target, QStringLiteral("Вокс телл")));
    const bool whileReading = !diagnostics().contains(QStringLiteral("library: history read"));
    std::printf("[measure] the dictation was delivered %s the history was read\n", whileReading ? "before" : "after");

    // The history read, and written once with the dictation at its front.
    ASSERT_TRUE(test::waitUntil([] { return diagnostics().contains(QStringLiteral("library: history read")); },
                                120000))
        << diagnostics().right(2000).toStdString();
    const QString log = diagnostics();
    EXPECT_LT(log.indexOf(QStringLiteral("start: tray shown")), log.indexOf(QStringLiteral("library: history read")))
        << "the history was read before the tray came up";
    // Written whole and atomically: once its size changed, the file is the new one.
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(dataFolder() + "/history.json").size() != written; }, 120000))
        << diagnostics().right(2000).toStdString();
    const QJsonArray file = stored("history.json");
    ASSERT_EQ(file.size(), ids.size() + 1);
    EXPECT_EQ(file[0].toObject().value("text").toString(), QStringLiteral("Вокс телл"));
    for (qsizetype i = 0; i < ids.size(); ++i)
        ASSERT_EQ(QUuid::fromString(file[i + 1].toObject().value("id").toString()), ids[i]) << i;
    EXPECT_EQ(server.requests.size(), 1);
}

}  // namespace

int main(int argc, char** argv) { return targetWindowTestMain(argc, argv); }
