// The general and advanced pages' models: launch at login, the recordings, the language
// caption, the appearance, and the history's retention with its question.
#include "core/Library.h"
#include "core/Preferences.h"
#include "core/Records.h"
#include "settings/AdvancedModel.h"
#include "settings/GeneralModel.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTimeZone>

using namespace voxtell;
using namespace voxtell::settings;

namespace {

void touch(const QString& path, const QByteArray& bytes = "x") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

struct General {
    QString root = test::freshFolder(QStringLiteral("general"));
    Preferences prefs{root + QStringLiteral("/prefs.json")};
    Bindings bindings{prefs};
    Library library{root + QStringLiteral("/data"), prefs};
    QList<AppearanceMode> applied;
    QStringList opened;
    bool answer = false;
    int asked = 0;
    QList<Confirmation> questions;
    GeneralModel model{bindings,
                       Autostart(root + QStringLiteral("/config"), QStringLiteral("/opt/Vox tell/voxtell")),
                       {.openFolder = [this](const QString& f) { opened << f; },
                        .applyAppearance = [this](AppearanceMode m) { applied << m; }},
                       [this](const Confirmation& c) {
                           EXPECT_TRUE(c.destructive) << c.message.toStdString();
                           ++asked;
                           questions << c;
                           return answer;
                       },
                       library};

    // A dictation kept for a model: its recording in Audio/, and its entry.
    Transcript kept(const QString& name, std::optional<QString> failure = std::nullopt) {
        touch(root + QStringLiteral("/data/Audio/") + name);
        Transcript t;
        t.pendingAudio = name;
        t.recognitionFailure = std::move(failure);
        return t;
    }
};

}  // namespace

TEST(Autostart, TheEntryIsWrittenReadBackAndRemoved) {
    General g;
    const Autostart autostart(g.root + QStringLiteral("/config"), QStringLiteral("/opt/Vox tell/voxtell"));
    EXPECT_FALSE(g.model.launchAtLogin());
    g.model.setLaunchAtLogin(true);
    EXPECT_TRUE(g.model.launchAtLogin());
    EXPECT_TRUE(g.model.message().isEmpty());
    QSettings entry(autostart.entryPath(), QSettings::IniFormat);
    EXPECT_EQ(entry.value(QStringLiteral("Desktop Entry/Type")).toString(), QStringLiteral("Application"));
    QFile file(autostart.entryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\nExec=\"/opt/Vox tell/voxtell\"\n"));

    // Hidden by the desktop's own settings: off.
    touch(autostart.entryPath(), "[Desktop Entry]\nType=Application\nExec=voxtell\nHidden=true\n");
    EXPECT_FALSE(autostart.enabled());
    g.model.setLaunchAtLogin(false);
    EXPECT_FALSE(QFileInfo::exists(autostart.entryPath()));
    EXPECT_FALSE(g.model.launchAtLogin());
}

TEST(Autostart, ExecQuotesWhatTheShellWouldReadAndDoublesPercent) {
    EXPECT_TRUE(Autostart::entry(QStringLiteral("/a/$HOME`x`\"q\"/100%/v"))
                    .contains("Exec=\"/a/\\\\$HOME\\\\`x\\\\`\\\\\"q\\\\\"/100%%/v\"\n"));
}

TEST(Autostart, AFolderThatCannotBeWrittenLeavesTheSwitchOffAndSaysWhy) {
    General g;
    // A file where the autostart folder should be: nothing can be made inside it.
    touch(g.root + QStringLiteral("/config/autostart"));
    g.model.setLaunchAtLogin(true);
    EXPECT_FALSE(g.model.launchAtLogin());
    EXPECT_FALSE(g.model.message().isEmpty());
}

// The entry starts the program the way it was started: the start script when it ran through
// it. Inside the build environment only the script can start it, and only where sudo asks for
// no password: otherwise the switch stays off and says why.
TEST(Autostart, TheEntryStartsTheProgramAsItWasStartedOrSaysWhyItCannot) {
    const QString root = test::freshFolder(QStringLiteral("launch"));
    const QString script = root + QStringLiteral("/voxtell/scripts/start.sh");
    touch(script, "#!/bin/sh\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString binary = QStringLiteral("/work/voxtell/build/Sources/Voxtell/voxtell");
    using B = Autostart::Blocker;
    struct Row {
        QString launcher, asksPassword;
        bool inBuildRoot;
        QString program;
        B blocker;
    };
    const Row rows[] = {
        {{}, {}, false, binary, B::none},                        // an installed or native build
        {script, {}, false, script, B::none},                    // natively through the script
        {script, QStringLiteral("1"), false, script, B::none},   // natively sudo is never needed
        {script, {}, true, script, B::none},                     // the build root, sudo asks nothing
        {script, QStringLiteral("1"), true, script, B::scriptAsksPassword},
        {{}, {}, true, binary, B::notThroughScript},             // its libraries are in the root only
        {QStringLiteral("start.sh"), {}, true, binary, B::notThroughScript},  // not a path to trust
    };
    for (const Row& row : rows) {
        QProcessEnvironment env;
        if (!row.launcher.isEmpty()) env.insert(QStringLiteral("VOXTELL_LAUNCHER"), row.launcher);
        if (!row.asksPassword.isEmpty()) env.insert(QStringLiteral("VOXTELL_LAUNCHER_ASKS_PASSWORD"), row.asksPassword);
        const auto launch = Autostart::launchFor(env, binary, row.inBuildRoot);
        EXPECT_EQ(launch.program, row.program) << row.launcher.toStdString() << " " << row.inBuildRoot;
        EXPECT_EQ(launch.blocker, row.blocker) << row.launcher.toStdString() << " " << row.inBuildRoot;
    }

    // A blocked entry is not written: the switch stays off, with the reason.
    Preferences prefs(root + QStringLiteral("/prefs.json"));
    Bindings bindings(prefs);
    Library library(root, prefs);
    GeneralModel model(bindings, Autostart(root + QStringLiteral("/config"), binary, B::scriptAsksPassword), {},
                       [](const Confirmation&) { return false; }, library);
    model.setLaunchAtLogin(true);
    EXPECT_FALSE(model.launchAtLogin());
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/config/autostart/voxtell.desktop")));
    EXPECT_TRUE(model.message().contains(QStringLiteral("sudo"))) << model.message().toStdString();
    // Through the script the entry runs it.
    GeneralModel throughScript(bindings, Autostart(root + QStringLiteral("/config"), script), {},
                               [](const Confirmation&) { return false; }, library);
    throughScript.setLaunchAtLogin(true);
    EXPECT_TRUE(throughScript.launchAtLogin());
    EXPECT_TRUE(test::readFile(root + QStringLiteral("/config/autostart/voxtell.desktop"))
                    .contains(("\nExec=\"" + script + "\"\n").toUtf8()));
}

// Through a link in the Audio folder's place, only what the program names its recordings goes
// from the folder it leads to; the user's other files there stay, and so does the link. One an
// entry waits on stays. A link that leads nowhere (a disk not mounted yet) is no empty folder:
// nothing goes, the link included.
TEST(Recordings, ThroughAnAudioLinkOnlyTheRecordingsOfItsFolderGo) {
    const QString root = test::freshFolder(QStringLiteral("audio-link"));
    const QString elsewhere = root + QStringLiteral("/elsewhere"), audio = root + QStringLiteral("/Audio");
    const QStringList recordings{"2026-12-13_10-00-00.wav", "2026-12-13_10-00-00-2.wav", "kept-2026-12-13_09-00-00.wav"};
    for (const QString& name : recordings) touch(elsewhere + u'/' + name);
    touch(elsewhere + QStringLiteral("/holiday.wav"));
    touch(elsewhere + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(QFile::link(elsewhere, audio));
    EXPECT_EQ(eraseRecordings(audio, {QStringLiteral("kept-2026-12-13_09-00-00.wav")}), 2);
    EXPECT_TRUE(QFileInfo(audio).isSymLink());
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files),
              (QStringList{"holiday.wav", "kept-2026-12-13_09-00-00.wav", "notes.txt"}));
    EXPECT_EQ(eraseRecordings(audio), 1);
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), (QStringList{"holiday.wav", "notes.txt"}));

    ASSERT_TRUE(QFile::remove(audio));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/disk/Audio"), audio));
    EXPECT_TRUE(recordingsToErase(audio, {}).isEmpty());
    EXPECT_EQ(eraseRecordings(audio), 0);
    EXPECT_TRUE(QFileInfo(audio).isSymLink());
}

TEST(Recordings, OnlyTheFilesInsideTheRealFolderGo) {
    const QString root = test::freshFolder(QStringLiteral("audio"));
    const QString audio = root + QStringLiteral("/Audio");
    touch(audio + QStringLiteral("/2026-12-13 10-00-00.wav"));
    touch(audio + QStringLiteral("/.hidden.wav"));
    touch(root + QStringLiteral("/outside/keep.wav"));
    touch(audio + QStringLiteral("/sub/keep.wav"));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/outside/keep.wav"), audio + QStringLiteral("/link.wav")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/outside"), audio + QStringLiteral("/folder-link")));
    EXPECT_EQ(eraseRecordings(audio), 4);
    EXPECT_EQ(QDir(audio).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"sub"});
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/outside/keep.wav")));
    EXPECT_TRUE(QFileInfo::exists(audio + QStringLiteral("/sub/keep.wav")));
    EXPECT_EQ(eraseRecordings(root + QStringLiteral("/none")), 0);
}

TEST(Recordings, OnlyTheConfirmedQuestionErases) {
    General g;
    touch(g.root + QStringLiteral("/data/Audio/a.wav"));
    g.model.eraseRecordings();
    EXPECT_EQ(g.asked, 1);
    EXPECT_TRUE(QFileInfo::exists(g.root + QStringLiteral("/data/Audio/a.wav")));
    g.answer = true;
    g.model.eraseRecordings();
    EXPECT_FALSE(QFileInfo::exists(g.root + QStringLiteral("/data/Audio/a.wav")));
    g.model.showRecordings();  // made again to be shown
    EXPECT_EQ(g.opened, QStringList{g.root + QStringLiteral("/data/Audio")});
    EXPECT_TRUE(QFileInfo(g.opened.front()).isDir());
}

// The recordings history entries still name stay: the question counts those that wait for a
// model and names the failed ones apart. With nothing else there, nothing is asked.
TEST(Recordings, TheQuestionCountsWhatWaitsAndNamesWhatFailedApart) {
    General g;
    g.library.setHistory({g.kept(QStringLiteral("waiting.wav")),
                          g.kept(QStringLiteral("failed.wav"), QStringLiteral("модель повреждена"))});
    g.answer = true;
    g.model.eraseRecordings();
    EXPECT_EQ(g.asked, 0);
    EXPECT_EQ(g.model.recordingsMessage(),
              QStringLiteral("Других аудиозаписей нет. Записи диктовок, которые ещё не распознаны (1), останутся. "
                             "Записи диктовок, которые не удалось распознать (1), останутся."));
    touch(g.root + QStringLiteral("/data/Audio/saved.wav"));
    touch(g.root + QStringLiteral("/data/Audio/saved-2.wav"));
    g.model.eraseRecordings();
    ASSERT_EQ(g.questions.size(), 1);
    EXPECT_EQ(g.questions[0].message, QStringLiteral("Удалить все аудиозаписи?"));
    EXPECT_EQ(g.questions[0].informative,
              QStringLiteral("Записи диктовок, которые ещё не распознаны (1), останутся. Записи диктовок, которые "
                             "не удалось распознать (1), останутся."));
    EXPECT_EQ(QDir(g.root + QStringLiteral("/data/Audio")).entryList(QDir::Files),
              (QStringList{"failed.wav", "waiting.wav"}));
    EXPECT_EQ(g.model.recordingsMessage(),
              QStringLiteral("Удалено аудиозаписей: 2. Записи диктовок, которые ещё не распознаны (1), останутся. "
                             "Записи диктовок, которые не удалось распознать (1), останутся."));

    // Nothing at all: nothing to ask either.
    g.library.clearHistory();
    g.library.flush();
    g.model.eraseRecordings();
    EXPECT_EQ(g.asked, 1);
    EXPECT_EQ(g.model.recordingsMessage(), QStringLiteral("Аудиозаписей нет."));
}

// "Стереть всё аудио" through a link in the Audio folder's place: the question and the result say
// that the other files of the folder it leads to stay; the recordings go but the one an entry
// waits on. With the folder away (a disk not mounted), nothing is asked, nothing goes, and the
// page says why.
TEST(Recordings, ThroughALinkedFolderThePageSaysWhatStays) {
    General g;
    const QString elsewhere = test::freshFolder(QStringLiteral("elsewhere"));
    touch(elsewhere + QStringLiteral("/kept-2026-12-13_09-00-00.wav"));
    touch(elsewhere + QStringLiteral("/2026-12-13_10-00-00.wav"));
    touch(elsewhere + QStringLiteral("/notes.txt"));
    QDir().mkpath(g.root + QStringLiteral("/data"));
    ASSERT_TRUE(QFile::link(elsewhere, g.root + QStringLiteral("/data/Audio")));
    Transcript waiting;
    waiting.pendingAudio = QStringLiteral("kept-2026-12-13_09-00-00.wav");
    g.library.setHistory({waiting});
    g.answer = true;
    g.model.eraseRecordings();
    const QString stays =
        QStringLiteral("Записи диктовок, которые ещё не распознаны (1), останутся. Audio — ссылка на папку %1: "
                       "другие файлы в ней (1) останутся.")
            .arg(elsewhere);
    ASSERT_EQ(g.questions.size(), 1);
    EXPECT_EQ(g.questions[0].informative, stays);
    EXPECT_EQ(g.model.recordingsMessage(), QStringLiteral("Удалено аудиозаписей: 1. ") + stays);
    EXPECT_TRUE(QFileInfo(g.root + QStringLiteral("/data/Audio")).isSymLink());
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), (QStringList{"kept-2026-12-13_09-00-00.wav", "notes.txt"}));

    ASSERT_TRUE(QDir().rename(elsewhere, elsewhere + QStringLiteral("-unmounted")));
    g.model.eraseRecordings();
    EXPECT_EQ(g.asked, 1);
    EXPECT_EQ(g.model.recordingsMessage(),
              QStringLiteral("Папка аудиозаписей недоступна: %1. Ничего не удалено.").arg(elsewhere));
    EXPECT_TRUE(QFileInfo(g.root + QStringLiteral("/data/Audio")).isSymLink());
}

TEST(GeneralModel, LanguageCaptionAppearanceAndTheme) {
    {
        test::InterfaceLanguage en(QStringLiteral("en"));
        EXPECT_EQ(languageCaption(AppLanguage::en), QStringLiteral("Interface language"));
        EXPECT_EQ(languageCaption(AppLanguage::de), QStringLiteral("Interface language · Language"));
    }
    EXPECT_EQ(languageCaption(AppLanguage::ru), QStringLiteral("Язык интерфейса · Language"));

    General g;
    EXPECT_EQ(g.model.appearanceIndex(), 0);
    g.model.pickAppearance(2);
    EXPECT_EQ(g.prefs.storedValue(QStringLiteral("appearance")), QJsonValue(QStringLiteral("dark")));
    EXPECT_EQ(g.applied, QList<AppearanceMode>{AppearanceMode::dark});
    g.prefs.set(QStringLiteral("appearance"), QStringLiteral("sepia"));
    EXPECT_EQ(g.model.appearanceIndex(), 0);  // unknown reads as the system's
    g.model.pickTheme(QStringLiteral("ocean"));
    EXPECT_EQ(g.model.themeID(), QStringLiteral("ocean"));
}

namespace {

const QDateTime kNow(QDate(2026, 12, 13), QTime(12, 0), QTimeZone::UTC);

struct History {
    QString root = test::freshFolder(QStringLiteral("history"));
    Preferences prefs{root + QStringLiteral("/prefs.json")};
    Bindings bindings{prefs};
    Library library{root, prefs, [] { return kNow; }};
    QList<Confirmation> asked;
    bool answer = false;
    AdvancedModel model{bindings, library,
                        [this](const Confirmation& c) {
                            EXPECT_TRUE(c.destructive) << c.message.toStdString();
                            asked << c;
                            return answer;
                        },
                        [] { return kNow; }};

    // Entries 1 hour, exactly 1 day, 2 days and 10 days old.
    History() {
        QList<Transcript> list;
        for (qint64 ageSeconds : {3600LL, 86'400LL, 2 * 86'400LL, 10 * 86'400LL}) {
            Transcript t;
            t.date = kNow.addSecs(-ageSeconds);
            t.text = QString::number(ageSeconds);
            list << t;
        }
        library.setHistory(list);
        library.flush();
    }
    // Once every change made so far is written.
    int onDisk() {
        library.flush();
        QFile f(root + QStringLiteral("/history.json"));
        if (!f.open(QIODevice::ReadOnly)) return -1;
        return int(QJsonDocument::fromJson(f.readAll()).array().size());
    }
    int index(int days) const {
        const auto items = AdvancedModel::retentionItems();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].value.toInteger() == days) return int(i);
        return -1;
    }
};

}  // namespace

TEST(Retention, EntriesOlderThanTheCutOffCountAndOneExactlyAtItStays) {
    History h;
    EXPECT_EQ(entriesOlderThan(h.library.history(), 1, kNow), 2);
    EXPECT_EQ(entriesOlderThan(h.library.history(), 3, kNow), 1);
    EXPECT_EQ(entriesOlderThan(h.library.history(), 30, kNow), 0);
}

// A dictation kept for a model, whose text is still to come, is not the retention's: the
// question counts only what goes, and it stays.
TEST(Retention, ADictationWaitingForAModelNeitherCountsNorGoes) {
    History h;
    Transcript kept;
    kept.date = kNow.addDays(-20);
    kept.pendingAudio = QStringLiteral("kept.wav");
    test::writeFile(h.root + QStringLiteral("/Audio/kept.wav"), "RIFF");
    h.library.setHistory(QList<Transcript>(h.library.history()) << kept);
    EXPECT_EQ(entriesOlderThan(h.library.history(), 1, kNow), 2);
    h.answer = true;
    h.model.pickRetention(h.index(1));
    ASSERT_EQ(h.asked.size(), 1);
    EXPECT_TRUE(h.asked[0].informative.contains(QStringLiteral(": 2."))) << h.asked[0].informative.toStdString();
    EXPECT_EQ(h.library.history().size(), 3);
    EXPECT_EQ(h.library.history().last().id, kept.id);
    EXPECT_EQ(h.onDisk(), 3);
    EXPECT_TRUE(QFileInfo::exists(h.root + QStringLiteral("/Audio/kept.wav")));
}

TEST(Retention, AShorterPeriodAsksNamingTheCountAndNoKeepsEverything) {
    History h;
    h.model.pickRetention(h.index(1));
    ASSERT_EQ(h.asked.size(), 1);
    EXPECT_TRUE(h.asked[0].informative.contains(QStringLiteral(": 2.")));
    EXPECT_EQ(h.library.history().size(), 4);
    EXPECT_EQ(h.onDisk(), 4);
    EXPECT_FALSE(h.prefs.storedValue(QStringLiteral("retention")));
    EXPECT_EQ(h.model.retentionIndex(), h.index(0));  // still "Всегда"

    h.answer = true;
    h.model.pickRetention(h.index(1));
    EXPECT_EQ(h.library.history().size(), 2);
    EXPECT_EQ(h.onDisk(), 2);
    EXPECT_EQ(h.prefs.storedValue(QStringLiteral("retention")), QJsonValue(1));

    // "Всегда" afterwards asks nothing, removes and restores nothing.
    h.model.pickRetention(h.index(0));
    EXPECT_EQ(h.asked.size(), 2);
    EXPECT_EQ(h.library.history().size(), 2);
}

TEST(Retention, APeriodThatRemovesNothingAsksNothingAndStillWritesTheHistory) {
    History h;
    QFile::remove(h.root + QStringLiteral("/history.json"));
    h.model.pickRetention(h.index(30));
    EXPECT_TRUE(h.asked.isEmpty());
    EXPECT_EQ(h.onDisk(), 4);
    EXPECT_EQ(h.prefs.storedValue(QStringLiteral("retention")), QJsonValue(30));
}

TEST(Retention, AStoredValueNoItemHasShowsNoneAndShowDockIsLeftAlone) {
    History h;
    h.prefs.set(QStringLiteral("retention"), 5);
    EXPECT_EQ(h.model.retentionIndex(), -1);
    EXPECT_EQ(h.library.history().size(), 4);
    h.model.setOpenAtLaunch(false);
    h.model.setDebugLogging(true);
    EXPECT_FALSE(h.prefs.storedValue(QStringLiteral("showDock")));
    EXPECT_EQ(h.prefs.storedValue(QStringLiteral("retention")), QJsonValue(5));
}
