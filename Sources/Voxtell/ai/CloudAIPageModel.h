#pragma once

#include "CloudAI.h"

#include <QMap>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace voxtell {

class Preferences;

// What the cloud AI page shows and does: the master switch (`cloudAI`), the provider, the key
// of the provider (checked with the provider before it is stored), the model and a test
// request, and the per-task switches. Every cloud operation is `CloudAI`'s; this keeps the
// view state and writes the preferences. The key store answers later, so which providers
// hold a key is known only once `keysKnown()`.
//
// A check or test still running when the model goes away finishes without it: a key that
// passed its check is still stored, and the cloud switched on. Main thread.
class CloudAIPageModel : public QObject {
    Q_OBJECT
public:
    using Provider = CloudAI::Provider;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct ModelChoice {
        QString id;
        QString title;  // shown as it stands
        bool operator==(const ModelChoice&) const = default;
    };

    CloudAIPageModel(Preferences& prefs, CloudAI& cloud, Clock clock = std::chrono::steady_clock::now,
                     QObject* parent = nullptr);

    // The master switch.
    bool enabled() const;
    void setEnabled(bool on);

    // The chosen provider; a change clears the key field, the status and the test answer,
    // takes that provider's model and switches the cloud off when it has no key.
    Provider provider() const;
    void setProvider(Provider provider);

    bool keysKnown() const { return keysKnown_; }
    // A key is stored for the chosen provider (as last read from the key store).
    bool hasKey() const { return keys_.value(provider(), false); }

    // The key field.
    const QString& key() const { return key_; }
    void setKey(const QString& key);
    // The form of the provider's keys, for the field's placeholder ("sk-ant-…").
    static QString keyForm(Provider provider);
    // The host of the page where the provider gives out keys.
    static QString consoleHost(Provider provider);

    bool checking() const { return checking_; }
    bool canCheck() const;
    const std::optional<QString>& status() const { return status_; }
    bool statusOK() const { return statusOK_; }

    // The model picker: the provider's models, and the selected id when it is none of them.
    const QString& model() const { return model_; }
    QList<ModelChoice> modelChoices() const;
    void setModel(const QString& id);

    bool testing() const { return testing_; }
    const std::optional<QString>& testOut() const { return testOut_; }

    // A task's switch as shown: the stored Boolean, else on for prompts only.
    bool taskOn(AITask task) const { return tasks_.value(task, task == AITask::prompts); }
    void setTask(AITask task, bool on);
    static const QList<AITask>& tasks();

    // The key as typed, checked with the chosen provider, and stored for that same provider
    // when it passes.
    void check();
    // Deletes the stored key of the chosen provider (for OpenAI also the recognition key).
    void deleteKey();
    // A short request to the stored provider, key and model.
    void test();

Q_SIGNALS:
    void changed();

private:
    void loadKeys();
    void providerChanged();

    Preferences& prefs_;
    CloudAI& cloud_;
    Clock clock_;
    Provider shownProvider_;
    QMap<Provider, bool> keys_;
    bool keysKnown_ = false;
    quint64 keyReads_ = 0;  // only the latest read of the key store counts
    bool offWhenKnown_ = false;
    QString key_;
    bool checking_ = false;
    std::optional<QString> status_;
    bool statusOK_ = false;
    QMap<AITask, bool> tasks_;
    QString model_;
    bool testing_ = false;
    std::optional<QString> testOut_;
};

}  // namespace voxtell
