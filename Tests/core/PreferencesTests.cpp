/*
 * Checks the JSON settings store on real files: which layer a read takes its value from, how types
 * are kept, what reaches the disk and what happens when the file cannot be used. A test changes
 * values through one Preferences object, then reads the file itself or opens another object on the
 * same path to see what was saved. Files are also damaged or replaced from outside, to check that
 * old content is kept and that reload() announces what changed.
 */
#include "core/Preferences.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

using namespace voxtell;

namespace {
// Call it once and keep the result when a test opens the file again, so that both objects work on
// the same path.
QString prefsFile(const QString& name) { return test::freshFolder(name) + QStringLiteral("/prefs.json"); }
}  // namespace

// Reads look in the stored values, then in the registered defaults, then take the caller's
// fallback. The same read gives 0.3, 0.6 and 0.9 as the layers fill up.
TEST(Preferences, StoredBeatsRegisteredBeatsFallback) {
    Preferences prefs(prefsFile("layers"));
    EXPECT_DOUBLE_EQ(prefs.doubleValue("soundVolume", 0.3), 0.3);
    prefs.registerDefaults({{"soundVolume", 0.6}});
    EXPECT_DOUBLE_EQ(prefs.doubleValue("soundVolume", 0.3), 0.6);
    prefs.set("soundVolume", 0.9);
    EXPECT_DOUBLE_EQ(prefs.doubleValue("soundVolume", 0.3), 0.9);
    // Removing drops only the stored value, so the read goes back to the registered 0.6 and not to
    // the fallback 0.3.
    prefs.remove("soundVolume");
    EXPECT_DOUBLE_EQ(prefs.doubleValue("soundVolume", 0.3), 0.6);
}

TEST(Preferences, RegisteredDefaultsNeverReachTheFile) {
    const QString path = prefsFile("registered");
    {
        // The block ends this object before the file is read, so the check sees what its whole
        // lifetime left on disk.
        Preferences prefs(path);
        prefs.registerDefaults({{"theme", "graphite"}, {"soundsOn", true}});
        // One stored key gives the file some content; the comparison with exactly that key then
        // shows that neither default was written with it.
        prefs.set("onboarded", true);
    }
    const QJsonObject onDisk = QJsonDocument::fromJson(test::readFile(path)).object();
    EXPECT_EQ(onDisk, (QJsonObject{{"onboarded", true}}));
    Preferences again(path);
    EXPECT_FALSE(again.value("theme").has_value());
    EXPECT_TRUE(again.boolValue("onboarded", false));
}

TEST(Preferences, TypesSurviveAndMismatchGivesFallback) {
    const QString path = prefsFile("types");
    {
        Preferences prefs(path);
        prefs.set("smartDictionary", false);
        prefs.set("retention", 7);
        prefs.set("liveMode", "panel");
        prefs.set("duckVolume", "15");  // a string where a number is expected
    }
    Preferences prefs(path);
    // True only for a Boolean false that is stored, which tells a setting switched off from one
    // never touched.
    EXPECT_TRUE(prefs.isStoredFalse("smartDictionary"));
    EXPECT_FALSE(prefs.isStoredFalse("codeAuto"));   // not stored
    EXPECT_FALSE(prefs.isStoredFalse("retention"));  // stored, not a Boolean
    EXPECT_EQ(prefs.intValue("retention", 0), 7);
    EXPECT_TRUE(prefs.boolValue("retention", true));  // number read as Boolean: fallback
    // The fallback of -1 can't be mistaken for the 15 in the string, so a silent conversion would
    // show.
    EXPECT_EQ(prefs.intValue("duckVolume", -1), -1);  // string read as number: fallback
    EXPECT_EQ(prefs.stringValue("liveMode", "off"), "panel");
    EXPECT_EQ(prefs.stringValue("retention", "x"), "x");
}

TEST(Preferences, FileIsPrivateAndWrittenWhole) {
    const QString path = prefsFile("private");
    Preferences prefs(path);
    ASSERT_TRUE(prefs.set("a", 1));
    // Read and write for the owner only, whatever the umask of the process would have allowed.
    EXPECT_EQ(test::fileMode(path), 0600);
    EXPECT_TRUE(QJsonDocument::fromJson(test::readFile(path)).isObject());
}

TEST(Preferences, DamagedFileIsKeptAsideNotOverwritten) {
    const QString path = prefsFile("damaged");
    // JSON cut off in the middle of a value, as an interrupted write could leave it.
    test::writeFile(path, "{ \"a\": tru");
    Preferences prefs(path);
    EXPECT_FALSE(prefs.value("a").has_value());
    prefs.set("b", true);
    // The name of the kept file has a varying part, so it is looked up by pattern. Exactly one
    // match means the later set() made no second copy.
    const QStringList aside =
        QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("prefs.corrupt-*.json")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(test::readFile(QFileInfo(path).absolutePath() + "/" + aside.first()), "{ \"a\": tru");
}

// A preferences file that cannot serve (damaged, unreadable, a folder, a pipe) is kept aside
// as it was and logged, the next change starts a fresh file, and the trouble is there for the
// user to be told.
TEST(Preferences, FileThatCannotServeIsKeptAsideLoggedAndStartedAfresh) {
    const bool root = ::geteuid() == 0;  // root reads a file of mode 000
    // Each row puts something unusable at the path before Preferences opens it. The folder has a
    // child, so it can't be cleared away as an empty one and must be moved whole.
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
    } rows[] = {
        {"damaged", [](const QString& path) { test::writeFile(path, "{ \"a\": tru"); }},
        {"unreadable",
         [](const QString& path) {
             test::writeFile(path, "{\"a\": true}");
             // No permissions at all gives mode 000: the file holds valid JSON but can't be
             // opened.
             QFile::setPermissions(path, {});
         }},
        {"folder", [](const QString& path) { QDir().mkpath(path + "/inside"); }},
        {"pipe", [](const QString& path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); }},
    };
    for (const auto& row : rows) {
        if (root && std::string_view(row.name) == "unreadable") continue;
        const QString path = prefsFile(QStringLiteral("trouble-") + row.name);
        row.make(path);
        Preferences prefs(path);  // a pipe must not block here
        EXPECT_EQ(prefs.fileTrouble(), Preferences::FileTrouble::setAside) << row.name;
        EXPECT_TRUE(prefs.setAsidePath().contains("prefs.corrupt-")) << row.name;
        EXPECT_FALSE(prefs.value("a").has_value()) << row.name;
        EXPECT_TRUE(prefs.set("b", true)) << row.name;
        // Shows that a folder or pipe has really left the path and a regular file has taken its
        // place.
        EXPECT_TRUE(QFileInfo(path).isFile()) << row.name;
        EXPECT_TRUE(Preferences(path).boolValue("b", false)) << row.name;
        // The trouble belongs to the object that met it; opening the fresh file reports none.
        EXPECT_EQ(Preferences(path).fileTrouble(), Preferences::FileTrouble::none) << row.name;
        const QString log =
            QString::fromUtf8(test::readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell/diagnostics.log"));
        EXPECT_TRUE(log.contains("preferences: prefs.json ") &&
                    log.contains("kept as " + QFileInfo(prefs.setAsidePath()).fileName()))
            << row.name << log.toStdString();
    }
}

// Where the file cannot even be moved aside (here its folder is a file), the user is told that
// changes will not be saved, and the failed write is logged.
TEST(Preferences, FileThatCannotBeMovedAsideIsReported) {
    // The folder part of the path is a regular file, so reading, moving aside and writing all fail
    // with "Not a directory".
    const QString notAFolder = test::freshFolder("blocked") + "/config";
    test::writeFile(notAFolder, "a file where the folder should be");
    Preferences prefs(notAFolder + "/prefs.json");
    EXPECT_EQ(prefs.fileTrouble(), Preferences::FileTrouble::cannotSave);
    // The failure has to come back to the caller, since the value will be gone at the next start.
    EXPECT_FALSE(prefs.set("b", true));
    // The file in the way is not the program's own, so it must keep its content.
    EXPECT_EQ(test::readFile(notAFolder), "a file where the folder should be");
    const QString log =
        QString::fromUtf8(test::readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell/diagnostics.log"));
    EXPECT_TRUE(log.contains("preferences: prefs.json not read (Not a directory); could not move it aside"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("preferences: could not write prefs.json")) << log.toStdString();
}

// JSON has no form for NaN or infinity, and Qt would write such a number as null. set() returns
// false, and the value isn't kept in memory either.
TEST(Preferences, NonFiniteNumbersAreRefused) {
    Preferences prefs(prefsFile("nan"));
    EXPECT_FALSE(prefs.set("soundVolume", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(prefs.value("soundVolume").has_value());
}

TEST(Preferences, ReloadAnnouncesChangedKeys) {
    const QString path = prefsFile("reload");
    Preferences prefs(path);
    prefs.set("mcpEnabled", false);
    // The file is changed behind the object's back: one key gets another value and one is new, so
    // both count as changed.
    test::writeFile(path, R"({"mcpEnabled": true, "x": 1})");
    // Created after set(), so the list below holds only the signals that reload() sends.
    QSignalSpy spy(&prefs, &Preferences::changed);
    prefs.reload();
    QStringList keys;
    for (const auto& args : spy) keys << args.at(0).toString();
    // Sorted so that the order of the signals doesn't matter; a key announced twice would still
    // fail the comparison.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"mcpEnabled", "x"}));
    EXPECT_TRUE(prefs.boolValue("mcpEnabled", false));
}
