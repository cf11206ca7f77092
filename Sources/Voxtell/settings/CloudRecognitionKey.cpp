/*
 * Holds the state of the cloud recognition key and runs its check, storage and removal as chains
 * of futures that come back to this object. A check goes from the provider to the key store and
 * only then to the switch, so a key that fails either step does not turn recognition on. Reads of
 * the store are numbered, and an answer overtaken by a later read, store or removal is ignored.
 */
#include "CloudRecognitionKey.h"

#include "core/KeyStore.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "recognition/CloudSTT.h"

#include <QRegularExpression>

namespace voxtell::settings {
namespace {

// Unlike QString::trimmed this leaves line breaks in place, so a lone "\n" does not count as
// blank.
QString spacesAndTabsTrimmed(QString text) {
    while (text.startsWith(QLatin1Char(' ')) || text.startsWith(QLatin1Char('\t'))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char('\t'))) text.chop(1);
    return text;
}

}  // namespace

CloudRecognitionKey::CloudRecognitionKey(Preferences& prefs, CloudSTT& cloud, KeyStore& keys, QObject* parent)
    : QObject(parent), prefs_(prefs), cloud_(cloud), keys_(keys) {
    // setEnabled and setModel emit nothing themselves; their change comes back through here, as
    // does one made elsewhere.
    connect(&prefs_, &Preferences::changed, this, [this](const QString& key) {
        if (key == enabledKey || key == QLatin1String(CloudSTT::kModelKey)) Q_EMIT changed();
    });
}

void CloudRecognitionKey::sectionShown() {
    if (!checking_) status_.reset();
    readKey();
    Q_EMIT changed();
}

void CloudRecognitionKey::readKey() {
    const quint64 read = ++reads_;
    keys_.stored(QLatin1String(KeyServices::openAI)).then(this, [this, read](const KeyStoreResult<bool>& answer) {
        // If read 1 answers after read 2 was started, 1 no longer equals `reads_` and the older
        // answer is dropped.
        if (read != reads_) return;
        state_ = !answer ? KeyState::unavailable : *answer ? KeyState::stored : KeyState::missing;
        reason_ = !answer ? answer.error().description() : QString();
        Q_EMIT changed();
    });
}

bool CloudRecognitionKey::enabled() const { return prefs_.boolValue(enabledKey, false); }

void CloudRecognitionKey::setEnabled(bool on) { prefs_.set(enabledKey, on); }

QString CloudRecognitionKey::model() const {
    return prefs_.stringValue(QLatin1String(CloudSTT::kModelKey), QLatin1String(CloudSTT::kDefaultModel));
}

void CloudRecognitionKey::setModel(const QString& id) { prefs_.set(QLatin1String(CloudSTT::kModelKey), id); }

bool CloudRecognitionKey::canCheck(const QString& typed) const {
    // The trimmed copy serves this test only; check() passes the text on as typed.
    return !checking_ && !spacesAndTabsTrimmed(typed).isEmpty();
}

void CloudRecognitionKey::check(const QString& typed) {
    if (!canCheck(typed)) return;
    // Stays set until the store has answered too, so no second check can start between the
    // verification and the saving.
    checking_ = true;
    Q_EMIT changed();
    // The key travels in the closure, not in a member, so it goes away with the continuation.
    cloud_.verify(typed).then(this, [this, typed](const CloudSTT::Result<void>& verified) {
        if (!verified) {
            finish(false, verified.error().description());
            return;
        }
        ++reads_;  // a read under way knows nothing of this key
        cloud_.saveKey(typed).then(this, [this](const KeyStoreResult<void>& stored) {
            if (!stored) {
                // The key works but is kept nowhere: cloud recognition stays as it was.
                state_ = KeyState::missing;
                finish(false, L(QStringLiteral("Ключ подходит, но не сохранился: %@"),
                                LafterColon(stored.error().description())));
                // The state set above is provisional: the store is asked what it really holds,
                // which may be an earlier key.
                readKey();
                return;
            }
            // The outcome is in place before the switch's change tells anyone.
            checking_ = false;
            statusOK_ = true;
            status_ = L(QStringLiteral("Ключ работает — облачное распознавание включено"));
            state_ = KeyState::stored;
            prefs_.set(enabledKey, true);
            Q_EMIT keyAccepted();
            Q_EMIT changed();
        });
    });
}

void CloudRecognitionKey::finish(bool ok, const QString& status) {
    checking_ = false;
    statusOK_ = ok;
    status_ = status;
    Q_EMIT changed();
}

void CloudRecognitionKey::deleteKey() {
    // A read started before the removal could still answer "stored" and undo the new state.
    ++reads_;
    // An empty key stands for removal.
    cloud_.saveKey(QString()).then(this, [this](const KeyStoreResult<void>& removed) {
        if (removed) {
            state_ = KeyState::missing;
            status_.reset();
        } else {
            statusOK_ = false;
            status_ = L(QStringLiteral("Ключ не удалился: %@"), LafterColon(removed.error().description()));
            // After a failed removal the store is asked again instead of assuming either outcome;
            // the switch goes off in both cases.
            readKey();
        }
        prefs_.set(enabledKey, false);
        Q_EMIT changed();
    });
}

QString CloudRecognitionKey::keyPageHost() const {
    // One character, up to 251 more and a last one give at most 253, the longest a DNS name can
    // be. A value such as "host:8080" or "host/path" does not match and gives the default host.
    static const QRegularExpression plainHost(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9.-]{0,251}[A-Za-z0-9])?$"));
    const QString host = prefs_.stringValue(keyPageHostKey, QLatin1String(CloudSTT::kKeyPageHost));
    return plainHost.match(host).hasMatch() ? host : QString::fromLatin1(CloudSTT::kKeyPageHost);
}

QUrl CloudRecognitionKey::keyPage() const {
    // Built from parts, so the preference can affect the host alone; scheme and path are fixed.
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(keyPageHost());
    url.setPath(QStringLiteral("/api-keys"));
    return url;
}

}  // namespace voxtell::settings
