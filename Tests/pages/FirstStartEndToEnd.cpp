// The first start of the real program, as a user meets it: a private X server, session and
// accessibility buses and a PulseAudio server (with-services.sh x11,dbus,atspi,pulse), an
// empty home with only the generated Whisper model in the data folder. The test reads and
// presses the program's windows through its own accessibility tree, as a screen reader would.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <functional>
#include <optional>

using namespace voxtell;

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

QString output(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30'000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString dataFolder() { return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Voxtell"); }
QString prefsFile() { return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/com.tarvick.voxtell.json"); }
QString diagnostics() { return QString::fromUtf8(test::readFile(dataFolder() + QStringLiteral("/diagnostics.log"))); }

// One element of another program's accessibility tree.
struct Element {
    QString service, path, name, description, role;
};

// The accessibility bus of the session, read with plain D-Bus calls.
class AccessibilityTree {
public:
    AccessibilityTree() {
        QDBusMessage ask =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(ask, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            bus_.emplace(
                QDBusConnection::connectToBus(reply.arguments().front().toString(), QStringLiteral("e2e-a11y")));
    }
    bool connected() const { return bus_ && bus_->isConnected(); }

    // Every element of the program named `app`, depth first; empty while it is not on the bus.
    QList<Element> elements(const QString& app) {
        QList<Element> out;
        for (const Element& a :
             children({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")})) {
            if (describe(a).name != app) continue;
            walk(a, out, 0);
        }
        return out;
    }

    bool press(const Element& e) {
        QDBusMessage msg = QDBusMessage::createMethodCall(e.service, e.path, QStringLiteral("org.a11y.atspi.Action"),
                                                          QStringLiteral("DoAction"));
        msg.setArguments({0});
        return bus_->call(msg, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

private:
    std::optional<QVariant> property(const Element& e, const QString& name) {
        QDBusMessage msg = QDBusMessage::createMethodCall(e.service, e.path, kProperties, QStringLiteral("Get"));
        msg.setArguments({kAccessible, name});
        const QDBusMessage reply = bus_->call(msg, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return reply.arguments().front().value<QDBusVariant>().variant();
    }
    Element describe(Element e) {
        e.name = property(e, QStringLiteral("Name")).value_or(QVariant()).toString();
        e.description = property(e, QStringLiteral("Description")).value_or(QVariant()).toString();
        QDBusMessage msg =
            QDBusMessage::createMethodCall(e.service, e.path, kAccessible, QStringLiteral("GetRoleName"));
        const QDBusMessage reply = bus_->call(msg, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            e.role = reply.arguments().front().toString();
        return e;
    }
    QList<Element> children(const Element& e) {
        QDBusMessage msg =
            QDBusMessage::createMethodCall(e.service, e.path, kAccessible, QStringLiteral("GetChildren"));
        const QDBusMessage reply = bus_->call(msg, QDBus::Block, 2000);
        QList<Element> out;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return out;
        const QDBusArgument arg = reply.arguments().front().value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            Element child;
            QDBusObjectPath path;
            arg.beginStructure();
            arg >> child.service >> path;
            arg.endStructure();
            child.path = path.path();
            if (!child.service.isEmpty() && child.path != QLatin1String("/org/a11y/atspi/null")) out << child;
        }
        arg.endArray();
        return out;
    }
    void walk(const Element& e, QList<Element>& out, int depth) {
        if (depth > 40) return;
        out << describe(e);
        for (const Element& child : children(e)) walk(child, out, depth + 1);
    }

    std::optional<QDBusConnection> bus_;
};

class FirstStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("PULSE_SERVER")) << "run through with-services.sh";
        ASSERT_TRUE(tree_.connected()) << "no accessibility bus";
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
        ASSERT_TRUE(app_.waitForStarted(5000));
    }

    void stop() {
        if (app_.state() == QProcess::NotRunning) return;
        ::kill(pid_t(app_.processId()), SIGTERM);
        if (!app_.waitForFinished(10000)) app_.kill();
    }

    // The first element that `match` accepts, waiting up to `timeout_ms` for one.
    std::optional<Element> find(const std::function<bool(const Element&)>& match, int timeout_ms = 30000) {
        QElapsedTimer clock;
        clock.start();
        do {
            for (const Element& e : tree_.elements(QStringLiteral("Voxtell")))
                if (match(e)) return e;
            QTest::qWait(150);
        } while (clock.elapsed() < timeout_ms);
        return std::nullopt;
    }
    std::optional<Element> named(const QString& name, const QString& role = {}, int timeout_ms = 30000) {
        return find([&](const Element& e) { return e.name == name && (role.isEmpty() || e.role == role); }, timeout_ms);
    }
    bool stepDone(int number, const QString& title, int timeout_ms = 30000) {
        const QString card = QStringLiteral("%1. %2").arg(number).arg(title);
        return find([&](const Element& e) { return e.name == card && e.description == QStringLiteral("Готово"); },
                    timeout_ms)
            .has_value();
    }

    AccessibilityTree tree_;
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
    ASSERT_TRUE(named(QStringLiteral("Добро пожаловать в Voxtell"), QStringLiteral("label")))
        << "no first-run window\n"
        << diagnostics().toStdString();

    // Step 1: the model is prepared (a spinner and "Подготовка…" while it loads), then done.
    EXPECT_TRUE(stepDone(1, QStringLiteral("Загрузка моделей"))) << diagnostics().toStdString();
    EXPECT_TRUE(diagnostics().contains(QStringLiteral("openai_whisper-large-v3-v20240930_turbo ready")))
        << diagnostics().toStdString();
    EXPECT_TRUE(named(QStringLiteral("Готово"), QStringLiteral("label")));  // the speech row's state

    // Step 2 names the default source; step 3 is done: this session posts keys.
    const auto microphone = find([&](const Element& e) {
        return e.role == QLatin1String("label") && e.name.contains(QStringLiteral("«") + description + u'»');
    });
    EXPECT_TRUE(microphone) << "no line names " << description.toStdString();
    EXPECT_TRUE(stepDone(2, QStringLiteral("Микрофон")));
    EXPECT_TRUE(stepDone(3, QStringLiteral("Вставка текста")));

    // "Включить" turns the session's accessibility switch on, and says what that means.
    const auto enable = named(QStringLiteral("Включить"), QStringLiteral("push button"));
    ASSERT_TRUE(enable);
    ASSERT_TRUE(tree_.press(*enable));
    const auto switched = [] {
        return output("dbus-send",
                      {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                       "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status", "string:IsEnabled"})
            .contains(QLatin1String("boolean true"));
    };
    EXPECT_TRUE(QTest::qWaitFor(switched, 10000));
    EXPECT_TRUE(find([](const Element& e) { return e.name.contains(QStringLiteral("нужно перезапустить")); }));

    // "Готово" stores `onboarded` and shows home.
    const auto done = named(QStringLiteral("Готово"), QStringLiteral("push button"));
    ASSERT_TRUE(done);
    ASSERT_TRUE(tree_.press(*done));
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return QJsonDocument::fromJson(test::readFile(prefsFile())).object().value("onboarded").toBool(); },
        10000));
    EXPECT_TRUE(named(QStringLiteral("Готов к диктовке"), QStringLiteral("label")));

    // A restart opens home, not the wizard.
    stop();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(named(QStringLiteral("Готов к диктовке"), QStringLiteral("label")));
    EXPECT_FALSE(named(QStringLiteral("Добро пожаловать в Voxtell"), QStringLiteral("label"), 2000));
}

}  // namespace
