/*
 * Checks the one-time takeover of a former data folder, preferences file and assistant
 * configuration. Each test lays out the former state under its fixture's root, calls `run()`, then
 * compares the files and preferences that result. A stored flag marks the takeover as done, so
 * whatever a test wants taken over must be in place before the first `run()`.
 */
#include "core/LegacyMigration.h"
#include "core/Preferences.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

// Puts every file the takeover reads or writes under one test folder. `root` must stay declared
// before `paths` and `prefs`: members are initialised in declaration order, and both are built
// from it. `serverCommand` is only text that ends up in the configuration.
struct MigrationFixture {
    MigrationFixture()
        : root(test::freshFolder("migration")),
          paths{.formerDataFolder = root + "/data/Murmo",
                .dataFolder = root + "/data/Voxtell",
                .formerPreferencesFile = root + "/config/com.tarvick.murmo.json",
                .assistantConfigFile = root + "/config/Claude/claude_desktop_config.json",
                .serverCommand = "/opt/voxtell/bin/voxtell-mcp"},
          prefs(root + "/config/com.tarvick.voxtell.json") {}
    void run() { LegacyMigration::run(prefs, paths); }
    QString root;
    LegacyMigration::Paths paths;
    Preferences prefs;
};

// The former folder moves in unless the data folder holds a store already: a log line
// written by the start before the move (no display, a damaged preferences file, a start by
// voxtell-mcp, which also makes the inbox) does not keep it out, and stays.
TEST(LegacyMigration, DataFolderMovesInUnlessItHoldsAStore) {
    enum class Data { absent, empty, holdsTheLog, holdsAStore };
    for (Data data : {Data::absent, Data::empty, Data::holdsTheLog, Data::holdsAStore}) {
        // A new fixture for each state, since the flag set by one run would turn the next into a
        // no-op.
        MigrationFixture f;
        test::writeFile(f.paths.formerDataFolder + "/history.json", "[]");
        test::writeFile(f.paths.formerDataFolder + "/Audio/a.wav", "RIFF");
        test::writeFile(f.paths.formerDataFolder + "/diagnostics.log", "old\n");
        if (data == Data::empty) QDir().mkpath(f.paths.dataFolder);
        if (data == Data::holdsTheLog) {
            test::writeFile(f.paths.dataFolder + "/diagnostics.log", "new\n");
            QDir().mkpath(f.paths.dataFolder + "/inbox");
        }
        // This file has no namesake in the former folder, so it is the presence of a store, not a
        // name clash, that keeps the move from happening.
        if (data == Data::holdsAStore) test::writeFile(f.paths.dataFolder + "/snippets.json", "[]");
        f.run();
        if (data == Data::holdsAStore) {
            EXPECT_TRUE(QFile::exists(f.paths.formerDataFolder + "/history.json"));
            EXPECT_FALSE(QFile::exists(f.paths.dataFolder + "/history.json"));
        } else {
            // The number printed on failure is the state's position in the enum: 2 means
            // `holdsTheLog`.
            EXPECT_EQ(test::readFile(f.paths.dataFolder + "/history.json"), "[]") << int(data);
            EXPECT_EQ(test::readFile(f.paths.dataFolder + "/Audio/a.wav"), "RIFF") << int(data);
        }
        if (data == Data::holdsTheLog) {
            EXPECT_EQ(test::readFile(f.paths.dataFolder + "/diagnostics.log"), "new\n");
            EXPECT_TRUE(QFileInfo(f.paths.dataFolder + "/inbox").isDir());
            // Only the log, whose name was taken, stays behind.
            EXPECT_EQ(QDir(f.paths.formerDataFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                      QStringList{"diagnostics.log"});
        }
        // With no name taken in the data folder, everything moves, the old log included, and the
        // former folder itself disappears.
        if (data == Data::absent || data == Data::empty) {
            EXPECT_FALSE(QFileInfo::exists(f.paths.formerDataFolder));
        }
        // Set in all four states: a folder left in place because of an existing store is not tried
        // again at a later start.
        EXPECT_TRUE(f.prefs.boolValue("migratedFromMurmo", false));
    }
}

TEST(LegacyMigration, PreferencesAreCopiedWithoutOverwriting) {
    MigrationFixture f;
    test::writeFile(f.paths.formerPreferencesFile,
                    R"({"soundVolume": 0.2, "smartDictionary": false, "theme": "mint", "retention": 7})");
    // The one key present on both sides; the value already stored wins over the former "mint".
    f.prefs.set("theme", "ocean");
    f.run();
    EXPECT_EQ(f.prefs.stringValue("theme"), "ocean");
    // The fallbacks given here and for `retention` (1 and 0) differ from the former values (0.2
    // and 7), so a key that was not copied cannot pass unnoticed.
    EXPECT_DOUBLE_EQ(f.prefs.doubleValue("soundVolume", 1), 0.2);
    EXPECT_TRUE(f.prefs.isStoredFalse("smartDictionary"));  // the type came along
    EXPECT_EQ(f.prefs.intValue("retention", 0), 7);
}

TEST(LegacyMigration, AssistantConfigWithoutFormerEntryStaysByteForByte) {
    MigrationFixture f;
    // The uneven indentation and the unsorted keys are deliberate: parsing and writing this
    // through QJsonDocument would change both, since QJsonObject sorts its keys. Equal bytes
    // therefore show that the file was not rewritten, and that no server entry is added where the
    // former one is absent.
    const QByteArray original = "{\n    \"zeta\": 1,\n  \"mcpServers\": {\"other\": {\"command\": \"x\"}}\n}\n";
    test::writeFile(f.paths.assistantConfigFile, original);
    f.run();
    EXPECT_EQ(test::readFile(f.paths.assistantConfigFile), original);
}

// Covers three entries at once: the former one goes, a stale one under the new name is replaced
// whole, and an unrelated one keeps its nested values.
TEST(LegacyMigration, AssistantConfigEntryIsReplacedAndTheRestKept) {
    MigrationFixture f;
    test::writeFile(f.paths.assistantConfigFile, R"({"theme":"dark","mcpServers":{
        "murmo":{"command":"/Applications/Murmo.app/x","args":[]},
        "voxtell":{"command":"stale"},
        "github":{"command":"gh-mcp","env":{"GITHUB_TOKEN":"secret"}}}})");
    // The file can hold tokens, so its owner-only mode has to survive the rewrite; 0600 is checked
    // on the real file below.
    QFile::setPermissions(f.paths.assistantConfigFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString link = f.root + "/config-link.json";
    QFile::link(f.paths.assistantConfigFile, link);
    // The takeover is given only the link. Replacing the file at that path, instead of its target,
    // would turn the link into a plain file and leave the real configuration unchanged.
    f.paths.assistantConfigFile = link;
    f.run();

    EXPECT_TRUE(QFileInfo(link).isSymLink());  // written through the link
    const QString real = QFileInfo(link).symLinkTarget();
    EXPECT_EQ(test::fileMode(real), 0600);
    const QJsonObject root = QJsonDocument::fromJson(test::readFile(real)).object();
    EXPECT_EQ(root.value("theme").toString(), "dark");
    const QJsonObject servers = root.value("mcpServers").toObject();
    EXPECT_FALSE(servers.contains("murmo"));
    EXPECT_EQ(servers.value("voxtell").toObject(),
              (QJsonObject{{"command", "/opt/voxtell/bin/voxtell-mcp"}, {"args", QJsonArray()}}));
    EXPECT_EQ(servers.value("github").toObject().value("env").toObject().value("GITHUB_TOKEN").toString(), "secret");
    // The file as it was is kept beside the link, private.
    const QString backup = f.root + "/config-link.before-voxtell.json";
    // The former command is still in it, so the copy was taken before the entry was removed. Its
    // name comes from the path given: config-link.json becomes config-link.before-voxtell.json. It
    // carries the same token, hence the same private mode.
    EXPECT_TRUE(test::readFile(backup).contains("/Applications/Murmo.app/x"));
    EXPECT_EQ(test::fileMode(backup), 0600);
}

// Three ways to be unusable: JSON cut off in the middle, a root that is an array, and a server
// list that is an array although it contains the former name. Each must keep its bytes, and the
// takeover still counts as done, so such a file is not looked at again.
TEST(LegacyMigration, MalformedConfigIsLeftAlone) {
    for (const QByteArray& bad : {QByteArray("{\"mcpServers\": {\"murmo\": "), QByteArray("[1,2]"),
                                  QByteArray(R"({"mcpServers": ["murmo"]})")}) {
        MigrationFixture f;
        test::writeFile(f.paths.assistantConfigFile, bad);
        f.run();
        EXPECT_EQ(test::readFile(f.paths.assistantConfigFile), bad);
        EXPECT_TRUE(f.prefs.boolValue("migratedFromMurmo", false));
    }
}

// The first run finds nothing to take over and still sets the flag; former files that appear
// afterwards stay where they are.
TEST(LegacyMigration, RunsOnlyOnce) {
    MigrationFixture f;
    f.run();
    test::writeFile(f.paths.formerDataFolder + "/history.json", "[]");
    test::writeFile(f.paths.formerPreferencesFile, R"({"theme": "mint"})");
    f.run();
    EXPECT_TRUE(QFileInfo::exists(f.paths.formerDataFolder));
    EXPECT_FALSE(QFileInfo::exists(f.paths.dataFolder));
    // `value` tells an unset key from one that holds a default, so this shows that nothing was
    // copied.
    EXPECT_FALSE(f.prefs.value("theme").has_value());
}

}  // namespace
