#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace voxtell {
class CloudSTT;
class KeyStore;
class Preferences;
}  // namespace voxtell

namespace voxtell::settings {

// The OpenAI key of cloud recognition as the models page shows it: whether one is stored (the
// key store's answer, read off the main thread), the key check and its outcome, the switch and
// the chosen model. It belongs to the application, not to the page: a check goes on when the
// page is rebuilt or left, and its outcome shows on the page shown then.
//
// The key is only ever passed on to the check and the store: it is kept in no member, and
// never reaches the log, a status line or an error text. Main thread.
class CloudRecognitionKey : public QObject {
    Q_OBJECT
public:
    // The preference `cloudSTT`, and the host of the provider's page that gives out keys.
    static inline const QString enabledKey = QStringLiteral("cloudSTT");
    static inline const QString keyPageHostKey = QStringLiteral("openAIKeysHost");

    enum class KeyState {
        unknown,      // the key store has not answered yet
        unavailable,  // no key store, a locked keyring, or another failure: `unavailableReason`
        missing,
        stored,
    };

    // `keys` is the store `cloud` keeps its key in.
    CloudRecognitionKey(Preferences& prefs, CloudSTT& cloud, KeyStore& keys, QObject* parent = nullptr);

    // Asks the key store again; the state stays what it was until the answer. The section
    // calls it each time it is built, which also clears the last status unless a check runs.
    void sectionShown();

    KeyState keyState() const { return state_; }
    const QString& unavailableReason() const { return reason_; }

    bool enabled() const;
    void setEnabled(bool on);
    QString model() const;
    void setModel(const QString& id);

    // The check's button takes a press: nothing runs and the text is not blank once spaces and
    // tabs are trimmed (line breaks are not).
    bool canCheck(const QString& typed) const;
    bool checking() const { return checking_; }
    // Checks the key with the provider; one that passes is stored (trimmed) and switches cloud
    // recognition on. A store that fails says why and leaves both off.
    void check(const QString& typed);
    // Removes the key (also the cloud AI's OpenAI key) and switches cloud recognition off.
    void deleteKey();

    const std::optional<QString>& status() const { return status_; }
    bool statusOK() const { return statusOK_; }

    // The provider's page of API keys, on the host the preference names (a plain host name;
    // anything else gives the default).
    QString keyPageHost() const;
    QUrl keyPage() const;

Q_SIGNALS:
    void changed();
    // A checked key was stored: the field that held it is emptied.
    void keyAccepted();

private:
    void readKey();
    void finish(bool ok, const QString& status);

    Preferences& prefs_;
    CloudSTT& cloud_;
    KeyStore& keys_;
    KeyState state_ = KeyState::unknown;
    QString reason_;
    quint64 reads_ = 0;  // only the latest read counts; a store or removal outdates reads under way
    bool checking_ = false;
    std::optional<QString> status_;
    bool statusOK_ = false;
};

}  // namespace voxtell::settings
