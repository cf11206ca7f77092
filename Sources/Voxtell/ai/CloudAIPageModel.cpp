#include "CloudAIPageModel.h"

#include "core/Localizer.h"
#include "core/Preferences.h"

#include <QPointer>
#include <QUrl>

#include <memory>

namespace voxtell {

namespace {

QString spacesAndTabsTrimmed(QString text) {
    while (text.startsWith(QLatin1Char(' ')) || text.startsWith(QLatin1Char('\t'))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char('\t'))) text.chop(1);
    return text;
}

}  // namespace

CloudAIPageModel::CloudAIPageModel(Preferences& prefs, CloudAI& cloud, Clock clock, QObject* parent)
    : QObject(parent), prefs_(prefs), cloud_(cloud), clock_(std::move(clock)), shownProvider_(cloud.provider()) {
    for (AITask task : tasks()) tasks_.insert(task, cloud_.taskOn(task));
    model_ = cloud_.model(shownProvider_);
    connect(&prefs_, &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String(CloudAI::kProviderKey) && provider() != shownProvider_)
            providerChanged();
        else if (key == QLatin1String(CloudAI::kEnabledKey))
            Q_EMIT changed();
    });
    loadKeys();
}

const QList<AITask>& CloudAIPageModel::tasks() {
    static const QList<AITask> list = {AITask::prompts, AITask::modes, AITask::summaries, AITask::translation};
    return list;
}

bool CloudAIPageModel::enabled() const { return prefs_.boolValue(QLatin1String(CloudAI::kEnabledKey), false); }

void CloudAIPageModel::setEnabled(bool on) { prefs_.set(QLatin1String(CloudAI::kEnabledKey), on); }

CloudAIPageModel::Provider CloudAIPageModel::provider() const { return cloud_.provider(); }

void CloudAIPageModel::setProvider(Provider provider) {
    prefs_.set(QLatin1String(CloudAI::kProviderKey), CloudAI::info(provider).raw);
}

void CloudAIPageModel::providerChanged() {
    shownProvider_ = provider();
    model_ = cloud_.model(shownProvider_);
    status_.reset();
    key_.clear();
    testOut_.reset();
    // A provider without a key cannot serve: the cloud goes off (and stays off on the way back).
    if (keysKnown_) {
        if (!hasKey()) setEnabled(false);
    } else {
        offWhenKnown_ = true;
    }
    Q_EMIT changed();
}

void CloudAIPageModel::loadKeys() {
    struct Reads {
        QMap<Provider, bool> keys;
        int left = 0;
    };
    const quint64 read = ++keyReads_;
    auto reads = std::make_shared<Reads>();
    reads->left = int(CloudAI::providers().size());
    for (const CloudAI::ProviderInfo& p : CloudAI::providers()) {
        cloud_.hasKey(p.provider).then(this, [this, read, reads, provider = p.provider](bool has) {
            reads->keys.insert(provider, has);
            if (--reads->left > 0 || read != keyReads_) return;
            keys_ = reads->keys;
            keysKnown_ = true;
            if (offWhenKnown_ && !hasKey()) setEnabled(false);
            offWhenKnown_ = false;
            Q_EMIT changed();
        });
    }
}

void CloudAIPageModel::setKey(const QString& key) {
    if (key == key_) return;
    key_ = key;
    Q_EMIT changed();
}

QString CloudAIPageModel::keyForm(Provider provider) {
    switch (provider) {
    case Provider::claude: return QStringLiteral("sk-ant-…");
    case Provider::openai: return QStringLiteral("sk-…");
    case Provider::gemini: break;
    }
    return QStringLiteral("AIza…");
}

QString CloudAIPageModel::consoleHost(Provider provider) { return QUrl(CloudAI::info(provider).consoleURL).host(); }

bool CloudAIPageModel::canCheck() const { return !checking_ && !spacesAndTabsTrimmed(key_).isEmpty(); }

QList<CloudAIPageModel::ModelChoice> CloudAIPageModel::modelChoices() const {
    QList<ModelChoice> choices;
    bool listed = false;
    for (const CloudAI::Model& m : CloudAI::info(provider()).models) {
        choices.append({m.id, L(m.titleKey)});
        listed = listed || m.id == model_;
    }
    if (!listed) choices.append({model_, model_});
    return choices;
}

void CloudAIPageModel::setModel(const QString& id) {
    if (id == model_) return;
    model_ = id;
    prefs_.set(CloudAI::modelKey(provider()), id);
    Q_EMIT changed();
}

void CloudAIPageModel::setTask(AITask task, bool on) {
    tasks_.insert(task, on);
    prefs_.set(CloudAI::taskKey(task), on);
    Q_EMIT changed();
}

void CloudAIPageModel::check() {
    if (!canCheck()) return;
    checking_ = true;
    Q_EMIT changed();
    // The key is checked and stored for the provider chosen now, whatever is chosen meanwhile.
    // The steps after the check run on the client, so they finish also when the page is gone.
    const Provider checked = provider();
    const QString key = key_;
    QPointer<CloudAIPageModel> self(this);
    Preferences* prefs = &prefs_;
    CloudAI* cloud = &cloud_;
    const auto finish = [self, checked](std::optional<QString> failure) {
        if (!self) return;
        self->checking_ = false;
        if (self->provider() == checked) {
            self->statusOK_ = !failure;
            self->status_ = failure ? *failure : L(QStringLiteral("Ключ работает — облачный ИИ включён"));
            if (!failure) self->key_.clear();
        }
        if (!failure) {
            self->keys_.insert(checked, true);
            self->loadKeys();
        }
        Q_EMIT self->changed();
    };
    cloud_.verify(checked, key).then(cloud, [=](const CloudAI::Result<void>& verified) {
        if (!verified) {
            finish(verified.error().description());
            return;
        }
        cloud->saveKey(checked, key).then(cloud, [=](const KeyStoreResult<void>& stored) {
            if (!stored) {
                finish(L(QStringLiteral("Ключ подходит, но не сохранился: %@"),
                         LafterColon(stored.error().description())));
                return;
            }
            // The cloud goes on for the provider whose key this is, not for one chosen meanwhile.
            if (cloud->provider() == checked) prefs->set(QLatin1String(CloudAI::kEnabledKey), true);
            finish(std::nullopt);
        });
    });
}

void CloudAIPageModel::deleteKey() {
    const Provider deleted = provider();
    QPointer<CloudAIPageModel> self(this);
    Preferences* prefs = &prefs_;
    cloud_.saveKey(deleted, QString()).then(&cloud_, [self, prefs, deleted](const KeyStoreResult<void>& removed) {
        prefs->set(QLatin1String(CloudAI::kEnabledKey), false);
        if (!self) return;
        if (removed) {
            self->keys_.insert(deleted, false);
            self->status_.reset();
        } else if (self->provider() == deleted) {
            self->statusOK_ = false;
            self->status_ = L(QStringLiteral("Ключ не удалился: %@"), LafterColon(removed.error().description()));
        }
        self->loadKeys();
        Q_EMIT self->changed();
    });
}

void CloudAIPageModel::test() {
    if (testing_) return;
    testing_ = true;
    Q_EMIT changed();
    const auto started = clock_();
    cloud_
        .complete(QStringLiteral("Reply with one short sentence in Russian."),
                  QStringLiteral("Say that the connection works."), 1024, 0.2)
        .then(this, [this, started](const CloudAI::Result<QString>& answer) {
            testing_ = false;
            if (answer) {
                const double seconds = std::chrono::duration<double>(clock_() - started).count();
                testOut_ = L(QStringLiteral("Ответ за %@ с: %@"), QString::number(seconds, 'f', 1), *answer);
            } else {
                testOut_ = answer.error().description();
            }
            Q_EMIT changed();
        });
}

}  // namespace voxtell
