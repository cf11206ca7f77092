#pragma once

#include "core/KeyStore.h"

#include <QHash>
#include <QStringList>

namespace voxtell::test {

// A key store in memory that records what it was asked and fails on request.
class FakeKeyStore final : public KeyStore {
public:
    QHash<QString, QString> items;
    QStringList calls;  // "read <service>", "write <service>", "remove <service>"
    std::optional<KeyStoreError> failRead, failWrite, failRemove, unreachable;

    KeyStoreResult<std::optional<QString>> read(const QString& service) override {
        calls << "read " + service;
        if (unreachable) return std::unexpected(*unreachable);
        if (failRead) return std::unexpected(*failRead);
        if (!items.contains(service)) return std::optional<QString>();
        return std::optional<QString>(items.value(service));
    }
    KeyStoreResult<void> write(const QString& service, const QString& key) override {
        calls << "write " + service;
        if (unreachable) return std::unexpected(*unreachable);
        if (failWrite) return std::unexpected(*failWrite);
        items.insert(service, key);
        return {};
    }
    KeyStoreResult<void> remove(const QString& service) override {
        calls << "remove " + service;
        if (unreachable) return std::unexpected(*unreachable);
        if (failRemove) return std::unexpected(*failRemove);
        items.remove(service);
        return {};
    }
    std::optional<KeyStoreError> problem() override { return unreachable; }
};

}  // namespace voxtell::test
