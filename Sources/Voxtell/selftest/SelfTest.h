#pragma once

#include "selftest/SelfTestOutput.h"
#include "selftest/SelfTestRequest.h"
#include "selftest/SelfTestServices.h"

#include <QJsonValue>
#include <QString>
#include <QTemporaryDir>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace voxtell {

class Preferences;

namespace selftest {

// Starts one mode: an inline mode prints and finishes the output before it returns; a task
// mode sets up its steps on the main thread and returns at once. True when the mode took the
// process over.
using SelfTestStarter = std::function<bool(const SelfTestRequest&, SelfTestServices&, SelfTestOutput&)>;

// The starters of the modes, one per mode, filled by the application. A mode without one is
// passed over by the dispatcher like an absent flag.
class SelfTestStarters {
public:
    void add(SelfTestMode mode, SelfTestStarter starter) { starters_[std::size_t(mode)] = std::move(starter); }
    bool has(SelfTestMode mode) const { return bool(starters_[std::size_t(mode)]); }
    // Runs the starter of the request's mode; false when there is none.
    bool start(const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& output) const;

    // The dispatcher's checks with the modes limited to the ones that have a starter.
    DispatchChecks checks(DispatchChecks outside) const;

private:
    std::array<SelfTestStarter, kSelfTestModeCount> starters_;
};

// Stores a preference a mode leaves set, after reading the file again, so that the keys a
// running copy of the program wrote meanwhile survive.
void keepPreference(Preferences& prefs, const QString& key, const QJsonValue& value);

// A private folder (0700, below $XDG_RUNTIME_DIR when there is one, else the temporary
// folder) that holds copies of the library's lists from `dataFolder`: a self-test's stores
// live there, so nothing it does reaches the user's files. Removed with `remove()`.
class PrivateStoreFolder {
public:
    explicit PrivateStoreFolder(const QString& dataFolder);
    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    void remove() { dir_.remove(); }

    // The list files copied, by name.
    static const QStringList& copiedFiles();

private:
    QTemporaryDir dir_;
};

}  // namespace selftest
}  // namespace voxtell

namespace voxtell::selftest {

// The waits of a task mode, on the main thread without blocking it: the mode's next step runs
// from the event loop. Both end with `context`.
// Runs `step` at once and then every `interval` until it returns true.
void pollEvery(QObject* context, std::chrono::milliseconds interval, std::function<bool()> step);
// Runs `then` once `delay` has passed.
void after(QObject* context, std::chrono::milliseconds delay, std::function<void()> then);

}  // namespace voxtell::selftest
