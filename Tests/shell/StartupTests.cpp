/*
 * Runs the launch and shutdown sequences with callbacks that only write down their names, so that
 * a test can compare the order of the steps as a list. Recorder hands such callbacks to
 * Startup::finishLaunching, and its flags decide whether the launch ends early. A table checks
 * which window a set of inputs opens. The remaining tests cover the environment request and the
 * command line modes, and use real files to show that migration comes before the library is built.
 */
#include "core/LegacyMigration.h"
#include "core/Library.h"
#include "core/Preferences.h"
#include "core/Startup.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

#include <optional>

using namespace voxtell;

namespace {

// Launch steps that record the order in which they ran.
struct Recorder {
    QStringList calls;
    // The answers of the three steps that can end the launch early. With all of them false the
    // launch runs to its end.
    bool snapshots = false, selfTest = false, move = false;
    // Fields not named here keep their defaults, and NormalStartRunsEveryStepInOrder relies on the
    // result leading to the main window.
    WindowInputs inputs{.onboarded = true, .micAllowed = true, .axAllowed = true};

    // The callbacks hold a pointer to this Recorder, so it must stay alive and in place while the
    // steps are in use. windowInputs records nothing: calls shows which window was opened, but not
    // that the inputs were asked for.
    LaunchSteps steps() {
        // The returned callback keeps just the pointer to the name, which is enough because the
        // names passed below are string literals.
        auto note = [this](const char* name) { return [this, name] { calls << QString::fromLatin1(name); }; };
        return {
            .registerDefaults = note("defaults"),
            .runSnapshotsIfRequested =
                [this] {
                    // Recorded before answering, so a step that ends the launch still appears as
                    // the last entry.
                    calls << "snapshots";
                    return snapshots;
                },
            .runSelfTestIfRequested =
                [this] {
                    calls << "selftest";
                    return selfTest;
                },
            .announceLanguage = note("language"),
            .applyAppearance = note("appearance"),
            .offerMoveIfNeeded =
                [this] {
                    calls << "move";
                    return move;
                },
            .startController = note("controller"),
            .startFileInbox = note("inbox"),
            .startUpdater = note("updater"),
            .showTray = note("tray"),
            .windowInputs = [this] { return inputs; },
            .openMainWindow = note("main"),
            .openOnboarding = note("onboarding"),
        };
    }
};

TEST(Startup, NormalStartRunsEveryStepInOrder) {
    Recorder r;
    EXPECT_EQ(Startup::finishLaunching(r.steps()), LaunchOutcome::running);
    // The whole list is compared, so a step that ran twice, or the onboarding window opened beside
    // the main one, would fail here too.
    EXPECT_EQ(r.calls, QStringList({"defaults", "snapshots", "selftest", "language", "appearance", "move", "controller",
                                    "inbox", "updater", "tray", "main"}));
}

TEST(Startup, TakeOverAndMoveStopTheRest) {
    Recorder snap;
    snap.snapshots = true;
    EXPECT_EQ(Startup::finishLaunching(snap.steps()), LaunchOutcome::takenOver);
    EXPECT_EQ(snap.calls, QStringList({"defaults", "snapshots"}));

    Recorder test;
    test.selfTest = true;
    EXPECT_EQ(Startup::finishLaunching(test.steps()), LaunchOutcome::takenOver);
    EXPECT_EQ(test.calls, QStringList({"defaults", "snapshots", "selftest"}));

    // The move is offered after language and appearance but before the controller, so a program
    // about to move has not started its controller, inbox, updater or tray.
    Recorder move;
    move.move = true;
    EXPECT_EQ(Startup::finishLaunching(move.steps()), LaunchOutcome::moving);
    EXPECT_EQ(move.calls, QStringList({"defaults", "snapshots", "selftest", "language", "appearance", "move"}));
}

TEST(Startup, ShutdownRestoresVolumeThenUnloadsModel) {
    QStringList calls;
    // Both callbacks write to the local list by reference, which works because willTerminate runs
    // them before it returns.
    Startup::willTerminate(
        {.restoreVolume = [&] { calls << "volume"; }, .unloadLanguageModel = [&] { calls << "llm"; }});
    EXPECT_EQ(calls, QStringList({"volume", "llm"}));
}

// The rows below fill WindowInputs by position with plain true and false. Reordering its fields
// would still compile but change what each row means.
struct WindowCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    WindowInputs in;
    WindowChoice expected;
};

class WindowDecision : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowDecision, Table) { EXPECT_EQ(decideWindow(GetParam().in), GetParam().expected); }

// The rows fix an order of precedence. A true sixth value gives no window, even before onboarding.
// Otherwise a false among the first three gives the wizard, whatever the fourth and fifth say.
// Otherwise the main window opens, except when the fourth is false and the fifth is true.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowDecision,
    ::testing::Values(
        WindowCase{"ready_opens_main", {true, true, true, true, true}, WindowChoice::mainWindow},
        WindowCase{"ready_without_open_at_launch_opens_nothing", {true, true, true, false, true}, WindowChoice::none},
        WindowCase{"no_tray_opens_main_anyway", {true, true, true, false, false}, WindowChoice::mainWindow},
        WindowCase{
            "first_start_gets_wizard_even_with_permissions", {false, true, true, true, true}, WindowChoice::onboarding},
        WindowCase{"revoked_microphone_gets_wizard", {true, false, true, true, true}, WindowChoice::onboarding},
        WindowCase{"revoked_accessibility_gets_wizard", {true, true, false, false, true}, WindowChoice::onboarding},
        WindowCase{
            "first_start_without_tray_gets_wizard", {false, false, false, false, false}, WindowChoice::onboarding},
        WindowCase{"started_for_an_agent_opens_nothing", {true, true, true, true, true, true}, WindowChoice::none},
        WindowCase{"started_for_an_agent_before_onboarding_opens_nothing",
                   {false, true, false, true, false, true},
                   WindowChoice::none}),
    [](const auto& info) { return std::string(info.param.name); });

// voxtell-mcp's request to stay in the background is read once and not passed on to what the
// program starts (helpers, a second copy).
TEST(Startup, BackgroundRequestIsTakenFromTheEnvironment) {
    // A null value stands for a variable that is not set at all.
    const struct {
        const char* value;
        bool background;
    } table[] = {{"1", true}, {"0", false}, {"", false}, {nullptr, false}};
    for (const auto& c : table) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            qputenv("VOXTELL_BACKGROUND", c.value);
        } else {
            qunsetenv("VOXTELL_BACKGROUND");
        }
        EXPECT_EQ(Startup::takeBackgroundRequest(), c.background);
        EXPECT_FALSE(qEnvironmentVariableIsSet("VOXTELL_BACKGROUND"));
        // In the "1" row the first call returned true, so false here shows that the request was
        // used up by reading it.
        EXPECT_FALSE(Startup::takeBackgroundRequest());
    }
}

// The real migration and the real library, in the order of the start: the former
// product's history must be visible to the library when it first reads its files.
TEST(Startup, MigrationRunsBeforeTheLibraryReads) {
    const QString root = test::freshFolder(QStringLiteral("migration-order"));
    LegacyMigration::Paths paths;
    paths.formerDataFolder = root + "/Murmo";
    paths.dataFolder = root + "/Voxtell";
    paths.formerPreferencesFile = root + "/com.tarvick.murmo.json";
    paths.assistantConfigFile = root + "/claude.json";
    paths.serverCommand = root + "/voxtell-mcp";
    // The test itself writes history only to the former folder, so an entry later read through
    // dataFolder must have been brought there by the migration.
    QDir().mkpath(paths.formerDataFolder);
    test::writeFile(paths.formerDataFolder + "/history.json",
                    R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","date":"2026-01-02T10:00:00Z",)"
                    R"("text":"привет","duration":1.5,"source":"dictation"}])");
    Preferences prefs(root + "/prefs.json");

    QStringList order;
    // Stays empty until createController runs, so the library is not built before create reaches
    // that step.
    std::optional<Library> library;
    Startup::create({
        .migrate =
            [&] {
                order << "migrate";
                LegacyMigration::run(prefs, paths);
            },
        .createController =
            [&] {
                order << "library";
                library.emplace(paths.dataFolder, prefs);
            },
    });
    EXPECT_EQ(order, QStringList({"migrate", "library"}));
    // Stops the test here if the library was not built, since the next line dereferences it.
    ASSERT_TRUE(library);
    ASSERT_EQ(library->history().size(), 1);
    EXPECT_EQ(library->history().first().text, QStringLiteral("привет"));
}

TEST(Startup, CommandLineModes) {
    EXPECT_TRUE(Startup::isCommandLineMode({"voxtell", "--snapshots", "/tmp/x"}));
    EXPECT_TRUE(Startup::isCommandLineMode({"voxtell", "--test-ai"}));
    EXPECT_TRUE(Startup::isCommandLineMode({"voxtell", "--apply-dict"}));
    // An option alone does not make a command line mode: --lang with its value still means a
    // normal start.
    EXPECT_FALSE(Startup::isCommandLineMode({"voxtell", "--lang", "ja"}));
    EXPECT_FALSE(Startup::isCommandLineMode({"voxtell"}));
}

}  // namespace
