/*
 * Gives the self-test modes their common ground: the start of a mode, a stored preference, a
 * temporary folder with copies of the list files, and timed steps. The availability check and
 * start read the same table, so a mode the dispatcher lets through has a starter. The timed steps
 * run from the event loop and are tied to a context object.
 */
#include "selftest/SelfTest.h"

#include "core/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace voxtell::selftest {

bool SelfTestStarters::start(const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& output) const {
    const SelfTestStarter& starter = starters_[std::size_t(request.mode)];
    // An empty std::function throws when called, so the slot is tested first.
    return starter && starter(request, services, output);
}

DispatchChecks SelfTestStarters::checks(DispatchChecks outside) const {
    // Captures this: the starters must outlive the returned checks.
    outside.available = [this](SelfTestMode mode) { return has(mode); };
    return outside;
}

void keepPreference(Preferences& prefs, const QString& key, const QJsonValue& value) {
    prefs.reload();
    prefs.set(key, value);
}

namespace {

QString privateBase() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(runtime);
    if (!runtime.isEmpty() && info.isAbsolute() && info.isDir() && info.isWritable()) return runtime;
    return QDir::tempPath();
}

}  // namespace

PrivateStoreFolder::PrivateStoreFolder(const QString& dataFolder)
    : dir_(privateBase() + QStringLiteral("/voxtell-selftest-XXXXXX")) {
    if (!dir_.isValid()) return;
    for (const QString& name : copiedFiles()) {
        const QString from = dataFolder + QLatin1Char('/') + name;
        // A list that does not exist yet is simply left out of the folder.
        if (QFileInfo(from).isFile()) QFile::copy(from, dir_.filePath(name));
    }
}

const QStringList& PrivateStoreFolder::copiedFiles() {
    static const QStringList names{QStringLiteral("history.json"), QStringLiteral("dictionary.json"),
                                   QStringLiteral("app-rules.json"), QStringLiteral("snippets.json")};
    return names;
}

void pollEvery(QObject* context, std::chrono::milliseconds interval, std::function<bool()> step) {
    if (step()) return;
    auto* timer = new QTimer(context);
    timer->setInterval(interval);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step = std::move(step)] {
        if (!step()) return;
        timer->stop();
        // Deferred because this runs inside the timer's own signal; deleting it here would destroy
        // the lambda in mid-call.
        timer->deleteLater();
    });
    timer->start();
}

void after(QObject* context, std::chrono::milliseconds delay, std::function<void()> then) {
    QTimer::singleShot(delay, context, std::move(then));
}

}  // namespace voxtell::selftest
