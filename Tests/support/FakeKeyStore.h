#pragma once

#include "core/KeyStore.h"

#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrentRun>

#include <functional>
#include <type_traits>

namespace voxtell::test {

// A key store in memory that records what it was asked and fails on request. Like a real
// store it answers on a thread of its own, one call after another; `hold` keeps the answers
// back until `release`.
class FakeKeyStore final : public KeyStore {
public:
    // Read and changed on the store's thread while a call is answered; between calls, by
    // the test.
    QHash<QString, QString> items;
    QStringList calls;  // "read <service>", "write <service>", "remove <service>", as made
    std::optional<KeyStoreError> failRead, failWrite, failRemove, unreachable;

    FakeKeyStore() { thread_.setMaxThreadCount(1); }
    ~FakeKeyStore() override { thread_.waitForDone(); }

    void hold() { gate_.lock(); }
    void release() { gate_.unlock(); }

private:
    template <typename F>
    QFuture<std::invoke_result_t<F>> answer(F compute) {
        return QtConcurrent::run(&thread_, [this, compute] {
            const QMutexLocker wait(&gate_);
            return compute();
        });
    }

public:
    QFuture<KeyStoreResult<std::optional<QString>>> read(const QString& service) override {
        calls << "read " + service;
        return answer([this, service]() -> KeyStoreResult<std::optional<QString>> {
            if (unreachable) return std::unexpected(*unreachable);
            if (failRead) return std::unexpected(*failRead);
            if (!items.contains(service)) return std::optional<QString>();
            return std::optional<QString>(items.value(service));
        });
    }
    QFuture<KeyStoreResult<void>> write(const QString& service, const QString& key) override {
        calls << "write " + service;
        return answer([this, service, key]() -> KeyStoreResult<void> {
            if (unreachable) return std::unexpected(*unreachable);
            if (failWrite) return std::unexpected(*failWrite);
            items.insert(service, key);
            return {};
        });
    }
    QFuture<KeyStoreResult<void>> remove(const QString& service) override {
        calls << "remove " + service;
        return answer([this, service]() -> KeyStoreResult<void> {
            if (unreachable) return std::unexpected(*unreachable);
            if (failRemove) return std::unexpected(*failRemove);
            items.remove(service);
            return {};
        });
    }
    QFuture<std::optional<KeyStoreError>> problem() override {
        return answer([this] { return unreachable; });
    }

private:
    QThreadPool thread_;
    QMutex gate_;
};

}  // namespace voxtell::test
