/*
 * Gives desktop tests a second application to act on, and the means to drive it. `runTargetWindow`
 * is the child's side: it builds a small Qt window, announces its process and window ids, then
 * answers commands from standard input inside its event loop. `TargetWindowProcess` is the
 * parent's side: it starts the child, reads that first "ready" line and then exchanges one line
 * for one line. Both directions are percent-encoded, so text with line breaks or Cyrillic still
 * fits on one line. Closing the child's input is what ends it.
 */
#include "TargetWindow.h"
#include "support/TestSupport.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

// Waits in a nested event loop instead of sleeping, so process output, timers and clipboard
// requests are still handled in the meantime.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The listed characters stay readable, so "ready 12 34" goes out as it is, while a line break
// becomes %0A. std::endl flushes, which matters because standard output is a pipe here and the
// parent would otherwise wait for a buffered answer.
void reply(const QString& line) { std::cout << line.toUtf8().toPercentEncoding(" ,:;/()<>=").constData() << std::endl; }

// The window of "--claims-active": it tells the accessibility bus that it is active whether it
// is or not, as an application does that has not taken in that it lost the focus.
QWidget* claimant = nullptr;

class AlwaysActive final : public QAccessibleWidget {
public:
    explicit AlwaysActive(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
    // Only the active flag is forced; the other flags stay as the real widget reports them.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.active = true;
        return s;
    }
};

// Qt offers the factory other objects too. Null for those lets Qt go on to its usual interfaces,
// so just the one window makes the false claim.
QAccessibleInterface* claimingFactory(const QString&, QObject* object) {
    return object && object == claimant ? new AlwaysActive(claimant) : nullptr;
}

}  // namespace

// Commands (answers are percent-encoded single lines):
//   focus field|list       give that widget the focus and activate the window
//   text                   the field's text
//   clear                  empty the field
//   set-field TEXT         the field's text, caret at the end
//   select FROM LEN        select part of the field
//   geometry               the field's rectangle on the screen: x y w h
//   set-clipboard          put three formats on the clipboard
//   clipboard              the clipboard's formats and data, "format=data;…"
//   set-primary TEXT       put the text on the primary selection
//   primary                the primary selection's text
//   freeze MS              block the event loop
int runTargetWindow(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when it is constructed.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // "--class NAME": the window's class (Qt reads the name when the application is made);
    // "--announce ID": the window announces that desktop entry; "--claims-active": the window
    // says on the accessibility bus that it is active, always.
    const auto option = [argc, argv](const char* name) {
        // The bound leaves room for a value: an option that stands last counts as not given, and
        // argv is not read past its end.
        for (int i = 1; i + 1 < argc; ++i)
            if (std::strcmp(argv[i], name) == 0) return QString::fromLocal8Bit(argv[i + 1]);
        return QString();
    };
    const QString cls = option("--class");
    if (!cls.isEmpty()) QApplication::setApplicationName(cls);
    QApplication app(argc, argv);
    if (cls.isEmpty()) QApplication::setApplicationName(QStringLiteral("voxtell-target"));
    if (const QString desktop = option("--announce"); !desktop.isEmpty()) QGuiApplication::setDesktopFileName(desktop);
    QWidget window;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--claims-active") == 0) {
            // Set before the window is shown, so that an interface Qt makes for it, and then
            // keeps, comes from the factory.
            claimant = &window;
            QAccessible::installFactory(claimingFactory);
        }
    window.setWindowTitle(QStringLiteral("Цель"));
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(QStringLiteral("Заголовок проекта Kubernetes"));
    auto* field = new QLineEdit;
    field->setAccessibleName(QStringLiteral("Поле ввода"));
    auto* password = new QLineEdit(QStringLiteral("секрет123"));
    password->setEchoMode(QLineEdit::Password);
    password->setAccessibleName(QStringLiteral("Пароль"));
    auto* list = new QListWidget;
    list->addItems({QStringLiteral("Первый"), QStringLiteral("Второй")});
    list->setCurrentRow(0);
    layout->addWidget(label);
    layout->addWidget(field);
    layout->addWidget(password);
    layout->addWidget(list);
    auto* hidden = new QLabel(QStringLiteral("Скрытая подпись"));
    layout->addWidget(hidden);
    // An explicit hide outlasts the parent's show(), so this label is in the widget tree but not
    // on the screen.
    hidden->hide();
    window.resize(400, 300);
    window.move(40, 40);
    window.show();
    window.activateWindow();
    field->setFocus();

    // Commands arrive as events of the main loop, so between them the window goes on handling
    // focus changes and clipboard requests.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string raw;
        // End of input means that the parent closed the pipe or is gone, and the window then quits
        // by itself.
        if (!std::getline(std::cin, raw)) {
            app.quit();
            return;
        }
        const QString line = QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray::fromStdString(raw)));
        const QString cmd = line.section(QLatin1Char(' '), 0, 0);
        // Takes everything after the first space, so "set-field a b" sets "a b".
        const QString arg = line.section(QLatin1Char(' '), 1);
        if (cmd == QLatin1String("focus")) {
            window.activateWindow();
            (arg == QLatin1String("list") ? static_cast<QWidget*>(list) : field)->setFocus();
            reply(QStringLiteral("ok"));
        } else if (cmd == QLatin1String("active")) {
            // This is Qt's own view of the focus, which "--claims-active" does not change.
            reply(window.isActiveWindow() ? QStringLiteral("yes") : QStringLiteral("no"));
        } else if (cmd == QLatin1String("text")) {
            reply(field->text());
        } else if (cmd == QLatin1String("clear")) {
            field->clear();
            reply(QStringLiteral("ok"));
        } else if (cmd == QLatin1String("set-field")) {
            field->setText(arg);
            reply(QStringLiteral("ok"));
        } else if (cmd == QLatin1String("select")) {
            // "select 2 5" selects five characters from position 2. A missing or unreadable number
            // counts as 0.
            field->setSelection(arg.section(QLatin1Char(' '), 0, 0).toInt(),
                                arg.section(QLatin1Char(' '), 1, 1).toInt());
            reply(QStringLiteral("ok"));
        } else if (cmd == QLatin1String("geometry")) {
            const QRect r(field->mapToGlobal(QPoint(0, 0)), field->size());
            reply(QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
        } else if (cmd == QLatin1String("set-clipboard")) {
            auto* data = new QMimeData;
            data->setText(QStringLiteral("старый буфер"));
            data->setHtml(QStringLiteral("<i>старый буфер</i>"));
            // The length is given so that the bytes are taken as binary data and not as a C
            // string.
            data->setData(QStringLiteral("application/x-voxtell-test"), QByteArray("\x01\x02\x03", 3));
            // The clipboard takes ownership of the object, so it must not be deleted here.
            QApplication::clipboard()->setMimeData(data);
            reply(QStringLiteral("ok"));
        } else if (cmd == QLatin1String("clipboard")) {
            const QMimeData* data = QApplication::clipboard()->mimeData();
            QStringList parts;
            // Data goes out as hex, which cannot contain the ';' between formats: the three test
            // bytes read "application/x-voxtell-test=010203". A format that is absent leaves
            // nothing after its '='.
            for (const char* f : {"text/plain", "text/html", "application/x-voxtell-test"})
                parts << QString::fromLatin1(f) + QLatin1Char('=') +
                             QString::fromUtf8(data ? data->data(QString::fromLatin1(f)).toHex() : QByteArray());
            reply(parts.join(QLatin1Char(';')));
        } else if (cmd == QLatin1String("set-primary")) {
            QApplication::clipboard()->setText(arg, QClipboard::Selection);
            reply(QStringLiteral("ok"));
        } else if (cmd == QLatin1String("primary")) {
            reply(QApplication::clipboard()->text(QClipboard::Selection));
        } else if (cmd == QLatin1String("freeze")) {
            // Answered before the sleep, so that the parent's `ask` returns at once and can work
            // against a window that is blocked.
            reply(QStringLiteral("ok"));
            QThread::msleep(arg.toULong());
        } else {
            reply(QStringLiteral("unknown"));
        }
    });
    reply(QStringLiteral("ready %1 %2").arg(::getpid()).arg(window.winId()));
    return app.exec();
}

// The flag has to come first, because `targetWindowTestMain` looks for it in argv[1] alone.
TargetWindowProcess::TargetWindowProcess(const QStringList& options)
    : TargetWindowProcess(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--target-window")} + options) {}

TargetWindowProcess::TargetWindowProcess(const QString& program, const QStringList& arguments) {
    process_.setProgram(program);
    process_.setArguments(arguments);
    // The child's error output goes to the parent's own, which keeps warnings out of the answers
    // on standard output.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    const QString ready = readLine(15000);
    // "ready 4321 777" gives pid 4321 and window 777. If no line came in time, the sections are
    // empty and both become 0.
    pid = ready.section(QLatin1Char(' '), 1, 1).toInt();
    window = ready.section(QLatin1Char(' '), 2, 2).toULong();
}

TargetWindowProcess::~TargetWindowProcess() {
    // Closing the input lets the child quit by itself. One that is still frozen when the time is
    // up is killed, and the second wait collects it before the QProcess is destroyed.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(voxtell::test::scaled(3000))) process_.kill();
    process_.waitForFinished(voxtell::test::scaled(3000));
}

QString TargetWindowProcess::ask(const QString& command, voxtell::test::Bound timeout_ms) {
    // A line break inside the command is encoded, so the one appended here is the only one the
    // child sees.
    process_.write(command.toUtf8().toPercentEncoding(" ") + '\n');
    return readLine(timeout_ms);
}

QString TargetWindowProcess::askUntil(const QString& command, const QString& expected, voxtell::test::Bound timeout_ms) {
    QString answer;
    QElapsedTimer clock;
    clock.start();
    // Asks at least once, and checks the clock only after an answer and a pause. A slow answer can
    // therefore take the whole call past its limit.
    do {
        answer = ask(command);
        if (answer == expected) break;
        spin(50);
    } while (clock.elapsed() < voxtell::test::scaled(timeout_ms));
    return answer;
}

QString TargetWindowProcess::readLine(voxtell::test::Bound timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!process_.canReadLine() && clock.elapsed() < voxtell::test::scaled(timeout_ms)) spin(10);
    // Trimming comes before decoding: the line end goes, while an encoded line break in the text
    // stays. With nothing received the result is empty.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(process_.readLine().trimmed()));
}
