// The inline self-test checks on the real program, each compared line by line with its golden
// output, over a user's data folder of planted lists and desktop entries, in the Russian
// interface (its filler words and application names). The program sees no sound server,
// session bus or display. Afterwards the user's store files must be byte for
// byte as planted, and the switches the text check turns on stored beside the user's own keys.
#include "UserStores.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

using namespace voxtell;

namespace {

const QString kFixtures = QStringLiteral(VOXTELL_SELFTEST_FIXTURES);

QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }
QString prefsFile() { return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.tarvick.voxtell.json"); }

struct AppRun {
    int status = -1;
    QString out;
    qint64 ms = 0;
};

class InlineModesEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The user's lists, a meeting cut short (a self-test must not resume it) and preferences.
        stores() = std::make_unique<test::UserStores>(dataFolder());
        test::writeFile(prefsFile(), R"({"theme":"ocean","onboarded":true,"uiLanguage":"ru"})");
        // The level a running copy's dictation lowered the volume from: only a copy that takes
        // the running one's place may put it back, never a self-test beside it. (This record
        // names no device, so a normal start would drop it without asking the sound server.)
        test::writeFile(duckedRecord(), R"({"volume":80,"ducked":20})");

        // Desktop entries of the user's own, and none of the machine's.
        const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
        QDir().mkpath(apps);
        for (const QFileInfo& entry : QDir(kFixtures + "/applications").entryInfoList(QDir::Files))
            QFile::copy(entry.filePath(), apps + "/" + entry.fileName());
    }

    static QString duckedRecord() { return dataFolder() + "/volume-ducked.json"; }

    static std::unique_ptr<test::UserStores>& stores() {
        static std::unique_ptr<test::UserStores> planted;
        return planted;
    }

    static AppRun run(const QStringList& arguments, const QString& platform = QStringLiteral("offscreen")) {
        const QString home = test::home();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", platform);
        env.insert("LANG", "C.UTF-8");
        env.remove("LANGUAGE");
        env.remove("LC_ALL");
        env.insert("XDG_DATA_DIRS", test::freshFolder("no-machine-entries"));
        env.insert("XDG_RUNTIME_DIR", runtime());
        env.insert("PULSE_SERVER", "unix:" + home + "/no-sound-server");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-session-bus");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("XDG_SESSION_TYPE");
        QProcess app;
        app.setProcessEnvironment(env);
        app.setWorkingDirectory(kFixtures);
        QElapsedTimer clock;
        clock.start();
        app.start(QStringLiteral(VOXTELL_APP), arguments);
        AppRun result;
        if (!app.waitForFinished(voxtell::test::scaled(30'000))) {
            app.kill();
            app.waitForFinished();
            return result;
        }
        result.ms = clock.elapsed();
        result.status = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
        result.out = QString::fromUtf8(app.readAllStandardOutput());
        return result;
    }

    static QString runtime() {
        static const QString folder = [] {
            const QString f = test::freshFolder("runtime");
            QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            return f;
        }();
        return folder;
    }
};

TEST_F(InlineModesEndToEnd, EachCheckPrintsItsGoldenLinesAndLeavesTheUsersStoresAlone) {
    struct Case {
        const char* golden;
        QStringList arguments;
    };
    const std::vector<Case> cases{
        {"voice", {"--test-voice"}},
        {"text", {"--test-text"}},
        {"text", {"--test-text"}},  // twice: the user's rules, not the test's, are in force again
        {"smart", {"--test-smart"}},
        {"smart-builtin-file", {"--test-smart", "--builtin", "--file", "smart.txt"}},
        {"smart-unchanged", {"--file", "plain.txt", "--test-smart"}},
        {"smart", {"--test-smart", "--file", "missing.txt"}},  // falls back to the sample phrases
        {"code", {"--test-code", "code.txt"}},
        {"code-empty", {"--test-code", "missing.txt"}},
        {"filter", {"--test-filter"}},
        {"apply-dict", {"--apply-dict", "dictation.txt", "--test-filter"}},
        {"filter", {"--apply-dict", "missing.txt", "--test-filter"}},  // passed over
        {"filter", {"--test-filter", "--test-quiet"}},                 // a flag without its value is passed over
    };
    for (const Case& c : cases) {
        const AppRun result = run(c.arguments);
        const QString name = QString::fromLatin1(c.golden);
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(result.status, 0);
        EXPECT_LT(result.ms, 10'000);
        const QString golden = QString::fromUtf8(test::readFile(kFixtures + "/golden/" + name + ".txt"));
        EXPECT_FALSE(golden.isEmpty()) << name.toStdString();
        if (result.out != golden) {
            const QString actual = QDir::currentPath() + "/" + name + ".actual.txt";
            test::writeFile(actual, result.out.toUtf8());
            ADD_FAILURE() << "output differs from golden/" << name.toStdString() << ".txt; it is in "
                          << actual.toStdString() << ":\n"
                          << result.out.toStdString();
        }
    }

    EXPECT_EQ(stores()->written(), QStringList{});
    EXPECT_TRUE(QFileInfo::exists(duckedRecord())) << "a self-test put a running copy's volume back";
    // Nothing of the private copies is left behind.
    EXPECT_TRUE(QDir(runtime()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    // No status file for the agents' server: a self-test is not the running program.
    EXPECT_FALSE(QFile::exists(dataFolder() + "/file-queue.json"));

    const QJsonObject prefs = QJsonDocument::fromJson(test::readFile(prefsFile())).object();
    for (const char* key : {"cmdSend", "cmdNewLine", "cmdUndo", "removeSounds", "removeParasites", "appRulesOn"})
        EXPECT_EQ(prefs.value(key), QJsonValue(true)) << key;
    EXPECT_EQ(prefs.value("theme"), QJsonValue("ocean"));
}

// --help names every option and check, one line each, and --version the version: both answer
// on the terminal before anything starts (here with the X11 platform and no display, where
// any window system would abort) and end with 0. A check that prints an ERROR line ends with 1.
TEST_F(InlineModesEndToEnd, HelpVersionAndTheStatusOfAFailedCheck) {
    const AppRun help = run({"--help"}, QStringLiteral("xcb"));
    EXPECT_EQ(help.status, 0) << help.out.toStdString();
    const QStringList lines = help.out.split(u'\n');
    for (const char* flag :
         {"--help", "--version", "--lang", "--snapshots", "--promo-assets", "--test-gigaam", "--apply-dict",
          "--test-mode", "--test-whisper-variants", "--test-quiet", "--test-cloud", "--test-sound", "--test-progress",
          "--test-queue", "--test-record", "--test-code", "--test-voice", "--test-smart", "--test-translate",
          "--test-subs", "--test-ai", "--test-calls", "--test-text", "--test-filter", "--test-link",
          "--test-transcribe"}) {
        const QString start = QStringLiteral("  ") + QLatin1String(flag) + QLatin1Char(' ');
        EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(start))).size(), 1)
            << flag << "\n" << help.out.toStdString();
    }
    const AppRun version = run({"--version"}, QStringLiteral("xcb"));
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Voxtell \\d+\\.\\d+\\.\\d+ \\(.+\\)\n$")).match(version.out).hasMatch())
        << version.out.toStdString();

    // No translator here: the check says so on an ERROR line, and the status tells a script.
    const AppRun failed = run({"--test-translate", "привет"});
    EXPECT_TRUE(failed.out.startsWith("ERROR: ")) << failed.out.toStdString();
    EXPECT_EQ(failed.status, 1);
}

// The status comes from a check's own failure lines only: a file whose lines read "ERROR: …"
// or "FAILED: …" is printed back as it is, and the check still ends with 0.
TEST_F(InlineModesEndToEnd, TextACheckEchoesNeverDecidesItsStatus) {
    const QString file = test::freshFolder("echoed") + "/echoed.txt";
    // "клод" makes the smart dictionary change the text, so that --test-smart prints it back.
    test::writeFile(file, "ERROR: x\nFAILED: y\nоткрой клод\n");
    const std::vector<QStringList> runs{
        {"--apply-dict", file},
        {"--test-smart", "--file", file},
        {"--test-code", file},
    };
    for (const QStringList& arguments : runs) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const AppRun result = run(arguments);
        EXPECT_EQ(result.status, 0) << result.out.toStdString();
        if (arguments.first() != "--test-code") {
            EXPECT_TRUE(result.out.split(u'\n').contains("ERROR: x")) << result.out.toStdString();
        }
    }
}

}  // namespace
