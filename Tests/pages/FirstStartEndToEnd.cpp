// The first start of the real program, as a user meets it: a private X server, session and
// accessibility buses and a PulseAudio server (with-services.sh x11,dbus,atspi,pulse), an
// empty home with only the generated Whisper model in the data folder. The test reads and
// presses the program's windows through its own accessibility tree, as a screen reader would.
#include "support/AccessibleProgram.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

using namespace voxtell;
using namespace voxtell::test;

namespace {

QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }
QString prefsFile() { return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.tarvick.voxtell.json"); }
QString diagnostics() { return QString::fromUtf8(test::readFile(dataFolder() + QStringLiteral("/diagnostics.log"))); }

// One element of the program's accessibility tree, as it read when found.
struct Element {
    Node node;
    QString name, description;
    AtspiRole role;
};

class FirstStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run through with-services.sh";
        ASSERT_TRUE(atspi_init() >= 0) << "no accessibility bus";
        // An empty home: only the speech model the program asks for by default, as a finished
        // download leaves it, and no network (the AI module's download fails at once).
        ASSERT_FALSE(QFile::exists(prefsFile()));
        const QString folder = dataFolder() + QStringLiteral(
                                                  "/Models/models/ggerganov/whisper.cpp/"
                                                  "openai_whisper-large-v3-v20240930_turbo");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(
            QFile::copy(QStringLiteral(VOXTELL_WHISPER_TINY_MODEL), folder + QStringLiteral("/ggml-model.bin")));
        test::writeFile(folder + QStringLiteral("/config.json"), R"({"file":"ggml-model.bin"})");
        test::writeFile(prefsFile(), R"({"modelHubURL":"http://127.0.0.1:9"})");
    }

    void TearDown() override { stop(); }

    void start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("ru"));  // the system's language
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        app_.start(QStringLiteral(VOXTELL_APP), {});
        ASSERT_TRUE(app_.waitForStarted(voxtell::test::scaled(5000)));
    }

    void stop() {
        if (app_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(app_.processId()), SIGTERM);
        if (!app_.waitForFinished(voxtell::test::scaled(10000))) app_.kill();
    }

    // The first element that `match` accepts, waiting up to `timeout_ms` for one.
    std::optional<Element> find(const std::function<bool(const Element&)>& match, int timeout_ms = 30000) {
        QElapsedTimer clock;
        clock.start();
        do {
            std::optional<Element> found;
            const Node root = hold(application(app_.processId()));
            walk(
                root.get(),
                [&](AtspiAccessible* a) {
                    if (found) return;
                    Element e{nullptr, nameOf(a), descriptionOf(a), roleOf(a)};
                    if (!match(e)) return;
                    e.node = hold(static_cast<AtspiAccessible*>(g_object_ref(a)));
                    found = e;
                },
                [&](AtspiAccessible*) { return !found; });
            if (found) return found;
            QTest::qWait(150);
        } while (clock.elapsed() < voxtell::test::scaled(timeout_ms));
        std::fprintf(stderr, "[find] not shown within %d ms; shown: %s\n", voxtell::test::scaled(timeout_ms),
                     qPrintable(shownSummary(app_.processId())));
        return std::nullopt;
    }
    std::optional<Element> named(const QString& name, AtspiRole role, int timeout_ms = 30000) {
        return find([&](const Element& e) { return e.name == name && e.role == role; }, timeout_ms);
    }
    bool stepDone(int number, const QString& title, int timeout_ms = 30000) {
        const QString card = QStringLiteral("%1. %2").arg(number).arg(title);
        return find([&](const Element& e) { return e.name == card && e.description == QStringLiteral("Готово"); },
                    timeout_ms)
            .has_value();
    }

    QProcess app_;
};

TEST_F(FirstStart, TheWizardLeadsToHomeAndDoesNotComeBack) {
    // The server's default source: what the recorder opens with nothing chosen.
    const QString source = output("pactl", {"get-default-source"}).trimmed();
    ASSERT_FALSE(source.isEmpty());
    QString description;
    bool inSource = false;
    for (const QString& line : output("pactl", {"list", "sources"}).split('\n')) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("Name: "))) inSource = t.mid(6) == source;
        if (inSource && t.startsWith(QLatin1String("Description: "))) description = t.mid(13);
    }
    ASSERT_FALSE(description.isEmpty());

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(named(QStringLiteral("Добро пожаловать в Voxtell"), ATSPI_ROLE_LABEL)) << "no first-run window\n"
                                                                                       << diagnostics().toStdString();

    // Step 1: the model is prepared (a spinner and "Подготовка…" while it loads), then done.
    EXPECT_TRUE(stepDone(1, QStringLiteral("Загрузка моделей"))) << diagnostics().toStdString();
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("openai_whisper-large-v3-v20240930_turbo ready")))
        << diagnostics().toStdString();
    EXPECT_TRUE(named(QStringLiteral("Готово"), ATSPI_ROLE_LABEL));  // the speech row's state

    // Step 2 names the default source; step 3 is done: this session posts keys.
    const auto microphone = find([&](const Element& e) {
        return e.role == ATSPI_ROLE_LABEL && e.name.contains(QStringLiteral("«") + description + u'»');
    });
    EXPECT_TRUE(microphone) << "no line names " << description.toStdString();
    EXPECT_TRUE(stepDone(2, QStringLiteral("Микрофон")));
    EXPECT_TRUE(stepDone(3, QStringLiteral("Вставка текста")));

    // "Включить" turns the session's accessibility switch on, and says what that means.
    const auto enable = named(QStringLiteral("Включить"), ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(enable);
    ASSERT_TRUE(press(enable->node));
    const auto switched = [] {
        return output("dbus-send",
                      {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                       "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status", "string:IsEnabled"})
            .contains(QLatin1String("boolean true"));
    };
    EXPECT_TRUE(voxtell::test::waitUntil(switched, 10000));
    EXPECT_TRUE(find([](const Element& e) { return e.name.contains(QStringLiteral("нужно перезапустить")); }));

    // "Готово" stores `onboarded` and shows home.
    const auto done = named(QStringLiteral("Готово"), ATSPI_ROLE_PUSH_BUTTON);
    ASSERT_TRUE(done);
    ASSERT_TRUE(press(done->node));
    EXPECT_TRUE(voxtell::test::waitUntil(
        [] { return QJsonDocument::fromJson(test::readFile(prefsFile())).object().value("onboarded").toBool(); },
        10000));
    EXPECT_TRUE(named(QStringLiteral("Готов к диктовке"), ATSPI_ROLE_LABEL));

    // A restart opens home, not the wizard.
    stop();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(named(QStringLiteral("Готов к диктовке"), ATSPI_ROLE_LABEL));
    EXPECT_FALSE(named(QStringLiteral("Добро пожаловать в Voxtell"), ATSPI_ROLE_LABEL, 2000));
}

}  // namespace
