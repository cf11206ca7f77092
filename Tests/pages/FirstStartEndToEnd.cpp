// The first start of the real program, as a user meets it: a private X server, session and
// accessibility buses and a PulseAudio server (with-services.sh x11,dbus,atspi,pulse), an
// empty home with no network (the model hub's address is a port of this machine where nothing
// listens). The test reads and presses the program's windows through its own accessibility
// tree, as a screen reader would.
//   - With the generated Whisper model in the data folder: the wizard leads to home.
//   - With no model: the speech model's download fails, and each row and the free-space line
//     say what is true then, in Russian and in English; the window is pictured from the screen.
#include "support/AccessibleProgram.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QScreen>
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
        // An empty home with no network: the model hub on a port where nothing listens.
        QDir(dataFolder()).removeRecursively();
        QFile::remove(prefsFile());
        test::writeFile(prefsFile(), R"({"modelHubURL":"http://127.0.0.1:9"})");
    }

    void TearDown() override { stop(); }

    // The speech model the program asks for by default, as a finished download leaves it; its
    // folder's size in bytes.
    static qint64 placeSpeechModel() {
        const QString folder = dataFolder() + QStringLiteral(
                                                  "/Models/models/ggerganov/whisper.cpp/"
                                                  "openai_whisper-large-v3-v20240930_turbo");
        EXPECT_TRUE(QDir().mkpath(folder));
        EXPECT_TRUE(
            QFile::copy(QStringLiteral(VOXTELL_WHISPER_TINY_MODEL), folder + QStringLiteral("/ggml-model.bin")));
        test::writeFile(folder + QStringLiteral("/config.json"), R"({"file":"ggml-model.bin"})");
        return QFileInfo(folder + QStringLiteral("/ggml-model.bin")).size() +
               QFileInfo(folder + QStringLiteral("/config.json")).size();
    }

    void start(const QString& language = QStringLiteral("ru")) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("LANGUAGE"), language);  // the system's language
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
    std::optional<Element> find(const std::function<bool(const Element&)>& match, voxtell::test::Bound timeout_ms = 30000) {
        QElapsedTimer clock;
        clock.start();
        do {
            std::optional<Element> found;
            const Node root = hold(application(app_.processId()));
            walk(
                root.get(),
                [&](AtspiAccessible* a) {
                    if (found) return;
                    Element e{hold(static_cast<AtspiAccessible*>(g_object_ref(a))), nameOf(a), descriptionOf(a),
                              roleOf(a)};
                    if (match(e)) found = e;
                },
                [&](AtspiAccessible*) { return !found; });
            if (found) return found;
            QTest::qWait(150);
        } while (clock.elapsed() < voxtell::test::scaled(timeout_ms));
        std::fprintf(stderr, "[find] not shown within %d ms; shown: %s\n", voxtell::test::scaled(timeout_ms),
                     qPrintable(shownSummary(app_.processId())));
        return std::nullopt;
    }
    std::optional<Element> named(const QString& name, AtspiRole role, voxtell::test::Bound timeout_ms = 30000) {
        return find([&](const Element& e) { return e.name == name && e.role == role; }, timeout_ms);
    }
    // A label on the screen now whose text `match` accepts.
    std::optional<Element> shownLabel(const std::function<bool(const QString&)>& match, voxtell::test::Bound timeout_ms = 30000) {
        return find(
            [&](const Element& e) {
                return e.role == ATSPI_ROLE_LABEL && match(e.name) && hasState(e.node.get(), ATSPI_STATE_SHOWING);
            },
            timeout_ms);
    }
    bool stepDone(int number, const QString& title, voxtell::test::Bound timeout_ms = 30000) {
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

    const qint64 modelBytes = placeSpeechModel();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(named(QStringLiteral("Добро пожаловать в Voxtell"), ATSPI_ROLE_LABEL)) << "no first-run window\n"
                                                                                       << diagnostics().toStdString();

    // Step 1: the model is prepared (a spinner and "Подготовка…" while it loads), then done.
    EXPECT_TRUE(stepDone(1, QStringLiteral("Загрузка моделей"))) << diagnostics().toStdString();
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("openai_whisper-large-v3-v20240930_turbo ready")))
        << diagnostics().toStdString();
    EXPECT_TRUE(named(QStringLiteral("Готово"), ATSPI_ROLE_LABEL));  // the speech row's state
    // The speech row names the size of the model in place, in megabytes to one decimal.
    ASSERT_GE(modelBytes, 1'000'000);
    ASSERT_LT(modelBytes, 1'000'000'000);
    QString megabytes = QLocale(QLocale::Russian).toString(double(modelBytes) / 1e6, 'f', 1);
    if (megabytes.endsWith(QLatin1String(",0"))) megabytes.chop(2);
    EXPECT_TRUE(named(megabytes + QStringLiteral(" МБ · превращает голос в текст"), ATSPI_ROLE_LABEL));
    // The AI module's download fails offline (it follows the ready speech model) in the words
    // the speech model's download uses for the same cause.
    EXPECT_TRUE(
        named(QStringLiteral("Не удалось скачать модель: сервер 127.0.0.1 не принимает соединения"), ATSPI_ROLE_LABEL));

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

// What the offline first start shows, in one interface language.
struct Offline {
    const char* language;
    const char* welcome;
    const char* retry;    // the speech row's button
    const char* failure;  // beside it: why
    const char* waits;    // the AI module's state: it follows the speech model, nothing runs
    const char* follows;  // its tag
    const char* queued;   // what it must not say: nothing is running
    const char* free;     // the free-space line: free space, and no word of a download running
    const char* running;
};

void PrintTo(const Offline& offline, std::ostream* os) { *os << offline.language; }

class OfflineFirstStart : public FirstStart, public ::testing::WithParamInterface<Offline> {};

// No model and no network: the speech model's download fails at once. Its row offers
// "Повторить" and says why; the AI module, which follows the speech model, says that it waits
// for it (no spinner, no "В очереди": nothing runs); the free-space line says nothing of a
// download running. The window, as the screen shows it, goes to the screenshots.
TEST_P(OfflineFirstStart, EachRowAndTheFreeSpaceLineSayWhatIsTrueNow) {
    const Offline& t = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(QString::fromLatin1(t.language)));
    const auto welcome = named(QString::fromUtf8(t.welcome), ATSPI_ROLE_LABEL);
    ASSERT_TRUE(welcome) << "no first-run window\n" << diagnostics().toStdString();

    EXPECT_TRUE(named(QString::fromUtf8(t.retry), ATSPI_ROLE_PUSH_BUTTON)) << diagnostics().toStdString();
    EXPECT_TRUE(shownLabel([&](const QString& text) { return text == QString::fromUtf8(t.failure); }));
    EXPECT_TRUE(shownLabel([&](const QString& text) { return text == QString::fromUtf8(t.waits); }));
    EXPECT_TRUE(shownLabel([&](const QString& text) { return text == QString::fromUtf8(t.follows); }));
    const QString free = QString::fromUtf8(t.free);
    const auto freeLine = shownLabel([&](const QString& text) { return text.startsWith(free); });
    ASSERT_TRUE(freeLine);
    EXPECT_FALSE(freeLine->name.contains(QString::fromUtf8(t.running))) << freeLine->name.toStdString();
    EXPECT_FALSE(shownLabel([&](const QString& text) { return text == QString::fromUtf8(t.queued); }, 1000));

    // The window as the screen shows it.
    Node window = welcome->node;
    for (Node parent; (parent = hold(atspi_accessible_get_parent(window.get(), nullptr))) &&
                      roleOf(parent.get()) != ATSPI_ROLE_APPLICATION;)
        window = parent;
    const QRect frame = extentsOf(window);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
    const QString shot = QStringLiteral(VOXTELL_SHOTS_DIR "/first-start-offline-%1.png").arg(t.language);
    EXPECT_TRUE((frame.isValid() ? screen.copy(frame) : screen).save(shot)) << shot.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, OfflineFirstStart,
    ::testing::Values(
        Offline{"ru", "Добро пожаловать в Voxtell", "Повторить",
                "Не удалось скачать модель: сервер 127.0.0.1 не принимает соединения", "Ждёт модель распознавания",
                "скачается следом", "В очереди", "Свободно на диске: ", "качается"},
        Offline{"en", "Welcome to Voxtell", "Retry",
                "Could not download the model: the server 127.0.0.1 does not accept connections",
                "Waits for the speech model", "downloads next", "Queued", "Free disk space: ", "downloads"}),
    [](const ::testing::TestParamInfo<Offline>& info) { return std::string(info.param.language); });

}  // namespace
