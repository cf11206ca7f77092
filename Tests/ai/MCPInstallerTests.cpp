// The agent connection: the desktop assistant's configuration changed in place (other members
// kept, a one-time private backup, never written over what cannot be read back), the terminal
// commands, and the section's model.
#include "ai/MCPInstaller.h"
#include "ai/MCPSectionModel.h"
#include "core/AssistantConfig.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "support/DesktopFakes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace voxtell;

namespace {

// No test creates a file at this path or runs it; it is only compared as text, in the
// configuration entry and in the terminal commands.
const QString kServer = QStringLiteral("/opt/voxtell/bin/voxtell-mcp");

// Members initialise in the order they are declared, so root has to stay above the two paths and
// file above installer. The Claude folder is not made here: a test starts without it unless it
// writes something there first.
struct Config {
    QString root = test::freshFolder(QStringLiteral("assistant"));
    QString file = root + QStringLiteral("/Claude/claude_desktop_config.json");
    QString backup = root + QStringLiteral("/Claude/claude_desktop_config.before-voxtell.json");
    MCPInstaller installer{file, kServer};

    // Reads the disk again on every call, so the checks see what was really written. Content that
    // does not parse comes back as an empty object, the same as a missing file.
    QJsonObject json() const { return QJsonDocument::fromJson(test::readFile(file)).object(); }
    // A missing member and one of another type both give an empty object. Where that difference
    // matters, the tests also check isObject() on the member itself.
    QJsonObject servers() const { return json().value(QStringLiteral("mcpServers")).toObject(); }
};

// Compared as a whole, so a member left over from an older entry, such as "env", makes the
// comparison fail. It is built from kServer, which therefore has to be defined first.
const QJsonObject kEntry{{QStringLiteral("command"), kServer}, {QStringLiteral("args"), QJsonArray()}};

// Neither the file nor its folder exists at the start, so connecting has to make both.
TEST(MCPInstaller, ConnectingWithoutAFileMakesOneHoldingOnlyTheEntry) {
    Config c;
    EXPECT_FALSE(c.installer.isInClaudeDesktop());
    ASSERT_TRUE(c.installer.addToClaudeDesktop().has_value());
    EXPECT_EQ(c.json(),
              (QJsonObject{{QStringLiteral("mcpServers"), QJsonObject{{QStringLiteral("voxtell"), kEntry}}}}));
    EXPECT_FALSE(QFileInfo::exists(c.backup));  // nothing was there to keep
    // A file made from nothing is for its owner alone; the next test shows that an existing file
    // keeps the mode it had.
    EXPECT_EQ(test::fileMode(c.file), 0600);
    EXPECT_TRUE(c.installer.isInClaudeDesktop());
}

// The original has its keys out of order, a null inside an array and an older entry under our name
// with an extra member, so a single write shows what is kept, what is replaced and how the result
// is sorted.
TEST(MCPInstaller, ConnectingKeepsEverythingElseAndBacksUpOnce) {
    Config c;
    const QByteArray original = R"({"zeta": {"b": 2, "a": [1, "x", null]}, "theme": "dark",
        "mcpServers": {"github": {"command": "gh-mcp", "env": {"GITHUB_TOKEN": "secret"}},
                       "files": {"command": "npx", "args": ["-y", "server-files", "/home/u"]},
                       "voxtell": {"command": "old", "env": {"X": "1"}}}})";
    test::writeFile(c.file, original);
    // This is 0644, deliberately not the 0600 a new file gets: otherwise the check below could not
    // tell a kept mode from a fresh one.
    QFile::setPermissions(
        c.file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    ASSERT_TRUE(c.installer.addToClaudeDesktop().has_value());

    const QJsonObject servers = c.servers();
    // Still three: the old entry under our name was replaced, not joined by a second one.
    EXPECT_EQ(servers.size(), 3);
    EXPECT_EQ(servers.value("voxtell").toObject(), kEntry);  // replaced whole: no "env" left
    EXPECT_EQ(servers.value("github").toObject().value("env").toObject().value("GITHUB_TOKEN").toString(), "secret");
    EXPECT_EQ(servers.value("files").toObject().value("args").toArray().size(), 3);
    EXPECT_EQ(c.json().value("theme").toString(), "dark");
    // Objects compare without regard to member order, so "b" standing before "a" in the original
    // does not matter here; the array must still hold its three values, null among them.
    EXPECT_EQ(c.json().value("zeta").toObject(), QJsonDocument::fromJson(R"({"a":[1,"x",null],"b":2})").object());
    // Pretty-printed, keys sorted at every level.
    const QByteArray written = test::readFile(c.file);
    EXPECT_TRUE(written.contains('\n'));
    // The original has "theme" before "mcpServers" and "github" before "files", so both
    // comparisons hold only if the writer sorted the keys. indexOf gives -1 for a missing key,
    // which would also pass, but the lookups above have already found all four.
    EXPECT_LT(written.indexOf("\"mcpServers\""), written.indexOf("\"theme\""));
    EXPECT_LT(written.indexOf("\"files\""), written.indexOf("\"github\""));
    // The file keeps its own permissions; the backup is the file as it was, and private.
    EXPECT_EQ(test::fileMode(c.file), 0644);
    EXPECT_EQ(test::readFile(c.backup), original);
    EXPECT_EQ(test::fileMode(c.backup), 0600);

    // A second change leaves the first backup alone.
    c.installer.removeFromClaudeDesktop();
    ASSERT_TRUE(c.installer.addToClaudeDesktop().has_value());
    // By now the file no longer holds the old entry, so a backup taken again would differ from the
    // original and fail here.
    EXPECT_EQ(test::readFile(c.backup), original);
}

// An array that merely contains our name is not a connection. Adding puts an object in the array's
// place, while the members beside it stay.
TEST(MCPInstaller, ServersOfAnotherTypeAndRemovingTheLastEntry) {
    Config c;
    test::writeFile(c.file, R"({"mcpServers": ["voxtell"], "other": true})");
    EXPECT_FALSE(c.installer.isInClaudeDesktop());
    ASSERT_TRUE(c.installer.addToClaudeDesktop().has_value());
    EXPECT_EQ(c.servers(), (QJsonObject{{QStringLiteral("voxtell"), kEntry}}));
    EXPECT_TRUE(c.json().value("other").toBool());

    c.installer.removeFromClaudeDesktop();
    // The emptied object stays in the file instead of the member being dropped; servers() alone
    // would look the same in both cases.
    EXPECT_TRUE(c.json().value("mcpServers").isObject());
    EXPECT_TRUE(c.servers().isEmpty());
    EXPECT_FALSE(c.installer.isInClaudeDesktop());
    c.installer.removeFromClaudeDesktop();  // nothing there: no error, the file stays valid
    EXPECT_TRUE(c.json().value("mcpServers").isObject());

    // Any value under the name counts as connected.
    test::writeFile(c.file, R"({"mcpServers": {"voxtell": null}})");
    EXPECT_TRUE(c.installer.isInClaudeDesktop());
}

// What cannot be read back in full is never written over: the other servers in it would be lost.
TEST(MCPInstaller, AFileThatDoesNotParseIsLeftAsItIs) {
    // The checks below look for Russian wording, so a shared localizer set earlier in the process
    // must not decide the language.
    Localizer::setShared(nullptr);
    const QByteArray cases[] = {
        "{\"mcpServers\": {\"github\": {\"command\": \"gh\"}",  // cut short
        "// my servers\n{\"mcpServers\": {}}",                  // a comment
        "{\"mcpServers\": {\"a\": {\"command\": \"x\",}}}",     // a trailing comma
        "[{\"mcpServers\": {}}]",                               // no object at the top
        "\"just text\"",
    };
    for (const QByteArray& bad : cases) {
        // A new Config for each case, so that the count of files at the end sees only what this
        // case left.
        Config c;
        test::writeFile(c.file, bad);
        const auto added = c.installer.addToClaudeDesktop();
        ASSERT_FALSE(added.has_value()) << bad.constData();
        EXPECT_TRUE(added.error().contains(c.file)) << added.error().toStdString();
        EXPECT_TRUE(added.error().contains(QStringLiteral("оставлен как есть"))) << added.error().toStdString();
        // Its result is not looked at; the byte comparison after it covers both attempts, adding
        // and removing.
        c.installer.removeFromClaudeDesktop();
        EXPECT_EQ(test::readFile(c.file), bad);
        EXPECT_FALSE(QFileInfo::exists(c.backup));
        EXPECT_FALSE(c.installer.isInClaudeDesktop());
        // The one file is the configuration itself. Hidden files are counted too, so a temporary
        // file left beside it would show.
        EXPECT_EQ(QDir(c.root + "/Claude").entryList(QDir::Files | QDir::Hidden).size(), 1) << bad.constData();
    }
    // The error names the line.
    Config c;
    test::writeFile(c.file, "{\n  \"mcpServers\": {\n    \"a\": 1,\n  }\n}\n");
    EXPECT_TRUE(c.installer.addToClaudeDesktop().error().contains(QStringLiteral("строке 4")));

    // A file of only white space holds nothing, and counts as empty.
    Config blank;
    test::writeFile(blank.file, " \n");
    EXPECT_TRUE(blank.installer.addToClaudeDesktop().has_value());
    EXPECT_EQ(blank.servers(), (QJsonObject{{QStringLiteral("voxtell"), kEntry}}));
}

TEST(MCPInstaller, AnUnreadableFileIsLeftAsItIs) {
    Config c;
    // mkpath makes a folder at the file's own path, with another inside. It cannot be read as a
    // file even by root, so this half of the test holds for every user.
    QDir().mkpath(c.file + "/inside");  // a folder where the file should be
    const auto added = c.installer.addToClaudeDesktop();
    ASSERT_FALSE(added.has_value());
    EXPECT_TRUE(added.error().contains(QStringLiteral("не читается"))) << added.error().toStdString();
    EXPECT_TRUE(QFileInfo(c.file + "/inside").isDir());
    if (::geteuid() == 0) return;  // root reads every file
    Config locked;
    test::writeFile(locked.file, R"({"mcpServers": {"github": {}}})");
    // The owner may still write but not read, so an installer that took a failed read for an empty
    // file could overwrite the other servers.
    QFile::setPermissions(locked.file, QFileDevice::WriteOwner);
    EXPECT_FALSE(locked.installer.addToClaudeDesktop().has_value());
    // Reading is allowed again only so that the test can compare the content.
    QFile::setPermissions(locked.file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(test::readFile(locked.file), R"({"mcpServers": {"github": {}}})");
}

TEST(MCPInstaller, AFolderThatCannotBeMadeIsReported) {
    Config c;
    // A plain file holds the folder's name, so the folder cannot be made, whoever runs the test.
    // The error still has to name the configuration file.
    test::writeFile(c.root + "/Claude", "a file where the folder should be");
    const auto added = c.installer.addToClaudeDesktop();
    ASSERT_FALSE(added.has_value());
    EXPECT_TRUE(added.error().contains(c.file)) << added.error().toStdString();
    EXPECT_EQ(test::readFile(c.root + "/Claude"), "a file where the folder should be");
}

// Renaming a new file over the path would leave a plain file where the link was and the real one
// unchanged; the checks on the link and on its target catch both.
TEST(MCPInstaller, WritesThroughASymbolicLink) {
    Config c;
    const QString real = c.root + QStringLiteral("/dotfiles/claude.json");
    test::writeFile(real, R"({"mcpServers": {"github": {"command": "gh"}}})");
    QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Making a link does not make the folder it goes into.
    QDir().mkpath(c.root + "/Claude");
    ASSERT_TRUE(QFile::link(real, c.file));
    ASSERT_TRUE(c.installer.addToClaudeDesktop().has_value());
    EXPECT_TRUE(QFileInfo(c.file).isSymLink());
    EXPECT_EQ(test::fileMode(real), 0600);
    const QJsonObject servers = QJsonDocument::fromJson(test::readFile(real)).object().value("mcpServers").toObject();
    EXPECT_TRUE(servers.contains("github"));
    EXPECT_TRUE(servers.contains("voxtell"));
    // The backup lies beside the link, not beside the file it points to, and holds the target's
    // earlier content.
    EXPECT_EQ(test::readFile(c.backup), R"({"mcpServers": {"github": {"command": "gh"}}})");

    // A link whose file is gone: the file is made where the link points.
    QFile::remove(real);
    ASSERT_TRUE(c.installer.addToClaudeDesktop().has_value());
    EXPECT_TRUE(QFileInfo(c.file).isSymLink());
    // Read at the link's target, so this also shows that the file was made there, with the mode of
    // a new file.
    EXPECT_EQ(test::fileMode(real), 0600);
}

// The path is quoted even when nothing in it needs it, as the second command shows.
TEST(MCPInstaller, CommandsCarryThePathAsOneShellWord) {
    EXPECT_EQ(MCPInstaller("c", "/opt/My Apps/voxtell-mcp").codexCommand(),
              "codex mcp add voxtell -- '/opt/My Apps/voxtell-mcp'");
    EXPECT_EQ(MCPInstaller("c", "/usr/lib/voxtell/voxtell-mcp").claudeCodeCommand(),
              "claude mcp add voxtell -s user -- '/usr/lib/voxtell/voxtell-mcp'");
    // Whatever the path holds, a shell reads it back unchanged and runs nothing from it.
    const QString marker = test::freshFolder("quoting") + "/ran";
    // The paths bring a single quote, which would end the quoting early, and two command
    // substitutions that would create the marker file if the shell ran them. The others add a
    // variable, a wildcard, separators, a backslash and quotes in a row.
    for (const QString& path :
         {QStringLiteral("/home/o'brien/My \"Apps\"/voxtell-mcp"), QStringLiteral("/tmp/$(touch ") + marker + ")/x",
          QStringLiteral("/tmp/`touch ") + marker + "`/$HOME/*/x;y|z&\\n", QStringLiteral("/tmp/''/'")}) {
        QProcess sh;
        // printf with '%s' adds no newline and leaves backslashes in its argument alone, so the
        // output is exactly the word the shell read. A path split at its spaces would come back
        // with the pieces run together and fail the comparison.
        sh.start("/bin/sh", {"-c", "printf '%s' " + MCPInstaller::shellQuoted(path)});
        ASSERT_TRUE(sh.waitForFinished(voxtell::test::scaled(5000)));
        EXPECT_EQ(QString::fromUtf8(sh.readAllStandardOutput()), path);
        EXPECT_FALSE(QFileInfo::exists(marker)) << path.toStdString();
    }
}

// The section: its switches, what it shows, and its actions through the dialog and clipboard.
struct Section {
    // The model is declared last and so destroyed first, before the preferences, installer and
    // clipboard it was built with.
    Config config;
    Preferences prefs{test::freshFolder("mcp-prefs") + "/prefs.json"};
    test::FakeClipboard clipboard;
    QList<Confirmation> asked;
    bool answer = true;
    std::unique_ptr<MCPSectionModel> model;

    Section() { make(); }
    // Called again, it replaces the model with a new one over the same preferences and file, as a
    // new start would. The callback holds this, so a Section must stay where it was made while its
    // model lives.
    void make() {
        // Stands in for the dialog: it records the question and returns whatever answer the test
        // has set beforehand.
        model = std::make_unique<MCPSectionModel>(prefs, config.installer, clipboard, [this](const Confirmation& q) {
            asked << q;
            return answer;
        });
    }
};

// Either switch alone shows the connections: first only video is on, at the end only the other
// one. Three setter calls, each changing a value, give three signals.
TEST(MCPSectionModel, SwitchesAreStoredAsBooleansAndShowTheConnections) {
    Section s;
    EXPECT_FALSE(s.model->enabled());
    EXPECT_FALSE(s.model->showsConnections());
    int changes = 0;
    QObject::connect(s.model.get(), &MCPSectionModel::changed, [&] { ++changes; });
    s.model->setVideoEnabled(true);
    EXPECT_TRUE(s.model->showsConnections());
    EXPECT_EQ(s.prefs.storedValue("mcpVideoEnabled"), QJsonValue(true));
    s.model->setEnabled(true);
    s.model->setVideoEnabled(false);
    EXPECT_TRUE(s.model->showsConnections());
    EXPECT_EQ(s.prefs.storedValue("mcpEnabled"), QJsonValue(true));
    EXPECT_TRUE(s.prefs.isStoredFalse("mcpVideoEnabled"));
    EXPECT_EQ(changes, 3);
}

TEST(MCPSectionModel, ConnectAsksFirstAndSaysHowItWent) {
    Section s;
    s.answer = false;
    s.model->connectClaude();
    ASSERT_EQ(s.asked.size(), 1);
    EXPECT_EQ(s.asked[0].message, "Подключить Voxtell к Claude?");
    EXPECT_EQ(s.asked[0].confirm, "Подключить");
    EXPECT_EQ(s.asked[0].cancel, "Отмена");
    EXPECT_FALSE(QFileInfo::exists(s.config.file));  // declined: nothing written
    EXPECT_FALSE(s.model->message().has_value());

    s.answer = true;
    s.model->connectClaude();
    EXPECT_TRUE(s.model->claudeConnected());
    EXPECT_EQ(s.model->message(), "Готово! Перезапустите Claude — Voxtell появится в списке подключений.");
    EXPECT_TRUE(s.config.servers().contains("voxtell"));

    // Disconnecting follows the file and keeps the message.
    s.model->disconnectClaude();
    EXPECT_FALSE(s.model->claudeConnected());
    EXPECT_EQ(s.model->message(), "Готово! Перезапустите Claude — Voxtell появится в списке подключений.");

    // A file that cannot be read back: the reason is shown and the file stays.
    test::writeFile(s.config.file, "{ broken");
    // The answer is still yes, so it is the unreadable file that stops this attempt, not the user.
    s.model->connectClaude();
    EXPECT_FALSE(s.model->claudeConnected());
    ASSERT_TRUE(s.model->message().has_value());
    EXPECT_TRUE(s.model->message()->startsWith("Не получилось: ")) << s.model->message()->toStdString();
    EXPECT_EQ(test::readFile(s.config.file), "{ broken");
}

TEST(MCPSectionModel, ReadsTheEntryWhenMadeAndCopiesTheCommands) {
    Section s;
    // Written after the model was made, so the model does not see it until make() builds a new
    // one. The command is not our server's path, and the entry still counts as connected.
    test::writeFile(s.config.file, R"({"mcpServers": {"voxtell": {"command": "/elsewhere"}}})");
    EXPECT_FALSE(s.model->claudeConnected());  // read when it was made
    s.make();
    EXPECT_TRUE(s.model->claudeConnected());

    s.model->copyCodexCommand();
    EXPECT_EQ(s.clipboard.text(), "codex mcp add voxtell -- '/opt/voxtell/bin/voxtell-mcp'");
    s.model->copyClaudeCodeCommand();
    EXPECT_EQ(s.clipboard.text(), "claude mcp add voxtell -s user -- '/opt/voxtell/bin/voxtell-mcp'");
    EXPECT_EQ(s.model->message(), "Команда скопирована — вставьте её в терминал и нажмите Enter.");
}

}  // namespace
